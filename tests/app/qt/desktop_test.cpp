// The Linux window on a user's desktop, through its real Qt widgets (offscreen): what a screen reader is told
// (Qt's own accessibility interface; qt_atspi reads the same through AT-SPI), the scale that follows the desktop
// font, and the theme's colours.
#include <QAccessible>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QToolTip>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "app/qt/dialogs.h"
#include "app/qt/main_window.h"
#include "app/qt/translation.h"
#include "platform/file_system-posix.h"
#include "support/fake_window.h"

namespace {

QAccessibleInterface* Accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

QList<QObject*> Related(QAccessibleInterface* from, QAccessible::Relation relation) {
  QList<QObject*> objects;
  for (const auto& [other, kind] : from->relations(relation)) objects.push_back(other->object());
  return objects;
}

// A dark theme: light text on dark faces and boxes.
QPalette DarkPalette() {
  QPalette dark;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    dark.setColor(group, QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(group, QPalette::ButtonText, QColor(0xf0, 0xe0, 0x80));
    dark.setColor(group, QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(group, QPalette::Text, QColor(0xd0, 0xf0, 0xd0));
  }
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
  dark.setColor(QPalette::Disabled, QPalette::Base, QColor(0x30, 0x30, 0x30));
  return dark;
}

int Distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The colour of the ink in a widget's picture: the pixel that differs most from the background at its corner.
QColor Ink(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  const QColor background = image.pixelColor(0, 0);
  QColor ink = background;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (Distance(image.pixelColor(x, y), background) > Distance(ink, background)) ink = image.pixelColor(x, y);
  return ink;
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qm::FileSystem> files_ = qm::MakePosixFileSystem();
  qm::QtDialogs dialogs_;
  qm::testing::FakeClock clock_;
  std::unique_ptr<qm::MainWindow> window_;
  const QFont default_font_ = QApplication::font();
  const QPalette default_palette_ = QApplication::palette();

  const qm::Texts english_ = qm::TextsForLocale(QLocale(QStringLiteral("en_US")));

  void Open(const qm::Texts& texts = qm::ChineseTexts()) {
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, "/tmp", texts);
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  QWidget* W(const char* name) { return window_->control(name); }

  // Every label's text fits its rectangle as drawn (one line), every button's caption fits inside its margins,
  // and a line of text fits every edit box.
  void CheckNothingClips() {
    for (size_t i = 0; i < qm::kControlCount; ++i) {
      QWidget* control = window_->control(i);
      const QFontMetrics metrics(control->font());
      const QByteArray name = control->objectName().toUtf8();
      if (auto* label = qobject_cast<QLabel*>(control)) {
        const QRect text = metrics.boundingRect(QRect(0, 0, 10000, 1000), Qt::TextSingleLine, label->text());
        QVERIFY2(text.width() <= label->width() && text.height() <= label->height(), name);
      } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        QVERIFY2(metrics.horizontalAdvance(button->text()) + margin <= button->width(), name);
        QVERIFY2(metrics.height() <= button->height(), name);
      } else {
        const int frame = control->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control);
        QVERIFY2(metrics.height() + 2 * frame <= control->height(), name);
      }
    }
  }

 private slots:
  void initTestCase() {
    if (!QFontDatabase::writingSystems().contains(QFontDatabase::SimplifiedChinese))
      qInfo("no Chinese font installed (fonts-noto-cjk): text widths are measured on substitute glyphs");
  }
  void cleanup() {
    window_.reset();
    QApplication::setFont(default_font_);
    QApplication::setPalette(default_palette_);
  }

  void windowIsAFrameReadInTabOrder() {
    Open();
    QAccessibleInterface* frame = Accessible(window_.get());
    QCOMPARE(frame->role(), QAccessible::Window);
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Quindrel Morvask"));
    QCOMPARE(frame->childCount(), int(qm::kControlCount));

    // Tab from the first control visits exactly the enabled focusable children, in the children's order.
    QStringList readable_stops, tab_stops{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < frame->childCount(); ++i) {
      QAccessibleInterface* child = frame->child(i);
      QCOMPARE(frame->indexOfChild(child), i);
      QCOMPARE(child->parent()->object(), window_.get());
      const QAccessible::State state = child->state();
      if (state.focusable && !state.disabled) readable_stops << child->object()->objectName();
    }
    while (tab_stops.size() < readable_stops.size()) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      tab_stops << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(readable_stops, tab_stops);

    // Each label is read just before its box (or before another label of the same box), and is its label.
    int labels = 0;
    for (int i = 0; i < frame->childCount(); ++i) {
      QAccessibleInterface* child = frame->child(i);
      if (!qobject_cast<QLabel*>(child->object())) continue;
      ++labels;
      const QByteArray name = child->object()->objectName().toUtf8();
      QCOMPARE(child->role(), QAccessible::StaticText);
      const QList<QObject*> boxes = Related(child, QAccessible::Labelled);
      QVERIFY2(boxes.size() == 1, name);
      QVERIFY2(Related(Accessible(boxes[0]), QAccessible::Label).contains(child->object()), name);
      int next = i + 1;
      while (qobject_cast<QLabel*>(frame->child(next)->object())) ++next;
      QVERIFY2(frame->child(next)->object() == boxes[0], name);
    }
    QCOMPARE(labels, 6);
  }

  void boxesAndBrowseButtonsSayWhatTheyAreFor() {
    Open();
    auto text = [](QWidget* widget, QAccessible::Text kind) { return Accessible(widget)->text(kind); };
    QCOMPARE(text(W("编辑框1"), QAccessible::Name), QStringLiteral("文件后缀"));
    QCOMPARE(text(W("编辑框1"), QAccessible::Description), QStringLiteral("留空为全部文件；例如：txt"));
    QCOMPARE(text(W("编辑框5"), QAccessible::Name), QStringLiteral("选择目录"));
    QCOMPARE(text(W("编辑框5"), QAccessible::Description), QStringLiteral("留空则直接在当前文件夹重命名（可用 Ctrl+Z 撤销）"));
    // Both buttons show 浏览; what a screen reader hears tells them apart.
    QCOMPARE(static_cast<QPushButton*>(W("按钮2"))->text(), QStringLiteral("浏览"));
    QCOMPARE(text(W("按钮2"), QAccessible::Name), QStringLiteral("浏览：目录路径"));
    QCOMPARE(text(W("按钮2"), QAccessible::Description), QStringLiteral("选择要读取文件名的目录"));
    QCOMPARE(static_cast<QPushButton*>(W("按钮3"))->text(), QStringLiteral("浏览"));
    QCOMPARE(text(W("按钮3"), QAccessible::Name), QStringLiteral("浏览：存储目录"));
    QCOMPARE(text(W("按钮3"), QAccessible::Description), QStringLiteral("选择存储重命名文件的目录"));
    // The label with a line break inside is read as one line.
    QCOMPARE(text(W("标签4"), QAccessible::Name), QStringLiteral("文件后缀|留空为全部 如:txt或者jpg或者png"));
  }

  // Every button and box says what it does while the pointer rests on it, in the window's language, as one
  // sentence of its own; a label has no tooltip. The run button and the target box say how a batch is undone
  // (the target box also while it is disabled), and the run button, which has no other description, is described
  // by its tooltip to a screen reader.
  void tooltipsSayWhatEachButtonAndBoxDoes_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("target");
    QTest::newRow("Chinese") << false
                             << QStringLiteral("按下后立即执行。之后在任一按钮上按 Ctrl+Z，或右击窗口空白处，可撤销这一批。")
                             << QStringLiteral("留空：在原目录重命名（可用 Ctrl+Z 撤销）；填写：复制到此目录，原文件不动。");
    QTest::newRow("English") << true
                             << QStringLiteral("Runs at once. Afterwards, Ctrl+Z on any button, or a right click on the "
                                               "window, undoes the batch.")
                             << QStringLiteral("Empty: rename in place (Ctrl+Z undoes it). A folder: copy there under the "
                                               "new names; the originals stay.");
  }
  void tooltipsSayWhatEachButtonAndBoxDoes() {
    QFETCH(bool, english);
    QFETCH(QString, run);
    QFETCH(QString, target);
    Open(english ? english_ : qm::ChineseTexts());
    QCOMPARE(W("按钮4")->toolTip(), run);
    QCOMPARE(Accessible(W("按钮4"))->text(QAccessible::Description), run);
    QCOMPARE(W("编辑框5")->toolTip(), target);

    // What Qt sends a control when the pointer rests on it shows its tooltip, on the two disabled boxes too.
    for (const char* name : {"编辑框5", "编辑框2", "按钮4"}) {
      QWidget* control = W(name);
      const QPoint centre = control->rect().center();
      QHelpEvent rest(QEvent::ToolTip, centre, control->mapToGlobal(centre));
      QApplication::sendEvent(control, &rest);
      QVERIFY2(QToolTip::isVisible() && QToolTip::text() == control->toolTip(), name);
      QToolTip::hideText();
    }
    QVERIFY(!W("编辑框5")->isEnabled() && !W("编辑框2")->isEnabled());

    QSet<QString> tips;
    for (size_t i = 0; i < qm::kControlCount; ++i) {
      QWidget* control = window_->control(i);
      const QByteArray name = control->objectName().toUtf8();
      const QString tip = control->toolTip();
      if (qobject_cast<QLabel*>(control)) {
        QVERIFY2(tip.isEmpty(), name);
        continue;
      }
      QVERIFY2(!tip.isEmpty() && !tips.contains(tip), name);
      tips.insert(tip);
      const bool chinese =
          std::any_of(tip.begin(), tip.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
      QVERIFY2(chinese != english, name);
      QVERIFY2(tip.endsWith(english ? QChar('.') : QChar(u'。')), name);
      if (Accessible(control)->text(QAccessible::Description) != tip) {  // a description of its own comes first
        QVERIFY2(!control->accessibleDescription().isEmpty(), name);
      }
    }
  }

  void fontScalesTheWindow_data() {
    QTest::addColumn<QFont>("font");
    QTest::addColumn<double>("scale");
    QFont font = default_font_;
    QTest::newRow("default font") << font << 1.0;
    font.setPixelSize(9);
    QTest::newRow("smaller: as made") << font << 1.0;
    font.setPixelSize(15);
    QTest::newRow("15 px") << font << 1.25;
    font.setPixelSize(18);
    QTest::newRow("18 px") << font << 1.5;
    font.setPixelSize(25);
    QTest::newRow("25 px") << font << 25 / 12.0;
    font.setPointSizeF(13.5);  // 18 px at 96 dots per inch
    QTest::newRow("13.5 points") << font << 1.5;
  }
  void fontScalesTheWindow() {
    QFETCH(QFont, font);
    QFETCH(double, scale);
    QApplication::setFont(font);
    Open();
    if (font.pixelSize() <= 0 && window_->logicalDpiY() != 96) QSKIP("the screen's logical DPI is not 96");
    QCOMPARE(window_->size(), QSize(int(std::lround(qm::kClientWidth * scale)), int(std::lround(qm::kClientHeight * scale))));
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();  // centred, its title bar on the screen
    QVERIFY(window_->x() >= screen.left() && window_->y() >= screen.top());
    for (size_t i = 0; i < qm::kControlCount; ++i) {
      const qm::ControlSpec& row = qm::ControlTable()[i];
      const QRect expected(row.left * scale, row.top * scale, row.width * scale, row.height * scale);
      const QRect actual = window_->control(i)->geometry();
      const QByteArray name(row.name.data(), qsizetype(row.name.size()));
      QVERIFY2(std::abs(actual.left() - expected.left()) <= 1 && std::abs(actual.top() - expected.top()) <= 1 &&
                   std::abs(actual.width() - expected.width()) <= 1 && std::abs(actual.height() - expected.height()) <= 1,
               name);
    }
    QCOMPARE(W("按钮4")->font().pixelSize(), int(std::lround(24 * scale)));
    QVERIFY(W("按钮4")->font().bold());
    QCOMPARE(W("按钮1")->font().pixelSize(), font.pixelSize());
    CheckNothingClips();
  }

  // The English texts fit the geometry made for the Chinese ones, at the default font and at a larger one.
  void englishFitsToo_data() {
    QTest::addColumn<int>("pixels");
    QTest::newRow("default font") << 0;
    QTest::newRow("18 px") << 18;
  }
  void englishFitsToo() {
    QFETCH(int, pixels);
    QFont font = default_font_;
    if (pixels > 0) font.setPixelSize(pixels);
    QApplication::setFont(font);
    Open(english_);
    QCOMPARE(static_cast<QPushButton*>(W("按钮1"))->text(), QString::fromStdString(english_.read_button));
    CheckNothingClips();
  }

  void fontChangedWhileOpenRescales() {
    Open();
    QFont larger = default_font_;
    larger.setPixelSize(24);
    QApplication::setFont(larger);
    QTRY_COMPARE(window_->size(), QSize(2 * qm::kClientWidth, 2 * qm::kClientHeight));
    QCOMPARE(W("按钮4")->geometry(), QRect(96, 880, 832, 80));
    CheckNothingClips();
  }

  void darkThemeColoursTheText_data() {
    QTest::addColumn<bool>("before");
    QTest::newRow("theme set before the window opens") << true;
    QTest::newRow("theme changed while it is open") << false;
  }
  void darkThemeColoursTheText() {
    QFETCH(bool, before);
    const QPalette dark = DarkPalette();
    if (before) QApplication::setPalette(dark);
    Open();
    if (!before) {
      QApplication::setPalette(dark);
      QTRY_COMPARE(W("编辑框2")->palette().color(QPalette::Active, QPalette::Base), dark.color(QPalette::Base));
    }
    for (const char* name : {"标签1", "标签2", "标签3", "标签4", "标签5", "标签6"}) {
      const QImage picture = W(name)->grab().toImage();
      QVERIFY2(picture.pixelColor(0, 0) == dark.color(QPalette::Button), name);
      QVERIFY2(Distance(Ink(W(name)), dark.color(QPalette::ButtonText)) < 30, name);
    }
    // The two disabled boxes show the folder as the others show their text, in the theme's colours.
    for (const char* name : {"编辑框2", "编辑框5", "编辑框1", "编辑框3"}) {
      const QPalette colours = W(name)->palette();
      QVERIFY2(colours.color(QPalette::Disabled, QPalette::Text) == dark.color(QPalette::Active, QPalette::Text), name);
      QVERIFY2(colours.color(QPalette::Disabled, QPalette::Base) == dark.color(QPalette::Active, QPalette::Base), name);
      QVERIFY2(colours.color(QPalette::Active, QPalette::Base) == dark.color(QPalette::Active, QPalette::Base), name);
    }
    QVERIFY(!W("编辑框2")->isEnabled());
    QCOMPARE(Distance(Ink(W("编辑框2")), dark.color(QPalette::Text)) < 60, true);
  }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
