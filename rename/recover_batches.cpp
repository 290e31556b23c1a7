#include "rename/recover_batches.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/path_rules.h"
#include "rename/journal.h"
#include "rename/journal_checks.h"
#include "rename/name_rules.h"
#include "rename/pair_runner.h"
#include "rename/recovery_table.h"
#include "rename/replay.h"

namespace qm {
namespace {

// Whether the batch refused the pair, so that it touched nothing (nor looked at its file): a name that leads out
// of its folder, names the folder itself, or holds a NUL. Recovery looks nowhere such a name leads.
bool Refused(const JournaledPair& pair, const std::string& old_path, const std::string& new_path,
             const PathRules& rules) {
  return !HasNoNul(old_path) || !HasNoNul(new_path) || pair.old_name.empty() ||
         PlaceOfName(pair.old_name, rules) != NamePlace::kInside ||
         PlaceOfName(pair.new_name, rules) != NamePlace::kInside || HoldsDotDot(pair.old_name, rules) ||
         HoldsDotDot(pair.new_name, rules);
}

// The folder of `path`, by the one rule for both systems.
std::string FolderPart(const std::string& path, const PathRules& rules) { return FolderOfPath(path, rules); }

// Passes on to the journal only the tests of a folder's letter case.
class ProbesOnRecord : public StepWatcher {
 public:
  explicit ProbesOnRecord(JournalWriter& writer) : writer_(writer) {}
  void Taking(Step step, const std::string& path) override {
    if (step == Step::kProbe) writer_.Taking(step, path);
  }

 private:
  JournalWriter& writer_;
};

// Where one pair of a batch that a crash cut short now stands.
struct Placed {
  bool done = false;
  FileFacts after;
  std::string left_at;  // a file that could be put under neither of its names, and where it is
  bool itself = false;  // a copy onto the file itself, or over a file: nothing that an undo may remove
};

// The names that folders list, byte for byte, each folder read once: a batch of thousands of case-only renames
// asks of each of its names.
class Listings {
 public:
  explicit Listings(Env& env) : env_(env) {}
  /// Whether the folder of `path` lists an entry under exactly the last part of `path`.
  bool ListsExactly(const std::string& path) {
    const std::string folder = FolderPart(path, env_.rules);
    auto [listing, added] = names_.try_emplace(folder);
    if (added) {
      FindEntry entry;
      std::string reason;
      std::unique_ptr<DirectorySearch> search = env_.files.FindFirst(folder, {}, &entry, &reason);
      for (bool more = search != nullptr; more; more = search->Next(&entry, &reason)) {
        if (entry.exact) listing->second.insert(entry.name);
      }
    }
    const bool root = folder.back() == env_.rules.separator || folder.back() == ':';  // "/", "C:\\", "C:"
    return path.size() > folder.size() && listing->second.count(path.substr(folder.size() + (root ? 0 : 1))) > 0;
  }
  /// Forgets what was read: a name changed since.
  void Changed() { names_.clear(); }

 private:
  Env& env_;
  std::map<std::string, std::unordered_set<std::string>> names_;
};

// A rename (or an undo's rename back) that was planned and not recorded as ended: the file is under its old
// name (not reached, or gone back), its new name (done), or a temporary name of a case-only detour. `file` is the
// file the pair moves, as it was under its old name; `loose`: it is known by its size and time alone.
Placed PlaceRename(Env& env, Listings& listings, const JournaledBatch& batch, const JournaledPair& pair,
                   const FileFacts& file, bool loose) {
  const bool keeps = batch.keeps_identities && !loose;
  const auto [old_path, new_path] = PathsOfPair(batch.source, {}, env.rules.separator, pair.old_name, pair.new_name);
  Placed placed;
  FileFacts at_old, at_new;
  env.files.Examine(old_path, &at_old);
  env.files.Examine(new_path, &at_new);
  for (const std::string& detour : pair.detours) {
    // The detour's name is the batch's own, drawn for this pair and recorded before the file took it: what it
    // holds is the pair's file, even one written to between the plan and the rename. It takes a name of its
    // own here, and is never left to be removed as a leftover.
    FileFacts there;
    env.files.Examine(detour, &there);
    if (!there.exists) continue;
    std::string reason;
    listings.Changed();
    if (env.files.Move(detour, new_path, &reason)) {
      placed.done = true;
      env.files.Examine(new_path, &placed.after);
    } else if (!env.files.Move(detour, old_path, &reason)) {
      placed.left_at = detour;
    }
    return placed;
  }
  // A case-only rename on a folder that ignores case: both spellings find the one file, and the spelling the
  // folder lists tells whether it took its new name.
  if (pair.old_name != pair.new_name && Folded(pair.old_name, env.rules) == Folded(pair.new_name, env.rules) &&
      env.files.IgnoresCase(FolderPart(new_path, env.rules))) {
    placed.done = at_new.exists && file.exists && SameFile(file, at_new, keeps) && listings.ListsExactly(new_path);
    placed.after = at_new;
    return placed;
  }
  // The new name must hold the file the pair moves (a rename keeps it); a move across file systems gives it a
  // new identity but keeps its size and time. A pair whose old name held no file moved none: whatever its new
  // name holds is another's.
  const bool arrived = at_new.exists && file.exists &&
                       (SameFile(file, at_new, keeps) || (pair.crossing && SameFile(file, at_new, false)));
  if (!arrived) return placed;
  if (pair.crossing && at_old.exists && SameFile(file, at_old, keeps)) {
    // Died between writing the new name and removing the old: the old one stays, its copy goes.
    std::string reason;
    if (!env.files.RemoveIfSame(new_path, at_new, &reason)) placed.left_at = new_path;
    return placed;
  }
  if (at_old.exists && SameFile(file, at_old, keeps)) return placed;
  placed.done = true;
  placed.after = at_new;
  return placed;
}

// A copy that was planned and not recorded as ended: it took its name whole, or not at all.
Placed PlaceCopy(Env& env, const JournaledBatch& batch, const JournaledPair& pair) {
  const auto [source, copy] =
      PathsOfPair(batch.source, batch.target, env.rules.separator, pair.old_name, pair.new_name);
  Placed placed;
  FileFacts at_copy;
  env.files.Examine(copy, &at_copy);
  // A copy keeps its source's size and time; a new identity. Where the name held a file before the batch, that
  // file or the copy that replaced it is there: either way the undo must keep it.
  placed.done = pair.before.exists && SameFile(pair.before, at_copy, false);
  placed.after = at_copy;
  placed.itself = pair.target_before.exists;
  if (placed.done) {
    // The source itself under the copy's name (the target is the source folder, or the name is another link of
    // the file, or another spelling of it on a folder that ignores case): the copy touched nothing.
    FileFacts at_source;
    env.files.Examine(source, &at_source);
    placed.itself = placed.itself || at_copy.id == pair.before.id || (at_source.exists && at_copy.id == at_source.id) ||
                    (Folded(pair.old_name, env.rules) == Folded(pair.new_name, env.rules) &&
                     env.files.SameFolder(batch.source, batch.target) && env.files.IgnoresCase(batch.target));
  }
  return placed;
}

// An undo's removal of a copy: done once the copy's name is free.
Placed PlaceRemoval(Env& env, const JournaledBatch& batch, const JournaledPair& pair) {
  const std::string copy =
      PathsOfPair(batch.source, batch.target, env.rules.separator, pair.old_name, pair.new_name).new_path;
  Placed placed;
  FileFacts at_copy;
  env.files.Examine(copy, &at_copy);
  placed.done = !at_copy.exists || !SameFile(pair.before, at_copy, batch.keeps_identities);
  return placed;
}



// How recovery came out for one journal.
struct Outcome {
  size_t done = 0, not_reached = 0, undecided = 0;  // pairs
  size_t failed = 0;  // an undo's pairs that it recorded as failed (they count neither as done nor as left)
  std::vector<std::string> undecided_lines;  // for the report: where each undecided file is, what it could be
  std::vector<std::string> undecided_paths;  // for the message: the first few
  std::set<std::string> handled;             // names under the batch's temporary names that a pair explains
  std::set<std::string> copy_folders;        // where the pair in flight (or any that may have been) wrote a copy
  std::string stays;                         // ... and the file its copy was made from, where one stays
  bool stopped = false;                      // cancelled before every pair was placed: taken up at the next start
};

// Lists an undecided file at `where`, with its line of the report; `of_a_pair`: counted among the pairs (else a
// file under the batch's temporary name that no record explains).
void Undecided(Outcome& outcome, const std::string& where, std::string line, bool of_a_pair = true) {
  outcome.undecided += of_a_pair;
  if (outcome.undecided_paths.size() < kListedFailures) outcome.undecided_paths.push_back(where);
  outcome.undecided_lines.push_back(std::move(line));
}

// The last part of `path`, after its folder.
std::string LastPart(const std::string& path, const std::string& folder) {
  const bool root = !folder.empty() && (folder.back() == '/' || folder.back() == '\\' || folder.back() == ':');
  return path.substr(std::min(path.size(), folder.size() + (root ? 0 : 1)));
}

// Gives the file at `from` a free name that shows, in its folder, made from `like` ("photo.jpg" gives
// "photo (1).jpg", "photo (2).jpg", …; a temporary name loses its leading dot). Never replaces anything.
std::string GiveFreeName(Env& env, const std::string& from, const std::string& like) {
  const std::string folder = FolderOfPath(like, env.rules);
  std::string name = LastPart(like, folder);
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (name.empty()) name = "file";
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string suffix = stem.size() == name.size() ? std::string() : name.substr(stem.size());
  const bool root = folder.back() == env.rules.separator || folder.back() == ':';
  const std::string base = root ? folder : folder + env.rules.separator;
  const std::string own = LastPart(like, folder);
  std::string reason;
  for (int n = 0; n < 1000; ++n) {
    // First the name without its leading dots (a temporary name made to show), then "stem (n).suffix".
    if (n == 0 && name == own) continue;
    const std::string path = base + (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + suffix);
    FileFacts there;
    env.files.Examine(path, &there);
    if (!there.exists && env.files.Move(from, path, &reason)) return path;
  }
  return from;
}

// Recovers a rename batch: every pair with a record is taken at its word; the others are found by replaying the
// plan (see rename/recovery_table.h), and the pair in flight is finished or put back where the record and the
// folder agree. Records what it decides. `apart`: the system restarted since the batch (its records count for
// nothing), and the file system may have written its renames in any order: each group of pairs that share a name,
// or a folder that one of them renames, stopped at a point of its own.
Outcome RecoverRenames(Env& env, const JournaledBatch& batch, PairRunner& runner, bool apart) {
  Outcome outcome;
  const char separator = env.rules.separator;
  const size_t count = batch.pairs.size();
  const bool ignores_case = env.files.IgnoresCase(batch.source);

  // The names of every pair. A pair that the batch refused touched nothing (nor did it look at its file): a name
  // that leads out of the folder, names the folder itself, or holds a NUL.
  std::vector<bool> refused(count, false);
  for (size_t i = 0; i < count; ++i) {
    const JournaledPair& pair = batch.pairs[i];
    const auto [old_path, new_path] = PathsOfPair(batch.source, {}, separator, pair.old_name, pair.new_name);
    refused[i] = Refused(pair, old_path, new_path, env.rules);
  }
  // The pairs that move a file to another file system: their record says so, or their folders are on two. Such
  // a move writes a copy (a new identity) before the old name goes.
  std::vector<bool> crossing(count, false);
  std::map<std::string, uint64_t> volumes;
  const auto volume = [&](const std::string& path) {
    const std::string folder = FolderOfPath(path, env.rules);
    const auto [at, added] = volumes.try_emplace(folder, 0);
    FileId id;
    if (added && env.files.IdentifyRead(folder, &id)) at->second = id.volume;  // a link to a folder followed
    return at->second;
  };
  for (size_t i = 0; i < count; ++i) {
    if (refused[i]) continue;
    const auto [old_path, new_path] =
        PathsOfPair(batch.source, {}, separator, batch.pairs[i].old_name, batch.pairs[i].new_name);
    crossing[i] = batch.pairs[i].crossing || volume(old_path) != volume(new_path);
  }
  // Where each pair's detour (if any) holds a file now: the record says that file is the pair's.
  std::vector<std::string> parked(count);
  for (size_t i = 0; i < count; ++i) {
    for (const std::string& detour : batch.pairs[i].detours) {
      outcome.handled.insert(detour);
      FileFacts there;
      env.files.Examine(detour, &there);
      if (there.exists && !there.directory) parked[i] = detour;
    }
  }

  // A replay of the batch: the names of every pair and what each held before the batch touched it, then the
  // pairs with records, as they say.
  struct Played {
    std::unique_ptr<Replay> replay;
    std::vector<int> old_slot, new_slot, moved;  // moved: the file each pair moves, where it moves one
    size_t first = 0;                            // the first pair after the last record
  };
  const auto case_only = [&](const Played& p, size_t i) { return !refused[i] && p.old_slot[i] == p.new_slot[i]; };
  // Plays pair i as it would have run: done where its file is under its old name and its new name is free.
  const auto play = [&](Played& p, size_t i, bool done) {
    if (refused[i]) return;
    p.moved[i] = p.replay->Expected(p.old_slot[i]);
    if (crossing[i]) p.replay->Loosen(p.moved[i]);
    if (!parked[i].empty()) {
      p.replay->Park(p.old_slot[i]);
    } else if (done && !case_only(p, i)) {
      p.replay->Move(p.old_slot[i], p.new_slot[i]);
    }
  };
  const auto would_do = [&](const Played& p, size_t i) {
    return !refused[i] && p.replay->Expected(p.old_slot[i]) >= 0 &&
           (case_only(p, i) || p.replay->Expected(p.new_slot[i]) == kEmpty);
  };
  const auto build = [&] {
    Played p;
    p.replay = std::make_unique<Replay>(env, batch, ignores_case);
    Replay& replay = *p.replay;
    replay.Reserve(2 * count + 16);
    p.old_slot.assign(count, -1);
    p.new_slot.assign(count, -1);
    p.moved.assign(count, -1);
    for (size_t i = 0; i < count; ++i) {
      if (refused[i]) continue;
      const auto [old_path, new_path] =
          PathsOfPair(batch.source, {}, separator, batch.pairs[i].old_name, batch.pairs[i].new_name);
      p.old_slot[i] = replay.SlotOf(old_path);
      p.new_slot[i] = replay.SlotOf(new_path);
    }
    replay.Prepare();
    for (size_t i = 0; i < count; ++i) {
      if (!refused[i]) replay.Begin(p.old_slot[i], &batch.pairs[i].before);
    }
    replay.Index();
    for (size_t i = 0; i < count; ++i) {
      if (!refused[i]) replay.Begin(p.new_slot[i], nullptr);
    }
    for (size_t i = 0; i < count; ++i) {
      const JournaledPair& pair = batch.pairs[i];
      if (pair.state == JournaledPair::State::kPlanned) continue;
      for (size_t j = p.first; j < i; ++j) play(p, j, would_do(p, j));  // a gap: an earlier start recorded later pairs
      p.first = i + 1;
      if (refused[i]) continue;
      if (pair.state == JournaledPair::State::kLeft) {
        p.moved[i] = replay.Expected(p.old_slot[i]);
        replay.Unknown(p.old_slot[i]);
        replay.Unknown(p.new_slot[i]);
        continue;
      }
      play(p, i, pair.state == JournaledPair::State::kDone);
      if (pair.state == JournaledPair::State::kDone && pair.has_after && p.moved[i] >= 0) {
        replay.Refacts(p.moved[i], pair.after);
      }
    }
    return p;
  };

  // The pairs after the last record: the point at which the batch stopped is where the replay matches the disk
  // best. Pair k in flight on a move across file systems may hold its copy under the new name already.
  Played search = build();
  const auto in_flight_copy = [&](const Played& p, size_t k) {
    if (k >= count || refused[k] || !crossing[k]) return false;
    const int file = p.replay->Expected(p.old_slot[k]);
    return p.replay->Expected(p.new_slot[k]) == kEmpty && p.replay->Holds(p.old_slot[k], file) &&
           p.replay->Holds(p.new_slot[k], file);
  };
  // A case-only rename changes no name's file, only its spelling: the spelling the folder lists tells whether
  // it ran (one listing a folder).
  Listings listings(env);
  // 1: the folder lists the new spelling, 0: not; -1: no case-only pair, or one whose file is under its detour.
  std::vector<signed char> spelled_new(count, -1);
  size_t spellings = 0;  // case-only pairs whose spelling differs from what the replay expects
  for (size_t i = search.first; i < count; ++i) {
    if (!case_only(search, i) || batch.pairs[i].old_name == batch.pairs[i].new_name || !parked[i].empty()) continue;
    const auto [old_path, new_path] =
        PathsOfPair(batch.source, {}, separator, batch.pairs[i].old_name, batch.pairs[i].new_name);
    spelled_new[i] = listings.ListsExactly(new_path) && !listings.ListsExactly(old_path);
    spellings += spelled_new[i] == 1;
  }
  // Which pairs stopped together: after a kill the batch stopped at one point, all its pairs one group. After a
  // restart, a file system that writes its folders' entries in any order (FAT, exFAT, FUSE) may have kept a rename
  // and lost an earlier one that shares no name with it: the pairs are grouped by the names they share, a name
  // inside a folder with the folder's own (a pair that renames it moves it).
  const size_t first = search.first;
  std::vector<size_t> group(count, 0);
  if (apart) {
    Replay& replay = *search.replay;
    std::vector<size_t> root(replay.slots() + count);
    for (size_t s = 0; s < root.size(); ++s) root[s] = s;
    const auto find = [&root](size_t s) {
      while (root[s] != s) s = root[s] = root[root[s]];
      return s;
    };
    const auto join = [&](size_t a, size_t b) { root[std::max(find(a), find(b))] = std::min(find(a), find(b)); };
    for (size_t s = 0; s < replay.slots(); ++s) {
      // Each folder above the name, inside the batch's folder (by the one rule for a path's folder: a GBK trail
      // byte is no separator).
      for (std::string folder = FolderPart(replay.slot(int(s)).path, env.rules); folder.size() > batch.source.size();) {
        if (const int slot = replay.Find(folder); slot >= 0) join(s, size_t(slot));
        std::string above = FolderPart(folder, env.rules);
        if (above.size() >= folder.size()) break;
        folder = std::move(above);
      }
    }
    for (size_t i = first; i < count; ++i) {
      if (!refused[i]) join(size_t(search.old_slot[i]), size_t(search.new_slot[i]));
    }
    for (size_t i = first; i < count; ++i) group[i] = refused[i] ? replay.slots() + i : find(size_t(search.old_slot[i]));
  }
  // Each group's point: where the names that differ from the disk are fewest, its pairs played up to there. Playing
  // a pair changes only its group's names, so a group's count moves only with its own pairs.
  struct Point {
    long long played = 0, best = LLONG_MAX;  // the group's differences so far (from its start), and the fewest
    size_t lo = 0, hi = 0;
  };
  std::unordered_map<size_t, Point> points;
  const auto weigh = [&points](size_t g, size_t k, long long bonus) {
    Point& point = points[g];
    const long long differences = point.played - bonus;
    if (differences < point.best) {
      point.best = differences;
      point.lo = point.hi = k;
    } else if (differences == point.best) {
      point.hi = k;
    }
  };
  std::vector<bool> would(count, false);
  long long differences = (long long)(search.replay->differences() + spellings);
  for (size_t k = first; k < count; ++k) {
    weigh(group[k], k, in_flight_copy(search, k) ? 1 : 0);
    would[k] = would_do(search, k);
    play(search, k, would[k]);
    if (spelled_new[k] >= 0 && would[k]) spellings += spelled_new[k] == 1 ? -1 : 1;
    const long long now = (long long)(search.replay->differences() + spellings);
    points[group[k]].played += now - differences;
    differences = now;
  }
  for (auto& [g, point] : points) weigh(g, count, 0);  // every pair of the group ran
  std::vector<size_t> lo_of(count, first), hi_of(count, first);
  for (size_t i = first; i < count; ++i) {
    lo_of[i] = points[group[i]].lo;
    hi_of[i] = points[group[i]].hi;
  }
  // The pairs before `lo` ended as the replay has them; those from `lo` to `hi` may or may not have run; those
  // after `hi` were not reached, and the pair at `hi` was in flight: the table decides it (`lo` and `hi` of the
  // pair's group). What follows asks the replay only what does not change as it plays on: which file each pair
  // moved, and what each name holds now.
  const Played& at = search;
  Replay& replay = *at.replay;
  const std::vector<int>& moved = at.moved;
  const auto is_case_only = [&](size_t i) { return case_only(at, i); };

  // The records recovery adds, and what it does, pair by pair.
  std::vector<FileFacts> now_facts;  // what each file of the batch looks like where the replay ends with it
  for (size_t i = 0; i < count; ++i) {
    if (runner.Stopping()) return outcome.stopped = true, outcome;  // the next start takes up the rest
    runner.Reached(i);
    const JournaledPair& pair = batch.pairs[i];
    if (pair.state == JournaledPair::State::kDone) {
      ++outcome.done;
      continue;
    }
    if (pair.state == JournaledPair::State::kLeft) {
      ++outcome.undecided;  // reported at the start that left it
      continue;
    }
    const auto [old_path, new_path] = PathsOfPair(batch.source, {}, separator, pair.old_name, pair.new_name);
    if (refused[i]) {
      ++outcome.not_reached;
      continue;
    }
    const bool recorded_failed = pair.state == JournaledPair::State::kFailed;
    const size_t lo = lo_of[i], hi = hi_of[i];
    const bool ended = recorded_failed || i < lo;
    if (!recorded_failed && i >= lo && i < hi && (!parked[i].empty() || would[i])) {
      // The batch may or may not have come this far: the folder cannot tell (files that only their bytes tell
      // apart). Nothing is touched, but for a file under the batch's temporary name, which gets a name that shows.
      FileFacts at_new;
      env.files.Examine(new_path, &at_new);
      std::string where = at_new.exists ? new_path : old_path;
      if (!parked[i].empty()) {
        where = GiveFreeName(env, parked[i], old_path);
        listings.Changed();
      }
      runner.Left(i, where);
      Undecided(outcome, where, Fill(env.texts.undecided_could_be, {where, old_path, new_path}));
      continue;
    }
    // What the pair's names hold now, against its file.
    const int file = moved[i];
    const auto at_new_exists = [&](const std::string& path) {
      FileFacts there;
      env.files.Examine(path, &there);
      return there.exists;
    };
    const auto holds = [&, file](const std::string& path, int slot) {
      FileFacts now;
      env.files.Examine(path, &now);
      if (!now.exists) return Holds::kNothing;
      return slot >= 0 && replay.Holds(slot, file) ? Holds::kItsFile : Holds::kOther;
    };
    if (ended && !recorded_failed && parked[i].empty()) {
      // Ended as the replay has it: done where it moved its file, else failed (nothing to move, a name taken).
      if (would[i]) {
        if (is_case_only(i)) {
          // A case-only rename: the spelling the folder lists tells.
          if (!listings.ListsExactly(new_path)) {
            ++outcome.not_reached;
            continue;
          }
        }
        // What its file looks like under its new name, spelled so (FUSE's exFAT gives each spelling of a name an
        // inode of its own), or where a later pair moved it on; where the disk does not show it, as the plan and
        // the records know it, without a change time (which the rename changed): that then proves nothing.
        FileFacts after;
        const Slot& landed = replay.slot(at.new_slot[i]);
        const int last = file >= 0 ? replay.file(file).slot : -1;
        if (replay.Holds(at.new_slot[i], file)) {
          if (landed.path == new_path) after = landed.now;
          else env.files.Examine(new_path, &after);
        } else if (last >= 0 && replay.Holds(last, file)) {
          after = replay.slot(last).now;
        }
        if (!after.exists && file >= 0 && apart) {
          // After a restart the disk may hold what no stopping point gives (a folder's rename kept, the rename in
          // it lost): a file that is not where the pairs put it is undecided, named where it is found.
          std::vector<std::string> places = {new_path, old_path};
          if (last >= 0) {
            const std::string& end = replay.slot(last).path;
            const std::string folder = FolderPart(end, env.rules);
            places.push_back(folder + separator + LastPart(old_path, FolderPart(old_path, env.rules)));
          }
          std::string where = at_new_exists(new_path) ? new_path : old_path;
          for (const std::string& place : places) {
            FileFacts there;
            env.files.Examine(place, &there);
            if (replay.LooksLike(file, there)) {
              where = place;
              break;
            }
          }
          runner.Left(i, where);
          Undecided(outcome, where, Fill(env.texts.undecided_could_be, {where, old_path, new_path}));
          continue;
        }
        if (!after.exists && file >= 0) {
          after = replay.file(file).facts;
          after.changed = 0;
        }
        runner.Did(i, &after, false);
        ++outcome.done;
      } else {
        ++outcome.not_reached;
      }
      continue;
    }
    if (!ended && i > hi && parked[i].empty()) {
      ++outcome.not_reached;  // after the point the batch stopped at: untouched
      continue;
    }
    // The pair in flight, or one that failed: the table.
    LastRecord record = LastRecord::kNone;
    if (recorded_failed) record = LastRecord::kFailed;
    else if (!pair.detours.empty()) record = LastRecord::kDetour;
    else if (crossing[i]) record = LastRecord::kCrossing;
    Holds at_old = holds(old_path, at.old_slot[i]), at_new = holds(new_path, at.new_slot[i]);
    Holds at_step = parked[i].empty() ? Holds::kNothing : Holds::kItsFile;
    if (is_case_only(i) && at_old == Holds::kItsFile) {
      if (listings.ListsExactly(new_path) && !listings.ListsExactly(old_path)) at_old = Holds::kOther;
      else at_new = Holds::kNothing;
    }
    const Verdict verdict = DecidePair(record, file >= 0, at_old, at_new, at_step);
    std::string reason, where;
    Decision decision = verdict.decision;
    if (verdict.action != RecoveryAction::kNone) listings.Changed();
    switch (verdict.action) {
      case RecoveryAction::kNone: break;
      case RecoveryAction::kDetourToNew:
        if (env.files.Move(parked[i], new_path, &reason)) break;
        [[fallthrough]];
      case RecoveryAction::kDetourToOld:
        if (env.files.Move(parked[i], old_path, &reason)) {
          decision = Decision::kNotReached;
          break;
        }
        [[fallthrough]];
      case RecoveryAction::kDetourToFree:
        where = GiveFreeName(env, parked[i], old_path);
        decision = Decision::kUndecided;
        break;
      case RecoveryAction::kRemoveEqualCopy: {
        FileFacts copy;
        env.files.Examine(new_path, &copy);
        if (!SameBytes(env.files, old_path, new_path) || !env.files.RemoveIfSame(new_path, copy, &reason)) {
          decision = Decision::kUndecided;
          where = new_path;
        }
        break;
      }
    }
    if (i == hi && crossing[i]) {
      // In flight on a move to another file system: its copy was written beside its new name.
      outcome.copy_folders.insert(FolderOfPath(new_path, env.rules));
      outcome.stays = decision == Decision::kDone ? new_path : old_path;
    }
    switch (decision) {
      case Decision::kDone: {
        FileFacts after;
        env.files.Examine(new_path, &after);
        runner.Did(i, &after, false);
        ++outcome.done;
        break;
      }
      case Decision::kNotReached: ++outcome.not_reached; break;
      case Decision::kUndecided:
        if (where.empty()) where = at_new != Holds::kNothing ? new_path : old_path;
        runner.Left(i, where);
        Undecided(outcome, where, Fill(env.texts.undecided_could_be, {where, old_path, new_path}));
        break;
    }
  }
  return outcome;
}

// Recovers a copy batch: it hands each pair's record to the system as the pair ends, so after a kill only the
// first pair without one was reached, and its copy took its name whole or not at all. A power cut may lose the
// records of later pairs too: such a pair was done where its copy's name holds a file of its source's size and
// time whose bytes compare equal with the source. After a restart (`restarted`) every record may be lost, the first
// pair's copy with them: every pair is told by its bytes. Nor do the records or the last pair done tell which one
// was in flight then (a copy's name and every record since the journal's last flush may be lost while a later
// copy's unfinished file stays): any pair that is not done may have been, so the plan's folder of each is one
// where the batch was writing a copy under its temporary name.
// The names of the pairs after the last one done hold what they held before the batch.
Outcome RecoverCopies(Env& env, const JournaledBatch& batch, PairRunner& runner, bool restarted) {
  Outcome outcome;
  size_t first_unrecorded = 0;
  while (first_unrecorded < batch.pairs.size() &&
         batch.pairs[first_unrecorded].state != JournaledPair::State::kPlanned) {
    ++first_unrecorded;
  }
  size_t in_flight = first_unrecorded;  // the pair after the last one done
  for (size_t i = 0; i < batch.pairs.size(); ++i) {
    if (runner.Stopping()) return outcome.stopped = true, outcome;
    runner.Reached(i);
    const JournaledPair& pair = batch.pairs[i];
    if (pair.state == JournaledPair::State::kDone) {
      ++outcome.done;
      continue;
    }
    if (pair.state == JournaledPair::State::kLeft) {
      ++outcome.undecided;
      continue;
    }
    const auto [source, copy] =
        PathsOfPair(batch.source, batch.target, env.rules.separator, pair.old_name, pair.new_name);
    if (pair.state == JournaledPair::State::kFailed || i < first_unrecorded || !HasNoNul(source) ||
        !HasNoNul(copy)) {
      ++outcome.not_reached;
      continue;
    }
    const Placed placed = PlaceCopy(env, batch, pair);
    if (placed.done && ((i == first_unrecorded && !restarted) || SameBytes(env.files, source, copy))) {
      runner.Did(i, &placed.after, pair.replaced || placed.itself);
      ++outcome.done;
      in_flight = i + 1;
    } else {
      ++outcome.not_reached;
      if (restarted) outcome.copy_folders.insert(FolderOfPath(copy, env.rules));
    }
  }
  if (in_flight < batch.pairs.size()) {
    // The copy in flight was written beside its name, under the batch's temporary name where the file system
    // has no unnamed files: that is the batch's own unfinished copy.
    const JournaledPair& pair = batch.pairs[in_flight];
    const auto [source, copy] =
        PathsOfPair(batch.source, batch.target, env.rules.separator, pair.old_name, pair.new_name);
    outcome.copy_folders.insert(FolderOfPath(copy, env.rules));
    outcome.stays = source;
  }
  return outcome;
}

// Undo journals: a rename back, or a copy's removal, placed one by one, last first.
Outcome RecoverUndo(Env& env, const JournaledBatch& batch, PairRunner& runner, std::vector<FailedPair>* listed,
                    std::set<std::string>* spared, bool restarted) {
  Outcome outcome;
  const bool removals = !batch.target.empty();
  Listings listings(env);
  // A rename whose old name held no file when the plan was written moves the file that an earlier pair put
  // there (b -> c, then a -> b; a swap or a cycle through a third name): it is known by that pair's file. And a
  // pair whose file a later pair took on was done, though its new name no longer holds it: the pairs are
  // placed last first, so that the later pair is known first.
  const size_t count = batch.pairs.size(), none = count;
  std::vector<FileFacts> moved(count);  // the file each pair moves, as it was under its old name
  std::vector<bool> loose(count, false), placed_done(count, false);
  std::vector<size_t> taken_on_by(count, none);
  std::unordered_map<std::string, size_t> last_to;  // the last pair so far that moved a file to a name, folded
  for (size_t i = 0; i < count; ++i) {
    const JournaledPair& pair = batch.pairs[i];
    moved[i] = pair.before;
    placed_done[i] = pair.state == JournaledPair::State::kDone;
    for (const std::string& detour : pair.detours) outcome.handled.insert(detour);
    if (removals) continue;
    if (!pair.before.exists) {
      const auto earlier_pair = last_to.find(Folded(pair.old_name, env.rules));
      if (earlier_pair != last_to.end()) {
        const size_t j = earlier_pair->second;
        const JournaledPair& earlier = batch.pairs[j];
        if (earlier.state != JournaledPair::State::kFailed) {  // a failed one put nothing there
          const bool recorded = earlier.state == JournaledPair::State::kDone;
          moved[i] = recorded ? earlier.Now() : moved[j];
          loose[i] = !recorded && (loose[j] || earlier.crossing);
          if (taken_on_by[j] == none) taken_on_by[j] = i;
        }
      }
    }
    last_to[Folded(pair.new_name, env.rules)] = i;
  }
  // Each pair placed first, last first, and recorded only once the groups below agree with it.
  std::vector<Placed> places(count);
  std::vector<bool> derived(count, false);  // done because a later pair, placed done, took its file on
  for (size_t i = count; i-- > 0;) {
    if (runner.Stopping()) return outcome.stopped = true, outcome;
    runner.Reached(count - 1 - i);
    const JournaledPair& pair = batch.pairs[i];
    if (pair.state != JournaledPair::State::kPlanned) continue;
    const auto [old_path, new_path] = PathsOfPair(batch.source, removals ? batch.target : std::string(),
                                                  env.rules.separator, pair.old_name, pair.new_name);
    if (!HasNoNul(old_path) || !HasNoNul(new_path)) continue;
    Placed& placed = places[i];
    if (removals) {
      placed = PlaceRemoval(env, batch, pair);
    } else if (taken_on_by[i] != none && placed_done[taken_on_by[i]]) {
      placed.done = true;  // its new name held the file until the later pair took it on
      placed.after = moved[taken_on_by[i]];
      derived[i] = true;
    } else {
      placed = PlaceRename(env, listings, batch, pair, moved[i], loose[i]);
    }
    placed_done[i] = placed.done;
  }
  // The undo takes back the pairs of a swap, a cycle or a chain (pairs that share a name) whole and in order: a
  // pair whose earlier pairs of its group are not done was not reached, whatever its names hold (where files
  // that only their size and time tell apart sit on both its names, the disk alone cannot tell). A pair found
  // done only because a later pair took its file on is then placed from the disk again, which may leave an
  // earlier pair of its group not done in turn; repeated until nothing changes. A pair whose own detour record
  // was found was under way, and its placement (which moved its file) stands.
  if (!removals && count > 1) {
    std::vector<size_t> root(count);
    std::iota(root.begin(), root.end(), size_t{0});
    const auto find = [&root](size_t k) {
      while (root[k] != k) k = root[k] = root[root[k]];
      return k;
    };
    // A pair left undecided at an earlier start runs in no undo, and joins no group.
    std::unordered_map<std::string, size_t> owner;
    for (size_t k = 0; k < count; ++k) {
      if (batch.pairs[k].state == JournaledPair::State::kLeft) continue;
      for (const std::string* name : {&batch.pairs[k].old_name, &batch.pairs[k].new_name}) {
        const auto [at, added] = owner.try_emplace(Folded(*name, env.rules), k);
        if (added) continue;
        const size_t a = find(at->second), b = find(k);
        if (a != b) root[std::max(a, b)] = std::min(a, b);
      }
    }
    const auto planned = [&](size_t k) { return batch.pairs[k].state == JournaledPair::State::kPlanned; };
    for (bool changed = true; changed;) {
      changed = false;
      // By a group's first pair: one of its pairs so far has no record and was not found done. (One recorded
      // failed holds its group back, and records the rest failed, or was tried by an earlier run of the undo,
      // whose rest ran as groups of their own.)
      std::vector<bool> broken(count, false);
      for (size_t k = 0; k < count; ++k) {
        if (!planned(k)) continue;
        const size_t group = find(k);
        if (broken[group] && placed_done[k] && batch.pairs[k].detours.empty()) {
          places[k] = Placed{};
          placed_done[k] = derived[k] = false;
          changed = true;
        }
        if (!placed_done[k]) broken[group] = true;
      }
      for (size_t k = 0; k < count; ++k) {
        if (!derived[k] || placed_done[taken_on_by[k]]) continue;
        derived[k] = false;
        places[k] = PlaceRename(env, listings, batch, batch.pairs[k], moved[k], loose[k]);
        placed_done[k] = places[k].done;
        changed = true;
      }
    }
  }
  for (size_t i = count; i-- > 0;) {
    const JournaledPair& pair = batch.pairs[i];
    if (pair.state != JournaledPair::State::kPlanned) {
      ++(pair.state == JournaledPair::State::kDone ? outcome.done : outcome.failed);
      continue;
    }
    const auto [old_path, new_path] = PathsOfPair(batch.source, removals ? batch.target : std::string(),
                                                  env.rules.separator, pair.old_name, pair.new_name);
    if (!HasNoNul(old_path) || !HasNoNul(new_path)) {
      ++outcome.not_reached;
      continue;
    }
    Placed& placed = places[i];
    if (restarted && !removals && !placed.done && placed.left_at.empty() && moved[i].exists) {
      // After a restart, a rename inside a folder may be on the disk while the folder's own rename is not (or the
      // other way round): its file is under neither of its names but in the folder's other one. Named there.
      const bool keeps = batch.keeps_identities && !loose[i];
      const auto holds_it = [&](const std::string& path) {
        FileFacts there;
        env.files.Examine(path, &there);
        return there.exists && SameFile(moved[i], there, keeps);
      };
      if (!holds_it(old_path) && !holds_it(new_path)) {
        for (size_t k = 0; k < count && placed.left_at.empty(); ++k) {
          const auto [folder_old, folder_new] = PathsOfPair(batch.source, {}, env.rules.separator,
                                                            batch.pairs[k].old_name, batch.pairs[k].new_name);
          for (const std::string* path : {&old_path, &new_path}) {
            for (const auto& [from, to] : {std::pair{&folder_new, &folder_old}, std::pair{&folder_old, &folder_new}}) {
              if (k == i || path->size() <= from->size() + 1 || path->compare(0, from->size(), *from) != 0 ||
                  (*path)[from->size()] != env.rules.separator) {
                continue;
              }
              const std::string there = *to + path->substr(from->size());
              if (placed.left_at.empty() && holds_it(there)) placed.left_at = there;
            }
          }
        }
      }
    }
    placed_done[i] = placed.done;
    if (placed.done) {
      runner.Did(i, removals ? nullptr : &placed.after, false);
      ++outcome.done;
    } else {
      ++outcome.not_reached;
    }
    if (!placed.left_at.empty()) {
      spared->insert(placed.left_at);
      if (listed->size() < kListedFailures) {
        listed->push_back({pair.old_name, pair.new_name, Fill(env.texts.left_at, {placed.left_at})});
      }
    }
  }
  std::reverse(listed->begin(), listed->end());
  return outcome;
}

// What the batch left under its temporary names in `folders`. A file is removed only where a record says it is
// the batch's own: its unfinished copy (written beside the name of the pair in flight), or the empty file of a
// test of its folder's letter case that the program or the power stopped (a `probe` record); or where its bytes
// have just been compared equal with the file that stays. Any other is a user's file, which gets a free name that
// shows and is named. A name that a pair's record explains (a detour) was dealt with by its pair.
void SettleLeftovers(Env& env, const JournaledBatch& batch, const std::set<std::string>& folders,
                     const std::set<std::string>& spared, Outcome& outcome) {
  if (batch.tag.empty()) return;
  for (const std::string& probe : batch.probes) {
    FileFacts facts;
    env.files.Examine(probe, &facts);
    std::string reason;
    // Still as the probe made it, empty: it goes. A file written there since is no longer the probe's.
    if (facts.exists && !facts.directory && facts.size == 0 && !spared.count(probe) &&
        env.files.RemoveIfSame(probe, facts, &reason)) {
      outcome.handled.insert(probe);
    }
  }
  const std::string prefix = std::string(kTemporaryPrefix) + batch.tag;
  std::map<std::string, uint64_t> volumes;  // of the folders of the pairs' paths, links to folders followed
  const auto volume = [&](const std::string& path) {
    const auto [at, added] = volumes.try_emplace(FolderOfPath(path, env.rules), 0);
    FileId id;
    if (added && env.files.IdentifyRead(at->first, &id)) at->second = id.volume;
    return at->second;
  };
  // An undo records its pairs in groups, so a kill may leave no record of the one in flight: the folders into
  // which its plan moves a file from another file system are where it writes copies.
  std::set<std::string> copies_into;
  copies_into.insert(outcome.copy_folders.begin(), outcome.copy_folders.end());
  for (const JournaledPair& pair : batch.pairs) {
    if (batch.kind != BatchKind::kUndo || !batch.target.empty()) break;
    const auto [old_path, new_path] = PathsOfPair(batch.source, {}, env.rules.separator, pair.old_name, pair.new_name);
    if (pair.state == JournaledPair::State::kPlanned && (pair.crossing || volume(old_path) != volume(new_path))) {
      copies_into.insert(FolderOfPath(new_path, env.rules));
    }
  }
  for (const std::string& folder : folders) {
    FindEntry entry;
    std::string reason;
    std::unique_ptr<DirectorySearch> search = env.files.FindFirst(folder, "tmp", &entry, &reason);
    std::vector<std::string> found;
    const bool root = !folder.empty() && (folder.back() == env.rules.separator || folder.back() == ':');
    for (bool more = search != nullptr; more; more = search->Next(&entry, &reason)) {
      if (entry.exact && !entry.is_directory && entry.name.compare(0, prefix.size(), prefix) == 0) {
        found.push_back(root ? folder + entry.name : folder + env.rules.separator + entry.name);
      }
    }
    search.reset();
    for (const std::string& path : found) {
      if (spared.count(path) || outcome.handled.count(path)) continue;
      FileFacts facts;
      env.files.Examine(path, &facts);
      if (!facts.exists || facts.directory) continue;
      const bool unfinished_copy = copies_into.count(folder) > 0;
      // The file that stays: the one the copy in flight was made from, or either name of a move to another file
      // system (the copy being written beside its new name, or the original taken aside once the copy was named).
      bool equal = !outcome.stays.empty() && SameBytes(env.files, path, outcome.stays);
      for (const JournaledPair& pair : batch.pairs) {
        if (equal) break;
        const auto [old_path, new_path] =
            PathsOfPair(batch.source, batch.target, env.rules.separator, pair.old_name, pair.new_name);
        if (!pair.crossing && volume(old_path) == volume(new_path)) continue;
        for (const std::string* stays : {&old_path, &new_path}) {
          FileFacts there;
          env.files.Examine(*stays, &there);
          equal = equal || (SameFile(facts, there, false) && SameBytes(env.files, path, *stays));
        }
      }
      if ((unfinished_copy || equal) && env.files.RemoveIfSame(path, facts, &reason)) continue;
      const std::string named = GiveFreeName(env, path, path);
      Undecided(outcome, named, Fill(env.texts.undecided_unexplained, {named, path}), false);
    }
  }
}

// Whether what an undo did not reach can no longer be undone: an undo of copies that an earlier version of the
// program recorded (journal version 1) holds no facts of the copies' sources, and a copy is removed only while its
// source is still there unchanged, as its record proves. (The rest of an undo of renames of that version holds
// what its moves back need: it is taken up.)
bool RestBeyondUndo(const JournaledBatch& undo) {
  return undo.version == 1 && undo.kind == BatchKind::kUndo && !undo.target.empty();
}

// When the batch `name` ran, as `headers` tell it; `otherwise` where it is not among them.
const std::string& TimeOfBatch(const std::vector<JournaledBatch>& headers, const std::string& name,
                               const std::string& otherwise) {
  for (const JournaledBatch& header : headers) {
    if (header.name == name) return header.time;
  }
  return otherwise;
}

// The rest of the undo `undo`, `left` pairs that it did not reach, can no longer be undone (RestBeyondUndo):
// its journal is set aside, so that no undo offers the rest and no later start reads it again, and the line that
// says so, once, names the batch's folders and time.
std::string SetRestAside(Env& env, const JournaledBatch& undo, size_t left, const std::string& batch_time) {
  env.journal->SetAside(undo.name);
  return Fill(env.texts.undo_beyond_reach, {FoldersShown(undo, env.texts), batch_time, std::to_string(left)});
}

// At start, once the pairs of an undo that died were placed (`done` of them taken back, `left` not reached):
// marks the batch it undoes as undone, so that the next undo offers the rest of this one instead of the whole
// batch, keeps the undo's journal while pairs are left (or until its untold failures are told), and returns the
// line that says so (the batch having run at `batch_time`).
std::string EndKilledUndo(Env& env, const JournaledBatch& undo, size_t done, size_t left,
                          const std::string& batch_time, bool untold) {
  MarkUndone(*env.journal, undo.undoes, undo.name);  // what is left of the batch is this undo's
  if (left == 0 && !untold) env.journal->Remove(undo.name);  // else once its failures are told
  if (left > 0 && RestBeyondUndo(undo)) return SetRestAside(env, undo, left, batch_time);
  return Fill(env.texts.undo_recovered, {FoldersShown(undo, env.texts), undo.time, std::to_string(done),
                                         std::to_string(left)});
}

// The undos of an earlier version that a start of this program took up and ended, with pairs left that can no
// longer be undone (RestBeyondUndo): each is read whole once, said once, and set aside. The others of `headers`
// are not read.
void SetAsideRestsBeyondUndo(Env& env, const std::vector<JournaledBatch>& headers,
                             const std::function<void(const std::string&)>& add) {
  for (const JournaledBatch& header : headers) {
    if (!header.ended || !RestBeyondUndo(header)) continue;
    std::string contents;
    std::unique_ptr<JournalFile> file = env.journal->Take(header.name, &contents);
    JournaledBatch undo;
    if (!file) continue;  // held by a program that runs, or set aside by the store's checks (and said)
    if (!ParseJournal(contents, &undo) || !RestBeyondUndo(undo)) {
      // Its end said it was such an undo, and the whole of it does not: damaged, it is set aside (and said), not
      // read whole again at every start.
      file.reset();
      env.journal->SetAside(header.name);
      continue;
    }
    if (!KeepsToItsFolders(*env.journal, env.rules, header.name, undo, file)) continue;  // set aside, and said
    undo.name = header.name;
    const size_t left = static_cast<size_t>(
        std::count_if(undo.pairs.begin(), undo.pairs.end(),
                      [](const JournaledPair& pair) { return pair.state == JournaledPair::State::kPlanned; }));
    file.reset();  // its lock goes first: a journal is renamed or removed only once nobody holds it
    MarkUndone(*env.journal, undo.undoes, undo.name);  // as the next undo would, had it taken it up
    if (left == 0) {
      env.journal->Remove(undo.name);
    } else {
      add(SetRestAside(env, undo, left, TimeOfBatch(headers, undo.undoes, undo.time)));
    }
  }
}

// Recovers each batch of `headers` that did not end, oldest first, through `runner`, and adds what it came to.
void RecoverEach(Env& env, const std::vector<JournaledBatch>& headers, PairRunner& runner,
                 const std::function<void(const std::string&)>& add, std::vector<std::string>* untold) {
  for (const JournaledBatch& header : headers) {
    if (header.ended) continue;
    const std::string& name = header.name;
    std::string contents;
    std::unique_ptr<JournalFile> file = env.journal->Take(name, &contents);
    JournaledBatch batch;
    if (!file || !ParseJournal(contents, &batch) || batch.ended) continue;  // running, unreadable, or ended
    if (!KeepsToItsFolders(*env.journal, env.rules, name, batch, file)) continue;  // set aside, and said below
    batch.name = name;
    if (batch.pairs.empty() && batch.unrecorded_from == SIZE_MAX) {  // died before its plan: nothing was touched
      file.reset();
      env.journal->Remove(name);
      continue;
    }
    const bool copies = batch.kind == BatchKind::kCopy;
    const std::string folders_shown = FoldersShown(batch, env.texts);
    if (batch.code_page != env.code_page || !env.files.IsFolder(batch.source) ||
        (!batch.target.empty() && !env.files.IsFolder(batch.target))) {
      add(Fill(env.texts.recovery_waits, {folders_shown, batch.time}));
      continue;
    }
    if (runner.Stopping()) {  // cancelled: the journal stays as it is, for the next start
      add(Fill(env.texts.recovery_cancelled, {folders_shown, batch.time}));
      continue;
    }

    JournalWriter writer;
    writer.Continue(std::move(file), contents);  // the journal goes on after its last whole record
    contents.clear();
    contents.shrink_to_fit();
    const bool restarted = !batch.boot.empty() && batch.boot != env.clock.Boot();
    if (restarted) {
      // The system restarted since the journal was written: its records may have reached the disk while the
      // changes they tell of did not (a power cut). Each pair is decided from the disk, as one without a record.
      writer.Restarted();
      ForgetRecords(&batch);
    }
    std::set<std::string> folders, spared;
    std::vector<FailedPair> listed;
    Outcome outcome;
    // Recovery's own tests of a folder's letter case are on record in the journal it recovers, and carry its tag,
    // so that a start after a recovery that stopped removes them; recovery's moves are recorded as they end.
    ProbesOnRecord probes(writer);
    runner.Start(batch.pairs.size(), &writer, batch.tag, false, &probes);
    if (batch.kind == BatchKind::kRename) {
      outcome = RecoverRenames(env, batch, runner, restarted);
    } else if (copies) {
      outcome = RecoverCopies(env, batch, runner, restarted);
    } else {
      outcome = RecoverUndo(env, batch, runner, &listed, &spared, restarted);
    }
    std::string ignored;
    if (outcome.stopped) {
      // Cancelled between two pairs: what it decided is recorded, what it moved is on the disk, and the journal
      // has no end, so that the next start takes up the rest as it would after a crash.
      runner.Finish();
      runner.FlushFolders(&ignored);
      writer.Close();
      add(Fill(env.texts.recovery_cancelled, {folders_shown, batch.time}));
      continue;
    }
    for (const JournaledPair& pair : batch.pairs) {
      const auto [old_path, new_path] = PathsOfPair(batch.source, batch.target, env.rules.separator, pair.old_name,
                                                    pair.new_name);
      if (Refused(pair, old_path, new_path, env.rules)) continue;  // its folders are none of the batch's
      folders.insert(FolderOfPath(old_path, env.rules));
      folders.insert(FolderOfPath(new_path, env.rules));
    }
    for (const std::string& probe : batch.probes) folders.insert(FolderOfPath(probe, env.rules));
    SettleLeftovers(env, batch, folders, spared, outcome);
    runner.Finish();  // after the leftovers: a test of a folder's letter case they make is on record too
    runner.FlushFolders(&ignored);
    writer.End(outcome.done, batch.kind == BatchKind::kUndo ? outcome.failed : batch.pairs.size() - outcome.done,
               &ignored);
    writer.Close();
    runner.Reached(batch.pairs.size());
    if (batch.kind == BatchKind::kUndo) {
      // The failures it recorded, with their reasons, were never shown: told of below, as an ended undo's are.
      const bool failures =
          std::any_of(batch.pairs.begin(), batch.pairs.end(), [](const JournaledPair& pair) { return pair.untold; });
      if (failures) untold->push_back(name);
      // The next undo takes up the rest, where the journal holds what it needs.
      const std::string& batch_time = TimeOfBatch(headers, batch.undoes, batch.time);
      add(EndKilledUndo(env, batch, outcome.done, outcome.not_reached, batch_time, failures));
    } else {
      // Not reached: the pairs planned that were not done, and those the plan did not hold yet.
      add(Fill(env.texts.recovered, {folders_shown, batch.time, std::to_string(outcome.done),
                                     std::to_string(outcome.not_reached + batch.NotPlanned() + outcome.undecided)}));
      if (batch.unrecorded_from != SIZE_MAX) add(FillCounts(env.texts.unrecorded_from, {batch.unrecorded_from + 1}));
    }
    for (const FailedPair& pair : listed) {
      add(Fill(env.texts.failed_pair, {ShownName(pair.old_name, env.rules, env.texts.name_cut),
                                       ShownName(pair.new_name, env.rules, env.texts.name_cut), pair.reason}));
    }
    if (!outcome.undecided_lines.empty()) {
      if (outcome.undecided > 0) {
        add(FillCounts(env.texts.recovery_counts,
                       {outcome.done, outcome.not_reached + batch.NotPlanned(), outcome.undecided}));
      }
      // Each path as the message shows the batch's folders, and the part of it inside them as it shows names.
      const auto shown = [&](const std::string& path) {
        for (const std::string* folder : {&batch.source, &batch.target}) {
          if (!folder->empty() && path.size() > folder->size() + 1 && path.compare(0, folder->size(), *folder) == 0 &&
              path[folder->size()] == env.rules.separator) {
            return path.substr(0, folder->size() + 1) +
                   ShownName(path.substr(folder->size() + 1), env.rules, env.texts.name_cut);
          }
        }
        return ShownName(path, env.rules, env.texts.name_cut);
      };
      std::set<std::string> listed_paths;
      for (const std::string& path : outcome.undecided_paths) {
        if (listed_paths.insert(path).second) add(Fill(env.texts.undecided_file, {shown(path)}));
      }
      std::string report = Fill(env.texts.recovered, {folders_shown, batch.time, std::to_string(outcome.done),
                                                      std::to_string(outcome.not_reached + outcome.undecided)});
      for (const std::string& line : outcome.undecided_lines) report += "\n" + line;
      report += "\n";
      const std::string stem = name.substr(0, name.rfind('.'));
      std::string path;
      if (env.journal->WriteReport(stem + "-undecided.txt", report, &path, &ignored)) {
        add(Fill(env.texts.undecided_report, {path}));
      }
    }
  }
}

// Tells of the failures of each undo of `names` that ended without its end message having been shown (the power
// went, or the program stopped, in between): a line with its counts, then the first few failures with their
// reasons, as its end message would have. The journals stay held in `told` until the start's message has shown.
// A journal that records no reasons (an earlier program's) has nothing to tell.
struct Told {
  std::unique_ptr<JournalWriter> writer;
  std::string undoes;               // the batch it undoes
  bool reached_every_pair = false;  // no pair is left for the next undo: its journal goes
};
void TellUntold(Env& env, const std::vector<std::string>& names, std::vector<Told>* told,
                const std::function<void(const std::string&)>& add) {
  for (const std::string& name : names) {
    std::string contents;
    std::unique_ptr<JournalFile> file = env.journal->Take(name, &contents);
    JournaledBatch undo;
    if (!file || !ParseJournal(contents, &undo) || undo.kind != BatchKind::kUndo || !undo.ended || undo.shown) {
      continue;  // held by a running undo (its message shows now), or not such a journal after all
    }
    if (!KeepsToItsFolders(*env.journal, env.rules, name, undo, file)) continue;  // set aside, and said below
    std::vector<FailedPair> listed;
    size_t failed = 0;
    for (const JournaledPair& pair : undo.pairs) {
      if (!pair.untold) continue;
      ++failed;
      if (listed.size() < kListedFailures) listed.push_back({pair.old_name, pair.new_name, pair.reason});
    }
    if (failed > 0) {
      add(Fill(env.texts.undo_untold,
               {FoldersShown(undo, env.texts), undo.time, std::to_string(undo.CountDone()), std::to_string(failed)}) +
          FailureLines(listed, failed > listed.size(), env.rules, env.texts));
    }
    Told held{std::make_unique<JournalWriter>(), undo.undoes,
              std::none_of(undo.pairs.begin(), undo.pairs.end(),
                           [](const JournaledPair& pair) { return pair.state == JournaledPair::State::kPlanned; })};
    held.writer->Continue(std::move(file), contents);
    told->push_back(std::move(held));
  }
}

}  // namespace

void RecoverBatches(Env& env) {
  if (!env.journal) return;
  // The heads and tails of the journals tell which ended: only those that did not are read whole and taken.
  std::vector<JournaledBatch> headers = ReadJournals(*env.journal);
  std::reverse(headers.begin(), headers.end());  // oldest first: an undo's batch before the undo
  std::string message;
  const auto add = [&message](const std::string& line) {
    if (!message.empty()) message += '\n';
    message += line;
  };
  // The batches are recovered as a batch runs, off the window's thread with the progress window and its cancel;
  // a start that finds nothing to recover shows nothing of it.
  std::vector<std::string> untold;  // undos that ended with failures that no message may have shown
  if (std::any_of(headers.begin(), headers.end(), [](const JournaledBatch& header) { return !header.ended; })) {
    PairRunner runner(env);
    runner.Run([&] { RecoverEach(env, headers, runner, add, &untold); });
  }
  SetAsideRestsBeyondUndo(env, headers, add);
  for (const JournaledBatch& header : headers) {
    // A journal of version 1 records no reasons: its ended undo counts as shown.
    if (header.kind == BatchKind::kUndo && header.version >= 2 && header.ended && header.end_failed > 0 &&
        !header.shown) {
      untold.push_back(header.name);
    }
  }
  std::vector<Told> told;
  TellUntold(env, untold, &told, add);
  AddSetAsideNotice(*env.journal, env.texts, &message);
  if (!message.empty()) env.dialogs.ShowMessage(message, env.texts.notice_caption);
  // Shown: each undo says so, once the message's call has returned; one that reached every pair keeps no journal.
  for (Told& undo : told) {
    undo.writer->Shown();
    if (undo.reached_every_pair) {
      // As the next undo would do with it: its batch is not offered whole again (its mark may have been lost).
      MarkUndone(*env.journal, undo.undoes, undo.writer->name());
      undo.writer->Discard(*env.journal);
    } else {
      undo.writer->Close();
    }
  }
}

}  // namespace qm
