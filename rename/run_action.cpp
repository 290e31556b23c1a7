#include "rename/run_action.h"

#include <exception>
#include <new>
#include <string>

namespace qm {

void RunAction(void (*action)(Env&), Env& env) {
  std::string message;
  try {
    action(env);
    return;
  } catch (const std::bad_alloc&) {
    message = env.texts.out_of_memory;
  } catch (const std::exception& error) {
    message = Fill(env.texts.action_failed, {error.what()});
  }
  // The action's own memory is freed by now; should even the message fail, the window still goes on.
  try {
    env.dialogs.ShowMessage(message, env.texts.notice_caption);
  } catch (...) {
  }
}

}  // namespace qm
