#pragma once
// What the program does once its window is on the screen, the same for both windows.
#include "rename/env.h"

namespace qm {

/// The window's hook for "the window is shown": each window runs it (through RunAction) whenever it has been
/// shown, and this decides what runs. The first time for `env`, that is once per start, it finishes the batches
/// and undos that a crash cut short (RecoverBatches), so that its message comes over a window the user sees;
/// every later call (the window shown again, restored, moved to another screen) does nothing.
void WindowShown(Env& env);

}  // namespace qm
