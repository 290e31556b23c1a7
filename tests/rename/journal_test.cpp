// The journal of a batch, on real folders: what it records, how an undo uses it and what it leaves alone, and
// how a batch that died is finished at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/file_primitives.h"
#include "platform/file_system.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/recover_batches.h"
#include "rename/run_action.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(JournalText, EveryByteOfANameComesBackAndNoRecordBreaksOnOne) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string escaped = EscapeName(all);
  EXPECT_EQ(escaped.find_first_of(std::string(" \n\r\t\0", 5)), std::string::npos);
  std::string back;
  ASSERT_TRUE(UnescapeName(escaped, &back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(EscapeName("a b%c.txt"), "a%20b%25c.txt");
  EXPECT_EQ(EscapeName("照片.jpg"), "照片.jpg");  // readable: only the bytes that would break a record are escaped
  for (const char* bad : {"a%2", "a%zz", "a%41", "a b", "%"}) EXPECT_FALSE(UnescapeName(bad, &back)) << bad;
}

TEST(JournalText, AJournalCutShortReadsUpToItsLastWholeRecord) {
  const std::string text =
      "quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\nsource /a%20b\ncodepage 0\n"
      "identities kept\ntag x1-\npair old.txt new.txt f 1 2 3 4\npair b c -\nplanned 2\ndid 0\nfailed 1\nend 1 1\n";
  JournaledBatch batch;
  ASSERT_TRUE(ParseJournal(text, &batch));
  EXPECT_EQ(batch.source, "/a b");
  EXPECT_TRUE(batch.ended);
  ASSERT_EQ(batch.pairs.size(), 2u);
  EXPECT_EQ(batch.pairs[0].before, (FileFacts{true, false, {1, 2}, 3, 4}));
  EXPECT_EQ(batch.pairs[1].state, JournaledPair::State::kFailed);
  // Cut in the middle of the end record: the batch did not end; cut inside the plan: it never started.
  ASSERT_TRUE(ParseJournal(text.substr(0, text.size() - 3), &batch));
  EXPECT_FALSE(batch.ended);
  EXPECT_EQ(batch.CountDone(), 1u);
  ASSERT_TRUE(ParseJournal(text.substr(0, text.find("planned") + 4), &batch));
  EXPECT_FALSE(batch.planned);
  EXPECT_FALSE(ParseJournal("quindrel-morvask journal 3\n", &batch));
}

// A folder of files, a state folder for the journals, and the window's stand-ins around the real file system.
struct Batches : ::testing::Test {
  TempDir dir;
  std::string folder = (dir / "photos").string();
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  std::unique_ptr<JournalStore> store = JournalStoreIn((dir / "state").string());
  FakeEnv window{*files};

  Batches() {
    fs::create_directory(folder);
    window.env.journal = store.get();
  }
  void Write(const std::string& name, const std::string& bytes) { std::ofstream(fs::path(folder) / name) << bytes; }
  std::string Read(const std::string& name) {
    std::ifstream in(fs::path(folder) / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Has(const std::string& name) { return fs::exists(fs::symlink_status(fs::path(folder) / name)); }
  void Run(const std::string& old_names, const std::string& new_names, const std::string& target = {}) {
    window.controls[Box::Folder] = folder;
    window.controls[Box::OldNames] = old_names;
    window.controls[Box::NewNames] = new_names;
    window.controls[Box::Target] = target;
    RunAction(RunBatch, window.env);
  }
  std::string LastMessage() { return window.dialogs.messages.empty() ? "" : window.dialogs.messages.back().text; }
  std::vector<JournaledBatch> Journals() { return ReadJournals(*store); }
};

TEST_F(Batches, ARenameBatchIsUndoneAfterTheQuestionAndTheOneBeforeItIsNext) {
  Write("a.txt", "A");
  Write("b.txt", "B");
  Run("a.txt\r\nb.txt", "1.txt\r\n2.txt");
  Run("1.txt", "one.txt");
  ASSERT_EQ(Journals().size(), 2u);
  EXPECT_TRUE(Journals()[0].ended);
  EXPECT_EQ(fs::status(store->folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  window.dialogs.answer_ok = false;  // asked, and cancelled: nothing moves
  RunAction(UndoLastBatch, window.env);
  ASSERT_EQ(window.dialogs.questions.size(), 1u);
  EXPECT_NE(window.dialogs.questions[0].text.find("将把 1 个文件改回原来的名称。"), std::string::npos);
  EXPECT_TRUE(Has("one.txt"));

  window.dialogs.answer_ok = true;
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), "已撤销：恢复 1 个，失败 0 个");
  RunAction(UndoLastBatch, window.env);  // the batch before
  EXPECT_EQ(LastMessage(), "已撤销：恢复 2 个，失败 0 个");
  EXPECT_EQ(Read("a.txt"), "A");
  EXPECT_EQ(Read("b.txt"), "B");
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), "没有可撤销的批处理");
}

TEST_F(Batches, UndoLeavesAloneAFileChangedSinceAndANameTakenSince) {
  for (const char* name : {"a", "b", "c"}) Write(name, name);
  Run("a\r\nb\r\nc", "A2\r\nB2\r\nC2");
  Write("B2", "edited since");  // another program saved over it
  Write("c", "a new file under the old name");
  RunAction(UndoLastBatch, window.env);
  const std::string message = LastMessage();
  EXPECT_EQ(message.substr(0, message.find('\n')), "已撤销：恢复 1 个，失败 2 个");
  EXPECT_NE(message.find("B2 → b：文件在批处理之后被改动或替换"), std::string::npos) << message;
  EXPECT_NE(message.find("C2 → c：原来的名称已被占用"), std::string::npos) << message;
  EXPECT_EQ(Read("a"), "a");
  EXPECT_EQ(Read("B2"), "edited since");
  EXPECT_EQ(Read("C2"), "c");
  EXPECT_EQ(Read("c"), "a new file under the old name");
}

TEST_F(Batches, UndoOfCopiesRemovesOnlyTheCopiesThatReplacedNothingAndWhoseSourceStayed) {
  const std::string target = (dir / "copies").string();
  fs::create_directory(target);
  for (const char* name : {"a", "b", "c"}) Write(name, name);
  std::ofstream(fs::path(target) / "B") << "was there before";
  Run("a\r\nb\r\nc", "A\r\nB\r\nC", target);
  Write("c", "source edited since");
  RunAction(UndoLastBatch, window.env);
  ASSERT_EQ(window.dialogs.questions.size(), 1u);
  EXPECT_NE(window.dialogs.questions[0].text.find("将从目标目录删除 2 个复制出的文件。\n1 个替换了原有文件的复制件将保留。"),
            std::string::npos)
      << window.dialogs.questions[0].text;
  EXPECT_EQ(LastMessage().substr(0, LastMessage().find('\n')), "已撤销：删除复制件 1 个，失败 1 个");
  EXPECT_FALSE(fs::exists(fs::path(target) / "A"));
  EXPECT_TRUE(fs::exists(fs::path(target) / "B"));  // removing it would lose both versions
  EXPECT_TRUE(fs::exists(fs::path(target) / "C"));
  EXPECT_EQ(Read("a"), "a");
}

TEST_F(Batches, ABatchThatChangedNothingKeepsNoJournalAndOneThatCannotBeWrittenStillRuns) {
  Run("missing", "other");
  EXPECT_TRUE(Journals().empty());

  std::ofstream(dir / "not-a-folder") << "";
  std::unique_ptr<JournalStore> broken = JournalStoreIn((dir / "not-a-folder" / "state").string());
  window.env.journal = broken.get();
  Write("a", "a");
  Run("a", "b");
  EXPECT_TRUE(Has("b"));
  EXPECT_EQ(LastMessage().substr(0, LastMessage().find('\n')), "处理结束");
  EXPECT_NE(LastMessage().find("\n（本次操作无法撤销："), std::string::npos) << LastMessage();
}

TEST_F(Batches, AJournalThatAnotherProgramHoldsIsNeitherRecoveredNorUndone) {
  Write("a", "a");
  Run("a", "b");
  std::string contents;
  const std::string name = Journals()[0].name;
  std::unique_ptr<JournalFile> held = store->Take(name, &contents);  // as a second program would
  ASSERT_TRUE(held);
  EXPECT_FALSE(store->Take(name, &contents));
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), "没有可撤销的批处理");
  held.reset();
  RunAction(UndoLastBatch, window.env);
  EXPECT_TRUE(Has("a"));
}

TEST_F(Batches, HistoryKeepsTheNewestTwentyWithinThirtyDaysAndEveryUnfinishedOne) {
  for (int i = 0; i < 23; ++i) {
    window.clock.now = {2026, 11, 1 + i, 12, 0, 0};
    Write("f", "f");
    Run("f", "g" + std::to_string(i));
  }
  EXPECT_EQ(Journals().size(), 20u);
  std::unique_ptr<JournalFile> unfinished = store->Create("20200101-000000", nullptr);
  unfinished->Append("quindrel-morvask journal 1\nbatch rename\ntime 2020-01-01 00:00:00\nsource /x\nplanned 0\n",
                     nullptr);
  unfinished.reset();
  PruneJournals(*store, {2026, 12, 13, 12, 0, 0}, SecondsOf({2026, 12, 13, 12, 0, 0}));
  const std::vector<JournaledBatch> left = Journals();
  EXPECT_EQ(left.size(), 10u + 1);  // Nov 14 … Nov 23, and the unfinished one
  EXPECT_EQ(left.back().time, "2020-01-01 00:00:00");
}

// A journal as a batch that died mid-way leaves it, written here by hand: pair 0 done, pair 1 caught in its
// case-only detour (the file under the batch's temporary name), pair 2 renamed but not yet recorded, pair 3 not
// reached. A file under the batch's temporary name that no record explains is no leftover of the batch to remove:
// it gets a name that shows, and the message names it.
TEST_F(Batches, RecoveryAtStartBringsEveryFileToAFinalNameAndTheBatchCanThenBeUndone) {
  Write("A0", "0");
  Write(".quindrel-morvask-tag1-detour.tmp", "1");
  Write("B2", "2");
  Write("a3", "3");
  Write(".quindrel-morvask-tag1-partial.tmp", "half a copy");
  const auto facts = [&](const std::string& name) {
    FileFacts facts;
    files->Examine(folder + "/" + name, &facts);
    std::string text = "f " + std::to_string(facts.id.volume) + " " + std::to_string(facts.id.file) + " " +
                       std::to_string(facts.size) + " " + std::to_string(facts.modified);
    return text;
  };
  std::unique_ptr<JournalFile> journal = store->Create("20261213-010203", nullptr);
  journal->Append("quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\nsource " + EscapeName(folder) +
                      "\ncodepage 0\nidentities kept\ntag tag1-\n" + "pair a0 A0 " + facts("A0") + "\npair a1 A1 " +
                      facts(".quindrel-morvask-tag1-detour.tmp") + "\npair b2 B2 " + facts("B2") + "\npair a3 A3 " +
                      facts("a3") + "\nplanned 4\ndid 0\n" + "step 1 detour " +
                      EscapeName(folder + "/.quindrel-morvask-tag1-detour.tmp") + "\n",
                  nullptr);
  journal.reset();  // the program died: its lock went with it

  RunAction(RecoverBatches, window.env);
  ASSERT_EQ(window.dialogs.messages.size(), 1u);
  EXPECT_EQ(window.dialogs.messages[0].caption, "提示");
  EXPECT_EQ(LastMessage(), "上次批处理未正常结束（" + folder +
                               "，2026-12-13 01:02:03）：完成 3 个，未处理 1 个。已完成的部分可以撤销（在任一按钮上按 Ctrl+Z）。\n"
                               "无法确定是哪个文件，未移动：" + folder + "/quindrel-morvask-tag1-partial.tmp\n"
                               "详细列表：" + store->folder() + "/20261213-010203-" +
                               Journals()[0].name.substr(16, Journals()[0].name.size() - 24) + "-undecided.txt");
  EXPECT_EQ(Read("A1"), "1");
  EXPECT_FALSE(Has(".quindrel-morvask-tag1-partial.tmp"));
  EXPECT_EQ(Read("quindrel-morvask-tag1-partial.tmp"), "half a copy");
  EXPECT_TRUE(Journals()[0].ended);

  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), "已撤销：恢复 3 个，失败 0 个");
  for (const char* name : {"a0", "a1", "b2", "a3"}) EXPECT_TRUE(Has(name)) << name;
  EXPECT_EQ(Read("a1"), "1");
}

// A file caught in a case-only rename's detour that changed between the plan and the rename (another program
// wrote to it meanwhile) is still the batch's file: it is never removed as a leftover.
TEST_F(Batches, RecoveryKeepsAFileCaughtInItsDetourThatChangedSinceThePlan) {
  const std::string detour = ".quindrel-morvask-tag1-detour.tmp";
  Write(detour, "as planned");
  FileFacts planned;
  files->Examine(folder + "/" + detour, &planned);
  Write(detour, "written to after the plan");
  std::unique_ptr<JournalFile> journal = store->Create("20261213-010203", nullptr);
  journal->Append("quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\nsource " + EscapeName(folder) +
                      "\ncodepage 0\nidentities kept\ntag tag1-\npair photo.JPG photo.jpg f " +
                      std::to_string(planned.id.volume) + " " + std::to_string(planned.id.file) + " " +
                      std::to_string(planned.size) + " " + std::to_string(planned.modified) + "\nplanned 1\n" +
                      "step 0 detour " + EscapeName(folder + "/" + detour) + "\n",
                  nullptr);
  journal.reset();

  RunAction(RecoverBatches, window.env);
  std::vector<std::string> holding;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (Read(entry.path().filename().string()) == "written to after the plan") {
      holding.push_back(entry.path().filename().string());
    }
  }
  EXPECT_EQ(holding.size(), 1u) << LastMessage();
}

// A power cut while the records of a batch went into the room reserved ahead can leave a stretch of zeros with
// records after it (pages of the file reach the disk in any order until the next flush): the journal reads up to
// the zeros, the batch is recovered, and the records added then are read too.
TEST_F(Batches, AJournalWithZerosBetweenItsRecordsIsRecoveredAndThenReadsAsEnded) {
  Write("A", "a's bytes");  // the batch renamed "a" to "A" before the power cut
  FileFacts facts;
  files->Examine(folder + "/A", &facts);
  std::unique_ptr<JournalFile> journal = store->Create("20261213-010203", nullptr);
  journal->Append("quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\nsource " + EscapeName(folder) +
                      "\ncodepage 0\nidentities kept\ntag tag1-\npair a A f " + std::to_string(facts.id.volume) + " " +
                      std::to_string(facts.id.file) + " " + std::to_string(facts.size) + " " +
                      std::to_string(facts.modified) + "\nplanned 1\ndid " + std::string(4096, '\0') + "did 0\n",
                  nullptr);
  journal.reset();

  RunAction(RecoverBatches, window.env);
  EXPECT_NE(LastMessage().find("完成 1 个，未处理 0 个"), std::string::npos) << LastMessage();
  ASSERT_EQ(Journals().size(), 1u);
  EXPECT_TRUE(Journals()[0].ended);
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(Read("a"), "a's bytes");
}

// A chain of thousands (x1 -> x0 after x0 -> y, and so on): every pair but the first renames a file that the pair
// before put under its old name, across the parts in which the plan is written beside the renames. The undo
// brings every file back.
TEST_F(Batches, AChainOfThousandsAcrossThePartsOfThePlanIsUndoneWhole) {
  constexpr int kCount = 3000;
  std::string old_names, new_names;
  for (int i = 0; i < kCount; ++i) {
    Write("x" + std::to_string(i), std::to_string(i));
    old_names += "x" + std::to_string(i) + "\r\n";
    new_names += (i == 0 ? std::string("y") : "x" + std::to_string(i - 1)) + "\r\n";
  }
  Run(old_names, new_names);
  ASSERT_EQ(Read("y"), "0");
  ASSERT_EQ(Read("x0"), "1");
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), "已撤销：恢复 3000 个，失败 0 个");
  for (int i = 0; i < kCount; i += 499) EXPECT_EQ(Read("x" + std::to_string(i)), std::to_string(i));
  EXPECT_FALSE(Has("y"));
}

// Each pair's end is on record, handed to the system, before the next pair's first step, in a batch and in its
// undo: a kill then leaves at most the pair in flight in doubt. Looked at from the file system's own steps: before
// each rename, the journal on disk holds the end of every pair before it.
TEST(JournalRecords, EachPairsEndIsHandedToTheSystemBeforeTheNextPairsFirstStep) {
  TempDir dir;
  const std::string folder = (dir / "photos").string();
  fs::create_directory(folder);
  std::string old_names, new_names;
  constexpr size_t kCount = 100;  // each step reads the whole journal: the cost grows with the square
  for (size_t i = 0; i < kCount; ++i) {
    std::ofstream(fs::path(folder) / ("a" + std::to_string(i))) << i;
    old_names += "a" + std::to_string(i) + "\r\n";
    new_names += "b" + std::to_string(i) + "\r\n";
  }
  auto stepped = std::make_unique<testing::SteppedPrimitives>(MakeNativePrimitives());
  testing::SteppedPrimitives& steps = *stepped;
  std::unique_ptr<FileSystem> files = FileSystemOver(std::move(stepped));
  std::unique_ptr<JournalStore> store = JournalStoreIn((dir / "state").string());
  FakeEnv window(*files);
  window.env.journal = store.get();
  window.controls[Box::Folder] = folder;
  window.controls[Box::OldNames] = old_names;
  window.controls[Box::NewNames] = new_names;

  for (const BatchKind kind : {BatchKind::kRename, BatchKind::kUndo}) {
    SCOPED_TRACE(kind == BatchKind::kRename ? "the batch" : "its undo");
    size_t renames = 0, late = 0;
    std::string first_late;
    steps.before = [&](const std::string& step, const std::string&) -> std::optional<std::string> {
      if (step != "rename") return std::nullopt;
      size_t recorded = 0;
      for (const std::string& name : store->List()) {
        std::string contents;
        JournaledBatch batch;
        if (!store->Read(name, &contents) || !ParseJournal(contents, &batch) || batch.kind != kind) continue;
        for (const JournaledPair& pair : batch.pairs) recorded += pair.state != JournaledPair::State::kPlanned;
      }
      if (recorded != renames && late++ == 0) {
        first_late = "before rename " + std::to_string(renames) + ": " + std::to_string(recorded) + " recorded";
      }
      ++renames;
      return std::nullopt;
    };
    RunAction(kind == BatchKind::kRename ? RunBatch : UndoLastBatch, window.env);
    steps.before = [](const std::string&, const std::string&) { return std::nullopt; };
    EXPECT_EQ(renames, kCount);
    EXPECT_EQ(late, 0u) << first_late;
  }
  EXPECT_TRUE(fs::exists(fs::path(folder) / "a0"));
}

// The journal's plan is written beside the renames, through a file system object of its own: every step that the
// batch's file system takes comes from one thread, so that no state of it (what it learnt of each folder, a test's
// count of steps) is shared between two.
TEST(JournalRecords, TheBatchsFileSystemIsUsedFromOneThreadWhileThePlanIsWrittenBeside) {
  TempDir dir;
  const std::string folder = (dir / "photos").string();
  fs::create_directory(folder);
  std::string old_names, new_names;
  for (int i = 0; i < 3000; ++i) {  // a plan in several parts
    std::ofstream(fs::path(folder) / ("a" + std::to_string(i))) << i;
    old_names += "a" + std::to_string(i) + "\r\n";
    new_names += "b" + std::to_string(i) + "\r\n";
  }
  auto stepped = std::make_unique<testing::SteppedPrimitives>(MakeNativePrimitives());
  std::mutex mutex;
  std::set<std::thread::id> threads;
  stepped->before = [&](const std::string&, const std::string&) -> std::optional<std::string> {
    const std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    return std::nullopt;
  };
  std::unique_ptr<FileSystem> files = FileSystemOver(std::move(stepped));
  std::unique_ptr<JournalStore> store = JournalStoreIn((dir / "state").string());
  FakeEnv window(*files);
  window.env.journal = store.get();
  window.controls[Box::Folder] = folder;
  window.controls[Box::OldNames] = old_names;
  window.controls[Box::NewNames] = new_names;
  RunAction(RunBatch, window.env);
  EXPECT_EQ(window.dialogs.messages.back().text, "处理结束");
  EXPECT_EQ(threads.size(), 1u);
  ASSERT_EQ(ReadJournals(*store).size(), 1u);
  EXPECT_EQ(ReadJournals(*store)[0].end_done, 3000u);
}

// The local time goes back between two batches (the end of summer time, or another time zone): the undo still
// offers the batch that ran last, and the older one after it.
TEST_F(Batches, UndoOffersTheBatchThatRanLastWhenTheLocalTimeWentBackBetweenThem) {
  Write("a", "a");
  Write("c", "c");
  window.clock.now = {2026, 10, 25, 2, 30, 0};
  Run("a", "b");
  window.clock.now = {2026, 10, 25, 2, 10, 0};  // an hour later, summer time over
  Run("c", "d");
  RunAction(UndoLastBatch, window.env);
  ASSERT_EQ(window.dialogs.questions.size(), 1u);
  EXPECT_NE(window.dialogs.questions[0].text.find("2026-10-25 02:10:00"), std::string::npos)
      << window.dialogs.questions[0].text;
  EXPECT_TRUE(Has("c"));
  EXPECT_TRUE(Has("b"));
  RunAction(UndoLastBatch, window.env);
  EXPECT_TRUE(Has("a"));
}

}  // namespace
}  // namespace qm
