// A journal whose batch ended is compacted: its done pairs as runs, its steps gone, written beside it and renamed
// over it. The compact form reads as the long one did; a kill while it is written leaves one of the two whole. The
// store keeps under its size, never removing what recovery or an undo cut short still needs. The same cases run
// on Linux and with the Win32 calls under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/file_system.h"
#include "platform/journal_store.h"
#include "platform/path_rules.h"
#include "rename/journal.h"
#include "rename/run_action.h"
#include "rename/run_batch.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PathIn(JournalStore& store, const std::string& name) {
  return store.folder() + NativePathRules().separator + name;
}

// What undo and recovery read of a journal: its header and, pair by pair, what the pair came to.
std::string Reading(const JournaledBatch& batch) {
  std::string text = std::to_string(batch.version) + " " + std::to_string(int(batch.kind)) + " " +
                     std::to_string(batch.order) + " " + std::to_string(batch.utc) + " " + batch.time + " " +
                     batch.source + " " + batch.target + " " + batch.tag + " " + batch.undoes + " " + batch.boot +
                     " " + std::to_string(batch.code_page) + (batch.keeps_identities ? " kept" : " lost") +
                     (batch.planned ? " planned" : "") + (batch.counted ? " counted " : " ") +
                     std::to_string(batch.pair_count) + " unrecorded " + std::to_string(batch.unrecorded_from) +
                     (batch.ended ? " end " + std::to_string(batch.end_done) + " " + std::to_string(batch.end_failed)
                                  : "") +
                     (batch.shown ? " shown" : "") + "\n";
  for (const std::string& by : batch.undone_by) text += "undone " + by + "\n";
  for (const JournaledPair& pair : batch.pairs) {
    const auto facts = [](const FileFacts& f) {
      return f.exists ? std::to_string(f.id.volume) + ":" + std::to_string(f.id.file) + ":" + std::to_string(f.size) +
                            ":" + std::to_string(f.modified) + ":" + std::to_string(f.changed)
                      : std::string("-");
    };
    const bool done = pair.state == JournaledPair::State::kDone;
    text += pair.old_name + " " + pair.new_name + " " + facts(pair.before) + " " + facts(pair.target_before) + " " +
            std::to_string(int(pair.state)) + " " + pair.left_at + (pair.has_after ? " after " + facts(pair.after) : "") +
            (done && pair.replaced ? " replaced" : "") + (pair.untold ? " untold: " + pair.reason : "") + "\n";
  }
  return text;
}

constexpr const char* kRenameHeader =
    "quindrel-morvask journal 2\nbatch rename\norder 7\ntime 2026-12-13 00:45:03\nutc 1765586703\n"
    "source /photos\ncodepage 0\nidentities kept\ntag k3x9qa-\nboot b-1\npairs 6\n";
constexpr const char* kSixPairs =
    "pair a0 b0 f 1 10 5 100 200\npair a1 b1 f 1 11 5 100 201\npair a2 b2 f 1 12 5 100 202\n"
    "pair a3 b3 f 1 13 5 100 203\npair a4 b4 f 1 14 5 100 204\npair a5 b5 f 1 15 5 100 205\n";

constexpr const char* kUndoHeader =
    "quindrel-morvask journal 2\nbatch undo\norder 9\ntime 2026-12-13 02:00:00\nutc 1765591200\nsource /photos\n"
    "codepage 0\nidentities kept\ntag zz9-\nundoes 20261213-004503.000-4711-k3x9qa.journal\npairs 4\n"
    "pair b3 a3 f 1 13 5 100 203\npair b2 a2 f 1 12 5 100 202\npair b1 a1 f 1 11 5 100 201\n"
    "pair b0 a0 f 1 10 5 100 200\n";

// The long journal as batches, recoveries and undos write it, and the runs its compact form must hold.
struct LongForm {
  const char* name;
  std::string text;
  std::vector<std::string> compact_lines;
};

TEST(JournalCompaction, TheCompactFormReadsAsTheLongOneItCameFrom) {
  const std::string pairs(kSixPairs);
  const std::string first_part = pairs.substr(0, pairs.find("pair a3")), second_part = pairs.substr(first_part.size());
  const std::vector<LongForm> cases = {
      {"a plan in parts between the records, steps, runs done and failed, facts, undone",
       kRenameHeader + first_part + "did 0\nstep 1 detour /photos/.quindrel-morvask-k3x9qa-1\ndid 1\n" + second_part +
           "planned 6\ndid 2\nfailed 3\nfailed 4\ndid 5 f 1 99 5 100 300\nend 4 2\nundone 20261213-010000.000-1-abcdef.journal\n",
       {"did 0-2", "failed 3-4", "did 5 f 1 99 5 100 300", "end 4 2"}},
      {"a restart: the records before it count for nothing, recovery's after it",
       kRenameHeader + pairs + "planned 6\ndid 0\ndid 1\ndid 2\nrestarted\ndid 0\nleft 1 /photos/b1%20(1)\ndid 2\n"
           "did 3\nend 3 3\n",
       {"did 0", "left 1 /photos/b1%20(1)", "did 2-3", "end 3 3"}},
      {"a journal that could not be written from some pair on",
       kRenameHeader + pairs + "did 0\ndid 1\nunrecorded 2\nend 2 0\n", {"did 0-1", "unrecorded 2", "end 2 0"}},
      {"a copy batch of an earlier version, each copy's facts kept",
       "quindrel-morvask journal 1\nbatch copy\ntime 2026-11-01 10:00:00\nsource /photos\ntarget /backup\ncodepage 0\n"
       "identities kept\ntag abc-\npair a b f 1 1 3 9 -\npair c d f 1 2 3 9 f 1 7 4 4\npair e f f 1 3 3 9 -\n"
       "planned 3\nstep 1 replacing /backup/d\ndid 0 f 2 5 3 9\ndid 1 f 2 6 3 9 replaced\ndid 2 f 2 7 3 9\nend 3 0\n",
       {"did 0 f 2 5 3 9", "did 1 f 2 6 3 9 replaced", "did 2 f 2 7 3 9"}},
      {"an undo cut short, taken up again after its first end",
       "quindrel-morvask journal 2\nbatch undo\norder 9\ntime 2026-12-13 02:00:00\nutc 1765591200\nsource /photos\n"
       "codepage 0\nidentities kept\ntag zz9-\nundoes 20261213-004503.000-4711-k3x9qa.journal\npairs 4\n"
       "pair b3 a3 f 1 13 5 100 203\npair b2 a2 f 1 12 5 100 202\npair b1 a1 f 1 11 5 100 201\n"
       "pair b0 a0 f 1 10 5 100 200\nplanned 4\ndid 0\ndid 1\nend 2 0\ndid 2\nfailed 3\nend 3 1\n",
       {"did 0-2", "failed 3", "end 3 1"}},
      {"an undo's failures with their reasons, told of by its end message",
       std::string(kUndoHeader) + "planned 4\ndid 0\nfailed 1 name%20taken\ndid 2\nfailed 3 edited%20since\nend 2 2\n"
           "shown\n",
       {"did 0", "failed 1", "did 2", "failed 3", "end 2 2", "shown"}},
      {"an undo taken up again after the message of its first end showed: only the later failure is untold",
       std::string(kUndoHeader) + "planned 4\ndid 0\nfailed 1 name%20taken\nend 1 1\nshown\ndid 2\n"
           "failed 3 edited%20since\nend 2 2\n",
       {"did 0", "failed 1", "did 2", "failed 3 edited%20since", "end 2 2"}},
      {"tests of a folder's letter case, before the plan and between its parts: their files went before the end",
       kRenameHeader + std::string("probe /photos/.quindrel-morvask-k3x9qa-p1\n") + first_part +
           "did 0\nprobe /photos/.quindrel-morvask-k3x9qa-p2\ndid 1\n" + second_part +
           "planned 6\ndid 2\ndid 3\ndid 4\ndid 5\nend 6 0\n",
       {"did 0-5", "end 6 0"}},
  };
  for (const LongForm& form : cases) {
    SCOPED_TRACE(form.name);
    JournaledBatch long_batch, compact_batch;
    ASSERT_TRUE(ParseJournal(form.text, &long_batch));
    const std::string compact = CompactJournalText(form.text);
    ASSERT_FALSE(compact.empty());
    EXPECT_LT(compact.size(), form.text.size());
    ASSERT_TRUE(ParseJournal(compact, &compact_batch)) << compact;
    EXPECT_EQ(Reading(compact_batch), Reading(long_batch)) << compact;
    EXPECT_EQ(compact.find("\nstep "), std::string::npos) << compact;
    EXPECT_EQ(compact.find("\nprobe "), std::string::npos) << compact;
    for (const std::string& line : form.compact_lines) {
      EXPECT_NE(compact.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << compact;
    }
    EXPECT_EQ(CompactJournalText(compact), "") << "compact already";
    // A batch that has not ended goes on in its journal, or is recovered from it: it stays as it is.
    EXPECT_EQ(CompactJournalText(form.text.substr(0, form.text.find("\nend ") + 1)), "");
  }
  // What this program does not write, it does not rewrite.
  EXPECT_EQ(CompactJournalText(kRenameHeader + pairs + "did 0\ndid 1\nrenamed 2\nend 2 0\n"), "");
  EXPECT_EQ(CompactJournalText(kRenameHeader + pairs + "did 0\ndid 7\nend 2 0\n"), "");
  // A run that leads outside the plan, or backwards, is no record.
  JournaledBatch batch;
  EXPECT_FALSE(ParseJournal(kRenameHeader + pairs + "did 4-6\nend 3 0\n", &batch));
  EXPECT_FALSE(ParseJournal(kRenameHeader + pairs + "did 3-1\nend 3 0\n", &batch));
  EXPECT_FALSE(ParseJournal(kRenameHeader + pairs + "failed 1-x\nend 0 1\n", &batch));
}

// A folder of files and a state folder, with the window's stand-ins around the real file system.
struct Compaction : ::testing::Test {
  testing::TempDir dir;
  std::string folder = (dir / "photos").string();
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  testing::StateDir state;
  std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
  testing::FakeEnv window{*files};

  Compaction() {
    fs::create_directory(folder);
    window.env.journal = store.get();
  }
  void RunRenames(size_t count, const std::string& from, const std::string& to) {
    std::string olds, news;
    for (size_t i = 0; i < count; ++i) {
      olds += from + std::to_string(i) + "\r\n";
      news += to + std::to_string(i) + "\r\n";
    }
    window.controls[Box::Folder] = folder;
    window.controls[Box::OldNames] = olds;
    window.controls[Box::NewNames] = news;
    RunAction(RunBatch, window.env);
  }
  std::set<std::string> StateFolder() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(state.str())) names.insert(entry.path().filename().string());
    return names;
  }
};

// The batch's journal is compact once the batch ended; a kill while its compact form was written beside it leaves
// the long journal whole, which reads, undoes and is pruned as before, and the half-written form is never taken
// for a journal (nor set aside as a stranger); the compact form takes its place holding the journal's lock.
TEST_F(Compaction, ABatchsJournalIsCompactAsItEndsAndAKillWhileItIsWrittenLeavesTheLongOneWhole) {
  for (int i = 0; i < 40; ++i) std::ofstream(fs::path(folder) / ("a" + std::to_string(i))) << i;
  RunRenames(40, "a", "b");
  ASSERT_EQ(ReadJournals(*store).size(), 1u);
  const std::string name = ReadJournals(*store)[0].name;
  const std::string compact = ReadWhole(PathIn(*store, name));
  EXPECT_NE(compact.find("\ndid 0-39\nend 40 0\n"), std::string::npos) << compact;

  // The long form of the same journal, as it was before it was compacted, and half of its compact form beside it.
  std::string long_form = compact.substr(0, compact.find("did 0-39"));
  for (int i = 0; i < 40; ++i) long_form += "did " + std::to_string(i) + "\n";
  long_form += "end 40 0\n";
  {
    std::string contents;
    std::unique_ptr<JournalFile> file = store->Take(name, &contents);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Cut(0, nullptr));
    ASSERT_TRUE(file->Append(long_form, nullptr));
    ASSERT_TRUE(file->Flush(nullptr));
  }
  std::ofstream(PathIn(*store, name + std::string(kBesideSuffix)), std::ios::binary)
      << compact.substr(0, compact.size() / 2);
  EXPECT_EQ(store->List(), std::vector<std::string>{name});
  EXPECT_TRUE(store->TakeSetAside().empty());
  ASSERT_EQ(ReadJournals(*store).size(), 1u);
  EXPECT_TRUE(ReadJournals(*store)[0].ended);

  // The compact form put in place of the long one: the journal keeps its name, its lock is held throughout.
  {
    std::string contents;
    std::unique_ptr<JournalFile> file = store->Take(name, &contents);
    ASSERT_TRUE(file);
    ASSERT_EQ(contents.substr(0, JournalTextEnd(contents)), long_form);
    std::string text;
    ASSERT_TRUE(file->ReadBack(&text));
    EXPECT_EQ(text, long_form);
    ASSERT_EQ(CompactJournalText(text), compact);
    std::string reason;
    ASSERT_TRUE(file->Replace(compact, &reason)) << reason;
    EXPECT_FALSE(store->Take(name, &contents)) << "taken while held";
    ASSERT_TRUE(file->Append("undone 20261213-020000.000-1-aaaaaa.journal\n", nullptr));
  }
  EXPECT_EQ(ReadWhole(PathIn(*store, name)), compact + "undone 20261213-020000.000-1-aaaaaa.journal\n");
  EXPECT_EQ(StateFolder(), (std::set<std::string>{name, "order"}));

  // A leftover goes with its journal.
  std::ofstream(PathIn(*store, name + std::string(kBesideSuffix)), std::ios::binary) << "half";
  EXPECT_TRUE(store->Remove(name));
  EXPECT_EQ(StateFolder(), std::set<std::string>{"order"});
}

// A journal with the order `order` whose plan takes at least `bytes`; ended unless `ended` is false.
std::string JournalOf(uint64_t order, const char* kind, size_t bytes, bool ended, const std::string& undoes = {}) {
  std::string pairs;
  size_t count = 0;
  for (; pairs.size() < bytes; ++count) {
    pairs += "pair old-name-of-a-file-" + std::to_string(count) + " new-name-" + std::to_string(count) + " -\n";
  }
  std::string text = "quindrel-morvask journal 2\nbatch " + std::string(kind) + "\norder " + std::to_string(order) +
                     "\ntime 2026-12-13 00:00:00\nutc 1765584000\nsource /photos\ncodepage 0\nidentities kept\n"
                     "tag k3x9qa-\n" + (undoes.empty() ? "" : "undoes " + undoes + "\n") + "pairs " +
                     std::to_string(count) + "\n" + pairs + "planned " + std::to_string(count) + "\n";
  if (ended) text += "end 0 0\n";
  return text;
}

// The store stays under its size: the oldest ended batches go first; a batch that did not end, an undo cut short
// and the batch it takes back stay, and so does the newest batch, whatever its size.
TEST_F(Compaction, TheStoreKeepsUnderItsSizeButNeverDropsWhatRecoveryOrAnUndoCutShortNeeds) {
  struct Row {
    const char* name;
    uint64_t bytes;
    std::set<std::string> removed;
  };
  for (const Row& row : std::vector<Row>{{"everything fits", 4 << 20, {}},
                                         {"the oldest goes", 350 << 10, {"first"}},
                                         {"all that may go, and no more", 100 << 10, {"first", "fifth"}}}) {
    SCOPED_TRACE(row.name);
    store = JournalStoreIn(state.str() + " " + row.name);
    std::map<std::string, std::string> names;  // by role
    const auto add = [&](const std::string& role, const std::string& text) {
      std::unique_ptr<JournalFile> file = store->Create("20261213-000000.000", nullptr);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->Append(text, nullptr));
      names[role] = file->name();
    };
    add("first", JournalOf(1, "rename", 40 << 10, true));
    add("undone by the undo cut short", JournalOf(2, "rename", 40 << 10, true));
    add("not ended", JournalOf(3, "rename", 40 << 10, false));
    add("undo cut short", JournalOf(4, "undo", 10 << 10, true, names["undone by the undo cut short"]));
    add("fifth", JournalOf(5, "rename", 40 << 10, true));
    add("newest", JournalOf(6, "rename", 200 << 10, true));
    PruneJournals(*store, {2026, 12, 13, 1, 0, 0}, 1765584000 + 3600, 20, 30, row.bytes);
    std::set<std::string> removed;
    for (const auto& [role, name] : names) {
      if (!fs::exists(PathIn(*store, name))) removed.insert(role);
    }
    EXPECT_EQ(removed, row.removed);
  }
}

}  // namespace
}  // namespace qm
