#include "app/qt/batch_runner.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>

#include "app/qt/byte_text.h"
#include "app/qt/session_inhibitor.h"
#include "rename/texts.h"

namespace qm {

// The progress window of a batch: the count, the old name, the new name under it (each name shortened in the
// middle to the window's width), a bar and the cancel button. Cancel, Esc and its close box ask the batch to stop;
// the window then says that it is cancelling and stays until the batch has stopped.
class ProgressWindow : public QProgressDialog {
 public:
  ProgressWindow(QWidget& owner, const Texts& texts, std::function<void()> cancel)
      : QProgressDialog(&owner), texts_(texts), cancel_(std::move(cancel)) {
    setObjectName(QStringLiteral("progress"));
    setWindowTitle(FromUtf8(texts_.progress_title));
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setLabel(label_);
    button_ = new QPushButton(FromUtf8(texts_.cancel), this);
    setCancelButton(nullptr);  // takes the first button's Esc shortcut with it: two would cancel each other out
    setCancelButton(button_);
    // The dialog's own answer to a cancel hides it at once; here a cancel only asks the batch to stop.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    connect(this, &QProgressDialog::canceled, this, [this] { cancel_(); });
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(std::numeric_limits<int>::max());  // shown by the runner's timer, not by setValue
    // As wide as it was made to be, but never wider than the screen; its height fits the three lines.
    int width = QtBatchRunner::kProgressWidth;
    if (const QScreen* screen = owner.screen()) width = std::min(width, screen->availableGeometry().width());
    label_->setText(QStringLiteral("\n\n"));
    setFixedWidth(width);
    resize(width, sizeHint().height());
  }

  void Show(size_t done, size_t total, const std::string& old_name, const std::string& new_name) {
    setMaximum(static_cast<int>(std::min<size_t>(total, std::numeric_limits<int>::max())));
    setValue(static_cast<int>(std::min<size_t>(done, std::numeric_limits<int>::max())));
    count_ = FromUtf8(FillCounts(texts_.progress_count, {done, total}));
    old_name_ = BytesToText(old_name, false);
    // The text around the slot is whole UTF-8: the name's bytes keep their own meaning inside it.
    new_name_ = BytesToText(Fill(texts_.progress_new_name, {new_name}), false);
    ShowLines();
  }

  void ShowCancelling() { button_->setText(FromUtf8(texts_.cancelling)); }

 protected:
  void reject() override { cancel_(); }  // Esc
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    cancel_();
  }
  void resizeEvent(QResizeEvent* event) override {
    QProgressDialog::resizeEvent(event);
    ShowLines();
  }

 private:
  void ShowLines() {
    if (label_ == nullptr) return;
    const int width = std::max(1, label_->contentsRect().width());
    const QFontMetrics metrics = label_->fontMetrics();
    label_->setText(count_ + QLatin1Char('\n') + metrics.elidedText(old_name_, Qt::ElideMiddle, width) +
                    QLatin1Char('\n') + metrics.elidedText(new_name_, Qt::ElideMiddle, width));
  }

  const Texts& texts_;
  std::function<void()> cancel_;
  QLabel* label_ = nullptr;
  QPushButton* button_ = nullptr;
  QString count_, old_name_, new_name_;
};

QtBatchRunner::QtBatchRunner(QWidget& window, const Texts& texts)
    : window_(window), texts_(texts), start_thread_([](std::function<void()> body) { return std::thread(body); }) {
  // Direct: the session manager waits for the answer inside this call.
  connect(
      qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { EndSession(); },
      Qt::DirectConnection);
}

QtBatchRunner::~QtBatchRunner() = default;

void QtBatchRunner::Run(BatchProgress& progress, const std::function<void()>& work) {
  close_requested_ = false;
  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker;
  ended_ = false;
  try {
    worker = start_thread_([&] {
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(ended_mutex_);
        ended_ = true;
      }
      ended_changed_.notify_all();
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
  }
  if (!worker.joinable()) {  // no thread to be had: the batch runs here, the window waiting for it
    ended_ = true;
    work();
    return;
  }
  const SessionInhibitor inhibitor(texts_, [this] { Cancel(); });  // sleep held off, shutdown delayed till the end

  ProgressWindow dialog(window_, texts_, [this] { Cancel(); });
  running_ = &progress;
  progress_window_ = &dialog;
  qApp->installEventFilter(this);  // input to the main window is held back while the batch runs
  const auto refresh = [&] {
    const auto [old_name, new_name] = progress.Current();
    dialog.Show(progress.done, progress.total, old_name, new_name);
  };
  QTimer refresher;
  QObject::connect(&refresher, &QTimer::timeout, refresh);
  refresher.start(100);
  QTimer::singleShot(kShowAfterMs, &dialog, [&] {
    refresh();
    if (progress.stop) dialog.ShowCancelling();  // the window was closed before this showed
    dialog.show();
  });

  loop.exec();
  worker.join();
  refresher.stop();
  qApp->removeEventFilter(this);
  running_ = nullptr;
  progress_window_ = nullptr;
  dialog.hide();
  if (error) std::rethrow_exception(error);
}

void QtBatchRunner::Cancel() {
  if (running_ == nullptr) return;
  running_->stop = true;
  if (progress_window_ != nullptr) progress_window_->ShowCancelling();
}

void QtBatchRunner::EndSession() {
  if (running_ == nullptr) return;
  Cancel();
  // The batch's thread needs nothing from this one to stop: it is waited for here, where the session manager
  // waits for the answer.
  std::unique_lock<std::mutex> lock(ended_mutex_);
  ended_changed_.wait(lock, [this] { return ended_; });
}

bool QtBatchRunner::eventFilter(QObject* watched, QEvent* event) {
  if (running_ == nullptr || !watched->isWidgetType()) return QObject::eventFilter(watched, event);
  QWidget* widget = static_cast<QWidget*>(watched);
  if (widget->window() != &window_) return QObject::eventFilter(watched, event);  // the progress window answers
  switch (event->type()) {
    case QEvent::Close:
      if (widget == &window_) {
        Cancel();  // the window closes once the batch has stopped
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
