#pragma once
// The file operations written once for every system: how a copy, the export and a move across file systems
// write a file without ever showing half of it under its final name, and which folders a batch must flush.
// Each system's file system derives from WritingFileSystem and supplies the few calls below it.
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace qm {

class WritingFileSystem : public FileSystem {
 public:
  bool Copy(const std::string& from, const std::string& to, std::string* reason) override;
  bool WriteFile(const std::string& path, std::string_view bytes, std::string* reason) override;
  bool IgnoresCase(const std::string& folder) override;
  bool FlushFolders(std::string* reason) override;
  void StopWhen(const std::atomic<bool>* stop) override { stop_ = stop; }

  /// What stands under a name, without following a link at its end.
  struct Entry {
    bool exists = false;
    bool regular = false;  // a regular file
    bool directory = false;
    bool link = false;       // a symbolic link (Linux) or a reparse point (Windows)
    bool read_only = false;  // a regular file that nobody may write
    FileId id;
  };
  /// Why the sequence refuses to go on.
  enum class Problem { kNotRegular, kIsDirectory, kReadOnly, kExists };

  /// A regular file opened for reading.
  class SourceFile {
   public:
    virtual ~SourceFile() = default;
    virtual FileId Id() const = 0;
  };

  /// A file being written that no final name shows yet. Destroying it before it took its name removes it.
  class NewFile {
   public:
    virtual ~NewFile() = default;
    virtual bool Write(std::string_view bytes, std::string* reason) = 0;
    /// Appends the whole contents of `source`, in chunks; fails between two of them once `*stop` is set.
    virtual bool CopyFrom(SourceFile& source, const std::atomic<bool>* stop, std::string* reason) = 0;
    /// Gives the file the source's times, and with `owner_and_mode` also its owner and whole mode (setuid and
    /// setgid only where the owner was kept), as far as the file system allows; a file system that refuses or
    /// ignores them is no failure.
    virtual void KeepAttributes(SourceFile& source, bool owner_and_mode) = 0;
    /// Writes everything to the disk, reporting the disk's error.
    virtual bool Flush(std::string* reason) = 0;
    /// Gives the file the name `path`: a new name that nothing else takes meanwhile, or, with `replace`, the
    /// name of an existing file, replaced in one step.
    virtual bool TakeName(const std::string& path, bool replace, std::string* reason) = 0;
  };

 protected:
  virtual bool Inspect(const std::string& path, Entry* entry, std::string* reason) = 0;
  /// Opens the regular file `path` for reading, without blocking on a FIFO or taking a terminal; refuses any
  /// other kind of file, checked before opening and again on the open file. A link at the end of `path` is
  /// followed only with `follow_link`.
  virtual std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool follow_link, std::string* reason) = 0;
  /// Creates an empty new file in the folder of `final_path`, unnamed where the file system allows it, else
  /// under a temporary name (TemporaryName). With `like`, it has the permissions of `like` less setuid, setgid
  /// and sticky; otherwise read and write for everyone; either less the umask.
  virtual std::unique_ptr<NewFile> CreateBeside(const std::string& final_path, const SourceFile* like,
                                                std::string* reason) = 0;
  /// Creates an empty file at `path` exclusively and closes it.
  virtual bool CreateEmpty(const std::string& path, std::string* reason) = 0;
  virtual bool Remove(const std::string& path, std::string* reason) = 0;
  virtual bool FlushFolder(const std::string& folder, std::string* reason) = 0;
  virtual std::string ReasonFor(Problem problem) = 0;
  const std::atomic<bool>* stop() const { return stop_; }
  virtual std::string FolderOf(const std::string& path) = 0;
  virtual char Separator() = 0;

  /// Moves the regular file `from` to the new name `to` on another file system: written beside `to`, flushed,
  /// named without replacing, the folder flushed, and only then `from` removed.
  bool MoveAcrossFileSystems(const std::string& from, const std::string& to, std::string* reason);
  /// Notes that an entry of the folder of `path` changed, for the next FlushFolders.
  void Changed(const std::string& path) { changed_folders_.insert(FolderOf(path)); }
  /// A new temporary name in `folder`: kTemporaryPrefix, random letters and digits, ".tmp".
  std::string TemporaryName(const std::string& folder);

 private:
  const std::atomic<bool>* stop_ = nullptr;
  std::set<std::string> changed_folders_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace qm
