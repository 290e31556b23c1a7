// The browse buttons and the export's folder choice: the dialogs show files too, and a file chosen there stands
// for the folder that holds it, so that the next listing or batch works in that folder.
#include "rename/folder_actions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system-posix.h"
#include "rename/export_names.h"
#include "rename/name_list.h"
#include "rename/read_names.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::FilesOver;
using testing::TempDir;

TEST(FolderOfChosenPath, AFolderIsItselfAnythingElseThereItsFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  dir.Write("sub/file.txt");
  dir.Write("照片.jpg");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "to-sub");
  std::filesystem::create_symlink(dir / "sub/file.txt", dir / "to-file");
  std::filesystem::create_symlink(dir / "gone", dir / "broken");
  const std::unique_ptr<FileSystem> files = MakePosixFileSystem();
  const std::string d = dir.str();
  const std::pair<std::string, std::string> cases[] = {
      {d + "/sub", d + "/sub"},
      {d + "/sub/file.txt", d + "/sub"},
      {d + "/照片.jpg", d},
      {d + "/to-sub", d + "/to-sub"},  // a link to a folder is a folder
      {d + "/to-file", d},             // the folder of the link, not of the file it leads to
      {d + "/broken", d},
      {d + "/missing", d + "/missing"},  // kept: the listing says that nothing is there
      {"/", "/"},
      {"/dev/null", "/dev"},
      {"", ""},  // a cancelled dialog
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(FolderOfChosenPath(*files, path, {'/', nullptr}), folder) << path;
}

// The cut under the Windows rules, on a stand-in that finds a file under every path: a trail byte of the value of
// "\" is no separator, and the root of a drive keeps its separator ("D:" alone is drive D's current folder).
TEST(FolderOfChosenPath, CutsWithTheLeadByteRuleAndKeepsARootWhole) {
  struct FilesEverywhere : testing::NoPrimitives {
    bool Inspect(const std::string&, bool, Entry* entry, std::string*) override {
      *entry = {};
      entry->exists = entry->regular = true;
      return true;
    }
  };
  testing::FilesOver<FilesEverywhere> everywhere;
  FileSystem& files = everywhere.files;
  const PathRules gbk{'\\', [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }};
  const std::pair<std::string, std::string> cases[] = {
      {"D:\\\xE2\x5C\\a.txt", "D:\\\xE2\x5C"},  // 怽 ends in the byte 0x5C
      {"D:\\\xE2\x5C", "D:\\"},
      {"D:\\a.txt", "D:\\"},
      {"\\\\server\\share\\a.txt", "\\\\server\\share"},
      {"a.txt", "."},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(FolderOfChosenPath(files, path, gbk), folder) << path;
}

class FolderActions : public ::testing::Test {
 protected:
  FolderActions() : files(MakePosixFileSystem()), fake(*files) {
    std::filesystem::create_directories(dir / "sub");
    dir.Write("sub/file.txt", "x");
  }
  TempDir dir;
  std::unique_ptr<FileSystem> files;
  FakeEnv fake;
};

TEST_F(FolderActions, AFileChosenInEitherBrowseDialogOrTheExportsStandsForItsFolder) {
  const std::string file = dir.str() + "/sub/file.txt";
  fake.dialogs.folder_answers = {file, file, file};
  ChooseSourceFolder(fake.env);
  EXPECT_EQ(fake.controls[Box::Folder], dir.str() + "/sub");
  ChooseTargetFolder(fake.env);
  EXPECT_EQ(fake.controls[Box::Target], dir.str() + "/sub");
  EXPECT_EQ(fake.dialogs.include_files_seen, (std::vector<bool>{true, true}));  // the dialogs still show files

  ReadNames(fake.env);  // the folder box now lists
  EXPECT_EQ(fake.controls[Box::OldNames], "file.txt\r\n");
  fake.controls[Box::OldNames] = "names";
  ExportNames(fake.env);
  EXPECT_EQ(dir.Read("sub/重命名2017年3月9日8时5分.xls"), "names");
  EXPECT_EQ(fake.dialogs.messages.back().text, "导出完成，文件名为：重命名2017年3月9日8时5分.xls");

  ChooseSourceFolder(fake.env);  // cancelled: the box empties, as before
  EXPECT_EQ(fake.controls[Box::Folder], "");
}

// What each chooser is asked: the prompt, a title saying what is chosen, and the folder to open at (the box's
// own, the target's falling back to the folder of the names; the empty text leaves it to the window).
TEST(FolderChoosers, EachAsksWithItsTitleFromItsFolder) {
  const Texts& texts = ChineseTexts();
  struct Case {
    const char* name;
    void (*action)(Env&);
    std::string folder_box, target_box;
    std::string prompt, title, start;
  };
  const Case cases[] = {
      {"source", &ChooseSourceFolder, "/names", "/copies", texts.folder_prompt, texts.folder_browse_hint, "/names"},
      {"source, box empty", &ChooseSourceFolder, "", "/copies", texts.folder_prompt, texts.folder_browse_hint, ""},
      {"target", &ChooseTargetFolder, "/names", "/copies", texts.folder_prompt, texts.target_browse_hint, "/copies"},
      {"target, box empty", &ChooseTargetFolder, "/names", "", texts.folder_prompt, texts.target_browse_hint, "/names"},
      {"target, both empty", &ChooseTargetFolder, "", "", texts.folder_prompt, texts.target_browse_hint, ""},
      {"export", &ExportNames, "/names", "/copies", texts.export_prompt, texts.export_prompt, "/names"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FilesOver<> none;
    FileSystem& files = none.files;
    FakeEnv window(files);
    window.controls[Box::Folder] = row.folder_box;
    window.controls[Box::Target] = row.target_box;
    row.action(window.env);
    ASSERT_EQ(window.dialogs.prompts.size(), 1u);
    EXPECT_EQ(window.dialogs.prompts[0], row.prompt);
    EXPECT_EQ(window.dialogs.titles[0], row.title);
    EXPECT_EQ(window.dialogs.starts[0], row.start);
    EXPECT_TRUE(window.dialogs.include_files_seen[0]);
  }
}

}  // namespace
}  // namespace qm
