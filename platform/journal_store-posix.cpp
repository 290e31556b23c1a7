#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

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

class PosixJournalFile : public JournalFile {
 public:
  // `end`: where the journal's text ends; the file may hold room after it.
  PosixJournalFile(std::string name, int fd, off_t end)
      : name_(std::move(name)), fd_(fd), end_(end), size_(end), maps_(MapsSafely(fd)) {}
  ~PosixJournalFile() override {
    Unmap();
    // The room not used goes; should that fail, the zeros after the end record are no record.
    if (size_ > end_) (void)!ftruncate(fd_, end_);
    close(fd_);  // the lock goes with the descriptor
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
    if (!WriteAt(bytes, end_, reason, &reached)) {
      if (reached > size_) (void)!ftruncate(fd_, std::max(size_, end_));
      static const std::string kZeros(1 << 16, '\0');
      for (off_t at = end_; at < std::min(reached, size_);) {
        const size_t now = size_t(std::min<off_t>(std::min(reached, size_) - at, off_t(kZeros.size())));
        if (!WriteAt(std::string_view(kZeros).substr(0, now), at, nullptr, nullptr)) break;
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

  bool Cut(size_t end, std::string* reason) override {
    const off_t cut = std::min(off_t(end), end_);
    if (map_ && end_ <= mapped_) {
      std::memset(static_cast<char*>(map_) + cut, 0, size_t(end_ - cut));
    } else {
      static const std::string kZeros(1 << 16, '\0');
      for (off_t at = cut; at < end_;) {
        const size_t now = size_t(std::min<off_t>(end_ - at, off_t(kZeros.size())));
        if (!WriteAt(std::string_view(kZeros).substr(0, now), at, reason, nullptr)) return false;
        at += off_t(now);
      }
    }
    end_ = cut;
    return true;
  }

 private:
  // Writes `bytes` at `at`; `reached`, where given, receives the end of what was written.
  bool WriteAt(std::string_view bytes, off_t at, std::string* reason, off_t* reached) {
    while (!bytes.empty()) {
      const ssize_t written = pwrite(fd_, bytes.data(), bytes.size(), at);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Fail(written < 0 ? errno : ENOSPC, reason);
      bytes.remove_prefix(size_t(written));
      at += written;
      if (reached) *reached = at;
    }
    return true;
  }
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
  int fd_;
  off_t end_, size_;
  bool maps_;
  void* map_ = nullptr;
  off_t mapped_ = 0;
};

bool ReadAll(int fd, std::string* contents) {
  contents->clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    contents->append(buffer, size_t(got));
  }
}

// Reads up to `size` bytes at `offset`.
bool ReadAt(int fd, size_t offset, size_t size, std::string* contents) {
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

// Makes each missing folder of `path`, the last one private to the user.
bool MakeFolder(const std::string& path, std::string* reason) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return Fail(errno, reason);
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(errno, reason);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(errno, reason);
  if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR, reason);
  return true;
}

class PosixJournalStore : public JournalStore {
 public:
  explicit PosixJournalStore(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const override { return folder_; }

  std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) override {
    if (!MakeFolder(folder_, reason)) return nullptr;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = NewJournalName(stem, getpid());
      // Read and write: the room after the text is mapped, and a mapping to write needs both.
      const int fd = open(Path(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() > 8 && name.substr(name.size() - 8) == ".journal") names.emplace_back(name);
    }
    closedir(dir);
    return names;
  }

  bool Read(const std::string& name, std::string* contents) override {
    const int fd = open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = ReadAll(fd, contents);
    close(fd);
    return read;
  }

  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                std::string* tail) override {
    const int fd = open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool read = fstat(fd, &st) == 0 && ReadAt(fd, 0, head_size, head);
    const size_t size = size_t(st.st_size);
    read = read && ReadAt(fd, size > tail_size ? size - tail_size : 0, tail_size, tail);
    close(fd);
    return read;
  }

  std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) override {
    const int fd = open(Path(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !ReadAll(fd, contents)) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixJournalFile>(name, fd, off_t(contents->size()));
  }

  bool DrawNumber(uint64_t* number, std::string* reason) override {
    if (!MakeFolder(folder_, reason)) return false;
    const int fd = open(Path(kCounterName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Fail(errno, reason);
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
    const int fd = open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Held while the name goes: a program that opens it meanwhile finds it locked, then gone.
    const bool removed = flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(Path(name).c_str()) == 0;
    close(fd);
    return removed;
  }

 private:
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  std::string folder_;
};

}  // namespace

std::unique_ptr<JournalStore> MakeNativeJournalStore() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string folder;
  if (state && state[0] == '/') {  // a relative one is to be ignored
    folder = state;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home && home[0] ? home : "/tmp") + "/.local/state";
  }
  return JournalStoreIn(folder + "/quindrel-morvask");
}

std::unique_ptr<JournalStore> JournalStoreIn(const std::string& folder) {
  return std::make_unique<PosixJournalStore>(folder);
}

}  // namespace qm
