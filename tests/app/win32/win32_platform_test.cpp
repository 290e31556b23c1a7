// The Win32 file-system layer and the actions on it, with the real Win32 calls (run under Wine with code page
// 936 here), against real directories.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <utility>

#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "rename/export_names.h"
#include "rename/folder_actions.h"
#include "rename/name_list.h"
#include "rename/read_names.h"
#include "rename/run_batch.h"
#include "app/win32/code_page_texts.h"
#include "rename/texts.h"
#include "support/case_watch.h"
#include "support/fake_window.h"
#include "win32_support.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::ShortNameOf;
using testing::Win32TempDir;
using Names = std::set<std::string>;

// The program's texts as the Windows program shows and writes them: GBK bytes, converted once from the UTF-8
// table, whatever the system's code page; the text of a slot and the ASCII stay as they are.
TEST(Texts, AreGbkBytes) {
  EXPECT_EQ(GetACP(), 936u);
  const Texts& texts = win32::CodePageTexts();
  EXPECT_EQ(texts.export_file_name, "\xD6\xD8\xC3\xFC\xC3\xFB{1}.xls");
  EXPECT_EQ(texts.date, "{1}\xC4\xEA{2}\xD4\xC2{3}\xC8\xD5");
  EXPECT_EQ(texts.hour + texts.minute + texts.second, "{1}\xCA\xB1{1}\xB7\xD6{1}\xC3\xEB");
  EXPECT_EQ(texts.export_done, "\xB5\xBC\xB3\xF6\xCD\xEA\xB3\xC9\xA3\xAC\xCE\xC4\xBC\xFE\xC3\xFB\xCE\xAA\xA3\xBA{1}");
  EXPECT_EQ(texts.notice_caption, "\xCC\xE1\xCA\xBE");
  EXPECT_EQ(texts.export_prompt, "\xC7\xEB\xD1\xA1\xD4\xF1\xB1\xA3\xB4\xE6\xB5\xC4\xCE\xC4\xBC\xFE\xC4\xBF\xC2\xBC");
  EXPECT_EQ(texts.file_system.not_regular_file.substr(0, 4), "\xB2\xBB\xCA\xC7");  // 不是
  EXPECT_EQ(texts.window_title, "Quindrel Morvask");
  EXPECT_EQ(win32::InCodePage("\xED\x95\x9C", 936), "?");  // what GBK lacks (한) shows as its default character
  // The messages with their slots filled, byte for byte as the window shows them.
  const std::pair<std::string, std::string_view> filled[] = {
      {FillCounts(texts.batch_cancelled, {3, 1, 12}), "\xD2\xD1\xC8\xA1\xCF\xFB\xA3\xBA\xCD\xEA\xB3\xC9 3 \xB8\xF6\xA3\xAC\xCA\xA7\xB0\xDC 1 \xB8\xF6\xA3\xAC\xCE\xB4\xB4\xA6\xC0\xED 12 \xB8\xF6"},  // 已取消：完成 3 个，失败 1 个，未处理 12 个
      {FillCounts(texts.failed_count, {2}), "\xC6\xE4\xD6\xD0 2 \xB8\xF6\xCE\xC4\xBC\xFE\xCE\xB4\xC4\xDC\xB4\xA6\xC0\xED\xA3\xBA"},  // 其中 2 个文件未能处理：
      {Fill(texts.failed_pair, {"a", "b", "r"}), "a \xA1\xFA b\xA3\xBAr"},  // a → b：r
      {FillCounts(texts.progress_count, {5, 10}), "\xD2\xD1\xCD\xEA\xB3\xC9 5 / 10"},  // 已完成 5 / 10
      {Fill(texts.progress_new_name, {"b"}), "\xA1\xFA b"},  // → b
      {texts.cancelling, "\xD5\xFD\xD4\xDA\xC8\xA1\xCF\xFB\xA1\xAD"},  // 正在取消…
      {Fill(texts.not_flushed, {"x"}), "\xCE\xB4\xC4\xDC\xBD\xAB\xC4\xBF\xC2\xBC\xD0\xB4\xC8\xEB\xB4\xC5\xC5\xCC\xA3\xBAx"},  // 未能将目录写入磁盘：x
      {Fill(texts.action_failed, {"x"}), "\xB2\xD9\xD7\xF7\xB3\xF6\xB4\xED\xA3\xAC\xD2\xD1\xD6\xD0\xD6\xB9\xA3\xBAx"},  // 操作出错，已中止：x
      {texts.new_name_climbs_out, "\xD0\xC2\xCE\xC4\xBC\xFE\xC3\xFB\xD6\xD0\xB5\xC4\xA1\xB0..\xA1\xB1\xD6\xB8\xCF\xF2\xC4\xBF\xC2\xBC\xD6\xAE\xCD\xE2\xA3\xAC\xCE\xB4\xB4\xA6\xC0\xED"},  // 新文件名中的“..”指向目录之外，未处理
  };
  for (const auto& [actual, expected] : filled) EXPECT_EQ(actual, expected);
}

TEST(RunDirectory, CutsAtTheRealSeparatorAfterA5CTrailByte) {
  const PathRules rules = NativePathRules();
  EXPECT_EQ(CutBeforeLastSeparator("D:\\\xE2\x5C\\app.exe", rules), "D:\\\xE2\x5C");  // 怽 is E2 5C
  EXPECT_EQ(CutBeforeLastSeparator("D:\\app.exe", rules), "D:");

  // The program itself, copied into a folder whose name ends in 怽 and run from there.
  Win32TempDir dir;
  const std::string folder = dir / "\xE2\x5C";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  char self[4096];
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string copy = folder + "\\probe.exe";
  ASSERT_TRUE(CopyFileA(self, copy.c_str(), FALSE)) << GetLastError();
  const std::string out = dir / "out.txt";
  std::string command = "\"" + copy + "\" --write-run-directory \"" + out + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, 500000);  // a hang, not a busy machine: under the case's own limit
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(dir.Read("out.txt"), folder);
}

TEST(FileSystem, MoveNeverReplacesAndCopyReplaces) {
  Win32TempDir dir;
  auto files = MakeNativeFileSystem();
  dir.Write("a", "A");
  dir.Write("\xD6\xD0.txt", "Z");  // 中.txt
  std::string reason;
  EXPECT_FALSE(files->Move(dir / "a", dir / "\xD6\xD0.txt", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(dir.Read("\xD6\xD0.txt"), "Z");
  EXPECT_TRUE(files->Copy(dir / "a", dir / "\xD6\xD0.txt", &reason));
  EXPECT_EQ(dir.Read("\xD6\xD0.txt"), "A");
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_TRUE(files->Move(dir / "a", dir / "\xE2\x5C.txt", &reason));
  EXPECT_EQ(dir.Names(), (Names{"\xD6\xD0.txt", "\xE2\x5C.txt"}));
  EXPECT_FALSE(files->Move(std::string(dir / "x") + std::string("\0y", 2), dir / "z", &reason));
}

TEST(FileSystem, WriteFileEmptiesAndReportsFailure) {
  Win32TempDir dir;
  auto files = MakeNativeFileSystem();
  std::string reason;
  ASSERT_TRUE(files->WriteFile(dir / "x.xls", "a\r\nb\r\n", &reason));
  EXPECT_EQ(dir.Read("x.xls"), "a\r\nb\r\n");
  ASSERT_TRUE(files->WriteFile(dir / "x.xls", "", &reason));
  EXPECT_EQ(dir.Read("x.xls"), "");
  EXPECT_FALSE(files->WriteFile(dir / "missing\\x.xls", "a", &reason));
  EXPECT_FALSE(reason.empty());
}

class Actions : public ::testing::Test {
 protected:
  Actions() : files(MakeNativeFileSystem()), fake(*files, texts) {
    files->UseTexts(texts.file_system);
    fake.controls[Box::Folder] = dir.str();
  }
  const Texts& texts = win32::CodePageTexts();
  std::set<std::string> Listed(const std::string& suffix) {
    fake.controls[Box::Suffix] = suffix;
    ReadNames(fake.env);
    const std::vector<std::string_view> names = SplitNameList(fake.controls[Box::OldNames]);
    return {names.begin(), names.end()};
  }
  Win32TempDir dir;
  std::unique_ptr<FileSystem> files;
  FakeEnv fake;
};

TEST_F(Actions, ReadNamesWithSuffixes) {
  for (const char* name : {"a.txt", "B.TXT", "d.txt.bak", "e..txt", "noext", "\xD6\xD0\xCE\xC4.txt", "\xE2\x5C.txt"})
    dir.Write(name);
  CreateDirectoryA((dir / "sub.txt").c_str(), nullptr);
  EXPECT_EQ(Listed(""), (Names{"a.txt", "B.TXT", "d.txt.bak", "e..txt", "noext", "\xD6\xD0\xCE\xC4.txt", "\xE2\x5C.txt"}));
  EXPECT_EQ(Listed("txt"), (Names{"a.txt", "B.TXT", "e..txt", "\xD6\xD0\xCE\xC4.txt", "\xE2\x5C.txt"}));
  EXPECT_EQ(Listed(".txt"), Names{"e..txt"});
  EXPECT_EQ(Listed("jpg"), Names{});
  EXPECT_EQ(fake.controls[Box::OldNames], "");
}

// The system's own search for "*.txt" also matches the short names ("C~1.TXT" of "c.txte"), and on NTFS "*.doc"
// lists "a.docx": the listing shows the names whose own suffix matches, "?" taking one character of code page 936.
TEST_F(Actions, ASuffixMatchesTheNamesOwnSuffixNeverAShortName) {
  const char* const long_names[] = {"c.txte", "report.txt2", "long name.txtx", "\xB1\xA8\xB8\xE6.docx"};  // 报告.docx
  for (const char* name : long_names) dir.Write(name);
  for (const char* name : {"a.txt", "x.\xD5\xD5", "x.ab", "c.t"}) dir.Write(name);  // x.照
  for (const char* name : long_names) {
    if (ShortNameOf(dir / name).empty())
      std::printf("no short name for \"%s\" here: its suffix is matched alone\n", name);
  }
  EXPECT_EQ(Listed("txt"), Names{"a.txt"});
  EXPECT_EQ(Listed("TXT"), Names{"a.txt"});
  EXPECT_EQ(Listed("doc"), Names{});
  EXPECT_EQ(Listed("?"), (Names{"x.\xD5\xD5", "c.t"}));
  EXPECT_EQ(Listed("t*"), (Names{"a.txt", "c.txte", "report.txt2", "long name.txtx", "c.t"}));
}

TEST_F(Actions, NamesTheCodePageCannotHoldAreLeftOut) {
  // The A listing gives an emoji or a Korean syllable as "?" and may give "À" as its best fit "A": a list
  // holding those would name no file, or another one. Created through the W calls, as another program would.
  for (const wchar_t* name : {L"\U0001F600.txt", L"\uD55C.txt", L"\u00C0.txt"}) {
    const HANDLE file = CreateFileW((std::wstring(dir.str().begin(), dir.str().end()) + L"\\" + name).c_str(),
                                    GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
  }
  dir.Write("A.txt", "A");
  dir.Write("\xD6\xD0.txt", "Z");  // 中.txt: in the code page
  EXPECT_EQ(Listed("txt"), (Names{"A.txt", "\xD6\xD0.txt"}));
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  const std::string& text = fake.dialogs.messages[0].text;
  EXPECT_EQ(text.rfind(FillCounts(texts.left_out, {3}), 0), 0u) << text;
  EXPECT_NE(text.find("\n?.txt"), std::string::npos) << text;
}

TEST_F(Actions, AFolderThatCannotBeListedIsReported) {
  fake.controls[Box::Folder] = dir / "missing";
  EXPECT_EQ(Listed(""), Names{});
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(fake.dialogs.messages[0].text.rfind(Fill(texts.listing_failed, {dir / "missing", ""}), 0), 0u);
  fake.dialogs.messages.clear();
  fake.controls[Box::Folder] = dir.str();
  EXPECT_EQ(Listed("none"), Names{});  // a folder with no matching file: silent
  EXPECT_TRUE(fake.dialogs.messages.empty());
}

TEST_F(Actions, NamesThatLeaveTheFolderFail) {
  Win32TempDir root;
  CreateDirectoryA((root / "src").c_str(), nullptr);
  CreateDirectoryA((root / "src\\sub").c_str(), nullptr);
  root.Write("src\\a", "A");
  root.Write("src\\b", "B");
  root.Write("src\\c", "C");
  root.Write("victim", "V");
  fake.controls[Box::Folder] = root / "src";
  fake.controls[Box::OldNames] = "a\r\nb\r\n..\\victim\r\nc\r\na\r\nb\r\n";
  fake.controls[Box::NewNames] = "..\\x\r\nsub/../../y\r\nz\r\nC:w\r\nsub\\a2\r\n\\\\server\\share\\b\r\n";
  RunBatch(fake.env);
  EXPECT_EQ(root.Names(), (Names{"src", "victim"}));
  EXPECT_EQ(root.Read("src\\sub\\a2"), "A");
  EXPECT_EQ(root.Read("src\\b"), "B");
  EXPECT_EQ(root.Read("src\\c"), "C");
  const std::string& text = fake.dialogs.messages.back().text;
  EXPECT_NE(text.find(FillCounts(texts.failed_count, {5})), std::string::npos) << text;
  EXPECT_NE(text.find(Fill(texts.failed_pair, {"a", "..\\\\x", texts.new_name_climbs_out})), std::string::npos) << text;
  EXPECT_NE(text.find(Fill(texts.failed_pair, {"c", "C:w", texts.new_name_absolute})), std::string::npos) << text;
}

TEST_F(Actions, RenameBatchReportsTheFailedPair) {
  dir.Write("a", "A");
  dir.Write("b", "B");
  fake.controls[Box::OldNames] = "a\r\nb\r\n";
  fake.controls[Box::NewNames] = "b\r\n\xD2\xD2\r\n";  // 乙
  RunBatch(fake.env);
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(dir.Read("\xD2\xD2"), "B");
  const std::string& text = fake.dialogs.messages.back().text;
  EXPECT_EQ(text.rfind(texts.batch_done + "\n" + FillCounts(texts.failed_count, {1}), 0), 0u) << text;
  EXPECT_NE(text.find("\n" + Fill(texts.failed_pair, {"a", "b", ""})), std::string::npos);
}

TEST_F(Actions, CopyBatchAndExport) {
  Win32TempDir target;
  dir.Write("a", "A");
  target.Write("x", "old");
  fake.controls[Box::Target] = target.str();
  fake.controls[Box::OldNames] = "a\r\n";
  fake.controls[Box::NewNames] = "x";
  RunBatch(fake.env);
  EXPECT_EQ(target.Read("x"), "A");
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(fake.dialogs.messages.back().text, texts.batch_done);

  fake.dialogs.folder_answers = {target.str()};
  ExportNames(fake.env);
  // 重命名2017年3月9日8时5分.xls in GBK
  const std::string name = "\xD6\xD8\xC3\xFC\xC3\xFB" "2017\xC4\xEA" "3\xD4\xC2" "9\xC8\xD5" "8\xCA\xB1" "5\xB7\xD6.xls";
  EXPECT_EQ(target.Read(name), "a\r\n");
  EXPECT_EQ(fake.dialogs.messages.back().text, Fill(texts.export_done, {name}));
}

// With the target folder the source folder, a copy never replaces a file that the batch still has to copy,
// also through another letter case of its name; a copy onto the file itself leaves it as it was.
TEST_F(Actions, CopyBatchIntoTheSourceFolderLosesNoSource) {
  dir.Write("a", "A");
  dir.Write("b", "B");
  dir.Write("c", "C");
  fake.controls[Box::Target] = dir.str() + "\\.";
  fake.controls[Box::OldNames] = "a\r\nb\r\nc\r\n";
  fake.controls[Box::NewNames] = "b\r\nA\r\nC\r\n";
  RunBatch(fake.env);
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(dir.Read("b"), "B");
  EXPECT_EQ(dir.Read("c"), "C");
  EXPECT_EQ(dir.Names(), (Names{"a", "b", "c"}));
  const std::string& text = fake.dialogs.messages.back().text;
  EXPECT_EQ(text.rfind(texts.batch_done + "\n" + FillCounts(texts.failed_count, {2}), 0), 0u) << text;
  EXPECT_NE(text.find(texts.target_is_a_source), std::string::npos) << text;
}

// A pair whose new name is another file's short 8.3 name fails with its reason, in the window's code page, in a
// rename batch and in a copy batch into the same folder; the other file stays as it was.
TEST_F(Actions, APairToAnotherFilesShortNameFailsWithItsReason) {
  dir.Write("quarterly report.txt", "report");
  dir.Write("a.txt", "a");
  const std::string short_name = ShortNameOf(dir / "quarterly report.txt");
  if (short_name.empty()) {
    std::printf("this volume keeps no short names: a batch to one cannot be shown here\n");
    return;
  }
  for (const std::string& target : {std::string(), dir.str()}) {
    fake.controls[Box::Target] = target;
    fake.controls[Box::OldNames] = "a.txt\r\n";
    fake.controls[Box::NewNames] = short_name + "\r\n";
    RunBatch(fake.env);
    const std::string& text = fake.dialogs.messages.back().text;
    EXPECT_NE(text.find(Fill(texts.failed_pair, {"a.txt", short_name, texts.file_system.short_name})),
              std::string::npos)
        << text;
    EXPECT_EQ(dir.Names(), (Names{"a.txt", "quarterly report.txt"}));
    EXPECT_EQ(dir.Read("quarterly report.txt"), "report");
  }
}

// The browse dialogs show files: a file chosen there stands for its folder, cut at the real separator after a
// folder name whose last byte is the trail byte 0x5C (怽), and the next listing, batch or export works in it.
TEST_F(Actions, AFileChosenInABrowseDialogStandsForItsFolder) {
  const std::string folder = dir / "\xE2\x5C";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << GetLastError();
  const std::string file = folder + "\\a.txt";
  dir.Write("\xE2\x5C\\a.txt", "A");
  fake.dialogs.folder_answers = {file, file, file, folder};
  ChooseSourceFolder(fake.env);
  EXPECT_EQ(fake.controls[Box::Folder], folder);
  ChooseTargetFolder(fake.env);
  EXPECT_EQ(fake.controls[Box::Target], folder);
  EXPECT_EQ(Listed(""), Names{"a.txt"});
  ExportNames(fake.env);
  EXPECT_EQ(fake.dialogs.messages.back().text.rfind(Fill(texts.export_done, {""}), 0), 0u)
      << fake.dialogs.messages.back().text;
  ChooseSourceFolder(fake.env);  // a folder stays itself
  EXPECT_EQ(fake.controls[Box::Folder], folder);
}

}  // namespace
}  // namespace qm

namespace qm::testing {
int KilledBatchChild(const char* spec_path);  // tests/rename/killed_batches_test.cpp
}

// The test program doubles as the probe that the RunDirectory test starts from a folder of its choosing, and as
// the child process that runs a batch for the killed batches test.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--killed-batch") return qm::testing::KilledBatchChild(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--write-run-directory") {
    const std::string directory = qm::RunDirectory();
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    std::fwrite(directory.data(), 1, directory.size(), out);
    std::fclose(out);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  qm::testing::CaseWatch::Install(std::chrono::seconds(600));  // a hang, not a busy machine
  return RUN_ALL_TESTS();
}
