#pragma once
// The journal of a batch: what it was to do, written before the first file is touched, and what it did, written
// as it goes, so that a batch that a crash cut short can be finished at the next start and a finished one can be
// undone. This module owns its format: the records, their escaping, where a journal's text ends, the batch's tag
// and the order of batches. The stores (platform/journal_store.h) only move its bytes. Plain text, one record a
// line, in a file of its own in the user's state folder:
//
//   quindrel-morvask journal 2            the version: a reader takes 1 and 2 and refuses any other
//   batch rename|copy|undo                what the batch does (an undo renames back, or removes copies)
//   order <n>                             the batch's number, drawn from a counter in the state folder: the
//                                         newest batch has the highest (version 1: none, its name orders it)
//   time 2026-12-13 00:45:03              when it started, local time, as the messages show it
//   utc <seconds>                         when it started, seconds since 1970 in UTC: its age (version 1: none)
//   source <folder>                       the folder of the old names
//   target <folder>                       the folder of the copies (copy batches only)
//   codepage <n>                          the system's code page the names are in (0: UTF-8)
//   identities kept|lost                  whether a file's identity outlasts a mount on these folders
//   tag <tag>                             what the batch's temporary names carry after their prefix, drawn at
//                                         random for the batch
//   undoes <journal>                      (undo only) the journal of the batch it undoes
//   boot <id>                             the system's boot it was written in (none where it cannot be told)
//   pairs <count>                         how many pairs the batch has, written before the first is touched
//                                         (version 1: none)
//   pair <old> <new> <facts> [<facts>]    one a pair, in the order they run; <facts>: what the old name held,
//                                         and in a copy batch what the copy's name held; in the undo of a
//                                         copy batch, <old> is the source, <new> the copy to remove, and the
//                                         facts what the copy and its source were when the batch left them.
//                                         The plan is written in parts ahead of the pairs, each part on disk
//                                         before its first pair is touched: a pair that is not here was not.
//   planned <count>                       the plan is whole
//   step <i> detour|crossing|replacing <path>   a step of pair i is about to be taken at <path>
//   probe <path>                          an empty file is about to be made at <path> (a temporary name of the
//                                         batch) and removed again, to learn whether its folder ignores case;
//                                         flushed first: a start removes it because of this record
//   did <i> [<facts>] [replaced]          pair i is done; <facts>: what its new name holds, where it differs
//                                         from the plan's (a copy, a move across file systems); "replaced": a
//                                         copy that replaced a file there
//   failed <i> [<reason>]                 pair i failed; its file is where it was. An undo records why (the
//                                         reason its end message gives, escaped as names are), so that a start
//                                         can still tell of it should that message never have been shown
//   left <i> <path>                       recovery could not tell where pair i's file went or which file it is:
//                                         it touched nothing (or gave a file under the batch's temporary name the
//                                         visible name <path>); undo skips the pair, and no later start decides it
//                                         anew. What recovery decides from each record is the table in
//                                         rename/recovery_table.h.
//   restarted                             recovery found the journal written in an earlier boot of the system: the
//                                         records before this one may have reached the disk while the changes
//                                         they tell of did not (a power cut), so they count for nothing; what
//                                         recovery decided from the disk follows
//   unrecorded <i>                        from pair i on the journal could not be written (a full disk): those
//                                         pairs ran unrecorded and cannot be undone; nothing after this record
//                                         speaks of them
//   did <first>-<last>                    (compacted) pairs first to last are done as the plan says
//   failed <first>-<last>                 (compacted) pairs first to last failed
//   end <done> <failed>                   the batch ended (or was finished at a later start)
//   undone <journal>                      the batch was undone by that journal's batch
//   shown                                 (undo only) the end message, with every failure recorded before this,
//                                         was shown (its call returned). An undo that ended with failures and no
//                                         `shown` after them is told of by the next start, which adds this record
//                                         then; a journal that records no reasons (an earlier program's) has
//                                         nothing to tell
//
// <facts> is "- " (nothing there) or "<volume> <file> <size> <modified> [<changed>]", decimal; the change time
// where the system gave one (a journal of an earlier program has none). Names and folders are escaped: every
// byte below 0x21, 0x7F and "%" as "%" and two capital hex digits; any other byte as it is.
//
// Each pair's end (did or failed) is handed to the system as soon as the pair ends, before the next pair's first
// step, and each step before it is taken: a kill leaves at most one pair in doubt. Flushes to the disk go in
// groups. A journal whose batch ended is compacted as it is closed (CompactJournalText): written beside and
// renamed over it in one step, so that a kill leaves the long form or the compact one whole. A journal's text ends at its first zero byte (room written ahead that a crash left) or after its last
// line end, whichever comes first: a record cut short by a crash has no line end and is not read.
#include <cstdint>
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
  std::string reason;                // kFailed: why, where the record gives it (an undo's)
  bool untold = false;  // kFailed with a reason, and no `shown` after it: its end message may never have shown
  const FileFacts& Now() const { return has_after ? after : before; }
};

struct JournaledBatch {
  std::string name;  // the journal's name in the store
  unsigned version = 2;
  BatchKind kind = BatchKind::kRename;
  uint64_t order = 0;  // 0: a version 1 journal, ordered by its name
  int64_t utc = 0;     // when it started, seconds since 1970 in UTC; 0: not recorded (version 1)
  std::string time, source, target, tag, undoes, boot;
  unsigned code_page = 0;
  bool keeps_identities = false;
  bool planned = false;  // the whole plan was written
  bool counted = false;  // the header gave the number of pairs
  size_t pair_count = 0;  // that number
  /// From this pair on nothing was recorded (the journal could not be written): those pairs cannot be undone, and
  /// `pairs` ends before it. SIZE_MAX: every pair of the batch is recorded, or was not reached.
  size_t unrecorded_from = SIZE_MAX;
  bool ended = false;
  size_t end_done = 0;  // the pairs done, as the end record says
  size_t end_failed = 0;  // the pairs failed, as the end record says
  bool shown = false;     // a `shown` record follows the last end record
  std::vector<std::string> undone_by;
  uint64_t bytes = 0;  // how large its journal is on disk (as ReadJournals found it)
  std::vector<JournaledPair> pairs;
  std::vector<std::string> probes;  // the case probes' files, made and meant to be removed again
  size_t CountDone() const;
  /// The pairs that the journal's plan never held and that were not reached: the header counts them, the plan
  /// was still being written ahead of the pairs when the batch died. None after an `unrecorded` record: those ran.
  size_t NotPlanned() const {
    return counted && unrecorded_from == SIZE_MAX && pair_count > pairs.size() ? pair_count - pairs.size() : 0;
  }
};

/// Where the text of a journal ends: at its first zero byte (room written ahead) or after its last line end,
/// whichever comes first. What follows is no record.
size_t JournalTextEnd(std::string_view contents);

/// Forgets what the records after the plan say of each pair (done, failed, left), keeping the steps they announce:
/// after a restart of the system those records may have outlasted the changes they tell of.
void ForgetRecords(JournaledBatch* batch);
/// Reads a journal up to its last whole record. False when it is no journal of a version this program reads.
bool ParseJournal(std::string_view text, JournaledBatch* batch);
/// The same, only up to the plan's first pair with `header_only`.
bool ParseJournalText(std::string_view text, bool header_only, JournaledBatch* batch);

/// The compacted form of the text of a journal whose batch ended, or the empty text where there is none to gain
/// (a journal that did not end, one already compact, one with a record this program does not write). The header
/// and the plan stay as they are, each pair line in its order, then `planned`; of the records only what the pairs
/// came to: a run of pairs done as the plan says as one record `did <first>-<last>` (one pair: `did <i>`), a run
/// of failed pairs as `failed <first>-<last>`, a pair's `did` with facts or "replaced" and its `left` as they
/// were; the steps, which only recovery reads, go; then `unrecorded`, `end` and `undone`. ParseJournal reads
/// it as the journal it came from (the steps aside).
std::string CompactJournalText(std::string_view text);

/// Whether `now` is still the file that `then` describes: the same identity, size and modification time where
/// identities are kept; else (FAT, exFAT, after a move across file systems) the same size and a modification
/// time within FAT's two seconds. A folder is known by its identity alone.
bool SameFile(const FileFacts& then, const FileFacts& now, bool keeps_identities);

/// Writes one batch's journal: the header, the plan (at once, or in parts ahead of the pairs), then one record at a
/// time, each handed to the system as it is made (it outlasts the program) and flushed to disk in groups. A failure
/// to write never stops the batch: the journal then says from which pair on nothing was recorded (`unrecorded`),
/// written into room kept for it, and the pairs before it stay recorded.
class JournalWriter : public StepWatcher {
 public:
  /// Starts a journal for `batch` in `store` (its `name`, `tag`, `order` and `version` are set here; `utc` is
  /// the caller's): its header with the number of pairs (`batch.pairs.size()`), and with `whole` its pairs and the
  /// end of the plan, written and flushed before this returns. False, with the reason, when it cannot be.
  bool Begin(JournalStore& store, std::string_view stem, JournaledBatch& batch, bool whole, std::string* reason);
  /// Makes room in the journal for the plan and records of `pairs` pairs (see JournalFile::Reserve).
  void Reserve(size_t pairs);
  /// Adds the pairs [from, to) of `batch` to the plan, with `whole` the end of the plan, and flushes. Safe beside
  /// the records of the pairs already planned, from another thread. Where the part does not fit on the disk
  /// together with the records of every pair planned so far, it is left out and the journal records that from
  /// `from` on nothing is recorded: false, and the batch goes on.
  bool AddPlan(const JournaledBatch& batch, size_t from, size_t to, bool whole);
  /// Takes over a journal already in the store (recovery, or marking a batch undone), `contents` as the store's
  /// Take gave it: what follows its text (room, a record cut short) goes, so that what is added starts on a line
  /// of its own.
  void Continue(std::unique_ptr<JournalFile> file, std::string_view contents);
  /// From which pair on nothing was recorded (SIZE_MAX: none), and why.
  size_t UnrecordedFrom() const;
  const std::string& problem() const { return error_; }
  /// The pairs recorded done and failed by this writer.
  size_t RecordedDone() const { return recorded_done_; }
  size_t RecordedFailed() const { return recorded_failed_; }

  /// The pair whose steps come next.
  void Current(size_t pair);
  /// Whether the current pair took steps of more than one call, and whether one replaced a file.
  bool Stepped() const { return stepped_; }
  bool Replacing() const { return replacing_; }
  void Did(size_t pair, const FileFacts* after, bool replaced);
  /// `reason`: why, recorded with it (an undo's failures, which a start tells of where its end message never
  /// showed); empty: none.
  void Failed(size_t pair, std::string_view reason = {});
  /// Records that the end message, with every failure recorded so far, was shown; flushed at once.
  bool Shown();
  /// Records that recovery left pair `pair` undecided, its file at `path` (empty: it could not tell where); handed
  /// to the system at once.
  void Left(size_t pair, const std::string& path);
  /// Records that the journal was written in an earlier boot of the system (see ForgetRecords); flushed at once.
  void Restarted();
  void Taking(Step step, const std::string& path) override;
  /// Adds the end record and flushes; false with the reason when anything of the journal could not be written.
  bool End(size_t done, size_t failed, std::string* reason);
  /// Removes the journal from `store` (a batch that changed nothing, or whose journal could not be written).
  void Discard(JournalStore& store);
  /// Adds `undone <journal>` and flushes.
  bool Undone(const std::string& by, std::string* reason);
  /// Closes the journal, letting its lock go. A journal that this writer ended, having recorded pairs, is
  /// compacted first (CompactJournalText), where the store can put the compacted text in its place in one step;
  /// where not, it stays as it is, which reads the same.
  void Close();
  const std::string& name() const;

 private:
  // Hands the record of pair `pair` (none: of the whole batch) to the system; a failure makes the pairs from
  // `pair` on unrecorded.
  void Record(std::string_view line, size_t pair);
  bool Write(std::string_view bytes, bool flush);
  void Unrecorded(size_t from);
  std::string PlanText(const JournaledBatch& batch, size_t from, size_t to, bool whole) const;

  mutable std::mutex mutex_;
  std::unique_ptr<JournalFile> file_;
  size_t unflushed_ = 0;
  size_t current_ = 0;
  bool stepped_ = false, replacing_ = false;
  std::string error_;
  size_t unrecorded_from_ = SIZE_MAX;
  size_t recorded_done_ = 0, recorded_failed_ = 0;
  // The room after the text (SIZE_MAX: the store makes none), the part of it kept for the records of the pairs
  // planned so far, and what one record is given.
  size_t room_ = SIZE_MAX, kept_ = 0, record_room_ = 32;
  size_t planned_ = 0;  // pairs in the plan
  size_t pair_records_ = 0;  // records of pairs (steps included) written by this writer
  bool ended_ = false;       // this writer wrote the end record
};

/// "2026-12-13 00:45:03", and the stem of the name of a journal started then in `store`: "20261213-004503.000",
/// the number counting the journals of that second, so that names sort in the order the batches started.
std::string JournalTime(const struct LocalDateTime& time);
std::string JournalStem(JournalStore& store, const struct LocalDateTime& time);

/// Every journal in the store that reads, newest first (by the number in its header; version 1 journals, which
/// have none, after them by name: the local time they started), each with its header and whether it ended and
/// was undone, but without its pairs unless it is short. Journals that do not read are left where they are.
std::vector<JournaledBatch> ReadJournals(JournalStore& store);
/// Whether `a` started after `b`, as ReadJournals orders them.
bool StartedAfter(const JournaledBatch& a, const JournaledBatch& b);

/// The most that the journals in the store take together, beyond those that PruneJournals never removes.
inline constexpr uint64_t kJournalStoreBytes = uint64_t{256} << 20;

/// Removes the journals of ended batches beyond the newest `keep` or older than `days` days: by the UTC time in
/// their header against `now_utc` (seconds since 1970), a version 1 journal by its local date against `now`; then,
/// oldest first, as many more as it takes for the store to hold no more than `bytes`. It never removes a journal
/// without an end record (recovery needs it), an undo's (an undo that was cut short keeps it for the rest: one that
/// reached every pair keeps none) nor the journal of the batch that such an undo takes back, nor, for the size
/// alone, the newest batch's.
void PruneJournals(JournalStore& store, const struct LocalDateTime& now, int64_t now_utc, size_t keep = 20,
                   int days = 30, uint64_t bytes = kJournalStoreBytes);

}  // namespace qm
