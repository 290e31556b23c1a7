#pragma once
// Renaming or copying the listed files pair by pair.
#include <string>
#include <string_view>
#include <vector>

#include "rename/env.h"
#include "rename/name_rules.h"
#include "rename/pair_runner.h"  // PathsOfPair, FailedPair, BatchEndMessage: shared by the three plans

namespace qm {

/// The action of 按钮4: pairs the names of 编辑框3 with those of 编辑框4 line by line. Without a target directory
/// (编辑框5 empty) each file is renamed inside the source directory (编辑框2), never replacing a file; otherwise it
/// is copied into the target directory, replacing a file there. A failed pair does not stop the batch and is
/// reported at its end. Lists of unequal length, and an empty 编辑框2 (a cancelled folder dialog), touch nothing
/// and say why. A pair fails without reaching the file system when its paths hold a NUL byte, its old name names
/// the source directory itself (an empty name, ".", "sub/.."), or either name leads out of its directory (an
/// absolute path, or any ".." part; see PlaceOfName and HoldsDotDot).
void RunBatch(Env& env);

}  // namespace qm
