#include "platform/file_system-posix.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm {
namespace {

using testing::TempDir;
using Names = std::set<std::string>;

class MoveTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<FileSystem> files = MakePosixFileSystem({.use_renameat2 = GetParam()});
  TempDir dir;
  std::string P(const std::string& name) { return dir.str() + "/" + name; }
};

TEST_P(MoveTest, RenamesButNeverReplaces) {
  dir.Write("a", "A");
  dir.Write("b", "B");
  std::string reason;
  EXPECT_FALSE(files->Move(P("a"), P("b"), &reason));
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(dir.Read("b"), "B");
  EXPECT_TRUE(files->Move(P("a"), P("c"), &reason));
  EXPECT_EQ(dir.Names(), (Names{"b", "c"}));
  EXPECT_EQ(dir.Read("c"), "A");
  // The rename that went through told the file system what it refuses (exFAT through FUSE: the no-replace flag
  // and hard links), and those ways are not tried there again: a taken name still refuses the next rename.
  EXPECT_FALSE(files->Move(P("c"), P("b"), &reason));
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(dir.Read("b"), "B");
  EXPECT_EQ(dir.Read("c"), "A");
  EXPECT_FALSE(files->Move(P("a"), P("d"), &reason));
  EXPECT_EQ(reason, "No such file or directory");
}

TEST_P(MoveTest, SameNameNamedDirectoriesAndNulBytes) {
  std::filesystem::create_directory(dir / "sub");
  dir.Write("x", "X");
  std::string reason;
  EXPECT_TRUE(files->Move(P("x"), P("x"), &reason));  // already so named
  EXPECT_FALSE(files->Move(P("gone"), P("gone"), &reason));
  EXPECT_FALSE(files->Move(P("sub/"), P("../moved"), &reason));  // the directory itself, by its separator
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_FALSE(files->Move(std::string(P("x")) + std::string("\0y", 2), P("z"), &reason));
  EXPECT_EQ(dir.Names(), (Names{"sub", "x"}));
  // A sub-directory named by the user is renamed, as on Windows; a directory cannot be hard-linked, so without
  // renameat2 it is renamed once its new name was found free.
  EXPECT_TRUE(files->Move(P("sub"), P("renamed"), &reason)) << reason;
  EXPECT_EQ(dir.Names(), (Names{"renamed", "x"}));
}

TEST_P(MoveTest, CaseOnlyRenameOnAFolderThatKeepsCaseNeverReplaces) {
  // Here "IMG.JPG" and "img.jpg" are two entries: the rename that a folder ignoring case needs must not let
  // one replace the other, nor report a rename between two hard links of one file as done.
  if (testing::CurrentTestFileSystem().ignores_case) {
    GTEST_SKIP() << testing::CurrentTestFileSystem().kind << " ignores letter case: not shown here";
  }
  QM_NEEDS(hard_links, "hard links");
  dir.Write("IMG.JPG", "upper");
  dir.Write("img.jpg", "lower");
  std::filesystem::create_hard_link(dir / "IMG.JPG", dir / "Img.jpg");
  std::string reason;
  EXPECT_FALSE(files->Move(P("IMG.JPG"), P("img.jpg"), &reason));
  EXPECT_EQ(reason, "File exists");
  EXPECT_FALSE(files->Move(P("IMG.JPG"), P("Img.jpg"), &reason));
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(dir.Names(), (Names{"IMG.JPG", "Img.jpg", "img.jpg"}));
  EXPECT_EQ(dir.Read("IMG.JPG"), "upper");
  EXPECT_EQ(dir.Read("img.jpg"), "lower");
  EXPECT_FALSE(files->IgnoresCase(dir.str()));
  EXPECT_EQ(dir.Names(), (Names{"IMG.JPG", "Img.jpg", "img.jpg"}));  // the probe leaves nothing behind
}

INSTANTIATE_TEST_SUITE_P(, MoveTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "renameat2" : "link_unlink"; });

TEST(MoveAcrossFileSystems, CopiesThenRemovesWithoutReplacing) {
  TempDir here;
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir there("/dev/shm");
  struct stat a, b;
  stat(here.str().c_str(), &a);
  stat(there.str().c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "the temporary folder and /dev/shm share a file system";
  auto files = MakePosixFileSystem();
  here.Write("a", "A");
  here.Write("b", "B");
  there.Write("taken", "T");
  std::string reason;
  EXPECT_FALSE(files->Move(here.str() + "/b", there.str() + "/taken", &reason));
  EXPECT_EQ(there.Read("taken"), "T");
  EXPECT_EQ(here.Read("b"), "B");
  EXPECT_TRUE(files->Move(here.str() + "/a", there.str() + "/moved", &reason)) << reason;
  EXPECT_EQ(there.Read("moved"), "A");
  EXPECT_EQ(here.Names(), Names{"b"});
}

TEST(Copy, ReplacesKeepsPermissionsLessTheUmaskAndTimeAndLeavesTheSource) {
  TempDir dir;
  auto files = MakePosixFileSystem();
  const std::string big(3 << 20, 'z');
  dir.Write("src", big);
  dir.Write("dst", "old");
  const mode_t umask_now = umask(022);
  umask(umask_now);
  // 0666 has bits that the umask takes away; setuid, setgid and sticky are never handed on.
  for (const mode_t mode : {0640u, 0666u, 04755u, 02755u, 01777u}) {
    chmod((dir / "src").c_str(), mode);
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);
    std::string reason;
    ASSERT_TRUE(files->Copy(dir.str() + "/src", dir.str() + "/dst", &reason)) << reason;
    EXPECT_EQ(dir.Read("dst"), big);
    EXPECT_EQ(dir.Read("src"), big);
    struct stat st;
    stat((dir / "dst").c_str(), &st);
    if (testing::CurrentTestFileSystem().keeps_modes) {
      EXPECT_EQ(st.st_mode & 07777, mode & 0777 & ~umask_now) << std::oct << mode;
    }
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  }
  EXPECT_EQ(dir.Names(), (Names{"dst", "src"}));  // no temporary file left behind
  if (!testing::CurrentTestFileSystem().keeps_modes)
    std::cout << "[   NOTE   ] " << testing::CurrentTestFileSystem().kind << " keeps no modes: not checked here\n";
}

TEST(Copy, OntoItselfKeepsTheFile) {
  TempDir dir;
  auto files = MakePosixFileSystem();
  dir.Write("a", "content");
  std::string reason;
  EXPECT_TRUE(files->Copy(dir.str() + "/a", dir.str() + "/a", &reason));
  EXPECT_TRUE(files->Copy(dir.str() + "/a", dir.str() + "/./a", &reason));
  EXPECT_EQ(dir.Read("a"), "content");
  QM_NEEDS(hard_links, "hard links");
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  EXPECT_TRUE(files->Copy(dir.str() + "/a", dir.str() + "/hard", &reason));
  EXPECT_EQ(dir.Read("a"), "content");
  EXPECT_EQ(dir.Read("hard"), "content");
}

TEST(Copy, FailureLeavesTheOldTargetAndNoTemporaryFile) {
  TempDir dir;
  auto files = MakePosixFileSystem();
  dir.Write("dst", "old");
  std::filesystem::create_directory(dir / "sub");
  std::string reason;
  EXPECT_FALSE(files->Copy(dir.str() + "/missing", dir.str() + "/dst", &reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(files->Copy(dir.str() + "/sub", dir.str() + "/dst", &reason));
  EXPECT_EQ(reason, "Is a directory");
  dir.Write("src", "new");
  EXPECT_FALSE(files->Copy(dir.str() + "/src", dir.str() + "/sub", &reason));  // a directory is not replaced
  EXPECT_EQ(dir.Read("dst"), "old");
  EXPECT_EQ(dir.Names(), (Names{"dst", "src", "sub"}));
}

// What an undo leans on to know a copy as a batch left it: the change time, which an edit in place moves even
// where it puts the size and modification time back, and, where that tells nothing, the bytes themselves, read
// through to the end of both files and never through a link or from a FIFO.
TEST(FileFacts, AnEditInPlaceMovesTheChangeTimeAndSameBytesReadsEveryByte) {
  TempDir dir;
  auto files = MakePosixFileSystem();
  const std::string big(300000, 'x');  // longer than one read
  dir.Write("a", big);
  dir.Write("b", big);
  dir.Write("c", big.substr(1) + "y");
  dir.Write("d", big + "z");
  struct Case {
    const char *x, *y;
    bool read, same;
  };
  std::vector<Case> cases = {{"a", "b", true, true},  {"a", "c", true, false}, {"a", "d", true, false},
                             {"d", "a", true, false}, {"a", "missing", false, false}};
  if (testing::CurrentTestFileSystem().symlinks) {
    std::filesystem::create_symlink("a", dir / "link");
    cases.push_back({"a", "link", false, false});
  }
  if (testing::CurrentTestFileSystem().fifos) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    cases.push_back({"fifo", "a", false, false});
  }
  for (const Case& c : cases) {
    bool same = true;
    std::string reason;
    EXPECT_EQ(files->SameBytes(dir.str() + "/" + c.x, dir.str() + "/" + c.y, &same, &reason), c.read)
        << c.x << " " << c.y;
    EXPECT_EQ(same, c.same) << c.x << " " << c.y;
    EXPECT_EQ(reason.empty(), c.read) << c.x << " " << c.y << ": " << reason;
  }

  FileFacts before, after;
  files->Examine(dir.str() + "/a", &before);
  EXPECT_NE(before.changed, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  const int fd = open((dir / "a").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The change time moves in the clock's ticks: the edit is made again, a bounded number of rounds, until a tick
  // went by.
  const bool ticks = files->KeepsIdentities(dir.str());  // elsewhere the change time tells nothing: one round
  for (int round = 0; round < (ticks ? 1000000 : 1) && (after.changed == before.changed || round == 0); ++round) {
    ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
    ASSERT_EQ(futimens(fd, times), 0);
    files->Examine(dir.str() + "/a", &after);
  }
  close(fd);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.modified, before.modified);
  if (ticks) {
    EXPECT_NE(after.changed, before.changed);
  } else {
    std::cout << "[   NOTE   ] " << testing::CurrentTestFileSystem().kind
              << " keeps no change time worth the name: the undo compares bytes there" << std::endl;
  }
}

TEST(WriteFile, CreatesEmptiesAndReportsFailure) {
  TempDir dir;
  auto files = MakePosixFileSystem();
  std::string reason;
  const std::string path = dir.str() + "/out.xls";
  ASSERT_TRUE(files->WriteFile(path, std::string("a\0b\r\n", 5), &reason));
  EXPECT_EQ(dir.Read("out.xls"), std::string("a\0b\r\n", 5));
  ASSERT_TRUE(files->WriteFile(path, "", &reason));
  EXPECT_EQ(dir.Read("out.xls"), "");
  EXPECT_FALSE(files->WriteFile(dir.str() + "/missing/out.xls", "x", &reason));
  EXPECT_EQ(reason, "No such file or directory");
}

TEST(FindFirst, SkipsNothingButMarksDirectories) {
  TempDir dir;
  auto files = MakePosixFileSystem();
  dir.Write("b");
  dir.Write("A");
  std::filesystem::create_directory(dir / "d");
  std::vector<std::pair<std::string, bool>> expected{{".", true}, {"..", true}, {"A", false}, {"b", false}, {"d", true}};
  if (testing::CurrentTestFileSystem().symlinks) {
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    expected.emplace_back("dangling", false);
  }
  FindEntry entry;
  std::string reason;
  auto search = files->FindFirst(dir.str(), "", &entry, &reason);
  ASSERT_TRUE(search);
  std::vector<std::pair<std::string, bool>> seen{{entry.name, entry.is_directory}};
  while (search->Next(&entry, &reason)) seen.emplace_back(entry.name, entry.is_directory);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(seen, expected);
}

TEST(FindFirst, TellsNoMatchFromAFolderThatCannotBeListed) {
  TempDir dir;
  auto files = MakePosixFileSystem();
  dir.Write("a.txt");
  FindEntry entry;
  std::filesystem::create_directory(dir / "sub");
  std::ofstream(dir / "sub" / "b.txt") << "";
  struct Case {
    std::string folder, suffix;
    const char* reason;  // empty: the folder holds no matching entry
  } cases[] = {
      {dir.str(), "none", ""},
      {dir.str() + "/missing", "", "No such file or directory"},
      {dir.str() + "/a.txt", "", "Not a directory"},
      {dir.str() + "/" + std::string(300, 'x'), "", "File name too long"},
      {dir.str() + std::string("/\0", 2), "", "Invalid argument"},
      // A separator in the suffix never leads the search into another folder.
      {dir.str(), "/../sub/*.txt", ""},
      {dir.str(), "txt/..", ""},
      {dir.str(), "txt\\x", ""},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(files->FindFirst(c.folder, c.suffix, &entry, &reason)) << c.folder << " " << c.suffix;
    EXPECT_EQ(reason, c.reason) << c.folder << " " << c.suffix;
  }
  std::string reason;
  EXPECT_TRUE(files->FindFirst(dir.str(), "TXT", &entry, &reason));
  EXPECT_EQ(entry.name, "a.txt");
}

}  // namespace
}  // namespace qm
