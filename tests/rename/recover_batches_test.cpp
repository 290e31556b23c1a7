// Recovery of a rename batch that died after some of its pairs but before their records reached the journal
// (they go in groups): the journal holds the plan alone, the folder what the pairs did. Recovery must tell from
// the folder which pairs happened, so that the undo after it puts every file back under its old name and
// touches no file that the batch did not move.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/recover_batches.h"
#include "rename/undo_batch.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

struct DiedCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> pairs;  // the plan
  size_t ran;                                               // how many pairs happened before the batch died
};

TEST(RecoverBatches, PairsWhoseRecordsWereLostAreToldFromTheFolder) {
  const std::vector<DiedCase> cases = {
      {"a swap through a third name, whole", {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 3},
      {"a swap through a third name, its first pair", {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 1},
      {"a swap through a third name, two pairs", {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 2},
      {"a chain, whole", {{"b", "c"}, {"a", "b"}}, 2},
      {"a chain, its first pair", {{"b", "c"}, {"a", "b"}}, 1},
      {"a missing file to a taken name", {{"missing", "b"}, {"a", "n"}}, 2},
      {"a cycle of three, whole", {{"a", "t"}, {"b", "a"}, {"c", "b"}, {"t", "c"}}, 4},
      {"a cycle of three, three pairs", {{"a", "t"}, {"b", "a"}, {"c", "b"}, {"t", "c"}}, 3},
      {"a case-only rename", {{"a", "A"}, {"b", "n"}}, 1},
  };
  auto files = MakeNativeFileSystem();
  {
    testing::TempDir probe;
    if (!files->IgnoresCase(probe.str())) {
      std::cout << "[   NOTE   ] this folder keeps letter case: a case-only rename is a plain one here (the mounted "
                   "exFAT pass shows it on a folder that ignores case)"
                << std::endl;
    }
  }
  for (const DiedCase& died : cases) {
    SCOPED_TRACE(died.what);
    testing::TempDir dir;
    fs::create_directory(dir / "src");
    const std::map<std::string, std::string> before = {{"a", "A"}, {"b", "BB"}, {"c", "CCC"}};
    for (const auto& [name, bytes] : before) dir.Write("src/" + name, bytes);
    const std::string source = (dir / "src").string();
    const char separator = NativePathRules().separator;

    // The plan on disk, as RunBatch writes it; then the pairs that ran, with no record of them.
    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    JournaledBatch plan;
    plan.time = "2017-03-09 08:05:00";
    plan.source = source;
    plan.keeps_identities = files->KeepsIdentities(source);
    for (const auto& [from, to] : died.pairs) {
      JournaledPair pair;
      pair.old_name = from;
      pair.new_name = to;
      files->Examine(source + separator + from, &pair.before);
      plan.pairs.push_back(pair);
    }
    {
      JournalWriter writer;
      ASSERT_TRUE(writer.Begin(*store, "20170309-080500", plan, true, nullptr));
      std::string reason;
      for (size_t i = 0; i < died.ran; ++i) {
        files->Move(source + separator + died.pairs[i].first, source + separator + died.pairs[i].second, &reason);
      }
    }  // dies: the journal is let go without its records or its end

    testing::FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    UndoLastBatch(fake.env);
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(dir / "src")) {
      after[entry.path().filename().string()] = dir.Read("src/" + entry.path().filename().string());
    }
    std::string messages;
    for (const auto& message : fake.dialogs.messages) messages += "\n[" + message.text + "]";
    EXPECT_EQ(after, before) << messages;
  }
}


// A copy batch that died before the records of its copies: a copy onto the file itself (the target is the source
// folder) or onto another name of it (a hard link) made nothing, and the undo after the recovery must leave the
// file where it is.
TEST(RecoverBatches, ACopyOntoTheFileItselfIsNoCopyThatAnUndoRemoves) {
  struct CopyCase {
    const char* what;
    bool into_source;  // the target folder is the source folder
    const char* new_name;
    bool hard_link;  // the new name is another name of the source file already
  };
  const CopyCase cases[] = {
      {"onto itself, the target the source folder", true, "a", false},
      {"onto a hard link of it in the target folder", false, "b", true},
  };
  auto files = MakeNativeFileSystem();
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "tgt");
    dir.Write("src/a", "the only copy");
    const std::string source = (dir / "src").string(), target = c.into_source ? source : (dir / "tgt").string();
    const char separator = NativePathRules().separator;
    if (c.hard_link) {
      std::error_code error;
      fs::create_hard_link(dir / "src" / "a", fs::path(target) / c.new_name, error);
      if (error) {  // FAT and exFAT have no hard links
        std::cout << "[   NOTE   ] not shown here: " << c.what << " (" << error.message() << ")\n";
        continue;
      }
    }

    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    JournaledBatch plan;
    plan.kind = BatchKind::kCopy;
    plan.time = "2017-03-09 08:05:00";
    plan.source = source;
    plan.target = target;
    plan.keeps_identities = files->KeepsIdentities(source);
    JournaledPair pair;
    pair.old_name = "a";
    pair.new_name = c.new_name;
    files->Examine(source + separator + "a", &pair.before);
    plan.pairs.push_back(pair);
    {
      JournalWriter writer;
      ASSERT_TRUE(writer.Begin(*store, "20170309-080500", plan, true, nullptr));
      std::string reason;
      ASSERT_TRUE(files->Copy(source + separator + "a", target + separator + c.new_name, &reason)) << reason;
    }  // dies before the copy's record

    testing::FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    UndoLastBatch(fake.env);
    EXPECT_EQ(dir.Read("src/a"), "the only copy");
    EXPECT_TRUE(fs::exists(fs::path(target) / c.new_name));
  }
}

}  // namespace
}  // namespace qm
