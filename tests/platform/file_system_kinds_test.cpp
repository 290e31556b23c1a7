// The file systems users rename on: SD cards and USB sticks (FAT, exFAT), NTFS disks through FUSE, and the
// system's own. tests/platform/mounted_file_systems.sh runs these (and the other file-system tests) on each
// kind mounted for real; run alone, they check the system's temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/file_system-posix.h"
#include "rename/run_batch.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm {
namespace {

using testing::CurrentTestFileSystem;
using testing::TempDir;
using Names = std::set<std::string>;

// The names as the folder lists them: the spelling on disk, which a stat of either spelling cannot show where
// case is ignored.
Names Listed(const TempDir& dir) {
  Names names;
  DIR* d = opendir(dir.str().c_str());
  while (const dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (d) closedir(d);
  return names;
}

// What each kind is known to do; unset where it depends on the kernel's version.
struct Kind {
  bool ignores_case;
  std::optional<int> no_replace_error;  // 0: the flag works
  std::optional<int> link_error;        // 0: hard links work
};
const std::map<std::string, Kind> kKinds = {
    {"ext4", {false, 0, 0}},       {"tmpfs", {false, 0, 0}},
    {"btrfs", {false, 0, 0}},      {"xfs", {false, 0, 0}},
    {"vfat", {true, {}, EPERM}},   {"exfat", {true, {}, EPERM}},
    {"exfat-fuse", {true, EINVAL, EPERM}},
    {"ntfs-3g", {false, EINVAL, 0}},  // its default names are POSIX ones: letter case counts
};

TEST(FileSystemKinds, CaseAndRefusalsAreThoseOfTheKind) {
  const auto known = kKinds.find(CurrentTestFileSystem().kind);
  if (known == kKinds.end()) GTEST_SKIP() << "no expectations for " << CurrentTestFileSystem().kind;
  const Kind& kind = known->second;
  TempDir dir;
  auto files = MakePosixFileSystem();
  EXPECT_EQ(files->IgnoresCase(dir.str()), kind.ignores_case);
  EXPECT_EQ(Listed(dir), Names{});  // the probe leaves nothing behind
  // The refusals that send renames down their other ways: those ways are then what the tests here run.
  dir.Write("a", "A");
  const std::string a = dir.str() + "/a", b = dir.str() + "/b";
  if (kind.no_replace_error) {
    const int result = renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
    EXPECT_EQ(result == 0 ? 0 : errno, *kind.no_replace_error);
    if (result == 0) rename(b.c_str(), a.c_str());
  }
  if (kind.link_error) {
    const int result = link(a.c_str(), b.c_str());
    EXPECT_EQ(result == 0 ? 0 : errno, *kind.link_error);
  }
}

class CaseOnlyRename : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<FileSystem> files = MakePosixFileSystem({.use_renameat2 = GetParam()});
  TempDir dir;
  std::string P(const std::string& name) { return dir.str() + "/" + name; }
};

// The most common bulk rename there is: on a folder that ignores case the new name finds the file itself, yet
// the rename must take effect on disk, not merely succeed.
TEST_P(CaseOnlyRename, TakesEffectOnDisk) {
  for (const auto& [from, to] : {std::pair{"IMG_0001.JPG", "img_0001.jpg"}, std::pair{"photo.jpg", "Photo.JPG"}}) {
    dir.Write(from, from);
    std::string reason;
    EXPECT_TRUE(files->Move(P(from), P(to), &reason)) << from << " → " << to << ": " << reason;
    EXPECT_EQ(Listed(dir), Names{to});
    EXPECT_EQ(dir.Read(to), from);
    std::filesystem::remove(dir / to);
  }
}

// Two names of one file are two entries: renaming one onto the other replaces nothing and is no success (for
// two names that differ only in case, see MoveTest).
TEST_P(CaseOnlyRename, TwoHardLinksOfOneFileAreNotOneEntry) {
  QM_NEEDS(hard_links, "hard links");
  dir.Write("a", "A");
  std::filesystem::create_hard_link(dir / "a", dir / "b");
  std::string reason;
  EXPECT_FALSE(files->Move(P("a"), P("b"), &reason));
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(Listed(dir), (Names{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(, CaseOnlyRename, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "renameat2" : "link_unlink"; });

// A move onto a file system that refuses or ignores modes and owners (exFAT, NTFS through FUSE) still moves:
// the bytes and times arrive, the mode where the file system holds one.
TEST(MoveAcrossFileSystems, KeepsWhatTheTargetCanHold) {
  const bool mounted = std::getenv("QM_TEST_ROOT") != nullptr;
  const std::filesystem::path elsewhere = mounted ? std::filesystem::temp_directory_path() : "/dev/shm";
  if (!std::filesystem::is_directory(elsewhere)) GTEST_SKIP() << "no " << elsewhere;
  TempDir here, there(elsewhere);
  struct stat a, b;
  stat(here.str().c_str(), &a);
  stat(there.str().c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << here.str() << " and " << there.str() << " share a file system";
  there.Write("src", std::string(1 << 20, 'm'));
  chmod((there / "src").c_str(), 0640);
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  utimensat(AT_FDCWD, (there / "src").c_str(), times, 0);
  auto files = MakePosixFileSystem();
  std::string reason;
  ASSERT_TRUE(files->Move(there.str() + "/src", here.str() + "/moved", &reason)) << reason;
  EXPECT_EQ(here.Read("moved"), std::string(1 << 20, 'm'));
  EXPECT_EQ(Listed(here), Names{"moved"});
  EXPECT_EQ(there.Names(), Names{});
  struct stat st;
  ASSERT_EQ(stat((here / "moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  if (CurrentTestFileSystem().keeps_modes) {
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Only a file that is there, and is a file, holds its own copy: a copy batch into the source folder that names
// a sub-folder or a missing file as its own copy fails, also where letter case is ignored.
TEST(CopyIntoTheSourceFolder, OnlyAFileThatIsThereIsItsOwnCopy) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  dir.Write("a.jpg", "A");
  auto files = MakePosixFileSystem();
  testing::FakeEnv fake(*files);
  fake.controls[Box::Folder] = dir.str();
  fake.controls[Box::Target] = dir.str();
  fake.controls[Box::OldNames] = "a.jpg\r\nsub\r\nmissing.jpg\r\nmissing.jpg";
  fake.controls[Box::NewNames] = "a.jpg\r\nsub\r\nmissing.jpg\r\nMISSING.JPG";
  RunBatch(fake.env);
  const std::string text = fake.dialogs.messages.back().text;
  EXPECT_NE(text.find("其中 3 个文件未能处理"), std::string::npos) << text;
  EXPECT_NE(text.find("sub → sub"), std::string::npos) << text;
  EXPECT_NE(text.find("missing.jpg → missing.jpg"), std::string::npos) << text;
  EXPECT_NE(text.find("missing.jpg → MISSING.JPG"), std::string::npos) << text;
  EXPECT_EQ(Listed(dir), (Names{"a.jpg", "sub"}));
}

// On a folder that ignores case, IMG.JPG and img.jpg are one file (on exFAT through FUSE with two inode numbers):
// a copy batch into the source folder, by its own spelling or another, leaves it exactly as it was. Last in this
// program: exFAT through FUSE has been seen to break down when a file is renamed over another spelling of an
// open one.
TEST(CopyOntoItself, ByANameThatDiffersInCase) {
  QM_NEEDS(ignores_case, "names that ignore case");
  for (const char* target : {"DCIM", "dcim"}) {
    TempDir dir;
    std::filesystem::create_directory(dir / "DCIM");
    dir.Write("DCIM/IMG.JPG", "photo");
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    utimensat(AT_FDCWD, (dir / "DCIM/IMG.JPG").c_str(), times, 0);
    auto files = MakePosixFileSystem();
    testing::FakeEnv fake(*files);
    fake.controls[Box::Folder] = dir.str() + "/DCIM";
    fake.controls[Box::Target] = dir.str() + "/" + target;
    fake.controls[Box::OldNames] = "IMG.JPG";
    fake.controls[Box::NewNames] = "img.jpg";
    RunBatch(fake.env);
    EXPECT_EQ(fake.dialogs.messages.back().text, "处理结束") << "into " << target;
    EXPECT_EQ(Listed(dir), Names{"DCIM"});
    EXPECT_EQ(dir.Read("DCIM/IMG.JPG"), "photo") << "into " << target;
    struct stat st;
    ASSERT_EQ(stat((dir / "DCIM/IMG.JPG").c_str(), &st), 0) << "into " << target;
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);  // not written again
    Names in_folder;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "DCIM")) in_folder.insert(entry.path().filename());
    EXPECT_EQ(in_folder, Names{"IMG.JPG"}) << "into " << target;
  }
}

}  // namespace
}  // namespace qm
