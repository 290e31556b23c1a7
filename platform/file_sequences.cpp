#include "platform/file_sequences.h"

#include <random>

#include "platform/path_rules.h"

namespace qm {
namespace {

bool Fail(std::string text, std::string* reason) {
  if (reason) *reason = std::move(text);
  return false;
}

// What a regular file that is about to be written over must be: no folder, no device, nothing read-only.
bool MayBeReplaced(FilePrimitives& files, const Entry& target, std::string* reason) {
  if (!target.exists) return true;
  if (target.directory) return Fail(files.ReasonFor(Problem::kIsDirectory), reason);
  if (!target.regular && !target.link) return Fail(files.ReasonFor(Problem::kNotRegular), reason);
  if (target.read_only) return Fail(files.ReasonFor(Problem::kReadOnly), reason);
  return true;
}

// Whether `source` still is what it was when it was opened: a file written while it was being read would leave
// a copy that is half old, half new.
bool Unchanged(SourceFile& source, const std::string& changed_text, std::string* reason) {
  FileStamp now;
  if (!source.StampNow(&now, reason)) return false;
  return now == source.Stamp() || Fail(changed_text, reason);
}

}  // namespace

std::string TemporaryName(FilePrimitives& files, const std::string& folder) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = folder;
  name += files.Separator();
  name += kTemporaryPrefix;
  name += files.tag();
  uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits /= 36) name += kDigits[bits % 36];
  name += ".tmp";
  return name;
}

bool CopyFile(FilePrimitives& files, const std::string& from, const std::string& to, const std::atomic<bool>* stop,
              std::string* reason) {
  if (!HasNoNul(from) || !HasNoNul(to)) return Fail(files.ReasonFor(Problem::kNotRegular), reason);
  std::unique_ptr<SourceFile> source = files.OpenSource(from, true, reason);
  if (!source) return false;
  if (files.FindsByShortName(from)) return Fail(files.texts().short_name, reason);
  Entry target;
  if (!files.Inspect(to, false, &target, reason)) return false;
  if (target.exists && files.FindsByShortName(to)) return Fail(files.texts().short_name, reason);
  if (target.exists && target.id == source->Id()) return true;  // the file itself, by another spelling
  Entry own;  // a link copied onto its own name: the name holds what it held
  if (target.exists && target.link && files.Inspect(from, false, &own, reason) && own.id == target.id) return true;
  if (!MayBeReplaced(files, target, reason)) return false;
  // Told before anything is written: a record of the batch then knows that the name held a file before the copy,
  // whichever of the two it holds should the program die.
  if (target.exists) files.Taking(StepWatcher::Step::kReplacing, to);
  const std::unique_ptr<NewFile> copy = files.CreateBeside(to, source.get(), reason);
  if (!copy || !copy->CopyFrom(*source, stop, reason)) return false;
  copy->KeepAttributes(*source, false);
  if (!Unchanged(*source, files.texts().source_changed, reason)) return false;
  source.reset();  // closed before the copy takes its name: FUSE's exFAT fails a rename over an open file
  return copy->Flush(reason) && copy->TakeName(to, target.exists, reason);
}

bool WriteWholeFile(FilePrimitives& files, const std::string& path, std::string_view bytes, std::string* reason) {
  if (!HasNoNul(path)) return Fail(files.ReasonFor(Problem::kNotRegular), reason);
  Entry target;
  if (!files.Inspect(path, false, &target, reason)) return false;
  if (target.exists && files.FindsByShortName(path)) return Fail(files.texts().short_name, reason);
  if (!MayBeReplaced(files, target, reason)) return false;
  const std::unique_ptr<NewFile> file = files.CreateBeside(path, nullptr, reason);
  if (!file || !file->Write(bytes, reason) || !file->Flush(reason)) return false;
  if (!file->TakeName(path, target.exists, reason)) return false;
  return files.FlushFolder(files.FolderOf(path), reason);
}

bool MoveAcrossFileSystems(FilePrimitives& files, const std::string& from, const std::string& to,
                           const std::atomic<bool>* stop, std::string* reason) {
  std::unique_ptr<SourceFile> source = files.OpenSource(from, false, reason);  // a folder or a link stays
  if (!source) return false;
  const FileId id = source->Id();
  const FileStamp stamp = source->Stamp();
  const std::unique_ptr<NewFile> moved = files.CreateBeside(to, source.get(), reason);
  if (!moved || !moved->CopyFrom(*source, stop, reason)) return false;
  moved->KeepAttributes(*source, true);
  if (!Unchanged(*source, files.texts().source_changed, reason)) return false;
  source.reset();  // closed before any name changes: FUSE's exFAT fails a rename of an open file
  if (!moved->Flush(reason)) return false;
  files.Taking(StepWatcher::Step::kCrossing, to);
  if (!moved->TakeName(to, false, reason)) return false;
  // The new name must be on the disk before the old one goes: a power cut in between leaves two names, not none.
  std::string ignored;
  if (!files.FlushFolder(files.FolderOf(to), reason)) {
    files.Remove(to, &ignored);
    return false;
  }
  switch (files.RemoveIfSame(from, id, stamp, reason)) {
    case Removed::kDone: return true;
    case Removed::kChanged:  // another program saved a new version meanwhile: it stays, the old copy goes
      files.Remove(to, &ignored);
      return Fail(files.texts().source_changed, reason);
    case Removed::kFailed: break;
  }
  files.Remove(to, &ignored);  // back to one name: the old one
  return false;
}

bool ProbeIgnoresCase(FilePrimitives& files, const std::string& folder) {
  const std::string name = TemporaryName(files, folder);
  // On record before it is made: should the program or the power stop before it is removed, the next start
  // removes it because the record says it is the batch's, not because of its name.
  files.Taking(StepWatcher::Step::kProbe, name);
  std::string reason;
  if (!files.CreateEmpty(name, &reason)) return false;
  // The temporary name's letters are all small: the same name in capitals finds the file where case is ignored.
  std::string upper = name;
  for (size_t i = folder.size(); i < upper.size(); ++i) upper[i] = FoldedLetter(upper[i]);
  Entry entry;
  const bool ignores = files.Inspect(upper, false, &entry, &reason) && entry.exists;
  files.Remove(name, &reason);
  return ignores;
}

bool RenameThroughTemporary(FilePrimitives& files, const std::string& from, const std::string& to,
                            std::string* reason) {
  const std::string temporary = TemporaryName(files, files.FolderOf(to));
  files.Taking(StepWatcher::Step::kDetour, temporary);
  if (files.Rename(from, temporary, reason) != Renamed::kDone) return false;
  if (files.Rename(temporary, to, reason) == Renamed::kDone) return true;
  std::string ignored;
  if (files.Rename(temporary, from, &ignored) == Renamed::kDone) return false;
  return Fail(files.texts().left_under_temporary + temporary, reason);  // neither name is free: the user must see where
}

}  // namespace qm
