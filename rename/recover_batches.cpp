#include "rename/recover_batches.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "rename/journal.h"
#include "rename/journal_checks.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"

namespace qm {
namespace {

// The folder part of `path`: up to its last separator ("/" too on Windows).
std::string FolderPart(const std::string& path, char separator) {
  const size_t last = path.find_last_of(separator == '/' ? std::string_view("/") : std::string_view("\\/"));
  return last == std::string::npos ? std::string() : path.substr(0, last);
}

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
    const std::string folder = FolderPart(path, env_.rules.separator);
    auto [listing, added] = names_.try_emplace(folder);
    if (added) {
      FindEntry entry;
      std::string reason;
      std::unique_ptr<DirectorySearch> search = env_.files.FindFirst(folder, {}, &entry, &reason);
      for (bool more = search != nullptr; more; more = search->Next(&entry, &reason)) {
        if (entry.exact) listing->second.insert(entry.name);
      }
    }
    return listing->second.count(path.substr(folder.size() + 1)) > 0;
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
      env.files.IgnoresCase(FolderPart(new_path, env.rules.separator))) {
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

// Removes what the batch left under its temporary names in `folders` (a copy or a move that never took its
// name, a file taken aside to be removed), sparing the `spared` paths.
void RemoveLeftovers(Env& env, const JournaledBatch& batch, const std::set<std::string>& folders,
                     const std::set<std::string>& spared) {
  if (batch.tag.empty()) return;
  const std::string prefix = std::string(kTemporaryPrefix) + batch.tag;
  for (const std::string& folder : folders) {
    FindEntry entry;
    std::string reason;
    std::unique_ptr<DirectorySearch> search = env.files.FindFirst(folder, "tmp", &entry, &reason);
    std::vector<std::string> found;
    for (bool more = search != nullptr; more; more = search->Next(&entry, &reason)) {
      if (entry.exact && !entry.is_directory && entry.name.compare(0, prefix.size(), prefix) == 0) {
        found.push_back(folder + env.rules.separator + entry.name);
      }
    }
    search.reset();
    for (const std::string& path : found) {
      if (spared.count(path)) continue;
      FileFacts facts;
      env.files.Examine(path, &facts);
      if (facts.exists && !facts.directory) env.files.RemoveIfSame(path, facts, &reason);
    }
  }
}

}  // namespace

void RecoverBatches(Env& env) {
  if (!env.journal) return;
  std::vector<std::string> names = env.journal->List();
  std::sort(names.begin(), names.end());  // oldest first: an undo's batch before the undo
  std::string message;
  const auto add = [&message](const std::string& line) {
    if (!message.empty()) message += '\n';
    message += line;
  };
  for (const std::string& name : names) {
    std::string contents;
    std::unique_ptr<JournalFile> file = env.journal->Take(name, &contents);
    JournaledBatch batch;
    if (!file || !ParseJournal(contents, &batch) || batch.ended) continue;  // running, unreadable, or ended
    if (!KeepsToItsFolders(*env.journal, env.rules, name, batch, file)) continue;  // set aside, and said below
    batch.name = name;
    if (batch.pairs.empty()) {  // died before the first part of its plan: nothing was touched
      file.reset();
      env.journal->Remove(name);
      continue;
    }
    const bool copies = batch.kind == BatchKind::kCopy,
               removals = batch.kind == BatchKind::kUndo && !batch.target.empty();
    if (batch.code_page != env.code_page || !env.files.IsFolder(batch.source) ||
        (!batch.target.empty() && !env.files.IsFolder(batch.target))) {
      add(Fill(env.texts.recovery_waits, {batch.source, batch.time}));
      continue;
    }

    JournalWriter writer;
    writer.Continue(std::move(file));
    std::set<std::string> folders, spared;
    Listings listings(env);
    size_t done = 0, failed = 0, left = 0;
    std::vector<FailedPair> listed;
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
      if (copies || removals) continue;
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
    size_t first_unrecorded = 0;
    while (first_unrecorded < count && batch.pairs[first_unrecorded].state != JournaledPair::State::kPlanned) {
      ++first_unrecorded;
    }
    for (size_t i = count; i-- > 0;) {
      const JournaledPair& pair = batch.pairs[i];
      if (pair.state != JournaledPair::State::kPlanned) {
        ++(pair.state == JournaledPair::State::kDone ? done : failed);
        continue;
      }
      const auto [old_path, new_path] = PathsOfPair(batch.source, copies || removals ? batch.target : std::string(),
                                                    env.rules.separator, pair.old_name, pair.new_name);
      if (!HasNoNul(old_path) || !HasNoNul(new_path)) {
        ++left;
        continue;
      }
      folders.insert(FolderPart(new_path, env.rules.separator));
      folders.insert(FolderPart(old_path, env.rules.separator));
      Placed placed;
      if (copies) {
        // A copy batch hands each pair's record to the system as soon as the pair ends: only the first pair
        // without one was reached. The names of the pairs after it hold what they held before the batch.
        if (i == first_unrecorded) placed = PlaceCopy(env, batch, pair);
      } else if (removals) {
        placed = PlaceRemoval(env, batch, pair);
      } else if (taken_on_by[i] != none && placed_done[taken_on_by[i]]) {
        placed.done = true;  // its new name held the file until the later pair took it on
        placed.after = moved[taken_on_by[i]];
      } else {
        placed = PlaceRename(env, listings, batch, pair, moved[i], loose[i]);
      }
      placed_done[i] = placed.done;
      if (placed.done) {
        writer.Did(i, removals ? nullptr : &placed.after, copies && (pair.replaced || placed.itself));
        ++done;
      } else {
        ++left;
      }
      if (!placed.left_at.empty()) {
        spared.insert(placed.left_at);
        if (listed.size() < kListedFailures) {
          listed.push_back({pair.old_name, pair.new_name, Fill(env.texts.left_at, {placed.left_at})});
        }
      }
    }
    std::reverse(listed.begin(), listed.end());
    RemoveLeftovers(env, batch, folders, spared);
    std::string ignored;
    env.files.FlushFolders(&ignored);
    writer.End(done, failed, &ignored);
    writer.Close();
    if (batch.kind == BatchKind::kUndo) {
      add(EndKilledUndo(env, batch, done, left));  // the next undo takes up what it did not reach
    } else {
      add(Fill(env.texts.recovered, {batch.source, batch.time, std::to_string(done), std::to_string(left)}));
    }
    for (const FailedPair& pair : listed) {
      add(Fill(env.texts.failed_pair, {ShownName(pair.old_name, env.rules, env.texts.name_cut),
                                       ShownName(pair.new_name, env.rules, env.texts.name_cut), pair.reason}));
    }
  }
  AddSetAsideNotice(*env.journal, env.texts, &message);
  if (!message.empty()) env.dialogs.ShowMessage(message, env.texts.notice_caption);
}

}  // namespace qm
