#pragma once
// The few calls that each system supplies for listing, writing, renaming and removing files (PosixPrimitives in
// file_system-posix.cpp, Win32Primitives in file_system-win32.cpp). Everything made of more than one of them
// (a copy, a move across file systems, writing a file, a case-only rename) is written once, in
// file_sequences.cpp, as a plain function over them, so that a test can fail or pause any one step by wrapping
// the primitives (FileSystemOver).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace qm {

/// What a file's contents were at one moment, as far as the system tells without reading them: its size and
/// the times of its last modification and of its last change of any kind (Linux), in the system's own units.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// What stands under a name.
struct Entry {
  bool exists = false;
  bool regular = false;  // a regular file
  bool directory = false;
  bool link = false;       // a symbolic link (Linux) or a reparse point that links (Windows)
  bool read_only = false;  // a regular file that nobody may write
  FileId id;
  FileStamp stamp;
};

/// Why a sequence refuses to go on, in the system's words (FilePrimitives::ReasonFor).
enum class Problem { kNotRegular, kIsDirectory, kReadOnly, kExists, kNotFound };

/// How a rename ended.
enum class Renamed {
  kDone,
  kTaken,            // the new name is taken (perhaps by the file itself, spelled otherwise): nothing changed
  kOtherFileSystem,  // the new name is on another file system: nothing changed
  kFailed,           // any other reason: nothing changed
};

/// How a removal of a name that must still hold a given file ended.
enum class Removed { kDone, kChanged, kFailed };

/// A regular file opened for reading.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  virtual FileId Id() const = 0;
  /// The stamp the file had when it was opened.
  virtual FileStamp Stamp() const = 0;
  /// The stamp of the open file now: another than Stamp() once someone wrote to it meanwhile.
  virtual bool StampNow(FileStamp* stamp, std::string* reason) = 0;
  /// Reads up to `size` bytes from where the last read ended into `buffer`; `*read` is 0 at the end of the file.
  virtual bool Read(char* buffer, size_t size, size_t* read, std::string* reason) = 0;
};

/// A file being written that no final name shows yet. Destroying it before it took its name removes it.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual bool Write(std::string_view bytes, std::string* reason) = 0;
  /// Writes the whole contents of `source` into the empty file, in chunks, sending them to the disk as it goes
  /// (so that the final flush is short); a hole in `source` stays a hole where the system tells holes apart.
  /// Fails between two chunks once `*stop` is set.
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

class FilePrimitives {
 public:
  virtual ~FilePrimitives() = default;

  /// The texts of the reasons from now on; `texts` must outlive the primitives.
  void UseTexts(const FileSystemTexts& texts) { texts_ = &texts; }

  /// Lists a folder: see FileSystem::FindFirst.
  virtual std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view suffix,
                                                     FindEntry* first, std::string* reason) = 0;
  /// What is at `path`, a link at its end followed only with `follow`. Nothing there (also a missing folder on
  /// the way) is no failure: `entry->exists` is false.
  virtual bool Inspect(const std::string& path, bool follow, Entry* entry, std::string* reason) = 0;
  /// Whether the folder of `path` lists an entry under exactly the last part of `path`, byte for byte: false
  /// for another spelling of an entry's name that the system also finds it by (letter case, a Windows short
  /// name).
  virtual bool ListsExactly(const std::string& path) = 0;
  /// Whether ListsExactly reads the whole folder to answer (Linux, where no call gives the spelling a folder lists
  /// a name under): a batch of many case-only renames then keeps a listing of each folder (FolderListings).
  virtual bool ListsExactlyReadsTheFolder() = 0;
  /// `path` with every link on it resolved, absolute; empty when it cannot be resolved.
  virtual std::string Resolved(const std::string& path) = 0;

  /// Whether `path` finds an entry only through the entry's short 8.3 name (Windows: "QUARTE~1.TXT" for
  /// "quarterly report.txt"): the folder lists it under another long name, not merely in other letter case.
  /// Such a name is another file's, whichever file it finds. Never on Linux.
  virtual bool FindsByShortName(const std::string& path) = 0;
  /// Opens the regular file `path` for reading, without blocking on a FIFO or taking a terminal; refuses any
  /// other kind of file, checked before opening and again on the open file. A link at the end of `path` is
  /// followed only with `follow_link`.
  virtual std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool follow_link, std::string* reason) = 0;
  /// Creates an empty new file in the folder of `final_path`, unnamed where the file system allows it, else
  /// under a temporary name (TemporaryName). With `like`, it has the permissions of `like` less setuid, setgid
  /// and sticky; otherwise read and write for everyone; either less the umask.
  virtual std::unique_ptr<NewFile> CreateBeside(const std::string& final_path, const SourceFile* like,
                                                std::string* reason) = 0;
  /// Gives the entry `from` the path `to`, never replacing anything. A new name that is the entry itself under
  /// another spelling is taken (the sequence then decides).
  virtual Renamed Rename(const std::string& from, const std::string& to, std::string* reason) = 0;
  /// Removes the name `path` only if it still names the file `id` with the stamp `stamp`; never removes a file
  /// that another program put under that name meanwhile.
  virtual Removed RemoveIfSame(const std::string& path, const FileId& id, const FileStamp& stamp,
                               std::string* reason) = 0;
  /// Creates an empty file at `path` exclusively and closes it.
  virtual bool CreateEmpty(const std::string& path, std::string* reason) = 0;
  virtual bool Remove(const std::string& path, std::string* reason) = 0;
  virtual bool FlushFolder(const std::string& folder, std::string* reason) = 0;
  /// See FileSystem::KeepsIdentities.
  virtual bool KeepsIdentities(const std::string& folder) = 0;
  virtual std::string ReasonFor(Problem problem) = 0;
  virtual std::string FolderOf(const std::string& path) = 0;
  virtual char Separator() = 0;
  /// Primitives of their own over the same system, for a thread beside the one that uses these: they share no
  /// state with them. Null where there are none.
  virtual std::unique_ptr<FilePrimitives> Beside() { return nullptr; }

  const FileSystemTexts& texts() const { return *texts_; }

  /// See FileSystem::TagSteps. A wrapper passes it on to what it wraps too.
  virtual void TagSteps(std::string_view tag, StepWatcher* watcher) {
    tag_ = tag;
    watcher_ = watcher;
  }
  /// While `*stop` is set (from any thread), a copy in flight stops between two chunks (see FileSystem::StopWhen);
  /// a wrapper in a test sees the batch's cancel here too. Null watches nothing.
  void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
  const std::atomic<bool>* stop() const { return stop_; }

  /// What follows kTemporaryPrefix in every temporary name made now.
  const std::string& tag() const { return tag_; }
  /// Tells the watcher, if any, of the step about to be taken.
  void Taking(StepWatcher::Step step, const std::string& path) {
    if (watcher_) watcher_->Taking(step, path);
  }

 private:
  std::string tag_;
  StepWatcher* watcher_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  static inline const FileSystemTexts kDefaultTexts{};
  const FileSystemTexts* texts_ = &kDefaultTexts;
};

/// The file system over the given primitives (FileSystem's constructor, for a caller that wants it owned).
std::unique_ptr<FileSystem> FileSystemOver(std::unique_ptr<FilePrimitives> primitives);

/// The primitives of the system the program runs on.
std::unique_ptr<FilePrimitives> MakeNativePrimitives();

}  // namespace qm
