#include "platform/name_pattern.h"

#include <cstdint>
#include <cstring>

#include "platform/path_rules.h"

namespace qm {
namespace {

constexpr PathRules kUtf8{'/', nullptr};

}  // namespace

bool MatchNamePattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  // Greedy match that backtracks to the last "*": linear in practice, never worse than the product of lengths.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n = NextCharacter(name, n, kUtf8);
    } else if (p < pattern.size() && FoldedLetter(pattern[p]) == FoldedLetter(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_n = NextCharacter(name, star_n, kUtf8);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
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
