#pragma once
// The two "浏览" buttons: choosing the source and the target directory.
#include <string>

#include "rename/env.h"

namespace qm {

/// The folder that a path chosen in a dialog that also shows files, given on the command line or dropped on the
/// window stands for: a folder (or a link to one) itself; a file, or anything else that is there, the folder
/// that holds it (the path cut before its last separator, found with the lead-byte rule; a drive's or the
/// system's root keeps its separator; "." for a name alone). A path with nothing there is kept, for the next
/// step to report; the empty text (a cancelled dialog) stays empty.
std::string FolderOfChosenPath(FileSystem& files, const std::string& path, const PathRules& rules);

/// The action of 按钮2: the folder of the dialog's result (FolderOfChosenPath) replaces 编辑框2, also when it is
/// empty (cancelled).
void ChooseSourceFolder(Env& env);

/// The action of 按钮3: the folder of the dialog's result (FolderOfChosenPath) replaces 编辑框5, also when it is
/// empty (cancelled), which makes the next batch rename in place.
void ChooseTargetFolder(Env& env);

}  // namespace qm
