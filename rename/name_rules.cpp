#include "rename/name_rules.h"

namespace qm {
namespace {

bool WindowsRules(const PathRules& rules) { return rules.separator == '\\'; }

bool IsSeparator(const PathRules& rules, char c) { return c == rules.separator || (WindowsRules(rules) && c == '/'); }

// Where a name may be cut at or before `limit` without splitting a character: under a double-byte code page by
// the lead-byte rule, otherwise (UTF-8) before any continuation byte.
size_t CharacterBoundary(std::string_view name, size_t limit, const PathRules& rules) {
  if (rules.is_lead_byte) {
    size_t at = 0;
    for (size_t next; at < name.size() && (next = NextCharacter(name, at, rules)) <= limit;) at = next;
    return at;
  }
  size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
  return at;
}

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace

namespace {

// Calls `part` with each part of `name` between separators (found with the lead-byte rule), as the system reads
// it: under the Windows rules a part of dots and spaces that holds ".." is "..", one of dots and spaces alone ".".
template <typename Part>
void ForEachPart(std::string_view name, const PathRules& rules, Part part) {
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(rules, name[i])) {
      // Past its trail byte, which may have the value of "\". Under UTF-8 a byte below 0xC0 is a character of
      // its own (or the middle of one): no call needed to step past it.
      if (rules.is_lead_byte || static_cast<unsigned char>(name[i]) >= 0xC0) i = NextCharacter(name, i, rules) - 1;
      continue;
    }
    std::string_view one = name.substr(start, i - start);
    start = i + 1;
    if (WindowsRules(rules) && !one.empty() && one.find_first_not_of(". ") == std::string_view::npos) {
      one = one.find("..") != std::string_view::npos ? ".." : ".";  // the system drops trailing dots and spaces
    }
    part(one);
  }
}

}  // namespace

NamePlace PlaceOfName(std::string_view name, const PathRules& rules) {
  if (!name.empty() && IsSeparator(rules, name[0])) return NamePlace::kAbsolute;
  if (WindowsRules(rules) && name.size() >= 2 && name[1] == ':' && FoldedLetter(name[0]) >= 'A' &&
      FoldedLetter(name[0]) <= 'Z') {
    return NamePlace::kAbsolute;  // "C:x" is relative to drive C's current folder, "C:\x" to its root
  }
  long depth = 0;
  bool climbed_out = false;
  ForEachPart(name, rules, [&](std::string_view part) {
    if (part.empty() || part == ".") return;
    if (part == "..") {
      if (--depth < 0) climbed_out = true;
    } else {
      ++depth;
    }
  });
  if (climbed_out) return NamePlace::kClimbsOut;
  return depth == 0 ? NamePlace::kFolderItself : NamePlace::kInside;
}

bool HoldsDotDot(std::string_view name, const PathRules& rules) {
  bool found = false;
  ForEachPart(name, rules, [&](std::string_view part) { found = found || part == ".."; });
  return found;
}

size_t Utf8Sequence(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  size_t length;
  char32_t min;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  char32_t code = lead & (0x3F >> (length - 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string ShownName(std::string_view name, const PathRules& rules, std::string_view cut_mark) {
  const bool cut = name.size() > kShownNameBytes;
  if (cut) name = name.substr(0, CharacterBoundary(name, kShownNameBytes, rules));
  std::string shown;
  shown.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    switch (byte) {
      case '\0': shown += "\\0"; continue;
      case '\r': shown += "\\r"; continue;
      case '\n': shown += "\\n"; continue;
      case '\t': shown += "\\t"; continue;
      case '\\': shown += "\\\\"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      AppendHex(shown, byte);
    } else if (rules.is_lead_byte) {
      const size_t next = NextCharacter(name, i, rules);  // with the trail byte, whatever its value
      shown.append(name, i, next - i);
      i = next - 1;
    } else if (const size_t length = Utf8Sequence(name, i)) {
      shown.append(name, i, length);
      i += length - 1;
    } else {
      AppendHex(shown, byte);
    }
  }
  if (cut) shown += cut_mark;
  return shown;
}

}  // namespace qm
