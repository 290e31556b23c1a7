#pragma once
// The program's own texts where the system's ANSI code page cannot hold them. The Windows program's texts are
// code page 936 bytes; on a system whose ANSI code page is another, each text is UTF-8 instead, held between
// kOwnTextStart and kOwnTextEnd, and the text an action builds from them (a message, the export's path) mixes
// such runs with names in the system's code page. Neither byte is ever part of a name (Windows refuses control
// characters in names) nor of a character of a code page or of UTF-8 (no lead or trail byte is below 0x20).
// Whatever shows or uses such a text converts each run from its own encoding and goes through the W functions.
#include <windows.h>

#include <string>
#include <string_view>

namespace qm {

inline constexpr char kOwnTextStart = '\x1E';
inline constexpr char kOwnTextEnd = '\x1F';

/// Whether `text` holds a run of the program's own text, that is UTF-8.
inline bool HoldsOwnText(std::string_view text) { return text.find(kOwnTextStart) != std::string_view::npos; }

/// `bytes` (of `code_page`) as UTF-16.
inline std::wstring WideFrom(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return {};
  const int length = MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), wide.data(), length);
  return wide;
}

/// `text` as UTF-16: each run between kOwnTextStart and kOwnTextEnd from UTF-8, the rest from the system's
/// ANSI code page; the markers themselves are dropped. A run left open ends with the text.
inline std::wstring WideText(std::string_view text) {
  std::wstring wide;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find(kOwnTextStart, at);
    wide += WideFrom(text.substr(at, start == std::string_view::npos ? std::string_view::npos : start - at), CP_ACP);
    if (start == std::string_view::npos) break;
    const size_t end = text.find(kOwnTextEnd, start + 1);
    wide += WideFrom(text.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1),
                     CP_UTF8);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return wide;
}

}  // namespace qm
