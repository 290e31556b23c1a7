#include "rename/window_shown.h"

#include "rename/recover_batches.h"

namespace qm {

void WindowShown(Env& env) {
  if (env.shown) return;  // the start's work runs once, however often the window is shown
  env.shown = true;
  RecoverBatches(env);
}

}  // namespace qm
