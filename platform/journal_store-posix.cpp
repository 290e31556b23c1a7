#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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
      const int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    if (!MakeFolder(folder_, reason)) return false;
    *path = Path(name);
    unlink(path->c_str());  // a link or another user's file under the name goes; the report is made anew
    const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(errno, reason);
    PosixJournalFile file(name, fd, 0);
    return file.Append(text, reason) && file.Flush(reason);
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
