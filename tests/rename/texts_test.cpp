#include "rename/texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "rename/name_rules.h"

namespace qm {
namespace {

bool IsUtf8(std::string_view text) {
  for (size_t i = 0, n; i < text.size(); i += n) {
    if ((n = Utf8Sequence(text, i)) == 0) return false;
  }
  return true;
}

// Every text is reached by ForEachText (translations and the Windows code page go through it), once, under a
// name of its own; each is well-formed UTF-8, and only the messages that put a name or a reason on a line of
// its own, the usage and the suffix label (as CR LF) hold line breaks.
TEST(Texts, EveryTextIsVisitedOnceAndIsWellFormedUtf8) {
  Texts texts;
  std::set<std::string_view> ids;
  std::set<const std::string*> fields;
  const std::set<std::string_view> multi_line = {"suffix_label", "listing_failed", "export_failed", "usage",
                                                    "undo_question", "undo_question_copies"};
  ForEachText(texts, [&](std::string_view id, std::string& text) {
    EXPECT_TRUE(ids.insert(id).second) << id;
    fields.insert(&text);
    EXPECT_FALSE(text.empty()) << id;
    EXPECT_TRUE(IsUtf8(text)) << id;
    EXPECT_EQ(text.find('\0'), std::string::npos) << id;
    if (!multi_line.count(id)) {
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << id;
    }
  });
  EXPECT_EQ(fields.size() * sizeof(std::string), sizeof(Texts)) << "a text that ForEachText does not visit";
  EXPECT_EQ(texts.suffix_label.find('\n'), texts.suffix_label.find('\r') + 1);
  EXPECT_FALSE(IsUtf8("\xC0\xAF"));      // an overlong "/" is no UTF-8
  EXPECT_FALSE(IsUtf8("\xED\xA0\x80"));  // nor is a surrogate
}

TEST(Texts, FillPutsEachValueInItsSlot) {
  struct Case {
    std::string_view pattern;
    std::string expected;
  };
  const Case cases[] = {
      {"{1} → {2}：{3}", "a → b：c"},
      {"{3}, {1}, {2}", "c, a, b"},          // a translation may reorder the slots
      {"{1}{1}", "aa"},                      // or repeat one
      {"{4} {0} {x} {1", "{4} {0} {x} {1"},  // no value, no slot: left as written
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Fill(c.pattern, {"a", "b", "c"}), c.expected) << c.pattern;
  EXPECT_EQ(Fill("{1}:{2}", {"{2}", "x"}), "{2}:x");  // a value is never searched for slots
  EXPECT_EQ(FillCounts(ChineseTexts().batch_cancelled, {3, 1, 12}), "已取消：完成 3 个，失败 1 个，未处理 12 个");
}

}  // namespace
}  // namespace qm
