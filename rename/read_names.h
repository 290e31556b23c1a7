#pragma once
// Reading the names of the source directory's files into 编辑框3.
#include <cstddef>

#include "rename/env.h"

namespace qm {

/// How many left-out names the message after a listing shows.
inline constexpr size_t kShownLeftOut = 5;

/// The action of 按钮1: lists the files of the directory in 编辑框2 whose names end in "." and the suffix in
/// 编辑框1 (every file when it is empty) into 编辑框3, each name followed by CR LF, in one step.
/// - With 编辑框2 empty (a cancelled folder dialog) nothing is listed and a message asks for a folder first.
/// - A name that cannot be one row of the list is left out: one holding CR or LF (a spreadsheet would split
///   it, and the list would pair the wrong files), or one the system gives only approximately (Windows: a
///   character outside the ANSI code page). A message counts them and shows the first kShownLeftOut, escaped.
/// - When the listing fails, the box keeps what was read and a message gives the system's reason and says
///   that the list is incomplete. A folder that holds no matching file is no failure: the box stays empty.
void ReadNames(Env& env);

}  // namespace qm
