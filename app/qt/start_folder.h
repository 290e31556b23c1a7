#pragma once
// Where the Linux window's folder comes from besides its chooser: the command line, the folder the program was
// started in, and a folder or file dropped on the window. Paths are bytes, kept as they are: a Linux file name
// may be any bytes but "/" and NUL, valid UTF-8 or not.
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace qm {

/// The folder that `path` names, or the empty text with `reason` set when it does not exist or cannot be
/// examined. A directory (or a link to one) names itself; anything else names the folder that holds it, as
/// `files` tells (FolderOfChosenPath, the rule of the browse buttons). A relative path is taken inside
/// `working_directory` and the result written out in full; trailing "/" are dropped, "." and ".." in a relative
/// path resolved by name. An absolute path keeps its bytes.
std::string FolderOf(std::string_view path, std::string_view working_directory, FileSystem& files,
                     std::string* reason = nullptr);

/// The current directory; the home folder, or "/", when it cannot be had (it was removed meanwhile).
std::string WorkingDirectory();

/// The local paths among the URIs of a text/uri-list (file:///path, or with the host localhost or this machine's name),
/// percent-decoded to their exact bytes, in order. Comments, other schemes and other hosts are left out.
std::vector<std::string> LocalPathsOfUriList(std::string_view uri_list);

}  // namespace qm
