#include "rename/run_action.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "rename/export_names.h"
#include "rename/folder_actions.h"
#include "rename/read_names.h"
#include "rename/run_batch.h"
#include "support/fake_window.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::FilesOver;

// The action that the running one asks for, and how often a stand-in action ran.
void (*asked_for)(Env&) = nullptr;
int counted_runs = 0;

void CountRun(Env&) { ++counted_runs; }
void AskForAnother(Env& env) { RunAction(asked_for, env); }
void AskForAnotherThenFail(Env& env) {
  RunAction(asked_for, env);
  throw std::runtime_error("disk gone");
}

// A message box that, while it shows, is asked for an action (a screen reader presses a button behind it).
class AskingDialogs : public testing::FakeDialogs {
 public:
  explicit AskingDialogs(Env*& env) : env_(env) {}
  void ShowMessage(std::string_view text, std::string_view caption) override {
    FakeDialogs::ShowMessage(text, caption);
    RunAction(asked_for, *env_);
  }

 private:
  Env*& env_;
};

struct AskedFor {
  const char* name;
  void (*action)(Env&);
};

// Each action would show or change something if it ran: a listing that fails, a batch of one pair that fails, an
// export that cannot be written, a chooser that opens.
const AskedFor kActions[] = {
    {"ReadNames", &ReadNames},
    {"RunBatch", &RunBatch},
    {"ExportNames", &ExportNames},
    {"ChooseSourceFolder", &ChooseSourceFolder},
    {"ChooseTargetFolder", &ChooseTargetFolder},
    {"a later one", &CountRun},
};

void FillBoxes(testing::FakeControls& controls) {
  controls[Box::Folder] = "/nowhere";
  controls[Box::OldNames] = "a";
  controls[Box::NewNames] = "b";
}

TEST(RunAction, NoActionStartsWhileAnotherRuns) {
  for (const AskedFor& other : kActions) {
    SCOPED_TRACE(other.name);
    FilesOver<> none;
    FileSystem& files = none.files;
    FakeEnv window(files);
    FillBoxes(window.controls);
    asked_for = other.action;
    counted_runs = 0;
    RunAction(&AskForAnother, window.env);
    EXPECT_EQ(counted_runs, 0);
    EXPECT_TRUE(window.dialogs.messages.empty());
    EXPECT_TRUE(window.dialogs.prompts.empty());
    EXPECT_EQ(window.controls[Box::OldNames], "a");
    EXPECT_EQ(window.controls[Box::Folder], "/nowhere");
    EXPECT_FALSE(window.env.busy);
  }
}

// The action's failure message belongs to the action; once it is read, the window takes the next action.
TEST(RunAction, AFailedActionHoldsOthersOffUntilItsMessageIsRead) {
  FilesOver<> none;
  FileSystem& files = none.files;
  FakeEnv window(files);
  Env* env = nullptr;
  AskingDialogs dialogs(env);
  Env asking{window.controls, dialogs, files, window.clock, window.env.rules, nullptr, window.env.texts};
  env = &asking;
  asked_for = &CountRun;
  counted_runs = 0;
  RunAction(&AskForAnotherThenFail, asking);
  EXPECT_EQ(counted_runs, 0);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "操作出错，已中止：disk gone");
  EXPECT_FALSE(asking.busy);
  RunAction(&CountRun, asking);
  EXPECT_EQ(counted_runs, 1);
}

}  // namespace
}  // namespace qm
