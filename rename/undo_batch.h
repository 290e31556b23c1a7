#pragma once
// Taking back the last batch, from its journal (rename/journal.h).
#include "rename/env.h"

namespace qm {

/// Undoes the newest batch, in any folder, that was not undone yet, or the rest of an undo that was cancelled or
/// died, after asking: each file that a rename batch renamed takes its old name back, if it is still the file the
/// batch left under its new name and the old name is free; files whose renames share a name (a swap, a cycle, a
/// chain) all go back or none does. Each copy that a copy batch made is removed, if nobody changed it since (its
/// change time says so, or else its bytes are still its source's), it replaced no file, and its source is still
/// there unchanged. What it leaves alone is reported with the reason, as a batch reports its failures. A batch
/// none of whose files can be found now is passed over, named, and kept for later. The undo keeps a journal of its
/// own, as a batch does, and does not start when it cannot; what a cancel leaves stays in it for the next undo.
void UndoLastBatch(Env& env);

}  // namespace qm
