// Undo on real folders, where it must not guess: a copy edited in place, files moved to another file system and
// back, a swap or a cycle with one file edited since, an undo cut short and taken up again, a batch whose files
// are out of reach. The same cases run on Linux, on the mounted file systems, and with the Win32 calls under Wine.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/file_primitives.h"
#include "platform/file_system.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/recover_batches.h"
#include "rename/run_action.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/fake_window.h"
#include "support/long_journals.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using testing::FakeEnv;
using testing::SteppedPrimitives;
using testing::TempDir;
namespace fs = std::filesystem;

// `name` in `folder`, as the program writes the path.
std::string In(const std::string& folder, const std::string& name) {
  return folder + NativePathRules().separator + name;
}

// A runner that runs the work on the calling thread and lets a test reach its progress (to cancel it from a step).
struct InlineRunner : BatchRunner {
  BatchProgress* progress = nullptr;
  void Run(BatchProgress& p, const std::function<void()>& work) override {
    progress = &p;
    work();
    progress = nullptr;
  }
};

// A source folder, a state folder, and the window's stand-ins around the real file system, each step of which a
// test can reach. Each case runs twice: with the journals compacted as their batches end (as the program keeps
// them), and with them kept in their long form: undo and recovery read both alike.
struct Undo : ::testing::TestWithParam<bool> {
  bool compacted = GetParam();
  TempDir dir;
  std::string folder = (dir / "photos").string();
  SteppedPrimitives* steps = nullptr;
  std::unique_ptr<FileSystem> files = [this] {
    auto stepped = std::make_unique<SteppedPrimitives>(MakeNativePrimitives());
    steps = stepped.get();
    return FileSystemOver(std::move(stepped));
  }();
  testing::StateDir state;  // the state folder on the system's own disk, whatever the file system under test
  std::unique_ptr<JournalStore> store = StoreIn(state.str());
  InlineRunner runner;
  FakeEnv window{*files};

  std::unique_ptr<JournalStore> StoreIn(const std::string& path) {
    if (compacted) return JournalStoreIn(path);
    return std::make_unique<testing::LongJournals>(JournalStoreIn(path));
  }
  Undo() {
    fs::create_directory(folder);
    window.env.journal = store.get();
    window.env.runner = &runner;
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(fs::path(folder) / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(fs::path(folder) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Has(const std::string& name) { return fs::exists(fs::symlink_status(fs::path(folder) / name)); }
  void Run(const std::string& old_names, const std::string& new_names, const std::string& target = {}) {
    window.controls[Box::Folder] = folder;
    window.controls[Box::OldNames] = old_names;
    window.controls[Box::NewNames] = new_names;
    window.controls[Box::Target] = target;
    RunAction(RunBatch, window.env);
    if (compacted) ExpectCompacted();
  }
  // Every journal of a batch that ended is in its compact form.
  void ExpectCompacted() {
    for (const JournaledBatch& batch : ReadJournals(*store)) {
      std::ifstream in(In(store->folder(), batch.name), std::ios::binary);
      const std::string text(std::istreambuf_iterator<char>(in), {});
      EXPECT_EQ(CompactJournalText(text), "") << batch.name << ":\n" << text;
    }
  }
  std::string LastMessage() { return window.dialogs.messages.empty() ? "" : window.dialogs.messages.back().text; }
  std::string LastQuestion() { return window.dialogs.questions.empty() ? "" : window.dialogs.questions.back().text; }
  std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
  // Takes the "undone" record out of the journal of the rename batch that ran at `time`: what a program that
  // died before it could write it left. Returns the journal's name.
  std::string ForgetUndone(const std::string& time) {
    for (const JournaledBatch& batch : ReadJournals(*store)) {
      if (batch.kind != BatchKind::kRename || batch.time != time) continue;
      const std::string path = In(store->folder(), batch.name);
      std::ifstream in(path, std::ios::binary);
      std::string text(std::istreambuf_iterator<char>(in), {}), kept;
      in.close();
      for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, 7, "undone ") != 0) kept += text.substr(start, end - start) + "\n";
      }
      EXPECT_NE(kept, text);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;
      return batch.name;
    }
    ADD_FAILURE() << "no batch of " << time;
    return {};
  }
  // The names in the folder and what each holds, as "name=bytes" in the folder's order.
  std::string Contents() {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file()) found[name] = Read(name);
    }
    std::string text;
    for (const auto& [name, bytes] : found) text += (text.empty() ? "" : " ") + name + "=" + bytes;
    return text;
  }
};

// Writes `bytes` over the file at `path` in place, then puts its modification time back: what an editor that
// keeps times, or a tool that patches a file, does. Its size stays the same. The system's clock moves the change
// time in ticks of a few milliseconds: where the file system keeps one (`ticks`), the edit is written again, a
// bounded number of rounds, until the change time is another than before (it is at once but on a machine far
// faster than its clock).
void EditKeepingSizeAndTime(FileSystem& files, const std::string& path, const std::string& bytes, bool ticks) {
  FileFacts before, after;
  files.Examine(path, &before);
  ASSERT_EQ(before.size, bytes.size());
#ifdef _WIN32
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
#else
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
  for (int round = 0; round < (ticks ? 1000000 : 1); ++round) {
#ifdef _WIN32
    DWORD done = 0;
    OVERLAPPED at{};
    ASSERT_TRUE(WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, &at));
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
#else
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ASSERT_EQ(futimens(fd, times), 0);
#endif
    files.Examine(path, &after);
    if (after.changed != before.changed) break;
  }
#ifdef _WIN32
  CloseHandle(file);
#else
  close(fd);
#endif
}

// Gives the file `to` the modification time of the file `from`.
void CopyModificationTime(const std::string& from, const std::string& to) {
#ifdef _WIN32
  const HANDLE source = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE target = CreateFileA(to.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME written;
  GetFileTime(source, nullptr, nullptr, &written);
  SetFileTime(target, nullptr, nullptr, &written);
  CloseHandle(source);
  CloseHandle(target);
#else
  struct stat source;
  stat(from.c_str(), &source);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, 0);
#endif
}

// The facts of a file as a version-1 journal writes them: without the change time.
std::string FactsOf(FileSystem& files, const std::string& path) {
  FileFacts facts;
  files.Examine(path, &facts);
  return "f " + std::to_string(facts.id.volume) + " " + std::to_string(facts.id.file) + " " +
         std::to_string(facts.size) + " " + std::to_string(facts.modified);
}

// A copy edited in place with its size and modification time kept is no longer the batch's copy: the change time
// that its record holds tells it. A journal of an earlier program holds no change time: there the copy is removed
// only when its bytes are its source's.
TEST_P(Undo, ACopyEditedInPlaceWithItsSizeAndTimeKeptIsKept) {
  const std::string target = (dir / "copies").string();
  fs::create_directory(target);
  Write("a", "aaaa");
  Write("b", "bbbb");
  Run("a\r\nb", "A\r\nB", target);
  EditKeepingSizeAndTime(*files, In(target, "A"), "AAAA", files->KeepsIdentities(target));
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastQuestion(), "撤销上次批处理？\n源目录：" + folder + "\n目标目录：" + target +
                                "\n时间：2017-03-09 08:05:00\n将从目标目录删除 2 个复制出的文件。");
  EXPECT_EQ(FirstLine(LastMessage()), "已撤销：删除复制件 1 个，失败 1 个");
  EXPECT_NE(LastMessage().find("a → A：文件在批处理之后被改动或替换"), std::string::npos) << LastMessage();
  EXPECT_TRUE(fs::exists(In(target, "A")));
  EXPECT_FALSE(fs::exists(In(target, "B")));

  // The same batch as an earlier program recorded it, with no change times.
  std::ofstream(In(target, "B"), std::ios::binary) << "bbbb";
  CopyModificationTime(In(folder, "b"), In(target, "B"));
  std::unique_ptr<JournalFile> journal = store->Create("20261213-010203", nullptr);
  journal->Append("quindrel-morvask journal 1\nbatch copy\ntime 2026-12-13 01:02:03\nsource " + EscapeName(folder) +
                      "\ntarget " + EscapeName(target) + "\ncodepage 0\nidentities kept\ntag tag1-\npair a A " +
                      FactsOf(*files, In(folder, "a")) + " -\npair b B " + FactsOf(*files, In(folder, "b")) +
                      " -\nplanned 2\ndid 0 " + FactsOf(*files, In(target, "A")) + "\ndid 1 " +
                      FactsOf(*files, In(target, "B")) + "\nend 2 0\n",
                  nullptr);
  journal.reset();
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(FirstLine(LastMessage()), "已撤销：删除复制件 1 个，失败 1 个");
  EXPECT_TRUE(fs::exists(In(target, "A")));  // its bytes are not its source's
  EXPECT_FALSE(fs::exists(In(target, "B")));
}

// A file moved to another file system and back by one batch is moved there and back again by its undo: each of
// the undo's own moves gives it a new identity, which the next move back must expect.
TEST_P(Undo, AFileMovedToAnotherFileSystemAndBackIsTakenBackWhole) {
  struct Case {
    const char* name;
    bool real;  // a real other file system (a tmpfs), or moves that report one
  };
  for (const Case& c : {Case{"moves that report another file system", false}, Case{"a real tmpfs", true}}) {
    SCOPED_TRACE(c.name);
    std::optional<TempDir> far_away;
    fs::remove_all(fs::path(folder) / "far");
    if (c.real) {
      if (!fs::is_directory("/dev/shm")) {
        std::cout << "[ NOTE     ] /dev/shm is missing: the undo across a real file system is not shown\n";
        continue;
      }
      far_away.emplace("/dev/shm");
      std::error_code error;
      fs::create_directory_symlink(far_away->str(), fs::path(folder) / "far", error);
      if (error) {
        std::cout << "[   NOTE   ] this folder holds no links: the undo across a real file system is not shown\n";
        continue;
      }
    } else {
      fs::create_directory(fs::path(folder) / "far");
    }
    steps->renames_cross_file_systems = !c.real;
    Write("a", "a's bytes");
    const std::string far_x = In("far", "x");
    Run("a\r\n" + far_x, far_x + "\r\nb");
    ASSERT_EQ(Read("b"), "a's bytes");
    RunAction(UndoLastBatch, window.env);
    EXPECT_EQ(LastMessage(), "已撤销：恢复 2 个，失败 0 个");
    EXPECT_EQ(Read("a"), "a's bytes");
    EXPECT_FALSE(Has(far_x));
    EXPECT_FALSE(Has("b"));
    steps->renames_cross_file_systems = false;
    fs::remove(fs::path(folder) / "a");
  }
}

// A swap or a cycle goes through a name that one of its files held only during the batch. With one of its files
// edited since, or a move back that fails midway, the undo takes back none of it (and puts back what it had
// moved), so that no file is left under that name; the message names every file of the chain.
TEST_P(Undo, ASwapOrACycleIsTakenBackWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // before the batch, each holding its own name
    std::string old_names, new_names;
    std::string edited;      // a file edited after the batch, or none
    std::string fail_from;   // the undo's move from this name fails, or none
  };
  const Case cases[] = {
      {"a swap, one file edited", {"a", "b"}, "a\r\nb\r\nt", "t\r\na\r\nb", "a", ""},
      {"a cycle of three, one file edited", {"a", "b", "c"}, "a\r\nb\r\nc\r\nt", "t\r\na\r\nb\r\nc", "b", ""},
      {"a cycle of three, a move back fails midway", {"a", "b", "c"}, "a\r\nb\r\nc\r\nt", "t\r\na\r\nb\r\nc", "",
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    for (const std::string& name : c.files) Write(name, name);
    Run(c.old_names, c.new_names);
    ASSERT_FALSE(Has("t"));
    if (!c.edited.empty()) Write(c.edited, "edited since");
    const std::string after_batch = Contents();
    steps->before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
      if (step == "rename" && !c.fail_from.empty() && path == In(folder, c.fail_from)) return "refused";
      return std::nullopt;
    };
    RunAction(UndoLastBatch, window.env);
    steps->before = [](const std::string&, const std::string&) { return std::nullopt; };
    const std::string message = LastMessage();
    EXPECT_EQ(Contents(), after_batch) << message;
    const size_t pairs = c.files.size() + 1;
    EXPECT_EQ(FirstLine(message), "已撤销：恢复 0 个，失败 " + std::to_string(pairs) + " 个");
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), int(pairs)) << message;
    RunAction(UndoLastBatch, window.env);
    EXPECT_EQ(LastMessage(), "没有可撤销的批处理");  // reported once: the batch is used up
  }
}

// A list of the files left alone that is cut at its first few ends in the mark that says so, also where some of
// its lines are files of a cycle that could not be put back (they count as taken back, not as failed).
TEST_P(Undo, AListCutShortSaysSoWhenItAlsoNamesFilesThatCouldNotBePutBack) {
  std::string old_names, new_names;
  for (int i = 0; i < 8; ++i) {
    Write("x" + std::to_string(i), "x");
    old_names += "x" + std::to_string(i) + "\r\n";
    new_names += "y" + std::to_string(i) + "\r\n";
  }
  Write("a", "a");
  Write("b", "b");
  Run(old_names + "a\r\nb\r\nt", new_names + "t\r\na\r\nb");
  for (int i = 0; i < 8; ++i) Write("y" + std::to_string(i), "edited since");
  // The cycle goes back b -> t, a -> b, then t -> a fails; of what it puts back, b -> a fails, and then t -> b
  // finds b taken.
  int from_t = 0, from_b = 0;
  steps->before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
    if (step == "rename" && path == In(folder, "t") && ++from_t == 1) return "refused";
    if (step == "rename" && path == In(folder, "b") && ++from_b == 2) return "refused";
    return std::nullopt;
  };
  RunAction(UndoLastBatch, window.env);
  steps->before = [](const std::string&, const std::string&) { return std::nullopt; };
  const std::string message = LastMessage();
  EXPECT_EQ(FirstLine(message), "已撤销：恢复 2 个，失败 9 个");
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), "……") << message;
}

// An undo cancelled part-way, or killed (a crash in the middle of it), leaves the rest of the batch to the next
// undo, which offers it first: the batch's folder and time, and how many files are left. The batch itself is not
// offered whole again, even where the program died before it could mark it undone.
TEST_P(Undo, AnUndoCutShortIsTakenUpAgainByTheNextOne) {
  enum class Cut { kCancelled, kKilled, kCancelledBatchNotMarked };
  for (const Cut cut : {Cut::kCancelled, Cut::kKilled, Cut::kCancelledBatchNotMarked}) {
    const bool killed = cut == Cut::kKilled;
    const std::string name = cut == Cut::kCancelled ? "cancelled" : killed ? "killed" : "batch not marked";
    SCOPED_TRACE(name);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    store = StoreIn(state.str() + " " + name);  // a store of its own
    window.env.journal = store.get();
    window.dialogs.messages.clear();
    for (const char* name : {"a", "b", "c", "d", "e"}) Write(name, name);
    window.clock.now = {2026, 12, 1, 10, 0, 0};
    Write("older", "older");
    Run("older", "older2");  // a batch before it, which waits for its turn
    window.clock.now = {2026, 12, 1, 11, 0, 0};
    Run("a\r\nb\r\nc\r\nd\r\ne", "a2\r\nb2\r\nc2\r\nd2\r\ne2");
    window.clock.now = {2026, 12, 1, 12, 0, 0};
    // The undo goes last first: e2, d2, then dies as it is about to move c2 back, or is cancelled while it moves
    // d2 back (it stops before the next pair).
    steps->before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
      if (step == "rename" && killed && path == In(folder, "c2")) throw std::runtime_error("killed");
      if (step == "rename" && !killed && path == In(folder, "d2")) runner.progress->stop = true;
      return std::nullopt;
    };
    RunAction(UndoLastBatch, window.env);
    steps->before = [](const std::string&, const std::string&) { return std::nullopt; };
    EXPECT_EQ(Contents(), "a2=a b2=b c2=c d=d e=e older2=older");
    if (killed) {
      RunAction(RecoverBatches, window.env);
      EXPECT_EQ(LastMessage(), "上次撤销未正常结束（" + folder + "，2026-12-01 12:00:00）：已改回 2 个，其余 3 个下次撤销时继续。");
    } else {
      EXPECT_NE(LastMessage().find("已取消：完成 2 个，失败 0 个，未处理 3 个"), std::string::npos) << LastMessage();
    }
    if (cut == Cut::kCancelledBatchNotMarked) ForgetUndone("2026-12-01 11:00:00");  // never written
    RunAction(UndoLastBatch, window.env);
    EXPECT_EQ(LastQuestion(), "撤销上次批处理？\n目录：" + folder + "\n时间：2026-12-01 11:00:00\n将把 3 个文件改回原来的名称。");
    EXPECT_EQ(LastMessage(), "已撤销：恢复 3 个，失败 0 个");
    EXPECT_EQ(Contents(), "a=a b=b c=c d=d e=e older2=older");
    RunAction(UndoLastBatch, window.env);  // the batch before it: the one cut short is not offered again
    EXPECT_EQ(LastQuestion(), "撤销上次批处理？\n目录：" + folder + "\n时间：2026-12-01 10:00:00\n将把 1 个文件改回原来的名称。");
    EXPECT_TRUE(Has("older"));
  }
}

// An undo killed in the middle of a chain (a file renamed a -> b -> c, taken back c -> b, killed before b -> a):
// the next undo takes up the rest from the name the killed one left the file under, not as a batch out of reach.
TEST_P(Undo, AnUndoKilledInTheMiddleOfAChainIsTakenUpWhereItStopped) {
  Write("a", "a");
  window.clock.now = {2026, 12, 1, 11, 0, 0};
  Run("a\r\nb", "b\r\nc");
  ASSERT_EQ(Contents(), "c=a");
  window.clock.now = {2026, 12, 1, 12, 0, 0};
  steps->before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
    if (step == "rename" && path == In(folder, "b")) throw std::runtime_error("killed");
    return std::nullopt;
  };
  RunAction(UndoLastBatch, window.env);
  steps->before = [](const std::string&, const std::string&) { return std::nullopt; };
  ASSERT_EQ(Contents(), "b=a");
  RunAction(RecoverBatches, window.env);
  EXPECT_EQ(LastMessage(), "上次撤销未正常结束（" + folder + "，2026-12-01 12:00:00）：已改回 1 个，其余 1 个下次撤销时继续。");
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastQuestion(), "撤销上次批处理？\n目录：" + folder + "\n时间：2026-12-01 11:00:00\n将把 1 个文件改回原来的名称。");
  EXPECT_EQ(LastMessage(), "已撤销：恢复 1 个，失败 0 个");
  EXPECT_EQ(Contents(), "a=a");
}

// An undo killed before the first move of a cycle of files that only their bytes tell apart (one size and time,
// on a folder that keeps no identities): the names of the pair that closes the cycle hold look-alikes either way,
// so only the order of the group's moves tells that none happened. Recovery counts none of them done, and the
// next undo takes the cycle back whole.
TEST_P(Undo, AnUndoKilledBeforeTheFirstMoveOfACycleOfFilesAlikeIsTakenBackWholeByTheNextOne) {
  steps->keeps_no_identities = true;
  for (const char* name : {"f2", "f3", "f4"}) Write(name, name);
  CopyModificationTime(In(folder, "f2"), In(folder, "f3"));
  CopyModificationTime(In(folder, "f2"), In(folder, "f4"));
  window.clock.now = {2026, 12, 1, 11, 0, 0};
  Run("f2\r\nf3\r\nf4\r\nt2", "t2\r\nf2\r\nf3\r\nf4");
  ASSERT_EQ(Contents(), "f2=f3 f3=f4 f4=f2");
  window.clock.now = {2026, 12, 1, 12, 0, 0};
  // The undo goes f4 -> t2, f3 -> f4, f2 -> f3, t2 -> f2, and dies as it is about to make the first move.
  steps->before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
    if (step == "rename" && path == In(folder, "f4")) throw std::runtime_error("killed");
    return std::nullopt;
  };
  RunAction(UndoLastBatch, window.env);
  steps->before = [](const std::string&, const std::string&) { return std::nullopt; };
  ASSERT_EQ(Contents(), "f2=f3 f3=f4 f4=f2");
  RunAction(RecoverBatches, window.env);
  EXPECT_EQ(LastMessage(), "上次撤销未正常结束（" + folder + "，2026-12-01 12:00:00）：已改回 0 个，其余 4 个下次撤销时继续。");
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), "已撤销：恢复 4 个，失败 0 个");
  EXPECT_EQ(Contents(), "f2=f2 f3=f3 f4=f4");
}

// An undo that reached every pair and died after its end record, before it could mark its batch undone: the next
// undo finds the undo's journal with nothing left in it, and takes the batch as undone, not as one to offer whole.
TEST_P(Undo, AnUndoThatDiedAfterItsEndIsNotFollowedByTheWholeBatchAgain) {
  Write("a", "a");
  window.clock.now = {2026, 12, 1, 11, 0, 0};
  Run("a", "b");
  window.clock.now = {2026, 12, 1, 12, 0, 0};
  FileFacts at_b;
  files->Examine(In(folder, "b"), &at_b);
  RunAction(UndoLastBatch, window.env);
  ASSERT_EQ(LastMessage(), "已撤销：恢复 1 个，失败 0 个");
  // What the program left when it died: the undo's journal, ended, and its batch without "undone".
  const std::string batch = ForgetUndone("2026-12-01 11:00:00");
  std::unique_ptr<JournalFile> journal = store->Create(JournalStem(*store, window.clock.Now()), nullptr);
  ASSERT_TRUE(journal);
  uint64_t order = 0;
  ASSERT_TRUE(store->DrawNumber(&order, nullptr));
  journal->Append("quindrel-morvask journal 2\nbatch undo\norder " + std::to_string(order) +
                      "\ntime 2026-12-01 12:00:00\nutc 1764590400\nsource " + EscapeName(folder) +
                      "\ncodepage 0\nidentities kept\ntag abc123-\nundoes " + batch + "\npairs 1\npair b a f " +
                      std::to_string(at_b.id.volume) + " " + std::to_string(at_b.id.file) + " 1 " +
                      std::to_string(at_b.modified) + "\nplanned 1\ndid 0\nend 1 0\n",
                  nullptr);
  journal.reset();
  const size_t asked = window.dialogs.questions.size();
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(window.dialogs.questions.size(), asked) << LastQuestion();
  EXPECT_EQ(LastMessage(), "没有可撤销的批处理");
  EXPECT_EQ(Contents(), "a=a");
}

// An undo whose end message never showed (the power went, or the program died, between its end record and that
// message) leaves the files it could not take back on record with their reasons: the next start tells of them,
// once, and the batch stays used up. Where the message did show, the start says nothing of them.
TEST_P(Undo, AnUndoWhoseEndMessageNeverShowedIsToldOfByTheNextStartOnce) {
  // Shows messages as the fake does, but the first one the undo ends with never shows: the program dies there.
  struct DiesAtTheEnd : testing::FakeDialogs {
    bool dies = true;
    void ShowMessage(std::string_view text, std::string_view caption) override {
      if (dies && text.rfind("已撤销", 0) == 0) throw std::runtime_error("the power went");
      FakeDialogs::ShowMessage(text, caption);
    }
  };
  for (const bool dies : {true, false}) {
    SCOPED_TRACE(dies ? "the end message never showed" : "it showed");
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    store = StoreIn(state.str() + (dies ? " dies" : " shows"));
    window.env.journal = store.get();
    window.clock.now = {2026, 12, 1, 11, 0, 0};
    for (const char* name : {"a", "b", "c"}) Write(name, name);
    Run("a\r\nb\r\nt\r\nc", "t\r\na\r\nb\r\nd");  // a swap through t, and c -> d
    Write("a", "edited since");                   // the swap cannot be taken back; c can
    window.clock.now = {2026, 12, 1, 12, 0, 0};
    DiesAtTheEnd dialogs;
    dialogs.dies = dies;
    Env env{window.controls, dialogs, *files, window.clock, NativePathRules(), &runner, ChineseTexts()};
    env.journal = store.get();
    if (dies) {
      EXPECT_THROW(UndoLastBatch(env), std::runtime_error);
    } else {
      UndoLastBatch(env);
      ASSERT_FALSE(dialogs.messages.empty());
      EXPECT_EQ(FirstLine(dialogs.messages.back().text), "已撤销：恢复 1 个，失败 3 个");
    }
    EXPECT_EQ(Contents(), "a=edited since b=a c=c");
    const size_t shown = window.dialogs.messages.size();
    RunAction(RecoverBatches, window.env);
    if (dies) {
      ASSERT_EQ(window.dialogs.messages.size(), shown + 1);
      const std::string told = LastMessage();
      EXPECT_EQ(FirstLine(told),
                "上次撤销（" + folder + "，2026-12-01 12:00:00）结束时的消息未能显示：已撤销 1 个，失败 3 个");
      EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 3) << told;
      EXPECT_NE(told.find("a → b："), std::string::npos) << told;  // the edited file, and the swap held with it
    }
    RunAction(RecoverBatches, window.env);  // told once
    EXPECT_EQ(window.dialogs.messages.size(), shown + (dies ? 1 : 0)) << LastMessage();
    RunAction(UndoLastBatch, window.env);
    EXPECT_EQ(LastMessage(), "没有可撤销的批处理");
    EXPECT_EQ(Contents(), "a=edited since b=a c=c");
  }
}

// An undo that finds none of the batch's files (its folder was renamed, a stick is mounted elsewhere) touches
// nothing of it and leaves it for when they can be found; it says so, and offers the batch before it.
TEST_P(Undo, ABatchWhoseFilesAreOutOfReachWaitsForThem) {
  const std::string other = (dir / "other").string();
  fs::create_directory(other);
  std::ofstream(In(other, "x")) << "x";
  window.controls[Box::Folder] = other;
  window.controls[Box::OldNames] = "x";
  window.controls[Box::NewNames] = "y";
  window.clock.now = {2026, 12, 1, 10, 0, 0};
  RunAction(RunBatch, window.env);
  window.clock.now = {2026, 12, 1, 11, 0, 0};
  Write("a", "a");
  Run("a", "b");
  const std::string moved = folder + "-elsewhere";
  fs::rename(folder, moved);
  const std::string waits = "批处理（" + folder + "，2026-12-01 11:00:00）的文件现在都找不到（目录无法访问？），留待可以访问时再撤销。";

  window.dialogs.answer_ok = false;
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastQuestion(), waits + "\n撤销上次批处理？\n目录：" + other + "\n时间：2026-12-01 10:00:00\n将把 1 个文件改回原来的名称。");
  fs::rename(other, other + "-elsewhere");
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), waits + "\n批处理（" + other + "，2026-12-01 10:00:00）的文件现在都找不到（目录无法访问？），留待可以访问时再撤销。\n没有可撤销的批处理");
  EXPECT_TRUE(fs::exists(In(moved, "b")));

  fs::rename(moved, folder);
  window.dialogs.answer_ok = true;
  RunAction(UndoLastBatch, window.env);
  EXPECT_EQ(LastMessage(), "已撤销：恢复 1 个，失败 0 个");
  EXPECT_EQ(Read("a"), "a");
}

// Journals that an earlier version of the program wrote (version 1) are still taken up by the rules they allow:
// the rest of an undo of renames cut short is offered as this program's would be. An undo of copies of that
// version recorded no facts of the copies' sources, and a copy is removed only while its source is still there
// unchanged: what it did not reach can no longer be undone. The start says so once, naming the batch's folders
// and time, and sets that journal aside; no later start says it again, and no undo offers the rest.
TEST_P(Undo, TheRestOfAnUndoThatAnEarlierVersionCutShortIsTakenUpWhereItsRecordsAllow) {
  struct Case {
    const char* name;
    bool copies;
    bool ended;  // a start of this program already took up the killed undo
  };
  for (const Case& c : {Case{"renames, killed", false, false}, Case{"copies, killed", true, false},
                        Case{"copies, taken up by an earlier start", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string target = (dir / ("backup " + std::string(c.name))).string();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    fs::create_directory(target);
    store = StoreIn(state.str() + " " + c.name);
    window.env.journal = store.get();
    window.dialogs.messages.clear();
    window.dialogs.questions.clear();
    Write("a", "aaaa");
    Write("b", "bbbb");
    std::string batch_text = "quindrel-morvask journal 1\nbatch " + std::string(c.copies ? "copy" : "rename") +
                             "\ntime 2026-12-13 01:02:03\nsource " + EscapeName(folder) +
                             (c.copies ? "\ntarget " + EscapeName(target) : "") +
                             "\ncodepage 0\nidentities kept\ntag tag1-\n";
    std::string undo_pairs;
    if (c.copies) {  // copied a -> A and b -> B; the undo removed B, then died
      for (const char* name : {"A", "B"}) {
        const std::string source(1, char(name[0] - 'A' + 'a'));
        std::ofstream(In(target, name), std::ios::binary) << Read(source);
        CopyModificationTime(In(folder, source), In(target, name));
      }
      batch_text += "pair a A " + FactsOf(*files, In(folder, "a")) + " -\npair b B " + FactsOf(*files, In(folder, "b")) +
                    " -\nplanned 2\ndid 0 " + FactsOf(*files, In(target, "A")) + "\ndid 1 " +
                    FactsOf(*files, In(target, "B")) + "\nend 2 0\n";
      undo_pairs = "pair b B " + FactsOf(*files, In(target, "B")) + "\npair a A " + FactsOf(*files, In(target, "A"));
      fs::remove(In(target, "B"));
    } else {  // renamed a -> x and b -> y; the undo renamed y back, then died
      fs::rename(In(folder, "a"), In(folder, "x"));
      batch_text += "pair a x " + FactsOf(*files, In(folder, "x")) + "\npair b y " + FactsOf(*files, In(folder, "b")) +
                    "\nplanned 2\ndid 0\ndid 1\nend 2 0\n";
      undo_pairs = "pair y b " + FactsOf(*files, In(folder, "b")) + "\npair x a " + FactsOf(*files, In(folder, "x"));
    }
    std::unique_ptr<JournalFile> batch = store->Create("20261213-010203", nullptr);
    std::unique_ptr<JournalFile> undo = store->Create("20261213-020000", nullptr);
    ASSERT_TRUE(batch && undo);
    batch->Append(batch_text + (c.ended ? "undone " + undo->name() + "\n" : ""), nullptr);
    undo->Append("quindrel-morvask journal 1\nbatch undo\ntime 2026-12-13 02:00:00\nsource " + EscapeName(folder) +
                     (c.copies ? "\ntarget " + EscapeName(target) : "") +
                     "\ncodepage 0\nidentities kept\ntag tag2-\nundoes " + batch->name() + "\n" + undo_pairs +
                     "\nplanned 2\ndid 0\n" + (c.ended ? "end 1 0\n" : ""),
                 nullptr);
    batch.reset();
    undo.reset();  // the program died: its locks went with it

    RunAction(RecoverBatches, window.env);
    if (!c.copies) {
      EXPECT_EQ(LastMessage(), "上次撤销未正常结束（" + folder + "，2026-12-13 02:00:00）：已改回 1 个，其余 1 个下次撤销时继续。");
      RunAction(UndoLastBatch, window.env);
      EXPECT_EQ(LastQuestion(), "撤销上次批处理？\n目录：" + folder + "\n时间：2026-12-13 01:02:03\n将把 1 个文件改回原来的名称。");
      EXPECT_EQ(LastMessage(), "已撤销：恢复 1 个，失败 0 个");
      EXPECT_EQ(Contents(), "a=aaaa b=bbbb");
      continue;
    }
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    const std::string said = LastMessage();
    EXPECT_EQ(FirstLine(said), "批处理（" + folder + " → " + target +
                                   "，2026-12-13 01:02:03）由较早的版本记录，缺少撤销所需的源文件记录：其余 1 "
                                   "个复制件无法再撤销，保持原样。");
    EXPECT_NE(said.find("\n已将无法使用的批处理记录移到一旁："), std::string::npos) << said;
    RunAction(RecoverBatches, window.env);  // said once
    EXPECT_EQ(window.dialogs.messages.size(), 1u) << LastMessage();
    RunAction(UndoLastBatch, window.env);
    EXPECT_TRUE(window.dialogs.questions.empty()) << LastQuestion();
    EXPECT_EQ(LastMessage(), "没有可撤销的批处理");
    EXPECT_TRUE(fs::exists(In(target, "A")));
    EXPECT_EQ(Contents(), "a=aaaa b=bbbb");
  }
}

// The same journal of an undo of copies cut short (version 1, ended), damaged or crafted: whatever it holds, the
// start acts on no file, says what it found once, and leaves no journal under that name to be read whole again at
// every later start.
TEST_P(Undo, AHostileRestOfAnEarlierVersionsUndoOfCopiesIsSaidOnceAndNeverActedOn) {
  struct Case {
    const char* name;
    // The undo's journal as written, its own name, the name of the batch it undoes.
    std::function<std::string(std::string text, const std::string& own, const std::string& batch)> craft;
  };
  const auto replace = [](std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
  };
  const Case cases[] = {
      {"a damaged record past the head that the start reads of an ended journal",
       [&](std::string text, const std::string&, const std::string&) {
         std::string filler;
         for (int i = 0; i < 3000; ++i) filler += "pair f" + std::to_string(i) + " F" + std::to_string(i) + " 1 2 3 4\n";
         return replace(text, "\npair a A", "\n" + filler + "#\x01 garbage\npair a A");
       }},
      {"undoes no journal there is", [&](std::string text, const std::string&, const std::string& batch) {
         return replace(text, "undoes " + batch, "undoes 20261213-000001-1-abcdef.journal");
       }},
      {"undoes itself", [&](std::string text, const std::string& own, const std::string& batch) {
         return replace(text, "undoes " + batch, "undoes " + own);
       }},
      {"undoes a name outside the store",
       [&](std::string text, const std::string&, const std::string& batch) {
         return replace(text, "undoes " + batch, "undoes ../outside");
       }},
      {"a pair that climbs out of the target",
       [&](std::string text, const std::string&, const std::string&) {
         return replace(text, "pair a A", "pair a ../outside");
       }},
      {"a pair named by an absolute path",
       [&](std::string text, const std::string&, const std::string&) {
         return replace(text, "pair a A", "pair a " + EscapeName(In(dir.str(), "outside")));
       }},
  };
  const std::string target = (dir / "backup").string();
  fs::create_directory(target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = StoreIn(state.str() + " " + c.name);
    window.env.journal = store.get();
    window.dialogs.messages.clear();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(target)) fs::remove(entry.path());
    Write("a", "aaaa");
    Write("b", "bbbb");
    std::ofstream(In(dir.str(), "outside"), std::ios::binary) << "not the batch's";
    std::ofstream(In(target, "A"), std::ios::binary) << "aaaa";
    CopyModificationTime(In(folder, "a"), In(target, "A"));
    std::unique_ptr<JournalFile> batch = store->Create("20261213-010203", nullptr);
    std::unique_ptr<JournalFile> undo = store->Create("20261213-020000", nullptr);
    ASSERT_TRUE(batch && undo);
    const std::string undo_name = undo->name();
    batch->Append("quindrel-morvask journal 1\nbatch copy\ntime 2026-12-13 01:02:03\nsource " + EscapeName(folder) +
                      "\ntarget " + EscapeName(target) + "\ncodepage 0\nidentities kept\ntag tag1-\npair a A " +
                      FactsOf(*files, In(folder, "a")) + " -\npair b B " + FactsOf(*files, In(folder, "b")) +
                      " -\nplanned 2\ndid 0 " + FactsOf(*files, In(target, "A")) + "\ndid 1 " +
                      FactsOf(*files, In(target, "A")) + "\nend 2 0\nundone " + undo_name + "\n",
                  nullptr);
    undo->Append(c.craft("quindrel-morvask journal 1\nbatch undo\ntime 2026-12-13 02:00:00\nsource " +
                             EscapeName(folder) + "\ntarget " + EscapeName(target) +
                             "\ncodepage 0\nidentities kept\ntag tag2-\nundoes " + batch->name() +
                             "\npair b B " + FactsOf(*files, In(folder, "b")) + "\npair a A " +
                             FactsOf(*files, In(target, "A")) + "\nplanned 2\ndid 0\nend 1 0\n",
                         undo_name, batch->name()),
                 nullptr);
    batch.reset();
    undo.reset();
    RunAction(RecoverBatches, window.env);
    EXPECT_EQ(window.dialogs.messages.size(), 1u) << "said once at the first start";
    RunAction(RecoverBatches, window.env);
    EXPECT_LE(window.dialogs.messages.size(), 1u) << "and never again: " << LastMessage();
    EXPECT_FALSE(fs::exists(In(store->folder(), undo_name))) << "left to be read whole at every start";
    RunAction(UndoLastBatch, window.env);
    EXPECT_EQ(LastMessage(), "没有可撤销的批处理");
    EXPECT_EQ(Read("a"), "aaaa");
    EXPECT_EQ(Read("b"), "bbbb");
    std::ifstream outside(In(dir.str(), "outside"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "not the batch's");
    EXPECT_TRUE(fs::exists(In(target, "A")));
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, Undo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Compacted" : "Long"; });

}  // namespace
}  // namespace qm
