#include "rename/run_action.h"

#include <exception>
#include <new>
#include <string>

#include "rename/texts.h"

namespace qm {

void RunAction(void (*action)(Env&), Env& env) {
  std::string message;
  try {
    action(env);
    return;
  } catch (const std::bad_alloc&) {
    message = texts::kOutOfMemory;
  } catch (const std::exception& error) {
    message = texts::kActionFailed;
    message += error.what();
  }
  // The action's own memory is freed by now; should even the message fail, the window still goes on.
  try {
    env.dialogs.ShowMessage(message, texts::kNoticeCaption);
  } catch (...) {
  }
}

}  // namespace qm
