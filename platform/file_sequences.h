#pragma once
// The file operations made of more than one step, written once for every system as plain functions over the
// primitives (file_primitives.h): how a copy, the export and a move across file systems write a file without
// ever showing half of it under its final name, how a file leaves its old name only when it is still the file
// that was copied, and how a name changes only in letter case on a folder that ignores case.
#include <atomic>
#include <string>
#include <string_view>

#include "platform/file_primitives.h"

namespace qm {

/// A new temporary name in `folder`: kTemporaryPrefix, random letters and digits, ".tmp".
std::string TemporaryName(FilePrimitives& files, const std::string& folder);

/// See FileSystem::Copy. `stop` (may be null) stops a copy between two chunks.
bool CopyFile(FilePrimitives& files, const std::string& from, const std::string& to, const std::atomic<bool>* stop,
              std::string* reason);

/// See FileSystem::WriteFile.
bool WriteWholeFile(FilePrimitives& files, const std::string& path, std::string_view bytes, std::string* reason);

/// Moves the regular file `from` to the new name `to` on another file system: written beside `to`, flushed,
/// named without replacing, the folder flushed, and only then `from` removed, if it is still the file that was
/// copied. A source written while it was copied, or replaced before its removal, fails the move, and its copy
/// is removed again: the file stays where it was.
bool MoveAcrossFileSystems(FilePrimitives& files, const std::string& from, const std::string& to,
                           const std::atomic<bool>* stop, std::string* reason);

/// Whether `folder` takes names that differ only in letter case for one name: found out by creating and
/// removing a temporary file there; false when that cannot be done.
bool ProbeIgnoresCase(FilePrimitives& files, const std::string& folder);

/// Gives the entry `from` the other spelling `to` of its own name (on a folder that ignores case, where the
/// system finds the entry by either) through a temporary name. When the second step cannot be done, the file
/// goes back to `from`; when that cannot be done either, it stays under the temporary name, which the reason
/// gives.
bool RenameThroughTemporary(FilePrimitives& files, const std::string& from, const std::string& to, std::string* reason);

}  // namespace qm
