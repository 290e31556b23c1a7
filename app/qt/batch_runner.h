#pragma once
// Runs a batch's file operations on a thread of their own while the Linux window keeps painting: the window takes
// no clicks or keys meanwhile, a progress dialog with a cancel button appears when the batch lasts, and closing
// the window cancels the batch first.
#include <QObject>
#include <QPointer>
#include <atomic>

#include "rename/env.h"

class QWidget;

namespace qm {

class QtBatchRunner : public QObject, public BatchRunner {
 public:
  /// How long a batch runs before the progress dialog appears.
  static constexpr int kShowAfterMs = 500;

  QtBatchRunner(QWidget& window, const Texts& texts);
  void Run(BatchProgress& progress, const std::function<void()>& work) override;

  /// True once the window was asked to close while a batch ran: it closes when the batch has stopped.
  bool close_requested() const { return close_requested_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  const Texts& texts_;
  BatchProgress* running_ = nullptr;
  bool close_requested_ = false;
};

}  // namespace qm
