/*
 * Tests the export of the old-names box to a file named by the fake clock, which stands at 8:05:00
 * on 9 March 2017 unless a test sets it. The first test checks the date-time text alone. The
 * fixture tests drive ExportNames through a fake window over the real POSIX file system and check
 * the bytes written, the message shown, a second export at the same time, a missing folder and a
 * cancelled dialog.
 */
#include "rename/export_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system-posix.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::TempDir;

// Only trailing zero fields are dropped: a zero between kept fields stays, so (8, 0, 7) still
// gives 8时0分7秒, and an all-zero time leaves the date alone.
TEST(FormatDateTimeText, DropsTrailingZeroFieldsOfTheTime) {
  struct Case {
    int hour, minute, second;
    const char* text;
  } cases[] = {
      {8, 5, 7, "2017年3月9日8时5分7秒"}, {8, 5, 0, "2017年3月9日8时5分"},
      {8, 0, 0, "2017年3月9日8时"},       {0, 0, 0, "2017年3月9日"},
      {8, 0, 7, "2017年3月9日8时0分7秒"}, {0, 5, 0, "2017年3月9日0时5分"},
      {0, 0, 30, "2017年3月9日0时0分30秒"}, {23, 59, 59, "2017年3月9日23时59分59秒"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTimeText(2017, 3, 9, c.hour, c.minute, c.second), c.text);
  }
  EXPECT_EQ(FormatDateTimeText(2026, 12, 31, 0, 0, 0), "2026年12月31日");
}

class Export : public ::testing::Test {
 protected:
  // fake is built over *files, so files must stay declared before fake: members initialise in
  // declaration order.
  Export() : files(MakePosixFileSystem()), fake(*files) {}
  TempDir dir;
  std::unique_ptr<FileSystem> files;
  FakeEnv fake;
};

TEST_F(Export, WritesTheBoxBytesAndNamesTheFile) {
  // CRLF breaks, a non-ASCII name and a missing final break check that the box text is written
  // byte for byte.
  const std::string listing = "a.txt\r\n中文.jpg\r\nlast without break";
  fake.controls[Box::OldNames] = listing;
  fake.dialogs.folder_answers = {dir.str()};
  ExportNames(fake.env);
  EXPECT_EQ(fake.dialogs.prompts, std::vector<std::string>{ChineseTexts().export_prompt});
  EXPECT_EQ(fake.dialogs.include_files_seen, std::vector<bool>{true});
  EXPECT_EQ(dir.Read("重命名2017年3月9日8时5分.xls"), listing);
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(fake.dialogs.messages[0].text, "导出完成，文件名为：重命名2017年3月9日8时5分.xls");
  EXPECT_EQ(fake.dialogs.messages[0].caption, "提示");
  EXPECT_EQ(fake.controls[Box::OldNames], listing);
}

TEST_F(Export, SameSecondReplacesAndEmptyBoxEmptiesTheFile) {
  // One folder answer is queued for each of the next two exports.
  fake.dialogs.folder_answers = {dir.str(), dir.str()};
  fake.controls[Box::OldNames] = "first\r\n";
  ExportNames(fake.env);
  fake.controls[Box::OldNames] = "";
  // At midnight the name keeps only the date, so this export makes a second file.
  fake.clock.now = {2017, 3, 9, 0, 0, 0};
  ExportNames(fake.env);
  fake.clock.now = {2017, 3, 9, 8, 5, 0};
  fake.controls[Box::OldNames] = "";
  fake.dialogs.folder_answers = {dir.str()};
  // Back at 8:05 the same name recurs, and the empty box replaces the first file's content with
  // nothing.
  ExportNames(fake.env);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"重命名2017年3月9日.xls", "重命名2017年3月9日8时5分.xls"}));
  EXPECT_EQ(dir.Read("重命名2017年3月9日8时5分.xls"), "");
}

TEST_F(Export, FailureNamesThePathAndTheReason) {
  // The message gives the full path, then the system's reason on its own line.
  fake.dialogs.folder_answers = {dir.str() + "/missing"};  // removed after it was chosen
  ExportNames(fake.env);
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(fake.dialogs.messages[0].text,
            "导出失败：" + dir.str() + "/missing/重命名2017年3月9日8时5分.xls\nNo such file or directory");
  EXPECT_EQ(fake.dialogs.messages[0].caption, "提示");
}

TEST_F(Export, CancelledDialogWritesNothingAndSaysNothing) {
  // The empty answer would give "/重命名…": a file system that records every call shows that none is made.
  struct Recorder : testing::NoPrimitives {
    std::unique_ptr<DirectorySearch> FindFirst(const std::string&, std::string_view, FindEntry*, std::string*) override {
      ++calls;
      return nullptr;
    }
    // Every override counts the call and refuses it, so any file-system access would show in
    // calls.
    bool Inspect(const std::string&, bool, Entry*, std::string* reason) override { return ++calls, Refuse(reason); }
    std::unique_ptr<NewFile> CreateBeside(const std::string&, const SourceFile*, std::string* reason) override {
      return ++calls, Refuse(reason), nullptr;
    }
    Renamed Rename(const std::string&, const std::string&, std::string* reason) override {
      return ++calls, Refuse(reason), Renamed::kFailed;
    }
    int calls = 0;
  };
  testing::FilesOver<Recorder> recorded;
  Recorder& recorder = *recorded.primitives;
  FakeEnv cancelled(recorded.files);
  cancelled.controls[Box::OldNames] = "a\r\n";
  // No folder answer is queued, so the dialog is cancelled: it is still shown once, but nothing is
  // written and no message appears.
  ExportNames(cancelled.env);
  EXPECT_EQ(recorder.calls, 0);
  EXPECT_TRUE(cancelled.dialogs.messages.empty());
  EXPECT_EQ(cancelled.dialogs.prompts.size(), 1u);
}

}  // namespace
}  // namespace qm
