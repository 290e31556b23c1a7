// A long batch in the Linux window, through the real widgets (offscreen) and real directories: the progress
// dialog appears once the batch lasts, its count rises, the window keeps painting and takes no input, cancel
// stops the batch with each file either renamed or untouched, and closing the window cancels first.
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "app/qt/dialogs.h"
#include "app/qt/main_window.h"
#include "modal_answerer.h"
#include "platform/file_system-posix.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

using qm::Box;
using qm::testing::ModalAnswerer;
using qm::testing::TempDir;

namespace {

// The real file system, with each rename taking a while, as on a slow disk.
class SlowFileSystem : public qm::FileSystem {
 public:
  explicit SlowFileSystem(qm::FileSystem& real) : real_(real) {}
  std::unique_ptr<qm::DirectorySearch> FindFirst(const std::string& p, std::string_view suffix, qm::FindEntry* e, std::string* r) override {
    return real_.FindFirst(p, suffix, e, r);
  }
  bool Move(const std::string& from, const std::string& to, std::string* reason) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return real_.Move(from, to, reason);
  }
  bool Copy(const std::string& from, const std::string& to, std::string* reason) override {
    return real_.Copy(from, to, reason);
  }
  bool WriteFile(const std::string& p, std::string_view b, std::string* r) override { return real_.WriteFile(p, b, r); }
  bool Identify(const std::string& path, qm::FileId* id) override { return real_.Identify(path, id); }
  bool IgnoresCase(const std::string& folder) override { return real_.IgnoresCase(folder); }
  bool IsFolder(const std::string& path) override { return real_.IsFolder(path); }
  bool FlushFolders(std::string* reason) override { return real_.FlushFolders(reason); }
  int delay_ms = 10;

 private:
  qm::FileSystem& real_;
};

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
  std::unique_ptr<qm::FileSystem> real_ = qm::MakePosixFileSystem();
  SlowFileSystem files_{*real_};
  qm::QtDialogs dialogs_;
  qm::testing::FakeClock clock_;
  std::unique_ptr<qm::MainWindow> window_;
  std::unique_ptr<TempDir> dir_;

  // Fills the folder with `count` files and the boxes with their renames f<i> → g<i>.
  void Prepare(int count) {
    std::string old_names, new_names;
    for (int i = 0; i < count; ++i) {
      dir_->Write("f" + std::to_string(i), std::to_string(i));
      old_names += "f" + std::to_string(i) + "\r\n";
      new_names += "g" + std::to_string(i) + "\r\n";
    }
    window_->controls().SetText(Box::Folder, dir_->str());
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
    window_ = qm::CreateMainWindow(dialogs_, files_, clock_, "/");
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void cleanup() {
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
    StartBatch();
    QVERIFY(!seen);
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
};

QTEST_MAIN(BatchProgressTest)
#include "batch_progress_test.moc"
