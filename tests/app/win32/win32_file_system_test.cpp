// The Windows file system's copy, export and move against real directories, with the real Win32 calls (run
// under Wine here): nothing written shows under its final name before it is complete, a failure leaves the old
// target and no temporary file, a read-only target and a device name are refused, a case-only rename takes
// effect, and a move to another volume copies, flushes, names and only then removes.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>

#include "platform/file_primitives.h"
#include "platform/file_system.h"
#include "platform/system_error-win32.h"
#include "support/stepped_primitives.h"
#include "win32_support.h"

namespace qm {
namespace {

using testing::ShortNameOf;
using testing::Win32TempDir;
using Names = std::set<std::string>;

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

FILETIME WriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

uint64_t Ticks(FILETIME time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

void SetWriteTime(const std::string& path, uint64_t ticks) {
  const HANDLE file =
      CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

// 2001-02-03, well before any test runs.
constexpr uint64_t kOldTime = 126256032000000000;

class Win32Files : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  Win32TempDir dir;
  std::string reason;
};

TEST_F(Win32Files, CopyWritesBesideAndKeepsTheSourcesTimeAndReadOnlyAttribute) {
  dir.Write("a", std::string(300000, 'a'));
  dir.Write("old", "old");
  SetWriteTime(dir / "a", kOldTime);
  ASSERT_TRUE(files->Copy(dir / "a", dir / "new", &reason)) << reason;
  ASSERT_TRUE(files->Copy(dir / "a", dir / "old", &reason)) << reason;
  for (const char* name : {"new", "old"}) {
    EXPECT_EQ(dir.Read(name), std::string(300000, 'a')) << name;
    EXPECT_EQ(Ticks(WriteTime(dir / name)), kOldTime) << name;
    // Written under a hidden temporary name, the copy shows under its own name without that attribute.
    EXPECT_EQ(Attributes(dir / name) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u) << name;
  }
  EXPECT_EQ(dir.Names(), (Names{"a", "new", "old"}));

  // A read-only source gives a read-only copy, which a second copy then does not replace.
  SetFileAttributesA((dir / "a").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(files->Copy(dir / "a", dir / "ro", &reason)) << reason;
  EXPECT_NE(Attributes(dir / "ro") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(files->Copy(dir / "new", dir / "ro", &reason));
}

// Wine replaces a read-only file when asked to; the program never does.
TEST_F(Win32Files, ReadOnlyTargetIsRefused) {
  dir.Write("a", "new bytes");
  dir.Write("t", "kept");
  ASSERT_TRUE(SetFileAttributesA((dir / "t").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(files->Copy(dir / "a", dir / "t", &reason));
  EXPECT_EQ(reason, SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(files->WriteFile(dir / "t", "export", &reason));
  EXPECT_EQ(dir.Read("t"), "kept");
  EXPECT_EQ(dir.Names(), (Names{"a", "t"}));
}

TEST_F(Win32Files, FailedCopyLeavesTheTargetAndNoTemporaryFile) {
  dir.Write("a", "new");
  dir.Write("t", "old");
  // A source that another program holds without sharing cannot be read.
  const HANDLE held = CreateFileA((dir / "a").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files->Copy(dir / "a", dir / "t", &reason));
  EXPECT_FALSE(reason.empty());
  CloseHandle(held);
  // A source that is a folder, and a target whose folder is gone.
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  EXPECT_FALSE(files->Copy(dir / "sub", dir / "t", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(files->Copy(dir / "a", dir / "gone\\t", &reason));
  EXPECT_FALSE(files->WriteFile(dir / "gone\\t", "x", &reason));
  // A target that is a folder.
  EXPECT_FALSE(files->Copy(dir / "a", dir / "sub", &reason));
  EXPECT_FALSE(files->WriteFile(dir / "sub", "x", &reason));
  // A copy stopped by the user.
  const std::atomic<bool> stop = true;
  files->StopWhen(&stop);
  EXPECT_FALSE(files->Copy(dir / "a", dir / "t", &reason));
  EXPECT_EQ(reason, SystemErrorText(ERROR_CANCELLED));
  files->StopWhen(nullptr);
  EXPECT_EQ(dir.Read("t"), "old");
  EXPECT_EQ(dir.Names(), (Names{"a", "sub", "t"}));
}

TEST_F(Win32Files, CopyOntoItselfLeavesItUntouched) {
  dir.Write("a", "A");
  SetWriteTime(dir / "a", kOldTime);
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkA((dir / "link").c_str(), (dir / "a").c_str(), nullptr)) << GetLastError();
  for (const std::string& same : {dir / "sub\\..\\a", dir / ".\\a", dir / "link", dir.str() + "\\\\a"}) {
    EXPECT_TRUE(files->Copy(dir / "a", same, &reason)) << same << ": " << reason;
    EXPECT_TRUE(files->Copy(same, dir / "a", &reason)) << same << ": " << reason;
  }
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(dir.Read("link"), "A");
  EXPECT_EQ(Ticks(WriteTime(dir / "a")), kOldTime);
  EXPECT_EQ(dir.Names(), (Names{"a", "link", "sub"}));
}

TEST_F(Win32Files, DeviceNamesAreRefused) {
  dir.Write("a", "A");
  for (const char* device : {"NUL", "nul.txt", "Con", "con.tar.gz", "PRN.", "aux .jpg", "AUX  ", "com1", "COM9.xls",
                             "lpt1", "Lpt9.txt", "LPT2:"}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(files->Copy(dir / "a", dir / device, &reason));
    EXPECT_NE(reason.find("NUL"), std::string::npos) << reason;  // the reason names the device names
    EXPECT_FALSE(files->Move(dir / "a", dir / device, &reason));
    EXPECT_NE(reason.find("NUL"), std::string::npos) << reason;
    EXPECT_FALSE(files->WriteFile(dir / device, "x", &reason));
    EXPECT_FALSE(files->Copy(dir / device, dir / "b", &reason));
  }
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(dir.Names(), Names{"a"});
  // Names that only begin like a device are ordinary names.
  for (const char* name : {"COM10", "com0", "console.txt", "nul_", "nulx.txt", "lpt", "a.nul", "auxiliary"}) {
    EXPECT_TRUE(files->Copy(dir / "a", dir / name, &reason)) << name << ": " << reason;
    EXPECT_TRUE(files->Move(dir / name, dir / (std::string(name) + "-x"), &reason)) << name << ": " << reason;
  }
}

// Wine reports a case-only MoveFileA as done without renaming, and a move onto another hard link of the same
// file as done without doing anything.
TEST_F(Win32Files, CaseOnlyRenameTakesEffectAndHardLinksStayTwoEntries) {
  dir.Write("IMG.JPG", "photo");
  ASSERT_TRUE(files->Move(dir / "IMG.JPG", dir / "img.jpg", &reason)) << reason;
  EXPECT_EQ(dir.Names(), Names{"img.jpg"});
  ASSERT_TRUE(files->Move(dir / "img.jpg", dir / "Img.Jpg", &reason)) << reason;
  EXPECT_EQ(dir.Names(), Names{"Img.Jpg"});
  // A two-byte character whose second byte is an ASCII letter: 慶 is 91 63 ("c"), 慍 is 91 43 ("C"), two
  // characters, so two names that differ in more than case.
  dir.Write("\x91\x63.TXT", "gbk");
  ASSERT_TRUE(files->Move(dir / "\x91\x63.TXT", dir / "\x91\x63.txt", &reason)) << reason;
  EXPECT_EQ(dir.Names(), (Names{"Img.Jpg", "\x91\x63.txt"}));
  ASSERT_TRUE(files->Move(dir / "\x91\x63.txt", dir / "\x91\x43.txt", &reason)) << reason;
  EXPECT_EQ(dir.Names(), (Names{"Img.Jpg", "\x91\x43.txt"}));

  dir.Write("a", "A");
  ASSERT_TRUE(CreateHardLinkA((dir / "b").c_str(), (dir / "a").c_str(), nullptr)) << GetLastError();
  EXPECT_FALSE(files->Move(dir / "a", dir / "b", &reason));
  EXPECT_EQ(reason, SystemErrorText(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(dir.Names(), (Names{"Img.Jpg", "\x91\x43.txt", "a", "b"}));
  EXPECT_EQ(dir.Read("Img.Jpg"), "photo");
}

// The system finds "quarterly report.txt" by its short name too ("QUARTE~1.TXT", "QUAR~I04.TXT" under Wine): such
// a name, old or new, is another file's, and a copy or export to it would replace that file. The pair fails and
// nothing changes, also where the short name is the source's own. A name in other letter case stays what it was:
// the file itself for a copy, a case-only rename for a move, another file that a copy replaces.
TEST_F(Win32Files, AnotherFilesShortNameIsRefusedAsOldOrNewName) {
  dir.Write("quarterly report.txt", "report");
  dir.Write("a.txt", "a");
  const std::string short_name = ShortNameOf(dir / "quarterly report.txt");
  if (short_name.empty()) {
    std::printf("this volume keeps no short names: a short name cannot be shown to be refused here\n");
    return;
  }
  const std::string report = dir / short_name;
  const std::function<bool()> refused[] = {
      [&] { return files->Copy(dir / "a.txt", report, &reason); },
      [&] { return files->Move(dir / "a.txt", report, &reason); },
      [&] { return files->WriteFile(report, "export", &reason); },
      [&] { return files->Copy(report, dir / "b.txt", &reason); },
      [&] { return files->Move(report, dir / "b.txt", &reason); },
      [&] { return files->Move(report, report, &reason); },
      [&] { return files->Copy(dir / "quarterly report.txt", report, &reason); },
      [&] { return files->Move(dir / "quarterly report.txt", report, &reason); },
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    reason.clear();
    EXPECT_FALSE(refused[i]()) << "case " << i << ", " << short_name;
    EXPECT_EQ(reason, FileSystemTexts().short_name) << "case " << i;
    EXPECT_EQ(dir.Names(), (Names{"a.txt", "quarterly report.txt"})) << "case " << i;
    EXPECT_EQ(dir.Read("quarterly report.txt"), "report") << "case " << i;
  }

  EXPECT_TRUE(files->Copy(dir / "a.txt", dir / "A.TXT", &reason)) << reason;  // the file itself
  EXPECT_EQ(dir.Names(), (Names{"a.txt", "quarterly report.txt"}));
  dir.Write("b.txt", "b");
  EXPECT_TRUE(files->Copy(dir / "a.txt", dir / "B.TXT", &reason)) << reason;  // b.txt, replaced
  EXPECT_EQ(dir.Read("b.txt"), "a");
  EXPECT_TRUE(files->Move(dir / "a.txt", dir / "A.TXT", &reason)) << reason;
  EXPECT_EQ(dir.Names(), (Names{"A.TXT", "b.txt", "quarterly report.txt"}));
}

TEST_F(Win32Files, ExportReplacesAnEarlierFileInOneStep) {
  ASSERT_TRUE(files->WriteFile(dir / "x.xls", "first\r\n", &reason)) << reason;
  ASSERT_TRUE(files->WriteFile(dir / "x.xls", "second\r\n", &reason)) << reason;
  EXPECT_EQ(dir.Read("x.xls"), "second\r\n");
  EXPECT_EQ(Attributes(dir / "x.xls") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(dir.Names(), Names{"x.xls"});
}

TEST_F(Win32Files, IdentityAndCase) {
  dir.Write("a", "A");
  ASSERT_TRUE(CreateHardLinkA((dir / "b").c_str(), (dir / "a").c_str(), nullptr));
  dir.Write("c", "C");
  FileId a, b, c, spelled;
  ASSERT_TRUE(files->Identify(dir / "a", &a));
  ASSERT_TRUE(files->Identify(dir / "b", &b));
  ASSERT_TRUE(files->Identify(dir / "c", &c));
  ASSERT_TRUE(files->Identify(dir / "sub\\..\\A", &spelled) || files->Identify(dir / ".\\A", &spelled));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, spelled);
  EXPECT_NE(a, c);
  EXPECT_FALSE(files->Identify(dir / "missing", &c));
  EXPECT_TRUE(files->IgnoresCase(dir.str()));
  EXPECT_EQ(dir.Names(), (Names{"a", "b", "c"}));  // the probe leaves nothing behind
}

// What an undo leans on to know a copy as a batch left it, through the real calls: the file's ChangeTime
// (GetFileInformationByHandleEx, FileBasicInfo), which an edit in place moves even where it puts the size and the
// last write time back, and, where that tells nothing, the bytes of both files read to their ends.
TEST_F(Win32Files, AnEditInPlaceMovesTheChangeTimeAndSameBytesReadsEveryByte) {
  const std::string big(300000, 'x');
  dir.Write("a", big);
  dir.Write("b", big);
  dir.Write("c", big.substr(1) + "y");
  dir.Write("d", big + "z");
  struct Case {
    const char *x, *y;
    bool read, same;
  };
  for (const Case& c : {Case{"a", "b", true, true}, Case{"a", "c", true, false}, Case{"a", "d", true, false},
                        Case{"d", "a", true, false}, Case{"a", "missing", false, false}}) {
    bool same = true;
    EXPECT_EQ(files->SameBytes(dir / c.x, dir / c.y, &same, &reason), c.read) << c.x << " " << c.y;
    EXPECT_EQ(same, c.same) << c.x << " " << c.y;
  }

  FileFacts before, after;
  files->Examine(dir / "a", &before);
  const uint64_t written = Ticks(WriteTime(dir / "a"));
  // The change time moves in the clock's ticks: the edit is made again, a bounded number of rounds, until a tick
  // went by.
  for (int round = 0; round < 100000 && (round == 0 || after.changed == before.changed); ++round) {
    const HANDLE file = CreateFileA((dir / "a").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "X", 1, &done, nullptr));
    CloseHandle(file);
    SetWriteTime(dir / "a", written);
    files->Examine(dir / "a", &after);
  }
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.modified, before.modified);
  if (before.changed == 0) {
    std::cout << "[   NOTE   ] this system gives no ChangeTime: the undo compares bytes here" << std::endl;
  } else {
    EXPECT_NE(after.changed, before.changed);
  }
}

// A folder on another volume: under Wine, a folder on another Linux file system than the temporary folder.
std::string OtherVolumeFolder() {
  if (const char* folder = std::getenv("QM_OTHER_VOLUME")) return folder;
  const DWORD shm = GetFileAttributesA("Z:\\dev\\shm");
  if (shm != INVALID_FILE_ATTRIBUTES && (shm & FILE_ATTRIBUTE_DIRECTORY)) return "Z:\\dev\\shm";
  return {};
}

TEST_F(Win32Files, MoveToAnotherVolumeCopiesFlushesNamesThenRemoves) {
  const std::string base = OtherVolumeFolder();
  if (base.empty()) GTEST_SKIP() << "no folder on another volume here (set QM_OTHER_VOLUME)";
  Win32TempDir other(base);
  dir.Write("a", "A");
  dir.Write("ro", "R");
  SetWriteTime(dir / "a", kOldTime);
  ASSERT_TRUE(SetFileAttributesA((dir / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
  other.Write("taken", "T");
  if (MoveFileExA((dir / "a").c_str(), (other / "probe").c_str(), 0)) {
    std::printf("cannot show a move across volumes: %s is on the same volume as %s\n", base.c_str(), dir.str().c_str());
    GTEST_SKIP();
  }
  ASSERT_EQ(GetLastError(), DWORD{ERROR_NOT_SAME_DEVICE});

  EXPECT_FALSE(files->Move(dir / "a", other / "taken", &reason));
  EXPECT_EQ(other.Read("taken"), "T");
  ASSERT_TRUE(files->Move(dir / "a", other / "moved", &reason)) << reason;
  ASSERT_TRUE(files->Move(dir / "ro", other / "ro", &reason)) << reason;
  EXPECT_EQ(other.Read("moved"), "A");
  EXPECT_EQ(Ticks(WriteTime(other / "moved")), kOldTime);
  EXPECT_EQ(other.Read("ro"), "R");
  EXPECT_NE(Attributes(other / "ro") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(dir.Names(), Names{});
  EXPECT_EQ(other.Names(), (Names{"moved", "ro", "taken"}));
  EXPECT_TRUE(files->FlushFolders(&reason)) << reason;
}

// The steps of a move to another volume, on one volume (the rename reports another volume): the old name goes
// only while it holds the file that was copied, read-only or not, deleted through the handle that checked it;
// a new version saved meanwhile stays, and the copy goes again.
TEST_F(Win32Files, MoveToAnotherVolumeRemovesOnlyTheFileItCopied) {
  for (const bool saved_meanwhile : {false, true}) {
    Win32TempDir here;
    CreateDirectoryA((here / "usb").c_str(), nullptr);
    here.Write("a", "version 1");
    ASSERT_TRUE(SetFileAttributesA((here / "a").c_str(), FILE_ATTRIBUTE_READONLY));
    auto steps = std::make_unique<testing::SteppedPrimitives>(MakeNativePrimitives());
    steps->renames_cross_file_systems = true;
    steps->before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
      if (step == "remove-if-same" && saved_meanwhile) {  // as an editor saves: a new file renamed over the old
        here.Write("a.new", "version 2");
        MoveFileExA((here / "a.new").c_str(), (here / "a").c_str(), MOVEFILE_REPLACE_EXISTING);
      }
      return std::nullopt;
    };
    auto stepped = FileSystemOver(std::move(steps));
    const bool moved = stepped->Move(here / "a", here / "usb\\a", &reason);
    EXPECT_EQ(moved, !saved_meanwhile) << reason;
    if (saved_meanwhile) {
      EXPECT_EQ(reason, FileSystemTexts().source_changed);
      EXPECT_EQ(here.Read("a"), "version 2");
      EXPECT_EQ(testing::NamesIn(here / "usb"), Names{});
    } else {
      EXPECT_EQ(here.Read("usb\\a"), "version 1");
      EXPECT_EQ(here.Names(), Names{"usb"});
    }
  }
}

// A small disk, mounted for these tests by the test command where the machine allows it.
TEST_F(Win32Files, ACopyOrExportThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  std::string small = std::getenv("QM_SMALL_DISK") ? std::getenv("QM_SMALL_DISK") : "";
  if (!small.empty() && small[0] == '/') {  // a Linux path, reached through Wine's drive Z:
    for (char& c : small) c = c == '/' ? '\\' : c;
    small = "Z:" + small;
  }
  if (small.empty() || GetFileAttributesA(small.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::printf("cannot show a full disk: no small disk mounted here (QM_SMALL_DISK)\n");
    GTEST_SKIP();
  }
  Win32TempDir full(small);
  const std::string old_bytes(150 * 1024, 'o');
  full.Write("t", old_bytes);
  full.Write("x.xls", old_bytes);
  dir.Write("big", std::string(400 * 1024, 'n'));
  EXPECT_FALSE(files->Copy(dir / "big", full / "t", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(files->WriteFile(full / "x.xls", std::string(400 * 1024, 'e'), &reason));
  EXPECT_TRUE(full.Read("t") == old_bytes);
  EXPECT_TRUE(full.Read("x.xls") == old_bytes);
  EXPECT_EQ(full.Names(), (Names{"t", "x.xls"}));
}

}  // namespace
}  // namespace qm
