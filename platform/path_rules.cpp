/*
 * Walks path text one character at a time under the system's rules, so that a trail byte is never
 * taken for a separator or a letter. NextCharacter is the single step that the folding, cutting
 * and folder functions build on.
 */
#include "platform/path_rules.h"

namespace qm {

// Requires at < text.size(). Under a lead-byte rule, a lead byte in the last position stays one
// byte long.
size_t NextCharacter(std::string_view text, size_t at, const PathRules& rules) {
  const auto byte = static_cast<unsigned char>(text[at]);
  size_t end = at + 1;
  if (rules.is_lead_byte) {
    if (rules.is_lead_byte(byte) && end < text.size()) ++end;
  } else if (byte >= 0xC0) {
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return end;
}

std::string Folded(std::string_view text, const PathRules& rules) {
  std::string folded(text);
  // Only the first byte of each character is folded, so a trail byte with the value of 'a' stays
  // as it is.
  for (size_t i = 0; i < folded.size(); i = NextCharacter(folded, i, rules)) folded[i] = FoldedLetter(folded[i]);
  return folded;
}

std::string CutBeforeLastSeparator(std::string_view path, const PathRules& rules) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < path.size(); i = NextCharacter(path, i, rules)) {
    if (path[i] == rules.separator) last = i;  // never the trail byte of a two-byte character
  }
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last));
}

std::string FolderOfPath(std::string_view path, const PathRules& rules) {
  const bool windows = rules.separator == '\\';
  size_t start = 0;  // where the last part begins
  for (size_t i = 0; i < path.size(); i = NextCharacter(path, i, rules)) {
    if (path[i] == rules.separator || (windows && (path[i] == '/' || (path[i] == ':' && i == 1)))) start = i + 1;
  }
  if (start == 0) return ".";
  if (path[start - 1] == ':') return std::string(path.substr(0, start));  // "C:name": the current folder of C
  const std::string_view folder = path.substr(0, start - 1);
  // For "C:\x", the separator at index 2 gives start 3 and folder "C:", so the result is "C:\".
  if (folder.empty() || (windows && folder.size() == 2 && folder[1] == ':')) {
    return std::string(path.substr(0, start));  // a root: "/", "\\", "C:\\"
  }
  return std::string(folder);
}

}  // namespace qm
