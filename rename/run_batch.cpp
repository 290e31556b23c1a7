#include "rename/run_batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "rename/journal.h"
#include "rename/journal_checks.h"
#include "rename/name_list.h"
#include "rename/name_rules.h"

namespace qm {
namespace {

// The reason a name leads out of its folder (`climbs_out` or `absolute`), or nothing.
std::string LeavesFolder(std::string_view name, const std::string& climbs_out, const std::string& absolute,
                         const PathRules& rules) {
  switch (PlaceOfName(name, rules)) {
    case NamePlace::kClimbsOut: return climbs_out;
    case NamePlace::kAbsolute: return absolute;
    default: return {};
  }
}

// Why a pair must not reach the file system, or nothing when it may. The rules are on the text of the names,
// with no call to the system: a name that goes into a sub-folder, or names one, is allowed; one that leads out
// of its folder (the source folder, or the target folder when copying) is not, nor an old name that names the
// source folder itself, nor any name holding a ".." part (a link before it would lead the ".." elsewhere).
std::string RefusalOfPair(std::string_view old_name, std::string_view new_name, const PathRules& rules,
                          const Texts& texts) {
  if (!HasNoNul(old_name) || !HasNoNul(new_name)) {
    return texts.nul_in_name;  // the system would act on the name cut at the NUL: another file
  }
  if (old_name.empty()) return texts.empty_old_name;  // the old path would be the source folder
  // Most names are one part with a byte beyond dots and spaces: inside the folder, no ".." in them, found with a
  // scan or two of their bytes instead of reading them part by part. A separator's byte anywhere (under a lead-byte
  // rule also a trail byte of that value), or ":" under the Windows rules, sends a name the long way.
  const auto one_part = [&](std::string_view name) {
    const bool windows = rules.separator == '\\';
    return !name.empty() && name.find(rules.separator) == std::string_view::npos &&
           (!windows || name.find_first_of("/:") == std::string_view::npos) &&
           name.find_first_not_of(". ") != std::string_view::npos;
  };
  if (one_part(old_name) && one_part(new_name)) return {};
  std::string reason = LeavesFolder(old_name, texts.old_name_climbs_out, texts.old_name_absolute, rules);
  if (reason.empty()) reason = LeavesFolder(new_name, texts.new_name_climbs_out, texts.new_name_absolute, rules);
  if (reason.empty() && PlaceOfName(old_name, rules) == NamePlace::kFolderItself) {
    reason = texts.old_name_is_folder;
  }
  if (reason.empty() && HoldsDotDot(old_name, rules)) reason = texts.old_name_climbs_out;
  if (reason.empty() && HoldsDotDot(new_name, rules)) reason = texts.new_name_climbs_out;
  return reason;
}

}  // namespace

namespace {

// The files that a copy batch reads, learnt before the first copy, so that no copy replaces one of them:
// identified by file (device and inode, or volume and file index), both the file each old name leads to (what
// the copy reads, through a link) and the entry itself (a link that a later pair reads through); and, where the
// target folder is the source folder and ignores case, also by the name with its letters folded (FUSE's exFAT
// gives "IMG.JPG" and "img.jpg" different inode numbers).
class BatchSources {
 public:
  BatchSources(FileSystem& files, const std::vector<std::string_view>& old_names, const std::string& source,
               const std::string& target, const PathRules& rules)
      : rules_(rules) {
    for (std::string_view name : old_names) {
      const std::string path = PathsOfPair(source, target, rules.separator, name, {}).old_path;
      FileId id;
      if (files.IdentifyRead(path, &id)) ids_.push_back(id);
      if (files.Identify(path, &id)) ids_.push_back(id);
    }
    std::sort(ids_.begin(), ids_.end(), Less);
    if (files.SameFolder(source, target) && files.IgnoresCase(target)) {
      for (std::string_view name : old_names) folded_.insert(Folded(name));
    }
  }

  enum class Target { kFree, kItself, kAnotherSource };
  /// What the copy of `old_name` to `new_name` (at `old_path` and `new_path`) would write over: nothing of the
  /// batch's sources, the file itself (under another spelling), or another file that the batch copies.
  Target Check(FileSystem& files, std::string_view old_name, std::string_view new_name, const std::string& old_path,
               const std::string& new_path) const {
    if (!folded_.empty()) {
      const std::string folded = Folded(new_name);
      if (folded == Folded(old_name)) return Target::kItself;
      if (folded_.count(folded)) return Target::kAnotherSource;
    }
    FileId target;
    if (!files.Identify(new_path, &target) || !std::binary_search(ids_.begin(), ids_.end(), target, Less)) {
      return Target::kFree;
    }
    // The file the copy reads, or the very entry (a link copied onto its own name).
    FileId read, own;
    const bool itself =
        (files.IdentifyRead(old_path, &read) && read == target) || (files.Identify(old_path, &own) && own == target);
    return itself ? Target::kItself : Target::kAnotherSource;
  }

 private:
  static bool Less(const FileId& a, const FileId& b) {
    return a.volume != b.volume ? a.volume < b.volume : a.file < b.file;
  }
  // ASCII letters folded to capitals; the second byte of a two-byte character is left alone.
  std::string Folded(std::string_view name) const { return qm::Folded(name, rules_); }

  const PathRules& rules_;
  std::vector<FileId> ids_;
  std::set<std::string> folded_;
};

// The new names that the pairs so far gave, each kept as a hash of the name with its letters folded (a folder
// that ignores case finds any case): its low bits pick the slot, its high 32 bits are kept there, in a table of
// open addressing sized once for the whole batch (a megabyte for 100,000 pairs): no allocation and no string kept
// per pair. A name that hashes like an earlier new name without being one only marks its pair as one to look at
// again once done (a call more, a record with the file's facts); a name that is one is never missed.
class NewNamesSoFar {
 public:
  explicit NewNamesSoFar(size_t count) {
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    slots_.assign(slots, 0);
  }
  static uint64_t Hash(std::string_view name, const PathRules& rules) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
    const auto add = [&](char c) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    };
    if (!rules.is_lead_byte) {
      // UTF-8: no byte of a character beyond ASCII is an ASCII letter, so each byte folds on its own.
      for (const char c : name) add(FoldedLetter(c));
    } else {
      for (size_t i = 0; i < name.size();) {
        const size_t next = NextCharacter(name, i, rules);
        add(FoldedLetter(name[i]));  // the trail byte of a two-byte character as it is
        for (size_t j = i + 1; j < next; ++j) add(name[j]);
        i = next;
      }
    }
    hash ^= hash >> 33;  // every bit of the name into both halves
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
  }
  bool Holds(uint64_t hash) const {
    const uint32_t kept = Kept(hash);
    for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == kept) return true;
      if (slots_[at] == 0) return false;
    }
  }
  void Add(uint64_t hash) {
    const uint32_t kept = Kept(hash);
    size_t at = hash & (slots_.size() - 1);
    while (slots_[at] != 0 && slots_[at] != kept) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = kept;  // at most `count` names in twice as many slots: an empty one is always found
  }

 private:
  static uint32_t Kept(uint64_t hash) { return static_cast<uint32_t>(hash >> 32) | 1; }  // 0 marks an empty slot
  std::vector<uint32_t> slots_;
};

// `folder`, the separator and `name` into `path`, whose memory serves the next pair again.
void JoinInto(std::string& path, std::string_view folder, char separator, std::string_view name) {
  path.assign(folder);
  path += separator;
  path += name;
}

// Writes a batch's plan into its journal in parts, on a thread beside the pairs, each part on the disk before the
// first of its pairs is touched: looking at each file costs about a tenth of renaming it, and done beside the
// renames it costs next to nothing. The parts grow fourfold, so that the first pair waits for few files and the
// disk is asked to flush few times: a flush commits the file system's journal too, which holds the renames up. It also
// marks the pairs that rename a file that an earlier pair of the batch put under their old name (the plan saw another
// file there, or none): their file is looked at again once done. It looks through a file system object of its own
// (`beside`), never the batch's: none where the system gives none, and then it plans the whole batch first.
class Planner {
 public:
  Planner(std::unique_ptr<FileSystem> beside, JournalWriter& writer, JournaledBatch& plan,
          const std::vector<std::string_view>& old_names, const std::vector<std::string_view>& new_names,
          const std::string& source, const std::string& target, const PathRules& rules, const Texts& texts)
      : files_(std::move(beside)),
        writer_(writer),
        plan_(plan),
        old_names_(old_names),
        new_names_(new_names),
        source_(source),
        target_(target),
        rules_(rules),
        texts_(texts),
        chained_(old_names.size()) {
    plan_.pairs.resize(old_names.size());
  }
  ~Planner() { Stop(); }
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;

  /// Starts planning on a thread of its own with the file system `beside` it, or plans the whole batch now with
  /// `files` (the batch's) where there is none or no thread can be started.
  void Start(FileSystem& files) {
    if (files_) {
      try {
        thread_ = std::thread([this] { Run(*files_); });
        return;
      } catch (const std::system_error&) {
      }
    }
    Run(files);
  }
  /// Returns once pair `i` is in the journal on disk (or the journal failed: the batch goes on without it).
  void WaitFor(size_t i) {
    if (i < planned_.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return i < planned_.load(std::memory_order_acquire); });
  }
  /// Ends the planning where it is (a batch that stopped early) and waits for the thread.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool chained(size_t i) const { return chained_[i] != 0; }

 private:
  void Run(FileSystem& files) {
    const size_t count = old_names_.size();
    NewNamesSoFar new_so_far(target_.empty() ? count : 0);
    std::string path;  // the paths of each pair in turn, in one buffer (PathsOfPair's, without its two strings)
    size_t from = 0, part = 1024;
    do {
      const size_t to = std::min(count, from + part);
      for (size_t i = from; i < to; ++i) {
        JournaledPair& pair = plan_.pairs[i];
        pair.old_name = old_names_[i];
        pair.new_name = new_names_[i];
        // A pair that is refused never reaches the file system, not even to be looked at.
        JoinInto(path, source_, rules_.separator, old_names_[i]);
        if (HasNoNul(path) && RefusalOfPair(old_names_[i], new_names_[i], rules_, texts_).empty()) {
          files.Examine(path, &pair.before);
          // A copy's name that holds a file before the batch holds it, or the copy that replaced it, whenever
          // the program dies: the copy is then never the batch's alone to remove.
          if (!target_.empty()) {
            JoinInto(path, target_, rules_.separator, new_names_[i]);
            files.Examine(path, &pair.target_before);
          }
        }
        if (target_.empty()) {
          chained_[i] = new_so_far.Holds(NewNamesSoFar::Hash(old_names_[i], rules_));
          new_so_far.Add(NewNamesSoFar::Hash(new_names_[i], rules_));
        }
      }
      const bool written = writer_.AddPlan(plan_, from, to, to == count);
      Planned(written ? to : count);  // a journal that fails holds nothing up: the pairs from `from` on run unrecorded
      if (!written) return;
      from = to;
      part = std::min<size_t>(part * 4, 65536);
    } while (from < count && !stop_);
    Planned(count);
  }
  void Planned(size_t count) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      planned_.store(count, std::memory_order_release);
    }
    ready_.notify_all();
  }

  std::unique_ptr<FileSystem> files_;
  JournalWriter& writer_;
  JournaledBatch& plan_;
  const std::vector<std::string_view>& old_names_;
  const std::vector<std::string_view>& new_names_;
  const std::string& source_;
  const std::string& target_;
  const PathRules& rules_;
  const Texts& texts_;
  std::vector<unsigned char> chained_;  // one byte a pair: the planner writes them while the batch reads earlier ones
  std::atomic<size_t> planned_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::thread thread_;
};

// What a batch's journal needs beside the pairs: the plan as written, and its planner.
struct BatchJournal {
  JournalWriter* writer = nullptr;  // none: the batch keeps no journal
  const JournaledBatch* plan = nullptr;
  Planner* planner = nullptr;
};

// Renames or copies each pair in list order through `runner`. Touches only the file system, the runner and the
// journal, so that it can run away from the window.
void RunPairs(FileSystem& files, const PathRules& rules, const Texts& texts,
              const std::vector<std::string_view>& old_names, const std::vector<std::string_view>& new_names,
              const std::string& source, const std::string& target, PairRunner& runner, const BatchJournal& journal) {
  const bool copying = !target.empty();  // byte-exact: one space selects copying
  // Started before the sources' look at the target's letter case: the case probe it makes is on record.
  runner.Start(old_names.size(), journal.writer, journal.writer ? std::string_view(journal.plan->tag) : "", true);
  std::optional<BatchSources> sources;
  if (copying) sources.emplace(files, old_names, source, target, rules);
  // A rename batch decides case-only renames from a listing of each folder, read once and kept current with its
  // renames; the spellings it relied on are checked a group at a time, and at the end, from the folder itself.
  // A pair whose spelling did not show failed after all (the file system kept the old one).
  if (!copying) runner.ListFolders();
  const auto check_spellings = [&](bool all) {
    for (const size_t i : runner.Spellings(all)) {
      runner.PutBack(i);
      runner.List(old_names[i], new_names[i], texts.file_system.case_unchanged);
    }
  };
  for (size_t i = 0; i < old_names.size(); ++i) {
    if (runner.Stopping()) break;
    if (journal.writer) journal.planner->WaitFor(i);
    runner.Begin(i, old_names[i], new_names[i]);
    const auto [old_path, new_path] = PathsOfPair(source, target, rules.separator, old_names[i], new_names[i]);
    std::string reason = RefusalOfPair(old_names[i], new_names[i], rules, texts);
    bool done = false, itself = false;
    if (!reason.empty() || !HasNoNul(old_path) || !HasNoNul(new_path)) {
      if (reason.empty()) reason = texts.nul_in_name;  // a NUL in a folder's text
    } else if (copying) {
      switch (sources->Check(files, old_names[i], new_names[i], old_path, new_path)) {
        case BatchSources::Target::kItself:  // Copy finds it is the file itself and leaves it as it is
          itself = true;
          [[fallthrough]];
        case BatchSources::Target::kFree: done = files.Copy(old_path, new_path, &reason); break;
        case BatchSources::Target::kAnotherSource: reason = texts.target_is_a_source; break;
      }
    } else {
      done = files.Move(old_path, new_path, &reason);
    }
    if (!done && runner.Stopping()) break;  // a copy stopped in flight: not tried, and nothing of it is left
    if (done && runner.Recording()) {
      // A rename keeps the file's identity, size and time, as the plan has them; anything else is looked at anew.
      const FileFacts& before = journal.plan->pairs[i].before;
      if (copying || runner.Stepped() || journal.planner->chained(i) || !before.exists) {
        FileFacts after;
        files.Examine(new_path, &after);
        // A copy onto the file itself made nothing that an undo may remove.
        runner.Did(i, &after, copying && (runner.Replacing() || itself));
      } else {
        runner.Did(i, nullptr, false);
      }
    } else if (done) {
      runner.Did(i, nullptr, false);
    } else {
      runner.Failed(i, old_names[i], new_names[i], std::move(reason));
    }
    runner.Reached(i + 1);
    check_spellings(false);
  }
  check_spellings(true);
  runner.Finish();
  if (journal.writer) journal.planner->Stop();
}

}  // namespace

void RunBatch(Env& env) {
  const std::string old_text = env.controls.Text(Box::OldNames);
  const std::string new_text = env.controls.Text(Box::NewNames);
  const std::vector<std::string_view> old_names = SplitNameList(old_text);
  const std::vector<std::string_view> new_names = SplitNameList(new_text);
  if (old_names.size() != new_names.size()) {
    env.dialogs.ShowMessage(env.texts.count_mismatch, env.texts.default_caption);
    return;
  }
  // The boxes are read here, on the window's thread; the pairs may run on another.
  const std::string source = env.controls.Text(Box::Folder);
  if (source.empty()) {  // a cancelled folder dialog: the paths would start at the root
    env.dialogs.ShowMessage(env.texts.choose_folder_first, env.texts.notice_caption);
    return;
  }
  const std::string target = env.controls.Text(Box::Target);

  // The journal: its header on disk before the first file is touched, its plan in parts ahead of the pairs.
  JournaledBatch plan;
  JournalWriter writer;
  BatchJournal journal;
  std::string journal_problem;
  std::optional<Planner> planner;
  if (env.journal) {
    plan.kind = target.empty() ? BatchKind::kRename : BatchKind::kCopy;
    plan.time = JournalTime(env.clock.Now());
    plan.boot = env.clock.Boot();
    plan.utc = env.clock.UtcSeconds();
    plan.pairs.resize(old_names.size());  // the header counts them
    plan.source = source;
    plan.target = target;
    plan.code_page = env.code_page;
    plan.keeps_identities = env.files.KeepsIdentities(source) && (target.empty() || env.files.KeepsIdentities(target));
    if (writer.Begin(*env.journal, JournalStem(*env.journal, env.clock.Now()), plan, false, &journal_problem)) {
      writer.Reserve(old_names.size());
      planner.emplace(env.files.Beside(), writer, plan, old_names, new_names, source, target, env.rules, env.texts);
      planner->Start(env.files);
      journal = {&writer, &plan, &*planner};
    } else {
      ExplainRefusedFolder(*env.journal, env.texts, &journal_problem);
    }
  }

  PairRunner runner(env);
  runner.Run([&] {
    RunPairs(env.files, env.rules, env.texts, old_names, new_names, source, target, runner, journal);
  });

  std::string message = BatchEndMessage(runner.failed(), runner.listed(), env.rules, env.texts);
  const bool stopped = runner.done() + runner.failed() < old_names.size();
  if (stopped) {
    // The first line says the batch was cancelled, and how far it came, instead of that it ended.
    const size_t left = old_names.size() - runner.done() - runner.failed();
    message.replace(0, env.texts.batch_done.size(),
                    FillCounts(env.texts.batch_cancelled, {runner.done(), runner.failed(), left}));
  }
  if (!runner.not_flushed().empty()) {
    message += '\n';
    message += Fill(env.texts.not_flushed, {runner.not_flushed()});
  }
  // The end is on disk before the message shows; a batch that changed nothing keeps no journal, nor one that
  // recorded nothing it did. Where the journal could not be written from some pair on, it keeps the pairs before
  // it (an end it cannot write leaves it to the next start) and the message says from which pair on nothing can
  // be undone.
  const size_t unrecorded = journal.writer ? writer.UnrecordedFrom() : SIZE_MAX;
  bool kept = false;
  if (journal.writer) {
    const size_t recorded_done = unrecorded == SIZE_MAX ? runner.done() : writer.RecordedDone();
    const size_t recorded_failed = unrecorded == SIZE_MAX ? runner.failed() : writer.RecordedFailed();
    kept = recorded_done > 0 && (writer.End(recorded_done, recorded_failed, &journal_problem) || unrecorded != SIZE_MAX);
    if (!kept) writer.Discard(*env.journal);
    if (journal_problem.empty()) journal_problem = writer.problem();
  }
  writer.Close();
  if (env.journal && runner.done() > 0 && kept && unrecorded != SIZE_MAX) {
    message += '\n';
    message += Fill(env.texts.journal_unrecorded, {std::to_string(unrecorded + 1), journal_problem});
  } else if (env.journal && runner.done() > 0 && !kept) {
    message += '\n';
    message += Fill(env.texts.journal_failed, {journal_problem});
  }
  if (env.journal) PruneJournals(*env.journal, env.clock.Now(), env.clock.UtcSeconds());
  env.dialogs.ShowMessage(message, env.texts.notice_caption);
}

}  // namespace qm
