#pragma once
// How the system writes paths: its separator, and which bytes start a two-byte character in its code page.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

struct PathRules {
  char separator = '/';
  /// True for a byte that starts a two-byte character, whose second byte must never be taken for a separator.
  bool (*is_lead_byte)(unsigned char) = nullptr;
};

/// `c` with an ASCII small letter made a capital, every other byte as it is: the program's one case folding, which
/// leaves letters beyond ASCII alone. Capitals, so that folded names order as a Windows listing orders them.
constexpr char FoldedLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

/// Where the character that starts at `at` in `text` ends. Under a lead-byte rule a lead byte takes the next byte
/// along, whatever its value (it may be that of "\" or of a letter); without one (UTF-8) a byte of 0xC0 or more
/// takes the continuation bytes after it. Never beyond the end of `text`. Walking a text from its start with it
/// stops only where a character starts, so that a separator or a letter found there is one.
size_t NextCharacter(std::string_view text, size_t at, const PathRules& rules);

/// `text` with each ASCII letter folded (FoldedLetter), walked with NextCharacter: the second byte of a two-byte
/// character is left as it is.
std::string Folded(std::string_view text, const PathRules& rules);

/// The rules of the system the program runs on: "\" and the ANSI code page's lead bytes on Windows;
/// "/" and no lead bytes under UTF-8 on Linux (no byte of a UTF-8 multi-byte character is below 0x80).
PathRules NativePathRules();

/// `path` cut before its last separator, found by a scan that steps over two-byte characters; the empty text
/// when it holds no separator.
std::string CutBeforeLastSeparator(std::string_view path, const PathRules& rules);

/// The folder of `path`, the one rule for both systems: `path` cut before its last separator, found by a scan
/// that steps over two-byte characters (a GBK character may end in the byte of "\\"). Under "\\" rules "/"
/// separates too, and a drive ("C:") is part of the folder: "C:\\x" gives "C:\\", "C:x" gives "C:". A root keeps
/// its separator ("/x" gives "/", "\\x" gives "\\"); a name alone gives ".".
std::string FolderOfPath(std::string_view path, const PathRules& rules);

/// The directory of the running executable, without a trailing separator.
std::string RunDirectory();

}  // namespace qm
