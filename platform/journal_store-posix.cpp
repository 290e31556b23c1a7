#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/journal_store.h"

namespace qm {
namespace {

// The counter of DrawNumber: a file of its own beside the journals, never taken for one.
constexpr const char* kCounterName = "order";

bool Fail(int error, std::string* reason) {
  if (reason) *reason = std::strerror(error);
  return false;
}

// Whether records may be written through a shared mapping of room already written in a file of this file
// system: only where writing into blocks that exist needs no new ones (a store into a mapping that needs a block on
// a full disk is SIGBUS). Those that allocate on every overwrite (btrfs, ZFS, compressed or network folders) and
// any other are written with write().
bool MapsSafely(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x01021994UL:  // tmpfs
      return true;
    default: return false;
  }
}

// Writes `bytes` at `at` in `fd`; `reached`, where given, receives the end of what was written.
bool WriteAt(int fd, std::string_view bytes, off_t at, std::string* reason, off_t* reached) {
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(written < 0 ? errno : ENOSPC, reason);
    bytes.remove_prefix(size_t(written));
    at += written;
    if (reached) *reached = at;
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

class PosixJournalFile : public JournalFile {
 public:
  // `end`: where the journal's text ends; the file may hold room after it. `folder`: the store's folder, a
  // descriptor of the file's own (-1: a file that is never replaced).
  PosixJournalFile(std::string name, int fd, off_t end, int folder = -1)
      : name_(std::move(name)), fd_(fd), folder_(folder), end_(end), size_(end), maps_(MapsSafely(fd)) {}
  ~PosixJournalFile() override {
    Unmap();
    // The room not used goes; should that fail, the zeros after the end record are no record.
    if (size_ > end_) (void)!ftruncate(fd_, end_);
    close(fd_);  // the lock goes with the descriptor
    if (folder_ >= 0) close(folder_);
  }
  PosixJournalFile(const PosixJournalFile&) = delete;
  PosixJournalFile& operator=(const PosixJournalFile&) = delete;

  const std::string& name() const override { return name_; }

  bool Append(std::string_view bytes, std::string* reason) override {
    if (bytes.empty()) return true;
    if (map_ && end_ + off_t(bytes.size()) <= mapped_) {
      // Into the room through the mapping: no call to the system. The line end last, so that a kill in the middle
      // leaves the record without one, which no reader takes for a record.
      char* at = static_cast<char*>(map_) + end_;
      std::memcpy(at, bytes.data(), bytes.size() - 1);
      std::atomic_signal_fence(std::memory_order_release);
      at[bytes.size() - 1] = bytes.back();
      end_ += off_t(bytes.size());
      return true;
    }
    // Past the room: one write, which the system carries out from the first byte on; one cut short leaves a
    // first part without its line end. One that fails leaves nothing: what it wrote goes again.
    off_t reached = end_;
    if (!WriteAt(fd_, bytes, end_, reason, &reached)) {
      if (reached > size_) (void)!ftruncate(fd_, std::max(size_, end_));
      static const std::string kZeros(1 << 16, '\0');
      for (off_t at = end_; at < std::min(reached, size_);) {
        const size_t now = size_t(std::min<off_t>(std::min(reached, size_) - at, off_t(kZeros.size())));
        if (!WriteAt(fd_, std::string_view(kZeros).substr(0, now), at, nullptr, nullptr)) break;
        at += off_t(now);
      }
      return false;
    }
    end_ += off_t(bytes.size());
    size_ = std::max(size_, end_);
    return true;
  }

  // On Linux the pages written through the mapping are written back with the file's own.
  bool Flush(std::string* reason) override { return fdatasync(fd_) == 0 || Fail(errno, reason); }

  size_t Reserve(size_t bytes) override {
    // Zeros written, not merely allocated: writing into allocated but unwritten blocks changes the file's map.
    static const std::string kZeros(1 << 16, '\0');
    off_t at = size_;
    const off_t until = end_ + off_t(bytes);
    while (at < until) {
      const ssize_t written = pwrite(fd_, kZeros.data(), size_t(std::min<off_t>(until - at, off_t(kZeros.size()))), at);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // a full disk: the room is what was written
      at += written;
    }
    size_ = std::max(size_, at);
    if (fdatasync(fd_) != 0) return 0;  // room whose blocks may not be there is no room
    Map();
    return size_t(size_ - end_);
  }

  bool ReadBack(std::string* contents) override {
    if (map_ && end_ <= mapped_) {
      contents->assign(static_cast<const char*>(map_), size_t(end_));
      return true;
    }
    return ReadAt(fd_, 0, size_t(end_), contents) && contents->size() == size_t(end_);
  }

  bool Replace(std::string_view text, std::string* reason) override {
    if (folder_ < 0) return Fail(EBADF, reason);
    const std::string beside = name_ + std::string(kBesideSuffix);
    unlinkat(folder_, beside.c_str(), 0);  // what a program that died here left: the journal is whole
    const int fd = openat(folder_, beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(errno, reason);
    // Locked before it takes the journal's name: nobody takes the journal between the two.
    bool written = flock(fd, LOCK_EX | LOCK_NB) == 0 || Fail(errno, reason);
    off_t reached = 0;
    written = written && (text.empty() || WriteAt(fd, text, 0, reason, &reached));
    written = written && (fdatasync(fd) == 0 || Fail(errno, reason));
    written = written && (renameat(folder_, beside.c_str(), folder_, name_.c_str()) == 0 || Fail(errno, reason));
    if (!written) {
      unlinkat(folder_, beside.c_str(), 0);
      close(fd);
      return false;
    }
    Unmap();
    close(fd_);  // the old journal's lock goes with it, once nobody can open it under its name
    fd_ = fd;
    end_ = size_ = off_t(text.size());
    maps_ = MapsSafely(fd);
    return true;
  }

  bool Cut(size_t end, std::string* reason) override {
    const off_t cut = std::min(off_t(end), end_);
    if (map_ && end_ <= mapped_) {
      std::memset(static_cast<char*>(map_) + cut, 0, size_t(end_ - cut));
    } else {
      static const std::string kZeros(1 << 16, '\0');
      for (off_t at = cut; at < end_;) {
        const size_t now = size_t(std::min<off_t>(end_ - at, off_t(kZeros.size())));
        if (!WriteAt(fd_, std::string_view(kZeros).substr(0, now), at, reason, nullptr)) return false;
        at += off_t(now);
      }
    }
    end_ = cut;
    return true;
  }

 private:
  // Maps the file as far as it exists (a store past its end would be SIGBUS), where that is safe.
  void Map() {
    if (!maps_ || size_ <= mapped_) return;
    Unmap();
    void* map = mmap(nullptr, size_t(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) return;  // the records then go through write()
    map_ = map;
    mapped_ = size_;
  }
  void Unmap() {
    if (map_) munmap(map_, size_t(mapped_));
    map_ = nullptr;
    mapped_ = 0;
  }

  std::string name_;
  int fd_, folder_;
  off_t end_, size_;
  bool maps_;
  void* map_ = nullptr;
  off_t mapped_ = 0;
};

// Reads what `fd` holds, up to `size` bytes (the size it had when it was checked: a file that grows meanwhile is
// read no further), and with `to_zero` no further than the chunk that holds its first zero byte: the journal's
// text ends there, and the zeros after it (room written ahead, or a sparse file as large as its header claims)
// take neither time nor memory.
bool ReadUpTo(int fd, uint64_t size, std::string* contents, bool to_zero = false) {
  contents->clear();
  char buffer[1 << 16];
  while (contents->size() < size) {
    const ssize_t got = read(fd, buffer, size_t(std::min<uint64_t>(sizeof buffer, size - contents->size())));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    contents->append(buffer, size_t(got));
    if (to_zero && std::memchr(buffer, 0, size_t(got))) break;
  }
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

class PosixJournalStore : public JournalStoreNotes {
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
      // Read and write: the room after the text is mapped, and a mapping to write needs both.
      const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return Fail(errno, reason), nullptr;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // nobody else knows the name yet
        const int error = errno;
        close(fd);
        return Fail(error, reason), nullptr;
      }
      return std::make_unique<PosixJournalFile>(std::move(name), fd, 0, fcntl(folder, F_DUPFD_CLOEXEC, 0));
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
                std::string* tail, uint64_t* whole) override {
    uint64_t size = 0;
    const int fd = OpenJournal(name, O_RDONLY, &size, head);
    if (fd < 0) return false;
    // The head that the size check read serves, where it reaches as far.
    bool read = true;
    if (head_size <= kJournalHeadBytes) {
      head->resize(std::min(head->size(), head_size));
    } else {
      read = ReadAt(fd, 0, size_t(std::min<uint64_t>(head_size, size)), head);
    }
    read = read && ReadAt(fd, size > tail_size ? size - tail_size : 0, size_t(std::min<uint64_t>(tail_size, size)),
                          tail);
    close(fd);
    if (whole) *whole = size;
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
    if (!ReadUpTo(fd, uint64_t(st.st_size), contents, true)) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixJournalFile>(name, fd, off_t(contents->size()),
                                              fcntl(Folder(false, nullptr), F_DUPFD_CLOEXEC, 0));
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

  bool DrawNumber(uint64_t* number, std::string* reason) override {
    const int folder = Folder(true, reason);
    if (folder < 0) return false;
    const int fd = openat(folder, kCounterName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(errno, reason);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {  // none of the user's own
      close(fd);
      return Fail(EPERM, reason);
    }
    // Held only while the number is drawn: two programs starting batches at once wait for each other briefly.
    bool drawn = flock(fd, LOCK_EX) == 0;
    std::string text;
    drawn = drawn && ReadAt(fd, 0, 32, &text);
    uint64_t last = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), last);
    if (error != std::errc() || end == text.data()) last = 0;  // a new counter
    const std::string next = std::to_string(last + 1) + "\n";
    // Not flushed: a number that a power cut takes back is drawn again, and the two batches are told apart by
    // their names.
    drawn = drawn && pwrite(fd, next.data(), next.size(), 0) == ssize_t(next.size()) &&
            ftruncate(fd, off_t(next.size())) == 0;
    const int error_now = errno;
    close(fd);
    if (!drawn) return Fail(error_now, reason);
    *number = last + 1;
    return true;
  }

  bool Remove(const std::string& name) override {
    const int folder = IsJournalName(name) ? Folder(false, nullptr) : -1;
    if (folder < 0) return false;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Held while the name goes: a program that opens it meanwhile finds it locked, then gone. A compacted form
    // that a program died writing beside it goes with it.
    const bool removed = flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(folder, name.c_str(), 0) == 0;
    if (removed) unlinkat(folder, (name + std::string(kBesideSuffix)).c_str(), 0);
    close(fd);
    return removed;
  }

  bool SetAside(const std::string& name) override {
    const int folder = Folder(false, nullptr);
    if (folder < 0 || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return false;
    }
    for (int number = 1; number <= kSetAsideTries; ++number) {
      const std::string aside = SetAsideName(name, number);
      // Never over another entry: a name the journals' kind does not have, taken only where it is free.
      int renamed = renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE);
      if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without it
        struct stat st;
        if (fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        renamed = renameat(folder, name.c_str(), folder, aside.c_str());
      }
      if (renamed == 0) {
        NoteSetAside(folder_ + "/" + aside);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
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
  int OpenJournal(const std::string& name, int flags, uint64_t* size, std::string* head = nullptr) {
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
    if (!Fits(fd, name, uint64_t(st.st_size), head)) {
      close(fd);
      return -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
  }

  // Whether the journal open at `fd` is no larger than its head allows; sets it aside when not. `head`, where
  // given, receives the head read (its first kJournalHeadBytes).
  bool Fits(int fd, const std::string& name, uint64_t size, std::string* head = nullptr) {
    std::string own;
    if (!head) head = &own;
    if (!ReadAt(fd, 0, size_t(std::min<uint64_t>(size, kJournalHeadBytes)), head)) return false;
    if (size <= JournalSizeLimit(*head)) return true;
    SetAside(name);
    return false;
  }

  std::string folder_, problem_;
  int fd_ = -1;
  std::vector<int> retired_;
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
