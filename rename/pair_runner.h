#pragma once
// The one runner of pairs for the three kinds of plan: a batch (RunBatch), the undo of one (UndoLastBatch) and the
// recovery of one that a crash cut short (RecoverBatches). The actions build their plans and decide what each
// pair does; the runner runs them where the window runs long work (off its thread, with the progress window and
// its cancel), shows each pair as it comes, hands each pair's record to the journal, keeps the count and the
// list of failures, flushes the folders before the end message, and writes the lines of that message that the
// three share. What the three plans share beyond that (the paths of a pair, how a batch's folders are shown, an
// undo's mark on the batch it undoes) is here too, so that no action reaches into another's room.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_listings.h"
#include "rename/env.h"

namespace qm {

class JournalWriter;
struct JournaledBatch;

/// A pair that did not happen, and the system's reason.
struct FailedPair {
  std::string old_name;
  std::string new_name;
  std::string reason;
};

/// The two paths of one pair: the old name in the source directory, the new name in the target directory when
/// there is one (copying), else in the source directory (renaming). Plain concatenation: nothing is normalised.
struct PairPaths {
  std::string old_path;
  std::string new_path;
};
PairPaths PathsOfPair(std::string_view source, std::string_view target, char separator, std::string_view old_name,
                      std::string_view new_name);

/// How many failed pairs an end message lists by name.
inline constexpr size_t kListedFailures = 10;

/// One line for each of `listed` (the names shown by ShownName, and the reason), each after a line break, and
/// "……" on a line of its own when `cut` (more failed than are listed).
std::string FailureLines(const std::vector<FailedPair>& listed, bool cut, const PathRules& rules, const Texts& texts);

/// The end message of a batch: "处理结束" alone when every pair succeeded; otherwise followed by the count of failed
/// pairs and one line for each of the first `listed` of them (and "……" when more failed).
std::string BatchEndMessage(size_t failed_count, const std::vector<FailedPair>& listed, const PathRules& rules,
                            const Texts& texts);

/// A batch's folders as its messages show them: the source, or for copies "source → target".
std::string FoldersShown(const JournaledBatch& batch, const Texts& texts);

/// Whether the regular files `a` and `b` hold the same bytes, read through now; false also where either cannot
/// be read.
bool SameBytes(FileSystem& files, const std::string& a, const std::string& b);

/// Adds "undone <by>" to the journal `name` in `store`, unless it has one: the batch is not offered whole again,
/// what is left of it being the undo `by`'s.
void MarkUndone(JournalStore& store, const std::string& name, const std::string& by);

/// Runs the pairs of one plan, or of several one after another (a start that recovers more than one batch), under
/// one progress window.
class PairRunner {
 public:
  explicit PairRunner(Env& env) : env_(env) {}
  PairRunner(const PairRunner&) = delete;
  PairRunner& operator=(const PairRunner&) = delete;

  /// Runs `work` where the window runs long work (Env::runner: off its thread, the progress window shown when it
  /// lasts, a cancel asked through it), or on this thread where there is none, and flushes the folders it changed
  /// once it has ended. `work` touches only the file system, the journal and this runner. An exception that
  /// `work` throws is thrown again here (the program dying there, as far as the journal can tell).
  void Run(const std::function<void()>& work);

  /// The plan whose pairs come next: `total` more pairs for the progress window to count, their records go to
  /// `writer` (none: the plan keeps no journal), the steps of more than one call that the file system takes are
  /// recorded there with `tag` (empty: not recorded), and with `stops_in_flight` a cancel also stops a copy in
  /// flight, leaving nothing of it (a batch, an undo; recovery decides on what it reads whole, and stops only
  /// between pairs). The counts and the list of failures start afresh. `watcher`, where given, takes the steps
  /// instead of `writer` (recovery keeps only its tests of a folder's letter case on record).
  void Start(size_t total, JournalWriter* writer, std::string_view tag, bool stops_in_flight,
             StepWatcher* watcher = nullptr);
  /// The failures of this plan are recorded with their reasons (an undo's: a start tells of them where its end
  /// message never showed). Until the next Start.
  void RecordReasons() { reasons_ = true; }
  /// Ends the plan begun by Start: the file system no longer records its steps nor stops for it, nor keeps the
  /// plan's listings.
  void Finish();
  /// From now until Finish, a case-only rename of the plan is decided from one listing of each folder, read once
  /// and kept current with the plan's own renames (FileSystem::UseListings), instead of reading the whole folder
  /// for each pair; the spellings the renames relied on are checked from a listing read after them (Spellings).
  void ListFolders();
  /// The pairs whose file the folder does not list under the spelling its rename gave it (the file system kept
  /// the old one), in order, each to be put back (PutBack) and listed: with `all` every spelling that waits (before
  /// the end message), else only once a group of them is due.
  std::vector<size_t> Spellings(bool all);

  /// Whether the plan's pairs are recorded in a journal.
  bool Recording() const { return writer_ != nullptr; }
  /// Whether the user asked to cancel: the plan stops before its next pair.
  bool Stopping() const { return progress_.stop; }
  /// Pair `i` of the plan comes next: the progress window shows its names, its steps are recorded as its own, and
  /// so is the spelling its rename leaves to be checked.
  void Begin(size_t i, std::string_view old_name, std::string_view new_name);
  /// The steps the current pair took: more than one call, one that replaced a file.
  bool Stepped() const;
  bool Replacing() const;
  /// Pair `i` is done (`after`: its file's facts where they differ from the plan's), recorded and counted.
  void Did(size_t i, const FileFacts* after, bool replaced);
  /// Pair `i` failed, recorded and counted; `reason` lists it (none: listed by the plan, or not at all).
  void Failed(size_t i);
  void Failed(size_t i, std::string_view old_name, std::string_view new_name, std::string reason);
  /// Pair `i`, counted done, was put back where it was after all: recorded and counted as failed (`reason`: why,
  /// recorded where RecordReasons asks, listed by the caller).
  void PutBack(size_t i, std::string_view reason = {});
  /// Pair `i` is left undecided at `path`: recorded (recovery).
  void Left(size_t i, const std::string& path);
  /// Lists a line of the end message's failures, as long as fewer than kListedFailures are listed.
  void List(std::string_view old_name, std::string_view new_name, std::string reason);
  /// `count` pairs of this plan were reached, for the progress window.
  void Reached(size_t count);
  /// Flushes the folders changed so far (before an end record that says they changed); false, with the reason,
  /// where they could not be.
  bool FlushFolders(std::string* reason);

  size_t done() const { return done_; }
  size_t failed() const { return failed_; }
  const std::vector<FailedPair>& listed() const { return listed_; }
  /// A line was left out of `listed`.
  bool cut() const { return cut_; }
  /// Why the folders could not be flushed once the work ended, if they could not.
  const std::string& not_flushed() const { return not_flushed_; }
  BatchProgress& progress() { return progress_; }

 private:
  Env& env_;
  BatchProgress progress_;
  JournalWriter* writer_ = nullptr;
  bool reasons_ = false;
  size_t base_ = 0;  // pairs of the plans before this one, for the progress window
  size_t done_ = 0, failed_ = 0;
  std::vector<FailedPair> listed_;
  bool cut_ = false;
  std::string not_flushed_;
  FolderListings listings_;  // the plan's, where ListFolders asked for them
};

}  // namespace qm
