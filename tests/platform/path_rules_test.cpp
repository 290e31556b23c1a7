#include "platform/path_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm {
namespace {

bool GbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

TEST(CutBeforeLastSeparator, UnderEachLeadByteRule) {
  const PathRules gbk{'\\', &GbkLeadByte};
  const PathRules utf8{'/', nullptr};
  struct Case {
    const PathRules& rules;
    std::string path, directory;
  } cases[] = {
      {gbk, "D:\\tools\\app.exe", "D:\\tools"},
      {gbk, "D:\\app.exe", "D:"},
      {gbk, "app.exe", ""},
      {gbk, "D:\\\xE2\x5C\\app.exe", "D:\\\xE2\x5C"},  // 怽 ends in the byte 0x5C
      {gbk, "D:\\\xE2\x5C", "D:"},
      {utf8, "/opt/qm/照片/app", "/opt/qm/照片"},  // "/" right after a Chinese character
      {utf8, "/app", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CutBeforeLastSeparator(c.path, c.rules), c.directory) << c.path;
}

// The one rule for the folder of a path, on both systems: never cut at the trail byte 0x5C of a GBK character
// ("\x81\x5C" is one character), "/" a separator under Windows rules too, a drive and a root kept whole.
TEST(FolderOfPath, UnderEachSystemsRules) {
  const PathRules gbk{'\\', &GbkLeadByte};
  const PathRules utf8{'/', nullptr};
  struct Case {
    const PathRules& rules;
    std::string path, folder;
  } cases[] = {
      {gbk, "C:\\photos\\\x81\x5C" "1.jpg", "C:\\photos"},
      {gbk, "C:\\photos\\\x81\x5C\\1.jpg", "C:\\photos\\\x81\x5C"},
      {gbk, "C:\\photos/1.jpg", "C:\\photos"},
      {gbk, "C:\\1.jpg", "C:\\"},
      {gbk, "C:1.jpg", "C:"},
      {gbk, "\\1.jpg", "\\"},
      {gbk, "\\\\server\\share\\1.jpg", "\\\\server\\share"},
      {gbk, "1.jpg", "."},
      {utf8, "/photos/照片/1.jpg", "/photos/照片"},
      {utf8, "/photos\\1.jpg", "/"},  // "\\" is a byte of a name on Linux
      {utf8, "/1.jpg", "/"},
      {utf8, "1.jpg", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderOfPath(c.path, c.rules), c.folder) << c.path;
}

// Each walk from the start stops only where a character starts: the bytes of one character (a GBK lead byte
// with its trail, whatever the trail's value; a UTF-8 sequence) are one step, and the walk never leaves the text.
TEST(NextCharacter, StepsOverWholeCharactersUnderEachRule) {
  const PathRules gbk{'\\', &GbkLeadByte};
  const PathRules utf8{'/', nullptr};
  struct Case {
    const PathRules& rules;
    std::string text;
    std::vector<size_t> starts;
  } cases[] = {
      {gbk, "a\\b", {0, 1, 2}},
      {gbk, "\xE2\x5C\\", {0, 2}},  // 怽, whose trail byte is "\\", then "\\"
      {gbk, "\xB0\x41z", {0, 2}},   // a trail byte of the value of "A"
      {gbk, "x\xB0", {0, 1}},       // a lead byte at the end stands alone
      {utf8, "照a", {0, 3}},        // E7 85 A7 is one step
      {utf8,
       "\x80"
       "a\xC3",
       {0, 1, 2}},  // a stray continuation byte, a lead byte at the end
  };
  for (const Case& c : cases) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < c.text.size(); i = NextCharacter(c.text, i, c.rules)) starts.push_back(i);
    EXPECT_EQ(starts, c.starts) << c.text;
  }
}

TEST(Folded, FoldsAsciiLettersOnlyAndNeverATrailByte) {
  const PathRules gbk{'\\', &GbkLeadByte};
  const PathRules utf8{'/', nullptr};
  struct Case {
    const PathRules& rules;
    std::string text, folded;
  } cases[] = {
      {gbk, "Report.txt", "REPORT.TXT"},
      {gbk,
       "\xB0\x61"
       "b.@[`{",
       "\xB0\x61"
       "B.@[`{"},                  // the trail byte "a" stays; no neighbour of a letter folds
      {utf8, "äb.Txt", "äB.TXT"},  // letters beyond ASCII stay as they are
  };
  for (const Case& c : cases) EXPECT_EQ(Folded(c.text, c.rules), c.folded) << c.text;
}

TEST(RunDirectory, IsTheExecutablesFolder) {
  EXPECT_EQ(RunDirectory(), std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
}  // namespace qm
