#include "rename/undo_batch.h"

#include "rename/journal.h"
#include "rename/journal_checks.h"
#include "rename/run_batch.h"

namespace qm {
namespace {

// The newest batch that an undo may take, held (its lock taken) so that no other program undoes it meanwhile.
struct HeldBatch {
  JournaledBatch batch;
  JournalWriter journal;  // to add "undone" to it
};

bool TakeNewest(JournalStore& store, const PathRules& rules, unsigned code_page, HeldBatch* held) {
  for (const JournaledBatch& candidate : ReadJournals(store)) {
    if (candidate.kind == BatchKind::kUndo || !candidate.ended || !candidate.undone_by.empty() ||
        candidate.code_page != code_page || candidate.end_done == 0) {
      continue;
    }
    std::string contents;
    std::unique_ptr<JournalFile> file = store.Take(candidate.name, &contents);
    if (!file || !ParseJournal(contents, &held->batch) || !held->batch.undone_by.empty() ||
        held->batch.CountDone() == 0) {
      continue;
    }
    if (!KeepsToItsFolders(store, rules, candidate.name, held->batch, file)) continue;
    held->batch.name = candidate.name;
    held->journal.Continue(std::move(file), contents);
    return true;
  }
  return false;
}

// What the undo of one pair came to.
struct UndoneOutcome {
  size_t done = 0, failed = 0;
  bool stopped = false;
  std::vector<FailedPair> listed;
};

// Takes back one renamed file: from the batch's new name (`undo.old_name`) to its old one, if it is still the
// file that the batch left there. Never replaces anything.
bool RenameBack(Env& env, const JournaledBatch& undo, const JournaledPair& pair, std::string* reason) {
  const auto [from, to] = PathsOfPair(undo.source, {}, env.rules.separator, pair.old_name, pair.new_name);
  FileFacts now;
  env.files.Examine(from, &now);
  if (!now.exists) return *reason = env.texts.undo_not_found, false;
  if (!SameFile(pair.before, now, undo.keeps_identities)) return *reason = env.texts.file_system.changed_since, false;
  if (env.files.Move(from, to, reason)) return true;
  FileFacts taken;
  env.files.Examine(to, &taken);
  if (taken.exists) *reason = env.texts.undo_name_taken;
  return false;
}

// Removes one copy, if nobody changed it since and its source is still there as it was.
bool RemoveCopy(Env& env, const JournaledBatch& undo, const JournaledPair& pair, const FileFacts& source_then,
                std::string* reason) {
  const auto [source, copy] = PathsOfPair(undo.source, undo.target, env.rules.separator, pair.old_name, pair.new_name);
  FileFacts now;
  env.files.Examine(source, &now);
  if (!SameFile(source_then, now, undo.keeps_identities)) return *reason = env.texts.undo_source_changed, false;
  env.files.Examine(copy, &now);
  if (!now.exists) return *reason = env.texts.undo_not_found, false;
  if (!SameFile(pair.before, now, undo.keeps_identities)) return *reason = env.texts.file_system.changed_since, false;
  return env.files.RemoveIfSame(copy, now, reason);
}

}  // namespace

void UndoLastBatch(Env& env) {
  HeldBatch held;
  if (!env.journal || !TakeNewest(*env.journal, env.rules, env.code_page, &held)) {
    std::string message = env.texts.nothing_to_undo;
    if (env.journal) AddSetAsideNotice(*env.journal, env.texts, &message);
    env.dialogs.ShowMessage(message, env.texts.notice_caption);
    return;
  }
  const JournaledBatch& batch = held.batch;
  const bool copies = batch.kind == BatchKind::kCopy;

  // The undo's own plan: the batch's done pairs, last first; for a copy batch, only the copies that replaced
  // nothing (removing one that replaced a file would lose both versions).
  JournaledBatch undo;
  undo.kind = BatchKind::kUndo;
  undo.time = JournalTime(env.clock.Now());
  undo.utc = env.clock.UtcSeconds();
  undo.source = batch.source;
  undo.target = batch.target;
  undo.code_page = batch.code_page;
  undo.keeps_identities = batch.keeps_identities;
  undo.undoes = batch.name;
  std::vector<const JournaledPair*> origins;
  size_t kept = 0;
  for (size_t i = batch.pairs.size(); i-- > 0;) {
    const JournaledPair& pair = batch.pairs[i];
    if (pair.state != JournaledPair::State::kDone) continue;
    if (copies && pair.replaced) {
      ++kept;
      continue;
    }
    JournaledPair step;
    step.old_name = copies ? pair.old_name : pair.new_name;
    step.new_name = copies ? pair.new_name : pair.old_name;
    step.before = pair.Now();
    undo.pairs.push_back(std::move(step));
    origins.push_back(&pair);
  }

  std::string question = Fill(copies ? env.texts.undo_question_copies : env.texts.undo_question,
                              {batch.source, batch.time, std::to_string(undo.pairs.size())});
  if (kept > 0) {
    question += '\n';
    question += FillCounts(env.texts.undo_copies_kept, {kept});
  }
  if (batch.unrecorded_from != SIZE_MAX) {
    question += '\n';
    question += FillCounts(env.texts.unrecorded_from, {batch.unrecorded_from + 1});
  }
  AddSetAsideNotice(*env.journal, env.texts, &question);
  if (!env.dialogs.Ask(question, env.texts.notice_caption)) return;

  JournalWriter writer;
  std::string problem;
  if (!writer.Begin(*env.journal, JournalStem(*env.journal, env.clock.Now()), undo, true, &problem)) {
    ExplainRefusedFolder(*env.journal, env.texts, &problem);
    env.dialogs.ShowMessage(Fill(env.texts.undo_not_started, {problem}), env.texts.notice_caption);
    return;
  }

  BatchProgress progress;
  progress.total = undo.pairs.size();
  UndoneOutcome outcome;
  const auto work = [&] {
    env.files.TagSteps(undo.tag, &writer);
    env.files.StopWhen(&progress.stop);
    for (size_t i = 0; i < undo.pairs.size() && !progress.stop; ++i) {
      const JournaledPair& pair = undo.pairs[i];
      progress.SetCurrent(pair.old_name, pair.new_name);
      writer.Current(i);
      std::string reason;
      const bool done =
          copies ? RemoveCopy(env, undo, pair, origins[i]->before, &reason) : RenameBack(env, undo, pair, &reason);
      if (done) {
        // A rename back keeps the file as the plan has it, unless it took steps (a case-only detour, a move
        // across file systems): then its file is looked at anew.
        FileFacts after;
        const bool anew = !copies && writer.Stepped();
        if (anew)
          env.files.Examine(PathsOfPair(undo.source, {}, env.rules.separator, {}, pair.new_name).new_path, &after);
        writer.Did(i, anew ? &after : nullptr, false);
        ++outcome.done;
      } else {
        writer.Failed(i);
        ++outcome.failed;
        if (outcome.listed.size() < kListedFailures) {
          outcome.listed.push_back({pair.old_name, pair.new_name, std::move(reason)});
        }
      }
      progress.done.store(i + 1, std::memory_order_relaxed);
    }
    env.files.StopWhen(nullptr);
    env.files.TagSteps({}, nullptr);
    outcome.stopped = outcome.done + outcome.failed < undo.pairs.size();
    std::string ignored;
    env.files.FlushFolders(&ignored);
  };
  if (env.runner) {
    env.runner->Run(progress, work);
  } else {
    work();
  }

  // The undo's end and the batch's "undone" are on disk before the message shows. A cancelled undo still counts
  // as the batch's: what it left is not taken back by another.
  writer.End(outcome.done, outcome.failed, &problem);
  held.journal.Undone(writer.name(), &problem);
  held.journal.Close();
  writer.Discard(*env.journal);

  std::string message = FillCounts(env.texts.undo_done, {outcome.done, outcome.failed});
  for (const FailedPair& pair : outcome.listed) {
    message += '\n';
    message += Fill(env.texts.failed_pair, {ShownName(pair.old_name, env.rules, env.texts.name_cut),
                                            ShownName(pair.new_name, env.rules, env.texts.name_cut), pair.reason});
  }
  if (outcome.failed > outcome.listed.size()) {
    message += '\n';
    message += env.texts.more_not_shown;
  }
  if (outcome.stopped) {
    message += '\n';
    message += FillCounts(env.texts.batch_cancelled,
                          {outcome.done, outcome.failed, undo.pairs.size() - outcome.done - outcome.failed});
  }
  env.dialogs.ShowMessage(message, env.texts.notice_caption);
}

}  // namespace qm
