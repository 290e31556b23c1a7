#include "platform/file_system-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "platform/file_primitives.h"
#include "platform/file_sequences.h"
#include "platform/name_pattern.h"
#include "platform/path_rules.h"

namespace qm {
namespace {

std::string ErrnoText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

bool Fail(int error, std::string* reason) {
  if (reason) *reason = ErrnoText(error);
  return false;
}

// Owns a descriptor and closes it when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The entries of one directory, in listing order. Files and directories are kept apart and each sorted, then
// merged as they are handed out: sorting plain strings is what a folder of a million files costs least. When
// reading the directory failed part-way, the entries read before are handed out, then the failure.
class ListedSearch : public DirectorySearch {
 public:
  ListedSearch(std::vector<std::string> files, std::vector<std::string> directories, int error)
      : files_(std::move(files)), directories_(std::move(directories)), error_(error) {}
  bool Next(FindEntry* entry, std::string* reason) override {
    const bool file_left = next_file_ < files_.size();
    const bool directory_left = next_directory_ < directories_.size();
    if (!file_left && !directory_left) {
      if (error_ != 0) Fail(error_, reason);
      return false;
    }
    const bool directory =
        !file_left || (directory_left && ListsBefore(directories_[next_directory_], files_[next_file_]));
    entry->name = std::move(directory ? directories_[next_directory_++] : files_[next_file_++]);
    entry->is_directory = directory;
    entry->exact = true;
    return true;
  }

 private:
  std::vector<std::string> files_, directories_;
  size_t next_file_ = 0, next_directory_ = 0;
  int error_;
};

FileId IdOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

int64_t Nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

FileStamp StampOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;  // anything but "no such name" counts as taken
}

// Renames `from` to the free name `to`, never replacing: renameat2(RENAME_NOREPLACE) where the file system has
// it, else a hard link and the removal of the old name, else (FAT and exFAT through FUSE have neither) a plain
// rename once `to` was found free. That last way leaves a race: a file that another program creates under `to`
// between the check and the rename is replaced. On failure, errno tells why and nothing changed.
//
// Each refused way is a round trip to the file system's driver (through FUSE, to its daemon) for every rename.
// So the ways a file system refused are remembered for each device, for the life of the primitives, and what is
// known refused is not asked for again where another call answers the same: on ntfs-3g (no flag, hard links)
// a rename is the link and the removal; on exFAT through FUSE (neither) it is the flag's call, which looks the
// new name up afresh and fails as taken before the file system refuses the flag, so that it is the check that
// the name is free, and the rename. lstat is no such check there: FUSE's exFAT gives each spelling of a name a
// cached entry of its own, which still shows a file that a case-only rename has just moved away from it.
// A way counts as refused only once the rename went through another way for a file that is no folder: the flag
// also fails a folder moved into itself, and a link fails every folder, on any file system.
class NoReplaceRenamer {
 public:
  explicit NoReplaceRenamer(bool use_renameat2) : use_renameat2_(use_renameat2) {}

  bool Rename(const std::string& from, const std::string& to) {
    const Refused known = Known(to);
    Refused seen;
    if (use_renameat2_ && !(known.flag && !known.link)) {
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
      seen.flag = true;
      // Refused by the file system itself, after the new name was looked up afresh and found free.
      if (known.link && errno != ENOSYS) return rename(from.c_str(), to.c_str()) == 0;
    }
    if (!(known.link && use_renameat2_)) {
      if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0) return Learn(to, seen), true;
        const int error = errno;
        unlink(to.c_str());  // back to one name: the old one
        errno = error;
        return false;
      }
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
      seen.link = true;
    }
    if (Exists(to)) return errno = EEXIST, false;
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    Learn(to, seen);
    return true;
  }

 private:
  struct Refused {
    bool flag = false;  // RENAME_NOREPLACE
    bool link = false;  // hard links
  };

  static std::string FolderOfName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }

  // What the file system of the folder of `to` is known to refuse. Nothing is looked up before anything was
  // refused anywhere: where every way works, a rename costs no call more.
  Refused Known(const std::string& to) {
    if (refused_.empty()) return {};
    const std::string folder = FolderOfName(to);
    auto device = devices_.find(folder);
    if (device == devices_.end()) {
      struct stat st;
      if (stat(folder.c_str(), &st) != 0) return {};  // the rename that follows says why
      device = devices_.emplace(folder, st.st_dev).first;
    }
    const auto refused = refused_.find(device->second);
    return refused == refused_.end() ? Refused{} : refused->second;
  }

  // `to`, just renamed, went through another way than the ways `seen` refused: its file system refuses them.
  void Learn(const std::string& to, Refused seen) {
    if (!seen.flag && !seen.link) return;
    struct stat st;
    if (lstat(to.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    Refused& refused = refused_[st.st_dev];
    refused.flag = refused.flag || seen.flag;
    refused.link = refused.link || seen.link;
    devices_[FolderOfName(to)] = st.st_dev;
  }

  bool use_renameat2_;
  std::map<std::string, dev_t> devices_;  // the device of each folder renamed into since something was refused
  std::map<dev_t, Refused> refused_;
};

class PosixSource : public SourceFile {
 public:
  PosixSource(int fd, const struct stat& st) : fd_(fd), st_(st) {}
  FileId Id() const override { return IdOf(st_); }
  FileStamp Stamp() const override { return StampOf(st_); }
  bool StampNow(FileStamp* stamp, std::string* reason) override {
    struct stat now;
    if (fstat(fd_.get(), &now) != 0) return Fail(errno, reason);
    *stamp = StampOf(now);
    return true;
  }
  bool Read(char* buffer, size_t size, size_t* read, std::string* reason) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, size);
      if (got >= 0) return *read = size_t(got), true;
      if (errno != EINTR) return Fail(errno, reason);
    }
  }
  int fd() const { return fd_.get(); }
  const struct stat& st() const { return st_; }

 private:
  Fd fd_;
  struct stat st_;
};

// How much a copy writes before it sends that to the disk: also the most it asks of copy_file_range at once.
constexpr uint64_t kFlushWindow = uint64_t{8} << 20;
constexpr size_t kBufferChunk = size_t{1} << 16;  // for reads and writes, through a buffer on the stack

class PosixNewFile : public NewFile {
 public:
  // `temporary` is the file's temporary name, or empty for an unnamed file (O_TMPFILE) in `folder`.
  PosixNewFile(int fd, std::string folder, std::string temporary, const PosixFileSystemOptions& options,
               std::function<std::string()> temporary_name, NoReplaceRenamer& renamer)
      : fd_(fd),
        folder_(std::move(folder)),
        temporary_(std::move(temporary)),
        options_(options),
        temporary_name_(std::move(temporary_name)),
        renamer_(renamer) {}
  ~PosixNewFile() override {
    if (!named_ && !temporary_.empty()) unlink(temporary_.c_str());
  }

  bool Write(std::string_view bytes, std::string* reason) override {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t written = write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        return Fail(errno, reason);
      }
      done += written;  // a short write is continued
    }
    return true;
  }

  // Copies the source's data range by range, where the file system tells data from holes (a hole is left
  // unwritten, and stays a hole), else all of it as one range; then gives the new file the source's size, which
  // keeps a hole at its end.
  bool CopyFrom(SourceFile& source, const std::atomic<bool>* stop, std::string* reason) override {
    const int in = static_cast<PosixSource&>(source).fd();
    bool sparse = options_.use_seek_data;
    off_t start = 0, end_written = 0;
    for (;;) {
      off_t end = std::numeric_limits<off_t>::max();  // up to the end of the file, wherever that is
      if (sparse) {
        const off_t data = lseek(in, start, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // no data from `start` on
        if (data < 0 && errno != EINVAL) return Fail(errno, reason);
        if (data < 0) {
          sparse = false;  // the file system cannot tell data from holes: every byte from `start` on
        } else {
          start = data;
          end = lseek(in, data, SEEK_HOLE);  // the end of the file at the latest
          if (end < 0) return Fail(errno, reason);
        }
      }
      off_t reached = start;
      if (!CopyRange(in, start, end, stop, &reached, reason)) return false;
      if (reached > start) end_written = reached;
      if (!sparse || reached < end) break;  // the end of the file
      start = end;
    }
    struct stat st;
    if (fstat(in, &st) != 0) return Fail(errno, reason);
    if (st.st_size > end_written && ftruncate(fd_.get(), st.st_size) != 0) return Fail(errno, reason);
    return true;
  }

  void KeepAttributes(SourceFile& source, bool owner_and_mode) override {
    const struct stat& st = static_cast<PosixSource&>(source).st();
    if (owner_and_mode) {
      mode_t mode = st.st_mode & 07777;
      const bool owner_kept = fchown(fd_.get(), st.st_uid, st.st_gid) == 0;
      if (!owner_kept) {
        struct stat now;  // setuid and setgid are only kept with the owner and group they were given for
        if (fstat(fd_.get(), &now) != 0 || now.st_uid != st.st_uid || now.st_gid != st.st_gid) mode &= ~06000;
      }
      fchmod(fd_.get(), mode);  // FAT and exFAT through FUSE refuse or ignore modes
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(fd_.get(), times);  // likewise for times a file system cannot hold
  }

  bool Flush(std::string* reason) override { return fsync(fd_.get()) == 0 || Fail(errno, reason); }

  bool TakeName(const std::string& path, bool replace, std::string* reason) override {
    if (temporary_.empty()) {
      // An unnamed file is linked in through /proc (linkat with AT_EMPTY_PATH would need a privilege).
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      if (!replace) {
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return Fail(errno, reason);
        named_ = true;
        return true;
      }
      // Replacing needs a name of its own first: rename() is what replaces in one step.
      for (int attempt = 0;; ++attempt) {
        temporary_ = temporary_name_();
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        const int error = errno;
        temporary_.clear();
        if (error != EEXIST || attempt == 100) return Fail(error, reason);
      }
    }
    if (replace ? rename(temporary_.c_str(), path.c_str()) != 0
                : !renamer_.Rename(temporary_, path)) {
      return Fail(errno, reason);
    }
    named_ = true;
    return true;
  }

 private:
  // Copies the bytes from `from` up to `to` or the end of the file, which `*reached` then gives, to the same
  // offsets, in chunks that never reach past the window being filled; fails between two chunks once `*stop` is
  // set.
  bool CopyRange(int in, off_t from, off_t to, const std::atomic<bool>* stop, off_t* reached, std::string* reason) {
    off_t offset = from;
    while (offset < to) {
      if (stop && *stop) return Fail(ECANCELED, reason);
      const uint64_t most = std::min<uint64_t>(to - offset, kFlushWindow - window_bytes_);
      ssize_t copied;
      if (fast_copy_) {
        off_t in_offset = offset, out_offset = offset;
        copied = copy_file_range(in, &in_offset, fd_.get(), &out_offset, most, 0);
        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
          fast_copy_ = false;  // the kernel or file system has no fast path for this pair: plain reads and writes
          continue;
        }
      } else {
        char buffer[kBufferChunk];
        copied = pread(in, buffer, std::min<uint64_t>(most, sizeof buffer), offset);
        if (copied > 0 && !WriteAt(offset, {buffer, static_cast<size_t>(copied)}, reason)) return false;
      }
      if (copied == 0) break;  // the end of the file
      if (copied < 0) {
        if (errno == EINTR) continue;
        return Fail(errno, reason);
      }
      offset += copied;
      if (!Written(offset - copied, offset, reason)) return false;
    }
    *reached = offset;
    return true;
  }

  bool WriteAt(off_t offset, std::string_view bytes, std::string* reason) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t written = pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, offset + done);
      if (written < 0) {
        if (errno == EINTR) continue;
        return Fail(errno, reason);
      }
      done += written;  // a short write is continued
    }
    return true;
  }

  // Sends a copy to the disk as it is written, so that the final flush (which a stop cannot interrupt) has
  // little left to write, however slow the disk: once a window of kFlushWindow bytes is written, its writing
  // starts, and the window before it is waited for. No more than two windows (16 MiB) ever wait for the disk,
  // which also bounds what a stop waits for. These calls do not make the file durable: the final flush does.
  bool Written(off_t from, off_t to, std::string* reason) {
    if (window_bytes_ == 0) window_ = {from, to};
    window_.second = to;
    window_bytes_ += to - from;
    if (window_bytes_ < kFlushWindow) return true;
    window_bytes_ = 0;
    if (sync_range_) {
      const auto& [start, end] = window_;
      if (sync_file_range(fd_.get(), start, end - start, SYNC_FILE_RANGE_WRITE) == 0 &&
          (previous_.second == 0 ||
           sync_file_range(fd_.get(), previous_.first, previous_.second - previous_.first,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0)) {
        previous_ = window_;
        return true;
      }
      // FUSE and some other file systems refuse it: a flush of all that was written, each window.
      if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP) return Fail(errno, reason);
      sync_range_ = false;
    }
    return fdatasync(fd_.get()) == 0 || Fail(errno, reason);
  }

  Fd fd_;
  std::string folder_;
  std::string temporary_;
  PosixFileSystemOptions options_;
  std::function<std::string()> temporary_name_;
  NoReplaceRenamer& renamer_;
  bool named_ = false;
  bool fast_copy_ = options_.use_copy_file_range;
  bool sync_range_ = options_.use_sync_file_range;
  std::pair<off_t, off_t> window_{0, 0}, previous_{0, 0};  // [start, end) of the window being filled, and the last
  uint64_t window_bytes_ = 0;
};

class PosixPrimitives : public FilePrimitives {
 public:
  std::unique_ptr<FilePrimitives> Beside() override { return std::make_unique<PosixPrimitives>(options_); }
  explicit PosixPrimitives(PosixFileSystemOptions options) : options_(options) {
    // An unnamed file takes its name through /proc; without /proc, files are written under temporary names.
    if (access("/proc/self/fd", X_OK) != 0) options_.use_tmpfile = false;
  }

  std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view suffix, FindEntry* first,
                                             std::string* reason) override {
    if (!HasNoNul(folder) || !HasNoNul(suffix)) {
      Fail(EINVAL, reason);
      return nullptr;
    }
    const PathRules rules = NativePathRules();
    const SuffixFilter filter(suffix, rules);
    if (!filter.ShowsAny()) return nullptr;  // no such name in this folder
    const std::string directory = folder.empty() ? std::string("/") : folder;

    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
      Fail(errno, reason);  // missing, unreadable, not a directory, a path too long
      return nullptr;
    }
    std::vector<std::string> files, directories;
    int error = 0;
    for (;;) {
      errno = 0;  // readdir tells the end from a failure only through errno
      const dirent* d = readdir(dir);
      if (d == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name = d->d_name;
      if (!filter.Shows(name)) continue;
      bool is_directory = d->d_type == DT_DIR;
      if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
        struct stat st;  // follows a link: a link to a directory is a directory
        is_directory = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      (is_directory ? directories : files).emplace_back(name);
    }
    closedir(dir);
    const auto order = [](const std::string& a, const std::string& b) { return ListsBefore(a, b); };
    std::sort(files.begin(), files.end(), order);
    std::sort(directories.begin(), directories.end(), order);
    auto search = std::make_unique<ListedSearch>(std::move(files), std::move(directories), error);
    if (!search->Next(first, reason)) return nullptr;  // nothing matches, or nothing was read before a failure
    return search;
  }

  Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    if (!HasNoNul(from) || !HasNoNul(to)) return Fail(EINVAL, reason), Renamed::kFailed;
    // A path that ends in the separator names a directory itself: "dir/" renamed to "dir/../x" would move the
    // whole folder away.
    if (!from.empty() && from.back() == '/') return Fail(EISDIR, reason), Renamed::kFailed;
    if (renamer_.Rename(from, to)) return Renamed::kDone;
    const int error = errno;
    Fail(error, reason);
    if (error == EXDEV) return Renamed::kOtherFileSystem;
    return error == EEXIST || error == ENOTEMPTY ? Renamed::kTaken : Renamed::kFailed;
  }

  Removed RemoveIfSame(const std::string& path, const FileId& id, const FileStamp& stamp,
                       std::string* reason) override {
    // The name is first taken away from whatever it holds, in one step, so that nothing put under it from now on
    // can be removed; what was taken is looked at, and removed only if it is the file meant.
    // A name drawn that something holds already is passed by, as a new file's temporary name is.
    std::string aside;
    for (int attempt = 0;; ++attempt) {
      aside = TemporaryName(*this, FolderOf(path));
      if (renamer_.Rename(path, aside)) break;
      if (errno != EEXIST || attempt == 100) return Fail(errno, reason), Removed::kFailed;
    }
    struct stat st;
    // A rename changes the change time: the file is known by its identity, size and modification time.
    const bool same = lstat(aside.c_str(), &st) == 0 && IdOf(st) == id &&
                      static_cast<uint64_t>(st.st_size) == stamp.size && Nanoseconds(st.st_mtim) == stamp.modified;
    if (same && unlink(aside.c_str()) == 0) return Removed::kDone;
    const int error = errno;
    if (!renamer_.Rename(aside, path)) {
      *reason = texts().left_under_temporary + aside;  // the name was taken again meanwhile: the user must see where
      return Removed::kFailed;
    }
    if (!same) return Removed::kChanged;
    Fail(error, reason);
    return Removed::kFailed;
  }

  bool Inspect(const std::string& path, bool follow, Entry* entry, std::string* reason) override {
    struct stat st;
    *entry = {};
    if (!HasNoNul(path)) return Fail(EINVAL, reason);
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
      // A name that is not there, or a folder on the way that is missing: the creation that follows reports it.
      return errno == ENOENT || errno == ENOTDIR || Fail(errno, reason);
    }
    entry->exists = true;
    entry->regular = S_ISREG(st.st_mode);
    entry->directory = S_ISDIR(st.st_mode);
    entry->link = S_ISLNK(st.st_mode);
    entry->read_only = entry->regular && (st.st_mode & 0222) == 0;
    entry->id = IdOf(st);
    entry->stamp = StampOf(st);
    return true;
  }

  bool ListsExactly(const std::string& path) override {
    const size_t slash = path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    DIR* dir = opendir(FolderOf(path).c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* d = readdir(dir)) {
      if (name == d->d_name) {
        found = true;
        break;
      }
    }
    closedir(dir);
    return found;
  }

  bool ListsExactlyReadsTheFolder() override { return true; }

  std::string Resolved(const std::string& path) override {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result = resolved;
    free(resolved);
    return result;
  }

  bool FindsByShortName(const std::string&) override { return false; }  // a name finds the entry listed so

  std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool follow_link, std::string* reason) override {
    struct stat before;
    if ((follow_link ? stat(path.c_str(), &before) : lstat(path.c_str(), &before)) != 0) {
      Fail(errno, reason);
      return nullptr;
    }
    if (!S_ISREG(before.st_mode)) {
      *reason = S_ISDIR(before.st_mode) ? ErrnoText(EISDIR) : texts().not_regular_file;
      return nullptr;
    }
    // Should the name be swapped for a FIFO or a device after the check, the open neither blocks nor takes a
    // terminal, and the check on the open file refuses it.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
      Fail(errno, reason);
      return nullptr;
    }
    auto source = std::make_unique<PosixSource>(fd, before);
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      Fail(errno, reason);
      return nullptr;
    }
    if (!S_ISREG(opened.st_mode) || IdOf(opened) != IdOf(before)) {
      *reason = texts().not_regular_file;
      return nullptr;
    }
    return source;
  }

  std::unique_ptr<NewFile> CreateBeside(const std::string& final_path, const SourceFile* like,
                                        std::string* reason) override {
    const mode_t mode = like ? static_cast<const PosixSource*>(like)->st().st_mode & 0777 : 0666;
    const std::string folder = FolderOf(final_path);
    auto temporary_name = [this, folder] { return TemporaryName(*this, folder); };
    if (options_.use_tmpfile) {
      const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0) return std::make_unique<PosixNewFile>(fd, folder, std::string(), options_, temporary_name, renamer_);
      // FAT, exFAT, FUSE and older kernels have no unnamed files: a temporary name then.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
        Fail(errno, reason);
        return nullptr;
      }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = TemporaryName(*this, folder);
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) return std::make_unique<PosixNewFile>(fd, folder, std::move(name), options_, temporary_name, renamer_);
      if (errno != EEXIST) break;
    }
    Fail(errno, reason);
    return nullptr;
  }

  bool CreateEmpty(const std::string& path, std::string* reason) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(errno, reason);
    close(fd);
    return true;
  }

  bool Remove(const std::string& path, std::string* reason) override {
    return unlink(path.c_str()) == 0 || Fail(errno, reason);
  }

  bool FlushFolder(const std::string& folder, std::string* reason) override {
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(errno, reason);
    // Some file systems cannot flush a folder on its own (EINVAL): their folders go to disk with their files.
    return fsync(fd.get()) == 0 || errno == EINVAL || Fail(errno, reason);
  }

  bool KeepsIdentities(const std::string& folder) override {
    struct statfs info;
    if (statfs(folder.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
      case 0x4d44:      // FAT: the inode number is made up from where the entry lies, anew at each mount
      case 0x2011bab0:  // exFAT, likewise
      case 0x65735546:  // FUSE: whatever the daemon gives (FUSE's exFAT: one number per spelling of a name)
      case 0xff534d42:  // SMB and CIFS: the server's numbers, or made-up ones
      case 0xfe534d42:
        return false;
      default: return true;
    }
  }

  std::string ReasonFor(Problem problem) override {
    switch (problem) {
      case Problem::kNotRegular: return texts().not_regular_file;
      case Problem::kIsDirectory: return ErrnoText(EISDIR);
      case Problem::kReadOnly: return ErrnoText(EACCES);
      case Problem::kExists: return ErrnoText(EEXIST);
      case Problem::kNotFound: return ErrnoText(ENOENT);
    }
    return {};
  }

  std::string FolderOf(const std::string& path) override { return FolderOfPath(path, NativePathRules()); }
  char Separator() override { return '/'; }

 private:
  PosixFileSystemOptions options_;
  NoReplaceRenamer renamer_{options_.use_renameat2};
};

}  // namespace

std::unique_ptr<FilePrimitives> MakePosixPrimitives(PosixFileSystemOptions options) {
  return std::make_unique<PosixPrimitives>(options);
}

std::unique_ptr<FileSystem> MakePosixFileSystem(PosixFileSystemOptions options) {
  return FileSystemOver(MakePosixPrimitives(options));
}

std::unique_ptr<FilePrimitives> MakeNativePrimitives() { return MakePosixPrimitives(); }

std::unique_ptr<FileSystem> MakeNativeFileSystem() { return MakePosixFileSystem(); }

}  // namespace qm
