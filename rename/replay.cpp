/*
 * Replays a batch's plan over its paths to learn what each should hold at each point. Each path is
 * interned once as a slot holding what the disk has now and what the replay expects there: empty,
 * a foreign file, anything, or an index into the batch's moved files. Begin sets a slot's first
 * expectation. Move and Park shift a file's expectation as the records say, and a folder's known
 * contents move with it. Refacts and Loosen change how a file is recognised. Matches then compares
 * one slot's expectation with the disk.
 */
#include "rename/replay.h"

#include <algorithm>

#include "rename/name_rules.h"

namespace qm {

int Replay::SlotOf(const std::string& path) {
  std::string key = ignores_case_ ? Folded(path, env_.rules) : path;
  // Slashes become backslashes so that both spellings of one path share a slot.
  if (env_.rules.separator == '\\') {
    for (char& c : key) c = c == '/' ? '\\' : c;  // "/" is never a byte of a two-byte character
  }
  // A repeated key returns its existing slot; a new slot takes the next index and is examined on
  // disk only now, so later lookups reuse that snapshot.
  const auto [at, added] = index_.try_emplace(std::move(key), int(slots_.size()));
  if (added) {
    slots_.push_back({path, kEmpty, {}});
    env_.files.Examine(path, &slots_.back().now);
    Count(at->second, +1);
  }
  return at->second;
}

void Replay::Begin(int slot, const FileFacts* before) {
  // Only the first Begin for a slot counts, so an expectation set earlier, or by a folder's move,
  // is kept.
  if (started_[slot]) return;
  started_[slot] = true;
  if (before) {
    if (before->exists) {
      files_.push_back({*before, slot});
      Expect(slot, int(files_.size()) - 1);
    } else {
      Expect(slot, kEmpty);
    }
    return;
  }
  const FileFacts& now = slots_[slot].now;
  // Without earlier facts, a file here that looks like one of the batch's is not counted as
  // foreign: the slot expects it gone.
  Expect(slot, !now.exists || LikeABatchFile(now) ? kEmpty : kForeign);
}

void Replay::Index() {
  for (const MovedFile& file : files_) {
    if (file.facts.directory) {
      // Folders are recognised by identity alone, never by size and time.
      folders_.insert(file.facts.id.volume * 0x9E3779B97F4A7C15ull ^ file.facts.id.file);
      continue;
    }
    // Each size and two-second bucket keeps the earliest and latest time seen in it.
    const auto [at, added] = stamps_.try_emplace({file.facts.size, Bucket(file.facts.modified)},
                                                 std::pair{file.facts.modified, file.facts.modified});
    at->second.first = std::min(at->second.first, file.facts.modified);
    at->second.second = std::max(at->second.second, file.facts.modified);
  }
}

void Replay::Move(int from, int to) {
  const int file = Expected(from);
  Expect(to, file);
  Expect(from, kEmpty);
  if (file >= 0) files_[file].slot = to;
  if (file < 0 || !files_[file].facts.directory) return;
  // Every known slot under the moved folder that expects something is moved to the same relative
  // path under the new folder, recursively.
  const std::string from_path = Key(slots_[from].path) + Separator(), to_path = slots_[to].path + Separator();
  std::vector<std::pair<int, int>> moves;
  for (const auto& [key, index] : index_) {
    if (key.size() > from_path.size() && key.compare(0, from_path.size(), from_path) == 0 &&
        slots_[index].expected != kEmpty) {
      moves.emplace_back(index, -1);
    }
  }
  // Targets are resolved only after the walk, since SlotOf may add to index_.
  for (auto& [index, target] : moves) target = SlotOf(to_path + slots_[index].path.substr(from_path.size()));
  // Slots made for the targets are marked started, so a later Begin cannot overwrite what the move
  // put there.
  if (started_.size() < slots_.size()) started_.resize(slots_.size(), true);
  for (const auto& [index, target] : moves) Move(index, target);
}

void Replay::Park(int slot) {
  const int file = Expected(slot);
  Expect(slot, kEmpty);
  // A parked file belongs to no slot until a later Move places it.
  if (file >= 0) files_[file].slot = -1;
}

void Replay::Refacts(int file, const FileFacts& facts) {
  if (file < 0) return;
  const int at = files_[file].slot;
  // The slot's count is taken out before the facts change and put back after, so it follows the
  // new facts.
  if (at >= 0) Count(at, -1);
  files_[file].facts = facts;
  if (at >= 0) Count(at, +1);
}

void Replay::Loosen(int file) {
  if (file < 0) return;
  const int at = files_[file].slot;
  if (at >= 0) Count(at, -1);
  files_[file].loose = true;
  if (at >= 0) Count(at, +1);
}

// Whether some file of the batch has the size of `now` and a time within two seconds of it (SameFile's test where
// identities are lost), in time independent of how many files share a size: the times are kept in buckets two
// seconds wide, each with its earliest and latest.
int64_t Replay::Bucket(int64_t modified) {
  const int64_t width = 2 * kModifiedPerSecond;
  // Rounds toward minus infinity: modified = -1 gives bucket -1, not 0, so one bucket never spans
  // both sides of zero.
  return modified >= 0 ? modified / width : (modified - width + 1) / width;
}

bool Replay::LikeABatchFile(const FileFacts& now) const {
  if (now.directory) return folders_.count(now.id.volume * 0x9E3779B97F4A7C15ull ^ now.id.file) > 0;  // by identity
  const int64_t bucket = Bucket(now.modified), apart = 2 * kModifiedPerSecond;
  if (stamps_.count({now.size, bucket})) return true;
  // A time within two seconds lies in its own bucket or a neighbour; a neighbour matches only if
  // its latest or earliest time is close enough.
  const auto earlier = stamps_.find({now.size, bucket - 1}), later = stamps_.find({now.size, bucket + 1});
  return (earlier != stamps_.end() && earlier->second.second >= now.modified - apart) ||
         (later != stamps_.end() && later->second.first <= now.modified + apart);
}

bool Replay::Looks(const MovedFile& file, const FileFacts& now) const {
  // A file keeps its identity within its file system, where the batch's folders keep identities at all.
  const FileFacts& then = file.facts;
  // Identity is trusted only where the batch keeps identities, the file was not loosened and it is
  // still on its volume; folders always go by SameFile.
  const bool strict = batch_.keeps_identities && !file.loose && then.id.volume == now.id.volume;
  return strict || then.directory ? SameFile(then, now, true) : LooksLoosely(then, now);
}

bool Replay::Matches(int slot) const {
  const Slot& s = slots_[slot];
  switch (s.expected) {
    case kEmpty: return !s.now.exists;
    case kForeign: return s.now.exists;
    case kAny: return true;
    default: return s.now.exists && Looks(files_[s.expected], s.now);
  }
}

std::string Replay::Key(const std::string& path) const { return ignores_case_ ? Folded(path, env_.rules) : path; }

}  // namespace qm
