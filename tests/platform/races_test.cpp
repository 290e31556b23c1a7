// Links, races and case detours: a file stays where it was or goes where it was asked, whatever another
// program does between two steps (a sync client recreating a name, an editor saving a new version), whatever
// links lead the names elsewhere, and whatever letter case the folder ignores. The races are reached exactly
// through the primitives (SteppedPrimitives); the folders are real.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/file_sequences.h"
#include "platform/file_system-posix.h"
#include "rename/run_batch.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm {
namespace {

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

}  // namespace
}  // namespace qm
