/*
 * Fills the numbered slots of a text pattern with strings or with counts, and hands out the
 * program's one set of texts.
 */
#include "rename/texts.h"

#include <vector>

namespace qm {
namespace {

template <typename Values>
std::string FillSlots(std::string_view pattern, const Values& values) {
  std::string text;
  text.reserve(pattern.size() + 64);
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Only "{1}" to "{9}" are slots: "{1} of {2}" with "3" and "5" gives "3 of 5"; a slot with no
    // value, or "{0}", stays as written.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      const size_t slot = size_t(pattern[i + 1] - '1');
      if (slot < values.size()) {
        text += values.begin()[slot];
        i += 2;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

}  // namespace

const Texts& ChineseTexts() {
  // Built on the first call; every later call returns the same object.
  static const Texts texts;
  return texts;
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  return FillSlots(pattern, values);
}

std::string FillCounts(std::string_view pattern, std::initializer_list<size_t> counts) {
  std::vector<std::string> values;
  // Counts become decimal text first, so that one filler serves both kinds.
  for (const size_t count : counts) values.push_back(std::to_string(count));
  return FillSlots(pattern, values);
}

}  // namespace qm
