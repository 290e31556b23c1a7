// Failing file systems: calls that fail with the system's errors, a file system that runs out of space, names
// that are too long, a target that someone else creates between two pairs, a source that vanishes, a rename
// across file systems. The batch goes on, reports each failed pair with its reason, and loses nothing; the
// export reports its failure.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/file_system-posix.h"
#include "rename/export_names.h"
#include "rename/name_list.h"
#include "rename/read_names.h"
#include "rename/run_batch.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::TempDir;

// The real primitives, with something done before chosen steps (the nth step of a kind: the nth "rename", the
// first "create"): an error instead of the step, or a change that another program makes at that moment.
class Faulty {
 public:
  using Step = std::pair<std::string, int>;
  Faulty() {
    auto stepped = std::make_unique<testing::SteppedPrimitives>(MakePosixPrimitives());
    stepped->before = [this](const std::string& step, const std::string&) -> std::optional<std::string> {
      const Step at{step, ++seen_[step]};
      if (auto action = meanwhile.find(at); action != meanwhile.end()) action->second();
      if (auto error = errors.find(at); error != errors.end()) return std::string(std::strerror(error->second));
      return std::nullopt;
    };
    files = FileSystemOver(std::move(stepped));
  }
  std::map<Step, int> errors;                        // step -> errno returned instead of the step
  std::map<Step, std::function<void()>> meanwhile;   // step -> what happens just before it
  std::unique_ptr<FileSystem> files;

 private:
  std::map<std::string, int> seen_;
};

class Faults : public ::testing::Test {
 protected:
  Faults() : fake(*faulty.files) { fake.controls[Box::Folder] = dir.str(); }
  std::string Batch(const std::string& old_names, const std::string& new_names) {
    fake.controls[Box::OldNames] = old_names;
    fake.controls[Box::NewNames] = new_names;
    RunBatch(fake.env);
    return fake.dialogs.messages.back().text;
  }
  TempDir dir;
  Faulty faulty;
  FakeEnv fake;
};

TEST_F(Faults, EachFailedPairIsReportedWithItsReasonAndTheBatchGoesOn) {
  for (const char* name : {"a", "b", "c", "d", "e"}) dir.Write(name, name);
  faulty.errors[{"rename", 1}] = EACCES;
  faulty.meanwhile[{"rename", 2}] = [&] { dir.Write("B2", "someone else's"); };  // created between two pairs
  faulty.meanwhile[{"rename", 3}] = [&] { std::filesystem::remove(dir / "c"); };  // the source vanishes
  const std::string too_long(300, 'x');
  const std::string text = Batch("a\r\nb\r\nc\r\nd\r\ne\r\n", "A2\r\nB2\r\nC2\r\n" + too_long + "\r\nE2\r\n");
  EXPECT_EQ(text, "处理结束\n其中 4 个文件未能处理：\n"
                  "a → A2：Permission denied\n"
                  "b → B2：File exists\n"
                  "c → C2：No such file or directory\n"
                  "d → " + too_long.substr(0, 255) + "…：File name too long");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"a", "b", "B2", "d", "E2"}));
  EXPECT_EQ(dir.Read("B2"), "someone else's");
  EXPECT_EQ(dir.Read("E2"), "e");
}

TEST_F(Faults, ExportReportsItsFailure) {
  faulty.errors[{"create", 1}] = ENOSPC;
  fake.dialogs.folder_answers = {dir.str()};
  ExportNames(fake.env);
  EXPECT_EQ(fake.dialogs.messages.back().text,
            "导出失败：" + dir.str() + "/重命名2017年3月9日8时5分.xls\nNo space left on device");
}

TEST_F(Faults, RenameAcrossFileSystemsInABatch) {
  QM_NEEDS(symlinks, "symbolic links");
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir other("/dev/shm");
  dir.Write("a", "A");
  other.Write("taken", "T");
  std::filesystem::create_directory_symlink(other.path(), dir / "shm");  // a link the user keeps in the folder
  const std::string there = "shm";
  const std::string text = Batch("a\r\na\r\n", there + "/taken\r\n" + there + "/moved\r\n");
  EXPECT_EQ(other.Read("taken"), "T");
  EXPECT_EQ(other.Read("moved"), "A");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"shm"});
  EXPECT_NE(text.find("其中 1 个文件未能处理"), std::string::npos) << text;
}

// Writes `text` into the file `path` of /proc; false when that is refused.
bool WriteProcFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text << std::flush);
}

// Mounts a tmpfs of 256 KiB at `at`: as root at once; otherwise in a user and mount namespace of the test's own,
// where the machine allows one (each test runs in a process of its own, with no other thread). Says why not.
bool MountSmallTmpfs(const std::filesystem::path& at, std::string* why) {
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0) return true;
  *why = std::strerror(errno);
  if (geteuid() == 0) return false;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    *why += std::string("; no user namespace either: ") + std::strerror(errno);
    return false;
  }
  // The same user inside as outside, so that the files keep their owner.
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    *why += "; the user namespace takes no map of the user";
    return false;
  }
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0) return true;
  *why += std::string("; in a user namespace too: ") + std::strerror(errno);
  return false;
}

class FullDisk : public Faults {
 protected:
  void SetUp() override {
    mount_point = dir.path() / "tmpfs";
    std::filesystem::create_directory(mount_point);
    std::string why;
    if (!MountSmallTmpfs(mount_point, &why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount(mount_point.c_str());
  }
  std::filesystem::path mount_point;
  bool mounted = false;
};

TEST_F(FullDisk, ACopyThatRunsOutOfSpaceLeavesTheReplacedTargetWhole) {
  const std::string old_target(150 * 1024, 'o');
  std::ofstream(mount_point / "t", std::ios::binary) << old_target;
  dir.Write("big", std::string(200 * 1024, 'n'));
  dir.Write("small", "s");
  fake.controls[Box::Target] = mount_point.string();
  const std::string text = Batch("big\r\nsmall\r\nbig\r\n", "t\r\nu\r\nv\r\n");
  EXPECT_EQ(text, "处理结束\n其中 2 个文件未能处理：\nbig → t：No space left on device\n"
                  "big → v：No space left on device");
  std::ifstream in(mount_point / "t", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_target);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount_point)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"t", "u"}));  // no temporary file left behind
  EXPECT_EQ(dir.Read("big").size(), 200u * 1024);
}

TEST_F(FullDisk, AnExportThatRunsOutOfSpaceSaysSo) {
  fake.dialogs.folder_answers = {mount_point.string()};
  fake.controls[Box::OldNames] = std::string(400 * 1024, 'x');
  ExportNames(fake.env);
  EXPECT_EQ(fake.dialogs.messages.back().text, "导出失败：" + mount_point.string() +
                                                   "/重命名2017年3月9日8时5分.xls\nNo space left on device");
  EXPECT_TRUE(std::filesystem::is_empty(mount_point));  // no partial export, no temporary file
}

// A folder on a failing disk: a FUSE file system whose listing of 3,000 names fails with an I/O error after 459
// entries. The list keeps what was read and a message says that it is incomplete.
TEST(FailingDisk, AListingThatFailsPartWayKeepsWhatWasReadAndSaysSo) {
#ifndef QM_FAILING_FOLDER
  GTEST_SKIP() << "built without libfuse3: the failing folder cannot be served";
#else
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "cannot mount a FUSE file system here (needs root and /dev/fuse)";
  TempDir dir;
  const std::string disk = (dir / "disk").string();
  std::filesystem::create_directory(disk);
  struct stat empty_folder;
  ASSERT_EQ(stat(disk.c_str(), &empty_folder), 0);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    execl(QM_FAILING_FOLDER, "failing_folder", disk.c_str(), "3000", "459", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Unmount {  // whatever happens below, the folder is unmounted and its server ended
    const std::string& disk;
    pid_t server;
    ~Unmount() {
      umount2(disk.c_str(), MNT_DETACH);
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  } unmount{disk, server};
  bool mounted = false;
  for (int i = 0; i < 500 && !mounted; ++i) {
    struct stat now;
    mounted = stat(disk.c_str(), &now) == 0 && now.st_dev != empty_folder.st_dev;
    if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!mounted) GTEST_SKIP() << "the FUSE file system did not mount here";

  auto files = MakePosixFileSystem();
  FakeEnv fake(*files);
  fake.controls[Box::Folder] = disk;
  ReadNames(fake.env);
  const std::vector<std::string_view> names = SplitNameList(fake.controls[Box::OldNames]);
  EXPECT_EQ(names.size(), 459u - 2);  // "." and ".." were among the entries read
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "f10000");
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(fake.dialogs.messages[0].text, "读取文件名时出错，列表不完整：\n" + disk + "\nInput/output error");
#endif
}

}  // namespace
}  // namespace qm
