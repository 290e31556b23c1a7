// How a copy reads and writes its bytes: a file with holes is copied with its holes, on every way the copy can
// take (copy_file_range or reads and writes, sync_file_range or fdatasync, holes found or not); the copy is sent
// to the disk as it goes, so that little is left for the final flush; a stop ends it between two chunks and
// leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/file_sequences.h"
#include "platform/file_system-posix.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm {
namespace {

using testing::TempDir;
using Names = std::set<std::string>;
constexpr off_t kMiB = off_t{1} << 20;

// A file of `size` bytes with data only in `ranges` (offset, length); the rest is never written.
struct Layout {
  const char* name;
  off_t size;
  std::vector<std::pair<off_t, off_t>> ranges;
};

void MakeSparse(const std::string& path, const Layout& layout) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (const auto& [offset, length] : layout.ranges) {
    std::string bytes(length, '\0');
    for (off_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (offset + i) % 23);  // no zero bytes
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), length);
  }
  ASSERT_EQ(ftruncate(fd, layout.size), 0);
  close(fd);
}

struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// The whole content of a file of tens of MiB, read straight into its string.
std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) break;
    done += got;
  }
  close(fd);
  return bytes;
}

// Whether lseek(SEEK_HOLE) finds a hole before the end of the file at `path`.
bool FindsAHole(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t hole = lseek(fd, 0, SEEK_HOLE);
  const off_t end = lseek(fd, 0, SEEK_END);
  close(fd);
  return hole >= 0 && hole < end;
}

// The primitives of the system with a copy watched from inside: `copying` runs with the descriptor of the new file
// just before its contents are copied, `copied` just after, with the copy's result.
class WatchedPrimitives : public testing::SteppedPrimitives {
 public:
  explicit WatchedPrimitives(std::unique_ptr<FilePrimitives> real) : SteppedPrimitives(std::move(real)) {
    before = [this](const std::string& step, const std::string& path) -> std::optional<std::string> {
      if (step == "open") source_path_ = std::filesystem::weakly_canonical(path).string();
      if (step == "copy") {
        fd_ = NewDescriptor(FolderOf(path));
        copying(fd_);
      }
      return std::nullopt;
    };
    after_copy = [this](const std::string&, bool done) { copied(fd_, done); };
  }
  std::function<void(int fd)> copying = [](int) {};
  std::function<void(int fd, bool copied)> copied = [](int, bool) {};

 private:
  // The descriptor of the file just created in `folder`: the one open file there that is not the source.
  int NewDescriptor(const std::string& folder) {
    const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(prefix, 0) == 0 && target != source_path_) {
        return std::stoi(entry.path().filename().string());
      }
    }
    return -1;
  }

  std::string source_path_;
  int fd_ = -1;
};

// The ways a copy can take; each must give the same file.
const std::vector<std::pair<const char*, PosixFileSystemOptions>> kWays = {
    {"copy_file_range, holes found, sync_file_range", {}},
    {"reads and writes", {.use_copy_file_range = false}},
    {"every byte, holes not looked for", {.use_seek_data = false}},
    {"fdatasync as it goes", {.use_sync_file_range = false}},
    {"temporary name, reads and writes, fdatasync",
     {.use_tmpfile = false, .use_copy_file_range = false, .use_sync_file_range = false}},
};

TEST(CopyingHoles, TheCopyHasTheSourcesBytesAndItsHoles) {
  // Holes and data on both sides of the 8 MiB windows in which a copy goes to the disk; no larger than that
  // needs, as the way that writes every byte writes the holes' zeros too, and flushes them.
  const std::vector<Layout> layouts = {
      {"data at both ends", 24 * kMiB, {{0, 64 << 10}, {10 * kMiB + 3, kMiB}, {24 * kMiB - 4096, 4096}}},
      {"a hole at the end", 24 * kMiB, {{kMiB, 3 * kMiB}, {12 * kMiB, 6 * kMiB + 5}}},
      {"a hole at the start", 16 * kMiB, {{15 * kMiB, 7}}},
      {"only a hole", 24 * kMiB, {}},
      {"no hole, more than a chunk", 9 * kMiB + 1, {{0, 9 * kMiB + 1}}},
      {"empty", 0, {}},
  };
  TempDir dir;
  bool told = false;
  for (const Layout& layout : layouts) {
    MakeSparse(dir.str() + "/" + layout.name, layout);
    const struct stat source = StatOf(dir / layout.name);
    off_t data = 0;
    for (const auto& range : layout.ranges) data += range.second;
    const bool holes = source.st_blocks * 512 < source.st_size && FindsAHole(dir / layout.name);
    if (!holes && data * 2 < layout.size && !told) {
      std::cout << "[   NOTE   ] " << testing::CurrentTestFileSystem().kind
                << " keeps no holes, or does not tell where they are: the copies' sizes on disk are not checked\n";
      told = true;
    }
    const std::string expected = ReadAll(dir / layout.name);
    for (const auto& [way, options] : kWays) {
      SCOPED_TRACE(std::string(layout.name) + ", " + way);
      auto files = MakePosixFileSystem(options);
      std::string reason;
      ASSERT_TRUE(files->Copy(dir.str() + "/" + layout.name, (dir / "copy").string(), &reason)) << reason;
      EXPECT_TRUE(ReadAll(dir / "copy") == expected);  // not printed: megabytes
      const struct stat copy = StatOf(dir / "copy");
      EXPECT_EQ(copy.st_size, source.st_size);
      // About as many blocks as the source: the file system may allocate a little more around each range.
      if (holes && options.use_seek_data) {
        EXPECT_LE(copy.st_blocks, source.st_blocks + source.st_blocks / 8 + 256);
      }
      std::filesystem::remove(dir / "copy");
    }
    std::filesystem::remove(dir / layout.name);  // one source at a time: a file system without holes is small
  }
}

// The pages of a file that wait to be written to the disk or are being written, where the kernel tells
// (cachestat, Linux 6.5); -1 where it does not.
int64_t UnwrittenBytes(int fd) {
#if defined(__NR_cachestat) || defined(__x86_64__) || defined(__aarch64__)
#ifndef __NR_cachestat
#define __NR_cachestat 451  // the same number on every architecture; older system headers lack it
#endif
  struct {
    uint64_t offset, length;
  } range = {0, 0};  // a length of 0: up to the end of the file
  struct {
    uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } pages{};
  if (syscall(__NR_cachestat, fd, &range, &pages, 0) == 0) {
    return static_cast<int64_t>((pages.dirty + pages.writeback) * sysconf(_SC_PAGESIZE));
  }
#else
  (void)fd;
#endif
  return -1;
}

TEST(CopyingAsItGoes, LittleIsLeftForTheFinalFlush) {
  if (testing::CurrentTestFileSystem().kind == "tmpfs") {
    std::cout << "[   NOTE   ] tmpfs writes nothing to a disk: what waits for the final flush is not measured\n";
    return;
  }
  TempDir dir;
  const off_t size = 64 * kMiB;
  MakeSparse(dir.str() + "/big", {"big", size, {{0, size}}});
  for (const auto& [way, options] : kWays) {
    SCOPED_TRACE(way);
    auto watched = std::make_unique<WatchedPrimitives>(MakePosixPrimitives(options));
    int64_t unwritten = -1;
    watched->copied = [&](int fd, bool copied) {
      if (copied) unwritten = UnwrittenBytes(fd);
    };
    auto files = FileSystemOver(std::move(watched));
    std::string reason;
    ASSERT_TRUE(files->Copy(dir.str() + "/big", (dir / "copy").string(), &reason)) << reason;
    if (unwritten < 0) {
      std::cout << "[   NOTE   ] the kernel does not tell a file's unwritten pages (cachestat): not measured\n";
      return;
    }
    // Two windows of 8 MiB at most: the one last started and the one being filled.
    EXPECT_LE(unwritten, 16 * kMiB);
    std::filesystem::remove(dir / "copy");
  }
}

// A stop set while a large file is being copied ends the copy within a chunk of the moment it was set; the new
// file goes, and nothing is named.
TEST(CopyingAsItGoes, AStopEndsTheCopyBetweenTwoChunksAndLeavesNothing) {
  TempDir dir;
  const off_t size = 96 * kMiB;
  MakeSparse(dir.str() + "/big", {"big", size, {{0, size}}});
  for (const auto& [way, options] : kWays) {
    SCOPED_TRACE(way);
    auto watched = std::make_unique<WatchedPrimitives>(MakePosixPrimitives(options));
    std::atomic<bool> stop = false, finished = false;
    std::thread stopper;
    off_t at_stop = -1, at_end = -1;
    watched->copying = [&](int fd) {
      stopper = std::thread([&, fd] {
        struct stat st {};
        while (!finished && fstat(fd, &st) == 0 && st.st_size == 0) std::this_thread::yield();
        stop = true;
        fstat(fd, &st);  // after the stop: the copy has written at least this much when it sees it
        at_stop = st.st_size;
      });
    };
    watched->copied = [&](int fd, bool) {
      finished = true;
      stopper.join();
      struct stat st {};
      fstat(fd, &st);
      at_end = st.st_size;
    };
    auto files = FileSystemOver(std::move(watched));
    files->StopWhen(&stop);
    std::string reason;
    EXPECT_FALSE(files->Copy(dir.str() + "/big", (dir / "copy").string(), &reason));
    EXPECT_EQ(reason, std::strerror(ECANCELED));
    EXPECT_GT(at_stop, 0);
    EXPECT_LT(at_end, size);
    EXPECT_LE(at_end - at_stop, 8 * kMiB);  // the chunk that was being copied, no more
    EXPECT_EQ(dir.Names(), Names{"big"});
  }
}

}  // namespace
}  // namespace qm
