/*
 * Tests ReadNames, which fills the old-names box with the files of the folder box whose names
 * match the suffix box, one per row and each row ending in "\r\n". The fixture builds a folder of
 * awkward names, a directory, two symlinks and a read-only file. Read sets the suffix, runs
 * ReadNames and returns the box. The tests cover suffix matching, replacing the box in one append,
 * reporting folders that cannot be listed, and listings cut part-way. They also check that names
 * which cannot be one row, or which the system gives only approximately, are left out and counted.
 */
#include "rename/read_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_system-posix.h"
#include "rename/name_list.h"
#include "rename/run_batch.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::TempDir;

class ReadNamesTest : public ::testing::Test {
 protected:
  // Each name gets the bytes "x". The directory sub.txt and the directory link linkdir.txt match
  // "txt" but appear in no listing. linkfile.txt, a link to a file, is listed, and so is the
  // read-only f.t1t.
  void SetUp() override {
    for (const char* name : {"a.txt", "B.TXT", "c.txte", "d.txt.bak", "e..txt", "noext", ".hidden.txt",
                             "f.t1t", "g. txt", "中文.txt"}) {
      dir.Write(name, "x");
    }
    std::filesystem::create_directory(dir / "sub.txt");
    std::filesystem::create_directory_symlink(dir / "sub.txt", dir / "linkdir.txt");
    std::filesystem::create_symlink(dir / "a.txt", dir / "linkfile.txt");
    chmod((dir / "f.t1t").c_str(), 0444);
    fake.controls[Box::Folder] = dir.str();
  }
  // Whatever the old-names box held before is replaced, so each call returns only this run's
  // listing.
  std::string Read(const std::string& suffix) {
    fake.controls[Box::Suffix] = suffix;
    ReadNames(fake.env);
    return fake.controls[Box::OldNames];
  }
  TempDir dir;
  std::unique_ptr<FileSystem> files = MakePosixFileSystem();
  FakeEnv fake{*files};
};

TEST_F(ReadNamesTest, Suffixes) {
  struct Case {
    const char* suffix;
    const char* listing;
  } cases[] = {
      {"", ".hidden.txt\r\na.txt\r\nB.TXT\r\nc.txte\r\nd.txt.bak\r\ne..txt\r\nf.t1t\r\ng. txt\r\nlinkfile.txt\r\n"
           "noext\r\n中文.txt\r\n"},
      {"txt", ".hidden.txt\r\na.txt\r\nB.TXT\r\ne..txt\r\nlinkfile.txt\r\n中文.txt\r\n"},
      {"TXT", ".hidden.txt\r\na.txt\r\nB.TXT\r\ne..txt\r\nlinkfile.txt\r\n中文.txt\r\n"},
      {".txt", "e..txt\r\n"},
      {" txt", "g. txt\r\n"},
      {"t?t", ".hidden.txt\r\na.txt\r\nB.TXT\r\ne..txt\r\nf.t1t\r\nlinkfile.txt\r\n中文.txt\r\n"},
      {"*", ".hidden.txt\r\na.txt\r\nB.TXT\r\nc.txte\r\nd.txt.bak\r\ne..txt\r\nf.t1t\r\ng. txt\r\n"
            "linkfile.txt\r\nnoext\r\n中文.txt\r\n"},
      {"jpg", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.suffix), c.listing) << "suffix '" << c.suffix << "'";
}

// Two runs give equal text and `appends` is 2: one append per run, made after the box is emptied,
// so the listing never doubles.
TEST_F(ReadNamesTest, ReplacesTheBoxAndFillsItInOneStep) {
  fake.controls[Box::OldNames] = "typed by the user\r\n";
  const std::string first = Read("txt");
  EXPECT_EQ(Read("txt"), first);  // a second run lists once, not twice
  EXPECT_EQ(fake.controls.appends, 2);
}

// Each folder fails to list. The box ends empty rather than keeping "old", and exactly one message
// gives the folder and the system's reason.
TEST_F(ReadNamesTest, AFolderThatCannotBeListedIsReported) {
  struct Case {
    std::string folder, reason;
  } cases[] = {
      {dir.str() + "/missing", "No such file or directory"},
      {dir.str() + "/a.txt", "Not a directory"},  // a file chosen as the folder
      {dir.str() + "/" + std::string(300, 'x'), "File name too long"},
  };
  for (const Case& c : cases) {
    fake.dialogs.messages.clear();
    fake.controls[Box::OldNames] = "old";
    fake.controls[Box::Folder] = c.folder;
    EXPECT_EQ(Read(""), "");
    ASSERT_EQ(fake.dialogs.messages.size(), 1u) << c.folder;
    EXPECT_EQ(fake.dialogs.messages[0].text, "读取文件名时出错，列表不完整：\n" + c.folder + "\n" + c.reason);
  }
}

// A missing match and a folder holding only directories both give an empty box without any
// message.
TEST_F(ReadNamesTest, NoMatchOrOnlyDirectoriesIsSilent) {
  EXPECT_EQ(Read("jpg"), "");
  TempDir only_dirs;
  std::filesystem::create_directory(only_dirs / "x");
  fake.controls[Box::Folder] = only_dirs.str();
  EXPECT_EQ(Read(""), "");
  EXPECT_TRUE(fake.dialogs.messages.empty());
}

// With no folder chosen, nothing is listed, the box keeps "kept", and the user is asked to browse
// first.
TEST_F(ReadNamesTest, EmptyFolderListsNothingAndAsksForOne) {
  // A cancelled 浏览 empties 编辑框2; the search would then list the root.
  fake.controls[Box::Folder] = "";
  fake.controls[Box::OldNames] = "kept";
  EXPECT_EQ(Read(""), "kept");
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(fake.dialogs.messages[0].text, "请先点击“浏览”选择目录");
}

// A listing that fails part-way, as on a failing disk: the real listing, cut after `keep` entries with an error.
class FailingListing : public testing::NoPrimitives {
 public:
  // `keep` counts the entry FindFirst returns. With keep 459, Next succeeds 458 times and the
  // 459th call fails with "Input/output error".
  FailingListing(std::unique_ptr<FilePrimitives> real, int keep) : real_(std::move(real)), keep_(keep) {}
  std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view suffix, FindEntry* first,
                                             std::string* reason) override {
    struct Cut : DirectorySearch {
      std::unique_ptr<DirectorySearch> real;
      int left;
      bool Next(FindEntry* entry, std::string* reason) override {
        // The comma expression stores the reason, then returns false.
        if (left-- <= 0) return *reason = "Input/output error", false;
        return real->Next(entry, reason);
      }
    };
    auto search = std::make_unique<Cut>();
    search->real = real_->FindFirst(folder, suffix, first, reason);
    search->left = keep_ - 1;
    return search;
  }

 private:
  std::unique_ptr<FilePrimitives> real_;
  int keep_;
};

// With 3000 files, the cut comes long before the listing's end.
TEST(ReadNames, AListingThatFailsPartWayKeepsWhatWasReadAndSaysSo) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) dir.Write("f" + std::to_string(10000 + i));
  testing::FilesOver<FailingListing> failing(MakePosixPrimitives(), 459);
  FakeEnv fake(failing.files);
  fake.controls[Box::Folder] = dir.str();
  ReadNames(fake.env);
  // Of the 459 entries read, "." and ".." are dropped, which leaves 457 names.
  EXPECT_EQ(SplitNameList(fake.controls[Box::OldNames]).size(), 459u - 2);  // "." and ".." were among them
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(fake.dialogs.messages[0].text, "读取文件名时出错，列表不完整：\n" + dir.str() + "\nInput/output error");
}

TEST(ReadNames, NamesThatCannotBeOneRowAreLeftOutAndCounted) {
  // With files x and y beside "x\r\ny", a list holding that name would pair y with the new name of the next
  // row. Each name listed must read back as exactly one row.
  TempDir dir;
  // Only x, y and z are one-row names. The other six each hold a CR or LF.
  for (const char* name : {"x\r\ny", "x", "y", "a\rb", "c\nd", "e\n", "f\n\r", "\ng", "z"}) dir.Write(name, name);
  auto files = MakePosixFileSystem();
  FakeEnv fake(*files);
  fake.controls[Box::Folder] = dir.str();
  ReadNames(fake.env);
  EXPECT_EQ(fake.controls[Box::OldNames], "x\r\ny\r\nz\r\n");
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  // The message counts all six but shows five names, with CR and LF written as "\r" and "\n", then
  // ends with "……".
  EXPECT_EQ(fake.dialogs.messages[0].text,
            "另有 6 个文件的名称无法作为一行列出（含有换行符，或含有系统代码页无法表示的字符），未列出："
            "\n\\ng\na\\rb\nc\\nd\ne\\n\nf\\n\\r\n……");

  // The batch on that list renames exactly the listed files.
  fake.controls[Box::NewNames] = "X\r\nY\r\nZ\r\n";
  // The rows pair x→X, y→Y and z→Z, so the file named "x\r\ny" keeps its name and bytes.
  RunBatch(fake.env);
  EXPECT_EQ(dir.Read("X"), "x");
  EXPECT_EQ(dir.Read("Y"), "y");
  EXPECT_EQ(dir.Read("x\r\ny"), "x\r\ny");
}

TEST(ReadNames, NamesTheSystemGivesOnlyApproximatelyAreLeftOut) {
  // Windows lists a name outside the ANSI code page with "?" for what does not fit (tested for real under
  // Wine); the core leaves such an entry out whatever it looks like.
  struct Approximate : testing::NoPrimitives {
    std::unique_ptr<DirectorySearch> FindFirst(const std::string&, std::string_view, FindEntry* first, std::string*) override {
      struct Two : DirectorySearch {
        int left = 1;
        bool Next(FindEntry* entry, std::string*) override {
          // With left = 1, Next returns one entry after the first, then ends.
          if (left-- <= 0) return false;
          *entry = {"a.txt", false, true};
          return true;
        }
      };
      *first = {"?.txt", false, false};
      return std::make_unique<Two>();
    }
  };
  testing::FilesOver<Approximate> files;
  FakeEnv fake(files.files);
  fake.controls[Box::Folder] = "C:\\photos";
  ReadNames(fake.env);
  EXPECT_EQ(fake.controls[Box::OldNames], "a.txt\r\n");
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_NE(fake.dialogs.messages[0].text.find("另有 1 个文件"), std::string::npos);
  EXPECT_NE(fake.dialogs.messages[0].text.find("\n?.txt"), std::string::npos);
}

}  // namespace
}  // namespace qm
