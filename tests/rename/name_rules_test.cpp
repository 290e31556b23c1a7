#include "rename/name_rules.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const PathRules kLinux{'/', nullptr};
const PathRules kWindows{'\\', [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }};

TEST(PlaceOfName, OnTheTextOfTheName) {
  using P = NamePlace;
  struct Case {
    const char* name;
    NamePlace linux_place, windows_place;
  } cases[] = {
      {"a.txt", P::kInside, P::kInside},
      {"sub/a", P::kInside, P::kInside},
      {"sub\\a", P::kInside, P::kInside},
      {"sub/../a", P::kInside, P::kInside},
      {"./a", P::kInside, P::kInside},
      {"..a", P::kInside, P::kInside},
      {"a..", P::kInside, P::kInside},
      {"", P::kFolderItself, P::kFolderItself},
      {".", P::kFolderItself, P::kFolderItself},
      {"sub/..", P::kFolderItself, P::kFolderItself},
      {"./", P::kFolderItself, P::kFolderItself},
      {"..", P::kClimbsOut, P::kClimbsOut},
      {"../escape", P::kClimbsOut, P::kClimbsOut},
      {"sub/../../x", P::kClimbsOut, P::kClimbsOut},
      {"sub//../../x", P::kClimbsOut, P::kClimbsOut},
      {"../outside/victim", P::kClimbsOut, P::kClimbsOut},
      {"/etc/passwd", P::kAbsolute, P::kAbsolute},
      {"//server/share", P::kAbsolute, P::kAbsolute},
      // Windows only: "\" and "/" both separate, drive letters, UNC paths, dots and spaces dropped at the end.
      {"..\\escape", P::kInside, P::kClimbsOut},
      {"sub\\..\\..\\x", P::kInside, P::kClimbsOut},
      {"\\x", P::kInside, P::kAbsolute},
      {"\\\\server\\share\\x", P::kInside, P::kAbsolute},
      {"C:x", P::kInside, P::kAbsolute},
      {"c:\\x", P::kInside, P::kAbsolute},
      {"sub\\C:x", P::kInside, P::kInside},  // a colon further on is no drive
      {".. /x", P::kInside, P::kClimbsOut},
      {"... \\x", P::kInside, P::kClimbsOut},
      {". \\x", P::kInside, P::kInside},
      // GBK: 怽 is E2 5C, its trail byte has the value of "\"; "怽..\x" is one part "怽..", then "x".
      {"\xE2\x5C..\\x", P::kInside, P::kInside},
      {"\xE2\x5C\\..\\..\\x", P::kInside, P::kClimbsOut},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceOfName(c.name, kLinux), c.linux_place) << "Linux: " << c.name;
    EXPECT_EQ(PlaceOfName(c.name, kWindows), c.windows_place) << "Windows: " << c.name;
  }
}

TEST(HoldsDotDot, AnywhereInTheName) {
  struct Case {
    const char* name;
    bool linux_holds, windows_holds;
  } cases[] = {
      {"a.txt", false, false},     {"..a", false, false},           {"a..", false, false},
      {"sub/../a", true, true},    {"sub/..", true, true},          {"..", true, true},
      {"a/b/../../c", true, true}, {"sub\\..\\a", false, true},     {"sub/.. /a", false, true},
      {"sub/... /a", false, true}, {"\xE2\x5C..\\x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldsDotDot(c.name, kLinux), c.linux_holds) << "Linux: " << c.name;
    EXPECT_EQ(HoldsDotDot(c.name, kWindows), c.windows_holds) << "Windows: " << c.name;
  }
}

TEST(ShownName, EscapesWhatWouldBreakOrHideALine) {
  struct Case {
    std::string name;
    const char* linux_shown;
    const char* windows_shown;
  } cases[] = {
      {"plain 中文.txt", "plain 中文.txt", "plain 中文.txt"},
      {std::string("a\0b", 3), "a\\0b", "a\\0b"},
      {"x\r\ny", "x\\r\\ny", "x\\r\\ny"},
      {"t\tu\x01\x1F\x7F", "t\\tu\\x01\\x1F\\x7F", "t\\tu\\x01\\x1F\\x7F"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      // Not UTF-8 on Linux: each stray byte shown by its value, so that it cannot pass for the glyph of another
      // name. Under GBK "\xE2\x5C" is one character whose trail byte is no backslash.
      {"a\xFF", "a\\xFF", "a\xFF"},
      {"\xE2\x5C.txt", "\\xE2\\\\.txt", "\xE2\x5C.txt"},
      {"\xE2\x5C\\x", "\\xE2\\\\\\\\x", "\xE2\x5C\\\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownName(c.name, kLinux, "…"), c.linux_shown);
    EXPECT_EQ(ShownName(c.name, kWindows, "…"), c.windows_shown);
  }
}

TEST(ShownName, CutsALongNameBetweenCharacters) {
  std::string utf8;
  while (utf8.size() < 400) utf8 += "照";
  EXPECT_EQ(ShownName(utf8, kLinux, "…"), utf8.substr(0, 255) + "…");  // 85 whole characters
  const std::string control(300, '\n');
  EXPECT_EQ(ShownName(control, kLinux, "…").size(), 255 * 2 + std::string("…").size());
}

}  // namespace
}  // namespace qm
