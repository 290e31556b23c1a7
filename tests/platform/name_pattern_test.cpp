#include "platform/name_pattern.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <string>
#include <vector>

namespace qm {
namespace {

const PathRules kUtf8{'/', nullptr};
const PathRules kGbk{'\\', [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }};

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
    EXPECT_EQ(MatchNamePattern(c.pattern, c.name, kUtf8), c.match) << c.pattern << " / " << c.name;
  }
}

// Under code page 936 a character is one byte or a lead byte with its trail byte, and the trail byte may have the
// value of a letter or of "\": "?" takes both bytes, a letter in the pattern never meets a trail byte, and a trail
// byte is compared as it is, never folded.
TEST(MatchNamePattern, GbkCharactersUnderTheLeadByteRule) {
  struct Case {
    std::string pattern, name;
    bool match;
  } cases[] = {
      {"*.txt", "\xB1\xA8\xB8\xE6.TXT", true},  // 报告.TXT
      {"*.?", "x.\xD5\xD5", true},              // "?" is all of 照
      {"*.??", "x.\xD5\xD5", false},            // not one byte each
      {"*.?", "x.\xD5\xD5\xC6\xAC", false},     // 照片 is two characters
      {"*.t?t", "a.t\xD5\xD5t", true},
      {"*a", "\xB0\x61", false},            // the "a" there is a trail byte
      {"*.\xB0\x41", "x.\xB0\x61", false},  // two characters that differ in their trail byte only
      {"*.\xB0\x61", "x.\xB0\x61", true},
      {"*.txt", "\xE2\x5C.txt", true},  // 怽 ends in the byte of "\"
      {"*.\xE2\x5C", "a.\xE2\x5C", true},
      {"*.txt", "c.txte", false},
      {"*.txt", "report.txt2", false},
      {"*.txt", "long name.txtx", false},
      {"*.doc", "\xB1\xA8\xB8\xE6.docx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNamePattern(c.pattern, c.name, kGbk), c.match) << c.pattern << " / " << c.name;
  }
}

TEST(SuffixFilter, ShowsTheEntriesThatEndInDotAndTheSuffix) {
  struct Case {
    const PathRules& rules;
    std::string suffix, name;
    bool shows_any, shows;
  } cases[] = {
      {kUtf8, "", "noext", true, true},
      {kGbk, "", ".", true, true},
      {kUtf8, "txt", "a.TXT", true, true},
      {kGbk, "txt", "c.txte", true, false},
      {kGbk, "t*", "report.txt2", true, true},
      {kUtf8, "a/b", "x.a/b", false, false},
      {kUtf8, "\\", "x.\\", false, false},
      {kGbk, "a\\b", "x.a\\b", false, false},
      {kGbk, "\xE2\x5C", "x.\xE2\x5C", true, true},     // 怽: its trail byte is no separator
      {kUtf8, "\xE2\x5C", "x.\xE2\x5C", false, false},  // no UTF-8 sequence: "\" stands alone
  };
  for (const Case& c : cases) {
    const SuffixFilter filter(c.suffix, c.rules);
    EXPECT_EQ(filter.ShowsAny(), c.shows_any) << c.suffix;
    EXPECT_EQ(filter.Shows(c.name), c.shows) << c.suffix << " / " << c.name;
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
