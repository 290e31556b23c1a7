// The hook that both windows run once they are on the screen: it finishes what a crash cut short, once per start,
// however often the window is shown again. Real folders and a real state folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/run_action.h"
#include "rename/window_shown.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// Leaves in `store` the journal of a batch that renamed `old_name` to `new_name` in `dir` and died before its
// journal said so: its plan is on disk, with no end. Returns the batch's time as its journal tells it.
std::string LeaveBatchCutShort(JournalStore& store, FileSystem& files, testing::FakeClock& clock,
                               const testing::TempDir& dir, const std::string& old_name, const std::string& new_name) {
  dir.Write(old_name, old_name);
  JournaledBatch batch;
  batch.time = JournalTime(clock.Now());
  batch.source = dir.str();
  batch.keeps_identities = files.KeepsIdentities(dir.str());
  batch.pairs.resize(1);
  batch.pairs[0].old_name = old_name;
  batch.pairs[0].new_name = new_name;
  files.Examine((dir / old_name).string(), &batch.pairs[0].before);
  JournalWriter writer;
  std::string reason;
  EXPECT_TRUE(writer.Begin(store, JournalStem(store, clock.Now()), batch, true, &reason)) << reason;
  writer.Current(0);
  std::filesystem::rename(dir / old_name, dir / new_name);
  return batch.time;
}

TEST(WindowShown, FinishesWhatACrashCutShortOncePerStart) {
  testing::TempDir dir;
  testing::StateDir state;
  const std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  const std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
  testing::FakeEnv start(*files);
  start.env.journal = store.get();
  const std::string first = LeaveBatchCutShort(*store, *files, start.clock, dir, "a.txt", "b.txt");

  RunAction(WindowShown, start.env);
  ASSERT_EQ(start.dialogs.messages.size(), 1u);
  EXPECT_EQ(start.dialogs.messages[0].text, Fill(start.env.texts.recovered, {dir.str(), first, "1", "0"}));
  EXPECT_EQ(dir.Read("b.txt"), "a.txt");

  // A batch cut short later (another copy of the program that died) waits for the next start: shown again, the
  // window of this start recovers nothing and says nothing.
  start.clock.now.minute += 1;
  const std::string second = LeaveBatchCutShort(*store, *files, start.clock, dir, "c.txt", "d.txt");
  for (int shown = 0; shown < 2; ++shown) RunAction(WindowShown, start.env);
  EXPECT_EQ(start.dialogs.messages.size(), 1u);
  EXPECT_EQ(dir.Read("d.txt"), "c.txt");

  testing::FakeEnv next(*files);
  next.env.journal = store.get();
  RunAction(WindowShown, next.env);
  ASSERT_EQ(next.dialogs.messages.size(), 1u);
  EXPECT_EQ(next.dialogs.messages[0].text, Fill(next.env.texts.recovered, {dir.str(), second, "1", "0"}));
  RunAction(WindowShown, next.env);
  EXPECT_EQ(next.dialogs.messages.size(), 1u);
}

}  // namespace
}  // namespace qm
