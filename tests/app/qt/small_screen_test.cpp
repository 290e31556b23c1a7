// The Linux window on the screen it is given (ctest runs this on offscreen screens of 800 x 600 and 1024 x 768,
// at the desktop's scale and with QT_SCALE_FACTOR=2): where the screen's available area holds the window with its
// frame, the window is exactly as made; where it does not, the window takes that area and scrolls its fixed
// layout, and every control can still be reached by Tab, scrolled into view and clicked. Each case says which of
// the two it saw. The clicks go through Qt's own dispatch (the window's QPA interface), so a control hidden under
// a scroll bar or outside the window would not get them; the actions answer through fakes, never a modal box.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <cmath>

#include "app/qt/main_window.h"
#include "platform/file_system-posix.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace {

// The frame and title bar that the window leaves room for, as on Windows at 96 dots per inch.
const QSize kFrame(qm::kWindowWidth - qm::kClientWidth, qm::kWindowHeight - qm::kClientHeight);

}  // namespace

class SmallScreenTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qm::FileSystem> files_ = qm::MakePosixFileSystem();
  qm::testing::FakeDialogs dialogs_;
  qm::testing::FakeClock clock_;
  std::unique_ptr<qm::testing::TempDir> dir_;
  std::unique_ptr<qm::MainWindow> window_;
  const QFont default_font_ = QApplication::font();
  double scale_ = 1;  // the layout's scale: the window's font against the 12 pixels it was made for

  QWidget* W(const char* name) { return window_->control(name); }

  // Opens the window with the desktop font `pixels` high (0: Qt's default), as a larger desktop font scales it.
  void Open(int pixels) {
    QFont font = default_font_;
    if (pixels > 0) font.setPixelSize(pixels);
    QApplication::setFont(font);
    dir_ = std::make_unique<qm::testing::TempDir>();
    dir_->Write("a.txt", "a");
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, dir_->str());
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const double font_pixels = pixels > 0 ? pixels : default_font_.pointSizeF() * window_->logicalDpiY() / 72.0;
    scale_ = std::max(1.0, font_pixels / 12.0);
  }

  QSize LayoutSize() const {
    return QSize(int(std::lround(qm::kClientWidth * scale_)), int(std::lround(qm::kClientHeight * scale_)));
  }
  QRect Place(size_t i) const {
    const qm::ControlSpec& row = qm::ControlTable()[i];
    const auto at = [this](int length) { return int(std::lround(length * scale_)); };
    return QRect(at(row.left), at(row.top), at(row.left + row.width) - at(row.left),
                 at(row.top + row.height) - at(row.top));
  }
  bool ScreenHoldsTheWindow() const {
    const QSize room = window_->screen()->availableGeometry().size();
    const QSize outer = LayoutSize() + kFrame;
    return outer.width() <= room.width() && outer.height() <= room.height();
  }
  void SaySize(bool scrolls) {
    const QRect area = window_->screen()->availableGeometry();
    qInfo("screen %dx%d (device pixel ratio %g), layout scale %g: the window is %dx%d, %s", area.width(),
          area.height(), window_->devicePixelRatioF(), scale_, window_->width(), window_->height(),
          scrolls ? "scrolling its layout" : "as made");
  }
  QList<QScrollBar*> WindowScrollBars() const {
    return window_->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly);
  }
  // The part of the window that shows the layout: the window less its scroll bars, and only what lies on the
  // screen's available area.
  QRect View() const {
    const QRect area = window_->screen()->availableGeometry();
    QRect view = window_->rect() & QRect(window_->mapFromGlobal(area.topLeft()), area.size());
    for (QScrollBar* bar : WindowScrollBars()) {
      if (bar->orientation() == Qt::Vertical) view.setRight(bar->x() - 1);
      if (bar->orientation() == Qt::Horizontal) view.setBottom(bar->y() - 1);
    }
    return view;
  }
  // Whether `control` shows as much as it can: whole, or where it is larger than the view, over all of the view
  // in that direction.
  bool Shows(QWidget* control) const {
    const QRect place = control->geometry(), shown = place & View();
    return shown.width() == std::min(place.width(), View().width()) &&
           shown.height() == std::min(place.height(), View().height());
  }
  QScrollBar* Bar(Qt::Orientation orientation) const {
    for (QScrollBar* bar : WindowScrollBars())
      if (bar->orientation() == orientation) return bar;
    return nullptr;
  }
  // Scrolls with the window's scroll bars, a step at a time as their arrows do, until `control` shows whole.
  bool ScrollBarsBringIntoView(QWidget* control) {
    for (int step = 0; step < 400 && !Shows(control); ++step) {
      const QRect place = control->geometry(), view = View();
      // Towards the control's near edge, or its far one; a control larger than the view stops once it covers it.
      const auto step_towards = [](QScrollBar* bar, int near, int far, int view_near, int view_far) {
        if (bar == nullptr) return;
        if (near < view_near && far < view_far) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        if (far > view_far && near > view_near) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      };
      step_towards(Bar(Qt::Vertical), place.top(), place.bottom(), view.top(), view.bottom());
      step_towards(Bar(Qt::Horizontal), place.left(), place.right(), view.left(), view.right());
    }
    return Shows(control);
  }
  // Where the layout is under the window: the offset of every control from its place.
  QPoint Offset() const { return window_->control(0)->pos() - Place(0).topLeft(); }

  // A turn of the wheel by `degrees` (negative: towards the user) at `at`, through the window's QPA interface,
  // which takes the screen's own pixels.
  void Wheel(QPoint at, int degrees) {
    const qreal native = window_->windowHandle()->devicePixelRatio();
    QWindowSystemInterface::handleWheelEvent(window_->windowHandle(), QPointF(at) * native,
                                             QPointF(window_->mapToGlobal(at)) * native, QPoint(),
                                             QPoint(0, degrees * 8));
    QWindowSystemInterface::flushWindowSystemEvents();
  }

  void ScaleRows() {
    QTest::addColumn<int>("pixels");
    QTest::newRow("desktop font") << 0;
    QTest::newRow("font twice the size") << 24;
  }

 private slots:
  void cleanup() {
    window_.reset();
    QApplication::setFont(default_font_);
    dialogs_ = qm::testing::FakeDialogs();
  }

  void fitsTheScreenOrIsAsMade_data() { ScaleRows(); }
  void fitsTheScreenOrIsAsMade() {
    QFETCH(int, pixels);
    Open(pixels);
    const bool small = !ScreenHoldsTheWindow();
    SaySize(small);
    QCOMPARE(window_->scrolls(), small);
    QCOMPARE(window_->minimumSize(), window_->maximumSize());  // a fixed size either way
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window_.get());
    const std::vector<size_t> reading = qm::ReadingOrder();
    for (size_t i = 0; i < reading.size(); ++i)  // the controls in reading order, the window's scroll bars after them
      QCOMPARE(frame->child(int(i))->object(), static_cast<QObject*>(window_->control(reading[i])));
    if (!small) {  // exactly as it has always been: no scroll bar, the table's places
      QCOMPARE(window_->size(), LayoutSize());
      QVERIFY(WindowScrollBars().isEmpty());
      QCOMPARE(frame->childCount(), int(qm::kControlCount));
      for (size_t i = 0; i < qm::kControlCount; ++i) QCOMPARE(window_->control(i)->geometry(), Place(i));
      return;
    }
    // Within the available area, frame included, and no larger than the layout with its scroll bars.
    const QRect area = window_->screen()->availableGeometry();
    const QSize outer = window_->size() + kFrame;
    QVERIFY(outer.width() <= area.width() && outer.height() <= area.height());
    QVERIFY(window_->x() >= area.left() && window_->y() >= area.top());
    QVERIFY(window_->x() + outer.width() <= area.right() + 1 && window_->y() + outer.height() <= area.bottom() + 1);
    QVERIFY(!WindowScrollBars().isEmpty());
    QCOMPARE(frame->childCount(), int(qm::kControlCount) + int(WindowScrollBars().size()));
    // Every control keeps its size and its place within the layout: all are moved by the same offset.
    for (size_t i = 0; i < qm::kControlCount; ++i) {
      QCOMPARE(window_->control(i)->size(), Place(i).size());
      QCOMPARE(window_->control(i)->pos() - Place(i).topLeft(), Offset());
    }
    QCOMPARE(QApplication::focusWidget(), W("按钮1"));
    QVERIFY(Shows(W("按钮1")));
  }

  // Tab visits the whole cycle, and each control that takes the focus shows whole.
  void tabScrollsTheFocusIntoView_data() { ScaleRows(); }
  void tabScrollsTheFocusIntoView() {
    QFETCH(int, pixels);
    Open(pixels);
    SaySize(window_->scrolls());
    QStringList visited;
    for (size_t step = 0; step < 2 * qm::TabCycle().size(); ++step) {
      QWidget* focus = QApplication::focusWidget();
      QVERIFY(focus != nullptr);
      visited << focus->objectName();
      QVERIFY2(Shows(focus), focus->objectName().toUtf8());
      QTest::keyClick(focus, step < qm::TabCycle().size() ? Qt::Key_Tab : Qt::Key_Backtab,
                      step < qm::TabCycle().size() ? Qt::NoModifier : Qt::ShiftModifier);
    }
    for (const char* name : {"按钮1", "按钮2", "编辑框3", "编辑框4", "编辑框1", "按钮3", "按钮4", "按钮5"})
      QVERIFY2(visited.contains(QString::fromUtf8(name)), name);
  }

  // Each control, scrolled into view with the window's scroll bars, takes a click at the centre of what shows of
  // it, through Qt's dispatch: a button runs its action, an enabled box takes the focus; a label and a disabled
  // box are what lies under the pointer there.
  void everyControlCanBeScrolledIntoViewAndClicked_data() { ScaleRows(); }
  void everyControlCanBeScrolledIntoViewAndClicked() {
    QFETCH(int, pixels);
    Open(pixels);
    SaySize(window_->scrolls());
    for (size_t i : qm::ReadingOrder()) {
      QWidget* control = window_->control(i);
      const QByteArray name = control->objectName().toUtf8();
      QVERIFY2(ScrollBarsBringIntoView(control), name);
      const QPoint centre = (control->geometry() & View()).center();  // of the part that shows
      QWidget* under = window_->childAt(centre);
      QVERIFY2(under == control || control->isAncestorOf(under), name);
      auto* button = qobject_cast<QPushButton*>(control);
      int clicks = 0;
      if (button) connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
      QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
      if (button) {
        QVERIFY2(clicks == 1, name);
        disconnect(button, &QPushButton::clicked, this, nullptr);
      } else if (!qobject_cast<QLabel*>(control) && control->isEnabled()) {
        QVERIFY2(QApplication::focusWidget() == control, name);
      }
    }
    QVERIFY(!dialogs_.messages.empty());  // the run button's batch (of no names) ended with its message
  }

  // The wheel over a list scrolls the list, also at its end, and never the window; over anything else it
  // scrolls the window.
  void wheelScrollsTheListUnderItOrTheWindow() {
    Open(24);
    SaySize(window_->scrolls());
    if (!window_->scrolls()) {
      qInfo("this screen holds the window at twice the font: the wheel has no window to scroll here");
      return;
    }
    auto* list = static_cast<QPlainTextEdit*>(W("编辑框3"));
    QStringList names;
    for (int i = 0; i < 500; ++i) names << QStringLiteral("name %1.txt").arg(i);
    list->setPlainText(names.join(QChar('\n')));
    QVERIFY(ScrollBarsBringIntoView(list));
    const QPoint over_list = list->geometry().center();
    const QPoint window_at = Offset();
    Wheel(over_list, -15);
    QVERIFY(list->verticalScrollBar()->value() > 0);
    QCOMPARE(Offset(), window_at);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    Wheel(over_list, -15);
    QCOMPARE(Offset(), window_at);

    // Over the label above the list (and the window's background), the window scrolls.
    QWidget* label = W("标签3");
    QVERIFY(ScrollBarsBringIntoView(label));
    QScrollBar* down = Bar(Qt::Vertical);
    QVERIFY(down != nullptr);
    const int before = down->value();
    Wheel(label->geometry().center(), before < down->maximum() ? -15 : 15);
    QVERIFY(down->value() != before);
    QCOMPARE(Offset(), QPoint(Offset().x(), -down->value()));
  }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
