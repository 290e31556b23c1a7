#include "platform/name_pattern.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <string>
#include <vector>

namespace qm {
namespace {

TEST(MatchNamePattern, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},     {"*.*", ".hidden", true},   {"*", "x", true},
      {"*.txt", "a.txt", true},   {"*.txt", "A.TXT", true},   {"*.txt", "a.txte", false},
      {"*.txt", "a.txt.bak", false}, {"*.txt", "txt", false}, {"*..txt", "e..txt", true},
      {"*..txt", "e.txt", false}, {"*. txt", "g. txt", true}, {"*.t?t", "a.tXt", true},
      {"*.t?t", "a.tt", false},   {"*.?", "照.片", true},     {"*.jp*", "a.jpeg", true},
      {"*.txt", "中文.TXT", true}, {"*.ä", "x.Ä", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNamePattern(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST(ListsBefore, OrdersAsAnNtfsFolderListsIt) {
  std::vector<std::string> names = {"b", "_x", "a", "B", "10", "2", "中", "A", "ab"};
  std::sort(names.begin(), names.end(), ListsBefore);
  EXPECT_EQ(names, (std::vector<std::string>{"10", "2", "A", "a", "ab", "B", "b", "_x", "中"}));
}

// The listing order compares eight bytes at a time where names agree: long names with long shared prefixes and a
// difference at every place, in case only or not, must order exactly as a byte-by-byte compare orders them.
TEST(ListsBefore, AgreesWithAPlainCompareOnLongNamesWithSharedPrefixes) {
  const auto plain = [](std::string_view a, std::string_view b) {
    const auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  };
  std::mt19937 random(7);
  const std::string alphabet = "aAbBzZ_[`{09.\x80\xE4\xFF";
  const std::string prefix = "IMG_20240101_holiday_photo_";
  for (int round = 0; round < 200000; ++round) {
    std::string a = prefix.substr(0, random() % prefix.size()), b = a;
    for (size_t n = random() % 24; n > 0; --n) a += alphabet[random() % alphabet.size()];
    b = a.substr(0, random() % (a.size() + 1));
    for (size_t n = random() % 24; n > 0; --n) b += alphabet[random() % alphabet.size()];
    if (random() % 4 == 0 && !b.empty()) b[random() % b.size()] ^= 0x20;  // a difference in case only, anywhere
    ASSERT_EQ(ListsBefore(a, b), plain(a, b)) << a << " / " << b;
    ASSERT_EQ(ListsBefore(b, a), plain(b, a)) << b << " / " << a;
  }
}

}  // namespace
}  // namespace qm
