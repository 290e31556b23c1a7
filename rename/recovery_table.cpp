/*
 * Decides one pair's verdict by testing the table's rows in a fixed order: a record that already
 * ended the pair first, then a file at the step's path, then a failed pair or one that moves
 * nothing, then where its file sits between its two names.
 */
#include "rename/recovery_table.h"

namespace qm {

Verdict DecidePair(LastRecord record, bool moves_a_file, Holds old_name, Holds new_name, Holds step_path) {
  using enum Decision;
  if (record == LastRecord::kDid) return {kDone};
  if (record == LastRecord::kLeft) return {kUndecided};
  // A file under the name of a detour: the record says it is the pair's, whatever it holds now.
  if (step_path == Holds::kItsFile && record != LastRecord::kCrossing) {
    // A failed pair never takes its new name; its detour file goes back to the old name or, that
    // being taken, to a free one.
    if (record != LastRecord::kFailed && new_name == Holds::kNothing) {
      return {kDone, RecoveryAction::kDetourToNew};
    }
    if (old_name == Holds::kNothing) return {kNotReached, RecoveryAction::kDetourToOld};
    return {kUndecided, RecoveryAction::kDetourToFree};
  }
  if (record == LastRecord::kFailed || !moves_a_file) return {kNotReached};
  const bool at_old = old_name == Holds::kItsFile, at_new = new_name == Holds::kItsFile;
  if (at_old && at_new) {
    // Outside a crossing, two names that both hold its file are look-alikes that recovery cannot
    // tell apart.
    return record == LastRecord::kCrossing ? Verdict{kNotReached, RecoveryAction::kRemoveEqualCopy}
                                           : Verdict{kUndecided};
  }
  if (at_old) return {kNotReached};
  if (at_new) return {kDone};
  return {kUndecided};
}

}  // namespace qm
