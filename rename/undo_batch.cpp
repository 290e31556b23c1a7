#include "rename/undo_batch.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "rename/journal.h"
#include "rename/journal_checks.h"
#include "rename/name_rules.h"
#include "rename/pair_runner.h"

namespace qm {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Whether `now` is still the file that `then` describes, `then` taken after the last step that the batch (or
// this undo) took on it: the same file by SameFile, and, where identities are kept and both tell one, the same
// change time, which an edit changes even where it put the file's size and modification time back. A folder's
// change time moves with every name in it: it tells nothing of the folder itself.
bool Unchanged(const FileFacts& then, const FileFacts& now, bool keeps_identities) {
  if (!SameFile(then, now, keeps_identities)) return false;
  return !keeps_identities || then.directory || then.changed == 0 || now.changed == 0 || then.changed == now.changed;
}

// What a batch's record of a pair proves of the file under its new name: the facts recorded after the pair's step
// where there are any, else the plan's, less their change time (the step itself changed it).
FileFacts LeftByBatch(const JournaledPair& pair) {
  if (pair.has_after) return pair.after;
  FileFacts facts = pair.before;
  facts.changed = 0;
  return facts;
}

// What one undo takes back: its own journal's plan (each pair from the name the batch left to the one it came
// from; for copies, the copy to remove and its source), and which of its pairs run now.
struct UndoPlan {
  JournaledBatch undo;
  std::string batch_time;     // when the batch ran, for the question
  size_t kept = 0;            // copies that replaced a file, which stay
  bool resumed = false;       // the rest of an undo that was cancelled or died
  size_t unrecorded_from = SIZE_MAX;  // the batch's pairs from this one on were never recorded
  std::vector<size_t> todo;   // the pairs to run now, in order
  std::vector<size_t> chained_to;  // the pair whose move back puts this pair's file where it starts, or kNone
  std::vector<bool> chains_on;     // a later pair moves this pair's file on (its chained_to is this pair)
  std::vector<size_t> group;       // the swap, cycle or chain each pair belongs to: the index of its first pair
  std::vector<size_t> group_size;  // by a group's first pair: how many of its pairs run now
};

bool CopiesOf(const JournaledBatch& batch) { return !batch.target.empty(); }

// Links each pair of a rename undo to the pairs it depends on: the pair that moves its file to where it starts
// (`chained_to`), and every pair that shares a name with it (one `group`: a swap, a cycle, a chain).
void LinkPairs(Env& env, UndoPlan& plan) {
  const std::vector<JournaledPair>& pairs = plan.undo.pairs;
  plan.chained_to.assign(pairs.size(), kNone);
  plan.chains_on.assign(pairs.size(), false);
  plan.group.resize(pairs.size());
  std::iota(plan.group.begin(), plan.group.end(), size_t{0});
  plan.group_size.assign(pairs.size(), 1);
  if (CopiesOf(plan.undo)) return;
  // Names with their letters folded: a folder that ignores case finds any case.
  std::vector<std::string> folded(2 * pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    folded[2 * k] = Folded(pairs[k].old_name, env.rules);
    folded[2 * k + 1] = Folded(pairs[k].new_name, env.rules);
  }
  std::unordered_map<std::string_view, size_t> last_to;
  last_to.reserve(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    const std::string_view from = folded[2 * k], to = folded[2 * k + 1];
    const auto found = last_to.find(from);
    if (found != last_to.end()) {
      plan.chained_to[k] = found->second;
      plan.chains_on[found->second] = true;
      last_to.erase(found);
    }
    last_to[to] = k;
  }
  // The groups, among the pairs that run now: pairs that share a name are one group, found by union.
  std::vector<size_t>& root = plan.group;
  const auto find = [&root](size_t k) {
    while (root[k] != k) k = root[k] = root[root[k]];
    return k;
  };
  std::unordered_map<std::string_view, size_t> owner;
  owner.reserve(2 * plan.todo.size());
  for (const size_t k : plan.todo) {
    for (const std::string_view name : {std::string_view(folded[2 * k]), std::string_view(folded[2 * k + 1])}) {
      const auto [at, added] = owner.try_emplace(name, k);
      if (added) continue;
      const size_t a = find(at->second), b = find(k);
      if (a != b) root[std::max(a, b)] = std::min(a, b);  // the first pair of a group is its root
    }
  }
  std::fill(plan.group_size.begin(), plan.group_size.end(), 0);
  for (const size_t k : plan.todo) ++plan.group_size[root[k] = find(k)];
}

// Builds the undo of a batch: its done pairs, last first. A copy that replaced a file is kept (removing it would
// lose both versions).
void PlanUndoOf(Env& env, const JournaledBatch& batch, UndoPlan& plan) {
  const bool copies = batch.kind == BatchKind::kCopy;
  JournaledBatch& undo = plan.undo;
  undo.kind = BatchKind::kUndo;
  undo.time = JournalTime(env.clock.Now());
  undo.boot = env.clock.Boot();
  undo.utc = env.clock.UtcSeconds();
  undo.source = batch.source;
  undo.target = batch.target;
  undo.code_page = batch.code_page;
  undo.keeps_identities = batch.keeps_identities;
  undo.undoes = batch.name;
  plan.batch_time = batch.time;
  plan.unrecorded_from = batch.unrecorded_from;
  for (size_t i = batch.pairs.size(); i-- > 0;) {
    const JournaledPair& pair = batch.pairs[i];
    if (pair.state != JournaledPair::State::kDone) continue;  // failed, not reached, or left where it was found
    if (copies && pair.replaced) {
      ++plan.kept;
      continue;
    }
    JournaledPair step;
    step.old_name = copies ? pair.old_name : pair.new_name;
    step.new_name = copies ? pair.new_name : pair.old_name;
    step.before = LeftByBatch(pair);
    if (copies) step.target_before = pair.before;  // the copy's source, as the batch found it
    plan.todo.push_back(undo.pairs.size());
    undo.pairs.push_back(std::move(step));
  }
  LinkPairs(env, plan);
  // A pair whose file an earlier move back brings: its journal says nothing was there when the undo began, as a
  // batch's does, and the facts it expects are those that move leaves.
  for (size_t k = 0; k < undo.pairs.size(); ++k) {
    if (plan.chained_to[k] != kNone) undo.pairs[k].before = {};
  }
}

// The rest of an undo that was cancelled or died: the pairs it did not reach. Those it tried were reported, or
// were found undecided, and stay as they are.
void PlanRest(Env& env, const JournaledBatch& undo, UndoPlan& plan) {
  plan.undo = undo;
  plan.resumed = true;
  for (size_t k = 0; k < undo.pairs.size(); ++k) {
    if (undo.pairs[k].state == JournaledPair::State::kPlanned) plan.todo.push_back(k);
  }
  LinkPairs(env, plan);
}

// The paths of an undo pair: from where the batch left the file to where it came from; for copies, the source
// and the copy.
PairPaths PathsOf(Env& env, const JournaledBatch& undo, const JournaledPair& pair) {
  return PathsOfPair(undo.source, undo.target, env.rules.separator, pair.old_name, pair.new_name);
}

// Whether any file that the plan takes back is where the batch left it (or where the part of an undo cut short
// before it left it): none is when the batch's folder is out of reach (renamed, a stick mounted elsewhere). A pair
// whose file a move back of this run brings is not looked for. Stops at the first found.
bool AnyFound(Env& env, const UndoPlan& plan) {
  const JournaledBatch& undo = plan.undo;
  if (!env.files.IsFolder(undo.source) || (CopiesOf(undo) && !env.files.IsFolder(undo.target))) return false;
  for (const size_t k : plan.todo) {
    const size_t source = plan.chained_to[k];
    if (source != kNone && undo.pairs[source].state == JournaledPair::State::kPlanned) continue;
    const PairPaths paths = PathsOf(env, undo, undo.pairs[k]);
    FileFacts now;
    env.files.Examine(CopiesOf(undo) ? paths.new_path : paths.old_path, &now);
    if (now.exists) return true;
  }
  return false;
}

// The newest batch that an undo may take, or the rest of an undo cut short, held (its journal's lock taken) so
// that no other program undoes it meanwhile. A batch none of whose files can be found now is passed over and
// named in `waiting`.
bool TakeNewest(Env& env, UndoPlan* plan, JournalWriter* held, std::vector<std::string>* waiting) {
  JournalStore& store = *env.journal;
  const std::vector<JournaledBatch> all = ReadJournals(store);
  const auto time_of = [&all](const std::string& name, const std::string& otherwise) {
    for (const JournaledBatch& batch : all) {
      if (batch.name == name) return batch.time;
    }
    return otherwise;
  };
  for (const JournaledBatch& candidate : all) {
    if (candidate.code_page != env.code_page || !candidate.ended) continue;
    const bool rest = candidate.kind == BatchKind::kUndo;
    if (!rest && (!candidate.undone_by.empty() || candidate.end_done == 0)) continue;
    std::string contents;
    std::unique_ptr<JournalFile> file = store.Take(candidate.name, &contents);
    JournaledBatch batch;
    if (!file || !ParseJournal(contents, &batch)) continue;
    if (!KeepsToItsFolders(store, env.rules, candidate.name, batch, file)) continue;
    batch.name = candidate.name;
    *plan = {};
    if (rest) {
      PlanRest(env, batch, *plan);
      if (plan->todo.empty()) {  // an undo that reached every pair has nothing more to say
        // It may have died before it marked its batch undone: the batch is not offered whole again.
        MarkUndone(store, batch.undoes, batch.name);
        file.reset();
        store.Remove(batch.name);
        continue;
      }
      plan->batch_time = time_of(batch.undoes, batch.time);
      // A program that died between the undo's end and the batch's "undone" left the batch to be offered whole.
      MarkUndone(store, batch.undoes, batch.name);
    } else {
      if (!batch.undone_by.empty() || batch.CountDone() == 0) continue;
      PlanUndoOf(env, batch, *plan);
    }
    if (!AnyFound(env, *plan)) {
      waiting->push_back(Fill(env.texts.undo_waits, {FoldersShown(batch, env.texts), plan->batch_time}));
      continue;
    }
    held->Continue(std::move(file), contents);
    return true;
  }
  return false;
}

// Whether the file that the batch left under `from` is still there as it left it.
bool StillLeft(Env& env, const JournaledBatch& undo, const std::string& from, const FileFacts& expected,
               std::string* reason) {
  FileFacts now;
  env.files.Examine(from, &now);
  if (!now.exists || !expected.exists) return *reason = env.texts.undo_not_found, false;
  if (!Unchanged(expected, now, undo.keeps_identities)) return *reason = env.texts.file_system.changed_since, false;
  return true;
}

// Removes one copy, if nobody changed it since and its source is still there as it was. Where the change time
// cannot tell (FAT, exFAT, or a journal that does not hold it), the copy's bytes must be its source's.
bool RemoveCopy(Env& env, const JournaledBatch& undo, const JournaledPair& pair, std::string* reason) {
  const auto [source, copy] = PathsOf(env, undo, pair);
  FileFacts now;
  env.files.Examine(source, &now);
  if (!Unchanged(pair.target_before, now, undo.keeps_identities)) {
    return *reason = env.texts.undo_source_changed, false;
  }
  env.files.Examine(copy, &now);
  if (!now.exists) return *reason = env.texts.undo_not_found, false;
  if (!Unchanged(pair.before, now, undo.keeps_identities)) return *reason = env.texts.file_system.changed_since, false;
  const bool told = undo.keeps_identities && pair.before.changed != 0 && now.changed != 0;
  if (!told) {
    bool same = false;
    if (!env.files.SameBytes(copy, source, &same, reason)) return false;
    if (!same) return *reason = env.texts.file_system.changed_since, false;
  }
  return env.files.RemoveIfSame(copy, now, reason);
}

// Runs the plan's pairs in order. The pairs of one swap, cycle or chain are taken back whole or not at all: every
// file of it that is where the batch left it is checked before its first move, and a move that fails puts back the
// ones moved before it. A cancel takes effect between groups.
// Returns whether it reached every pair of the plan.
bool RunUndo(Env& env, UndoPlan& plan, JournalWriter& writer, PairRunner& runner) {
  JournaledBatch& undo = plan.undo;
  const bool copies = CopiesOf(undo);
  std::vector<JournaledPair>& pairs = undo.pairs;
  runner.Start(plan.todo.size(), &writer, undo.tag, true);
  runner.RecordReasons();  // should the end message never show, the next start tells of them
  // Case-only renames back are decided from one listing of each folder, as the batch decided them.
  if (!copies) runner.ListFolders();
  const auto list = [&](const JournaledPair& pair, std::string reason) {
    runner.List(pair.old_name, pair.new_name, std::move(reason));
  };
  // A pair whose spelling the folder does not show after all (the file system kept the old one) failed.
  const auto check_spellings = [&](bool all) {
    for (const size_t k : runner.Spellings(all)) {
      if (pairs[k].state != JournaledPair::State::kDone) continue;
      runner.PutBack(k, env.texts.file_system.case_unchanged);
      pairs[k].state = JournaledPair::State::kFailed;
      list(pairs[k], env.texts.file_system.case_unchanged);
    }
  };
  // What each pair expects to find where it starts: what the batch left, or what the move back before it left.
  const auto expected = [&](size_t k) -> FileFacts {
    const size_t j = plan.chained_to[k];
    if (j == kNone) return pairs[k].before;
    return pairs[j].state == JournaledPair::State::kDone ? pairs[j].Now() : FileFacts{};
  };
  enum class GroupState : unsigned char { kNotStarted, kRunning, kHeld };
  std::vector<GroupState> groups(pairs.size(), GroupState::kNotStarted);  // by a group's first pair
  // The pairs of each group of more than one, and those of them moved back so far, in order.
  std::unordered_map<size_t, std::vector<size_t>> members, moved;
  for (const size_t k : plan.todo) {
    if (plan.group_size[plan.group[k]] > 1) members[plan.group[k]].push_back(k);
  }
  std::unordered_map<size_t, std::string> held_by;  // the file that holds a group back, shown
  const auto hold = [&](size_t group, size_t culprit, std::string reason) {
    groups[group] = GroupState::kHeld;
    held_by[group] = ShownName(pairs[culprit].old_name, env.rules, env.texts.name_cut);
    runner.Failed(culprit, pairs[culprit].old_name, pairs[culprit].new_name, std::move(reason));
    pairs[culprit].state = JournaledPair::State::kFailed;
  };

  size_t reached = 0;
  for (const size_t k : plan.todo) {
    const size_t group = plan.group[k];
    GroupState& state = groups[group];
    if (state == GroupState::kNotStarted && runner.Stopping()) break;
    JournaledPair& pair = pairs[k];
    runner.Begin(k, pair.old_name, pair.new_name);
    const auto [from, to] = PathsOf(env, undo, pair);
    std::string reason;
    const bool linked = plan.group_size[group] > 1;
    if (state == GroupState::kNotStarted && linked) {
      // Every file of the group that is where the batch left it, and every name it goes back to that no pair of
      // the group frees first, before the first move.
      std::unordered_map<std::string, bool> freed;
      for (const size_t m : members[group]) {
        const auto [m_from, m_to] = PathsOf(env, undo, pairs[m]);
        const bool case_only = Folded(pairs[m].old_name, env.rules) == Folded(pairs[m].new_name, env.rules);
        // A file that a move back of this group brings is checked as that move leaves it; any other now.
        const size_t source = plan.chained_to[m];
        const bool here_now = source == kNone || pairs[source].state != JournaledPair::State::kPlanned;
        if (here_now && !StillLeft(env, undo, m_from, expected(m), &reason)) {
          hold(group, m, reason);
          break;
        }
        if (!case_only && !freed.count(Folded(pairs[m].new_name, env.rules))) {
          FileFacts taken;
          env.files.Examine(m_to, &taken);
          if (taken.exists) {
            hold(group, m, env.texts.undo_name_taken);
            break;
          }
        }
        freed[Folded(pairs[m].old_name, env.rules)] = true;
      }
    }
    if (state == GroupState::kHeld) {
      if (pair.state == JournaledPair::State::kPlanned) {
        runner.Failed(k, pair.old_name, pair.new_name, Fill(env.texts.undo_chain_held, {held_by[group]}));
        pair.state = JournaledPair::State::kFailed;
      }
      runner.Reached(++reached);
      continue;
    }
    state = GroupState::kRunning;
    bool done = false;
    if (copies) {
      done = RemoveCopy(env, undo, pair, &reason);
    } else if (StillLeft(env, undo, from, expected(k), &reason)) {
      done = env.files.Move(from, to, &reason);
      FileFacts taken;
      if (!done) env.files.Examine(to, &taken);
      if (taken.exists) reason = env.texts.undo_name_taken;
    }
    if (done) {
      // The file is looked at where the move left it: the next move back of the same file expects it so, its
      // identity new where the move crossed file systems, its change time the move's own.
      // A move back that no later one depends on and that took one call keeps the file as the plan has it.
      pair.has_after = !copies && (plan.chains_on[k] || !pair.before.exists || runner.Stepped());
      if (pair.has_after) env.files.Examine(to, &pair.after);
      pair.state = JournaledPair::State::kDone;
      runner.Did(k, pair.has_after ? &pair.after : nullptr, false);
      if (linked) moved[group].push_back(k);
    } else if (linked) {
      // Midway through a group: the files it moved go back where the batch left them, last first.
      const std::string held_reason =
          Fill(env.texts.undo_chain_held, {ShownName(pair.old_name, env.rules, env.texts.name_cut)});
      for (auto m = moved[group].rbegin(); m != moved[group].rend(); ++m) {
        const auto [m_from, m_to] = PathsOf(env, undo, pairs[*m]);
        std::string ignored;
        runner.Begin(*m, pairs[*m].old_name, pairs[*m].new_name);
        if (env.files.Move(m_to, m_from, &ignored)) {
          runner.PutBack(*m, held_reason);
          pairs[*m].state = JournaledPair::State::kFailed;
        } else {
          list(pairs[*m], Fill(env.texts.left_at, {m_to}));
        }
      }
      const std::vector<size_t> put_back = std::move(moved[group]);
      moved[group].clear();
      hold(group, k, reason);
      for (const size_t m : put_back) {
        if (pairs[m].state == JournaledPair::State::kFailed) {
          list(pairs[m], Fill(env.texts.undo_chain_held, {held_by[group]}));
        }
      }
    } else {
      runner.Failed(k, pair.old_name, pair.new_name, std::move(reason));
      pair.state = JournaledPair::State::kFailed;
    }
    runner.Reached(++reached);
    check_spellings(false);
  }
  check_spellings(true);
  runner.Finish();
  return reached == plan.todo.size();
}

}  // namespace

void UndoLastBatch(Env& env) {
  UndoPlan plan;
  JournalWriter held;  // the batch's journal, to add "undone" to it; or the undo taken up again
  std::vector<std::string> waiting;
  if (!env.journal || !TakeNewest(env, &plan, &held, &waiting)) {
    std::string message;
    for (const std::string& line : waiting) message += line + '\n';
    message += env.texts.nothing_to_undo;
    if (env.journal) AddSetAsideNotice(*env.journal, env.texts, &message);
    env.dialogs.ShowMessage(message, env.texts.notice_caption);
    return;
  }
  JournaledBatch& undo = plan.undo;
  const bool copies = CopiesOf(undo);

  std::string question;
  for (const std::string& line : waiting) question += line + '\n';
  const std::string count = std::to_string(plan.todo.size());
  question += copies ? Fill(env.texts.undo_question_copies, {undo.source, undo.target, plan.batch_time, count})
                     : Fill(env.texts.undo_question, {undo.source, plan.batch_time, count});
  if (plan.kept > 0) {
    question += '\n';
    question += FillCounts(env.texts.undo_copies_kept, {plan.kept});
  }
  if (plan.unrecorded_from != SIZE_MAX) {
    question += '\n';
    question += FillCounts(env.texts.unrecorded_from, {plan.unrecorded_from + 1});
  }
  AddSetAsideNotice(*env.journal, env.texts, &question);
  if (!env.dialogs.Ask(question, env.texts.notice_caption)) return;

  // A new undo keeps a journal of its own; the rest of one cut short goes on in the journal it had.
  JournalWriter fresh;
  JournalWriter& writer = plan.resumed ? held : fresh;
  std::string problem;
  if (!plan.resumed && !fresh.Begin(*env.journal, JournalStem(*env.journal, env.clock.Now()), undo, true, &problem)) {
    ExplainRefusedFolder(*env.journal, env.texts, &problem);
    env.dialogs.ShowMessage(Fill(env.texts.undo_not_started, {problem}), env.texts.notice_caption);
    return;
  }

  PairRunner runner(env);
  bool whole = false;
  runner.Run([&] { whole = RunUndo(env, plan, writer, runner); });

  // The undo's end and the batch's "undone" are on disk before the message shows: the batch is not offered
  // again. What a cancel left is in the undo's journal, which the next undo takes up; an undo that reached every
  // pair keeps none.
  const size_t left = static_cast<size_t>(
      std::count_if(undo.pairs.begin(), undo.pairs.end(),
                    [](const JournaledPair& pair) { return pair.state == JournaledPair::State::kPlanned; }));
  writer.End(undo.CountDone(), undo.pairs.size() - undo.CountDone() - left, &problem);
  if (!plan.resumed) {
    held.Undone(writer.name(), &problem);
    held.Close();
  }
  // The failures are in the undo's journal with their reasons: it stays until the message that tells of them has
  // been shown, and then says so, so that a start after a power cut in between tells of them instead.
  const auto close = [&] {
    if (left == 0) {
      writer.Discard(*env.journal);
    } else {
      writer.Close();
    }
  };
  if (runner.failed() == 0) close();

  std::string message =
      FillCounts(copies ? env.texts.undo_done_copies : env.texts.undo_done, {runner.done(), runner.failed()});
  message += FailureLines(runner.listed(), runner.cut(), env.rules, env.texts);
  if (!whole) {
    message += '\n';
    message += FillCounts(env.texts.batch_cancelled, {runner.done(), runner.failed(),
                                                      plan.todo.size() - runner.done() - runner.failed()});
  }
  env.dialogs.ShowMessage(message, env.texts.notice_caption);
  if (runner.failed() > 0) {
    writer.Shown();
    close();
  }
}

}  // namespace qm
