#pragma once
// What a name in a list may hold, and how a name is shown in a message.
#include <string>
#include <string_view>

#include "platform/path_rules.h"

namespace qm {

/// Where a name leads, judged on its text alone (no call to the system: a link the user keeps inside the
/// folder is the user's own choice).
enum class NamePlace {
  kInside,        // a file in the folder or in a sub-folder of it
  kFolderItself,  // the folder itself: "", ".", "sub/..", "./"
  kClimbsOut,     // a ".." part leaves the folder: "../x", "sub/../../x"
  kAbsolute,      // starts at a root: "/x"; on Windows also "\x", "//server", "\\server\share", "C:x", "C:\x"
};

/// Where `name` leads when joined to a folder with `rules.separator`. Under the Windows rules ("\" as the
/// separator) "/" separates parts as well, "\" is found with the lead-byte rule, and a part of dots and spaces
/// holding ".." is taken as ".." (the system drops trailing dots and spaces).
NamePlace PlaceOfName(std::string_view name, const PathRules& rules);

/// Whether `name` holds a ".." part anywhere (read as PlaceOfName reads parts). The system resolves ".." from
/// where the part before it leads, which is elsewhere when that part is a link: "sub/../x" leaves the folder
/// when "sub" links to another folder.
bool HoldsDotDot(std::string_view name, const PathRules& rules);

/// True when a name can stand as one row of a CR LF list that a spreadsheet reads back as the same row: it
/// holds neither CR nor LF.
inline bool FitsOneRow(std::string_view name) { return name.find_first_of("\r\n") == std::string_view::npos; }

/// The length of the well-formed UTF-8 sequence that starts at `at` (1 for ASCII), or 0 where none starts there
/// (a stray byte, an overlong form, a surrogate, a code above U+10FFFF, a sequence cut short).
size_t Utf8Sequence(std::string_view bytes, size_t at);

/// How many bytes of a name a message shows; a longer name is cut there, at a character boundary.
inline constexpr size_t kShownNameBytes = 255;

/// A name as a message shows it, on one line and unmistakable: NUL, CR, LF, TAB and the other control bytes
/// become "\0", "\r", "\n", "\t" and "\xHH", a "\" becomes "\\" (under a double-byte code page only a "\" that
/// starts a character: a trail byte of that value is left alone), and where names are UTF-8 (no lead-byte rule)
/// each byte that is not part of valid UTF-8 becomes "\xHH". A name longer than kShownNameBytes is cut there
/// first and ends in `cut_mark` ("…").
std::string ShownName(std::string_view name, const PathRules& rules, std::string_view cut_mark);

}  // namespace qm
