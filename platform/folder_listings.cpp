/*
 * Keeps, per folder, the exact-case names a directory search returned, and updates them on the
 * batch's own renames, so Lists answers from memory after the first read. Expect records the
 * spelling the current pair should leave, keyed by its case-folded name. Renamed drops such a
 * record for the moved name and carries records under a renamed folder to its new path. Check
 * rereads each folder holding records and returns the pairs whose spelling is absent. expected_
 * counts records across all folders for Due.
 */
#include "platform/folder_listings.h"

#include <algorithm>
#include <memory>

#include "platform/path_rules.h"

namespace qm {

FolderListings::Folder& FolderListings::Read(FilePrimitives& files, const std::string& folder) {
  Folder& known = folders_[folder];
  if (known.read) return known;
  // A reread after Forget starts empty, so a name no longer on disk does not linger.
  known.names.clear();
  FindEntry entry;
  std::string reason;
  std::unique_ptr<DirectorySearch> search = files.FindFirst(folder, {}, &entry, &reason);
  // A null search, where FindFirst failed, skips the loop. The entry filled by FindFirst is the
  // first one taken, and only entries marked exact are kept.
  for (bool more = search != nullptr; more; more = search->Next(&entry, &reason)) {
    if (entry.exact) known.names.insert(std::move(entry.name));
  }
  known.read = true;  // a folder that could not be read lists nothing: no spelling is taken from it
  return known;
}

std::string FolderListings::LastPart(FilePrimitives& files, const std::string& path, const std::string& folder) const {
  // A path no longer than its folder, such as a root, has no last part; Lists takes the empty name
  // as not listed.
  if (path.size() <= folder.size()) return {};
  // For folder "/" and path "/a" there is no separator to skip, giving "a". For folder "/x" and
  // path "/x/a", one is skipped: substr(3) is "a".
  const bool root = !folder.empty() && (folder.back() == files.Separator() || folder.back() == ':');  // "/", "C:\"
  return path.substr(folder.size() + (root ? 0 : 1));
}

bool FolderListings::Lists(FilePrimitives& files, const std::string& path) {
  const std::string folder = files.FolderOf(path);
  const std::string name = LastPart(files, path, folder);
  return !name.empty() && Read(files, folder).names.count(name) > 0;
}

void FolderListings::Forget(FilePrimitives& files, const std::string& path) {
  const auto known = folders_.find(files.FolderOf(path));
  if (known != folders_.end()) known->second.read = false;  // its spellings to check stay
}

void FolderListings::DropBelow(FilePrimitives& files, const std::string& path) {
  const std::string below = path + files.Separator();
  for (auto known = folders_.lower_bound(path); known != folders_.end();) {
    if (known->first != path && known->first.compare(0, below.size(), below) != 0) break;
    known->second.read = false;
    ++known;
  }
}

void FolderListings::Renamed(FilePrimitives& files, const std::string& from, const std::string& to) {
  if (folders_.empty()) return;  // no folder read yet (none that ignores case): nothing to keep current
  const std::string from_folder = files.FolderOf(from), to_folder = files.FolderOf(to);
  if (const auto known = folders_.find(from_folder); known != folders_.end()) {
    const std::string name = LastPart(files, from, from_folder);
    if (known->second.read) known->second.names.erase(name);
    // erase returns 0 or 1, so the count falls by exactly the records removed. The folded key
    // matches the name in any letter case.
    expected_ -= known->second.expected.erase(Folded(name, NativePathRules()));
  }
  if (const auto known = folders_.find(to_folder); known != folders_.end() && known->second.read) {
    known->second.names.insert(LastPart(files, to, to_folder));
  }
  DropBelow(files, from);
  DropBelow(files, to);
  CarryBelow(files, from, to);
}

void FolderListings::CarryBelow(FilePrimitives& files, const std::string& from, const std::string& to) {
  const std::string below = from + files.Separator();
  std::vector<std::string> carried;
  for (auto known = folders_.lower_bound(from); known != folders_.end(); ++known) {
    if (known->first != from && known->first.compare(0, below.size(), below) != 0) break;
    if (!known->second.expected.empty()) carried.push_back(known->first);
  }
  for (const std::string& folder : carried) {
    auto expected = std::move(folders_[folder].expected);
    // Cleared explicitly because a moved-from map's state is unspecified.
    folders_[folder].expected.clear();
    // For from "/a", to "/b" and folder "/a/c", the records go to "/b/c".
    auto& there = folders_[to + folder.substr(from.size())].expected;
    for (auto& [folded, spelling] : expected) {
      // A false second means the key was already there, so two records became one.
      if (!there.insert_or_assign(folded, std::move(spelling)).second) --expected_;  // one entry: the later pair's
    }
  }
}

void FolderListings::Expect(FilePrimitives& files, const std::string& path) {
  const std::string folder = files.FolderOf(path);
  std::string name = LastPart(files, path, folder);
  std::string folded = Folded(name, NativePathRules());
  auto& expected = folders_[folder].expected;
  // Only a new key raises the count; a repeat for the same folded name replaces the pair and
  // spelling.
  if (expected.insert_or_assign(std::move(folded), std::pair{pair_, std::move(name)}).second) ++expected_;
}

std::vector<size_t> FolderListings::Check(FilePrimitives& files) {
  std::vector<size_t> missing;
  for (auto& [folder, known] : folders_) {
    if (known.expected.empty()) continue;
    // Forces a fresh listing taken after the renames; it then serves later Lists calls.
    known.read = false;
    Read(files, folder);
    for (const auto& [folded, spelling] : known.expected) {
      // The comparison is byte for byte, so a name differing only in case counts as missing.
      if (known.names.count(spelling.second) == 0) missing.push_back(spelling.first);
    }
    known.expected.clear();
  }
  expected_ = 0;
  std::sort(missing.begin(), missing.end());
  // One pair may miss in several folders; sort and unique list it once.
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

}  // namespace qm
