#include "platform/file_writing.h"

#include "platform/path_rules.h"

namespace qm {
namespace {

// Whether two paths are the same but for the case of ASCII letters (and not the same bytes). The second byte of
// a two-byte character is never folded.
bool SameButForCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a == b) return false;
  const PathRules rules = NativePathRules();
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (rules.is_lead_byte && rules.is_lead_byte(x)) {
      if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (fold(x) != fold(y)) return false;
  }
  return true;
}

}  // namespace

bool WritingFileSystem::Copy(const std::string& from, const std::string& to, std::string* reason) {
  if (!HasNoNul(from) || !HasNoNul(to)) return (*reason = ReasonFor(Problem::kNotRegular), false);
  std::unique_ptr<SourceFile> source = OpenSource(from, true, reason);
  if (!source) return false;
  Entry target;
  if (!Inspect(to, &target, reason)) return false;
  if (target.exists) {
    if (target.id == source->Id()) return true;  // the file itself, by another spelling: it holds the copy
    // FUSE's exFAT gives "IMG.JPG" and "img.jpg" different inode numbers although they are one file.
    if (SameButForCase(from, to) && IgnoresCase(FolderOf(to))) return true;
    if (target.directory) return (*reason = ReasonFor(Problem::kIsDirectory), false);
    if (!target.regular && !target.link) return (*reason = ReasonFor(Problem::kNotRegular), false);
    if (target.read_only) return (*reason = ReasonFor(Problem::kReadOnly), false);
  }
  const std::unique_ptr<NewFile> copy = CreateBeside(to, source.get(), reason);
  if (!copy || !copy->CopyFrom(*source, stop_, reason)) return false;
  copy->KeepAttributes(*source, false);
  source.reset();  // closed before the copy takes its name: FUSE's exFAT fails a rename over an open file
  if (!copy->Flush(reason) || !copy->TakeName(to, target.exists, reason)) return false;
  Changed(to);
  return true;
}

bool WritingFileSystem::WriteFile(const std::string& path, std::string_view bytes, std::string* reason) {
  if (!HasNoNul(path)) return (*reason = ReasonFor(Problem::kNotRegular), false);
  Entry target;
  if (!Inspect(path, &target, reason)) return false;
  if (target.exists) {
    if (target.directory) return (*reason = ReasonFor(Problem::kIsDirectory), false);
    if (!target.regular && !target.link) return (*reason = ReasonFor(Problem::kNotRegular), false);
    if (target.read_only) return (*reason = ReasonFor(Problem::kReadOnly), false);
  }
  const std::unique_ptr<NewFile> file = CreateBeside(path, nullptr, reason);
  if (!file || !file->Write(bytes, reason) || !file->Flush(reason)) return false;
  if (!file->TakeName(path, target.exists, reason)) return false;
  return FlushFolder(FolderOf(path), reason);
}

bool WritingFileSystem::MoveAcrossFileSystems(const std::string& from, const std::string& to, std::string* reason) {
  const std::unique_ptr<SourceFile> source = OpenSource(from, false, reason);  // a folder or a link stays
  if (!source) return false;
  const std::unique_ptr<NewFile> moved = CreateBeside(to, source.get(), reason);
  if (!moved || !moved->CopyFrom(*source, stop_, reason)) return false;
  moved->KeepAttributes(*source, true);
  if (!moved->Flush(reason) || !moved->TakeName(to, false, reason)) return false;
  // The new name must be on the disk before the old one goes: a power cut in between leaves two names, not none.
  if (!FlushFolder(FolderOf(to), reason)) {
    std::string ignored;
    Remove(to, &ignored);
    return false;
  }
  if (!Remove(from, reason)) {
    std::string ignored;
    Remove(to, &ignored);  // back to one name: the old one
    return false;
  }
  Changed(from);
  return true;
}

bool WritingFileSystem::IgnoresCase(const std::string& folder) {
  std::string name = TemporaryName(folder);
  std::string reason;
  if (!CreateEmpty(name, &reason)) return false;
  // The temporary name's letters are all small: the same name in capitals finds the file where case is ignored.
  std::string upper = name;
  for (size_t i = folder.size(); i < upper.size(); ++i) {
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }
  Entry entry;
  const bool ignores = Inspect(upper, &entry, &reason) && entry.exists;
  Remove(name, &reason);
  return ignores;
}

bool WritingFileSystem::FlushFolders(std::string* reason) {
  bool flushed = true;
  for (const std::string& folder : changed_folders_) {
    std::string error;
    if (!FlushFolder(folder, &error) && flushed) {
      flushed = false;
      *reason = error;
    }
  }
  changed_folders_.clear();
  return flushed;
}

std::string WritingFileSystem::TemporaryName(const std::string& folder) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = folder;
  name += Separator();
  name += kTemporaryPrefix;
  uint64_t bits = random_();
  for (int i = 0; i < 12; ++i, bits /= 36) name += kDigits[bits % 36];
  name += ".tmp";
  return name;
}

}  // namespace qm
