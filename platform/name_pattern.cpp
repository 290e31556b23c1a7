#include "platform/name_pattern.h"

#include <cstdint>
#include <cstring>

namespace qm {
namespace {

// Whether the character of `pattern` at `p` is the character of `name` from `n` to `n_end`: one byte, compared
// with ASCII letters folded, or the same bytes of a longer character. Sets `*p_end` where the pattern's ends.
bool SameCharacter(std::string_view pattern, size_t p, std::string_view name, size_t n, size_t n_end,
                   const PathRules& rules, size_t* p_end) {
  *p_end = NextCharacter(pattern, p, rules);
  if (*p_end - p != n_end - n) return false;
  if (n_end - n == 1) return FoldedLetter(pattern[p]) == FoldedLetter(name[n]);
  return pattern.substr(p, *p_end - p) == name.substr(n, n_end - n);
}

}  // namespace

bool MatchNamePattern(std::string_view pattern, std::string_view name, const PathRules& rules) {
  if (pattern == "*.*" || pattern == "*") return true;
  // Greedy match that backtracks to the last "*": linear in practice, never worse than the product of lengths.
  // Both texts are walked a character at a time, so that a trail byte is never taken for "*", "?" or a letter.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    const size_t n_end = NextCharacter(name, n, rules);
    size_t p_end;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n = n_end;
    } else if (p < pattern.size() && SameCharacter(pattern, p, name, n, n_end, rules, &p_end)) {
      p = p_end;
      n = n_end;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_n = NextCharacter(name, star_n, rules);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

SuffixFilter::SuffixFilter(std::string_view suffix, const PathRules& rules)
    : pattern_(suffix.empty() ? std::string("*") : "*." + std::string(suffix)), rules_(rules) {
  for (size_t i = 0; i < suffix.size(); i = NextCharacter(suffix, i, rules)) {
    if (suffix[i] == '/' || suffix[i] == '\\') shows_any_ = false;
  }
}

bool ListsBefore(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  // Names of one folder share long prefixes: skip bytes that are equal as they stand, fold only where they differ.
  for (size_t i = 0; i < common; ++i) {
    for (uint64_t x, y; i + 8 <= common; i += 8) {
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) break;
    }
    while (i < common && a[i] == b[i]) ++i;
    if (i == common) break;
    const auto fa = static_cast<unsigned char>(FoldedLetter(a[i]));
    const auto fb = static_cast<unsigned char>(FoldedLetter(b[i]));
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace qm
