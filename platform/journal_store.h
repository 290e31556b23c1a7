#pragma once
// Where the program keeps the journals of its batches: one file each, in a folder of the user's own that no other
// user may read (Linux: $XDG_STATE_HOME/quindrel-morvask, else ~/.local/state/quindrel-morvask; Windows:
// %LOCALAPPDATA%\Quindrel Morvask). A journal is written only by the program that holds its lock, so that two
// programs running at once never touch each other's batches. What a journal says is the core's business
// (rename/journal.h); this is only its storage, one implementation per system.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// One journal, open and locked; destroying it closes it and lets the lock go. It only moves bytes: what they
/// say, and where the journal's text ends, is the core's business (rename/journal.h).
class JournalFile {
 public:
  virtual ~JournalFile() = default;
  /// Its name in the store.
  virtual const std::string& name() const = 0;
  /// Adds one record `bytes` at the end of the text, handed to the system at once: it outlasts the program, if not
  /// a power cut. Its last byte (the line end) reaches the file last, so that a kill in the middle of the call
  /// leaves no line end after a record's first part.
  virtual bool Append(std::string_view bytes, std::string* reason) = 0;
  /// Writes to the disk what was appended so far.
  virtual bool Flush(std::string* reason) = 0;
  /// Makes room on the disk for `bytes` more after the text, written and flushed now, so that what is appended
  /// into it later needs no new blocks: it is flushed without the file system committing a change of the file's
  /// size or blocks (a commit that would also take in, and hold up, the renames of the batch running meanwhile),
  /// and it cannot fail for a full disk. Returns the room there is now after the text: less than asked when the
  /// disk is full; SIZE_MAX from a store that makes no room (its appends grow the file as they go). The room that
  /// is not used goes when the file is closed; room that a crash leaves holds zero bytes.
  virtual size_t Reserve(size_t bytes) {
    (void)bytes;
    return SIZE_MAX;
  }
  /// Makes the text end at `end` (no further than it reaches now): what followed becomes room again, zero bytes.
  virtual bool Cut(size_t end, std::string* reason) = 0;
  /// Reads the text as far as it reaches now into `contents`. False where the store cannot (the journal is then
  /// never compacted).
  virtual bool ReadBack(std::string* contents) {
    (void)contents;
    return false;
  }
  /// Puts `text` in place of the journal in one step: written beside it under a name that is no journal's
  /// (kBesideSuffix after the journal's), flushed, locked, and renamed over it, so that a kill at any point
  /// leaves the old journal or the new one whole and nobody else takes the journal meanwhile. The file is then
  /// the new journal, its lock held, its text `text`. False, the journal as it was, where that cannot be done
  /// (a system that cannot rename over a file in use may have let go of it then: the journal is closed next).
  virtual bool Replace(std::string_view text, std::string* reason) {
    (void)text;
    if (reason) *reason = "not supported";
    return false;
  }
};

/// What a journal's name gains while its compacted form is written beside it (JournalFile::Replace): a name the
/// store never lists as a journal's, nor sets aside.
inline constexpr std::string_view kBesideSuffix = ".compacting";

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  /// The folder of the journals, as the system names it.
  virtual const std::string& folder() const = 0;
  /// A new empty journal named `stem`, the process id and a random part, created exclusively (never an existing
  /// file's), its lock held. Null, with the reason, when the folder cannot be made or written.
  virtual std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) = 0;
  /// The names of the journals in the store, in no order.
  virtual std::vector<std::string> List() = 0;
  /// Reads the whole journal `name` into `contents`, locked or not.
  virtual bool Read(const std::string& name, std::string* contents) = 0;
  /// Reads the first `head_size` bytes of the journal `name` into `head` and its last `tail_size` bytes into
  /// `tail` (the whole journal into both when it is shorter), locked or not; `size` receives how large it is.
  virtual bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                        std::string* tail, uint64_t* size) = 0;
  /// Opens the journal `name` to add to it, taking its lock without waiting: null when another program holds
  /// it (a batch that is running) or it is gone. `contents` receives every byte it held once the lock was taken
  /// (room and a record cut short included); its text ends there until cut.
  virtual std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) = 0;
  /// Removes the journal `name`; only a journal that nobody holds is removed.
  virtual bool Remove(const std::string& name) = 0;
  /// Writes `text` as the plain-text report `name` (not a journal's name) in the store's folder, readable by the
  /// user alone, replacing an earlier report of that name (a link there is replaced, never followed); `path`
  /// receives its path as the system names it. False, with the reason, when it cannot be written.
  virtual bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) = 0;
  /// The next number of a counter kept in the folder, drawn under a lock on it (held only while it is drawn), so
  /// that batches started by programs running at once, or across a change of the clock, are told apart and
  /// ordered. False, with the reason, when the counter cannot be read and written.
  virtual bool DrawNumber(uint64_t* number, std::string* reason) = 0;

  // The folder and its journals are trusted only once checked. The folder must be the user's alone (no one else
  // may write to it or to a folder above it), or the store keeps no journal at all. A journal is opened only
  // under a name of the program's own (IsJournalName), never through a link, and read only when it is a file of
  // the user's with one name and of a size its plan allows (JournalSizeLimit); what fails that is set aside.

  /// Renames the journal `name` out of the journals' names (it ends in ".set-aside" instead), so that no batch
  /// reads or acts on it again; it stays in the folder for the user to look at. False when it cannot be renamed.
  virtual bool SetAside(const std::string& name) = 0;
  /// The journals set aside since the last call, by SetAside or by the store itself (a file that is no journal
  /// of the user's, or a name of the journals' kind that is not the program's), each as its new path.
  virtual std::vector<std::string> TakeSetAside() = 0;
  /// The folder that keeps the store from being used, where it refused one (the state folder, or a folder above
  /// it, that someone other than the user may change); empty otherwise. Known once the store was first used.
  virtual std::string RefusedFolder() const = 0;
};

/// What both systems' stores keep alike: which journals were set aside since it was last asked, and the folder
/// refused, under the lock that each store also takes for its folder.
class JournalStoreNotes : public JournalStore {
 public:
  std::vector<std::string> TakeSetAside() override;
  std::string RefusedFolder() const override;

 protected:
  /// Adds the path of a journal just set aside.
  void NoteSetAside(std::string path);
  /// The name a journal set aside takes at the `number`th try (from 1): "<name>.set-aside", then "-2", "-3", ….
  static std::string SetAsideName(const std::string& name, int number);
  /// How many names SetAsideName offers before a store gives up.
  static constexpr int kSetAsideTries = 99;

  mutable std::mutex mutex_;
  std::string refused_;  // guarded by mutex_

 private:
  std::vector<std::string> set_aside_;  // guarded by mutex_
};

/// Whether `name` is a journal's name as NewJournalName makes it: a stem of letters, digits, "." and "-" not
/// starting with ".", "-", a process id, "-", six letters or digits, ".journal"; nothing else is opened.
bool IsJournalName(std::string_view name);

/// The largest a journal may be on disk: room for its header and, for each pair of its plan, room for the pair's
/// line, its records and the room written ahead of them. `head` is its first bytes: a journal that says how many
/// pairs its plan has ("pairs <count>" before its first pair) is held to that; another to a fixed cap.
uint64_t JournalSizeLimit(std::string_view head);
/// How many bytes of a journal JournalSizeLimit reads.
inline constexpr size_t kJournalHeadBytes = 64 * 1024;

/// A name for a new journal: `stem`, the process id `process` and a random part, ".journal".
std::string NewJournalName(std::string_view stem, unsigned long process);

/// The store in the user's state folder.
std::unique_ptr<JournalStore> MakeNativeJournalStore();
/// The store in `folder` (made when missing): for tests, and for a state folder that the user names.
std::unique_ptr<JournalStore> JournalStoreIn(const std::string& folder);

}  // namespace qm
