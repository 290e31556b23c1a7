// Holds each action against the system's own limit: our code and a bare baseline doing the same work run in the
// same process, in turn, several times; the table reports medians and the ratio ours / baseline. The rows are
// also written as JSON lines (one object a row) to the file named by --json.
//
//   qm_bench [--json FILE] [--quick]
//            [--rows list,split,rename,case,journal,undo,recovery,start,copy,safety,cp-sparse,cp-files,export,window,
//                    peers]
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/qt/main_window.h"
#include "platform/file_system-posix.h"
#include "platform/journal_store.h"
#include "platform/name_pattern.h"
#include "rename/export_names.h"
#include "rename/name_list.h"
#include "rename/journal.h"
#include "rename/read_names.h"
#include "rename/recover_batches.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/fake_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The processor time of the whole process so far (every thread of it, user and system), in seconds.
double ProcessorSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The time `work` takes; `processor`, where given, receives the processor time it took (all threads).
double Seconds(const std::function<void()>& work, double* processor = nullptr) {
  sync();  // what earlier work left for the disk to write is written now, not inside this timing
  const double processor_start = processor ? ProcessorSeconds() : 0;
  const auto start = Clock::now();
  work();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (processor) *processor = ProcessorSeconds() - processor_start;
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::string name;
  double ours, baseline, target;  // a target of 0: the row only shows a cost
  double peak_ratio = 0;  // ours / baseline peak memory, where measured
  std::string note;
  bool memory_missed = false;  // a target on memory, beside the one on time, was missed
};

std::vector<Row> g_rows;
std::ofstream g_json;

void Report(Row row) {
  const double ratio = row.ours / row.baseline;
  char line[256], target[16] = "   none";
  if (row.target > 0) std::snprintf(target, sizeof target, "%s %4.2f", ratio <= row.target ? "<=" : "> ", row.target);
  std::snprintf(line, sizeof line, "| %-34s | %9.4f | %9.4f | %6.2f | %s |%s", row.name.c_str(), row.ours,
                row.baseline, ratio, target,
                row.peak_ratio > 0 ? (" peak " + std::to_string(row.peak_ratio).substr(0, 4) + " |").c_str() : "");
  std::cout << line << (row.note.empty() ? "" : " " + row.note) << std::endl;
  if (g_json) {
    g_json << "{\"row\":\"" << row.name << "\",\"ours_s\":" << row.ours << ",\"baseline_s\":" << row.baseline
           << ",\"ratio\":" << ratio << ",\"target\":";
    if (row.target > 0) {
      g_json << row.target;
    } else {
      g_json << "null";
    }
    if (row.peak_ratio > 0) g_json << ",\"peak_ratio\":" << row.peak_ratio;
    g_json << "}" << std::endl;
  }
  g_rows.push_back(row);
}

// Runs ours and the baseline `runs` times each, after one untimed run of each, and alternates which of the two
// goes first: what one side leaves behind (files in the page cache, memory the allocator holds) then favours
// neither. Each timing starts on a synced disk, so that a flush on one side never writes out what the other
// side or an earlier row left. `between` restores the state after each run and is not timed.
void Compare(const std::string& name, double target, int runs, const std::function<void()>& ours,
             const std::function<void()>& baseline, const std::function<void()>& between = [] {}) {
  auto timed = [&](const std::function<void()>& side) {
    const double seconds = Seconds(side);
    between();
    return seconds;
  };
  timed(ours);
  timed(baseline);
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      a.push_back(timed(ours));
      b.push_back(timed(baseline));
    } else {
      b.push_back(timed(baseline));
      a.push_back(timed(ours));
    }
  }
  Report({name, Median(a), Median(b), target, 0, ""});
}

// As Compare, for work that splits into `parts` (a batch of copies, some files at a time): within each run the
// two sides take turns part by part, the order alternating, so that a slow moment of a shared disk falls on both
// sides alike. A run's time is the sum of its parts.
void CompareInParts(const std::string& name, double target, int runs, int parts,
                    const std::function<void(int)>& ours, const std::function<void(int)>& baseline,
                    const std::function<void()>& between) {
  // Beside the time, the processor time of each side (all threads): on a machine that other work keeps busy, what
  // a side costs shows there even when the time is mostly waiting.
  std::vector<double> a_processor, b_processor;
  auto run = [&](bool timed, std::vector<double>* a, std::vector<double>* b) {
    double ours_total = 0, baseline_total = 0, ours_processor = 0, baseline_processor = 0, processor = 0;
    for (int part = 0; part < parts; ++part) {
      if (part % 2 == 0) {
        ours_total += Seconds([&] { ours(part); }, &processor);
        ours_processor += processor;
        baseline_total += Seconds([&] { baseline(part); }, &processor);
        baseline_processor += processor;
      } else {
        baseline_total += Seconds([&] { baseline(part); }, &processor);
        baseline_processor += processor;
        ours_total += Seconds([&] { ours(part); }, &processor);
        ours_processor += processor;
      }
    }
    between();
    if (timed) {
      a->push_back(ours_total);
      b->push_back(baseline_total);
      a_processor.push_back(ours_processor);
      b_processor.push_back(baseline_processor);
    }
  };
  std::vector<double> a, b;
  run(false, &a, &b);
  for (int i = 0; i < runs; ++i) run(true, &a, &b);
  char note[160];
  std::snprintf(note, sizeof note, "(processor %.3f / %.3f s, %.2f; runs %.2f-%.2f / %.2f-%.2f s)", Median(a_processor),
                Median(b_processor), Median(a_processor) / Median(b_processor), *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()));
  Report({name, Median(a), Median(b), target, 0, note});
}

// The journals of `real`, whose flushes to the disk are left out: what the records themselves cost.
class UnflushedJournals : public qm::JournalStore {
 public:
  explicit UnflushedJournals(qm::JournalStore& real) : real_(real) {}
  const std::string& folder() const override { return real_.folder(); }
  std::unique_ptr<qm::JournalFile> Create(std::string_view stem, std::string* reason) override {
    return Wrap(real_.Create(stem, reason));
  }
  std::vector<std::string> List() override { return real_.List(); }
  bool Read(const std::string& name, std::string* contents) override { return real_.Read(name, contents); }
  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                std::string* tail, uint64_t* size) override {
    return real_.ReadEnds(name, head_size, tail_size, head, tail, size);
  }
  std::unique_ptr<qm::JournalFile> Take(const std::string& name, std::string* contents) override {
    return Wrap(real_.Take(name, contents));
  }
  bool Remove(const std::string& name) override { return real_.Remove(name); }
  bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) override {
    return real_.WriteReport(name, text, path, reason);
  }
  bool DrawNumber(uint64_t* number, std::string* reason) override { return real_.DrawNumber(number, reason); }
  bool SetAside(const std::string& name) override { return real_.SetAside(name); }
  std::vector<std::string> TakeSetAside() override { return real_.TakeSetAside(); }
  std::string RefusedFolder() const override { return real_.RefusedFolder(); }

 private:
  class File : public qm::JournalFile {
   public:
    explicit File(std::unique_ptr<qm::JournalFile> real) : real_(std::move(real)) {}
    const std::string& name() const override { return real_->name(); }
    bool Append(std::string_view bytes, std::string* reason) override { return real_->Append(bytes, reason); }
    bool Flush(std::string*) override { return true; }
    size_t Reserve(size_t bytes) override { return real_->Reserve(bytes); }
    bool Cut(size_t end, std::string* reason) override { return real_->Cut(end, reason); }

   private:
    std::unique_ptr<qm::JournalFile> real_;
  };
  static std::unique_ptr<qm::JournalFile> Wrap(std::unique_ptr<qm::JournalFile> file) {
    return file ? std::make_unique<File>(std::move(file)) : nullptr;
  }
  qm::JournalStore& real_;
};

void MakeEmptyFiles(const fs::path& dir, int count, const std::string& prefix) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%07d.txt", prefix.c_str(), i);
    close(open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
}

// The bare listing: readdir, the same filter and order, one text.
std::string BareListing(const fs::path& dir) {
  DIR* d = opendir(dir.c_str());
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (e->d_type == DT_DIR) continue;
    names.emplace_back(std::string_view(e->d_name));
  }
  closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return qm::ListsBefore(a, b); });
  std::string text;
  for (const std::string& name : names) {
    text += name;
    text += "\r\n";
  }
  return text;
}

std::string OurListing(qm::FileSystem& files, const fs::path& dir) {
  qm::testing::FakeEnv fake(files);
  fake.controls[qm::Box::Folder] = dir.string();
  qm::ReadNames(fake.env);
  return fake.controls[qm::Box::OldNames];
}

// --- the window rows run in child processes, so that each one's peak memory is its own ---

struct ChildResult {
  double seconds = 0;
  double extra = 0;  // a second figure the child printed, where it prints one
  long peak_kib = 0;
};

ChildResult RunChild(const std::string& self, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  ChildResult result;
  std::istringstream(output) >> result.seconds >> result.extra;
  result.peak_kib = usage.ru_maxrss;
  return result;
}

int WindowChild(int argc, char** argv) {
  // qm_bench --window ours|bare DIR: lists DIR into the real window's 编辑框3 and reads it back as the batch does.
  QApplication application(argc, argv);
  const std::string mode = argv[2];
  const fs::path dir = argv[3];
  auto files = qm::MakePosixFileSystem();
  qm::testing::FakeDialogs dialogs;
  qm::testing::FakeClock clock;
  qm::MainWindow window(dialogs, *files, clock);
  size_t size = 0;
  const double seconds = Seconds([&] {
    if (mode == "ours") {
      window.controls().SetText(qm::Box::Folder, dir.string());
      qm::ReadNames(window.env());
      size = window.controls().Text(qm::Box::OldNames).size();
    } else {
      auto* box = static_cast<QPlainTextEdit*>(window.control("编辑框3"));
      box->setPlainText(QString::fromStdString(BareListing(dir)));
      size = box->toPlainText().toUtf8().size();
    }
  });
  std::cout << seconds << " " << size << std::endl;
  return 0;
}

int StartChild(int argc, char** argv) {
  // qm_bench --start STATE: the program's start over the journals in STATE, as the Linux window makes it: the
  // window made and shown, then the batches that a crash cut short looked for (none here). Prints the seconds of
  // the whole and of the look alone.
  QApplication application(argc, argv);
  auto files = qm::MakePosixFileSystem();
  std::unique_ptr<qm::JournalStore> store = qm::JournalStoreIn(argv[2]);
  qm::testing::FakeDialogs dialogs;
  qm::testing::FakeClock clock;
  double look = 0;
  const double seconds = Seconds([&] {
    qm::MainWindow window(dialogs, *files, clock, qm::ChineseTexts(), store.get());
    window.show();
    const auto start = Clock::now();  // no sync() inside the timed start
    qm::RecoverBatches(window.env());
    look = std::chrono::duration<double>(Clock::now() - start).count();
  });
  if (!dialogs.messages.empty()) std::cerr << "start: " << dialogs.messages[0].text.substr(0, 200) << "\n";
  std::cout << seconds << " " << look << std::endl;
  return 0;
}

// A start with 20 kept journals of 100,000 pairs each, ended and compacted as the program leaves them, against a
// start with an empty store, each in a process of its own so that its peak memory is its own.
void StartRow(const std::string& self, const fs::path& root, int runs) {
  const fs::path kept = root / "start-kept", empty = root / "start-empty";
  fs::create_directories(empty);
  {
    std::unique_ptr<qm::JournalStore> store = qm::JournalStoreIn(kept.string());
    qm::JournaledBatch batch;
    batch.kind = qm::BatchKind::kRename;
    batch.source = (root / "photos").string();
    batch.keeps_identities = true;
    for (int i = 0; i < 100000; ++i) {
      qm::JournaledPair pair;
      char a[64], b[64];
      std::snprintf(a, sizeof a, "IMG_%07d.jpg", i);
      std::snprintf(b, sizeof b, "holiday-2026-%07d.jpg", i);
      pair.old_name = a;
      pair.new_name = b;
      pair.before = {true, false, {2049, uint64_t(1000000 + i)}, 3 << 20, 1765584000000000000 + i, 1765584000000000000 + i};
      batch.pairs.push_back(pair);
    }
    for (int j = 0; j < 20; ++j) {
      batch.time = "2026-12-13 00:00:" + std::to_string(10 + j);
      batch.utc = 1765584000 + j;
      qm::JournalWriter writer;
      if (!writer.Begin(*store, "20261213-0000" + std::to_string(10 + j), batch, true, nullptr)) {
        std::cerr << "start: no journal\n";
        return;
      }
      for (size_t i = 0; i < batch.pairs.size(); ++i) writer.Did(i, nullptr, false);
      writer.End(batch.pairs.size(), 0, nullptr);
      writer.Close();
    }
  }
  uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(kept)) bytes += entry.file_size();
  std::vector<double> a, b, look_a, look_b;
  long peak_a = 0, peak_b = 0;
  const auto child = [&](const fs::path& state, std::vector<double>* seconds, std::vector<double>* look, long* peak) {
    const ChildResult result = RunChild(self, {"--start", state.string()});
    seconds->push_back(result.seconds);
    look->push_back(result.extra);
    *peak = std::max(*peak, result.peak_kib);
  };
  child(kept, &a, &look_a, &peak_a);  // untimed: the page cache holds the journals, as after a batch
  child(empty, &b, &look_b, &peak_b);
  a.clear(), b.clear(), look_a.clear(), look_b.clear();
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      child(kept, &a, &look_a, &peak_a);
      child(empty, &b, &look_b, &peak_b);
    } else {
      child(empty, &b, &look_b, &peak_b);
      child(kept, &a, &look_a, &peak_a);
    }
  }
  const auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", v.front(), v.back());
    return std::string(text);
  };
  Row row{"start, 20 kept journals of 100k pairs / an empty store", Median(a), Median(b), 1.1, 0, ""};
  row.peak_ratio = double(peak_a) / double(peak_b);
  const long more_kib = peak_a - peak_b;
  char note[256];
  std::snprintf(note, sizeof note,
                "(runs %s / %s s; the look for batches to recover %.2f / %.2f ms; %.0f MiB of journals; peak %ld / "
                "%ld MiB, %+ld KiB: %s 8 MiB)",
                spread(a).c_str(), spread(b).c_str(), Median(look_a) * 1e3, Median(look_b) * 1e3,
                double(bytes) / (1 << 20), peak_a / 1024, peak_b / 1024, more_kib,
                more_kib <= 8 * 1024 ? "<=" : "> ");
  row.note = note;
  row.memory_missed = more_kib > 8 * 1024;
  Report(row);
  fs::remove_all(kept);
  fs::remove_all(empty);
}

void WindowRow(const std::string& self, const fs::path& dir, int count, int runs, double target) {
  std::vector<double> a, b;
  long peak_a = 0, peak_b = 0;
  for (int i = 0; i < runs; ++i) {
    ChildResult ours, bare;
    if (i % 2 == 0) {
      ours = RunChild(self, {"--window", "ours", dir.string()});
      bare = RunChild(self, {"--window", "bare", dir.string()});
    } else {
      bare = RunChild(self, {"--window", "bare", dir.string()});
      ours = RunChild(self, {"--window", "ours", dir.string()});
    }
    a.push_back(ours.seconds);
    b.push_back(bare.seconds);
    peak_a = std::max(peak_a, ours.peak_kib);
    peak_b = std::max(peak_b, bare.peak_kib);
  }
  Row row{"Linux window, " + std::to_string(count / 1000) + "k names", Median(a), Median(b), target, 0, ""};
  row.peak_ratio = double(peak_a) / double(peak_b);
  row.note = "(peak " + std::to_string(peak_a / 1024) + " / " + std::to_string(peak_b / 1024) + " MiB)";
  Report(row);
}

void RenamePairs(const fs::path& dir, int count, std::string* old_text, std::string* new_text, const char* from,
                 const char* to) {
  old_text->clear();
  new_text->clear();
  for (int i = 0; i < count; ++i) {
    char a[64], b[64];
    std::snprintf(a, sizeof a, "%s%07d.txt", from, i);
    std::snprintf(b, sizeof b, "%s%07d.txt", to, i);
    *old_text += std::string(a) + "\r\n";
    *new_text += std::string(b) + "\r\n";
  }
  (void)dir;
}

void FlushFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(fd);
  close(fd);
}

// The renames, and the folder flushed once at the end, as a batch does.
void BareRenames(const fs::path& dir, const std::string& old_text, const std::string& new_text) {
  const auto olds = qm::SplitNameList(old_text);
  const auto news = qm::SplitNameList(new_text);
  const std::string base = dir.string() + "/";
  for (size_t i = 0; i < olds.size(); ++i) {
    const std::string from = base + std::string(olds[i]), to = base + std::string(news[i]);
    renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  }
  FlushFolder(dir);
}

void OurBatch(qm::FileSystem& files, const fs::path& dir, const std::string& target, const std::string& old_text,
              const std::string& new_text, qm::JournalStore* journal = nullptr) {
  qm::testing::FakeEnv fake(files);
  fake.env.journal = journal;
  fake.controls[qm::Box::Folder] = dir.string();
  fake.controls[qm::Box::Target] = target;
  fake.controls[qm::Box::OldNames] = old_text;
  fake.controls[qm::Box::NewNames] = new_text;
  qm::RunBatch(fake.env);
  if (fake.dialogs.messages.back().text != "处理结束") std::cerr << "batch: " << fake.dialogs.messages.back().text.substr(0, 200) << "\n";
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// The first line a shell command prints, or empty when it fails.
std::string ShellLine(const std::string& command) {
  std::string line;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, out)) line = buffer;
    if (pclose(out) != 0) line.clear();
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// exFAT through FUSE on a fresh image of its own, mounted at `point` while it lives: a folder that ignores case,
// as a stick holds one. `why` says why it could not be mounted (not root, no FUSE, a tool missing).
class ExfatThroughFuse {
 public:
  explicit ExfatThroughFuse(const fs::path& work) : image_(work / "exfat.img"), point_(work / "exfat") {
    if (geteuid() != 0) {
      why = "the benchmark does not run as root";
      return;
    }
    if (Shell("command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null") != 0 ||
        !fs::exists("/dev/fuse")) {
      why = "mount.exfat-fuse, mkfs.exfat or /dev/fuse is missing";
      return;
    }
    fs::create_directories(point_);
    if (Shell("truncate -s 512M '" + image_.string() + "' && mkfs.exfat '" + image_.string() + "' >/dev/null") == 0) {
      loop_ = ShellLine("losetup -f --show '" + image_.string() + "'");
    }
    if (loop_.empty() || Shell("mount.exfat-fuse " + loop_ + " '" + point_.string() + "' >/dev/null") != 0) {
      why = "the image could not be attached and mounted";
      return;
    }
    mounted_ = true;
  }
  ~ExfatThroughFuse() {
    if (mounted_) Shell("umount '" + point_.string() + "' || umount -l '" + point_.string() + "'");
    if (!loop_.empty()) Shell("losetup -d " + loop_);
    fs::remove(image_);
  }
  bool mounted() const { return mounted_; }
  const fs::path& point() const { return point_; }
  std::string why;

 private:
  fs::path image_, point_;
  std::string loop_;
  bool mounted_ = false;
};

// --- the bare baselines of the copy and export rows: the same safe sequence written by hand ---

// A new file in `folder` that no name shows yet: unnamed (O_TMPFILE) where the file system has them, else under a
// temporary name, left in `temporary`.
int CreateUnnamed(const fs::path& folder, std::string* temporary) {
  temporary->clear();
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) return fd;
  *temporary = (folder / ("bare-" + std::to_string(getpid()) + ".tmp")).string();
  return open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// Gives the file its final name: a new one without replacing, or (with `replace`) an existing one in one step.
void NameFile(int fd, const std::string& temporary, const fs::path& path, bool replace) {
  std::string named = temporary;
  if (named.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (!replace) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) std::perror("linkat");
      return;
    }
    named = path.string() + ".bare-tmp";
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) std::perror("linkat");
  }
  if (replace ? rename(named.c_str(), path.c_str()) != 0
              : renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    std::perror("rename");
  }
}

void CopyAll(int in, int out) {
  while (copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0) > 0) {
  }
}

// Copies each listed file to its new name: written unnamed, flushed, then named; the folder flushed at the end.
void BareSafeCopies(const fs::path& source, const fs::path& target, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const int in = open((source / name).c_str(), O_RDONLY | O_CLOEXEC);
    std::string temporary;
    const int out = CreateUnnamed(target, &temporary);
    CopyAll(in, out);
    if (fsync(out) != 0) std::perror("fsync");
    NameFile(out, temporary, target / (name + ".copy"), false);
    close(in);
    close(out);
  }
  FlushFolder(target);
}

// Copies each listed file in place: the new name is created and written at once, nothing flushed.
void BareInPlaceCopies(const fs::path& source, const fs::path& target, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const int in = open((source / name).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open((target / (name + ".copy")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    CopyAll(in, out);
    close(in);
    close(out);
  }
}

// Files of `size` bytes that are not all alike (so that no file system can share or skip their blocks).
std::vector<std::string> MakeFiles(const fs::path& dir, int count, size_t size, const std::string& prefix) {
  fs::create_directories(dir);
  std::string block(size, '\0');
  uint64_t state = 88172645463325252ull;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::memcpy(&block[i], &state, 8);
  }
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(prefix + std::to_string(i));
    std::memcpy(block.data(), &i, sizeof i);
    std::ofstream(dir / names.back(), std::ios::binary) << block;
  }
  return names;
}

std::string PairText(const std::vector<std::string>& names, const std::string& suffix) {
  std::string text;
  for (const std::string& name : names) text += name + suffix + "\r\n";
  return text;
}

void EmptyFolder(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
}

// A file of `size` bytes with `data` bytes of data at the start of every `period` bytes and holes between: the
// last period ends in a hole.
void MakeSparseFile(const fs::path& path, off_t size, off_t period, size_t data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string bytes(data, '\0');
  uint64_t state = 88172645463325252ull;
  for (size_t i = 0; i + 8 <= data; i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::memcpy(&bytes[i], &state, 8);
  }
  for (off_t offset = 0; offset < size; offset += period) {
    if (pwrite(fd, bytes.data(), bytes.size(), offset) != ssize_t(bytes.size())) std::perror("pwrite");
  }
  if (ftruncate(fd, size) != 0) std::perror("ftruncate");
  close(fd);
}

// The peer's copies: `cp --reflink=auto --sparse=auto` of the listed files into `target` (one process), then each
// copy flushed and the folder flushed, as the program flushes each copy and, at the end of a batch, the folder.
void CpCopies(const fs::path& source, const fs::path& target, const std::vector<std::string>& names) {
  std::string command = "cp --reflink=auto --sparse=auto";
  for (const std::string& name : names) command += " '" + (source / name).string() + "'";
  command += " '" + target.string() + "/'";
  if (std::system(command.c_str()) != 0) std::cerr << "cp failed\n";
  for (const std::string& name : names) {
    const int fd = open((target / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fsync(fd) != 0) std::perror("fsync");
    close(fd);
  }
  FlushFolder(target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--window") return WindowChild(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--start") return StartChild(argc, argv);
  std::string json_path,
      rows = "list,split,rename,case,journal,undo,recovery,start,copy,safety,cp-sparse,cp-files,export,window,peers";
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json" && i + 1 < argc) json_path = argv[++i];
    if (arg == "--rows" && i + 1 < argc) rows = argv[++i];
    if (arg == "--quick") quick = true;
  }
  auto wants = [&](const char* row) { return rows.find(row) != std::string::npos; };
  if (!json_path.empty()) g_json.open(json_path);
  // Memory the allocator once had from the system it keeps and hands out again: otherwise a large block costs
  // page faults or not depending on which rows ran before (the export's 20 MiB, on small virtual machines, by a
  // factor of ten).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path root = fs::temp_directory_path() / ("qm-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  auto files = qm::MakePosixFileSystem();
  const int big = quick ? 100000 : 1000000;
  const int runs = quick ? 3 : 5;

  std::cout << "| row                                |   ours s  | baseline s | ratio | target |\n"
            << "|------------------------------------|-----------|-----------|-------|--------|" << std::endl;
  if (wants("list") || wants("window")) {
    MakeEmptyFiles(root / "list100k", 100000, "name");
    if (!quick) MakeEmptyFiles(root / "list1m", big, "name");
  }
  if (wants("list")) {
    for (const auto& [dir, label] : {std::pair{root / "list100k", "100k"}, std::pair{root / "list1m", "1M"}}) {
      if (!fs::exists(dir)) continue;
      std::string a, b;
      Compare(std::string("list ") + label + " names", 1.2, runs, [&] { a = OurListing(*files, dir); },
              [&] { b = BareListing(dir); });
      if (a != b) std::cerr << "listing differs from the baseline\n";
    }
  }
  if (wants("split")) {
    std::string text;
    for (int i = 0; text.size() < (20u << 20); ++i) text += "photo_" + std::to_string(i) + "_照片.jpg\r\n";
    size_t ours_count = 0, bare_count = 0;
    Compare("split 20 MiB of names", 2.0, runs * 2, [&] { ours_count = qm::SplitNameList(text).size(); },
            [&] {
              std::vector<std::string_view> views;
              const char* p = text.data();
              const char* end = p + text.size();
              const char* start = p;
              while (p < end) {
                const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
                if (cr == nullptr || cr + 1 >= end) break;
                if (cr[1] == '\n') {
                  views.emplace_back(start, size_t(cr - start));
                  start = p = cr + 2;
                } else {
                  p = cr + 1;
                }
              }
              if (start < end) views.emplace_back(start, size_t(end - start));
              bare_count = views.size();
            });
    if (ours_count != bare_count) std::cerr << "split counts differ\n";
  }
  if (wants("rename")) {
    const fs::path dir = root / "rename";
    MakeEmptyFiles(dir, 100000, "a");
    // Ten batches of 10,000 pairs, the sides taking turns batch by batch. Each turn renames its batch the other
    // way, a -> b or b -> a, whichever side it is: the same pairs, undoing the last turn.
    const int parts = 10;
    std::vector<std::string> forward_old(parts), forward_new(parts);
    std::vector<bool> forward(parts, true);
    for (int part = 0; part < parts; ++part) {
      for (int i = part; i < 100000; i += parts) {
        char a[64], b[64];
        std::snprintf(a, sizeof a, "a%07d.txt", i);
        std::snprintf(b, sizeof b, "b%07d.txt", i);
        forward_old[part] += std::string(a) + "\r\n";
        forward_new[part] += std::string(b) + "\r\n";
      }
    }
    auto turn = [&](int part, const std::function<void(const std::string&, const std::string&)>& rename) {
      rename(forward[part] ? forward_old[part] : forward_new[part], forward[part] ? forward_new[part] : forward_old[part]);
      forward[part] = !forward[part];
    };
    CompareInParts("rename 100k pairs", 1.1, runs, parts,
                   [&](int part) {
                     turn(part, [&](const std::string& from, const std::string& to) { OurBatch(*files, dir, "", from, to); });
                   },
                   [&](int part) {
                     turn(part, [&](const std::string& from, const std::string& to) { BareRenames(dir, from, to); });
                   },
                   [] {});
    // What the progress reports cost the batch: each pair reports itself (its names under a lock, the count
    // stored) for a window that shows them. The same reports as the rename row makes, against its renames, the
    // two taking turns batch by batch; the ratio is the share the reports add (at most 2 %).
    qm::BatchProgress progress;
    std::vector<std::vector<std::string_view>> olds(parts), news(parts);
    for (int part = 0; part < parts; ++part) {
      olds[part] = qm::SplitNameList(forward_old[part]);
      news[part] = qm::SplitNameList(forward_new[part]);
    }
    CompareInParts("progress 100k, share of renames", 0.02, runs, parts,
                   [&](int part) {
                     for (size_t i = 0; i < olds[part].size(); ++i) {
                       progress.SetCurrent(olds[part][i], news[part][i]);
                       progress.done.store(i + 1, std::memory_order_relaxed);
                     }
                   },
                   [&](int part) {
                     turn(part, [&](const std::string& from, const std::string& to) { BareRenames(dir, from, to); });
                   },
                   [] {});
  }
  if (wants("case")) {
    // 10,000 case-only renames (img0000001.txt -> IMG0000001.TXT and back) against 10,000 plain ones (p -> q and
    // back), both through RunBatch, on a folder that ignores case: exFAT through FUSE, where the benchmark may
    // mount it. The two take turns, the order alternating; the spread of each side is printed.
    ExfatThroughFuse exfat(root);
    if (!exfat.mounted()) {
      std::cout << "| case-only / plain, 10k renames     | (no folder that ignores case: " << exfat.why << ") |"
                << std::endl;
    } else {
      const int count = 10000;
      const fs::path cased = exfat.point() / "cased", plain = exfat.point() / "plain";
      MakeEmptyFiles(cased, count, "img");
      MakeEmptyFiles(plain, count, "p");
      std::string lower, upper, p_names, q_names;
      for (int i = 0; i < count; ++i) {
        char a[64], b[64];
        std::snprintf(a, sizeof a, "img%07d.txt", i);
        std::snprintf(b, sizeof b, "IMG%07d.TXT", i);
        lower += std::string(a) + "\r\n";
        upper += std::string(b) + "\r\n";
      }
      RenamePairs(plain, count, &p_names, &q_names, "p", "q");
      bool cased_forward = true, plain_forward = true;
      const auto case_only = [&] {
        OurBatch(*files, cased, "", cased_forward ? lower : upper, cased_forward ? upper : lower);
        cased_forward = !cased_forward;
      };
      const auto plain_renames = [&] {
        OurBatch(*files, plain, "", plain_forward ? p_names : q_names, plain_forward ? q_names : p_names);
        plain_forward = !plain_forward;
      };
      case_only();  // one untimed run of each
      plain_renames();
      std::vector<double> a, b;
      for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
          a.push_back(Seconds(case_only));
          b.push_back(Seconds(plain_renames));
        } else {
          b.push_back(Seconds(plain_renames));
          a.push_back(Seconds(case_only));
        }
      }
      char spread[160];
      std::snprintf(spread, sizeof spread, "spread: case-only %.2f-%.2f s, plain %.2f-%.2f s (%d runs, exFAT through FUSE)",
                    *std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()),
                    *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()), runs);
      Report({"case-only / plain, 10k renames", Median(a), Median(b), 1.3, 0, spread});
      fs::remove_all(cased);
      fs::remove_all(plain);
    }
  }
  if (wants("journal") || wants("undo")) {
    // One batch of 100k renames through RunBatch, with a journal (its plan written in parts beside the renames,
    // each part flushed before its pairs, each record handed to the system as its pair ends, the flushes in groups,
    // the store pruned at the end, as the program does)
    // and without, the two taking turns; and the undo of the batch against the batch itself. Whole batches, as a
    // user runs them: a batch's flushes are few, and split into small batches they would be many.
    const fs::path dir = root / "journaled";
    MakeEmptyFiles(dir, 100000, "a");
    std::unique_ptr<qm::JournalStore> store = qm::JournalStoreIn((root / "state").string());
    const int parts = 1;
    std::vector<std::string> olds(parts), news(parts);
    std::vector<bool> forward(parts, true);
    for (int i = 0; i < 100000; ++i) {
      char a[64], b[64];
      std::snprintf(a, sizeof a, "a%07d.txt", i);
      std::snprintf(b, sizeof b, "b%07d.txt", i);
      olds[0] += std::string(a) + "\r\n";
      news[0] += std::string(b) + "\r\n";
    }
    auto batch = [&](int part, qm::JournalStore* journal) {
      OurBatch(*files, dir, "", forward[part] ? olds[part] : news[part], forward[part] ? news[part] : olds[part],
               journal);
      forward[part] = !forward[part];
    };
    if (wants("journal")) {
      CompareInParts("rename 100k pairs, journal / none", 1.05, std::max(runs, 5), parts,
                     [&](int part) { batch(part, store.get()); },
                     [&](int part) { batch(part, nullptr); }, [] {});
      UnflushedJournals unflushed(*store);
      CompareInParts("rename 100k pairs, journal without its flushes / none", 1.02, std::max(runs, 5), parts,
                     [&](int part) { batch(part, &unflushed); },
                     [&](int part) { batch(part, nullptr); }, [] {});
    }
    if (wants("undo")) {
      // The batch and its undo in that order: the undo takes back what the batch just did, the store holding
      // that batch alone.
      std::vector<double> undos, batches, undo_processors, batch_processors;
      for (int run = 0; run <= runs; ++run) {
        double undo_total = 0, batch_total = 0, undo_processor = 0, batch_processor = 0, processor = 0;
        for (int part = 0; part < parts; ++part) {
          fs::remove_all(root / "state");
          batch_total += Seconds([&] { batch(part, store.get()); }, &processor);
          batch_processor += processor;
          undo_total += Seconds([&] {
            qm::testing::FakeEnv fake(*files);
            fake.env.journal = store.get();
            qm::UndoLastBatch(fake.env);
            if (fake.dialogs.messages.back().text.find("失败 0 个") == std::string::npos) {
              std::cerr << "undo: " << fake.dialogs.messages.back().text.substr(0, 200) << "\n";
            }
          }, &processor);
          undo_processor += processor;
          forward[part] = !forward[part];
        }
        if (run > 0) {  // the first run warms up
          undos.push_back(undo_total);
          batches.push_back(batch_total);
          undo_processors.push_back(undo_processor);
          batch_processors.push_back(batch_processor);
        }
      }
      char note[96];
      std::snprintf(note, sizeof note, "(processor %.3f / %.3f s, %.2f)", Median(undo_processors),
                    Median(batch_processors), Median(undo_processors) / Median(batch_processors));
      Report({"undo of 100k renames / the batch", Median(undos), Median(batches), 1.3, 0, note});
    }
    fs::remove_all(dir);
    fs::remove_all(root / "state");
  }
  if (wants("recovery")) {
    // A batch of 100k renames killed at 60 % with every record after its plan lost (a power cut): the next
    // start's recovery, which replays the plan against the folder, against the batch itself.
    const fs::path dir = root / "recovered";
    MakeEmptyFiles(dir, 100000, "a");
    std::unique_ptr<qm::JournalStore> store = qm::JournalStoreIn((root / "recovery-state").string());
    std::string olds, news;
    qm::JournaledBatch plan;
    plan.time = "2026-12-13 00:00:00";
    plan.source = dir.string();
    plan.keeps_identities = files->KeepsIdentities(plan.source);
    for (int i = 0; i < 100000; ++i) {
      char a[64], b[64];
      std::snprintf(a, sizeof a, "a%07d.txt", i);
      std::snprintf(b, sizeof b, "b%07d.txt", i);
      olds += std::string(a) + "\r\n";
      news += std::string(b) + "\r\n";
      qm::JournaledPair pair;
      pair.old_name = a;
      pair.new_name = b;
      plan.pairs.push_back(pair);
    }
    std::vector<double> recoveries, batches;
    std::string reason;
    for (int run = 0; run <= runs; ++run) {
      // The batch as a user runs it, with its journal; then back, untimed.
      const double batch_time = Seconds([&] { OurBatch(*files, dir, "", olds, news, store.get()); });
      OurBatch(*files, dir, "", news, olds);
      fs::remove_all(root / "recovery-state");
      for (qm::JournaledPair& pair : plan.pairs) files->Examine((dir / pair.old_name).string(), &pair.before);
      {
        qm::JournalWriter writer;
        writer.Begin(*store, "20261213-000000", plan, true, nullptr);
        for (int i = 0; i < 60000; ++i) {
          files->Move((dir / plan.pairs[i].old_name).string(), (dir / plan.pairs[i].new_name).string(), &reason);
        }
      }  // killed: nothing after the plan reached the disk
      sync();
      const double recovery_time = Seconds([&] {
        qm::testing::FakeEnv fake(*files);
        fake.env.journal = store.get();
        qm::RecoverBatches(fake.env);
        if (fake.dialogs.messages.empty() || fake.dialogs.messages[0].text.find("完成 60000 个") == std::string::npos) {
          std::cerr << "recovery: " << (fake.dialogs.messages.empty() ? "" : fake.dialogs.messages[0].text) << "\n";
        }
      });
      for (int i = 0; i < 60000; ++i) {
        files->Move((dir / plan.pairs[i].new_name).string(), (dir / plan.pairs[i].old_name).string(), &reason);
      }
      fs::remove_all(root / "recovery-state");
      if (run > 0) {  // the first run warms up
        recoveries.push_back(recovery_time);
        batches.push_back(batch_time);
      }
    }
    Report({"recovery of 100k renames killed at 60 %, its records lost / the batch", Median(recoveries),
            Median(batches), 1.3, 0, ""});
    fs::remove_all(dir);
  }
  if (wants("copy") || wants("safety")) {
    // Copies of photos and of films: every copy written unnamed, flushed, then named; against the same sequence
    // by hand, and against copying in place with nothing flushed (what the safety costs). Each side copies into
    // a folder of its own on the same file system, emptied after each run.
    const fs::path source = root / "copy-src", ours_target = root / "copy-ours", bare_target = root / "copy-bare";
    fs::create_directories(ours_target);
    fs::create_directories(bare_target);
    const int small_count = quick ? 500 : 2000, big_count = quick ? 2 : 4;
    const std::vector<std::string> small = MakeFiles(source, small_count, 256 << 10, "photo");
    const std::vector<std::string> big = MakeFiles(source, big_count, 64 << 20, "film");
    auto clear = [&] {
      EmptyFolder(ours_target);
      EmptyFolder(bare_target);
    };
    for (const auto& [names, label] : {std::pair{&small, std::to_string(small_count) + " files of 256 KiB"},
                                       std::pair{&big, std::to_string(big_count) + " files of 64 MiB"}}) {
      // The parts: 20 batches of photos, or one film each.
      const int parts = names == &small ? 20 : big_count;
      std::vector<std::vector<std::string>> part_names(parts);
      std::vector<std::string> old_texts(parts), new_texts(parts);
      for (size_t i = 0; i < names->size(); ++i) part_names[i % parts].push_back((*names)[i]);
      for (int part = 0; part < parts; ++part) {
        old_texts[part] = PairText(part_names[part], "");
        new_texts[part] = PairText(part_names[part], ".copy");
      }
      auto ours = [&](int part) { OurBatch(*files, source, ours_target.string(), old_texts[part], new_texts[part]); };
      if (wants("copy")) {
        CompareInParts("copy " + label, 1.3, runs, parts, ours,
                       [&](int part) { BareSafeCopies(source, bare_target, part_names[part]); }, clear);
      }
      if (wants("safety") && names == &small) {
        CompareInParts("safety cost: " + label, 0, runs, parts, ours,
                       [&](int part) { BareInPlaceCopies(source, bare_target, part_names[part]); }, clear);
      }
    }
    fs::remove_all(source);
    fs::remove_all(ours_target);
    fs::remove_all(bare_target);
  }
  if (wants("cp-sparse") || wants("cp-files")) {
    // Against cp: the same files copied by ours (a batch with a target folder: each copy written unnamed, sent to
    // the disk as it goes, flushed, named; the folder flushed at the end) and by cp, whose copies are then
    // flushed each and the folder once (CpCopies). Each side copies into a folder of its own, emptied after each
    // run.
    const fs::path source = root / "cp-src", ours_target = root / "cp-ours", cp_target = root / "cp-cp";
    fs::create_directories(source);
    fs::create_directories(ours_target);
    fs::create_directories(cp_target);
    auto clear = [&] {
      EmptyFolder(ours_target);
      EmptyFolder(cp_target);
    };
    if (wants("cp-sparse")) {
      // 1 GiB with 4 MiB of data every 64 MiB (64 MiB of data); ends in a hole of 60 MiB.
      MakeSparseFile(source / "sparse", off_t{1} << 30, off_t{64} << 20, size_t{4} << 20);
      const std::vector<std::string> names = {"sparse"};
      Compare(
          "cp: 1 GiB sparse file", 1.1, runs,
          [&] { OurBatch(*files, source, ours_target.string(), "sparse\r\n", "sparse\r\n"); },
          [&] { CpCopies(source, cp_target, names); }, clear);
      OurBatch(*files, source, ours_target.string(), "sparse\r\n", "sparse\r\n");
      CpCopies(source, cp_target, names);
      struct stat a, b;
      stat((ours_target / "sparse").c_str(), &a);
      stat((cp_target / "sparse").c_str(), &b);
      if (a.st_size != b.st_size || a.st_blocks > b.st_blocks + b.st_blocks / 8) {
        std::cerr << "the sparse copy takes " << a.st_blocks << " blocks, cp's " << b.st_blocks << "\n";
      }
      clear();
      fs::remove(source / "sparse");
    }
    if (wants("cp-files")) {
      // 200 files of 4 MiB, in 10 parts of 20 files: one cp process a part.
      const int parts = 10;
      const std::vector<std::string> names = MakeFiles(source, 200, 4 << 20, "clip");
      std::vector<std::vector<std::string>> part_names(parts);
      std::vector<std::string> texts(parts);
      for (size_t i = 0; i < names.size(); ++i) part_names[i % parts].push_back(names[i]);
      for (int part = 0; part < parts; ++part) texts[part] = PairText(part_names[part], "");
      CompareInParts(
          "cp: 200 files of 4 MiB", 1.1, runs, parts,
          [&](int part) { OurBatch(*files, source, ours_target.string(), texts[part], texts[part]); },
          [&](int part) { CpCopies(source, cp_target, part_names[part]); }, clear);
    }
    fs::remove_all(source);
    fs::remove_all(ours_target);
    fs::remove_all(cp_target);
  }
  if (wants("export")) {
    // The export as the program writes it (unnamed, flushed, named over the last export, folder flushed)
    // against the same sequence by hand.
    const fs::path dir = root / "export";
    fs::create_directories(dir);
    std::string text;
    for (int i = 0; text.size() < (20u << 20); ++i) text += "photo_" + std::to_string(i) + ".jpg\r\n";
    qm::testing::FakeEnv fake(*files);
    fake.controls[qm::Box::OldNames] = text;
    // One export takes a few hundredths of a second, a flush among them: each run is eight turns.
    CompareInParts("export 20 MiB", 1.2, runs * 2, 8,
            [&](int) {
              fake.dialogs.folder_answers = {dir.string()};
              qm::ExportNames(fake.env);
            },
            [&](int) {
              const fs::path path = dir / "bare.xls";
              const bool replace = fs::exists(path);
              std::string temporary;
              const int out = CreateUnnamed(dir, &temporary);
              if (write(out, text.data(), text.size()) != ssize_t(text.size())) std::cerr << "short write\n";
              if (fsync(out) != 0) std::perror("fsync");
              NameFile(out, temporary, path, replace);
              close(out);
              FlushFolder(dir);
            },
            [] {});
  }
  if (wants("start")) StartRow(self, root, std::max(runs, 15));  // a start takes hundredths of a second: more runs
  if (wants("window")) {
    WindowRow(self, root / "list100k", 100000, 3, 1.3);
    if (!quick) WindowRow(self, root / "list1m", big, 1, 1.3);
  }
  if (wants("peers")) {
    const fs::path dir = root / "peers";
    MakeEmptyFiles(dir, 100000, "a");
    std::string forward_old, forward_new;
    RenamePairs(dir, 100000, &forward_old, &forward_new, "a", "b");
    auto back = [&] { BareRenames(dir, forward_new, forward_old); };
    const std::string in_dir = "cd '" + dir.string() + "' && ";
    if (Shell("command -v rename >/dev/null && rename --version 2>/dev/null | grep -qi perl") == 0 ||
        Shell("command -v file-rename >/dev/null") == 0) {
      const std::string perl = Shell("command -v file-rename >/dev/null") == 0 ? "file-rename" : "rename";
      Compare("peers: perl rename, 100k renames", 1.0, 3, [&] { OurBatch(*files, dir, "", forward_old, forward_new); },
              [&] { Shell(in_dir + "ls | " + perl + " 's/^a/b/'"); }, back);
    } else {
      std::cout << "| peers: perl rename                 | (package 'rename' not installed) |" << std::endl;
    }
    if (Shell("command -v mmv >/dev/null") == 0) {
      Compare("peers: mmv, 100k renames", 1.0, 3, [&] { OurBatch(*files, dir, "", forward_old, forward_new); },
              [&] { Shell(in_dir + "mmv 'a*' 'b#1'"); }, back);
    } else {
      std::cout << "| peers: mmv                         | (package 'mmv' not installed) |" << std::endl;
    }
  }
  fs::remove_all(root);
  int missed = 0;
  for (const Row& row : g_rows) missed += (row.target > 0 && row.ours / row.baseline > row.target) || row.memory_missed;
  std::cout << missed << " of " << g_rows.size() << " rows above their target" << std::endl;
  return 0;
}
