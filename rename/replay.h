#pragma once
// The replay of a rename batch that a crash cut short: its pairs played on a model of the names they use, each
// name's expectation compared with what the disk holds now. Recovery (rename/recover_batches.cpp) plays the plan
// and the records, then pair after pair, and takes the point at which the batch stopped to be the one where the
// model and the disk differ least (see rename/recovery_table.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rename/env.h"
#include "rename/journal.h"

namespace qm {

// What the replay expects a name to hold.
constexpr int kEmpty = -1;    // nothing
constexpr int kForeign = -2;  // a file that is none of the batch's (a name taken before the batch)
constexpr int kAny = -3;      // whatever it holds: a pair that an earlier start left undecided moved it, or not

/// One name that the batch's pairs use, with what the replay expects it to hold and what it holds now.
struct Slot {
  std::string path;
  int expected = kEmpty;  // kEmpty, kForeign, kAny, or the index of a file of the batch
  FileFacts now;
};

/// A file that the batch moves, as the plan or a record saw it.
struct MovedFile {
  FileFacts facts;
  int slot = -1;       // where the replay has it now
  bool loose = false;  // a move to another file system gave it a new identity: its size and time tell it
};

/// Replays a rename batch's pairs on a model of the names they use, each name's expectation compared with what
/// the disk holds now, keeping count of the names where the two differ.
class Replay {
 public:
  Replay(Env& env, const JournaledBatch& batch, bool ignores_case)
      : env_(env), batch_(batch), ignores_case_(ignores_case) {}

  /// The slot of the name `path` (letters folded where the folder ignores case), looked at when first asked.
  int SlotOf(const std::string& path);
  /// Sets what a name held before the batch touched it: the plan's facts of an old name, or, for a name that the
  /// plan saw only as a new name, nothing where it holds nothing or a file of the batch now, else a foreign file.
  void Begin(int slot, const FileFacts* before);
  void Prepare() { started_.assign(slots_.size(), false); }
  /// Indexes the batch's files by size and time, for LikeABatchFile.
  void Index();
  void Reserve(size_t names) { slots_.reserve(names); }

  int Expected(int slot) const { return slots_[slot].expected; }
  const Slot& slot(int i) const { return slots_[i]; }
  MovedFile& file(int i) { return files_[i]; }

  /// Whether what `slot` holds now looks like the file `file`.
  bool Holds(int slot, int file) const {
    return file >= 0 && slots_[slot].now.exists && Looks(files_[file], slots_[slot].now);
  }
  /// Moves what `from` is expected to hold to `to`; a folder takes the names under it along.
  void Move(int from, int to);
  /// The file `slot` is expected to hold leaves the names the replay follows (a detour that kept it).
  void Park(int slot);
  void Unknown(int slot) { Expect(slot, kAny); }
  /// `file` holds other facts from now on (a move across file systems gave it a new identity).
  void Refacts(int file, const FileFacts& facts);
  /// `file` is known by its size and time from now on: it moved to another file system (or began to).
  void Loosen(int file);

  /// How many names hold now what the replay does not expect there.
  size_t differences() const { return differences_; }
  bool Differs(int slot) const { return !Matches(slot); }

 private:
  static bool LooksLoosely(const FileFacts& then, const FileFacts& now) { return SameFile(then, now, false); }
  static int64_t Bucket(int64_t modified);
  bool LikeABatchFile(const FileFacts& now) const;
  bool Looks(const MovedFile& file, const FileFacts& now) const;
  bool Matches(int slot) const;
  void Count(int slot, int sign) {
    if (!Matches(slot)) differences_ = sign > 0 ? differences_ + 1 : differences_ - 1;
  }
  void Expect(int slot, int expected) {
    Count(slot, -1);
    slots_[slot].expected = expected;
    Count(slot, +1);
  }
  std::string Key(const std::string& path) const;
  char Separator() const { return env_.rules.separator; }

  Env& env_;
  const JournaledBatch& batch_;
  const bool ignores_case_;
  std::unordered_map<std::string, int> index_;
  std::vector<Slot> slots_;
  std::vector<MovedFile> files_;
  struct StampHash {
    size_t operator()(const std::pair<uint64_t, int64_t>& key) const {
      return std::hash<uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ uint64_t(key.second));
    }
  };
  // The batch's files by size and two-second bucket of time: the earliest and latest time in each.
  std::unordered_map<std::pair<uint64_t, int64_t>, std::pair<int64_t, int64_t>, StampHash> stamps_;
  std::unordered_set<uint64_t> folders_;  // the batch's folders, by a hash of their identity
  std::vector<bool> started_;
  size_t differences_ = 0;
};

}  // namespace qm
