/*
 * Shared helpers for the batch, undo and recovery plans, plus PairRunner, which tracks the pairs
 * of each plan. A plan calls Start, optionally ListFolders, then Begin for each pair followed by
 * Did, Failed or PutBack, and finally Finish. Run wraps the whole work so that Finish also runs
 * when the work throws, and flushes the folders afterwards. Each Start resets the counts and the
 * failure list, while progress_.total keeps growing across plans through base_.
 */
#include "rename/pair_runner.h"

#include <memory>

#include "rename/journal.h"
#include "rename/name_rules.h"

namespace qm {
namespace {

// Plain joining: "dir" and "a/b" give "dir/a/b", and an empty directory gives a path that starts
// with the separator.
std::string JoinPath(std::string_view directory, char separator, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  path += separator;
  path += name;
  return path;
}

}  // namespace

PairPaths PathsOfPair(std::string_view source, std::string_view target, char separator, std::string_view old_name,
                      std::string_view new_name) {
  // An empty target means a rename, so both paths share the source folder.
  return {JoinPath(source, separator, old_name), JoinPath(target.empty() ? source : target, separator, new_name)};
}

std::string FailureLines(const std::vector<FailedPair>& listed, bool cut, const PathRules& rules, const Texts& texts) {
  std::string lines;
  for (const FailedPair& pair : listed) {
    lines += '\n';
    lines += Fill(texts.failed_pair, {ShownName(pair.old_name, rules, texts.name_cut),
                                      ShownName(pair.new_name, rules, texts.name_cut), pair.reason});
  }
  if (cut) {
    lines += '\n';
    lines += texts.more_not_shown;
  }
  return lines;
}

std::string BatchEndMessage(size_t failed_count, const std::vector<FailedPair>& listed, const PathRules& rules,
                            const Texts& texts) {
  std::string message(texts.batch_done);
  if (failed_count == 0) return message;
  message += '\n';
  message += FillCounts(texts.failed_count, {failed_count});
  // Whether the list was cut comes from the counts: with 13 failed and 10 listed, the "more not
  // shown" line is added.
  message += FailureLines(listed, failed_count > listed.size(), rules, texts);
  return message;
}

std::string FoldersShown(const JournaledBatch& batch, const Texts& texts) {
  return batch.target.empty() ? batch.source : Fill(texts.recovered_copy_folders, {batch.source, batch.target});
}

bool SameBytes(FileSystem& files, const std::string& a, const std::string& b) {
  bool same = false;
  std::string reason;
  // Both the call and `same` must hold, so a comparison that could not run counts as different;
  // its reason is dropped.
  return files.SameBytes(a, b, &same, &reason) && same;
}

void MarkUndone(JournalStore& store, const std::string& name, const std::string& by) {
  std::string contents, ignored;
  std::unique_ptr<JournalFile> file = store.Take(name, &contents);
  JournaledBatch batch;
  // Writes nothing if the journal cannot be taken, cannot be parsed, or already names an undo, so
  // a second call adds no second mark.
  if (!file || !ParseJournal(contents, &batch) || !batch.undone_by.empty()) return;
  JournalWriter original;
  original.Continue(std::move(file), contents);
  original.Undone(by, &ignored);
}

void PairRunner::Run(const std::function<void()>& work) {
  const auto run = [&] {
    // However the work ends (an exception stands for the program dying there), the file system no longer
    // records steps in a journal that is gone, nor stops for a progress that is gone.
    struct Unhook {
      PairRunner& runner;
      ~Unhook() { runner.Finish(); }
    } unhook{*this};
    work();
    // What the work renamed and created is on the disk once the message shows.
    env_.files.FlushFolders(&not_flushed_);
  };
  if (env_.runner) {
    env_.runner->Run(progress_, run);
  } else {
    run();
  }
}

void PairRunner::Start(size_t total, JournalWriter* writer, std::string_view tag, bool stops_in_flight,
                       StepWatcher* watcher) {
  // The total accumulates across plans: after a 5-pair plan, a 3-pair one shows Reached(2) as 7 of
  // 8.
  base_ = progress_.total;
  progress_.total.store(base_ + total);
  writer_ = writer;
  reasons_ = false;
  done_ = failed_ = 0;
  listed_.clear();
  cut_ = false;
  // Without stops_in_flight, a cancel is only seen between pairs, through Stopping.
  env_.files.StopWhen(stops_in_flight ? &progress_.stop : nullptr);
  StepWatcher* const steps = watcher ? watcher : writer_;
  const bool tagged = steps && !tag.empty();
  // Steps are tagged only when there is both a receiver and a non-empty tag; otherwise tagging is
  // switched off.
  env_.files.TagSteps(tagged ? tag : std::string_view(), tagged ? steps : nullptr);
}

void PairRunner::Finish() {
  env_.files.StopWhen(nullptr);
  env_.files.TagSteps({}, nullptr);
  env_.files.UseListings(nullptr);  // a plan's listings end with its pairs, also where an exception ended them
  // Reset so that a later plan that skips ListFolders has no listings left over.
  listings_ = FolderListings();
  writer_ = nullptr;
}

void PairRunner::ListFolders() {
  listings_ = FolderListings();
  env_.files.UseListings(&listings_);
}

std::vector<size_t> PairRunner::Spellings(bool all) {
  // With `all` false and no group due, nothing is checked and the list is empty.
  if (!all && !listings_.Due()) return {};
  return env_.files.CheckSpellings();
}

void PairRunner::Begin(size_t i, std::string_view old_name, std::string_view new_name) {
  progress_.SetCurrent(old_name, new_name);
  listings_.Pair(i);
  if (writer_) writer_->Current(i);
}

bool PairRunner::Stepped() const { return writer_ && writer_->Stepped(); }
bool PairRunner::Replacing() const { return writer_ && writer_->Replacing(); }

void PairRunner::Did(size_t i, const FileFacts* after, bool replaced) {
  if (writer_) writer_->Did(i, after, replaced);
  ++done_;
}

void PairRunner::Failed(size_t i) {
  if (writer_) writer_->Failed(i);
  ++failed_;
}

void PairRunner::Failed(size_t i, std::string_view old_name, std::string_view new_name, std::string reason) {
  // The journal gets the reason only after RecordReasons; the end message's list always gets it.
  if (writer_) writer_->Failed(i, reasons_ ? std::string_view(reason) : std::string_view());
  ++failed_;
  List(old_name, new_name, std::move(reason));
}

void PairRunner::PutBack(size_t i, std::string_view reason) {
  if (writer_) writer_->Failed(i, reasons_ ? reason : std::string_view());
  // Moves a pair from done to failed, so it must follow a Did for the same pair, or done_ would
  // wrap below zero.
  --done_;
  ++failed_;
}

void PairRunner::Left(size_t i, const std::string& path) {
  if (writer_) writer_->Left(i, path);
}

void PairRunner::List(std::string_view old_name, std::string_view new_name, std::string reason) {
  // Past the first kListedFailures, names are dropped and only the cut flag remembers that there
  // were more.
  if (listed_.size() < kListedFailures) {
    listed_.push_back({std::string(old_name), std::string(new_name), std::move(reason)});
  } else {
    cut_ = true;
  }
}

// A relaxed store: the progress window only reads this count for display.
void PairRunner::Reached(size_t count) { progress_.done.store(base_ + count, std::memory_order_relaxed); }

bool PairRunner::FlushFolders(std::string* reason) { return env_.files.FlushFolders(reason); }

}  // namespace qm
