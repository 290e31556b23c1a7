#include "platform/file_system.h"

#include <cstring>

#include "platform/file_primitives.h"
#include "platform/file_sequences.h"
#include "platform/folder_listings.h"
#include "platform/path_rules.h"

// The one file system of every system: each operation a sequence over the system's primitives. It remembers which
// folders changed, for FlushFolders, and, for the batch that FlushFolders ends, whether each folder ignores case.
namespace qm {
namespace {

bool Fail(std::string text, std::string* reason) {
  if (reason) *reason = std::move(text);
  return false;
}

// `text` with its ASCII letters folded, under the system's lead-byte rule.
std::string FoldedAscii(std::string_view text) { return Folded(text, NativePathRules()); }

// Whether `source` still is what it was when it was opened.
bool Unchanged(SourceFile& source, const std::string& changed_text, std::string* reason) {
  FileStamp now;
  if (!source.StampNow(&now, reason)) return false;
  return now == source.Stamp() || Fail(changed_text, reason);
}

}  // namespace

// What `to`, a name that the system finds taken, is to `from`.
enum class FileSystem::Spelling {
  kOther,          // another entry, or nothing to tell it from one
  kOfThisEntry,    // another spelling of the entry `from`, which the folder lists under `from`'s
  kAlreadyListed,  // the spelling under which the folder lists the entry `from` (a name typed in other case)
};

FileSystem::FileSystem(std::unique_ptr<FilePrimitives> primitives) : files_(std::move(primitives)) {}

FileSystem::~FileSystem() = default;

void FileSystem::UseTexts(const FileSystemTexts& texts) { files_->UseTexts(texts); }

std::unique_ptr<DirectorySearch> FileSystem::FindFirst(const std::string& folder, std::string_view suffix, FindEntry* first,
                                           std::string* reason) {
  return files_->FindFirst(folder, suffix, first, reason);
}

bool FileSystem::Move(const std::string& from, const std::string& to, std::string* reason) {
  if (!HasNoNul(from) || !HasNoNul(to)) return Fail(files_->ReasonFor(Problem::kNotRegular), reason);
  if (files_->FindsByShortName(from)) return Fail(files_->texts().short_name, reason);
  if (from == to) {  // already under that name: success, as Windows reports it, if the file is there
    Entry entry;
    if (!files_->Inspect(from, false, &entry, reason)) return false;
    return entry.exists || Fail(files_->ReasonFor(Problem::kNotFound), reason);
  }
  switch (files_->Rename(from, to, reason)) {
    case Renamed::kDone:
      Moved(from, to);
      return true;
    case Renamed::kOtherFileSystem:
      if (!MoveAcrossFileSystems(*files_, from, to, files_->stop(), reason)) return false;
      Moved(from, to);
      return true;
    case Renamed::kTaken:  // never by another file's short name, even where that file is `from` itself
      if (files_->FindsByShortName(to)) return Fail(files_->texts().short_name, reason);
      switch (SpellingOf(from, to)) {
        case Spelling::kOfThisEntry: return RenameCaseOnly(from, to, reason);
        case Spelling::kAlreadyListed:
          if (listings_) listings_->Expect(*files_, to);  // told by a listing read earlier: checked later
          return true;
        case Spelling::kOther: return false;
      }
      return false;
    case Renamed::kFailed: return false;
  }
  return false;
}

bool FileSystem::Copy(const std::string& from, const std::string& to, std::string* reason) {
  if (files_->FindsByShortName(from) || files_->FindsByShortName(to)) {  // another file's name, or its own
    return Fail(files_->texts().short_name, reason);
  }
  if (IsTheFileItself(from, to)) {  // it holds its copy, and is not written again
    Entry entry;
    if (!files_->Inspect(from, true, &entry, reason)) return false;
    return entry.regular || Fail(files_->ReasonFor(Problem::kNotRegular), reason);
  }
  if (!CopyFile(*files_, from, to, files_->stop(), reason)) return false;
  Changed(to);
  return true;
}

bool FileSystem::WriteFile(const std::string& path, std::string_view bytes, std::string* reason) {
  return WriteWholeFile(*files_, path, bytes, reason);
}

bool FileSystem::Identify(const std::string& path, FileId* id) {
  Entry entry;
  std::string ignored;
  if (!HasNoNul(path) || !files_->Inspect(path, false, &entry, &ignored) || !entry.exists) return false;
  *id = entry.id;
  return true;
}

bool FileSystem::IdentifyRead(const std::string& path, FileId* id) {
  Entry entry;
  std::string ignored;
  if (!HasNoNul(path) || !files_->Inspect(path, true, &entry, &ignored) || !entry.exists) return false;
  *id = entry.id;
  return true;
}

bool FileSystem::SameFolder(const std::string& a, const std::string& b) {
  Entry x, y;
  std::string ignored;
  if (!HasNoNul(a) || !HasNoNul(b) || !files_->Inspect(a, true, &x, &ignored) ||
      !files_->Inspect(b, true, &y, &ignored) || !x.exists || !y.exists) {
    return false;
  }
  if (x.id == y.id) return true;
  if (x.id.volume != y.id.volume) return false;
  const std::string resolved_a = files_->Resolved(a), resolved_b = files_->Resolved(b);
  return !resolved_a.empty() && FoldedAscii(resolved_a) == FoldedAscii(resolved_b) && IgnoresCase(resolved_b);
}

void FileSystem::Examine(const std::string& path, FileFacts* facts) {
  Entry entry;
  std::string ignored;
  *facts = {};
  if (!HasNoNul(path) || !files_->Inspect(path, false, &entry, &ignored) || !entry.exists) return;
  *facts = {true, entry.directory, entry.id, entry.stamp.size, entry.stamp.modified, entry.stamp.changed};
}

bool FileSystem::SameBytes(const std::string& a, const std::string& b, bool* same, std::string* reason) {
  *same = false;
  if (!HasNoNul(a) || !HasNoNul(b)) return Fail(files_->ReasonFor(Problem::kNotRegular), reason);
  // Neither name's link is followed: what is compared is what the names themselves hold.
  std::unique_ptr<SourceFile> first = files_->OpenSource(a, false, reason);
  if (!first) return false;
  std::unique_ptr<SourceFile> second = files_->OpenSource(b, false, reason);
  if (!second) return false;
  if (first->Stamp().size != second->Stamp().size) return true;
  constexpr size_t kChunk = size_t{1} << 16;
  std::vector<char> one(kChunk), other(kChunk);
  for (;;) {
    size_t got = 0, got_other = 0;
    if (!first->Read(one.data(), kChunk, &got, reason)) return false;
    // The second file is read to as many bytes as the first gave: a read may return fewer than asked.
    while (got_other < got) {
      size_t more = 0;
      if (!second->Read(other.data() + got_other, got - got_other, &more, reason)) return false;
      if (more == 0) break;
      got_other += more;
    }
    if (got_other != got || std::memcmp(one.data(), other.data(), got) != 0) return true;
    if (got == 0) break;
  }
  size_t extra = 0;
  char byte;
  if (!second->Read(&byte, 1, &extra, reason)) return false;
  // Bytes that changed while they were read compare nothing.
  if (!Unchanged(*first, files_->texts().source_changed, reason) ||
      !Unchanged(*second, files_->texts().source_changed, reason)) {
    return false;
  }
  *same = extra == 0;
  return true;
}

bool FileSystem::KeepsIdentities(const std::string& folder) {
  return HasNoNul(folder) && files_->KeepsIdentities(folder);
}

bool FileSystem::RemoveIfSame(const std::string& path, const FileFacts& facts, std::string* reason) {
  if (!HasNoNul(path)) return Fail(files_->ReasonFor(Problem::kNotRegular), reason);
  if (files_->FindsByShortName(path)) return Fail(files_->texts().short_name, reason);
  switch (files_->RemoveIfSame(path, facts.id, {facts.size, facts.modified, 0}, reason)) {
    case Removed::kDone: Changed(path); return true;
    case Removed::kChanged: return Fail(files_->texts().changed_since, reason);
    case Removed::kFailed: return false;
  }
  return false;
}

void FileSystem::TagSteps(std::string_view tag, StepWatcher* watcher) { files_->TagSteps(tag, watcher); }

bool FileSystem::IsFolder(const std::string& path) {
  Entry entry;
  std::string ignored;
  return HasNoNul(path) && files_->Inspect(path, true, &entry, &ignored) && entry.exists && entry.directory;
}

bool FileSystem::IgnoresCase(const std::string& folder) {
  const auto known = ignores_case_.find(folder);
  if (known != ignores_case_.end()) return known->second;
  changed_folders_.insert(folder);  // the probe's file made and removed: on the disk at the end like the rest
  return ignores_case_[folder] = ProbeIgnoresCase(*files_, folder);
}

// Where a name's listed spelling is found without reading its folder (Windows), no listing is kept.
void FileSystem::UseListings(FolderListings* listings) {
  listings_ = files_->ListsExactlyReadsTheFolder() ? listings : nullptr;
}

std::vector<size_t> FileSystem::CheckSpellings() {
  return listings_ ? listings_->Check(*files_) : std::vector<size_t>{};
}

bool FileSystem::FlushFolders(std::string* reason) {
  bool flushed = true;
  for (const std::string& folder : changed_folders_) {
    std::string error;
    if (!files_->FlushFolder(folder, &error) && flushed) {
      flushed = false;
      *reason = error;
    }
  }
  changed_folders_.clear();
  ignores_case_.clear();  // the next batch asks again: a stick may have been swapped meanwhile
  return flushed;
}

void FileSystem::StopWhen(const std::atomic<bool>* stop) { files_->StopWhen(stop); }

std::unique_ptr<FileSystem> FileSystem::Beside() {
  std::unique_ptr<FilePrimitives> primitives = files_->Beside();
  if (!primitives) return nullptr;
  return std::make_unique<FileSystem>(std::move(primitives));
}

void FileSystem::Changed(const std::string& path) { changed_folders_.insert(files_->FolderOf(path)); }

// A folder renamed takes the folders changed in it along: they are flushed under its new name (under the old one
// the flush would find nothing, and the changes in them would wait for the system).
void FileSystem::FollowFolder(const std::string& from, const std::string& to) {
  std::vector<std::string> moved;
  for (auto it = changed_folders_.begin(); it != changed_folders_.end();) {
    const bool inside = it->size() > from.size() && it->compare(0, from.size(), from) == 0 &&
                        ((*it)[from.size()] == '/' || (*it)[from.size()] == files_->Separator());
    if (*it == from || inside) {
      moved.push_back(to + it->substr(from.size()));
      it = changed_folders_.erase(it);
    } else {
      ++it;
    }
  }
  changed_folders_.insert(moved.begin(), moved.end());
}

// The entry `from` is now `to`: its folders must be flushed, the folders changed in it follow it, and the
// listings follow.
void FileSystem::Moved(const std::string& from, const std::string& to) {
  Changed(from);
  Changed(to);
  FollowFolder(from, to);
  if (listings_) listings_->Renamed(*files_, from, to);
}

// Whether the folder of `path` lists exactly its last part: from the batch's listings where it keeps them,
// else read now.
bool FileSystem::Lists(const std::string& path) { return listings_ ? listings_->Lists(*files_, path) : files_->ListsExactly(path); }

// Gives the entry `from` the other spelling `to` of its name, or finds it already so spelled.
bool FileSystem::RenameCaseOnly(const std::string& from, const std::string& to, std::string* reason) {
  if (!RenameThroughTemporary(*files_, from, to, reason)) return false;
  Changed(to);
  // A file system that keeps the old spelling whatever it is told (so Wine does at times). A batch that keeps
  // listings checks the spellings of a whole group of renames at once, from a listing read after them.
  if (listings_) {
    listings_->Renamed(*files_, from, to);
    listings_->Expect(*files_, to);
    return true;
  }
  return files_->ListsExactly(to) || Fail(files_->texts().case_unchanged, reason);
}

// Whether the copy of `from` to `to` would write over the very file it reads, spelled otherwise: where the
// identities differ (FUSE's exFAT), only a name that differs in ASCII case is sure to be the same file.
bool FileSystem::IsTheFileItself(const std::string& from, const std::string& to) {
  const Spelling spelling = SpellingOf(from, to);
  if (spelling == Spelling::kOther) return false;
  Entry a, b;
  std::string ignored;
  files_->Inspect(from, false, &a, &ignored);
  files_->Inspect(to, false, &b, &ignored);
  const size_t from_folder = files_->FolderOf(from).size(), to_folder = files_->FolderOf(to).size();
  return a.id == b.id || FoldedAscii(from.substr(from_folder)) == FoldedAscii(to.substr(to_folder));
}

// The folder must ignore case, and both names lead to one file: by identity, or (FUSE's exFAT gives each
// spelling its own inode) by stamp on one device. Where the folder lists it under `from` and not `to`, `to` is
// taken to be its other spelling: should the stamp deceive, the detour's second step finds `to` taken and the
// file goes back, nothing lost. Where it lists `to`, `from` must differ from it only in ASCII case too, since
// the pair then counts as done without a step.
FileSystem::Spelling FileSystem::SpellingOf(const std::string& from, const std::string& to) {
  Entry a, b;
  std::string ignored;
  if (!files_->Inspect(from, false, &a, &ignored) || !files_->Inspect(to, false, &b, &ignored))
    return Spelling::kOther;
  if (!a.exists || !b.exists || a.directory != b.directory || a.link != b.link) return Spelling::kOther;
  if (a.id != b.id && (a.id.volume != b.id.volume || a.stamp != b.stamp)) return Spelling::kOther;
  const std::string folder = files_->FolderOf(to);
  if (files_->FolderOf(from) != folder && !SameFolder(files_->FolderOf(from), folder)) return Spelling::kOther;
  if (!IgnoresCase(folder)) return Spelling::kOther;
  const auto last = [](const std::string& path, size_t folder_size) { return path.substr(folder_size); };
  const bool same_but_case =
      FoldedAscii(last(from, files_->FolderOf(from).size())) == FoldedAscii(last(to, folder.size()));
  const auto decide = [&] {
    const bool lists_from = Lists(from), lists_to = Lists(to);
    if (lists_from && !lists_to) return Spelling::kOfThisEntry;
    return !lists_from && lists_to && same_but_case ? Spelling::kAlreadyListed : Spelling::kOther;
  };
  const Spelling spelling = decide();
  if (spelling != Spelling::kOther || !listings_) return spelling;
  // A listing read earlier may miss what another program did since: the pair fails only on a fresh one.
  listings_->Forget(*files_, from);
  listings_->Forget(*files_, to);
  return decide();
}

std::unique_ptr<FileSystem> FileSystemOver(std::unique_ptr<FilePrimitives> primitives) {
  return std::make_unique<FileSystem>(std::move(primitives));
}

}  // namespace qm
