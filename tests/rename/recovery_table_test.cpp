// The table by which recovery decides a pair (rename/recovery_table.h), row by row.
#include "rename/recovery_table.h"

#include <gtest/gtest.h>

#include "rename/journal.h"

namespace qm {
namespace {

// Each row gives the pair's last journal record, whether the pair moves a file, and what recovery
// found under the old name, the new name and the detour step. DecidePair must return the row's
// whole verdict: a decision and, in some rows, an action. Rows that give only a decision leave the
// action at its default. So a row such as "a detour under way, both names taken" expects
// kUndecided together with kDetourToFree.
TEST(RecoveryTable, EachRowDecidesAsWritten) {
  using enum Holds;
  using R = LastRecord;
  using A = RecoveryAction;
  constexpr Decision kDone = Decision::kDone, kNotReached = Decision::kNotReached,
                     kUndecided = Decision::kUndecided;
  // One case of the table. `what` is streamed into the failure message, so a broken row names
  // itself.
  struct Row {
    const char* what;
    LastRecord record;
    bool moves_a_file;
    // Each holds kNothing, kItsFile (the pair's own file) or kOther (some other file).
    Holds old_name, new_name, step;
    Verdict verdict;
  } rows[] = {
      {"did: the record says so, whatever the names hold", R::kDid, true, kNothing, kNothing, kNothing, {kDone}},
      {"did, its file under the old name again (moved back since)", R::kDid, true, kItsFile, kNothing, kNothing,
       {kDone}},
      {"left at an earlier start: never decided anew", R::kLeft, true, kNothing, kItsFile, kNothing, {kUndecided}},
      {"a detour under way, the new name free", R::kDetour, true, kNothing, kNothing, kItsFile,
       {kDone, A::kDetourToNew}},
      {"a detour under way, the new name taken, the old free", R::kDetour, true, kNothing, kOther, kItsFile,
       {kNotReached, A::kDetourToOld}},
      {"a detour under way, both names taken", R::kDetour, true, kOther, kOther, kItsFile,
       {kUndecided, A::kDetourToFree}},
      {"a failed detour, its file parked, the old name free", R::kFailed, true, kNothing, kNothing, kItsFile,
       {kNotReached, A::kDetourToOld}},
      {"a failed detour, its file parked, the old name taken", R::kFailed, true, kOther, kNothing, kItsFile,
       {kUndecided, A::kDetourToFree}},
      {"failed: the file is where it was", R::kFailed, true, kItsFile, kOther, kNothing, {kNotReached}},
      {"no record, nothing to move", R::kNone, false, kNothing, kOther, kNothing, {kNotReached}},
      {"no record, its file under the old name", R::kNone, true, kItsFile, kNothing, kNothing, {kNotReached}},
      {"no record, its file under the old name, the new one taken", R::kNone, true, kItsFile, kOther, kNothing,
       {kNotReached}},
      {"no record, its file under the new name", R::kNone, true, kNothing, kItsFile, kNothing, {kDone}},
      {"no record, its file under the new name, the old one taken since", R::kNone, true, kOther, kItsFile,
       kNothing, {kDone}},
      {"a move across file systems under way, its file under both names", R::kCrossing, true, kItsFile, kItsFile,
       kNothing, {kNotReached, A::kRemoveEqualCopy}},
      {"a move across file systems, done but for its record", R::kCrossing, true, kNothing, kItsFile, kNothing,
       {kDone}},
      {"no record, look-alikes under both names", R::kNone, true, kItsFile, kItsFile, kNothing, {kUndecided}},
      {"no record, its file under neither name", R::kNone, true, kNothing, kNothing, kNothing, {kUndecided}},
      {"no record, other files under both names", R::kNone, true, kOther, kOther, kNothing, {kUndecided}},
  };
  // All rows are checked rather than stopping at the first mismatch, so one run reports every row
  // that decides otherwise.
  for (const Row& row : rows) {
    EXPECT_EQ(DecidePair(row.record, row.moves_a_file, row.old_name, row.new_name, row.step), row.verdict)
        << row.what;
  }
}

// What recovery could not decide reads back as left, with where it saw the file (or nowhere), so that undo skips
// the pair.
TEST(RecoveryTable, ALeftRecordReadsBack) {
  JournaledBatch batch;
  // Pair 0 is left with a place, written percent-escaped. Pair 1 is left with no place at all.
  ASSERT_TRUE(ParseJournal("quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\nsource /s\n"
                           "codepage 0\nidentities lost\ntag x1-\npair a b f 1 2 3 4\npair c d f 1 5 3 4\nplanned 2\n"
                           "left 0 /s/b%20(1)\nleft 1\nend 0 2\n",
                           &batch));
  ASSERT_EQ(batch.pairs.size(), 2u);
  EXPECT_EQ(batch.pairs[0].state, JournaledPair::State::kLeft);
  // The escaped "%20" reads back as a space.
  EXPECT_EQ(batch.pairs[0].left_at, "/s/b (1)");
  EXPECT_EQ(batch.pairs[1].state, JournaledPair::State::kLeft);
  // An empty left_at is how "seen nowhere" reads back.
  EXPECT_EQ(batch.pairs[1].left_at, "");
  // Neither left pair counts as done, so undo finds nothing of theirs to reverse.
  EXPECT_EQ(batch.CountDone(), 0u);
}

}  // namespace
}  // namespace qm
