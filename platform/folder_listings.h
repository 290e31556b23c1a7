#pragma once
// What a batch knows of the names its folders list, byte for byte: each folder read once and then kept current
// with the batch's own renames, so that a case-only rename on a folder that ignores case is decided without
// reading the whole folder again for each pair. The spellings the batch relied on are checked afterwards from a
// listing read after them, once per folder for a whole group of renames.
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_primitives.h"

namespace qm {

class FolderListings {
 public:
  /// The pair that the renames from now on belong to: a check names the pairs whose spelling did not show.
  void Pair(size_t pair) { pair_ = pair; }

  /// Whether the folder of `path` lists an entry under exactly the last part of `path`. The folder is read at
  /// its first question, and again after Forget.
  bool Lists(FilePrimitives& files, const std::string& path);
  /// Drops what is known of the folder of `path`: its next question reads it anew.
  void Forget(FilePrimitives& files, const std::string& path);
  /// The batch renamed `from` to `to`: the known listings of both folders follow, and what was known of the
  /// folders below `from` and `to` (a folder renamed) is dropped. A spelling expected under `from` (in any letter
  /// case) is checked no more: the file has moved on. The spellings expected inside `from` (a folder renamed) are
  /// checked inside `to`.
  void Renamed(FilePrimitives& files, const std::string& from, const std::string& to);
  /// The current pair left its file listed under exactly the last part of `path`, as far as the listings tell:
  /// the next Check reads its folder again to see that it does.
  void Expect(FilePrimitives& files, const std::string& path);

  /// Whether enough spellings wait to be checked that they should be now (a batch checks once a group).
  bool Due() const { return expected_ >= kGroup; }
  /// Reads each folder with spellings to check once, and returns the pairs whose expected spelling it does not
  /// list, in order. What was read stays known for the renames that follow.
  std::vector<size_t> Check(FilePrimitives& files);

  /// How many spellings a group holds before it is checked.
  static constexpr size_t kGroup = 16384;

 private:
  struct Folder {
    bool read = false;
    std::unordered_set<std::string> names;
    // The spellings to check, by the name with its ASCII letters folded (one entry in a folder that ignores case):
    // the pair, and the name exactly as it should be listed.
    std::unordered_map<std::string, std::pair<size_t, std::string>> expected;
  };
  Folder& Read(FilePrimitives& files, const std::string& folder);
  std::string LastPart(FilePrimitives& files, const std::string& path, const std::string& folder) const;
  void DropBelow(FilePrimitives& files, const std::string& path);
  // The spellings to check in `from` and the folders below it go with the folder to `to`: a later pair that
  // renames the folder of an earlier case-only rename moves the name to check along.
  void CarryBelow(FilePrimitives& files, const std::string& from, const std::string& to);

  std::map<std::string, Folder> folders_;
  size_t pair_ = 0;
  size_t expected_ = 0;
};

}  // namespace qm
