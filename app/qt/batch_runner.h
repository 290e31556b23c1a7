#pragma once
// Runs a batch's file operations on a thread of their own while the Linux window keeps painting: the window takes
// no clicks or keys meanwhile, a progress window with a cancel button appears when the batch lasts, and closing
// the window cancels the batch first, as does the end of the desktop session. While a batch runs, logind (where it
// is there) is asked to hold off sleep and to wait for it before a shutdown.
#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "rename/env.h"

class QWidget;

namespace qm {

class ProgressWindow;

class QtBatchRunner : public QObject, public BatchRunner {
 public:
  /// How long a batch runs before the progress window appears.
  static constexpr int kShowAfterMs = 500;
  /// The progress window's width where the screen has room for it.
  static constexpr int kProgressWidth = 420;

  /// Starts the thread that runs `body`; throws std::system_error when the system has no thread to give.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  QtBatchRunner(QWidget& window, const Texts& texts);
  ~QtBatchRunner() override;

  /// Runs `work` on a thread of its own and the window's event loop until it ends. The progress window is not
  /// modal: the window's input is held back by this runner, and the window still hears a close, which cancels
  /// the batch. When no thread can be started, `work` runs on the calling thread instead.
  void Run(BatchProgress& progress, const std::function<void()>& work) override;

  /// The desktop session is ending (Qt's session manager asks the program to save its data): cancels the running
  /// batch, as closing the window does, and returns once it has stopped. Nothing when no batch runs.
  void EndSession();

  /// True once the window was asked to close while a batch ran: it closes when the batch has stopped.
  bool close_requested() const { return close_requested_; }

  /// How the batch's thread is started (std::thread by default).
  void set_thread_starter(ThreadStarter starter) { start_thread_ = std::move(starter); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  /// Asks the running batch to stop; the progress window says so until the batch has stopped.
  void Cancel();

  QWidget& window_;
  const Texts& texts_;
  ThreadStarter start_thread_;
  BatchProgress* running_ = nullptr;
  ProgressWindow* progress_window_ = nullptr;
  bool close_requested_ = false;
  std::mutex ended_mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = true;  // the batch's thread has finished its work (or none runs)
};

}  // namespace qm
