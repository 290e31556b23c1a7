// A long batch in the Linux window, through the real widgets (offscreen) and real directories: the progress
// dialog appears once the batch lasts, its count rises, the window keeps painting and takes no input, cancel
// stops the batch with each file either renamed or untouched, and closing the window cancels first.
#include <private/qguiapplication_p.h>
#include <qpa/qwindowsysteminterface.h>
#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <limits>
#include <system_error>
#include <thread>

#include "app/qt/dialogs.h"
#include "app/qt/main_window.h"
#include "app/qt/session_inhibitor.h"
#include "modal_answerer.h"
#include "platform/file_system-posix.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"

using qm::Box;
using qm::testing::ModalAnswerer;
using qm::testing::TempDir;

namespace {

// The real primitives, with each rename taking a while, as on a slow disk. The batch's cancel reaches them as it
// reaches a copy in flight (FilePrimitives::stop).
class SlowPrimitives : public qm::testing::SteppedPrimitives {
 public:
  SlowPrimitives() : SteppedPrimitives(qm::MakePosixPrimitives()) {}
  qm::Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    const int moving = ++moving_now;
    for (int most = most_moving_at_once; moving > most && !most_moving_at_once.compare_exchange_weak(most, moving);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // The pair stays in flight while the test holds it, and waits at the gate until the test opens it or the
    // batch is cancelled.
    const int number = started++;
    while (hold || (number >= gate && !(stop() && *stop()))) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held = false;
    moved_on = std::this_thread::get_id();
    const qm::Renamed renamed = SteppedPrimitives::Rename(from, to, reason);
    --moving_now;
    return renamed;
  }
  std::atomic<int> delay_ms{10};
  // The number of renames let through; the next waits until the test raises it or cancels the batch. A long
  // batch thus stands still with its progress window up, however slowly the machine runs, until the test acts.
  std::atomic<int> gate{std::numeric_limits<int>::max()}, started{0};
  std::atomic<bool> hold{false}, held{false};
  std::atomic<int> moving_now{0}, most_moving_at_once{0};
  std::thread::id moved_on;  // the thread of the last rename, read once the batch has ended
};

// The program's message box, noting whether the main window was still open when each message showed.
class WatchingDialogs : public qm::QtDialogs {
 public:
  void ShowMessage(std::string_view text, std::string_view caption) override {
    window_open_at_message.push_back(window != nullptr && window->isVisible());
    QtDialogs::ShowMessage(text, caption);
  }
  QWidget* window = nullptr;
  std::vector<bool> window_open_at_message;
};

// Presses a button as a screen reader does, through its accessible action.
void PressAccessibly(QWidget* button) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
  QVERIFY(accessible != nullptr && accessible->actionInterface() != nullptr);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class BatchProgressTest : public QObject {
  Q_OBJECT

 private:
  qm::testing::FilesOver<SlowPrimitives> slow_;
  SlowPrimitives& files_ = *slow_.primitives;
  WatchingDialogs dialogs_;
  qm::testing::FakeClock clock_;
  std::unique_ptr<qm::MainWindow> window_;
  std::unique_ptr<TempDir> dir_;

  // Fills the folder with `count` files and the boxes with their renames f<i> → g<i>, or with names of
  // `name_length` bytes that end in the number.
  void Prepare(int count, size_t name_length = 0) {
    std::string old_names, new_names;
    for (int i = 0; i < count; ++i) {
      const std::string number = std::to_string(i);
      const std::string filler(std::max(name_length, number.size() + 1) - number.size() - 1, 'x');
      const std::string old_name = name_length ? filler + "f" + number : "f" + number;
      dir_->Write(old_name, number);
      old_names += old_name + "\r\n";
      new_names += (name_length ? filler + "g" + number : "g" + number) + "\r\n";
    }
    window_->controls().SetText(Box::Folder, dir_->str());
    // A long batch stops before its seventh rename, with its progress window up once half a second has gone,
    // until the test cancels it or opens the gate.
    files_.started = 0;
    files_.gate = count > 20 ? 6 : std::numeric_limits<int>::max();
    window_->controls().SetText(Box::OldNames, old_names);
    window_->controls().SetText(Box::NewNames, new_names);
  }
  QProgressDialog* Progress() { return window_->findChild<QProgressDialog*>(QStringLiteral("progress")); }
  void StartBatch() { static_cast<QPushButton*>(window_->control("按钮4"))->click(); }
  // Each file is renamed or untouched, and the counts of the end message match the folder.
  void CheckFolderMatches(const QString& message, int count) {
    int renamed = 0, untouched = 0;
    for (int i = 0; i < count; ++i) {
      const bool g = dir_->Read("g" + std::to_string(i)) == std::to_string(i);
      const bool f = dir_->Read("f" + std::to_string(i)) == std::to_string(i);
      QVERIFY(g != f);
      ++(g ? renamed : untouched);
    }
    QVERIFY2(renamed > 0 && untouched > 0, qPrintable(message));
    QCOMPARE(message, QStringLiteral("已取消：完成 %1 个，失败 0 个，未处理 %2 个").arg(renamed).arg(untouched));
  }

 private slots:
  void init() {
    files_.delay_ms = 10;
    dir_ = std::make_unique<TempDir>();
    window_ = qm::CreateMainWindow(dialogs_, slow_.files, clock_, "/");
    dialogs_.window = window_.get();
    dialogs_.window_open_at_message.clear();
    files_.most_moving_at_once = 0;
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void cleanup() {
    files_.hold = false;
    dialogs_.window = nullptr;
    window_.reset();
    dir_.reset();
  }

  void longBatchShowsProgressKeepsPaintingAndCancels() {
    const int count = 400;
    Prepare(count);
    ModalAnswerer answerer;
    PaintCounter counter;
    window_->installEventFilter(&counter);
    int first_value = -1, later_value = -1, paints_while_running = 0;
    bool read_names_ran = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QProgressDialog* progress = Progress();
      if (progress == nullptr || !progress->isVisible()) return;
      if (first_value < 0) {
        first_value = progress->value();
        files_.gate = first_value + 12;  // the batch goes on while the window is watched
        counter.paints = 0;
        window_->update();  // the window must still paint while the pairs run
        const std::string listed = window_->controls().Text(Box::OldNames);
        QTest::mouseClick(window_->control("按钮1"), Qt::LeftButton);  // a click the window must not take
        read_names_ran = window_->controls().Text(Box::OldNames) != listed;
        return;
      }
      if (progress->value() > first_value + 5 && later_value < 0) {
        later_value = progress->value();
        paints_while_running = counter.paints;
        QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);  // cancel
      }
    });
    driver.start(20);
    StartBatch();  // returns when the batch has ended and its message was answered
    driver.stop();
    QVERIFY(first_value >= 0);
    QVERIFY(later_value > first_value);
    QVERIFY(paints_while_running > 0);
    QVERIFY(!Progress() || !Progress()->isVisible());
    QCOMPARE(answerer.messages.size(), 1);
    CheckFolderMatches(answerer.messages[0].text, count);
    QVERIFY(!read_names_ran);
  }

  void shortBatchShowsNothingNew() {
    files_.delay_ms = 0;
    Prepare(20);
    ModalAnswerer answerer;
    bool seen = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] { seen = seen || (Progress() && Progress()->isVisible()); });
    watcher.start(5);
    QElapsedTimer took;
    took.start();
    StartBatch();
    // Only a batch that ended within the half second says anything: on a machine busy enough to hold 20
    // renames up for longer, the window was due.
    if (took.elapsed() < qm::QtBatchRunner::kShowAfterMs)
      QVERIFY(!seen);
    else
      qInfo("not shown this time: the 20 renames took %lld ms on a busy machine", took.elapsed());
    QCOMPARE(answerer.messages.size(), 1);
    QCOMPARE(answerer.messages[0].text, QStringLiteral("处理结束"));
  }

  void escapeInTheProgressDialogCancels() {
    Prepare(400);
    ModalAnswerer answerer;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (Progress() && Progress()->isVisible() && Progress()->value() > 3) QTest::keyClick(Progress(), Qt::Key_Escape);
    });
    driver.start(20);
    StartBatch();
    QCOMPARE(answerer.messages.size(), 1);
    CheckFolderMatches(answerer.messages[0].text, 400);
  }

  void closingTheWindowCancelsFirst() {
    Prepare(400);
    ModalAnswerer answerer;
    QTimer driver;
    bool closed_at_once = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (Progress() && Progress()->isVisible() && Progress()->value() > 3) {
        window_->close();
        closed_at_once = !window_->isVisible();
        driver.stop();
      }
    });
    driver.start(20);
    StartBatch();
    QVERIFY(!closed_at_once);
    QCOMPARE(answerer.messages.size(), 1);
    CheckFolderMatches(answerer.messages[0].text, 400);
    QVERIFY(!window_->isVisible());  // closed once the batch had stopped
  }
  // The desktop session ends during a batch: Qt's session manager asks the program to save its data (the call the
  // platform makes), and by the time that call returns the batch has been cancelled and has stopped, each file
  // renamed or untouched.
  void sessionEndCancelsAndWaitsForTheBatch() {
    const int count = 400;
    Prepare(count);
    ModalAnswerer answerer;
    QTimer driver;
    int answered = 0, moving_after = -1;
    std::set<std::string> names_after;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (Progress() && Progress()->isVisible() && Progress()->value() > 3) {
        driver.stop();
        static_cast<QGuiApplicationPrivate*>(QObjectPrivate::get(qApp))->commitData();
        ++answered;
        moving_after = files_.moving_now;
        names_after = dir_->Names();
      }
    });
    driver.start(20);
    StartBatch();
    QCOMPARE(answered, 1);
    QCOMPARE(moving_after, 0);
    QVERIFY(dir_->Names() == names_after);  // nothing was renamed once the answer was given
    QCOMPARE(answerer.messages.size(), 1);
    CheckFolderMatches(answerer.messages[0].text, count);
    QVERIFY(window_->isVisible());  // the session, not the program, decides whether the window goes
  }

  // logind's word that the machine is shutting down (the slot its signal reaches) stops the batch; its word that a
  // shutdown was called off does not.
  void shutdownFromLogindStopsTheBatch() {
    for (const bool starting : {true, false}) {
      int told = 0;
      qm::SessionInhibitor inhibitor(qm::ChineseTexts(), [&told] { ++told; });
      QVERIFY(QMetaObject::invokeMethod(&inhibitor, "PrepareForShutdown", Q_ARG(bool, starting)));
      QCOMPARE(told, starting ? 1 : 0);
    }
  }

  // Sleep and shutdown are held off while a batch runs and let go after it, as logind lists its inhibitors.
  void logindHoldsOffSleepAndShutdownDuringABatch() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))) {
      qInfo("not checked: the sleep and shutdown inhibitors (no logind on the system bus on this machine)");
      QCOMPARE(qm::SessionInhibitor(qm::ChineseTexts(), [] {}).held(), 0);  // and a batch goes on without them
      return;
    }
    const auto ours = [&bus] {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
      const QDBusMessage reply = bus.call(call);
      QStringList found;  // what:mode of each of this process's inhibitors
      const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
      list.beginArray();
      while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        if (pid == uint(QCoreApplication::applicationPid())) found << what + QLatin1Char(':') + mode;
      }
      list.endArray();
      found.sort();
      return found;
    };
    Prepare(400);
    ModalAnswerer answerer;
    QStringList during;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (Progress() && Progress()->isVisible()) {
        driver.stop();
        during = ours();
        Progress()->findChild<QPushButton*>()->click();
      }
    });
    driver.start(20);
    StartBatch();
    QCOMPARE(during, QStringList({QStringLiteral("shutdown:delay"), QStringLiteral("sleep:block")}));
    QCOMPARE(ours(), QStringList());
  }

  // A screen reader presses 读取名称 and the run button while a batch runs: neither action starts (the list stays
  // under the running batch, no second batch runs beside it), and the buttons keep their look.
  void actionsPressedThroughAccessibilityWaitForNoBatch() {
    Prepare(400);
    const std::string listed = window_->controls().Text(Box::OldNames);
    ModalAnswerer answerer;
    QElapsedTimer since_pressed;
    bool list_replaced = false, buttons_enabled = true;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QProgressDialog* progress = Progress();
      if (progress == nullptr || !progress->isVisible() || progress->value() < 3) return;
      if (!since_pressed.isValid()) {
        for (const char* name : {"按钮1", "按钮4", "按钮5"}) PressAccessibly(window_->control(name));
        since_pressed.start();
        return;
      }
      list_replaced = list_replaced || window_->controls().Text(Box::OldNames) != listed;
      for (const char* name : {"按钮1", "按钮4", "按钮5"})
        buttons_enabled = buttons_enabled && window_->control(name)->isEnabled();
      if (since_pressed.elapsed() > 400) {  // well past the press's own delay before its click
        driver.stop();
        QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
      }
    });
    driver.start(20);
    StartBatch();
    QVERIFY(since_pressed.isValid());
    QVERIFY(!list_replaced);
    QVERIFY(buttons_enabled);
    QCOMPARE(files_.most_moving_at_once.load(), 1);
    QCOMPARE(answerer.messages.size(), 1);  // this batch's own end, and nothing else
    CheckFolderMatches(answerer.messages[0].text, 400);
    QCOMPARE(window_->controls().Text(Box::OldNames), listed);
    // Once the batch has ended, the same press runs the action again.
    PressAccessibly(window_->control("按钮1"));
    QTRY_VERIFY(window_->controls().Text(Box::OldNames) != listed);
  }

  // The window system asks the window to close (its close box) while a batch runs, twice: the first cancels the
  // batch, the second adds nothing; the end message shows with the window still open, and then it closes.
  void closeFromTheWindowSystemCancelsThenCloses() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      qInfo(
          "No X server here: the close comes through Qt's window-system interface, as the window manager's "
          "WM_DELETE_WINDOW would; a real window manager is not asked.");
    Prepare(400);
    ModalAnswerer answerer;
    bool open_after_close = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (!Progress() || !Progress()->isVisible() || Progress()->value() < 3) return;
      driver.stop();
      for (int i = 0; i < 2; ++i)
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window_->windowHandle());
      open_after_close = window_->isVisible();
    });
    driver.start(20);
    StartBatch();
    QVERIFY(open_after_close);
    QCOMPARE(answerer.messages.size(), 1);
    CheckFolderMatches(answerer.messages[0].text, 400);
    QCOMPARE(dialogs_.window_open_at_message, std::vector<bool>{true});
    QVERIFY(!window_->isVisible());
  }

  // Names of 250 bytes: the progress window keeps its width, within the main window's and the screen's, its
  // cancel button on the screen; the count, the old name and the new name stand on lines of their own, each
  // name shortened in its middle to the window's width.
  void progressWindowFitsLongNames() {
    const size_t length = 250;
    Prepare(200, length);
    ModalAnswerer answerer;
    QString text;
    QRect frame, cancel, label;
    int line_widths[3] = {};
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QProgressDialog* progress = Progress();
      if (progress == nullptr || !progress->isVisible() || progress->value() < 3) return;
      driver.stop();
      auto* shown = progress->findChild<QLabel*>();
      auto* button = progress->findChild<QPushButton*>();
      text = shown->text();
      frame = progress->frameGeometry();
      label = shown->contentsRect();
      cancel = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
      const QStringList lines = text.split(QLatin1Char('\n'));
      for (int i = 0; i < 3 && i < lines.size(); ++i) line_widths[i] = shown->fontMetrics().horizontalAdvance(lines[i]);
      QTest::mouseClick(button, Qt::LeftButton);
    });
    driver.start(20);
    StartBatch();
    const QRect screen = window_->screen()->availableGeometry();
    if (screen.width() > qm::QtBatchRunner::kProgressWidth)
      qInfo(
          "The screen is %d pixels wide: a screen narrower than the progress window is not shown here (it is "
          "under Xvfb with a narrow screen, e.g. -screen 0 360x600x24 and -platform xcb).",
          screen.width());
    QVERIFY2(frame.width() <= std::min(window_->width() + 40, screen.width()),
             qPrintable(QString::number(frame.width())));
    QVERIFY(screen.contains(cancel));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^已完成 \\d+ / 200$")).match(lines[0]).hasMatch(),
             qPrintable(lines[0]));
    const QString filler(10, QLatin1Char('x'));
    QVERIFY2(lines[1].startsWith(filler) && lines[1].contains(QStringLiteral("…")) &&
                 QRegularExpression(QStringLiteral("f\\d+$")).match(lines[1]).hasMatch(),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("→ ") + filler) && lines[2].contains(QStringLiteral("…")) &&
                 QRegularExpression(QStringLiteral("g\\d+$")).match(lines[2]).hasMatch(),
             qPrintable(lines[2]));
    for (int width : line_widths) QVERIFY(width <= label.width());
    QCOMPARE(answerer.messages.size(), 1);
  }

  // Cancel while a pair is in flight: the progress window stays, saying that it is cancelling, for as long as
  // the pair goes on, and goes once the batch has stopped.
  void cancelSaysCancellingUntilTheBatchStops() {
    Prepare(400);
    ModalAnswerer answerer;
    enum { kRunning, kHolding, kCancelled, kReleased } stage = kRunning;
    QElapsedTimer since_cancel;
    int looks = 0, cancelling_looks = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QProgressDialog* progress = Progress();
      switch (stage) {
        case kRunning:
          if (progress != nullptr && progress->isVisible() && progress->value() >= 3) {
            files_.hold = true;
            stage = kHolding;
          }
          return;
        case kHolding:
          if (!files_.held) return;
          QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
          since_cancel.start();
          stage = kCancelled;
          [[fallthrough]];
        case kCancelled:
          ++looks;
          if (progress->isVisible() && progress->findChild<QPushButton*>()->text() == QStringLiteral("正在取消…"))
            ++cancelling_looks;
          if (since_cancel.elapsed() > 300) {
            files_.hold = false;
            stage = kReleased;
          }
          return;
        case kReleased: return;
      }
    });
    driver.start(20);
    StartBatch();
    QCOMPARE(int(stage), int(kReleased));
    QVERIFY(looks > 3);
    QCOMPARE(cancelling_looks, looks);
    QVERIFY(!Progress() || !Progress()->isVisible());
    QCOMPARE(answerer.messages.size(), 1);
    CheckFolderMatches(answerer.messages[0].text, 400);
  }

  // No thread can be started for the batch: it runs on the window's thread, its end message shows, and the
  // window goes on taking clicks and closes as usual.
  void batchWithoutAThreadRunsOnTheWindowsThread() {
    auto* runner = dynamic_cast<qm::QtBatchRunner*>(window_->env().runner);
    QVERIFY(runner != nullptr);
    runner->set_thread_starter([](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    files_.delay_ms = 0;
    Prepare(20);
    ModalAnswerer answerer;
    StartBatch();
    QCOMPARE(answerer.messages.size(), 1);
    QCOMPARE(answerer.messages[0].text, QStringLiteral("处理结束"));
    QCOMPARE(dir_->Read("g19"), "19");
    QVERIFY(files_.moved_on == std::this_thread::get_id());
    QVERIFY(Progress() == nullptr);  // a window that could not be painted meanwhile is not put up
    window_->controls().SetText(Box::OldNames, "");
    QTest::mouseClick(window_->control("按钮1"), Qt::LeftButton);  // the window still takes clicks
    QVERIFY(window_->controls().Text(Box::OldNames).find("g19") != std::string::npos);
    window_->close();
    QVERIFY(!window_->isVisible());
  }
};

QTEST_MAIN(BatchProgressTest)
#include "batch_progress_test.moc"
