// What the program writes (a copy, the export, a move across file systems): only regular files, never through a
// link at the new name, never under a final name before it is complete, never with privileges the source's
// owner did not give, and never over a read-only file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/file_system-posix.h"
#include "platform/file_sequences.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm {
namespace {

using testing::TempDir;
using Names = std::set<std::string>;

class Writing : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<FileSystem> files = MakePosixFileSystem({.use_tmpfile = GetParam()});
  TempDir dir;
  std::string P(const std::string& name) { return dir.str() + "/" + name; }
};

TEST_P(Writing, SpecialFilesFailAtOnceAndAreNeverWrittenInto) {
  QM_NEEDS(fifos, "FIFOs");
  QM_NEEDS(symlinks, "symbolic links");
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  dir.Write("a", "A");
  std::string reason;
  // Neither blocks on the FIFO nor copies the endless device.
  EXPECT_FALSE(files->Copy(P("fifo"), P("b"), &reason));
  EXPECT_EQ(reason, FileSystemTexts().not_regular_file);
  EXPECT_FALSE(files->Copy(P("zero"), P("b"), &reason));
  EXPECT_EQ(reason, FileSystemTexts().not_regular_file);
  // A FIFO or a device under the new name is not written into.
  EXPECT_FALSE(files->Copy(P("a"), P("fifo"), &reason));
  EXPECT_EQ(reason, FileSystemTexts().not_regular_file);
  EXPECT_FALSE(files->WriteFile(P("fifo"), "list", &reason));
  EXPECT_EQ(reason, FileSystemTexts().not_regular_file);
  EXPECT_FALSE(files->WriteFile("/dev/null", "list", &reason));
  EXPECT_EQ(dir.Names(), (Names{"a", "fifo", "zero"}));
  struct stat st;
  lstat(P("fifo").c_str(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_P(Writing, ALinkAtTheNewNameIsReplacedNeverFollowed) {
  QM_NEEDS(symlinks, "symbolic links");
  TempDir elsewhere;
  elsewhere.Write("victim", "precious");
  std::filesystem::create_symlink(elsewhere / "victim", dir / "out.xls");
  std::filesystem::create_symlink(elsewhere / "victim", dir / "copy");
  dir.Write("a", "A");
  std::string reason;
  ASSERT_TRUE(files->WriteFile(P("out.xls"), "list", &reason)) << reason;
  ASSERT_TRUE(files->Copy(P("a"), P("copy"), &reason)) << reason;
  EXPECT_EQ(elsewhere.Read("victim"), "precious");
  EXPECT_EQ(dir.Read("out.xls"), "list");
  EXPECT_EQ(dir.Read("copy"), "A");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out.xls"));
  // A copy's source may be a link to a regular file: it is followed.
  std::filesystem::create_symlink(elsewhere / "victim", dir / "link");
  ASSERT_TRUE(files->Copy(P("link"), P("from-link"), &reason)) << reason;
  EXPECT_EQ(dir.Read("from-link"), "precious");
}

TEST_P(Writing, AReadOnlyTargetIsNotReplacedEvenByRoot) {
  QM_NEEDS(keeps_modes, "permission bits");
  dir.Write("a", "new");
  dir.Write("ro", "old");
  chmod(P("ro").c_str(), 0444);
  dir.Write("ro-export", "old");
  chmod(P("ro-export").c_str(), 0400);
  std::string reason;
  EXPECT_FALSE(files->Copy(P("a"), P("ro"), &reason));
  EXPECT_EQ(reason, "Permission denied");
  EXPECT_FALSE(files->WriteFile(P("ro-export"), "list", &reason));
  EXPECT_EQ(reason, "Permission denied");
  EXPECT_EQ(dir.Read("ro"), "old");
  EXPECT_EQ(dir.Read("ro-export"), "old");
  // A read-only source gives a read-only copy, which a second copy then does not replace.
  chmod(P("a").c_str(), 0444);
  ASSERT_TRUE(files->Copy(P("a"), P("b"), &reason)) << reason;
  EXPECT_FALSE(files->Copy(P("a"), P("b"), &reason));
}

TEST_P(Writing, NoTemporaryFileIsLeftAndOthersTemporaryFilesStay) {
  const std::string foreign = std::string(kTemporaryPrefix) + "another-run.tmp";
  dir.Write(foreign, "theirs");
  dir.Write("a", "A");
  dir.Write("old", "O");
  std::string reason;
  ASSERT_TRUE(files->Copy(P("a"), P("new"), &reason)) << reason;
  ASSERT_TRUE(files->Copy(P("a"), P("old"), &reason)) << reason;
  ASSERT_TRUE(files->WriteFile(P("x.xls"), "1", &reason)) << reason;
  ASSERT_TRUE(files->WriteFile(P("x.xls"), "2", &reason)) << reason;  // the same second: replaced in one step
  EXPECT_FALSE(files->Copy(P("missing"), P("old"), &reason));
  EXPECT_FALSE(files->Copy(P("a"), P("no-folder/b"), &reason));
  EXPECT_TRUE(files->FlushFolders(&reason)) << reason;
  EXPECT_EQ(dir.Names(), (Names{foreign, "a", "new", "old", "x.xls"}));
  EXPECT_EQ(dir.Read("old"), "A");
  EXPECT_EQ(dir.Read("x.xls"), "2");
}

TEST_P(Writing, ACopyNeverShowsHalfAFileUnderItsName) {
  // While a large copy runs, its new name either does not exist or holds the whole file.
  const std::string big(24 << 20, 'q');  // three of the windows in which a copy goes to the disk
  dir.Write("big", big);
  std::atomic<bool> running{true};
  std::atomic<int> partial{0};
  std::thread watcher([&] {
    while (running) {
      struct stat st;
      if (stat(P("copy").c_str(), &st) == 0 && st.st_size != static_cast<off_t>(big.size())) ++partial;
    }
  });
  std::string reason;
  const bool copied = files->Copy(P("big"), P("copy"), &reason);
  running = false;
  watcher.join();
  ASSERT_TRUE(copied) << reason;
  EXPECT_EQ(partial, 0);
}

INSTANTIATE_TEST_SUITE_P(, Writing, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "unnamed" : "temporary_name"; });

TEST(WritingAsRoot, ACopyOfASetuidProgramGivesNoPrivilege) {
  if (geteuid() != 0) {
    std::printf("[ NOTE     ] not root: the copy of another user's setuid program is not tried\n");
    return;
  }
  QM_NEEDS(keeps_owners, "owners");
  QM_NEEDS(keeps_modes, "permission bits");
  TempDir dir;
  chmod(dir.str().c_str(), 0755);
  dir.Write("prog", "#!/bin/sh\n");
  const std::string prog = dir.str() + "/prog";
  ASSERT_EQ(chown(prog.c_str(), 65534, 65534), 0);  // nobody
  ASSERT_EQ(chmod(prog.c_str(), 04755), 0);
  auto files = MakePosixFileSystem();
  std::string reason;
  ASSERT_TRUE(files->Copy(prog, dir.str() + "/copy", &reason)) << reason;
  struct stat st;
  stat((dir / "copy").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_EQ(st.st_uid, 0u);
}

// A move to another file system keeps owner, mode and times; where the owner cannot be kept, setuid and setgid go.
TEST(MoveAcrossFileSystems, KeepsOwnerModeAndTimes) {
  QM_NEEDS(keeps_modes, "permission bits");  // for the source, made here
  TempDir here;
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir there("/dev/shm");
  struct stat a, b;
  stat(here.str().c_str(), &a);
  stat(there.str().c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "the temporary folder and /dev/shm share a file system";
  auto files = MakePosixFileSystem();
  here.Write("a", "A");
  const std::string from = here.str() + "/a";
  chmod(from.c_str(), 04751);
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  if (geteuid() == 0) {
    ASSERT_EQ(chown(from.c_str(), owner, owner), 0);
    chmod(from.c_str(), 04751);  // chown took setuid away
  }
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  utimensat(AT_FDCWD, from.c_str(), times, 0);
  std::string reason;
  ASSERT_TRUE(files->Move(from, there.str() + "/moved", &reason)) << reason;
  struct stat st;
  stat((there / "moved").c_str(), &st);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(here.Names(), Names{});
  EXPECT_EQ(there.Names(), Names{"moved"});
}

}  // namespace
}  // namespace qm
