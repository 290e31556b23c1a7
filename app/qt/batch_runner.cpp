#include "app/qt/batch_runner.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <thread>

#include "app/qt/byte_text.h"
#include "rename/texts.h"

namespace qm {

QtBatchRunner::QtBatchRunner(QWidget& window, const Texts& texts) : window_(window), texts_(texts) {}

void QtBatchRunner::Run(BatchProgress& progress, const std::function<void()>& work) {
  close_requested_ = false;
  running_ = &progress;
  qApp->installEventFilter(this);  // input to the main window is held back while the batch runs

  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });

  QProgressDialog dialog(&window_);
  dialog.setObjectName(QStringLiteral("progress"));
  dialog.setWindowTitle(FromUtf8(texts_.progress_title));
  dialog.setCancelButtonText(FromUtf8(texts_.cancel));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(std::numeric_limits<int>::max());  // shown by the timer below, not by setValue
  dialog.setMinimumWidth(420);
  QObject::connect(&dialog, &QProgressDialog::canceled, [&progress] { progress.stop = true; });
  QObject::connect(&dialog, &QDialog::rejected, [&progress] { progress.stop = true; });  // Esc
  const auto refresh = [&] {
    const size_t total = progress.total;
    const size_t done = progress.done;
    const auto [old_name, new_name] = progress.Current();
    dialog.setMaximum(static_cast<int>(std::min<size_t>(total, std::numeric_limits<int>::max())));
    dialog.setValue(static_cast<int>(std::min<size_t>(done, std::numeric_limits<int>::max())));
    std::string text = FillCounts(texts_.progress_count, {done, total});
    text += '\n' + old_name + ' ' + Fill(texts_.progress_new_name, {new_name});
    dialog.setLabelText(BytesToText(text, false));
  };
  QTimer refresher;
  QObject::connect(&refresher, &QTimer::timeout, refresh);
  refresher.start(100);
  QTimer::singleShot(kShowAfterMs, &dialog, [&] {
    refresh();
    dialog.show();
  });

  loop.exec();
  worker.join();
  refresher.stop();
  dialog.hide();
  qApp->removeEventFilter(this);
  running_ = nullptr;
  if (error) std::rethrow_exception(error);
}

bool QtBatchRunner::eventFilter(QObject* watched, QEvent* event) {
  if (running_ == nullptr || !watched->isWidgetType()) return QObject::eventFilter(watched, event);
  QWidget* widget = static_cast<QWidget*>(watched);
  if (widget->window() != &window_) return QObject::eventFilter(watched, event);  // the progress dialog answers
  switch (event->type()) {
    case QEvent::Close:
      if (widget == &window_) {
        running_->stop = true;  // cancel first; the window closes once the batch has stopped
        close_requested_ = true;
        event->ignore();
        return true;
      }
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::Drop: return true;
    default: return QObject::eventFilter(watched, event);
  }
}

}  // namespace qm
