// Batches killed at random moments, then recovered at the next start and undone, on real folders: a child process
// runs a batch with its journal in a state folder of the test's own and stops before a random step of the file
// system (SteppedPrimitives), where the test kills it (SIGKILL on Linux, TerminateProcess on Windows). The test
// then does what the next start of the program does, RecoverBatches, then UndoLastBatch (answered OK), and checks
// that every file is back under its old name with its bytes, that nothing is left under a temporary name, that
// the copies the batch made are gone but for those that replaced a file, and that every journal left has ended.
// Some undos are killed in turn and recovered: then every file is under its old name or its new one, until the
// next undo takes up what the killed one did not reach and brings every file back under its old name.
//
// The renames hold chains (b -> c, then a -> b), swaps and cycles through a third name, names used again (x -> w,
// z -> x, x -> y), a file renamed in a folder that a later pair renames, case-only renames, names into and out of
// a sub-folder, and moves to and from a sub-folder on another file system (tmpfs under /dev/shm,
// reached through a link, or mounted there where the folder holds no links); the copies go into a target folder,
// into its sub-folder, and over files there. Files differ in size, as FAT and exFAT know a file only by its size
// and time; at times every file has one size and time, and only bytes tell them apart. Some kills lose the last
// records too, as a power cut may (the test cuts the journal's tail after the last record the program flushed:
// its plan, a case probe's record): recovery then tells from the folder what happened, and where it cannot tell,
// leaves the file where it is and names it in its report. Set QM_SEED to replay a failure, QM_KILLS for the number
// of batches (support/budget.h); seeds that once failed are replayed first (kReplayed).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_primitives.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/recover_batches.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/budget.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"

namespace qm::testing {

// What a child process runs: a batch (or the undo of the last batch) over the real primitives, pausing for good
// before step `pause_at` (none when negative) once it has told its parent. A child that ends writes how many steps
// it took into `steps_file`.
struct ChildRun {
  bool undo = false;
  std::string source, target, state, steps_file;
  std::string old_text, new_text;  // CR LF after each name
  long pause_at = -1;
  std::string pause_before;  // else: pause before the first rename of a path that ends in this name
  long journal_bytes = -1;   // where not negative: no file the child writes grows beyond this (a full disk)
  std::string message_file;  // where given: the child's last message
};

namespace {

void RunChild(const ChildRun& run, const std::function<void()>& pause) {
  auto stepped = std::make_unique<SteppedPrimitives>(MakeNativePrimitives());
  long steps = 0;
  const std::string ending = std::string(1, NativePathRules().separator) + run.pause_before;
  stepped->before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
    if (steps++ == run.pause_at) pause();
    if (!run.pause_before.empty() && step == "rename" && path.size() >= ending.size() &&
        path.compare(path.size() - ending.size(), ending.size(), ending) == 0) {
      pause();
    }
    return std::nullopt;
  };
#ifndef _WIN32
  if (run.journal_bytes >= 0) {  // the disk of the state folder fills: writes past the limit fail
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(run.journal_bytes), rlim_t(run.journal_bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
#endif
  std::unique_ptr<FileSystem> files = FileSystemOver(std::move(stepped));
  std::unique_ptr<JournalStore> store = JournalStoreIn(run.state);
  FakeEnv fake(*files);
  fake.env.journal = store.get();
  fake.controls[Box::Folder] = run.source;
  fake.controls[Box::Target] = run.target;
  fake.controls[Box::OldNames] = run.old_text;
  fake.controls[Box::NewNames] = run.new_text;
  if (run.undo) {
    UndoLastBatch(fake.env);
  } else {
    RunBatch(fake.env);
  }
  std::ofstream(run.steps_file) << steps;
  if (!run.message_file.empty() && !fake.dialogs.messages.empty()) {
    std::ofstream(run.message_file, std::ios::binary) << fake.dialogs.messages.back().text;
  }
}

}  // namespace

#ifdef _WIN32
// The child's side: `program --killed-batch FILE`, FILE holding the run one field a line.
int KilledBatchChild(const char* spec_path) {
  std::ifstream in(spec_path, std::ios::binary);
  ChildRun run;
  std::string undo, pause_at, event;
  std::getline(in, undo);
  std::getline(in, run.source);
  std::getline(in, run.target);
  std::getline(in, run.state);
  std::getline(in, run.steps_file);
  std::getline(in, pause_at);
  std::getline(in, event);
  std::getline(in, run.pause_before);
  std::getline(in, run.message_file);
  run.undo = undo == "1";
  run.pause_at = std::stol(pause_at);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    run.old_text += line.substr(0, tab) + "\r\n";
    run.new_text += line.substr(tab + 1) + "\r\n";
  }
  RunChild(run, [&] {
    const HANDLE paused = OpenEventA(EVENT_MODIFY_STATE, FALSE, event.c_str());
    SetEvent(paused);
    Sleep(INFINITE);
  });
  return 0;
}
#endif

namespace {

namespace fs = std::filesystem;

// Runs `run` in a child process and kills it where it pauses. True when it was killed, false when it ran to its
// end (its step count then in `steps`).
bool RunAndKill(const ChildRun& run, long* steps) {
#ifdef _WIN32
  static int serial = 0;
  const std::string event = "qm-killed-batch-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
  const HANDLE paused = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
  const std::string run_file = run.state + "\\..\\child.txt";
  {
    std::ofstream out(run_file, std::ios::binary);
    out << (run.undo ? "1" : "0") << "\n"
        << run.source << "\n"
        << run.target << "\n"
        << run.state << "\n"
        << run.steps_file << "\n"
        << run.pause_at << "\n"
        << event << "\n"
        << run.pause_before << "\n"
        << run.message_file << "\n";
    std::istringstream olds(run.old_text), news(run.new_text);
    for (std::string a, b; std::getline(olds, a) && std::getline(news, b);) {
      out << a.substr(0, a.size() - 1) << "\t" << b.substr(0, b.size() - 1) << "\n";
    }
  }
  char self[4096];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string command = "\"" + std::string(self) + "\" --killed-batch \"" + run_file + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcess: " << GetLastError();
    return false;
  }
  const HANDLE waits[] = {paused, process.hProcess};
  // A guard against a hang only, under the case's own limit (600 s): a busy machine took over 60 s to bring the
  // child to its pause. A child that neither paused nor ended by then is ended, so that it holds nothing open.
  const DWORD which = WaitForMultipleObjects(2, waits, FALSE, 500000);
  const bool killed = which == WAIT_OBJECT_0;
  if (which != WAIT_OBJECT_0 + 1) TerminateProcess(process.hProcess, 9);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(paused);
  EXPECT_TRUE(killed || which == WAIT_OBJECT_0 + 1) << "the child neither paused nor ended";
  if (!killed) {
    EXPECT_EQ(code, 0u) << "the child failed";
  }
#else
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return ADD_FAILURE() << "pipe", false;
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    RunChild(run, [&] {
      if (write(pipe_ends[1], "p", 1) != 1) _exit(3);
      for (;;) pause();
    });
    _exit(0);
  }
  close(pipe_ends[1]);
  char byte = 0;
  const bool killed = read(pipe_ends[0], &byte, 1) == 1;
  close(pipe_ends[0]);
  if (killed) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (killed) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  }
#endif
  if (!killed) std::ifstream(run.steps_file) >> *steps;
  return killed;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under `root`, by its path relative to it ("/" between parts), with its bytes; links to folders
// followed (the sub-folder on the other file system).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) continue;
    files[it->path().lexically_relative(root).generic_string()] = ReadFile(it->path());
  }
  return files;
}

std::string Listed(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [path, bytes] : files) text += "\n  " + path + " (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

// A sub-folder of the source folder on another file system than the source, where the machine gives one.
class FarFolder {
 public:
  // Makes `path` (which must not exist) a folder on another file system; `note` says how, or that it could not.
  FarFolder(const fs::path& path, std::string* note) : path_(path) {
#ifdef _WIN32
    const fs::path shm = "Z:\\dev\\shm";
#else
    const fs::path shm = "/dev/shm";
#endif
    std::error_code error;
    if (fs::is_directory(shm, error)) {
      elsewhere_ = std::make_unique<TempDir>(shm);
#ifdef _WIN32
      linked_ = CreateSymbolicLinkA(path.string().c_str(), elsewhere_->str().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
                fs::is_directory(path, error);
      if (!linked_) RemoveDirectoryA(path.string().c_str());
#else
      linked_ = symlink(elsewhere_->str().c_str(), path.c_str()) == 0;
#endif
    }
#ifndef _WIN32
    if (!linked_ && fs::create_directory(path, error) &&
        mount("qm-far", path.c_str(), "tmpfs", 0, "size=16m") == 0) {  // as root, where the folder holds no links
      mounted_ = true;
    }
#endif
    if (!linked_ && !mounted_) fs::create_directory(path, error);
    crossing_ = Crosses(path);
    if (!crossing_) {
      *note = "the sub-folder could not be put on another file system than the source (" +
              std::string(fs::is_directory(shm, error) ? "neither a link to " + shm.string() + " nor a mount"
                                                       : shm.string() + " is missing") +
              "): moves across file systems not shown";
    } else {
      *note = linked_ ? "moves across file systems: to and from " + shm.string() + " through a link"
                      : "moves across file systems: to and from a tmpfs mounted in the source folder";
    }
  }
  ~FarFolder() {
#ifndef _WIN32
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
#endif
  }
  bool crossing() const { return crossing_; }

 private:
  // Whether a rename from the source folder into `far` reports another file system.
  static bool Crosses(const fs::path& folder) {
    const std::string from = (folder.parent_path() / "probe").string(), to = (folder / "probe").string();
    std::ofstream(from, std::ios::binary) << "probe";
    std::string reason;
    const Renamed renamed = MakeNativePrimitives()->Rename(from, to, &reason);
    std::error_code ignored;
    fs::remove(from, ignored);
    fs::remove(to, ignored);
    return renamed == Renamed::kOtherFileSystem;
  }

  fs::path path_;
  std::unique_ptr<TempDir> elsewhere_;
  bool linked_ = false, mounted_ = false, crossing_ = false;
};

// One random batch and the folders it runs on.
struct Drawn {
  bool copying = false;
  std::vector<std::pair<std::string, std::string>> pairs;  // names as the boxes hold them, "/" between parts
  std::map<std::string, std::string> files;                // what to make: path under the root -> bytes
};

// Files of distinct sizes, each tagged with its name.
std::string BytesOf(const std::string& name, int serial) { return name + ":" + std::string(size_t(13 * serial + 5), char('a' + serial % 26)); }

Drawn DrawBatch(std::mt19937& random, bool copying, bool crossing, char separator) {
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const std::string sep(1, separator);
  Drawn drawn;
  drawn.copying = copying;
  int serial = 0, next_file = 0, next_name = 0;
  auto make = [&](const std::string& path) { drawn.files[path] = BytesOf(path, ++serial); };
  auto fresh = [&] {  // a file of the source folder that no pair has named yet
    const std::string name = "f" + std::to_string(next_file++);
    make("src/" + name);
    return name;
  };
  auto unused = [&](const char* stem) { return stem + std::to_string(next_name++); };
  make("src/keep");  // a taken name
  make("src/sub/g0");
  const int templates = 4 + pick(6);
  if (!copying) {
    for (int t = 0; t < templates; ++t) {
      int kind = pick(crossing ? 11 : 9);
      if (!crossing && kind >= 7) kind += 2;  // the templates that need another file system are 7 and 8
      switch (kind) {
        case 0: {  // a -> b after b -> c
          const std::string a = fresh(), b = fresh();
          drawn.pairs.push_back({b, unused("n")});
          drawn.pairs.push_back({a, b});
          break;
        }
        case 1: {  // a swap through a third name
          const std::string a = fresh(), b = fresh(), t3 = unused("t");
          drawn.pairs.push_back({a, t3});
          drawn.pairs.push_back({b, a});
          drawn.pairs.push_back({t3, b});
          break;
        }
        case 2: {  // a cycle of three
          const std::string a = fresh(), b = fresh(), c = fresh(), t3 = unused("t");
          drawn.pairs.push_back({a, t3});
          drawn.pairs.push_back({b, a});
          drawn.pairs.push_back({c, b});
          drawn.pairs.push_back({t3, c});
          break;
        }
        case 3: {  // case only
          const std::string a = fresh();
          drawn.pairs.push_back({a, "F" + a.substr(1)});
          break;
        }
        case 4: {  // into the sub-folder, and out of it
          const std::string a = fresh(), g = unused("g");
          make("src/sub/" + g);
          drawn.pairs.push_back({a, "sub" + sep + a});
          drawn.pairs.push_back({"sub" + sep + g, g});
          break;
        }
        case 5:  // pairs that fail: a name taken, a file missing (to a free name, or to a taken one)
          drawn.pairs.push_back({fresh(), "keep"});
          drawn.pairs.push_back({unused("missing"), pick(2) ? unused("n") : "keep"});
          break;
        case 6: drawn.pairs.push_back({fresh(), unused("n")}); break;
        case 9: {  // a name used again: x -> w, z -> x, x -> y
          const std::string x = fresh(), z = fresh(), w = unused("w"), y = unused("y");
          drawn.pairs.push_back({x, w});
          drawn.pairs.push_back({z, x});
          drawn.pairs.push_back({x, y});
          break;
        }
        case 10: {  // a file in a folder, then the folder renamed
          const std::string d = unused("d"), f = unused("f"), e = unused("e");
          make("src/" + d + "/" + f);
          drawn.pairs.push_back({d + sep + f, d + sep + unused("g")});
          drawn.pairs.push_back({d, e});
          break;
        }
        default: {  // to the other file system, and back from it
          const std::string a = fresh(), h = unused("h");
          make("src/far/" + h);
          drawn.pairs.push_back({a, "far" + sep + a});
          drawn.pairs.push_back({"far" + sep + h, h});
          break;
        }
      }
    }
  } else {
    make("tgt/sub/o0");
    for (int t = 0; t < templates; ++t) {
      switch (pick(4)) {
        case 0: drawn.pairs.push_back({fresh(), unused("c")}); break;
        case 1: {  // over a file of the target folder
          const std::string o = unused("o");
          make("tgt/" + o);
          drawn.pairs.push_back({fresh(), o});
          break;
        }
        case 2: drawn.pairs.push_back({fresh(), pick(2) ? "sub" + sep + unused("c") : "sub" + sep + "o0"}); break;
        default: drawn.pairs.push_back({unused("missing"), unused("c")}); break;
      }
      // A copy over "sub/o0" only once: a second one would replace the batch's own copy.
      if (drawn.pairs.back().second == "sub" + sep + "o0") {
        for (size_t i = 0; i + 1 < drawn.pairs.size(); ++i) {
          if (drawn.pairs[i].second == drawn.pairs.back().second) drawn.pairs.back().second = "sub" + sep + unused("c");
        }
      }
    }
  }
  return drawn;
}

// The journals left in the store that have not ended, by name.
std::vector<std::string> Unended(JournalStore& store) {
  std::vector<std::string> names;
  for (const std::string& name : store.List()) {
    std::string contents;
    JournaledBatch batch;
    if (!store.Read(name, &contents) || !ParseJournal(contents, &batch) || !batch.ended) names.push_back(name);
  }
  return names;
}

// Cuts each journal in `state` as a power cut may: after the last line that the program flushed before it went
// on (its plan's parts; a `probe`, flushed before its empty file is made; an `unrecorded`), keeping the first
// `kept` records after it. A power cut never takes a flushed record while keeping what the program did after it:
// a cut before a probe's record would leave its file with no record, a state no kill or power cut can make.
void CutRecords(const fs::path& state, size_t kept) {
  for (const auto& entry : fs::directory_iterator(state)) {
    if (entry.path().extension() != ".journal") continue;
    const std::string text = ReadFile(entry.path());
    size_t end = 0;
    for (size_t start = 0; start < text.size();) {
      const size_t line_end = text.find('\n', start);
      if (line_end == std::string::npos) break;
      for (const std::string_view flushed : {"pair ", "planned ", "probe ", "unrecorded "}) {
        if (text.compare(start, flushed.size(), flushed) == 0) end = line_end + 1;
      }
      start = line_end + 1;
    }
    for (size_t i = 0; i < kept && end < text.size() && text.find('\n', end) != std::string::npos; ++i) {
      end = text.find('\n', end) + 1;
    }
    if (end > 0 && end < text.size()) fs::resize_file(entry.path(), end);
  }
}

// The reports of files that recovery could not tell apart, in `state`, one after the other.
std::string Report(const fs::path& state) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(state)) {
    if (entry.path().filename().string().ends_with("-undecided.txt")) text += ReadFile(entry.path());
  }
  return text;
}

std::string Messages(const FakeDialogs& dialogs) {
  std::string text;
  for (const auto& message : dialogs.messages) text += "\n  [" + message.text + "]";
  return text;
}

// Runs `iterations` random batches drawn from `seed`, kills, recovers and undoes them, and checks what is left.
void KillBatches(unsigned seed, int iterations) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const char separator = NativePathRules().separator;
  auto files = MakeNativeFileSystem();

  std::string far_note;
  bool crossing = false, ignores_case = false;
  {
    TempDir probe;
    ignores_case = files->IgnoresCase(probe.str());
    FarFolder other(probe / "far", &far_note);
    crossing = other.crossing();
  }
  std::cout << "[   NOTE   ] " << far_note << "\n[   NOTE   ] case-only renames on a folder that "
            << (ignores_case ? "ignores letter case (through a temporary name)" : "keeps letter case (a plain rename)")
            << std::endl;

  double steps_per_pair = 0;  // learnt from the runs that end
  int killed = 0, ended = 0, undos_killed = 0, undos_resumed = 0, undecided = 0;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    SCOPED_TRACE("replay with QM_SEED=" + std::to_string(seed) + ", batch " + std::to_string(iteration));
    TempDir root;
    testing::StateDir state;
    std::string ignored;
    std::unique_ptr<FarFolder> other;
    fs::create_directories(root / "src" / "sub");
    fs::create_directories(root / "tgt" / "sub");
    fs::create_directories(root / "state");
    const bool copying = pick(3) == 0;
    if (!copying) other = std::make_unique<FarFolder>(root / "src" / "far", &ignored);
    Drawn drawn = DrawBatch(random, copying, crossing && !copying, separator);
    // At times every file has one size and one modification time: where identities are lost (exFAT), only their
    // bytes tell them apart.
    const bool alike = !copying && pick(4) == 0;
    for (auto& [path, bytes] : drawn.files) {
      if (alike) bytes = (path + ":" + std::string(64, '-')).substr(0, 64);
      fs::create_directories((root / path).parent_path());
      std::ofstream((root / path), std::ios::binary) << bytes;
    }
    if (alike) {
      const auto when = fs::last_write_time(root / "src" / "keep");
      for (const auto& [path, bytes] : drawn.files) fs::last_write_time(root / path, when);
    }
    const std::map<std::string, std::string> before_src = Snapshot(root / "src"), before_tgt = Snapshot(root / "tgt");

    ChildRun run;
    run.source = (root / "src").string();
    run.target = copying ? (root / "tgt").string() : "";
    run.state = state.str();
    run.steps_file = (root / "steps").string();
    std::string listed;
    for (const auto& [from, to] : drawn.pairs) {
      run.old_text += from + "\r\n";
      run.new_text += to + "\r\n";
      listed += "\n  " + from + " -> " + to;
    }
    // The first batch runs to its end, to learn how many steps a pair takes; the others stop at a random one
    // (at times beyond the end: a batch that ended).
    run.pause_at = steps_per_pair == 0 ? -1 : long(pick(int(steps_per_pair * double(drawn.pairs.size()) * 1.1) + 1));
    long steps = 0;
    const bool killed_now = RunAndKill(run, &steps);
    if (killed_now) {
      ++killed;
    } else {
      ++ended;
      const double per_pair = double(steps) / double(drawn.pairs.size());
      steps_per_pair = steps_per_pair == 0 ? per_pair : (steps_per_pair * 3 + per_pair) / 4;
    }
    // A power cut loses what was not flushed: the records after the last flushed one, from a random one on.
    const long cut = killed_now && pick(3) == 0 ? pick(8) : -1;
    if (cut >= 0) CutRecords(run.state, size_t(cut));
    const std::string what = std::string(copying ? "copy" : "rename") + (alike ? " batch of files alike" : " batch") +
                             " killed before step " + std::to_string(run.pause_at) +
                             (cut >= 0 ? ", its records after the first " + std::to_string(cut) + " lost" : "") +
                             ":" + listed;

    // The next start: recovery, then an undo of the last batch.
    std::unique_ptr<JournalStore> store = JournalStoreIn(run.state);
    FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    ASSERT_EQ(Unended(*store), std::vector<std::string>()) << "journals left without an end after recovery\n" << what;
    const bool kill_undo = steps_per_pair > 0 && pick(4) == 0;
    bool cut_short = false;  // an undo killed and not taken up again
    if (kill_undo) {
      ChildRun undo = run;
      undo.undo = true;
      undo.pause_at = long(pick(int(steps_per_pair * double(drawn.pairs.size())) + 1));
      if (RunAndKill(undo, &steps)) {
        ++undos_killed;
        RecoverBatches(fake.env);
        ASSERT_EQ(Unended(*store), std::vector<std::string>()) << "journals left without an end\n" << what;
        // Half of them are taken up by the next undo, which offers first what the killed one did not reach.
        if (pick(2) == 0) {
          ++undos_resumed;
          UndoLastBatch(fake.env);
        } else {
          cut_short = true;
        }
      }
    } else {
      UndoLastBatch(fake.env);
    }
    ASSERT_EQ(Unended(*store), std::vector<std::string>()) << "journals left without an end after the undo\n" << what;

    const std::map<std::string, std::string> after_src = Snapshot(root / "src"), after_tgt = Snapshot(root / "tgt");
    for (const auto& listing : {after_src, after_tgt}) {
      for (const auto& [path, bytes] : listing) {
        ASSERT_EQ(fs::path(path).filename().string().rfind(kTemporaryPrefix, 0), std::string::npos)
            << path << " left under a temporary name\n" << what << Messages(fake.dialogs);
      }
    }
    const std::string report = Report(run.state);
    if (!copying && !cut_short && report.empty()) {
      ASSERT_EQ(Listed(after_src), Listed(before_src)) << what << Messages(fake.dialogs);
      ASSERT_TRUE(after_src == before_src) << "a file holds other bytes\n" << what;
    } else if (!copying && !cut_short) {
      // Recovery could not tell some files apart: nothing is lost, and each file not under its old name with its
      // bytes is named in the report.
      ++undecided;
      std::multiset<std::string> bytes_before, bytes_after;
      for (const auto& [path, bytes] : before_src) bytes_before.insert(bytes);
      for (const auto& [path, bytes] : after_src) bytes_after.insert(bytes);
      ASSERT_TRUE(bytes_after == bytes_before) << "a file lost or doubled" << Listed(before_src) << "\nnow:"
                                               << Listed(after_src) << "\n" << what << Messages(fake.dialogs);
      for (const auto& [path, bytes] : after_src) {
        if (before_src.count(path) && before_src.at(path) == bytes) continue;
        std::string native = path;
        for (char& c : native) c = c == '/' ? separator : c;
        ASSERT_NE(report.find(run.source + separator + native), std::string::npos)
            << path << " is not named in the report\n" << report << "\n" << what << Messages(fake.dialogs);
      }
    } else if (!copying) {
      // An undo cut short leaves each file under its old name or under a name the batch gave it.
      std::multiset<std::string> bytes_before, bytes_after;
      for (const auto& [path, bytes] : before_src) bytes_before.insert(bytes);
      for (const auto& [path, bytes] : after_src) bytes_after.insert(bytes);
      ASSERT_TRUE(bytes_after == bytes_before) << "a file lost or doubled" << Listed(before_src) << "\nnow:"
                                               << Listed(after_src) << "\n" << what << Messages(fake.dialogs);
    } else {
      ASSERT_TRUE(after_src == before_src) << "a source changed\n" << what;
      // A name of the target folder holds what it held, or the copy that replaced it; copies under new names
      // are gone (an undo cut short may have left some: each then holds its source's bytes).
      std::map<std::string, std::set<std::string>> allowed;
      for (const auto& [path, bytes] : before_tgt) allowed[path].insert(bytes);
      for (const auto& [from, to] : drawn.pairs) {
        std::string target = to;
        for (char& c : target) c = c == separator ? '/' : c;
        const auto source = before_src.find(from);
        if (source == before_src.end()) continue;
        if (before_tgt.count(target) || cut_short) allowed[target].insert(source->second);
      }
      for (const auto& [path, bytes] : after_tgt) {
        ASSERT_TRUE(allowed[path].count(bytes)) << "tgt/" << path << " holds " << bytes.size()
                                                << " bytes of no file it may hold\n" << what << Messages(fake.dialogs);
      }
      for (const auto& [path, bytes] : before_tgt) {
        ASSERT_TRUE(after_tgt.count(path)) << "tgt/" << path << " is gone\n" << what << Messages(fake.dialogs);
      }
    }
  }
  std::cout << "[   NOTE   ] " << iterations << " batches: " << killed << " killed, " << ended
            << " ran to their end; " << undos_killed << " undos killed and recovered, " << undos_resumed
            << " of them taken up again by the next undo; " << undecided
            << " left files that recovery could not tell apart where they were, and named them" << std::endl;
}

// Seeds that once failed, replayed before a random one on the system where they failed (their batches are drawn
// alike only there: what the system offers, another file system, a folder that ignores case, steers the draws).
// A row of one file system under test (the mounted pass names it in QM_TEST_FILE_SYSTEM) runs only on it, and
// says so elsewhere.
struct Replayed {
  unsigned seed;
  int batches;  // up to and including the one that failed
  const char* what;
  const char* file_system = nullptr;  // the kind of file system it failed on, or nullptr: any that this build has
};
const std::vector<Replayed> kReplayed = {
#ifdef _WIN32
    {4222906904u, 5,
     "batch 4, on a folder that ignores case: a rename batch killed after the empty file of its case probe was "
     "made, its records after the first 6 cut: the probe's record, flushed before the file was made, was cut too"},
#else
    {153521461u, 63,
     "batch 62, on exFAT through FUSE (no file identities): a rename batch of files alike with a cycle f2->t2, "
     "f3->f2, f4->f3, t2->f4, recovered, then its undo killed before it moved anything: recovering the undo took "
     "the cycle's last pair and its first (whose file the last takes on) for done, as the files alike matched "
     "either way, and the next undo broke the cycle",
     "exfat-fuse"},
#endif
};

TEST(KilledBatches, RecoveredAndUndoneLeaveEveryFileUnderItsOldName) {
  const char* seed_text = std::getenv("QM_SEED");
  if (!seed_text) {
    for (const Replayed& replayed : kReplayed) {
      const char* file_system = std::getenv("QM_TEST_FILE_SYSTEM");
      if (replayed.file_system && (!file_system || std::string_view(file_system) != replayed.file_system)) {
        std::cout << "[   NOTE   ] seed " << replayed.seed << " is replayed only on " << replayed.file_system
                  << " (the mounted pass, tests/platform/mounted_file_systems.sh): not here" << std::endl;
        continue;
      }
      SCOPED_TRACE(replayed.what);
      KillBatches(replayed.seed, replayed.batches);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  const unsigned seed = seed_text ? unsigned(std::stoul(seed_text)) : std::random_device{}();
#ifdef _WIN32
  const int iterations = Budget(12, "QM_KILLS");  // a process under Wine takes a while to start
#else
  const int iterations = Budget(72, 16, "QM_KILLS");
#endif
  KillBatches(seed, iterations);
}


// A copy batch run again over the copies of its first run: each name of the target holds a file of its source's
// size and time already. Killed before each step in turn, recovered and undone, it leaves every one of them there:
// a file that was there before the batch is never taken for the batch's copy (a copy batch records each pair as it
// ends, and that a copy will replace a file before it starts).
TEST(KilledBatches, ACopyOverAnEarlierCopyOfItsSourceKeepsIt) {
  auto files = MakeNativeFileSystem();
  long steps = -1;
  for (long pause_at = 0; steps < 0 || pause_at <= steps; ++pause_at) {
    SCOPED_TRACE("killed before step " + std::to_string(pause_at));
    TempDir root;
    testing::StateDir state;
    fs::create_directories(root / "src");
    fs::create_directories(root / "tgt");
    fs::create_directories(root / "state");
    for (const char* name : {"a", "b"}) {
      root.Write(std::string("src/") + name, std::string("bytes of ") + name);
      fs::copy_file(root / "src" / name, root / "tgt" / name);
      fs::last_write_time(root / "tgt" / name, fs::last_write_time(root / "src" / name));
    }
    ChildRun run;
    run.source = (root / "src").string();
    run.target = (root / "tgt").string();
    run.state = state.str();
    run.steps_file = (root / "steps").string();
    run.old_text = "a\r\nb\r\n";
    run.new_text = "a\r\nb\r\n";
    run.pause_at = pause_at;
    long ran = 0;
    if (!RunAndKill(run, &ran)) steps = ran;

    std::unique_ptr<JournalStore> store = JournalStoreIn(run.state);
    FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    UndoLastBatch(fake.env);
    for (const char* name : {"a", "b"}) {
      EXPECT_EQ(root.Read(std::string("tgt/") + name), std::string("bytes of ") + name) << Messages(fake.dialogs);
    }
  }
}

// A batch of thousands of renames killed in the middle, while its plan is still being written ahead of the pairs:
// recovery counts every pair of the batch, the ones the journal's plan does not hold yet as not reached. The
// planner runs beside the pairs at its own pace; so that the kill finds it behind, whatever the machine's load,
// the plan's parts after the first are taken out of the journal after the kill, as a planner that had not
// written them yet leaves it.
TEST(KilledBatches, RecoveryCountsEveryPairOfTheBatchAlsoThoseItsPlanDidNotHoldYet) {
  auto files = MakeNativeFileSystem();
  TempDir root;
  testing::StateDir state;  // the state folder on the system's own disk, whatever the file system under test
  fs::create_directories(root / "src");
  ChildRun run;
#ifdef _WIN32
  // Under Wine a file costs ten times as much to make and rename: a batch just past the plan's first part, killed
  // early in it, shows the same.
  constexpr int kCount = 1100, kKilledAt = 100;
#else
  constexpr int kCount = 3000, kKilledAt = 1020;
#endif
  for (int i = 0; i < kCount; ++i) {
    root.Write("src/x" + std::to_string(i), std::to_string(i));
    run.old_text += "x" + std::to_string(i) + "\r\n";
    run.new_text += "y" + std::to_string(i) + "\r\n";
  }
  run.source = (root / "src").string();
  run.state = state.str();
  run.steps_file = (root / "steps").string();
  run.pause_before = "x" + std::to_string(kKilledAt);
  long steps = 0;
  ASSERT_TRUE(RunAndKill(run, &steps));

  std::unique_ptr<JournalStore> store = JournalStoreIn(run.state);
  ASSERT_EQ(store->List().size(), 1u);
  const fs::path journal = fs::path(state.str()) / store->List()[0];
  std::string contents = ReadFile(journal);
  contents.resize(JournalTextEnd(contents));
  std::string first_part;
  size_t planned = 0;
  for (size_t start = 0; start < contents.size();) {
    const size_t end = contents.find('\n', start) + 1;
    const std::string line = contents.substr(start, end - start);
    start = end;
    if (line.rfind("pair ", 0) == 0 && ++planned > 1024) continue;
    if (line.rfind("planned ", 0) == 0) continue;
    first_part += line;
  }
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << first_part;

  FakeEnv fake(*files);
  fake.env.journal = store.get();
  RecoverBatches(fake.env);
  ASSERT_EQ(fake.dialogs.messages.size(), 1u);
  EXPECT_NE(fake.dialogs.messages[0].text.find("完成 " + std::to_string(kKilledAt) + " 个，未处理 " +
                                               std::to_string(kCount - kKilledAt) + " 个"),
            std::string::npos)
      << fake.dialogs.messages[0].text;
  UndoLastBatch(fake.env);
  EXPECT_EQ(fake.dialogs.messages.back().text, "已撤销：恢复 " + std::to_string(kKilledAt) + " 个，失败 0 个");
  EXPECT_EQ(root.Read("src/x0"), "0");
  EXPECT_EQ(root.Read("src/x" + std::to_string(kCount - 1)), std::to_string(kCount - 1));
}

// The disk of the state folder fills while the plan of a batch is written (the journal may not grow past 128 KiB:
// its first part fits, the second does not). The batch runs every pair all the same; the journal keeps the
// pairs before the part that did not fit, and the end message, the recovery message and the undo's question say
// from which pair on nothing can be undone. Killed or ended, the undo takes back the pairs recorded, no other.
TEST(KilledBatches, AJournalWhoseDiskFillsWhileThePlanIsWrittenSaysFromWhichPairOnNothingCanBeUndone) {
#ifdef _WIN32
  std::cout << "[   NOTE   ] a full disk is shown on Linux only (a limit on the size of the files a process writes)"
            << std::endl;
#else
  constexpr int kCount = 3000, kFirstPart = 1024;
  const std::string unrecorded = "从第 " + std::to_string(kFirstPart + 1) + " 个文件起";
  struct Case {
    const char* name;
    bool killed;
  };
  for (const Case& c : {Case{"killed near the end", true}, Case{"ran to its end", false}}) {
    SCOPED_TRACE(c.name);
    auto files = MakeNativeFileSystem();
    TempDir root;
    testing::StateDir state;  // the state folder on the system's own disk, whatever the file system under test
    fs::create_directories(root / "src");
    ChildRun run;
    for (int i = 0; i < kCount; ++i) {
      root.Write("src/x" + std::to_string(i), std::to_string(i));
      run.old_text += "x" + std::to_string(i) + "\r\n";
      run.new_text += "y" + std::to_string(i) + "\r\n";
    }
    run.source = (root / "src").string();
    run.state = state.str();
    run.steps_file = (root / "steps").string();
    run.message_file = (root / "message").string();
    run.journal_bytes = 128 * 1024;
    if (c.killed) run.pause_before = "x2500";
    long steps = 0;
    ASSERT_EQ(RunAndKill(run, &steps), c.killed);
    if (!c.killed) {
      const std::string message = ReadFile(root / "message");
      EXPECT_EQ(message.substr(0, message.find('\n')), "处理结束");
      EXPECT_NE(message.find("\n（" + unrecorded + "无法撤销："), std::string::npos) << message;
    }
    for (int i : {0, kFirstPart, 2499}) EXPECT_TRUE(fs::exists(root / "src" / ("y" + std::to_string(i)))) << i;

    std::unique_ptr<JournalStore> store = JournalStoreIn(run.state);
    FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    if (c.killed) {
      ASSERT_EQ(fake.dialogs.messages.size(), 1u);
      const std::string& message = fake.dialogs.messages[0].text;
      EXPECT_NE(message.find("完成 " + std::to_string(kFirstPart) + " 个，未处理 0 个"), std::string::npos) << message;
      EXPECT_NE(message.find("\n" + unrecorded + "没有记录，无法撤销。"), std::string::npos) << message;
    } else {
      EXPECT_TRUE(fake.dialogs.messages.empty()) << Messages(fake.dialogs);
    }
    UndoLastBatch(fake.env);
    ASSERT_EQ(fake.dialogs.questions.size(), 1u);
    const std::string& question = fake.dialogs.questions[0].text;
    EXPECT_NE(question.find("将把 " + std::to_string(kFirstPart) + " 个文件改回原来的名称。\n" + unrecorded +
                            "没有记录，无法撤销。"),
              std::string::npos)
        << question;
    EXPECT_EQ(fake.dialogs.messages.back().text, "已撤销：恢复 " + std::to_string(kFirstPart) + " 个，失败 0 个");
    EXPECT_EQ(root.Read("src/x" + std::to_string(kFirstPart - 1)), std::to_string(kFirstPart - 1));
    EXPECT_TRUE(fs::exists(root / "src" / ("y" + std::to_string(kFirstPart))));  // unrecorded: left as it is
  }
#endif
}

}  // namespace
}  // namespace qm::testing
