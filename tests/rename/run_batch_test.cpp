/*
 * Drives RunBatch end to end over real temporary folders and checks what the folder holds
 * afterwards and the single message the batch ends with. Renames are tested in a fixture that runs
 * every test twice, once over renameat2 and once over the link/unlink fallback. Copies into a
 * target folder are tested in a second fixture, including copies that land back in the source
 * folder. Recording primitives show that a batch without a folder reaches no file-system call. A
 * threaded runner, with stepped primitives, sets the stop flag just before a chosen step to test
 * cancelling.
 */
#include "rename/run_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "platform/file_system-posix.h"
#include "rename/name_list.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using testing::FakeDialogs;
using testing::FakeEnv;
using testing::TempDir;
using Names = std::set<std::string>;

// The end text of a batch with no failures. Failure reports begin with the same text.
std::string Done() { return ChineseTexts().batch_done; }

// Every rename test runs twice: with renameat2(RENAME_NOREPLACE) and with the link/unlink fallback.
class RenameBatch : public ::testing::TestWithParam<bool> {
 protected:
  // Members start in declaration order: dir, then files, then fake. So *files already exists when
  // fake is built over it, and dir.str() is ready in the body.
  RenameBatch() : files(MakePosixFileSystem({.use_renameat2 = GetParam()})), fake(*files) {
    fake.controls[Box::Folder] = dir.str();
  }
  // The tests read the folder and the messages as soon as this returns.
  void Run(const std::string& old_names, const std::string& new_names) {
    fake.controls[Box::OldNames] = old_names;
    fake.controls[Box::NewNames] = new_names;
    RunBatch(fake.env);
  }
  // Needs at least one message already shown.
  const FakeDialogs::Message& LastMessage() { return fake.dialogs.messages.back(); }
  TempDir dir;
  std::unique_ptr<FileSystem> files;
  FakeEnv fake;
};

TEST_P(RenameBatch, CountMismatchTouchesNothing) {
  dir.Write("a", "A");
  dir.Write("b", "B");
  dir.Write("c", "C");
  Run("a\r\nb\r\nc\r\n", "x\r\ny\r\nz\r\n\r\n");  // a blank line after the new names is a fourth name
  // The mismatch is caught before any pair runs, so all three files keep their names. It shows
  // under the default caption, not the notice caption a finished batch uses.
  EXPECT_EQ(dir.Names(), (Names{"a", "b", "c"}));
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(LastMessage().text, ChineseTexts().count_mismatch);
  EXPECT_EQ(LastMessage().caption, ChineseTexts().default_caption);
}

TEST_P(RenameBatch, EmptyListsEndAtOnce) {
  // Two empty lists make zero pairs on each side. That is no mismatch, so the batch ends with the
  // plain done notice.
  Run("", "");
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_EQ(LastMessage().text, Done());
  EXPECT_EQ(LastMessage().caption, ChineseTexts().notice_caption);
}

TEST_P(RenameBatch, PairsActInListOrderAndNeverReplace) {
  // Each case starts over with a=A and b=B. "a->b fails, b->c": b is still taken when a->b runs,
  // so that pair fails; b->c then moves B to c. Putting b->c first frees b, so a->b succeeds. In
  // the swap, both new names are taken, so both pairs fail. With one new name twice, the second
  // pair finds n taken. A pair whose old and new names match counts as done.
  struct Case {
    const char* label;
    const char* old_names;
    const char* new_names;
    std::map<std::string, std::string> after;  // name -> content
    size_t failed;
  } cases[] = {
      {"a->b fails, b->c", "a\r\nb\r\n", "b\r\nc", {{"a", "A"}, {"c", "B"}}, 1},
      {"b->c then a->b", "b\r\na\r\n", "c\r\nb", {{"b", "A"}, {"c", "B"}}, 0},
      {"a->b, b->a: both taken", "a\r\nb\r\n", "b\r\na\r\n", {{"a", "A"}, {"b", "B"}}, 2},
      {"two pairs, one new name", "a\r\nb\r\n", "n\r\nn\r\n", {{"n", "A"}, {"b", "B"}}, 1},
      {"same old and new name", "a\r\nb\r\n", "a\r\nz\r\n", {{"a", "A"}, {"z", "B"}}, 0},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    fresh.Write("a", "A");
    fresh.Write("b", "B");
    // The fixture's window is reused, so its messages are cleared for the one-message check.
    fake.controls[Box::Folder] = fresh.str();
    fake.dialogs.messages.clear();
    Run(c.old_names, c.new_names);
    std::map<std::string, std::string> after;
    for (const std::string& name : fresh.Names()) after[name] = fresh.Read(name);
    EXPECT_EQ(after, c.after) << c.label;
    ASSERT_EQ(fake.dialogs.messages.size(), 1u) << c.label;
    const std::string& text = LastMessage().text;
    if (c.failed == 0) {
      EXPECT_EQ(text, Done()) << c.label;
    } else {
      // Failed cases are checked only by their count line, since the reasons come from the system.
      EXPECT_NE(text.find("其中 " + std::to_string(c.failed) + " 个文件未能处理："), std::string::npos)
          << c.label << ": " << text;
    }
  }
}

TEST_P(RenameBatch, FailureReportNamesThePairsAndTheReason) {
  dir.Write("a", "A");
  dir.Write("taken", "T");
  // "a" fails because "taken" exists, and "missing" fails because it is absent. The reasons are
  // the system's error texts, listed in pair order after the done text.
  Run("a\r\nmissing\r\n", "taken\r\nnew\r\n");
  EXPECT_EQ(dir.Read("a"), "A");
  EXPECT_EQ(dir.Read("taken"), "T");
  EXPECT_EQ(LastMessage().caption, ChineseTexts().notice_caption);
  EXPECT_EQ(LastMessage().text, Done() +
                                    "\n其中 2 个文件未能处理：\n"
                                    "a → taken：File exists\n"
                                    "missing → new：No such file or directory");
}

TEST_P(RenameBatch, ReportListsTenFailuresThenAnEllipsis) {
  std::string old_names, new_names;
  for (int i = 0; i < 12; ++i) {
    old_names += "gone" + std::to_string(i) + "\r\n";
    new_names += "n" + std::to_string(i) + "\r\n";
  }
  Run(old_names, new_names);
  const std::string& text = LastMessage().text;
  // Twelve pairs fail, but only the first ten are listed: gone9 is shown and gone10 is not.
  EXPECT_NE(text.find("其中 12 个文件未能处理："), std::string::npos);
  EXPECT_NE(text.find("gone9 → n9："), std::string::npos);
  EXPECT_EQ(text.find("gone10"), std::string::npos);
  // The tail is seven bytes: one newline and two three-byte UTF-8 ellipses.
  EXPECT_EQ(text.substr(text.size() - 7), "\n……");
}

TEST_P(RenameBatch, NamesWithSeparatorsEmptyNamesAndNul) {
  dir.Write("a", "A");
  dir.Write("b", "B");
  dir.Write("c", "C");
  dir.Write("x", "X");
  std::filesystem::create_directory(dir / "sub");
  // a goes into the sub-directory; an empty old name would name the directory itself and is refused; an empty
  // new name names the directory; a NUL would cut "x\0y" to "x", another file. The report shows the NUL as
  // "\0", since a message box would end its text there.
  Run(std::string("a\r\n\r\nb\r\nx\0y\r\n", 13), std::string("sub/a2\r\n../moved\r\n\r\nz\r\n"));
  // The 13-byte length keeps the NUL. The pairs are a→sub/a2 (done), ""→../moved (refused), b→""
  // (fails) and "x\0y"→z (refused). That makes three failures.
  EXPECT_EQ(dir.Read("sub/a2"), "A");
  // b stays because the empty new name could not take it, and x stays because the NUL name was
  // refused.
  EXPECT_EQ(dir.Names(), (Names{"b", "c", "sub", "x"}));
  // The folder itself was not moved by the empty old name.
  EXPECT_TRUE(std::filesystem::exists(dir.path()));
  const std::string& text = LastMessage().text;
  EXPECT_NE(text.find("其中 3 个文件未能处理："), std::string::npos) << text;
  EXPECT_NE(text.find(" → ../moved：" + ChineseTexts().empty_old_name), std::string::npos) << text;
  EXPECT_NE(text.find("x\\0y → z：" + ChineseTexts().nul_in_name), std::string::npos) << text;
}

TEST_P(RenameBatch, HugeListsAndAHugeName) {
  // A million names split and pair; a single pasted line of 10 MB is a name no file system takes, and the end
  // message shows it cut short, at a character boundary.
  std::string million;
  for (int i = 0; i < 1000000; ++i) million += "n\r\n";
  // A trailing separator adds no name, so this is exactly one million.
  EXPECT_EQ(SplitNameList(million).size(), 1000000u);
  dir.Write("a", "A");
  std::string huge;
  while (huge.size() < (10u << 20)) huge += "照片";
  Run("a\r\n", huge);
  EXPECT_EQ(dir.Read("a"), "A");
  const std::string& text = LastMessage().text;
  // The 10 MB name does not carry into the message: the report stays under a thousand bytes.
  EXPECT_LT(text.size(), 1000u);
  const std::string shown = "a → " + huge.substr(0, 255) + "…：File name too long";  // 85 whole characters
  EXPECT_NE(text.find(shown), std::string::npos) << text;
}

TEST(BatchEndMessage, CutsALongGbkNameBetweenCharacters) {
  // GBK rules use '\\' as the separator and treat 0x81–0xFE as lead bytes. So after "x", the 0xD5
  // bytes pair up as characters at offsets 1–2, 3–4 and so on. A cut at 255 bytes keeps "x" and
  // 127 whole characters (1 + 254 bytes), ending on a boundary.
  const PathRules gbk{'\\', [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }};
  const std::string name = "x" + std::string(400, '\xD5');  // "x" then two-byte characters
  const std::string text = BatchEndMessage(1, {{name, "y", "reason"}}, gbk, ChineseTexts());
  EXPECT_NE(text.find("\n" + name.substr(0, 255) + "…" + " → y："), std::string::npos);
}

TEST_P(RenameBatch, SeparatorAfterTheLastNameAddsNoPair) {
  dir.Write("a", "A");
  dir.Write("b", "B");
  // With and without a final separator, both lists hold two names, so no mismatch arises and both
  // files move.
  Run("a\r\nb\r\n", "1\r\n2");
  EXPECT_EQ(dir.Names(), (Names{"1", "2"}));
  EXPECT_EQ(LastMessage().text, Done());
}

TEST_P(RenameBatch, NamesThatLeaveTheFolderFailAndSubFoldersWork) {
  // root/src is the folder; root/outside and root itself must stay as they are.
  TempDir root;
  const std::filesystem::path src = root / "src";
  std::filesystem::create_directories(src / "sub");
  std::filesystem::create_directories(root / "outside");
  for (const char* name : {"src/a", "src/b", "src/c", "src/d", "outside/victim"}) root.Write(name, name);
  fake.controls[Box::Folder] = src.string();
  const std::string absolute = (root / "abs").string();
  // Only d→sub/d2 succeeds. Two new names climb out, two old names climb out, one new name is
  // absolute, and "." and "sub/.." name the folder itself. That makes seven failures. "sub/.." is
  // reported as the folder, not as leaving it.
  Run("a\r\nb\r\n../outside/victim\r\n../src\r\nc\r\n.\r\nsub/..\r\nd\r\n",
      "../escape\r\nsub/../../x\r\nstolen\r\n../moved\r\n" + absolute + "\r\nx\r\ny\r\nsub/d2\r\n");
  // Nothing escaped into root, not even an "abs" file.
  EXPECT_EQ(root.Names(), (Names{"outside", "src"}));
  EXPECT_EQ(std::filesystem::directory_iterator(root / "outside")->path().filename(), "victim");
  EXPECT_EQ(root.Read("src/sub/d2"), "src/d");  // into a sub-folder
  for (const char* name : {"src/a", "src/b", "src/c"}) EXPECT_EQ(root.Read(name), name);
  EXPECT_EQ(LastMessage().text, Done() +
                                    "\n其中 7 个文件未能处理：\n"
                                    "a → ../escape：新文件名中的“..”指向目录之外，未处理\n"
                                    "b → sub/../../x：新文件名中的“..”指向目录之外，未处理\n"
                                    "../outside/victim → stolen：原文件名中的“..”指向目录之外，未处理\n"
                                    "../src → ../moved：原文件名中的“..”指向目录之外，未处理\n"
                                    "c → " +
                                    absolute +
                                    "：新文件名是绝对路径，未处理\n"
                                    ". → x：原文件名指向目录本身，未处理\n"
                                    "sub/.. → y：原文件名指向目录本身，未处理");
}

TEST_P(RenameBatch, ADotDotPartFailsWhereverItIsAsALinkLeadsItElsewhere) {
  // src/sub links to root/far/deep: "sub/../x" climbs back as text, but the system resolves ".." from deep.
  TempDir root;
  std::filesystem::create_directories(root / "src");
  std::filesystem::create_directories(root / "far" / "deep");
  std::filesystem::create_directory_symlink(root / "far" / "deep", root / "src" / "sub");
  for (const char* name : {"src/a", "src/b", "far/victim"}) root.Write(name, name);
  fake.controls[Box::Folder] = (root / "src").string();
  // Every pair with a ".." part fails, even "sub/../x", which stays inside as text. Through the
  // link, sub/.. is root/far, so the system would put x there.
  Run("a\r\nsub/../../far/victim\r\nb\r\n", "sub/../x\r\ny\r\nsub/../sub/../z\r\n");
  EXPECT_EQ(root.Names(), (Names{"far", "src"}));
  EXPECT_EQ(root.Read("far/victim"), "far/victim");
  // No x or z landed in far.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "far"), {}), 2);  // deep and victim only
  EXPECT_EQ(root.Read("src/a"), "src/a");
  EXPECT_EQ(root.Read("src/b"), "src/b");
  EXPECT_EQ(LastMessage().text, Done() +
                                    "\n其中 3 个文件未能处理：\n"
                                    "a → sub/../x：新文件名中的“..”指向目录之外，未处理\n"
                                    "sub/../../far/victim → y：原文件名中的“..”指向目录之外，未处理\n"
                                    "b → sub/../sub/../z：新文件名中的“..”指向目录之外，未处理");
}

TEST_P(RenameBatch, ReportShowsLineBreaksAndControlBytesEscaped) {
  // Only "\r\n" separates names, so the bare "\n" stays inside "x\ny". The report escapes it,
  // along with the tab and byte 0x01.
  Run(std::string("gone\r\nx\ny\r\nt\tab\x01\r\n"), "n1\r\nn2\r\nn3\r\n");
  EXPECT_EQ(LastMessage().text, Done() +
                                    "\n其中 3 个文件未能处理：\n"
                                    "gone → n1：No such file or directory\n"
                                    "x\\ny → n2：No such file or directory\n"
                                    "t\\tab\\x01 → n3：No such file or directory");
}

// The parameter becomes the test-name suffix, so a failure shows which rename path broke.
INSTANTIATE_TEST_SUITE_P(, RenameBatch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "renameat2" : "link_unlink"; });

// Primitives that only note what they were asked to do, so that a test never reaches the real root.
struct RecordingPrimitives : testing::NoPrimitives {
  // Each override records the call and then fails. FindFirst fails by returning nullptr.
  std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view, FindEntry*,
                                             std::string*) override {
    calls.push_back("list " + folder);
    return nullptr;
  }
  bool Inspect(const std::string& path, bool, Entry*, std::string* reason) override {
    calls.push_back("inspect " + path);
    return Refuse(reason);
  }
  std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool, std::string* reason) override {
    calls.push_back("open " + path);
    // The comma operator calls Refuse for its effect on reason, then returns the second operand.
    return Refuse(reason), nullptr;
  }
  Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    calls.push_back("rename " + from + " " + to);
    return Refuse(reason), Renamed::kFailed;
  }
  bool CreateEmpty(const std::string& path, std::string* reason) override {
    calls.push_back("create " + path);
    return Refuse(reason);
  }
  // Every call, in the order it was asked for.
  std::vector<std::string> calls;
};

TEST(RenameBatchWithoutFolder, TouchesNothing) {
  // A cancelled folder dialog leaves the folder box empty: the paths would start at the root.
  for (const char* target : {"", "/elsewhere"}) {
    testing::FilesOver<RecordingPrimitives> files;
    FakeEnv fake(files.files);
    fake.controls[Box::Folder] = "";
    fake.controls[Box::Target] = target;
    fake.controls[Box::OldNames] = "tmp\r\n";
    fake.controls[Box::NewNames] = "moved\r\n";
    RunBatch(fake.env);
    ASSERT_EQ(fake.dialogs.messages.size(), 1u) << target;
    EXPECT_EQ(fake.dialogs.messages.back().text, "请先点击“浏览”选择目录");
    // front() is reached only if the expectation fails, that is, only when calls is non-empty.
    EXPECT_TRUE(files.primitives->calls.empty()) << files.primitives->calls.front();
  }
}

// Setting the target box turns the batch into copying from the folder into the target.
class CopyBatch : public ::testing::Test {
 protected:
  CopyBatch() : files(MakePosixFileSystem()), fake(*files) {
    fake.controls[Box::Folder] = source.str();
    fake.controls[Box::Target] = target.str();
  }
  void Run(const std::string& old_names, const std::string& new_names) {
    fake.controls[Box::OldNames] = old_names;
    fake.controls[Box::NewNames] = new_names;
    RunBatch(fake.env);
  }
  TempDir source, target;
  std::unique_ptr<FileSystem> files;
  FakeEnv fake;
};

TEST_F(CopyBatch, CopiesReplaceTargetsAndLeaveSources) {
  source.Write("a", "A");
  source.Write("b", "B");
  source.Write("c", "C");
  target.Write("x", "old X");
  // Copies replace files: x goes from "old X" to A. y is written by b and then by c, so it ends as
  // C.
  Run("a\r\nb\r\nc\r\n", "x\r\ny\r\ny\r\n");  // the later pair that names y wins
  EXPECT_EQ(source.Names(), (Names{"a", "b", "c"}));
  EXPECT_EQ(target.Names(), (Names{"x", "y"}));
  EXPECT_EQ(target.Read("x"), "A");
  EXPECT_EQ(target.Read("y"), "C");
  EXPECT_EQ(fake.dialogs.messages.back().text, Done());
}

TEST_F(CopyBatch, NewNamesStayInsideTheTargetFolder) {
  source.Write("a", "A");
  std::filesystem::create_directory(target / "sub");
  // Three copies of a. Two new names climb out of the target and fail; sub/z stays inside and is
  // written.
  Run("a\r\na\r\na\r\n", "../x\r\nsub/../../y\r\nsub/z\r\n");
  EXPECT_EQ(target.Read("sub/z"), "A");
  EXPECT_EQ(target.Names(), Names{"sub"});
  // Nothing reached the target's parent folder.
  EXPECT_FALSE(std::filesystem::exists(target.path().parent_path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(target.path().parent_path() / "y"));
  EXPECT_NE(fake.dialogs.messages.back().text.find("其中 2 个文件未能处理"), std::string::npos);
}

TEST_F(CopyBatch, OneSpaceAsTargetSelectsCopying) {
  source.Write("a", "A");
  fake.controls[Box::Target] = " ";
  Run("a\r\n", "b\r\n");
  // Even a single space selects copying. " " is then a relative folder, so the pair fails, and a
  // is not renamed either.
  EXPECT_EQ(source.Names(), Names{"a"});  // " /b" cannot be written here: the pair fails, nothing is renamed
  EXPECT_NE(fake.dialogs.messages.back().text.find("a → b："), std::string::npos);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Copying into the source folder itself: a copy never replaces a file that the batch copies, in any order;
// a copy onto the file itself, by another spelling of its folder or by a hard link, leaves it as it was.
TEST(CopyIntoTheSourceFolder, NeverReplacesTheBatchsOwnSources) {
  struct Case {
    const char* label;
    const char* old_names;
    const char* new_names;
    std::map<std::string, std::string> after;
    size_t failed;
  } cases[] = {
      {"swap", "a\r\nb\r\n", "b\r\na\r\n", {{"a", "A"}, {"b", "B"}}, 2},
      {"chain", "a\r\nb\r\n", "b\r\nc\r\n", {{"a", "A"}, {"b", "B"}, {"c", "B"}}, 1},
      {"to a new name", "a\r\n", "z\r\n", {{"a", "A"}, {"b", "B"}, {"z", "A"}}, 0},
      {"onto itself", "a\r\n", "a\r\n", {{"a", "A"}, {"b", "B"}}, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("a", "A");
    dir.Write("b", "B");
    auto files = MakePosixFileSystem();
    testing::FakeEnv fake(*files);
    fake.controls[Box::Folder] = dir.str();
    // "/." spells the same folder differently, so the guard must compare folders rather than their
    // text.
    fake.controls[Box::Target] = dir.str() + "/.";  // the same folder, spelled otherwise
    fake.controls[Box::OldNames] = c.old_names;
    fake.controls[Box::NewNames] = c.new_names;
    RunBatch(fake.env);
    std::map<std::string, std::string> after;
    for (const std::string& name : dir.Names()) after[name] = dir.Read(name);
    EXPECT_EQ(after, c.after) << c.label;
    const std::string& text = fake.dialogs.messages.back().text;
    if (c.failed == 0) {
      EXPECT_EQ(text, Done()) << c.label;
    } else {
      EXPECT_NE(text.find("其中 " + std::to_string(c.failed) + " 个文件未能处理："), std::string::npos) << text;
      // A refused copy is reported with the target-is-a-source reason.
      EXPECT_NE(text.find(ChineseTexts().target_is_a_source), std::string::npos) << text;
    }
  }
}

TEST(CopyIntoTheSourceFolder, TheFileItselfStaysExactlyAsItWas) {
  TempDir dir;
  dir.Write("a", "A");
  // "hard" is a second name for a's file, and "again" leads back into dir by a link.
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  std::filesystem::create_directory_symlink(dir.path(), dir / "again");
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  // a gets set times, so an unchanged mtime later shows the file was not rewritten.
  utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0);
  struct stat before;
  stat((dir / "a").c_str(), &before);
  auto files = MakePosixFileSystem();
  // Each spelling of the same folder is tried: a trailing slash, "/./" and the linked path. Both
  // copies, a→a and a→hard, land on a's own file.
  for (const std::string& target : {dir.str() + "/", dir.str() + "/./", dir.str() + "/again"}) {
    testing::FakeEnv fake(*files);
    fake.controls[Box::Folder] = dir.str();
    fake.controls[Box::Target] = target;
    fake.controls[Box::OldNames] = "a\r\na\r\n";
    fake.controls[Box::NewNames] = "a\r\nhard\r\n";
    RunBatch(fake.env);
    EXPECT_EQ(fake.dialogs.messages.back().text, Done()) << target;
  }
  struct stat after;
  stat((dir / "a").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mtim.tv_sec, 1234567890);
  // An unchanged ctime shows that no write, rename or attribute change touched the inode.
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(dir.Read("a"), "A");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Runs the batch's pairs on a thread of their own, as the windows do, and keeps the batch's stop flag for a test
// to set as the user's cancel would.
struct ThreadRunner : BatchRunner {
  // Holding the stop flag here lets CancellingAt's hook set it from inside work. The join makes
  // Run block until every pair has run.
  void Run(BatchProgress& progress, const std::function<void()>& work) override {
    stop = &progress.stop;
    std::thread(work).join();
    total_seen = progress.total;
  }
  size_t total_seen = 0;
  // Null until Run. The hook dereferences it, which works only because steps run inside work.
  std::atomic<bool>* stop = nullptr;
};

// The real primitives, with the user's cancel arriving just before the `cancel_at`th step of the kind `step`.
std::unique_ptr<FileSystem> CancellingAt(const std::string& step, int cancel_at, ThreadRunner& runner) {
  auto stepped = std::make_unique<testing::SteppedPrimitives>(MakePosixPrimitives());
  // Counts the steps of one kind and sets the stop flag before the cancel_at-th. It returns
  // nothing, and that step goes ahead.
  stepped->before = [step, cancel_at, seen = 0, &runner](const std::string& kind,
                                                         const std::string&) mutable -> std::optional<std::string> {
    if (kind == step && ++seen == cancel_at) *runner.stop = true;
    return std::nullopt;
  };
  return FileSystemOver(std::move(stepped));
}

TEST(CancelledBatch, ARenameInFlightCompletesAndTheRestIsNotTried) {
  TempDir dir;
  std::string old_names, new_names;
  for (int i = 0; i < 10; ++i) {
    dir.Write("f" + std::to_string(i), std::to_string(i));
    old_names += "f" + std::to_string(i) + "\r\n";
    new_names += "g" + std::to_string(i) + "\r\n";
  }
  old_names += "missing\r\n";
  new_names += "x\r\n";
  ThreadRunner runner;
  // There are 11 pairs. The stop arrives before the fourth rename, which still completes. So 4 are
  // done and 7 are untried, the missing pair among them.
  const std::unique_ptr<FileSystem> files = CancellingAt("rename", 4, runner);  // the fourth pair's rename
  testing::FakeEnv fake(*files);
  fake.env.runner = &runner;
  fake.controls[Box::Folder] = dir.str();
  fake.controls[Box::OldNames] = old_names;
  fake.controls[Box::NewNames] = new_names;
  RunBatch(fake.env);
  // Every pair is counted in the total, even the ones never tried.
  EXPECT_EQ(runner.total_seen, 11u);
  EXPECT_EQ(fake.dialogs.messages.back().text, "已取消：完成 4 个，失败 0 个，未处理 7 个");
  EXPECT_EQ(dir.Names(), (Names{"g0", "g1", "g2", "g3", "f4", "f5", "f6", "f7", "f8", "f9"}));
}

TEST(CancelledBatch, ACopyInFlightStopsAndLeavesNothing) {
  TempDir source, target;
  source.Write("a", "A");
  source.Write("big", std::string(32 << 20, 'b'));
  source.Write("c", "C");
  ThreadRunner runner;
  // "gone" has already failed. The stop comes before the open for "big", so its copy stops and c
  // is never tried.
  const std::unique_ptr<FileSystem> files = CancellingAt("open", 2, runner);  // the second pair's copy
  testing::FakeEnv fake(*files);
  fake.env.runner = &runner;
  fake.controls[Box::Folder] = source.str();
  fake.controls[Box::Target] = target.str();
  fake.controls[Box::OldNames] = "gone\r\nbig\r\nc\r\n";
  fake.controls[Box::NewNames] = "x\r\nbig\r\nc\r\n";
  RunBatch(fake.env);
  const std::string& text = fake.dialogs.messages.back().text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "已取消：完成 0 个，失败 1 个，未处理 2 个");
  EXPECT_NE(text.find("gone → x："), std::string::npos) << text;
  // The part of big that was copied is not left in the target.
  EXPECT_EQ(target.Names(), Names{});
  EXPECT_EQ(source.Names(), (Names{"a", "big", "c"}));
}

}  // namespace
}  // namespace qm
