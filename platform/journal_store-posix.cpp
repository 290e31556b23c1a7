#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/journal_store.h"

namespace qm {
namespace {

bool Fail(int error, std::string* reason) {
  if (reason) *reason = std::strerror(error);
  return false;
}

class PosixJournalFile : public JournalFile {
 public:
  // `end`: where the journal's text ends; the file may hold reserved room after it.
  PosixJournalFile(std::string name, int fd, off_t end) : name_(std::move(name)), fd_(fd), end_(end), size_(end) {}
  ~PosixJournalFile() override {
    // The room not used goes; should that fail, the zeros after the end record are no record.
    if (size_ > end_ && ftruncate(fd_, end_) != 0) size_ = end_;
    close(fd_);  // the lock goes with the descriptor
  }
  PosixJournalFile(const PosixJournalFile&) = delete;
  PosixJournalFile& operator=(const PosixJournalFile&) = delete;

  const std::string& name() const override { return name_; }

  bool Append(std::string_view bytes, std::string* reason) override {
    while (!bytes.empty()) {
      const ssize_t written = pwrite(fd_, bytes.data(), bytes.size(), end_);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Fail(written < 0 ? errno : ENOSPC, reason);
      bytes.remove_prefix(size_t(written));
      end_ += written;
    }
    size_ = std::max(size_, end_);
    return true;
  }

  bool Flush(std::string* reason) override { return fdatasync(fd_) == 0 || Fail(errno, reason); }

  void Reserve(size_t bytes) override {
    // Zeros written, not merely allocated: writing into allocated but unwritten blocks changes the file's map.
    static const std::string kZeros(1 << 16, '\0');
    off_t at = std::max(size_, end_);
    const off_t until = end_ + off_t(bytes);
    while (at < until) {
      const ssize_t written = pwrite(fd_, kZeros.data(), size_t(std::min<off_t>(until - at, off_t(kZeros.size()))), at);
      if (written <= 0) break;  // a full disk: the appends will say so
      at += written;
    }
    size_ = at;
    fdatasync(fd_);
  }

 private:
  std::string name_;
  int fd_;
  off_t end_, size_;
};

// Reads what `fd` holds, up to `size` bytes (the size it had when it was checked: a file that grows meanwhile is
// read no further).
bool ReadUpTo(int fd, uint64_t size, std::string* contents) {
  contents->clear();
  contents->reserve(size_t(size));
  char buffer[1 << 16];
  while (contents->size() < size) {
    const ssize_t got = read(fd, buffer, size_t(std::min<uint64_t>(sizeof buffer, size - contents->size())));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    contents->append(buffer, size_t(got));
  }
  return true;
}

// Reads up to `size` bytes at `offset`.
bool ReadAt(int fd, uint64_t offset, size_t size, std::string* contents) {
  contents->resize(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t now = pread(fd, contents->data() + got, size - got, off_t(offset + got));
    if (now < 0 && errno == EINTR) continue;
    if (now < 0) return false;
    if (now == 0) break;
    got += size_t(now);
  }
  contents->resize(got);
  return true;
}

// Whether a folder that the state folder is in keeps others from changing it: the user's or root's, and not
// writable by group or others unless sticky (there each may remove only their own entries, as in /tmp).
bool SafeAbove(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
         ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX));
}

// The parts of an absolute path, without empty and "." parts.
std::vector<std::string> PartsOf(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// What opening the state folder came to.
struct OpenedFolder {
  int fd = -1;
  std::string refused;  // the folder that someone other than the user may change
  bool missing = false;
  std::string reason;   // why it could not be opened otherwise
};

// Opens the state folder `folder` (absolute), making it and the folders above it that are missing (private to
// the user) with `make`. Each folder above it is checked as it is opened, from the root down, never through a
// link that the check did not follow itself: a link above the state folder is read and its target walked (and
// checked) in its place. The state folder itself is no link, and is the user's with no write for others
// (tightened to the user alone when it is the user's).
OpenedFolder OpenStateFolder(const std::string& folder, bool make) {
  OpenedFolder opened;
  std::vector<std::string> parts = PartsOf(folder);
  if (folder.empty() || folder[0] != '/' || parts.empty() || parts.back() == "..") {
    opened.reason = std::strerror(EINVAL);
    return opened;
  }
  std::string at = "/";  // the path of `fd`, as walked
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto fail = [&](int error) {
    if (fd >= 0) close(fd);
    opened.reason = std::strerror(error);
    return opened;
  };
  const auto refuse = [&](const std::string& path) {
    if (fd >= 0) close(fd);
    opened.refused = path;
    return opened;
  };
  struct stat st;
  if (fd < 0) return fail(errno);
  if (fstat(fd, &st) != 0) return fail(errno);
  if (!SafeAbove(st)) return refuse(at);
  int links = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string& part = parts[i];
    const std::string path = at == "/" ? "/" + part : at + "/" + part;
    if (part == "..") {
      // Up from where the walk is: the path walked so far holds no link, so its text tells where that is.
      const size_t slash = at.rfind('/');
      at = slash == 0 ? "/" : at.substr(0, slash);
    } else {
      int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && make) {
        if (mkdirat(fd, part.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
        next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0 && errno == ENOENT) {
        close(fd);
        opened.missing = true;
        return opened;
      }
      if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        char target[4096];
        const ssize_t size = readlinkat(fd, part.c_str(), target, sizeof target);
        if (size < 0) return fail(ENOTDIR);  // a file in the way, not a link
        if (last) return refuse(path);       // a link in place of the state folder
        if (++links > 40 || size_t(size) == sizeof target) return fail(ELOOP);
        // Walks the link's target in its place, then the rest.
        std::string rest(target, size_t(size));
        if (rest[0] != '/') rest = at + "/" + rest;
        for (size_t j = i + 1; j < parts.size(); ++j) rest += "/" + parts[j];
        parts = PartsOf(rest);
        i = size_t(-1);
        close(fd);
        at = "/";
        fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        continue;
      }
      if (next < 0) return fail(errno);
      close(fd);
      fd = next;
      at = path;
    }
    if (part == "..") {
      // Opened anew from the root: the walked path holds no link.
      close(fd);
      fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return fail(errno);
    }
    if (fstat(fd, &st) != 0) return fail(errno);
    if (!last) {
      if (!SafeAbove(st)) return refuse(at);
      continue;
    }
    if (part == "..") return fail(EINVAL);
    if (st.st_uid != geteuid()) return refuse(at);
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) == 0 && fstat(fd, &st) != 0) return fail(errno);
    if ((st.st_mode & 022) != 0) return refuse(at);
  }
  opened.fd = fd;
  return opened;
}

class PosixJournalStore : public JournalStore {
 public:
  // `problem`: why there is no state folder at all (no journal is kept), or empty.
  PosixJournalStore(std::string folder, std::string problem) : folder_(std::move(folder)), problem_(std::move(problem)) {}
  ~PosixJournalStore() override {
    if (fd_ >= 0) close(fd_);
    for (const int fd : retired_) close(fd);
  }
  PosixJournalStore(const PosixJournalStore&) = delete;
  PosixJournalStore& operator=(const PosixJournalStore&) = delete;

  const std::string& folder() const override { return folder_; }

  std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) override {
    const int folder = Folder(true, reason);
    if (folder < 0) return nullptr;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = NewJournalName(stem, getpid());
      const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return Fail(errno, reason), nullptr;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // nobody else knows the name yet
        const int error = errno;
        close(fd);
        return Fail(error, reason), nullptr;
      }
      return std::make_unique<PosixJournalFile>(std::move(name), fd, 0);
    }
    return Fail(EEXIST, reason), nullptr;
  }

  std::vector<std::string> List() override {
    std::vector<std::string> names, strangers;
    const int folder = Folder(false, nullptr);
    if (folder < 0) return names;
    // An open of its own: a descriptor shares its place in the listing with the one it was copied from.
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (!dir) {
      if (listing >= 0) close(listing);
      return names;
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() <= 8 || name.substr(name.size() - 8) != ".journal") continue;
      (IsJournalName(name) ? names : strangers).emplace_back(name);
    }
    closedir(dir);
    for (const std::string& name : strangers) SetAside(name);  // unopened: it is none of the program's
    return names;
  }

  bool Read(const std::string& name, std::string* contents) override {
    uint64_t size = 0;
    const int fd = OpenJournal(name, O_RDONLY, &size);
    if (fd < 0) return false;
    const bool read = ReadUpTo(fd, size, contents);
    close(fd);
    return read;
  }

  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                std::string* tail) override {
    uint64_t size = 0;
    const int fd = OpenJournal(name, O_RDONLY, &size);
    if (fd < 0) return false;
    const bool read = ReadAt(fd, 0, size_t(std::min<uint64_t>(head_size, size)), head) &&
                      ReadAt(fd, size > tail_size ? size - tail_size : 0, size_t(std::min<uint64_t>(tail_size, size)),
                             tail);
    close(fd);
    return read;
  }

  std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) override {
    uint64_t size = 0;
    const int fd = OpenJournal(name, O_RDWR, &size);
    if (fd < 0) return nullptr;
    // Its size is read again once it is locked: a batch that held it may have added to it meanwhile.
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0) {
      close(fd);
      return nullptr;
    }
    if (uint64_t(st.st_size) > size && !Fits(fd, name, uint64_t(st.st_size))) {
      close(fd);
      return nullptr;
    }
    if (!ReadUpTo(fd, uint64_t(st.st_size), contents)) {
      close(fd);
      return nullptr;
    }
    // What follows the last whole record (room that a crash left, a record cut short) goes: what is added now
    // starts on a line of its own. A power cut may leave zeros with records after them (pages of the room reach
    // the disk in any order until the next flush): the journal ends at its first zero byte.
    contents->resize(std::min(contents->size(), contents->find('\0')));
    const size_t last = contents->rfind('\n');
    contents->resize(last == std::string::npos ? 0 : last + 1);
    if (ftruncate(fd, off_t(contents->size())) != 0) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixJournalFile>(name, fd, off_t(contents->size()));
  }

  bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) override {
    const int folder = name.find('/') == std::string::npos && !IsJournalName(name) ? Folder(true, reason) : -1;
    if (folder < 0) return false;
    *path = folder_ + "/" + name;
    unlinkat(folder, name.c_str(), 0);  // a link or anything else under the name goes; the report is made anew
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(errno, reason);
    PosixJournalFile file(name, fd, 0);
    return file.Append(text, reason) && file.Flush(reason);
  }

  bool Remove(const std::string& name) override {
    const int folder = IsJournalName(name) ? Folder(false, nullptr) : -1;
    if (folder < 0) return false;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Held while the name goes: a program that opens it meanwhile finds it locked, then gone.
    const bool removed = flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(folder, name.c_str(), 0) == 0;
    close(fd);
    return removed;
  }

  bool SetAside(const std::string& name) override {
    const int folder = Folder(false, nullptr);
    if (folder < 0 || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return false;
    }
    for (int number = 1; number < 100; ++number) {
      const std::string aside = name + ".set-aside" + (number > 1 ? "-" + std::to_string(number) : "");
      // Never over another entry: a name the journals' kind does not have, taken only where it is free.
      int renamed = renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE);
      if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without it
        struct stat st;
        if (fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        renamed = renameat(folder, name.c_str(), folder, aside.c_str());
      }
      if (renamed == 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        set_aside_.push_back(folder_ + "/" + aside);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  std::vector<std::string> TakeSetAside() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(set_aside_, {});
  }

  std::string RefusedFolder() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
  }

 private:
  // The state folder's descriptor, opened and checked on first use (made with `make`); -1, with the reason, when
  // it is missing, refused or cannot be opened.
  int Folder(bool make, std::string* reason) {
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_nlink > 0) return fd_;
    if (fd_ >= 0) {  // removed while the program ran: found, and checked, anew
      retired_.push_back(fd_);  // closed with the store: another thread may still be using it
      fd_ = -1;
    }
    if (!problem_.empty() || !refused_.empty()) {
      if (reason) *reason = problem_.empty() ? refused_ : problem_;
      return -1;
    }
    OpenedFolder opened = OpenStateFolder(folder_, make);
    fd_ = opened.fd;
    refused_ = opened.refused;
    if (fd_ < 0 && reason) {
      *reason = !refused_.empty() ? refused_ : opened.missing ? std::strerror(ENOENT) : opened.reason;
    }
    return fd_;
  }

  // Opens the journal `name` with `flags`, if it is one: a name of the program's, no link, a regular file of the
  // user's with one name, of a size its head allows (`size`). What is not is set aside, and -1.
  int OpenJournal(const std::string& name, int flags, uint64_t* size) {
    const int folder = IsJournalName(name) ? Folder(false, nullptr) : -1;
    if (folder < 0) return -1;
    // Not blocking: a FIFO under a journal's name would hold the open until a writer came.
    const int fd = openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENXIO || errno == EISDIR) SetAside(name);  // a link, a socket, a folder
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
      close(fd);
      SetAside(name);  // a device, a FIFO, another user's file, or another name of a file kept elsewhere
      return -1;
    }
    if (!Fits(fd, name, uint64_t(st.st_size))) {
      close(fd);
      return -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
  }

  // Whether the journal open at `fd` is no larger than its head allows; sets it aside when not.
  bool Fits(int fd, const std::string& name, uint64_t size) {
    std::string head;
    if (!ReadAt(fd, 0, size_t(std::min<uint64_t>(size, kJournalHeadBytes)), &head)) return false;
    if (size <= JournalSizeLimit(head)) return true;
    SetAside(name);
    return false;
  }

  std::string folder_, problem_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::vector<int> retired_;
  std::string refused_;
  std::vector<std::string> set_aside_;
};

}  // namespace

std::unique_ptr<JournalStore> MakeNativeJournalStore() {
  // Each only if absolute: a relative one would name a folder wherever the program was started. Without either,
  // the user's home as the system's user database has it; without that, no journal (never a folder that other
  // users share, such as /tmp).
  const auto absolute = [](const char* path) { return path && path[0] == '/'; };
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (absolute(state)) return JournalStoreIn(std::string(state) + "/quindrel-morvask");
  std::string base;
  if (absolute(home)) {
    base = home;
  } else {
    std::vector<char> buffer(1 << 14);
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        absolute(found->pw_dir)) {
      base = found->pw_dir;
    }
  }
  if (base.empty()) {
    return std::make_unique<PosixJournalStore>(std::string(), std::string("XDG_STATE_HOME, HOME: ") + std::strerror(ENOENT));
  }
  return JournalStoreIn(base + "/.local/state/quindrel-morvask");
}

std::unique_ptr<JournalStore> JournalStoreIn(const std::string& folder) {
  return std::make_unique<PosixJournalStore>(folder, std::string());
}

}  // namespace qm
