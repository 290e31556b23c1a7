// Power cuts (support/power_cut.h): first the layer itself, on a few changes whose surviving states are known, then
// the property over real batches: a batch, its recovery at the next start and its undo, each cut at a random call
// under each model of what a file system keeps, lose no file of the user's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_primitives.h"
#include "platform/journal_store.h"
#include "rename/env.h"
#include "rename/journal.h"
#include "rename/recover_batches.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/budget.h"
#include "support/fake_window.h"
#include "support/power_cut.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace qm::testing {
namespace power_cut {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files in `folder` and its sub-folders, "path=bytes" each, zero bytes shown as "0"; "*" after a file that is
// not the file (inode) that `inodes` gives for its bytes.
std::string StateOf(const fs::path& folder, const std::map<std::string, ino_t>& inodes) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    std::string bytes = Contents(entry.path());
    struct stat st;
    const bool moved = stat(entry.path().c_str(), &st) == 0 && inodes.count(bytes) && inodes.at(bytes) != st.st_ino;
    for (char& c : bytes) c = c == '\0' ? '0' : c;
    files[entry.path().lexically_relative(folder).generic_string()] = bytes + (moved ? "*" : "");
  }
  std::string state;
  for (const auto& [name, bytes] : files) state += (state.empty() ? "" : " ") + name + "=" + bytes;
  return state;
}

// One row: files made, changes made through the layer, and every state each model may leave.
struct LayerCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  // Runs the changes on `dir` through `primitives` and `store` (a journal in it, written as `journal`).
  std::function<void(const std::string& dir, FilePrimitives& primitives, JournalStore& store)> changes;
  std::set<std::string> ordered, unordered;  // every state allowed, each seen over the seeds
};

TEST(PowerCutLayer, EachModelKeepsOnlyTheStatesItAllows) {
  QM_NEEDS(hard_links, "hard links (the layer keeps removed files through them)");
  auto rename = [](FilePrimitives& p, const std::string& from, const std::string& to) {
    std::string reason;
    ASSERT_EQ(p.Rename(from, to, &reason), Renamed::kDone) << reason;
  };
  auto flush = [](FilePrimitives& p, const std::string& folder) {
    std::string reason;
    ASSERT_TRUE(p.FlushFolder(folder, &reason)) << reason;
  };
  const std::vector<LayerCase> cases = {
      {"two renames in one folder: the ordered model keeps a prefix, the other any part, a rename half done",
       {{"a", "A"}, {"b", "B"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore&) {
         rename(p, d + "/a", d + "/x");
         rename(p, d + "/b", d + "/y");
       },
       {"a=A b=B", "b=B x=A", "x=A y=B"},
       {"a=A b=B", "b=B x=A", "x=A y=B", "a=A y=B", "a=A b=B x=A", "a=A x=A y=B", "a=A b=B y=B", "b=B x=A y=B",
        "a=A b=B x=A y=B"}},
      {"a chain (b -> c, then a -> b): the second never without the first",
       {{"a", "A"}, {"b", "B"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore&) {
         rename(p, d + "/b", d + "/c");
         rename(p, d + "/a", d + "/b");
       },
       {"a=A b=B", "a=A c=B", "b=A c=B"},
       {"a=A b=B", "a=A c=B", "b=A c=B", "a=A b=A c=B"}},
      {"a file renamed in a folder, then the folder: the folder's rename is whole or lost, and may survive alone",
       {{"d/f", "F"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore&) {
         rename(p, d + "/d/f", d + "/d/g");
         rename(p, d + "/d", d + "/e");
       },
       {"d/f=F", "d/g=F", "e/g=F"},
       {"d/f=F", "d/g=F", "e/g=F", "e/f=F", "d/f=F d/g=F", "e/f=F e/g=F"}},
      {"a rename into another folder is kept once both folders are flushed",
       {{"a", "A"}, {"s/b", "B"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore&) {
         rename(p, d + "/a", d + "/s/a");
         flush(p, d);
         flush(p, d + "/s");
       },
       {"s/a=A s/b=B"},
       {"s/a=A s/b=B"}},
      {"a folder flush keeps what came before it",
       {{"a", "A"}, {"b", "B"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore&) {
         rename(p, d + "/a", d + "/x");
         flush(p, d);
         rename(p, d + "/b", d + "/y");
       },
       {"b=B x=A", "x=A y=B"},
       {"b=B x=A", "x=A y=B", "b=B x=A y=B"}},
      {"a removal not flushed may bring the same file back",
       {{"a", "A"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore&) {
         std::string reason;
         ASSERT_TRUE(p.Remove(d + "/a", &reason)) << reason;
       },
       {"", "a=A"},
       {"", "a=A"}},
      {"a new file not flushed that replaces a file: the ordered model writes its data before the rename",
       {{"a", "A"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore&) {
         std::string reason;
         std::unique_ptr<NewFile> file = p.CreateBeside(d + "/a", nullptr, &reason);
         ASSERT_TRUE(file) << reason;
         ASSERT_TRUE(file->Write("NEW", &reason) && file->TakeName(d + "/a", true, &reason)) << reason;
       },
       {"a=A", "a=NEW"},
       {"a=A", "a=NEW", "a=000", "a="}},
      {"a record not flushed may be lost while the rename after it survives a folder flush",
       {{"a", "A"}},
       [&](const std::string& d, FilePrimitives& p, JournalStore& store) {
         std::string reason;
         std::unique_ptr<JournalFile> journal = store.Create("j", &reason);
         ASSERT_TRUE(journal) << reason;
         ASSERT_TRUE(journal->Append("r1\n", &reason) && journal->Flush(&reason)) << reason;
         ASSERT_TRUE(journal->Append("r2\n", &reason)) << reason;
         rename(p, d + "/a", d + "/x");
         flush(p, d);
         std::ofstream(d + "/journal", std::ios::binary) << store.folder() + "/" + journal->name();
       },
       {"journal=r1\n x=A", "journal=r1\n000 x=A", "journal=r1\nr2\n x=A"},
       {"journal=r1\n x=A", "journal=r1\n000 x=A", "journal=r1\nr2\n x=A"}},
  };
  constexpr unsigned kSeeds = 32;  // enough to draw every state of these rows; fixed, so that the outcome is too
  for (const LayerCase& row : cases) {
    for (const CutModel model : {CutModel::kOrdered, CutModel::kUnordered}) {
      SCOPED_TRACE(std::string(row.name) + ", " + ModelName(model));
      const std::set<std::string>& allowed = model == CutModel::kOrdered ? row.ordered : row.unordered;
      std::set<std::string> seen;
      for (unsigned seed = 0; seed < kSeeds; ++seed) {
        TempDir root;
        StateDir state;
        fs::create_directories(root / "f");
        std::map<std::string, ino_t> inodes;
        for (const auto& [name, bytes] : row.files) {
          fs::create_directories((root / "f" / name).parent_path());
          root.Write("f/" + name, bytes);
          struct stat st;
          stat((root / "f" / name).c_str(), &st);
          inodes[bytes] = st.st_ino;
        }
        std::string journal;
        {
          PowerCut cut((root / "stash").string());
          std::unique_ptr<FilePrimitives> primitives = cut.Over(MakeNativePrimitives());
          std::unique_ptr<JournalStore> store = cut.Over(JournalStoreIn(state.str()));
          row.changes((root / "f").string(), *primitives, *store);
          if (fs::exists(root / "f" / "journal")) {
            journal = Contents(root / "f" / "journal");
            fs::remove(root / "f" / "journal");  // the test's own note, not a change through the layer
          }
        }
        std::mt19937 random(seed);
        CutPower((root / "stash").string(), model, random);
        std::string now = StateOf(root / "f", inodes);
        if (!journal.empty()) {
          std::string bytes = Contents(journal);
          for (char& c : bytes) c = c == '\0' ? '0' : c;
          now = "journal=" + bytes + (now.empty() ? "" : " " + now);
        }
        EXPECT_TRUE(allowed.count(now)) << "seed " << seed << " left a state the model does not allow: " << now;
        seen.insert(now);
      }
      EXPECT_EQ(seen, allowed) << "states the model allows that the seeds never drew";
    }
  }
}

// ---- The property over real batches ----

// Every message the program showed, written to a file as it is shown, so that a process killed later keeps it.
class NotedDialogs : public FakeDialogs {
 public:
  explicit NotedDialogs(std::string file) : file_(std::move(file)) {}
  void ShowMessage(std::string_view text, std::string_view caption) override {
    FakeDialogs::ShowMessage(text, caption);
    std::ofstream(file_, std::ios::binary | std::ios::app) << text << "\n";
  }
  bool Ask(std::string_view text, std::string_view caption) override {
    std::ofstream(file_, std::ios::binary | std::ios::app) << text << "\n";
    return FakeDialogs::Ask(text, caption);
  }

 private:
  std::string file_;
};

enum class Phase { kBatch, kRecovery, kUndo };
const char* PhaseName(Phase phase) {
  return phase == Phase::kBatch ? "batch" : phase == Phase::kRecovery ? "recovery" : "undo";
}

struct Folders {
  std::string source, target, state, messages;
  std::string old_text, new_text;  // CR LF after each name
};

// Runs `phase` as the program would, over `files` and `store`.
void RunPhase(Phase phase, const Folders& folders, FileSystem& files, JournalStore& store) {
  NotedDialogs dialogs(folders.messages);
  FakeControls controls;
  FakeClock clock;
  // The power went after every phase: each runs in a boot of its own.
  static int phases = 0;
  clock.boot = "boot " + std::to_string(getpid()) + "." + std::to_string(++phases);
  Env env{controls, dialogs, files, clock, NativePathRules(), nullptr, ChineseTexts()};
  env.journal = &store;
  controls[Box::Folder] = folders.source;
  controls[Box::Target] = folders.target;
  controls[Box::OldNames] = folders.old_text;
  controls[Box::NewNames] = folders.new_text;
  switch (phase) {
    case Phase::kBatch: RunBatch(env); break;
    case Phase::kRecovery: RecoverBatches(env); break;
    case Phase::kUndo: UndoLastBatch(env); break;
  }
}

// Runs `phase` in a child process over the power-cut layer (its timeline in `stash`), killed before call `cut_at`
// (never when negative). Returns the calls it made when it ran to its end, -1 when it was killed.
long RunInChild(Phase phase, const Folders& folders, const std::string& stash, long cut_at) {
  int ends[2];
  if (pipe(ends) != 0) return ADD_FAILURE() << "pipe", -1;
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    PowerCut cut(stash);
    cut.before = [&](long call) {
      if (cut_at < 0 || call < cut_at) return;
      static std::atomic<bool> told{false};
      if (!told.exchange(true) && write(ends[1], "c", 1) != 1) _exit(3);
      for (;;) pause();  // every thread stops here: the power is gone
    };
    {
      std::unique_ptr<FileSystem> files = FileSystemOver(cut.Over(MakeNativePrimitives()));
      std::unique_ptr<JournalStore> store = cut.Over(JournalStoreIn(folders.state));
      RunPhase(phase, folders, *files, *store);
    }
    const std::string calls = "e" + std::to_string(cut.calls());
    if (write(ends[1], calls.data(), calls.size()) != ssize_t(calls.size())) _exit(3);
    _exit(0);
  }
  close(ends[1]);
  std::string said;
  char buffer[64];
  for (ssize_t got; (got = read(ends[0], buffer, 1)) > 0;) {
    said.append(buffer, size_t(got));
    if (said == "c") break;
  }
  const bool cut = said == "c";
  if (cut) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(ends[0]);
  if (!cut) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
    return said.size() > 1 ? std::stol(said.substr(1)) : 0;
  }
  return -1;
}

// Files differ in size (FAT and exFAT know a file by its size and time) and carry their name.
std::string BytesOf(const std::string& name, int serial) {
  return name + ":" + std::string(size_t(17 * serial + 3), char('a' + serial % 26));
}

struct Batch {
  bool copying = false;
  std::vector<std::pair<std::string, std::string>> pairs;  // as the boxes hold them
  std::map<std::string, std::string> files;                // path under the root -> bytes
};

// `known_losses`: also the shapes whose losses are known and not mended yet (kLossRows).
Batch DrawBatch(std::mt19937& random, bool copying, bool known_losses) {
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  Batch batch;
  batch.copying = copying;
  int serial = 0, next_file = 0, next_name = 0;
  auto make = [&](const std::string& path) { batch.files[path] = BytesOf(path, ++serial); };
  auto fresh = [&] {
    const std::string name = "f" + std::to_string(next_file++);
    make("src/" + name);
    return name;
  };
  auto unused = [&](const char* stem) { return stem + std::to_string(next_name++); };
  make("src/keep");
  make("src/sub/g0");
  const int templates = 3 + pick(5);
  for (int t = 0; t < templates; ++t) {
    if (copying) {
      if (pick(2)) {
        const std::string o = unused("o");
        make("tgt/" + o);
        batch.pairs.push_back({fresh(), o});  // over a file of the target
      } else {
        batch.pairs.push_back({fresh(), pick(2) ? unused("c") : "sub/" + unused("c")});
      }
      continue;
    }
    switch (pick(known_losses ? 8 : 6)) {
      case 0: {  // a chain: b -> n, then a -> b
        const std::string a = fresh(), b = fresh();
        batch.pairs.push_back({b, unused("n")});
        batch.pairs.push_back({a, b});
        break;
      }
      case 1: {  // a swap through a third name
        const std::string a = fresh(), b = fresh(), x = unused("t");
        batch.pairs.push_back({a, x});
        batch.pairs.push_back({b, a});
        batch.pairs.push_back({x, b});
        break;
      }
      case 2: {  // a cycle of three
        const std::string a = fresh(), b = fresh(), c = fresh(), x = unused("t");
        batch.pairs.push_back({a, x});
        batch.pairs.push_back({b, a});
        batch.pairs.push_back({c, b});
        batch.pairs.push_back({x, c});
        break;
      }
      case 3: {  // letter case only
        const std::string a = fresh();
        batch.pairs.push_back({a, "F" + a.substr(1)});
        break;
      }
      case 4: {  // into the sub-folder, and out of it
        const std::string a = fresh(), g = unused("g");
        make("src/sub/" + g);
        batch.pairs.push_back({a, "sub/" + a});
        batch.pairs.push_back({"sub/" + g, g});
        break;
      }
      case 7: {  // a file renamed in a folder, then the folder: d/f -> d/g, d -> e
        const std::string d = unused("d"), e = unused("e");
        make("src/" + d + "/f");
        batch.pairs.push_back({d + "/f", d + "/g"});
        batch.pairs.push_back({d, e});
        break;
      }
      case 6: {  // a name used again: x -> w, z -> x, x -> y
        const std::string x = fresh(), z = fresh();
        batch.pairs.push_back({x, unused("w")});
        batch.pairs.push_back({z, x});
        batch.pairs.push_back({x, unused("y")});
        break;
      }
      case 5: batch.pairs.push_back({fresh(), pick(4) ? unused("n") : "keep"}); break;
    }
  }
  return batch;
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const char* folder : {"src", "tgt"}) {
    for (auto it = fs::recursive_directory_iterator(root / folder); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_directory()) files[it->path().lexically_relative(root).generic_string()] = Contents(it->path());
    }
  }
  return files;
}

// What the user may find of each file: the names each file of the source takes in the batch, pair by pair.
std::map<std::string, std::set<std::string>> NamesTaken(const Batch& batch) {
  std::map<std::string, std::string> holder;  // name -> the file (by its first name) under it
  std::map<std::string, std::set<std::string>> taken;
  for (const auto& [path, bytes] : batch.files) {
    holder[path] = path;
    taken[path].insert(path);
  }
  for (const auto& [from, to] : batch.pairs) {
    const std::string old_path = "src/" + from;
    const std::string new_path = (batch.copying ? "tgt/" : "src/") + to;
    if (!holder.count(old_path)) continue;
    const std::string file = holder[old_path];
    if (batch.copying) {
      taken[file].insert(new_path);  // a copy: the source stays
      if (holder.count(new_path)) taken[holder[new_path]].insert("replaced");
      continue;
    }
    if (holder.count(new_path)) continue;  // the name is taken: the pair fails
    holder.erase(old_path);
    holder[new_path] = file;
    taken[file].insert(new_path);
  }
  return taken;
}

// The same, where a pair may rename a folder: the files in it move with it.
std::map<std::string, std::set<std::string>> NamesTakenWithFolders(const Batch& batch) {
  std::map<std::string, std::string> holder;
  std::map<std::string, std::set<std::string>> taken;
  for (const auto& [path, bytes] : batch.files) {
    holder[path] = path;
    taken[path].insert(path);
  }
  if (batch.copying) return NamesTaken(batch);
  for (const auto& [from, to] : batch.pairs) {
    const std::string old_path = "src/" + from, new_path = "src/" + to;
    std::vector<std::pair<std::string, std::string>> moved;  // old path, new path of each file that moves
    for (const auto& [path, file] : holder) {
      if (path == old_path) moved.push_back({path, new_path});
      if (path.rfind(old_path + "/", 0) == 0) moved.push_back({path, new_path + path.substr(old_path.size())});
    }
    bool free = !moved.empty();
    for (const auto& [path, file] : holder) free = free && path != new_path && path.rfind(new_path + "/", 0) != 0;
    if (!free) continue;  // nothing there, or the new name is taken: the pair fails
    for (const auto& [was, is] : moved) {
      const std::string file = holder[was];
      holder.erase(was);
      holder[is] = file;
      taken[file].insert(is);
    }
  }
  return taken;
}

std::string Listed(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [path, bytes] : files) text += "\n    " + path + " (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

// What is wrong with `now` after recovery (and with `undone`, after a finished undo), or empty: every file the user
// had is under its old name, a name the batch gave it (not after an undo), or a name that a message gives; a file
// of the target that a copy replaced may hold the copy instead; nothing is under a temporary name (not even the
// empty file of a folder's case probe); every file of the target holds whole bytes of a file it may hold.
std::string Losses(const Batch& batch, const std::map<std::string, std::string>& before,
                   const std::map<std::string, std::string>& now, const std::string& messages, bool undone) {
  std::string losses;
  const std::map<std::string, std::set<std::string>> taken = NamesTakenWithFolders(batch);
  std::map<std::string, std::vector<std::string>> where;  // bytes -> paths holding them now
  for (const auto& [path, bytes] : now) where[bytes].push_back(path);
  auto named = [&](const std::string& path) {
    return messages.find(fs::path(path).filename().string()) != std::string::npos;
  };
  for (const auto& [path, bytes] : before) {
    const std::set<std::string>& names = taken.at(path);
    bool found = false;
    for (const std::string& at : where[bytes]) {
      found = found || at == path || (!undone && !batch.copying && names.count(at)) || named(at);
    }
    if (!found && names.count("replaced")) {
      for (const auto& [from, to] : batch.pairs) {
        if ("tgt/" + to == path) found = found || (now.count(path) && now.at(path) == before.at("src/" + from));
      }
    }
    if (!found) {
      losses += "\n  " + path + " (" + std::to_string(bytes.size()) + " bytes) is lost: found under ";
      for (const std::string& at : where[bytes]) losses += at + " ";
      if (where[bytes].empty()) losses += "no name";
    }
  }
  std::set<std::string> whole;
  for (const auto& [path, bytes] : before) whole.insert(bytes);
  for (const auto& [path, bytes] : now) {
    if (fs::path(path).filename().string().rfind(kTemporaryPrefix, 0) == 0) {
      losses += "\n  " + path + " is left under a temporary name";
    }
    if (!whole.count(bytes)) losses += "\n  " + path + " holds " + std::to_string(bytes.size()) + " bytes of no file";
  }
  return losses;
}

// What the cases of one run did, for the notes printed at its end.
struct Tally {
  int cut_batches = 0, cut_recoveries = 0, cut_undos = 0;
};

void MakeFiles(const fs::path& root, const Batch& batch) {
  fs::create_directories(root / "src" / "sub");
  fs::create_directories(root / "tgt" / "sub");
  for (const auto& [path, bytes] : batch.files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << bytes;
  }
}

// One case, drawn from `seed` alone (so that QM_SEED with QM_POWER_CUTS=1 replays it): a batch cut at a random
// call, its recovery (at times cut too, then started again), then its undo (at times cut, then recovered and
// undone again). Returns
// what was lost, with all that led to it; empty when nothing was.
std::string RunCutCase(unsigned seed, bool known_losses, Tally* tally) {
  std::mt19937 random(seed);
  auto pick = [&](long n) { return long(random() % (unsigned long)(std::max(n, 1L))); };
  const CutModel model = pick(2) ? CutModel::kUnordered : CutModel::kOrdered;
  const Batch batch = DrawBatch(random, pick(3) == 0, known_losses);
  Folders folders;
  std::string what = std::string("QM_SEED=") + std::to_string(seed) + ", " + ModelName(model) + " model, " +
                     (batch.copying ? "copy" : "rename") + " batch:";
  for (const auto& [from, to] : batch.pairs) {
    folders.old_text += from + "\r\n";
    folders.new_text += to + "\r\n";
    what += "\n    " + from + " -> " + to;
  }
  // How many calls the batch makes when it runs to its end, counted on folders of its own.
  long calls = 0;
  {
    TempDir scratch;
    StateDir state;
    MakeFiles(scratch.path(), batch);
    Folders counted{(scratch / "src").string(), batch.copying ? (scratch / "tgt").string() : "", state.str(),
                    (scratch / "messages").string(), folders.old_text, folders.new_text};
    calls = RunInChild(Phase::kBatch, counted, (scratch / "cut").string(), -1);
  }

  TempDir root;
  StateDir state;
  MakeFiles(root.path(), batch);
  const std::map<std::string, std::string> before = Snapshot(root.path());
  folders.source = (root / "src").string();
  folders.target = batch.copying ? (root / "tgt").string() : "";
  folders.state = state.str();
  folders.messages = (root / "messages").string();
  auto cut = [&](Phase phase, long at) {
    const std::string stash = (root / (std::string("cut-") + PhaseName(phase))).string();
    const bool was_cut = RunInChild(phase, folders, stash, at) < 0;
    std::string survived;
    try {
      survived = CutPower(stash, model, random);
    } catch (const std::exception& error) {
      survived = std::string("  ") + error.what() + "\n";
    }
    what += std::string("\n  ") + PhaseName(phase) +
            (was_cut ? " cut before call " + std::to_string(at) : " ran to its end, then the power went") +
            "; what survived:\n" + survived;
    return was_cut;
  };
  auto report = [&](const std::string& when, const std::string& losses) {
    std::map<std::string, std::string> now = Snapshot(root.path());
    return losses.empty() ? std::string()
                          : when + losses + "\n  " + what + "\n  before:" + Listed(before) + "\n  now:" + Listed(now) +
                                "\n  messages:\n" + Contents(root / "messages");
  };
  auto recover = [&] {
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    RunPhase(Phase::kRecovery, folders, *MakeNativeFileSystem(), *store);
  };

  tally->cut_batches += cut(Phase::kBatch, pick(calls + calls / 5 + 1));
  if (pick(3) == 0) tally->cut_recoveries += cut(Phase::kRecovery, pick(calls + 1));
  recover();
  std::string losses =
      Losses(batch, before, Snapshot(root.path()), Contents(root / "messages"), false);
  if (!losses.empty()) return report("after recovery:", losses);

  auto undo = [&] {
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    RunPhase(Phase::kUndo, folders, *MakeNativeFileSystem(), *store);
  };
  if (pick(3) == 0) {
    tally->cut_undos += cut(Phase::kUndo, pick(calls + 1));
    recover();
    losses = Losses(batch, before, Snapshot(root.path()), Contents(root / "messages"), false);
    if (!losses.empty()) return report("after an undo that the power cut, and recovery:", losses);
  }
  // The undo, or the next one, which takes up what the cut one did not reach.
  undo();
  losses = Losses(batch, before, Snapshot(root.path()), Contents(root / "messages"), true);
  return report("after the undo:", losses);
}

void PrintTally(int cases, const Tally& tally) {
  std::cout << "[   NOTE   ] " << cases << " batches: " << tally.cut_batches << " cut in the middle, "
            << tally.cut_recoveries << " recoveries and " << tally.cut_undos << " undos cut and started again"
            << std::endl;
}

bool PowerCutsShownHere() {
  if (std::getenv("QM_TEST_ROOT")) {
    std::cout << "[   NOTE   ] power cuts are shown on the system's temporary folder only, not on "
              << CurrentTestFileSystem().kind << " (the layer keeps removed files through hard links there)"
              << std::endl;
    return false;
  }
  if (!CurrentTestFileSystem().hard_links) {
    std::cout << "[   NOTE   ] " << CurrentTestFileSystem().kind
              << " has no hard links, which the power-cut layer needs: not shown here" << std::endl;
    return false;
  }
  return true;
}

// Losses that the property found, each a case seed, and why they are lost. A row whose fix lies in code being
// reworked elsewhere is left out of the test command (a line names it) until that code is in: QM_POWER_CUT_ROWS=all
// runs them all.
struct LossRow {
  unsigned seed;
  bool known_losses;  // drawn with the shapes of known losses (DrawBatch)
  bool mended;
  const char* what;
};
const LossRow kLossRows[] = {
    {1013, true, true,
     "ordered model, a name used again (f3 -> w1, f4 -> f3, f3 -> y2) and the batch cut before its records were "
     "written: the plan knows the file of 'f3 -> y2' as the one f3 held when the plan was written, not f4's file "
     "that the batch put there; recovery does not know f4's file under y2 and leaves it there unnamed, and the undo "
     "takes back the rest (recovery: the chain's files are told by the plan's order, not by the names)"},
    {1116, true, true,
     "ordered model, a file renamed in a folder and then the folder (d0/f -> d0/g, d0 -> e1), the batch cut "
     "before its records were written: recovery finds d0/g under e1 only and counts 'd0 -> e1' alone as done; "
     "the undo renames the folder back and leaves the file under d0/g unnamed (recovery: a pair's names are "
     "looked for where the later pairs put their folders)"},
    {20083, true, true,
     "unordered model, renames surviving out of order: the swap f9 -> t5, f10 -> f9, t5 -> f10 whole while earlier "
     "pairs (f8 -> f7, t4 -> f8) were lost, no record reaching the journal; here f3 is lost as in the first row, and "
     "with recovery telling reused names the swap stays done after the undo, without a word: neither the recovery "
     "nor the undo names f9 or f10"},
    {100022, true, true,
     "unordered model, a rename surviving while the renames before it were lost (f7 -> n3 kept, the swap before "
     "it half done): recovery took the one point at which the batch stopped as the best match of the whole folder "
     "and counted f7 -> n3 as not reached, so the undo left f7 under n3 without a word (recovery after a restart: a "
     "point for each group of pairs that share names or folders, not one for the batch)"},
    {100052, true, true,
     "unordered model, a swap (f5 -> t4, f6 -> f5, t4 -> f6) whole while an earlier cycle was cut in the middle and "
     "pairs between were lost: the swap counted as not reached, the files stayed swapped after the undo (as above); "
     "and the case probe that recovery made (an empty file under a temporary name, without the batch's tag and on "
     "no record) stayed when the power went before its removal reached the disk (recovery's probes carry the "
     "batch's tag and are on record in its journal, and a start removes a probe because of its record)"},
    {100436, true, true, "unordered model, a swap whole after lost pairs (as above)"},
    {100557, true, true,
     "unordered model, a file renamed in a folder kept while the folder's rename was lost, and a name used again "
     "(f3 -> w2, f4 -> f3, f3 -> y3) whole after lost case-only renames (as above)"},
    {100254, true, true,
     "unordered model, the power-cut layer: a folder's rename left with both names (a hard link to a folder, which "
     "Linux refuses); the layer now keeps a folder's rename whole or loses it"},
    {100315, true, true,
     "unordered model, the power-cut layer: a rename inside a folder lost while the folder's later rename was kept; "
     "the layer put the file back under the folder's old path, gone (it now follows the folder to its new name)"},
    {200079, true, true,
     "unordered model, a file renamed in a folder lost while the folder's rename was kept (d0/f -> d0/g lost, "
     "d0 -> e1 kept): no stopping point of the pair's group gives e1/f, the best one counted both pairs done, and "
     "recovery said nothing of e1/f (after a restart, a pair counted done whose file is not where the pairs put it "
     "is undecided, named where it is found)"},
    {200139, true, true, "unordered model, a file renamed in a folder lost while the folder's rename was kept (as above)"},
    {200340, true, true,
     "unordered model, the power-cut layer: an undo's rename from one folder into another (g1 -> sub/g1) lost after "
     "the undo had flushed both folders and ended, which the layer took for durable only where one flush covered "
     "both folders; the batch stayed marked undone with g1 renamed (the layer now counts a flush of each)"},
    {200561, true, true, "unordered model, the power-cut layer: an undo's renames between folders lost (as above)"},
    {300190, true, true,
     "unordered model, a batch that renamed a file in a folder and then the folder (d1/f -> d1/g, d1 -> e2) ended "
     "with its folders flushed, yet lost the first rename: the end flushed the folder under its old name d1, which "
     "was gone (the folders changed in a folder follow it when it is renamed)"},
    {400330, true, true,
     "unordered model, an undo cut after renaming a file back inside a folder (d3/g -> d3/f, kept) while its rename "
     "of the folder back (e4 -> d3) was lost: recovery found the file under neither name and said nothing of e4/f "
     "(after a restart, recovery of an undo looks for such a file in the folder's other name and names it)"},
    {11140092, true, true,
     "unordered model, a rotation (f1 -> t2, f2 -> f1, f3 -> f2, t2 -> f3) in a batch that also renames folders, "
     "its last rename half kept (t2 and f3 both name f1's file): recovery rightly counted the first three done and "
     "named f3 as undecided; the undo rightly held the rotation back (f3 taken) and a file in a renamed folder "
     "(d3/f taken), recorded those failures and its end, and the power went before its end message showed: f2's "
     "bytes stayed under f1 and f3's under f2 and no message said a word, the next undo finding the batch used up "
     "(an undo records why each pair failed and, once its end message has shown, `shown`; a start that finds an "
     "ended undo without it tells of those failures, once)"},
    {500365, true, true,
     "unordered model, an undo that could not take back a swap and a rotation (their files half renamed by the cut "
     "batch, under both names) ended, recorded its end and marked the batch undone, and the power went before its "
     "end message showed: the failures it never reported stayed without a word (as above: the next start tells of "
     "an ended undo's failures that no `shown` follows)"},
};

TEST(PowerCutProperty, LossesFoundBefore) {
  if (!PowerCutsShownHere()) return;
  const char* rows = std::getenv("QM_POWER_CUT_ROWS");
  const bool all = rows && std::string(rows) == "all";
  Tally tally;
  int run = 0;
  for (const LossRow& row : kLossRows) {
    if (!row.mended && !all) {
      std::cout << "[   LEFT   ] QM_SEED=" << row.seed << " left out, not mended yet: " << row.what << std::endl;
      continue;
    }
    ++run;
    if (const std::string losses = RunCutCase(row.seed, row.known_losses, &tally); !losses.empty()) {
      ADD_FAILURE() << losses;
    }
  }
  if (run > 0) PrintTally(run, tally);
}

TEST(PowerCutProperty, NoFileIsLostWhereverThePowerGoes) {
  if (!PowerCutsShownHere()) return;
  // The shapes of the losses found before (kLossRows), mended since, are drawn among the others.
  const bool known_losses = true;
  const char* seed_text = std::getenv("QM_SEED");
  const unsigned first = seed_text ? unsigned(std::stoul(seed_text)) : std::random_device{}();
  const int cases = Budget(24, "QM_POWER_CUTS");
  std::cout << "[   SEED   ] QM_SEED=" << first << ": " << cases << " cut batches, case i drawn from QM_SEED + i"
            << std::endl;
  Tally tally;
  for (int i = 0; i < cases; ++i) {
    const std::string losses = RunCutCase(first + unsigned(i), known_losses, &tally);
    if (!losses.empty()) FAIL() << losses << "\nreplay with QM_SEED=" << first + unsigned(i) << " QM_POWER_CUTS=1";
  }
  PrintTally(cases, tally);
}

// ---- The same on a real mount ----

// A forgetful folder (support/forgetful_folder.cpp) over `backing`, mounted at `mount`, its timeline in `stash`:
// it stops answering at its change `cut_at` (never when negative). Unmounted, and its server ended, when this goes.
class ForgetfulMount {
 public:
  ForgetfulMount(const std::string& backing, std::string mount, const std::string& stash, long cut_at, int tell)
      : mount_(std::move(mount)) {
    fs::create_directories(mount_);
    fs::create_directories(stash);
    server_ = fork();
    if (server_ == 0) {
      const std::string at = std::to_string(cut_at), fd = std::to_string(tell);
      execl(kServer, kServer, backing.c_str(), mount_.c_str(), stash.c_str(), at.c_str(), fd.c_str(), nullptr);
      _exit(127);
    }
  }
  ~ForgetfulMount() { Stop(); }
  /// The power goes: the server ends, so nothing more reaches the backing folder, and every call waiting on the
  /// folder fails (a program killed while it waits there can end only then: its files' last flush waits too).
  void Stop() {
    if (server_ < 0) return;
    kill(server_, SIGKILL);
    int status = 0;
    waitpid(server_, &status, 0);
    server_ = -1;
    umount2(mount_.c_str(), MNT_DETACH);
  }
  static constexpr const char* kServer =
#ifdef QM_FORGETFUL_FOLDER
      QM_FORGETFUL_FOLDER;
#else
      "";
#endif

 private:
  std::string mount_;
  pid_t server_ = -1;
};

// Why this machine cannot mount a forgetful folder, or empty.
std::string ForgetfulFolderMissing() {
  if (std::string(ForgetfulMount::kServer).empty()) return "the tests were built without libfuse3";
  if (geteuid() != 0) return "not run as root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  return {};
}

// Reads one byte from `fd`: 'r' (mounted), 'c' (the folder stopped at its cut), 'e' (the batch ended); 0 at the
// end of the pipe.
char Heard(int fd) {
  char said = 0;
  return read(fd, &said, 1) == 1 ? said : 0;
}

// The real program's batch (the real file system, on the mount) over a forgetful folder, the folder stopped at a
// random change and the program killed there; the backing folder then put back into a state that the model allows;
// recovery and the undo run on the folder mounted again. No file of the user's is lost. One case, drawn from
// `seed` alone: what was lost, empty if nothing; `cut` counts the cases that the folder stopped.
std::string RunMountCase(unsigned seed, int* cut) {
  {
    std::mt19937 random(seed);
    const CutModel model = random() % 2 ? CutModel::kUnordered : CutModel::kOrdered;
    const Batch batch = DrawBatch(random, random() % 3 == 0, true);
    TempDir root;
    StateDir state;
    const fs::path disk = root / "disk";
    MakeFiles(disk, batch);
    const std::map<std::string, std::string> before = Snapshot(disk);
    Folders folders{(root / "mnt" / "src").string(), batch.copying ? (root / "mnt" / "tgt").string() : "",
                    state.str(), (root / "messages").string(), "", ""};
    std::string what = "QM_SEED=" + std::to_string(seed) + ", " + ModelName(model) + " model, on a FUSE folder:";
    for (const auto& [from, to] : batch.pairs) {
      folders.old_text += from + "\r\n";
      folders.new_text += to + "\r\n";
      what += "\n    " + from + " -> " + to;
    }
    const long cut_at = long(random() % (2 * batch.pairs.size() + 4));
    int ends[2];
    if (pipe(ends) != 0) return what + "\n  no pipe to the forgetful folder";
    {
      const std::string stash = (root / "cut-batch").string();
      ForgetfulMount mount(disk.string(), (root / "mnt").string(), stash, cut_at, ends[1]);
      if (Heard(ends[0]) != 'r') return what + "\n  the forgetful folder did not mount";
      std::cout.flush();
      const pid_t child = fork();
      if (child == 0) {
        close(ends[0]);
        PowerCut layer(stash);  // the journal's store, on the system's disk, on the same timeline
        {
          std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
          std::unique_ptr<JournalStore> store = layer.Over(JournalStoreIn(folders.state));
          RunPhase(Phase::kBatch, folders, *files, *store);
        }
        if (write(ends[1], "e", 1) != 1) _exit(3);
        _exit(0);
      }
      const char said = Heard(ends[0]);
      kill(child, SIGSTOP);  // it runs no further once its call fails, when the folder's server goes
      mount.Stop();
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      *cut += said == 'c';
      what += said == 'c' ? "\n  the folder stopped at its change " + std::to_string(cut_at)
                          : "\n  the batch ran to its end, then the power went";
    }  // the folder's server is gone, and the mount with it
    std::string survived;
    try {
      survived = CutPower((root / "cut-batch").string(), model, random);
    } catch (const std::exception& error) {
      survived = std::string("  ") + error.what() + "\n";
    }
    what += "; what survived:\n" + survived;
    // The next start, on the folder mounted again.
    ForgetfulMount again(disk.string(), (root / "mnt").string(), (root / "after").string(), -1, ends[1]);
    if (Heard(ends[0]) != 'r') return what + "\n  the forgetful folder did not mount again";
    close(ends[0]);
    close(ends[1]);
    std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    RunPhase(Phase::kRecovery, folders, *files, *store);
    std::string losses = Losses(batch, before, Snapshot(disk), Contents(folders.messages), false);
    if (losses.empty()) {
      RunPhase(Phase::kUndo, folders, *files, *store);
      losses = Losses(batch, before, Snapshot(disk), Contents(folders.messages), true);
    }
    if (!losses.empty()) {
      return losses + "\n  " + what + "\n  before:" + Listed(before) + "\n  now:" + Listed(Snapshot(disk)) +
             "\n  messages:\n" + Contents(folders.messages) + "\nreplay with QM_SEED=" + std::to_string(seed) +
             " QM_POWER_CUTS=1";
    }
  }
  return {};
}

// Losses that the forgetful folder found, each a case seed, and why they were lost.
const LossRow kMountLossRows[] = {
    {3653728778u, true, true,
     "unordered model, a copy batch whose first pair's copy lost its name while the second pair's unfinished "
     "copy, in another folder (tgt/sub), kept its temporary name; after the restart every record was forgotten, "
     "recovery took the first pair as the one in flight and removed unfinished copies in its folder only, and the "
     "second pair's empty copy was given a visible name and reported as undecided, no record of any pair having "
     "reached the disk (after a restart, the plan's folder of every copy not found done is one where the batch "
     "was writing a copy)"},
};

const char* MountMissing() {
  static const std::string missing = ForgetfulFolderMissing();
  if (!missing.empty()) {
    std::cout << "[   NOTE   ] a forgetful FUSE folder cannot be mounted here (" << missing
              << "): the power-cut property runs on the simulated layer only" << std::endl;
    return missing.c_str();
  }
  return nullptr;
}

TEST(PowerCutOnAMount, LossesFoundBefore) {
  if (MountMissing() || std::getenv("QM_TEST_ROOT")) return;  // mounts a folder of its own: once, in the plain pass
  int cut = 0;
  for (const LossRow& row : kMountLossRows) {
    if (!row.mended) {
      std::cout << "[   LEFT   ] QM_SEED=" << row.seed << " on a forgetful FUSE folder left out, not mended yet: "
                << row.what << std::endl;
      continue;
    }
    if (const std::string losses = RunMountCase(row.seed, &cut); !losses.empty()) ADD_FAILURE() << losses;
  }
}

TEST(PowerCutOnAMount, ARealBatchOnAFolderThatForgetsWhatWasNotFlushed) {
  if (MountMissing()) return;
  if (std::getenv("QM_TEST_ROOT")) return;  // mounts a folder of its own: once, in the plain pass
  const char* seed_text = std::getenv("QM_SEED");
  const unsigned first = seed_text ? unsigned(std::stoul(seed_text)) : std::random_device{}();
  const int cases = Budget(3, "QM_POWER_CUTS");
  std::cout << "[   SEED   ] QM_SEED=" << first << ": " << cases << " batches on a forgetful FUSE folder" << std::endl;
  int cut = 0;
  for (int i = 0; i < cases; ++i) {
    if (const std::string losses = RunMountCase(first + unsigned(i), &cut); !losses.empty()) ADD_FAILURE() << losses;
  }
  std::cout << "[   NOTE   ] " << cases << " batches on a forgetful FUSE folder, " << cut << " of them stopped by the cut"
            << std::endl;
}

}  // namespace power_cut
}  // namespace qm::testing
