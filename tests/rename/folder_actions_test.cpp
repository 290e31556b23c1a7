#include "rename/folder_actions.h"

#include <gtest/gtest.h>

#include "rename/export_names.h"
#include "support/fake_window.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::NoFileSystem;

// What each chooser is asked: the prompt, a title saying what is chosen, and the folder to open at (the box's
// own, the target's falling back to the folder of the names; the empty text leaves it to the window).
TEST(FolderActions, EachChooserAsksWithItsTitleFromItsFolder) {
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
    NoFileSystem files;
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
