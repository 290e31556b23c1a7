#pragma once
// The one handler under which both windows run each action.
#include "rename/env.h"

namespace qm {

/// Runs `action`. An exception that escapes it (out of memory after a huge paste, a text too long for a
/// string) ends the action where it was thrown, never the program: a message box says so, and what the action
/// had done stays done (the pairs renamed so far); nothing else is touched. While an action runs (env.busy),
/// another one asked for meanwhile does nothing and says nothing.
void RunAction(void (*action)(Env&), Env& env);

}  // namespace qm
