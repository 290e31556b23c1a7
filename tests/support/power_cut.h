#pragma once
// A simulated power cut for the tests (Linux). PowerCut wraps the file primitives and the journal store, as the
// stepped primitives do, and writes one timeline of every call that changes what the disk keeps: names made,
// changed and removed, files and journals flushed, folders flushed. It keeps what a cut may need to put back: a
// hard link to every file whose name goes (removed or replaced), in a stash folder on the same file system, and
// a copy of each journal as it was at its last flush. Every call through the layer is counted, and `before` runs
// first, so that a test can stop the program there: a child process is killed before a chosen call, which leaves
// everything it handed to the system in place, as a kill does. CutPower then reads the timeline and puts the
// folders back into a state that the file system may keep after the power went at that moment, drawn from a
// random source that the test seeds (and prints).
//
// Two models, one for each kind of file system the program meets:
//
// kOrdered: a journaling file system that orders its metadata (ext4 with its default data=ordered, xfs). Name
//   changes (a rename, a new name, a removal) go into the file system's own journal in the order they were made,
//   and a commit writes all of them at once: what survives is a prefix, in order, of every name change made,
//   reaching at least the last commit that the program forced. A commit is forced by a folder flush, and by a file
//   flush that changed the file's size (its new size is metadata, committed with everything before it). A file's
//   pages that were not flushed are each old or new (written back one by one, in any order); where the file grew,
//   an old page reads as zeros (its blocks were allocated but not yet written). A rename over a file carries the
//   new file's data first: the file system writes the data of a file renamed over another before the rename.
// kUnordered: a file system without a journal, or one whose driver writes what it likes when it likes (FAT,
//   exFAT, folders served through FUSE). Any subset of the name changes not yet flushed survives: a folder flush
//   writes that folder's entries, a file flush writes the file and the entry that names it. A rename writes the
//   new entry and clears the old one in two writes: it may leave both names on one file, or only the old name.
//   A change that needs an earlier one (a rename of a name that a rename made, a name taken that a rename freed)
//   survives only with it, as a folder's block holds both. A folder's rename is whole or lost, never two names
//   (Linux shows no second name of a folder), and the names inside it go where it goes, whichever of their own
//   changes survive.
// In both, a journal's records are file data, not ordered with the renames: a record written before a rename may
// be lost while the rename survives, unless the record was flushed first.
//
// What the layer does not show: a call of the primitives is one change, though a few of them take two system calls
// (a removal of a name that must hold a given file goes through a temporary name; so does a copy that replaces a
// file); the program's own temporary names are covered by the killed-batch tests, which stop between those calls.
// A new file is taken to have no name until it takes its final one (an unnamed file, where the file system makes
// them); a temporary name that the primitives give it meanwhile is not on the timeline. Files whose names go are
// kept through hard links: the layer needs a file system with hard links, and runs on Linux only.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "platform/file_primitives.h"
#include "platform/journal_store.h"

namespace qm::testing {

enum class CutModel { kOrdered, kUnordered };

class PowerCut {
 public:
  /// `stash`: a folder (made here) on the file system of the folders under test, which keeps the timeline and the
  /// files a cut may put back. The layer's own files are never in the folders under test.
  explicit PowerCut(std::string stash);
  ~PowerCut();
  PowerCut(const PowerCut&) = delete;
  PowerCut& operator=(const PowerCut&) = delete;

  /// The primitives, or the store, with every call counted and every change kept on the timeline. Both must go
  /// before the layer.
  std::unique_ptr<FilePrimitives> Over(std::unique_ptr<FilePrimitives> real);
  std::unique_ptr<JournalStore> Over(std::unique_ptr<JournalStore> real);

  /// Runs before each call through the layer, with the number of calls before it.
  std::function<void(long call)> before = [](long) {};
  long calls() const { return calls_; }

  // The wrappers' side.
  void Call();
  void Log(const std::string& kind, const std::string& a = "-", const std::string& b = "-",
           const std::string& c = "-");
  /// A hard link to `path` in the stash, its name returned; "-" when nothing is at `path`.
  std::string Keep(const std::string& path);
  /// Drops what Keep kept, for a change that did not happen.
  void Forget(const std::string& kept);
  /// A copy of the file `path` as it is now, in the stash, its name returned.
  std::string Image(const std::string& path);

 private:
  std::string stash_;
  int log_fd_ = -1;
  std::mutex mutex_;
  std::atomic<long> calls_{0};
  std::atomic<long> kept_{0};
};

/// Puts the folders back into a state that `model` allows after the power went before the next call of the
/// timeline kept in `stash` (by a PowerCut, perhaps of a process that was killed there), drawn from `random`.
/// Returns what survived, one line a change, for a failure's message.
std::string CutPower(const std::string& stash, CutModel model, std::mt19937& random);

const char* ModelName(CutModel model);

}  // namespace qm::testing
