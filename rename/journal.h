#pragma once
// The journal of a batch: what it was to do, written before the first file is touched, and what it did, written
// as it goes, so that a batch that a crash cut short can be finished at the next start and a finished one can be
// undone. Plain text, one record a line, in a file of its own in the user's state folder (platform/journal_store.h):
//
//   quindrel-morvask journal 1            the version: a reader refuses any other
//   batch rename|copy|undo                what the batch does (an undo renames back, or removes copies)
//   time 2026-12-13 00:45:03              when it started, local time
//   source <folder>                       the folder of the old names
//   target <folder>                       the folder of the copies (copy batches only)
//   codepage <n>                          the system's code page the names are in (0: UTF-8)
//   identities kept|lost                  whether a file's identity outlasts a mount on these folders
//   tag <tag>                             what the batch's temporary names carry after their prefix
//   undoes <journal>                      (undo only) the journal of the batch it undoes
//   pair <old> <new> <facts> [<facts>]    one a pair, in the order they run; <facts>: what the old name held,
//                                         and in a copy batch what the copy's name held; in the undo of a
//                                         copy batch, <old> is the source, <new> the copy to remove, and the
//                                         facts what the copy and its source were when the batch left them.
//                                         The plan is written in parts ahead of the pairs, each part on disk
//                                         before its first pair is touched: a pair that is not here was not.
//   planned <count>                       the plan is whole
//   step <i> detour|crossing|replacing <path>   a step of pair i is about to be taken at <path>
//   did <i> [<facts>] [replaced]          pair i is done; <facts>: what its new name holds, where it differs
//                                         from the plan's (a copy, a move across file systems); "replaced": a
//                                         copy that replaced a file there
//   failed <i>                            pair i failed; its file is where it was
//   left <i> <path>                       recovery could not tell where pair i's file went or which file it is:
//                                         it touched nothing (or gave a file under the batch's temporary name the
//                                         visible name <path>); undo skips the pair, and no later start decides it
//                                         anew. What recovery decides from each record is the table in
//                                         rename/recovery_table.h.
//   end <done> <failed>                   the batch ended (or was finished at a later start)
//   undone <journal>                      the batch was undone by that journal's batch
//
// <facts> is "- " (nothing there) or "<volume> <file> <size> <modified> [<changed>]", decimal; the change time
// where the system gave one (a journal of an earlier program has none). Names and folders are
// escaped: every byte below 0x21, 0x7F and "%" as "%" and two capital hex digits; any other byte as it is. A
// line cut short by a crash (no line break at its end) is not read.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/journal_store.h"

namespace qm {

std::string EscapeName(std::string_view name);
/// False for a text that EscapeName does not make.
bool UnescapeName(std::string_view text, std::string* name);

enum class BatchKind { kRename, kCopy, kUndo };

/// One pair as its journal tells it.
struct JournaledPair {
  std::string old_name, new_name;
  FileFacts before;         // what the old name held when the plan was written
  FileFacts target_before;  // a copy batch: what the copy's name held then; the undo of one: the copy's source
  enum class State { kPlanned, kDone, kFailed, kLeft } state = State::kPlanned;
  std::string left_at;  // kLeft: where recovery saw its file, or gave it a name (empty: nowhere it could tell)
  bool has_after = false;  // `after` differs from `before` (else it is `before`)
  FileFacts after;
  bool replaced = false;             // a copy that replaced a file
  std::vector<std::string> detours;  // temporary names a case-only rename passed through
  bool crossing = false;             // a move to another file system had begun
  const FileFacts& Now() const { return has_after ? after : before; }
};

struct JournaledBatch {
  std::string name;  // the journal's name in the store
  BatchKind kind = BatchKind::kRename;
  std::string time, source, target, tag, undoes;
  unsigned code_page = 0;
  bool keeps_identities = false;
  bool planned = false;  // the whole plan was written
  bool ended = false;
  size_t end_done = 0;  // the pairs done, as the end record says
  std::vector<std::string> undone_by;
  std::vector<JournaledPair> pairs;
  size_t CountDone() const;
};

/// Reads a journal up to its last whole record. False when it is no journal of a version this program reads.
bool ParseJournal(std::string_view text, JournaledBatch* batch);
/// The same, only up to the plan's first pair with `header_only`.
bool ParseJournalText(std::string_view text, bool header_only, JournaledBatch* batch);

/// Whether `now` is still the file that `then` describes: the same identity, size and modification time where
/// identities are kept; else (FAT, exFAT, after a move across file systems) the same size and a modification
/// time within FAT's two seconds. A folder is known by its identity alone.
bool SameFile(const FileFacts& then, const FileFacts& now, bool keeps_identities);

/// Writes one batch's journal: the header and plan at once, then its records in groups, each group handed to the
/// system as a whole (it outlasts the program) and flushed to disk now and then. A failure to write is kept and
/// the batch goes on; the journal is then worth nothing and removed at the end.
class JournalWriter : public StepWatcher {
 public:
  /// Starts a journal for `batch` in `store` (its `name` and `tag` are set here): its header, and with `whole` its
  /// pairs and the end of the plan, written and flushed before this returns. False, with the reason, when it
  /// cannot be.
  bool Begin(JournalStore& store, std::string_view stem, JournaledBatch& batch, bool whole, std::string* reason);
  /// Makes room in the journal for the plan and records of `pairs` pairs (see JournalFile::Reserve).
  void Reserve(size_t pairs);
  /// Adds the pairs [from, to) of `batch` to the plan, with `whole` the end of the plan, and flushes. Safe beside
  /// the records of the pairs already planned, from another thread.
  bool AddPlan(const JournaledBatch& batch, size_t from, size_t to, bool whole);
  /// Takes over a journal already in the store (recovery, or marking a batch undone).
  void Continue(std::unique_ptr<JournalFile> file);

  /// The pair whose steps come next.
  void Current(size_t pair);
  /// Whether the current pair took steps of more than one call, and whether one replaced a file.
  bool Stepped() const { return stepped_; }
  bool Replacing() const { return replacing_; }
  void Did(size_t pair, const FileFacts* after, bool replaced);
  void Failed(size_t pair);
  /// Records that recovery left pair `pair` undecided, its file at `path` (empty: it could not tell where); handed
  /// to the system at once.
  void Left(size_t pair, const std::string& path);
  /// From now on each pair's record is handed to the system as soon as it is made, not in groups (a copy batch:
  /// a copy costs far more than the call, and its recovery must know which pairs were reached).
  void RecordEachPair() { each_pair_ = true; }
  void Taking(Step step, const std::string& path) override;
  /// Adds the end record and flushes; false with the reason when anything of the journal could not be written.
  bool End(size_t done, size_t failed, std::string* reason);
  /// Removes the journal from `store` (a batch that changed nothing, or whose journal could not be written).
  void Discard(JournalStore& store);
  /// Adds `undone <journal>` and flushes.
  bool Undone(const std::string& by, std::string* reason);
  /// Closes the journal, letting its lock go.
  void Close() { file_.reset(); }
  const std::string& name() const;

 private:
  void Record(std::string_view line, bool at_once);
  bool Write(bool flush);
  void AddPairs(const JournaledBatch& batch, size_t from, size_t to, bool whole);

  std::mutex mutex_;
  std::unique_ptr<JournalFile> file_;
  std::string buffer_;
  size_t unflushed_ = 0;
  size_t current_ = 0;
  bool stepped_ = false, replacing_ = false, each_pair_ = false;
  std::string error_;
};

/// "2026-12-13 00:45:03", and the stem of the name of a journal started then in `store`: "20261213-004503.000",
/// the number counting the journals of that second, so that names sort in the order the batches started.
std::string JournalTime(const struct LocalDateTime& time);
std::string JournalStem(JournalStore& store, const struct LocalDateTime& time);

/// Every journal in the store that reads, newest first (by name: the time it started), each with its header and
/// whether it ended and was undone, but without its pairs unless it is short. Journals that do not read are left
/// where they are.
std::vector<JournaledBatch> ReadJournals(JournalStore& store);

/// Removes the journals of ended batches beyond the newest `keep` or older than `days` days before `now`; a
/// journal without an end record stays.
void PruneJournals(JournalStore& store, const struct LocalDateTime& now, size_t keep = 20, int days = 30);

}  // namespace qm
