// Links, races and case detours: a file stays where it was or goes where it was asked, whatever another
// program does between two steps (a sync client recreating a name, an editor saving a new version), whatever
// links lead the names elsewhere, and whatever letter case the folder ignores. The races are reached exactly
// through the primitives (SteppedPrimitives); the folders are real.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

#include "platform/file_sequences.h"
#include "platform/file_system-posix.h"
#include "platform/journal_store.h"
#include "rename/recover_batches.h"
#include "rename/run_action.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "rename/texts.h"
#include "support/budget.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm {
namespace {

using testing::Budget;
using testing::FakeEnv;
using testing::SteppedPrimitives;
using testing::TempDir;
using Names = std::set<std::string>;

// Every file in `dir` with its contents, the program's temporary files among them.
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : dir.Names()) contents[name] = dir.Read(name);
  return contents;
}

// The names directly inside `folder`.
Names NamesIn(const std::filesystem::path& folder) {
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Saves `content` as `path` the way editors do: a new file, renamed over the old one.
void SaveAsAnEditorDoes(const std::filesystem::path& path, const std::string& content) {
  const std::filesystem::path temporary = path.string() + ".saving";
  std::ofstream(temporary, std::ios::binary) << content;
  std::filesystem::rename(temporary, path);
}

struct Stepped {
  Stepped() {
    auto real = std::make_unique<SteppedPrimitives>(MakePosixPrimitives());
    steps = real.get();
    files = FileSystemOver(std::move(real));
  }
  SteppedPrimitives* steps;
  std::unique_ptr<FileSystem> files;
};

std::string RunIn(FileSystem& files, const std::string& source, const std::string& target, const std::string& old_names,
                  const std::string& new_names) {
  FakeEnv fake(files);
  fake.controls[Box::Folder] = source;
  fake.controls[Box::Target] = target;
  fake.controls[Box::OldNames] = old_names;
  fake.controls[Box::NewNames] = new_names;
  RunBatch(fake.env);
  return fake.dialogs.messages.back().text;
}

// The copy of a link reads the file it leads to: that file is a source of the batch, and no other pair's copy
// may replace it first.
TEST(LinkedSources, AreKnownByTheFileTheCopyReads) {
  QM_NEEDS(symlinks, "symbolic links");
  TempDir dir;
  dir.Write("a", "ORIGINAL");
  dir.Write("b", "B");
  std::filesystem::create_symlink("a", dir / "lnk");
  auto files = MakePosixFileSystem();
  const std::string text = RunIn(*files, dir.str(), dir.str(), "b\r\nlnk\r\n", "a\r\nc\r\n");
  EXPECT_EQ(dir.Read("a"), "ORIGINAL");
  EXPECT_EQ(dir.Read("c"), "ORIGINAL");
  EXPECT_EQ(dir.Read("b"), "B");
  EXPECT_NE(text.find("b → a：" + ChineseTexts().target_is_a_source), std::string::npos) << text;
}

// On a folder that keeps case, "photo.jpg" and "PHOTO.JPG" are two files: the pair fails at once, and the file
// never leaves its name, not even for a moment under a temporary one.
TEST(CaseDetour, TwoFilesWhoseNamesDifferInCaseStayAsTheyAre) {
  if (testing::CurrentTestFileSystem().ignores_case) {
    GTEST_SKIP() << testing::CurrentTestFileSystem().kind << " ignores case: two such files cannot exist there";
  }
  TempDir dir;
  dir.Write("photo.jpg", "small");
  dir.Write("PHOTO.JPG", "CAPITAL");
  Stepped stepped;
  std::string reason;
  EXPECT_FALSE(stepped.files->Move(dir.str() + "/photo.jpg", dir.str() + "/PHOTO.JPG", &reason));
  EXPECT_EQ(reason, std::strerror(EEXIST));
  EXPECT_EQ(stepped.steps->Logged("rename"), std::vector<std::string>{dir.str() + "/photo.jpg"});
  EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"PHOTO.JPG", "CAPITAL"}, {"photo.jpg", "small"}}));
}

// Letters beyond ASCII change case too where the file system folds them.
TEST(CaseDetour, TakesLettersBeyondAscii) {
  QM_NEEDS(ignores_case, "names that ignore case");
  TempDir dir;
  dir.Write("\xC3\xA9.txt", "e acute");  // é
  struct stat st;
  if (stat((dir / "\xC3\x89.txt").c_str(), &st) != 0) {  // É
    GTEST_SKIP() << testing::CurrentTestFileSystem().kind << " folds ASCII letters only: not shown here";
  }
  auto files = MakePosixFileSystem();
  std::string reason;
  EXPECT_TRUE(files->Move(dir.str() + "/\xC3\xA9.txt", dir.str() + "/\xC3\x89.txt", &reason)) << reason;
  EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"\xC3\x89.txt", "e acute"}}));
}

namespace {
// Forty files img_100.jpg … in `dir`, and the lists that rename each to its name in capitals (IMG_100.JPG …).
void FortyCaseOnlyRenames(TempDir& dir, std::string* old_names, std::string* new_names, Names* lower, Names* upper) {
  for (int i = 0; i < 40; ++i) {
    const std::string name = "img_" + std::to_string(100 + i) + ".jpg", capitals = "IMG_" + std::to_string(100 + i) + ".JPG";
    dir.Write(name, name);
    *old_names += name + "\r\n";
    *new_names += capitals + "\r\n";
    lower->insert(name);
    upper->insert(capitals);
  }
}
}  // namespace

// A batch of case-only renames on a folder that ignores case reads the folder once to tell what each name is,
// and once more to see that the file system took the new spellings: never once or more for each pair (8,000
// such renames on exFAT through FUSE took eight times as long as 8,000 plain ones).
TEST(CaseDetour, ABatchReadsItsFolderOnceToDecideAndOnceToCheck) {
  QM_NEEDS(ignores_case, "names that ignore case");
  TempDir dir;
  std::string old_names, new_names;
  Names lower, expected;
  FortyCaseOnlyRenames(dir, &old_names, &new_names, &lower, &expected);
  Stepped stepped;
  FakeEnv fake(*stepped.files);
  fake.controls[Box::Folder] = dir.str();
  fake.controls[Box::OldNames] = old_names;
  fake.controls[Box::NewNames] = new_names;
  RunBatch(fake.env);
  EXPECT_EQ(fake.dialogs.messages.back().text, "处理结束");
  EXPECT_EQ(dir.Names(), expected);
  const size_t reads = stepped.steps->Logged("list").size() + stepped.steps->Logged("lists").size();
  EXPECT_LE(reads, 2u) << "whole-folder reads for 40 case-only renames";
}

// The undo of such a batch takes the files back through the same listings: each folder read once to decide and
// once to check, never once or more for each pair.
TEST(CaseDetour, AnUndoReadsItsFolderOnceToDecideAndOnceToCheck) {
  QM_NEEDS(ignores_case, "names that ignore case");
  TempDir dir;
  testing::StateDir state;
  std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
  std::string old_names, new_names;
  Names expected, upper;
  FortyCaseOnlyRenames(dir, &old_names, &new_names, &expected, &upper);
  Stepped stepped;
  FakeEnv fake(*stepped.files);
  fake.env.journal = store.get();
  fake.controls[Box::Folder] = dir.str();
  fake.controls[Box::OldNames] = old_names;
  fake.controls[Box::NewNames] = new_names;
  RunBatch(fake.env);
  ASSERT_EQ(fake.dialogs.messages.back().text, "处理结束");
  stepped.steps->log.clear();
  UndoLastBatch(fake.env);
  EXPECT_EQ(fake.dialogs.messages.back().text, "已撤销：恢复 40 个，失败 0 个");
  EXPECT_EQ(dir.Names(), expected);
  const size_t reads = stepped.steps->Logged("list").size() + stepped.steps->Logged("lists").size();
  EXPECT_LE(reads, 2u) << "whole-folder reads to undo 40 case-only renames";
}

// The recovery of such a batch that died halfway decides each pair from one listing of its folder, read once, not
// once for each pair.
TEST(CaseDetour, ARecoveryReadsItsFolderOnceToDecide) {
  QM_NEEDS(ignores_case, "names that ignore case");
  TempDir dir;
  testing::StateDir state;
  std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
  std::string old_names, new_names;
  Names lower, upper;
  FortyCaseOnlyRenames(dir, &old_names, &new_names, &lower, &upper);
  Stepped stepped;
  int renames = 0;
  stepped.steps->before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
    if (step == "rename" && ++renames == 41) throw std::runtime_error("killed");  // halfway through the pairs
    return std::nullopt;
  };
  FakeEnv fake(*stepped.files);
  fake.env.journal = store.get();
  fake.controls[Box::Folder] = dir.str();
  fake.controls[Box::OldNames] = old_names;
  fake.controls[Box::NewNames] = new_names;
  RunAction(RunBatch, fake.env);
  stepped.steps->before = [](const std::string&, const std::string&) { return std::nullopt; };
  stepped.steps->log.clear();
  RecoverBatches(fake.env);
  EXPECT_NE(fake.dialogs.messages.back().text.find("上次批处理未正常结束"), std::string::npos)
      << fake.dialogs.messages.back().text;
  EXPECT_EQ(dir.Names().size(), 40u);  // each file under one of its two names
  const size_t reads = stepped.steps->Logged("list").size() + stepped.steps->Logged("lists").size();
  EXPECT_LE(reads, 2u) << "whole-folder reads to recover a batch of 40 case-only renames";
}

// A listing read earlier misses what another program did since: a name it made meanwhile is read afresh before
// its pair could fail, and the pair takes effect.
TEST(CaseDetour, ANameAnotherProgramMadeMidBatchIsReadAfresh) {
  QM_NEEDS(ignores_case, "names that ignore case");
  TempDir dir;
  dir.Write("a.jpg", "a");
  Stepped stepped;
  bool made = false;
  stepped.steps->before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
    if (step == "rename" && !made && !stepped.steps->Logged("list").empty()) {
      made = true;  // the folder was read for the first pair: the second pair's file appears after that
      dir.Write("c.jpg", "c");
    }
    return std::nullopt;
  };
  FakeEnv fake(*stepped.files);
  fake.controls[Box::Folder] = dir.str();
  fake.controls[Box::OldNames] = "a.jpg\r\nc.jpg\r\n";
  fake.controls[Box::NewNames] = "A.JPG\r\nC.JPG\r\n";
  RunBatch(fake.env);
  EXPECT_EQ(fake.dialogs.messages.back().text, "处理结束");
  EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"A.JPG", "a"}, {"C.JPG", "c"}}));
}

// A case-only rename whose folder a later pair of the same plan renames: its spelling is checked where the folder
// went, not under the folder's old name (where nothing is listed any more, so the pair was reported as a spelling
// the file system did not take, and recorded as failed, though its file was renamed as asked). In a batch and in
// the undo of a batch whose pairs come in the other order.
TEST(CaseDetour, ASpellingInAFolderThatALaterPairRenamesIsCheckedWhereTheFolderWent) {
  QM_NEEDS(ignores_case, "names that ignore case");
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "an undo renames the folder after the case-only rename in it" : "a batch does");
    TempDir dir;
    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    std::filesystem::create_directory(dir / "d");
    dir.Write("d/a.jpg", "a");
    Stepped stepped;
    FakeEnv fake(*stepped.files);
    fake.env.journal = store.get();
    fake.controls[Box::Folder] = dir.str();
    // The undo takes the pairs back last first: the case-only rename in e, then e back to d.
    fake.controls[Box::OldNames] = undo ? "d\r\ne/a.jpg\r\n" : "d/a.jpg\r\nd\r\n";
    fake.controls[Box::NewNames] = undo ? "e\r\ne/A.JPG\r\n" : "d/A.JPG\r\ne\r\n";
    RunBatch(fake.env);
    ASSERT_EQ(fake.dialogs.messages.back().text, "处理结束");
    ASSERT_EQ(dir.Names(), (Names{"e"}));
    EXPECT_EQ(NamesIn(dir / "e"), (Names{"A.JPG"}));
    UndoLastBatch(fake.env);
    EXPECT_EQ(fake.dialogs.messages.back().text, "已撤销：恢复 2 个，失败 0 个");
    EXPECT_EQ(dir.Names(), (Names{"d"}));
    EXPECT_EQ(NamesIn(dir / "d"), (Names{"a.jpg"}));
  }
}

// The undo of case-only renames decides from a listing read at its first pair; another program changes the folder
// after that, as the first pair's rename begins: each pair acts only on what the disk shows when it comes, no file
// is lost or moved that the batch did not leave, and each pair not taken back is said with its reason.
TEST(CaseDetour, AnUndoAfterAnotherProgramChangedTheFolderSinceItsListing) {
  QM_NEEDS(ignores_case, "names that ignore case");
  const Texts texts = ChineseTexts();
  struct Case {
    const char* name;
    // After the listing, at the first step of the first pair's rename (C.JPG's, the undo going last first).
    std::function<void(const std::filesystem::path& folder)> change;
    std::map<std::string, std::string> after;
    std::string message;
  };
  const Case cases[] = {
      {"the file removed", [](const std::filesystem::path& d) { std::filesystem::remove(d / "B.JPG"); },
       {{"a.jpg", "a"}, {"c.jpg", "c"}},
       "已撤销：恢复 2 个，失败 1 个\nB.JPG → b.jpg：" + texts.undo_not_found},
      {"the file replaced by another under the old spelling",
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "B.JPG");
         std::ofstream(d / "b.jpg", std::ios::binary) << "another program's";
       },
       {{"a.jpg", "a"}, {"b.jpg", "another program's"}, {"c.jpg", "c"}},
       "已撤销：恢复 2 个，失败 1 个\nB.JPG → b.jpg：" + FileSystemTexts().changed_since},
      {"the file renamed back by another program",
       [](const std::filesystem::path& d) { std::filesystem::rename(d / "B.JPG", d / "b.jpg"); },
       {{"a.jpg", "a"}, {"b.jpg", "b"}, {"c.jpg", "c"}}, "已撤销：恢复 3 个，失败 0 个"},
      {"the file given a third spelling",
       [](const std::filesystem::path& d) { std::filesystem::rename(d / "B.JPG", d / "B.jpg"); },
       {{"a.jpg", "a"}, {"b.jpg", "b"}, {"c.jpg", "c"}}, "已撤销：恢复 3 个，失败 0 个"},
      {"the folder renamed (and named back after the undo)",
       [](const std::filesystem::path& d) { std::filesystem::rename(d, d.string() + "-moved"); },
       {{"A.JPG", "a"}, {"B.JPG", "b"}, {"C.JPG", "c"}},
       "已撤销：恢复 0 个，失败 3 个\nC.JPG → c.jpg：" + std::string(std::strerror(ENOENT)) + "\nB.JPG → b.jpg：" +
           texts.undo_not_found + "\nA.JPG → a.jpg：" + texts.undo_not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    for (const char* name : {"a", "b", "c"}) dir.Write(std::string(name) + ".jpg", name);
    Stepped stepped;
    FakeEnv fake(*stepped.files);
    fake.env.journal = store.get();
    fake.controls[Box::Folder] = dir.str();
    fake.controls[Box::OldNames] = "a.jpg\r\nb.jpg\r\nc.jpg\r\n";
    fake.controls[Box::NewNames] = "A.JPG\r\nB.JPG\r\nC.JPG\r\n";
    RunBatch(fake.env);
    ASSERT_EQ(fake.dialogs.messages.back().text, "处理结束");
    stepped.steps->log.clear();
    bool changed = false;
    stepped.steps->before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
      if (step == "rename" && !changed && !stepped.steps->Logged("list").empty()) {
        changed = true;  // the undo read the folder for its first pair (C.JPG): the others come after this
        c.change(dir.path());
      }
      return std::nullopt;
    };
    UndoLastBatch(fake.env);
    EXPECT_TRUE(changed);
    if (!std::filesystem::exists(dir.path())) std::filesystem::rename(dir.str() + "-moved", dir.path());
    EXPECT_EQ(fake.dialogs.messages.back().text, c.message);
    EXPECT_EQ(Contents(dir), c.after);
  }
}

// Primitives over a file system that keeps a file's old spelling whatever it is told (so Wine does at times): the
// detour's last step onto `kept` leaves the file under its spelling before the detour.
struct KeepsOldSpelling : SteppedPrimitives {
  KeepsOldSpelling(std::string kept, std::string before)
      : SteppedPrimitives(MakePosixPrimitives()), kept_(std::move(kept)), before_(std::move(before)) {}
  Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    const Renamed renamed = SteppedPrimitives::Rename(from, to, reason);
    if (renamed == Renamed::kDone && to == kept_) std::filesystem::rename(to, before_);
    return renamed;
  }
  std::string kept_, before_;
};

// A spelling that the file system did not take fails its pair with that reason: at once for a rename alone, and
// in the end message of a batch or an undo, which check the spellings from a listing read after their renames.
TEST(CaseDetour, ASpellingTheFileSystemDidNotTakeFailsItsPair) {
  QM_NEEDS(ignores_case, "names that ignore case");
  enum class Where { kAlone, kInABatch, kInAnUndo };
  for (const Where where : {Where::kAlone, Where::kInABatch, Where::kInAnUndo}) {
    SCOPED_TRACE(where == Where::kAlone ? "alone" : where == Where::kInABatch ? "in a batch" : "in an undo");
    TempDir dir;
    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    dir.Write("photo.jpg", "photo");
    dir.Write("other.jpg", "other");
    const std::string reason_text = FileSystemTexts().case_unchanged;
    if (where == Where::kInAnUndo) {  // the batch's renames take; the undo's of photo.jpg does not
      Stepped stepped;
      FakeEnv batch(*stepped.files);
      batch.env.journal = store.get();
      batch.controls[Box::Folder] = dir.str();
      batch.controls[Box::OldNames] = "photo.jpg\r\nother.jpg\r\n";
      batch.controls[Box::NewNames] = "PHOTO.JPG\r\nOTHER.JPG\r\n";
      RunBatch(batch.env);
      ASSERT_EQ(batch.dialogs.messages.back().text, "处理结束");
      std::unique_ptr<FileSystem> files =
          FileSystemOver(std::make_unique<KeepsOldSpelling>(dir.str() + "/photo.jpg", dir.str() + "/PHOTO.JPG"));
      FakeEnv fake(*files);
      fake.env.journal = store.get();
      UndoLastBatch(fake.env);
      EXPECT_EQ(fake.dialogs.messages.back().text, "已撤销：恢复 1 个，失败 1 个\nPHOTO.JPG → photo.jpg：" + reason_text);
      EXPECT_EQ(dir.Names(), (Names{"PHOTO.JPG", "other.jpg"}));
      continue;
    }
    auto primitives = std::make_unique<KeepsOldSpelling>(dir.str() + "/PHOTO.JPG", dir.str() + "/photo.jpg");
    std::unique_ptr<FileSystem> files = FileSystemOver(std::move(primitives));
    if (where == Where::kAlone) {
      std::string reason;
      EXPECT_FALSE(files->Move(dir.str() + "/photo.jpg", dir.str() + "/PHOTO.JPG", &reason));
      EXPECT_EQ(reason, reason_text);
      EXPECT_EQ(dir.Names(), (Names{"other.jpg", "photo.jpg"}));
      continue;
    }
    FakeEnv fake(*files);
    fake.controls[Box::Folder] = dir.str();
    fake.controls[Box::OldNames] = "photo.jpg\r\nother.jpg\r\n";
    fake.controls[Box::NewNames] = "PHOTO.JPG\r\nOTHER.JPG\r\n";
    RunBatch(fake.env);
    EXPECT_EQ(fake.dialogs.messages.back().text,
              "处理结束\n其中 1 个文件未能处理：\nphoto.jpg → PHOTO.JPG：" + reason_text);
    EXPECT_EQ(dir.Names(), (Names{"OTHER.JPG", "photo.jpg"}));
  }
}

// When the second step of a detour cannot be done (another program took the new spelling meanwhile), the file
// goes back to its old name, or, when that was taken too, stays under the temporary name, which the reason
// gives: it is never left there unsaid.
TEST(CaseDetour, ThatCannotFinishGoesBackOrSaysWhereTheFileIs) {
  QM_NEEDS(ignores_case, "names that ignore case");
  for (const bool old_name_taken : {false, true}) {
    TempDir dir;
    dir.Write("photo.jpg", "photo");
    Stepped stepped;
    int renames = 0;
    stepped.steps->before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
      if (step != "rename" || ++renames != 3) return std::nullopt;         // the temporary name to the new one
      if (old_name_taken) dir.Write("photo.jpg", "a sync client's copy");  // the old name is free to take
      return std::string("taken meanwhile");
    };
    std::string reason;
    EXPECT_FALSE(stepped.files->Move(dir.str() + "/photo.jpg", dir.str() + "/PHOTO.JPG", &reason));
    const auto contents = Contents(dir);
    if (!old_name_taken) {
      EXPECT_EQ(reason, "taken meanwhile");
      EXPECT_EQ(contents, (std::map<std::string, std::string>{{"photo.jpg", "photo"}}));
      continue;
    }
    ASSERT_EQ(contents.size(), 2u);
    const std::string parked = contents.begin()->first;  // the temporary name starts with a dot
    ASSERT_EQ(parked.rfind(kTemporaryPrefix, 0), 0u) << parked;
    EXPECT_EQ(contents.at(parked), "photo");
    EXPECT_EQ(contents.at("photo.jpg"), "a sync client's copy");
    EXPECT_EQ(reason, FileSystemTexts().left_under_temporary + dir.str() + "/" + parked);
  }
}

// A move to another file system removes the old name only if it still holds the file that was copied: an editor
// that saves a new version meanwhile keeps it, and the old copy goes again.
TEST(MoveAcrossFileSystems, KeepsANewVersionSavedMeanwhile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "usb");
  dir.Write("report.odt", "version 1");
  Stepped stepped;
  stepped.steps->renames_cross_file_systems = true;
  stepped.steps->before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
    if (step == "remove-if-same") SaveAsAnEditorDoes(dir / "report.odt", "version 2");
    return std::nullopt;
  };
  std::string reason;
  EXPECT_FALSE(stepped.files->Move(dir.str() + "/report.odt", dir.str() + "/usb/report.odt", &reason));
  EXPECT_EQ(reason, FileSystemTexts().source_changed);
  EXPECT_EQ(dir.Names(), (Names{"report.odt", "usb"}));
  EXPECT_EQ(dir.Read("report.odt"), "version 2");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "usb"));
}

// A removal takes the file aside under a temporary name first: a file already under the name it draws (another
// process drew the same one: a child forked from this one draws what this one draws next) does not stop it.
TEST(RemoveIfSame, PassesByAFileUnderTheNameItDrawsToTakeTheFileAside) {
  TempDir dir;
  dir.Write("leftover", "");
  std::unique_ptr<FilePrimitives> files = MakePosixPrimitives();
  TemporaryName(*files, dir.str());  // this thread's names are drawn from now on, and a child's go on alike
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream(TemporaryName(*files, dir.str()), std::ios::binary) << "another's";
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  Entry entry;
  std::string reason;
  ASSERT_TRUE(files->Inspect(dir.str() + "/leftover", false, &entry, &reason));
  EXPECT_EQ(files->RemoveIfSame(dir.str() + "/leftover", entry.id, entry.stamp, &reason), Removed::kDone) << reason;
  const Names names = dir.Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(dir.Read(*names.begin()), "another's");
}

// A source written in place while it is being copied leaves a copy that is half old, half new: it is never
// named, by a copy or by a move, and the source stays.
TEST(SourceWrittenWhileCopied, FailsItsPairAndItsCopyIsNotNamed) {
  for (const bool moving : {false, true}) {
    TempDir dir;
    dir.Write("a", std::string(1 << 16, 'a'));
    Stepped stepped;
    stepped.steps->renames_cross_file_systems = true;
    stepped.steps->before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
      if (step == "copy") std::ofstream(dir / "a", std::ios::binary | std::ios::app) << "appended";
      return std::nullopt;
    };
    std::string reason;
    const std::string from = dir.str() + "/a", to = dir.str() + "/b";
    EXPECT_FALSE(moving ? stepped.files->Move(from, to, &reason) : stepped.files->Copy(from, to, &reason)) << moving;
    EXPECT_EQ(reason, FileSystemTexts().source_changed);
    EXPECT_EQ(dir.Names(), Names{"a"}) << moving;
    EXPECT_EQ(dir.Read("a"), std::string(1 << 16, 'a') + "appended");
  }
}

// The target folder is the source folder, reached through a link under another spelling of its path: on a
// folder that ignores case each copy that would replace another source of the batch fails.
TEST(SameFolder, ThroughALinkSpelledInAnotherCase) {
  QM_NEEDS(ignores_case, "names that ignore case");
  TempDir dir;
  std::filesystem::create_directory(dir / "Photos");
  for (const char* name : {"a.txt", "b.txt"}) dir.Write(std::string("Photos/") + name, name);
  const TempDir elsewhere(std::filesystem::temp_directory_path());  // links live on the system's disk
  std::filesystem::create_directory_symlink(dir / "PHOTOS", elsewhere / "link");
  auto files = MakePosixFileSystem();
  const std::string text =
      RunIn(*files, dir.str() + "/Photos", (elsewhere / "link").string(), "a.txt\r\nb.txt\r\n", "B.TXT\r\nc.txt\r\n");
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "Photos")) {
    contents[entry.path().filename()] = dir.Read("Photos/" + entry.path().filename().string());
  }
  EXPECT_EQ(contents, (std::map<std::string, std::string>{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.txt", "b.txt"}}));
  EXPECT_NE(text.find("a.txt → B.TXT：" + ChineseTexts().target_is_a_source), std::string::npos) << text;
}

// Two folders whose paths differ only in case, on two disks (the source on the system's, the target a link to a
// folder on one that ignores case): each is its own folder, and every copy is written.
TEST(SameFolder, NotTwoFoldersWhosePathsDifferInCase) {
  QM_NEEDS(ignores_case, "names that ignore case");
  TempDir stick;  // on the file system under test
  stick.Write("a.jpg", "last week");
  const TempDir home(std::filesystem::temp_directory_path());
  std::filesystem::create_directory(home / "Photos");
  home.Write("Photos/a.jpg", "this week");
  std::filesystem::create_directory_symlink(stick.path(), home / "photos");
  auto files = MakePosixFileSystem();
  const std::string text = RunIn(*files, home.str() + "/Photos", home.str() + "/photos", "a.jpg\r\n", "a.jpg\r\n");
  EXPECT_EQ(text, ChineseTexts().batch_done);
  EXPECT_EQ(stick.Read("a.jpg"), "this week");
}

// Stress with a real second process: an editor saves a new version at a random moment while the file is moved
// to another file system. Whatever the moment, the last version saved is never lost, and nothing of the
// program's is left behind.
TEST(MoveAcrossFileSystems, AgainstAnEditorSavingInAnotherProcess) {
  if (std::getenv("QM_TEST_ROOT")) {
    GTEST_SKIP() << "moves between the system's temporary folder and /dev/shm, whatever the file system under test: "
                    "run once, in the pass without a mounted file system";
  }
  const TempDir home(std::filesystem::temp_directory_path());
  std::filesystem::path shm = "/dev/shm";
  struct stat a, b;
  if (stat(home.str().c_str(), &a) != 0 || stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder: not shown here";
  }
  const TempDir usb(shm);
  auto files = MakePosixFileSystem();
  const std::string version_1(1 << 20, '1'), version_2(1 << 20, '2');
  std::mt19937 random(std::random_device{}());
  int moved = 0, kept = 0;
  const int rounds = Budget(60);  // each moves and flushes 1 MiB: a quarter of them under the sanitizers
  for (int round = 0; round < rounds; ++round) {
    home.Write("report.odt", version_1);
    std::filesystem::remove(usb / "report.odt");
    const int delay_us = int(random() % 3000);
    const pid_t editor = fork();
    if (editor == 0) {
      usleep(delay_us);
      SaveAsAnEditorDoes(home / "report.odt", version_2);
      _exit(0);
    }
    std::string reason;
    const bool done = files->Move(home.str() + "/report.odt", usb.str() + "/report.odt", &reason);
    int status = 0;
    waitpid(editor, &status, 0);
    const std::string at_home = home.Read("report.odt"), on_usb = usb.Read("report.odt");
    ASSERT_TRUE(at_home == version_2 || on_usb == version_2) << "round " << round << ": the new version is lost";
    EXPECT_EQ(home.Names().size() + usb.Names().size(), done ? 1u + (at_home != "<missing>") : 1u) << reason;
    (done ? moved : kept) += 1;
  }
  std::printf("[   NOTE   ] %d moves done, %d refused to keep a newer version\n", moved, kept);
}

// Stress with a real second process: a sync client recreates the old name as soon as it is free, while the
// name changes only in case on a folder that ignores case. Each file ends under a name the user can see, or
// the reason says where it is.
TEST(CaseDetour, AgainstASyncClientRecreatingTheOldName) {
  QM_NEEDS(ignores_case, "names that ignore case");
  if (testing::CurrentTestFileSystem().kind == "exfat-fuse") {
    GTEST_SKIP() << "exFAT through FUSE breaks down (its daemon ends) when another process creates a name while "
                    "this one renames: the race is shown step by step in ThatCannotFinishGoesBackOrSaysWhereTheFileIs";
  }
  auto files = MakePosixFileSystem();
  int parked = 0;
  const int rounds = Budget(100);
  for (int round = 0; round < rounds; ++round) {
    TempDir dir;
    dir.Write("photo.jpg", "original");
    const pid_t client = fork();
    if (client == 0) {
      // It looks every 50 µs, and restores the name once (FUSE's exFAT breaks down under a tighter loop).
      for (int i = 0; i < 200; ++i) {
        struct stat st;
        if (lstat((dir / "photo.jpg").c_str(), &st) != 0) {
          std::ofstream(dir / "photo.jpg") << "restored";
          break;
        }
        usleep(50);
      }
      _exit(0);
    }
    std::string reason;
    files->Move(dir.str() + "/photo.jpg", dir.str() + "/PHOTO.JPG", &reason);
    int status = 0;
    waitpid(client, &status, 0);
    bool original_seen = false;
    for (const std::string& name : dir.Names()) {
      if (dir.Read(name) != "original") continue;
      original_seen = true;
      if (name.rfind(kTemporaryPrefix, 0) == 0) {  // parked: only where the reason says so
        ++parked;
        EXPECT_EQ(reason, FileSystemTexts().left_under_temporary + dir.str() + "/" + name);
      }
    }
    EXPECT_TRUE(original_seen) << "round " << round;
  }
  std::printf("[   NOTE   ] %d of %d files left under a temporary name, each reported\n", parked, rounds);
}

}  // namespace
}  // namespace qm
