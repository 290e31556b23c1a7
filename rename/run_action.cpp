#include "rename/run_action.h"

#include <exception>
#include <new>
#include <string>

namespace qm {

namespace {

// Marks the window busy for as long as one action runs, however it ends.
class BusyWhileAlive {
 public:
  explicit BusyWhileAlive(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyWhileAlive() { busy_ = false; }
  BusyWhileAlive(const BusyWhileAlive&) = delete;
  BusyWhileAlive& operator=(const BusyWhileAlive&) = delete;

 private:
  bool& busy_;
};

}  // namespace

void RunAction(void (*action)(Env&), Env& env) {
  if (env.busy) return;  // one action at a time: the one running owns the boxes and the file system
  const BusyWhileAlive busy(env.busy);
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
