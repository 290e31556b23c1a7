#pragma once
// Finishing, at start, the batches that a crash cut short, from their journals (rename/journal.h).
#include "rename/env.h"

namespace qm {

/// At start: for each journal of a batch that did not end and that no running program holds, brings every file
/// of it to a final name (its new name where it got there, else its old one; one left under a temporary name is
/// given its new name if free, else its old one, else left and reported), touching nothing that changed since,
/// and ends the journal so that the batch can be undone. One message says what was found; nothing is asked.
/// A journal whose folders cannot be reached now is kept for the next start.
void RecoverBatches(Env& env);

}  // namespace qm
