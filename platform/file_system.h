#pragma once
// What the actions need from the file system: one class for every system, each operation a sequence over the
// few calls that each system supplies (file_primitives.h; file_system-posix.cpp, file_system-win32.cpp). A test
// that must act between two steps, or fail one, wraps the primitives, never this class. Paths are byte strings in the system's code page and go to
// the system unchanged; a path that holds a NUL byte is refused, never passed on cut short.
//
// Nothing the program writes ever shows under its final name before it is complete: a copy, a move across file
// systems and the export are written into a new file that no final name shows (an unnamed file where the file
// system has them, else a temporary name in the same folder, see kTemporaryPrefix), flushed to disk, and only
// then given their final name: a new name without replacing anything, an existing file in one step.
//
// On Windows a name that finds an entry only through its short 8.3 name ("QUARTE~1.TXT" for "quarterly
// report.txt") is another file's name: Move, Copy and WriteFile refuse it, as old or new name, changing nothing.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class FilePrimitives;
class FolderListings;

/// One entry of a directory search: its name without any directory part, and whether it is a directory
/// (a link to a directory counts as one).
struct FindEntry {
  std::string name;
  bool is_directory = false;
  /// False when the system could give the name only approximately (Windows: a character that the ANSI code page
  /// cannot hold); `name` is then a stand-in for showing it, and names no file.
  bool exact = true;
};

/// An open directory search. Destroying it closes it.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;
  /// The next matching entry. False when there is none left, with `reason` left empty, or when the listing
  /// failed part-way, with the system's reason in `reason`.
  virtual bool Next(FindEntry* entry, std::string* reason) = 0;
};

/// Which file a name leads to, whatever the spelling of its path: the device and inode on Linux, the volume
/// serial number and file index on Windows. Two hard links of one file have one identity.
struct FileId {
  uint64_t volume = 0;
  uint64_t file = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// What a name holds at one moment, as far as the system tells without reading the file: what the batches'
/// journals record of each file, to know it again later. `modified` is in the system's own units
/// (kModifiedPerSecond of them a second). `changed` is the time of the last change of any kind to the file, its
/// contents, its names or its attributes (Linux: st_ctime; Windows: ChangeTime), in the same units: no program
/// sets it back, so a file edited in place with its size and modification time put back still shows the edit.
/// 0 where the system gave none; FAT and exFAT keep none worth the name.
struct FileFacts {
  bool exists = false;
  bool directory = false;
  FileId id;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

#ifdef _WIN32
inline constexpr int64_t kModifiedPerSecond = 10000000;  // FILETIME: 100 ns since 1601
#else
inline constexpr int64_t kModifiedPerSecond = 1000000000;  // nanoseconds since 1970
#endif

/// Told of the steps of an operation that takes more than one system call, before each is taken, so that a
/// record of the batch says where a file may be should the program die between two of them.
class StepWatcher {
 public:
  virtual ~StepWatcher() = default;
  enum class Step {
    kDetour,       // `path`: the temporary name a case-only rename passes the file through
    kCrossing,     // `path`: the new name of a move to another file system, written before the old name goes
    kReplacing,    // `path`: an existing file that a copy is about to replace
    kProbe,        // `path`: an empty file made and removed again, to learn whether its folder ignores case
  };
  virtual void Taking(Step step, const std::string& path) = 0;
};

/// How the names of the program's own temporary files begin, in whatever folder it writes. A run removes only
/// the temporary files it made itself.
inline constexpr std::string_view kTemporaryPrefix = ".quindrel-morvask-";

/// The reasons a file system gives in words of the program's own, where the system has no message for the case.
/// Chinese, UTF-8, unless the front end hands the file system its own (see FileSystem::UseTexts).
struct FileSystemTexts {
  std::string not_regular_file = "不是普通文件（如管道、设备），未处理";
  std::string device_name = "是 Windows 的设备名（如 CON、PRN、AUX、NUL、COM1、LPT1），不能用作文件名";
  std::string folder_not_file = "是文件夹，不是文件，未处理";
  std::string case_unchanged = "文件系统没有改变文件名的大小写";
  std::string source_changed = "源文件在处理期间被改动或替换，未处理";
  std::string left_under_temporary = "改名未能完成，文件现在的名称是：";
  std::string short_name = "是另一个文件的短文件名（8.3 格式），未处理";
  std::string changed_since = "文件在批处理之后被改动或替换，未处理";
};

class FileSystem {
 public:
  /// The file system over `primitives` (file_primitives.h), the calls that each system supplies.
  explicit FileSystem(std::unique_ptr<FilePrimitives> primitives);
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  /// The texts of the reasons from now on; `texts` must outlive the file system.
  void UseTexts(const FileSystemTexts& texts);

  /// Opens a search of the entries of `folder` whose names end in "." and `suffix` (ASCII letters in either
  /// case; "*" and "?" in it match as wildcards), or of every entry when `suffix` is empty. A suffix holding a
  /// separator ("/", or "\" on Windows) matches nothing: it never leads the search into another folder.
  /// Returns the search and its first entry, or null: with `reason` left empty when the folder holds no
  /// matching entry, or with the system's reason when it could not be listed (missing, unreadable, not a
  /// folder, a path too long, an error while reading it).
  std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view suffix, FindEntry* first,
                                             std::string* reason);

  /// Gives the file `from` the path `to`. Never replaces: fails, changing nothing, when `to` exists, unless
  /// `to` is the very entry `from` spelled in another case on a folder that ignores case (a case-only rename,
  /// which then takes effect). Across file systems, the file is copied (keeping owner, mode and times as far as
  /// the target allows), flushed, given its new name, and only then removed from its old one.
  bool Move(const std::string& from, const std::string& to, std::string* reason);

  /// Writes a copy of the regular file `from` (a link to one is followed) under `to`, replacing a regular file
  /// there in one step, never writing into it; `from` stays. A link at `to` is replaced, never followed. The
  /// copy has the source's permissions less setuid, setgid and sticky, less the umask. Fails at once when `from`
  /// is no regular file (a FIFO, a device) or `to` is a read-only file. When `to` is `from` itself (another
  /// spelling of its folder, a hard link), nothing is touched and the copy counts as done.
  bool Copy(const std::string& from, const std::string& to, std::string* reason);

  /// Writes exactly `bytes` as the file `path`: a new file, or one that replaces the regular file there in one
  /// step. A link at `path` is replaced, never followed; anything else there that is no regular file fails.
  bool WriteFile(const std::string& path, std::string_view bytes, std::string* reason);

  /// The identity of what `path` names, without following a link at its end; false when nothing is there.
  bool Identify(const std::string& path, FileId* id);

  /// The identity of the file that reading `path` reads (a link at its end is followed); false when nothing is
  /// there.
  bool IdentifyRead(const std::string& path, FileId* id);

  /// Whether the folders `a` and `b` are one folder: after resolving links, one identity, or (FUSE's exFAT gives
  /// each spelling of a name its own inode) one device and resolved paths equal but for the case of ASCII
  /// letters, on a folder that ignores case. The paths as typed are never compared.
  bool SameFolder(const std::string& a, const std::string& b);

  /// What `path` holds, a link at its end not followed; `facts->exists` is false when nothing is there.
  void Examine(const std::string& path, FileFacts* facts);

  /// Whether the identities of the files in `folder` stay as they are across renames and mounts; false where
  /// they do not (FAT and exFAT, where inode numbers are made up at each mount, FUSE) or cannot be told.
  bool KeepsIdentities(const std::string& folder);

  /// Removes the regular file `path` only if it still is the file `facts` describes (its identity, size and
  /// modification time); never a file that another program put under that name meanwhile.
  bool RemoveIfSame(const std::string& path, const FileFacts& facts, std::string* reason);

  /// Whether the regular files `a` and `b` hold the same bytes, read through to their ends; neither is written
  /// to meanwhile (a file that changes while it is read fails). False, with the reason, when either cannot be
  /// read; `*same` is then false.
  bool SameBytes(const std::string& a, const std::string& b, bool* same, std::string* reason);

  /// From now on the temporary names that this file system makes begin with kTemporaryPrefix and `tag`, so that
  /// the journal of a batch that died finds the files it left; the steps of operations are told to `watcher`
  /// (may be null).
  void TagSteps(std::string_view tag, StepWatcher* watcher);

  /// Whether `path` names a folder, a link at its end followed; false when nothing is there.
  bool IsFolder(const std::string& path);

  /// Whether the folder `folder` takes names that differ only in letter case for one name. Found out by
  /// creating and removing a temporary file there; false when that cannot be done.
  bool IgnoresCase(const std::string& folder);

  /// Flushes to disk the folders in which this file system created, renamed or removed names since the last
  /// call, so that a batch's renames and copies survive a power cut once it has ended.
  bool FlushFolders(std::string* reason);

  /// From now on, until called with null, a rename decides whether a taken name is another spelling of the file
  /// itself (a case-only rename) from `listings`, a folder read once, keeps them current with its renames, and
  /// leaves the spelling each case-only rename should have taken there (for the pair set in `listings`), to be
  /// checked at CheckSpellings, instead of reading the whole folder up to three times for each such rename.
  /// `listings` must outlive its use.
  void UseListings(FolderListings* listings);
  /// Reads each folder whose spellings wait in the listings once, and returns the pairs whose file the folder
  /// does not list under the spelling it should have taken (the file system kept the old one), in order.
  std::vector<size_t> CheckSpellings();

  /// While `*stop` is set (from any thread), a copy in flight stops between two chunks, removes what it wrote and
  /// fails. Null watches nothing.
  void StopWhen(const std::atomic<bool>* stop);
  /// A file system of its own over the same system, for a thread beside the one that uses this one (a batch's
  /// journal looks at its files while the batch renames them): it shares no state, no cache, with this one. Null
  /// where there is none: the caller then does that work on its own thread.
  std::unique_ptr<FileSystem> Beside();

 private:
  void Changed(const std::string& path);
  void FollowFolder(const std::string& from, const std::string& to);
  void Moved(const std::string& from, const std::string& to);
  bool Lists(const std::string& path);
  bool RenameCaseOnly(const std::string& from, const std::string& to, std::string* reason);
  bool IsTheFileItself(const std::string& from, const std::string& to);
  enum class Spelling;
  Spelling SpellingOf(const std::string& from, const std::string& to);

  std::unique_ptr<FilePrimitives> files_;
  std::set<std::string> changed_folders_;       // where names changed since the last FlushFolders
  std::map<std::string, bool> ignores_case_;    // for the batch that FlushFolders ends
  FolderListings* listings_ = nullptr;
};

/// The file system of the system the program runs on.
std::unique_ptr<FileSystem> MakeNativeFileSystem();

/// True when a path can be handed to the system whole.
inline bool HasNoNul(std::string_view path) { return path.find('\0') == std::string_view::npos; }

}  // namespace qm
