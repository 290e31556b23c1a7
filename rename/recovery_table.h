#pragma once
// What recovery decides for one pair of a batch that a crash cut short, from the pair's last record in the
// journal (rename/journal.h) and what its names hold now. Recovery moves a file only where the record and the
// disk agree on where the file is and which file it is; where they do not, it touches nothing and leaves the pair
// undecided (a `left` record, which undo skips and no later start decides anew), naming the file in its message
// and in a report in the state folder. Nothing is removed because of its name.
//
// "Its file" is the file the pair moves: the one the plan saw under its old name, or, where an earlier pair of
// the batch put another file under that name (a chain, a name used again, a folder renamed), that pair's file.
// A file is known by its identity, size and modification time; where identities are lost (FAT, exFAT) or the
// file crossed to another file system (a copy has a new identity), by its size and time alone, and two files of
// one size and time then look alike.
//
//   last record    old name   new name   step's path   decision      what recovery does
//   did            any        any        any           done          nothing (the record says so)
//   left           any        any        any           undecided     nothing (decided at an earlier start)
//   none, detour   any        nothing    its file      done          a case-only rename's detour was under way:
//                                                                    the file takes its new name
//   failed         nothing    any        its file      not reached   the batch gave up on it there: the file
//   none, detour   nothing    taken      its file      not reached   takes its old name back
//   failed         taken      any        its file      undecided     both names taken: the file takes a free name
//   none, detour   taken      taken      its file      undecided     that shows, beside its old one, and is named
//   failed         any        any        nothing       not reached   nothing: the file is where it was
//   none           (the pair moves no file)            not reached   nothing: there was nothing to move
//   none           its file   nothing    nothing       not reached   nothing
//   none           its file   another    nothing       not reached   nothing
//   none           not its    its file   nothing       done          nothing
//   crossing       its file   its file   -             not reached   a move to another file system was under
//                                                                    way: the new name's copy is removed once
//                                                                    its bytes compare equal with the old name's
//                                                                    file, which stays; else undecided
//   none           its file   its file   nothing       undecided     nothing (two names hold look-alikes)
//   none           not its    not its    nothing       undecided     nothing (its file is not where it can be)
//
// The pairs of a batch run in list order, each ended before the next begins: the batch stopped at one point, with
// every pair before it ended and every pair after it untouched. Recovery replays the plan and the records to know
// what each name should hold at each point, and takes the point at which that matches the disk; where several
// points match alike (files that only their bytes tell apart), the pairs between them are undecided. The table
// above decides the pair in flight at that point, and every pair whose record survived.
#include <cstdint>

namespace qm {

/// The last record of a pair (rename/journal.h): none after its plan line, a step, or how it ended.
enum class LastRecord { kNone, kDetour, kCrossing, kDid, kFailed, kLeft };

/// What one of a pair's names (or its step's path) holds now.
enum class Holds {
  kNothing,
  kItsFile,  // the file the pair moves
  kOther,    // another file, or one that cannot be told from another file of the batch
};

enum class Decision { kDone, kNotReached, kUndecided };

enum class RecoveryAction {
  kNone,
  kDetourToNew,      // the file under the detour's name takes the pair's new name
  kDetourToOld,      // ... its old name
  kDetourToFree,     // ... a free name that shows, beside its old name
  kRemoveEqualCopy,  // the new name's copy goes once its bytes compare equal with the old name's file
};

struct Verdict {
  Decision decision;
  RecoveryAction action = RecoveryAction::kNone;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

/// The row of the table above for one pair. `moves_a_file`: the plan (or an earlier pair) put a file under its
/// old name for it to move.
Verdict DecidePair(LastRecord record, bool moves_a_file, Holds old_name, Holds new_name, Holds step_path);

}  // namespace qm
