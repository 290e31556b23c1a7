// The Linux window driven through its real Qt widgets (offscreen), against real directories on disk.
#include <QAccessible>
#include <QProcess>
#include <QScopeGuard>
#include <QTreeWidget>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/qt/byte_text.h"
#include "app/qt/dialogs.h"
#include "app/qt/main_window.h"
#include "app/qt/translation.h"
#include "modal_answerer.h"
#include "platform/file_system-posix.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/name_list.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

using qm::Box;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

using qm::testing::ModalAnswerer;
using qm::testing::TempDir;

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qm::FileSystem> files_ = qm::MakePosixFileSystem();
  qm::QtDialogs dialogs_;
  qm::testing::FakeClock clock_;
  std::unique_ptr<TempDir> state_;  // the user's state folder, one for each case
  std::unique_ptr<qm::JournalStore> journal_;
  std::unique_ptr<qm::MainWindow> window_;
  std::unique_ptr<TempDir> dir_;

  QWidget* W(const char* name) { return window_->control(name); }
  QPlainTextEdit* Multi(const char* name) { return static_cast<QPlainTextEdit*>(W(name)); }
  QLineEdit* Line(const char* name) { return static_cast<QLineEdit*>(W(name)); }
  QString Focus() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
  std::string TextOf(qm::Box box) { return window_->controls().Text(box); }
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
  }
  void Click(const char* button) { QTest::mouseClick(W(button), Qt::LeftButton); }

 private slots:
  void init() {
    dir_ = std::make_unique<TempDir>();
    // The journals go where the program keeps them, in a state folder of this case's own.
    state_ = std::make_unique<TempDir>();
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state_->str()));
    journal_ = qm::MakeNativeJournalStore();
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, "/opt/run dir", qm::ChineseTexts(), journal_.get());
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void cleanup() {
    window_.reset();
    journal_.reset();
    state_.reset();
    dir_.reset();
  }

  void initialState() {
    QCOMPARE(window_->windowTitle(), QStringLiteral("Quindrel Morvask"));
    QCOMPARE(window_->size(), QSize(qm::kClientWidth, qm::kClientHeight));
    QCOMPARE(window_->minimumSize(), window_->maximumSize());  // a fixed frame
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!window_->windowIcon().isNull());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();  // centred as the outer window would be
    QCOMPARE(window_->pos(), QPoint((screen.width() - qm::kWindowWidth) / 2, (screen.height() - qm::kWindowHeight) / 2));

    QCOMPARE(Line("编辑框2")->text(), QStringLiteral("/opt/run dir"));
    QVERIFY(!W("编辑框2")->isEnabled());
    QVERIFY(!W("编辑框5")->isEnabled());
    for (const char* name : {"编辑框1", "编辑框3", "编辑框4", "按钮1", "按钮2", "按钮3", "按钮4", "按钮5"})
      QVERIFY2(W(name)->isEnabled(), name);
    QCOMPARE(Focus(), QStringLiteral("按钮1"));
    QCOMPARE(TextOf(Box::Suffix), "");
    QCOMPARE(TextOf(Box::Target), "");
    const QPalette theme = QApplication::palette();  // the disabled box shows its text as an enabled one does
    QCOMPARE(Line("编辑框2")->palette().color(QPalette::Disabled, QPalette::Base), theme.color(QPalette::Active, QPalette::Base));
    QCOMPARE(Line("编辑框2")->palette().color(QPalette::Disabled, QPalette::Text), theme.color(QPalette::Active, QPalette::Text));

    QFont big = W("按钮4")->font();
    QCOMPARE(big.pixelSize(), 24);
    QVERIFY(big.bold());
    QCOMPARE(static_cast<QPushButton*>(W("按钮5"))->text(), QStringLiteral("点击导出文件名到excel处理"));
    QCOMPARE(Multi("编辑框3")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(Multi("编辑框3")->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(W("标签4")->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(W("编辑框2"), Qt::LeftButton);  // a disabled box takes neither the focus nor typing
    QTest::keyClicks(W("编辑框2"), "x");
    QCOMPARE(Focus(), QStringLiteral("按钮1"));
    QCOMPARE(TextOf(Box::Folder), "/opt/run dir");
  }

  void accessibleNames() {
    // A screen reader announces each box by the label that names it, each button by its caption, and each 浏览
    // button by the folder it chooses.
    const std::pair<const char*, const char*> names[] = {
        {"编辑框2", "目录路径"}, {"编辑框1", "文件后缀"}, {"编辑框3", "读取的文件名"},
        {"编辑框4", "excel处理后的文件名（粘贴）"}, {"编辑框5", "选择目录"}, {"按钮1", "读取名称"},
        {"按钮2", "浏览：目录路径"}, {"按钮3", "浏览：存储目录"}, {"按钮4", "开始重命名（点击前三思）"},
        {"按钮5", "点击导出文件名到excel处理"}};
    for (const auto& [control, name] : names) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(W(control));
      QVERIFY2(accessible, control);
      QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(name));
    }
  }

  void geometry_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < qm::kControlCount; ++i) {
      const std::string name(qm::ControlTable()[i].name);
      QTest::newRow(name.c_str()) << int(i);
    }
  }
  void geometry() {
    QFETCH(int, index);
    const qm::ControlSpec& row = qm::ControlTable()[size_t(index)];
    QWidget* widget = window_->control(size_t(index));
    QCOMPARE(widget->geometry(), QRect(row.left, row.top, row.width, row.height));
    QVERIFY(widget->isVisible());
  }

  void tabCycleBothWays() {
    const QStringList forwards = {"按钮2", "编辑框3", "编辑框4", "编辑框1", "按钮3", "按钮4", "按钮5", "按钮1"};
    for (const QString& expected : forwards) {
      Press(Qt::Key_Tab);
      QCOMPARE(Focus(), expected);
    }
    const QStringList backwards = {"按钮5", "按钮4", "按钮3", "编辑框1", "编辑框4", "编辑框3", "按钮2", "按钮1"};
    for (const QString& expected : backwards) {
      Press(Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(Focus(), expected);
    }
  }

  void enterAndTabInTheNewNames() {
    W("编辑框4")->setFocus();
    QTest::keyClicks(W("编辑框4"), "a");
    Press(Qt::Key_Return);
    QTest::keyClicks(W("编辑框4"), "b");
    Press(Qt::Key_Tab);
    QCOMPARE(Focus(), QStringLiteral("编辑框1"));
    QCOMPARE(TextOf(Box::NewNames), "a\r\nb");  // Enter is CR LF, and no tab was typed
  }

  void escapeClosesFromAMultiLineBox() {
    W("编辑框3")->setFocus();
    QTest::keyClicks(W("编辑框3"), "names");
    Press(Qt::Key_Escape);
    QVERIFY(!window_->isVisible());
  }

  void spaceOnReadClicksItAndEnterDoesNot() {
    dir_->Write("b.txt");
    dir_->Write("a.txt");
    window_->controls().SetText(Box::Folder, dir_->str());
    Press(Qt::Key_Return);
    QCOMPARE(TextOf(Box::OldNames), "");
    Press(Qt::Key_Space);
    QCOMPARE(TextOf(Box::OldNames), "a.txt\r\nb.txt\r\n");
    QCOMPARE(Multi("编辑框3")->textCursor().position(), Multi("编辑框3")->document()->characterCount() - 1);
  }

  void readThenRenameInPlace() {
    ModalAnswerer answerer;
    dir_->Write("一.txt", "1");
    dir_->Write("二.txt", "2");
    dir_->Write("skip.jpg", "j");
    window_->controls().SetText(Box::Folder, dir_->str());
    QTest::keyClicks(W("编辑框1"), "txt");
    Click("按钮1");
    QCOMPARE(TextOf(Box::OldNames), "一.txt\r\n二.txt\r\n");
    W("编辑框4")->setFocus();
    Multi("编辑框4")->insertPlainText(QStringLiteral("甲.txt"));  // pasted: the keyboard types ASCII only here
    Press(Qt::Key_Return);
    Multi("编辑框4")->insertPlainText(QStringLiteral("乙.txt"));
    W("按钮4")->setFocus();
    Press(Qt::Key_Space);
    QCOMPARE(dir_->Names(), (std::set<std::string>{"skip.jpg", "甲.txt", "乙.txt"}));
    QCOMPARE(dir_->Read("甲.txt"), "1");
    QCOMPARE(answerer.messages.size(), 1);
    QCOMPARE(answerer.messages[0].text, QStringLiteral("处理结束"));
    QCOMPARE(answerer.messages[0].caption, QStringLiteral("提示"));
    QTRY_COMPARE(Focus(), QStringLiteral("按钮4"));  // back where it was before the message box
  }

  void copyIntoTargetAndMismatch() {
    ModalAnswerer answerer;
    TempDir target;
    dir_->Write("a", "A");
    window_->controls().SetText(Box::Folder, dir_->str());
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
      dialog.select(QString::fromStdString(target.str()));
      dialog.accept();
    });
    Click("按钮3");
    QCOMPARE(TextOf(Box::Target), target.str());
    Multi("编辑框3")->setPlainText("a");
    Multi("编辑框4")->setPlainText("copy of a");
    Click("按钮4");
    QCOMPARE(target.Read("copy of a"), "A");
    QCOMPARE(dir_->Read("a"), "A");
    Multi("编辑框4")->setPlainText("x\ny");
    Click("按钮4");
    QCOMPARE(answerer.messages.size(), 2);
    QCOMPARE(answerer.messages[1].text, QStringLiteral("前后文件名称数不对称"));
    QCOMPARE(answerer.messages[1].caption, QStringLiteral("信息："));
    QCOMPARE(answerer.messages[1].button, QStringLiteral("确定"));
  }

  void exportWritesTheBoxBytes() {
    ModalAnswerer answerer;
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
      dialog.select(QString::fromStdString(dir_->str()));
      dialog.accept();
    });
    window_->controls().SetText(Box::OldNames, "a.txt\r\n照片 1.jpg\r\n");
    Click("按钮5");
    QCOMPARE(answerer.folder_prompts, QStringList{QStringLiteral("请选择保存的文件目录")});
    QCOMPARE(dir_->Read("重命名2017年3月9日8时5分.xls"), "a.txt\r\n照片 1.jpg\r\n");
    QCOMPARE(answerer.messages.size(), 1);
    QCOMPARE(answerer.messages[0].text, QStringLiteral("导出完成，文件名为：重命名2017年3月9日8时5分.xls"));
  }

  void folderDialogChoosesAFolderAFileOrNothing() {
    ModalAnswerer answerer;
    dir_->Write("file.txt");
    const QString folder = QString::fromStdString(dir_->str());
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
      dialog.select(folder);
      dialog.accept();
    });
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
      dialog.select(folder);
      dialog.pathField()->setText(QStringLiteral("file.txt"));  // a name typed into the field
      dialog.accept();
    });
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) { dialog.reject(); });
    W("按钮2")->setFocus();
    // A file stands for its folder; cancelling empties the box.
    const std::string expected[] = {dir_->str(), dir_->str(), ""};
    for (const std::string& path : expected) {
      Press(Qt::Key_Space);
      QCOMPARE(TextOf(Box::Folder), path);
      QTRY_COMPARE(Focus(), QStringLiteral("按钮2"));  // the focus comes back after the dialog
    }
    QCOMPARE(answerer.folder_prompts, (QStringList{"文件", "文件", "文件"}));
  }

  // Each chooser opens at the folder that its box holds (the target's at the folder of the names while it is
  // empty; the export's at the folder of the names), else at the folder the program started in, and its title
  // says what is chosen.
  void folderChooserOpensAtItsFolderTitledWithWhatIsChosen() {
    TempDir target, started_in;
    dialogs_.set_start_folder(started_in.str());
    const auto restore = qScopeGuard([this] { dialogs_.set_start_folder(qm::WorkingDirectory()); });
    const std::string folder = dir_->str() + "/sub folder";
    std::filesystem::create_directories(folder);
    struct Case {
      const char* button;
      std::string folder_box, target_box, opens_at;
      QString title;
    };
    const Case cases[] = {
        {"按钮2", folder, "", folder, QStringLiteral("选择要读取文件名的目录")},
        {"按钮2", "", target.str(), started_in.str(), QStringLiteral("选择要读取文件名的目录")},
        {"按钮3", folder, target.str(), target.str(), QStringLiteral("选择存储重命名文件的目录")},
        {"按钮3", folder, "", folder, QStringLiteral("选择存储重命名文件的目录")},
        {"按钮3", "", "", started_in.str(), QStringLiteral("选择存储重命名文件的目录")},
        {"按钮5", folder, "", folder, QStringLiteral("请选择保存的文件目录")},
    };
    ModalAnswerer answerer;
    for (const Case& row : cases) {
      const QString name = QStringLiteral("%1 with %2 | %3").arg(row.button).arg(row.folder_box.c_str(), row.target_box.c_str());
      window_->controls().SetText(Box::Folder, row.folder_box);
      window_->controls().SetText(Box::Target, row.target_box);
      std::string opened_at;
      QString title, selected;
      answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
        opened_at = dialog.chosenPath();
        title = dialog.windowTitle();
        selected = dialog.tree()->currentItem()->text(0);
        dialog.reject();
      });
      Click(row.button);
      QVERIFY2(opened_at == row.opens_at, qPrintable(name + ": " + QString::fromStdString(opened_at)));
      QVERIFY2(selected == QString::fromStdString(row.opens_at.substr(row.opens_at.rfind('/') + 1)), qPrintable(name));
      QVERIFY2(title == row.title, qPrintable(name + ": " + title));
    }
  }

  void folderDialogShowsEveryNameAndSpeaksChinese() {
    // Qt's own listing skips a name that is not valid UTF-8; the chooser lists through the program's listing
    // and hands back the exact bytes of the chosen path.
    ModalAnswerer answerer;
    std::filesystem::create_directories(dir_->path() / "d\xFF" / "inner");
    std::filesystem::create_directories(dir_->path() / "d\xEF\xBF\xBD");
    const std::string wanted = dir_->str() + "/d\xFF";
    QStringList seen, buttons;
    QString title;
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
      title = dialog.windowTitle();
      for (auto* button : dialog.findChildren<QPushButton*>()) buttons << button->text();
      dialog.select(dir_->str());
      QTreeWidgetItem* folder = dialog.tree()->currentItem();
      folder->setExpanded(true);
      for (int i = 0; i < folder->childCount(); ++i) seen << folder->child(i)->text(0);
      for (int i = 0; i < folder->childCount(); ++i) {
        const QByteArray path = folder->child(i)->data(0, Qt::UserRole).toByteArray();
        if (path.toStdString() == wanted) dialog.tree()->setCurrentItem(folder->child(i));
      }
      dialog.accept();
    });
    Click("按钮2");
    QCOMPARE(TextOf(Box::Folder), wanted);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(title, QStringLiteral("选择要读取文件名的目录"));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"主文件夹", "取消", "确定"}));
  }

  void speaksEnglishOutsideAChineseLocale() {
    const qm::Texts english = qm::TextsForLocale(QLocale(QStringLiteral("en_US")));
    qm::QtDialogs dialogs(english);
    window_ = qm::CreateMainWindow(dialogs, *files_, clock_, dir_->str(), english);
    const auto close_first = qScopeGuard([this] { window_.reset(); });  // before the texts and dialogs it uses
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QCOMPARE(static_cast<QPushButton*>(W("按钮4"))->text(), QStringLiteral("Start renaming (think first)"));
    QCOMPARE(static_cast<QLabel*>(W("标签2"))->text(), QStringLiteral("Folder"));
    QCOMPARE(W("编辑框5")->accessibleName(), QStringLiteral("Target"));
    ModalAnswerer answerer;
    QString title;
    QStringList buttons;
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
      title = dialog.windowTitle();
      for (auto* button : dialog.findChildren<QPushButton*>()) buttons << button->text();
      dialog.select(QString::fromStdString(dir_->str()));
      dialog.accept();
    });
    window_->controls().SetText(Box::OldNames, "a.txt\r\n");
    Click("按钮5");  // the export's file name stays Chinese
    Click("按钮4");
    QCOMPARE(title, QStringLiteral("Choose the folder to save the file in"));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Cancel", "Home", "OK"}));
    QCOMPARE(answerer.folder_prompts, QStringList{QStringLiteral("Choose the folder to save the file in")});
    QCOMPARE(dir_->Read("重命名2017年3月9日8时5分.xls"), "a.txt\r\n");
    QCOMPARE(answerer.messages.size(), 2);
    QCOMPARE(answerer.messages[0].text, QStringLiteral("Export finished; the file is named: 重命名2017年3月9日8时5分.xls"));
    QCOMPARE(answerer.messages[0].caption, QStringLiteral("Notice"));
    QCOMPARE(answerer.messages[1].text, QStringLiteral("The two lists do not hold the same number of names"));
  }

  void boxesKeepTheirBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("names and blank lines") << QByteArray("a.txt\r\n\r\nlast");
    QTest::newRow("Chinese and an emoji") << QByteArray("中文\r\n\xF0\x9F\x98\x80.jpg\r\n");
    QTest::newRow("no-break space") << QByteArray("a\xC2\xA0" "b\r\n");
    QTest::newRow("invalid UTF-8") << QByteArray("a\xFF\r\n\xC3\r\n\xED\xA0\x80\r\n\xE4\xB8\r\n");
    QTest::newRow("replacement character itself") << QByteArray("a\xEF\xBF\xBD\r\n");
    QTest::newRow("lone CR and LF in names") << QByteArray("x\ny\r\nz\r\r\n\r");
    QTest::newRow("NUL") << QByteArray("a\0b\r\n", 6);
    // Code points that a text document takes as its own structure: a paragraph break, the frame markers, an
    // object, a line separator, and the control characters a layout may treat as breaks.
    QTest::newRow("U+2029") << QByteArray("a\xE2\x80\xA9" "b\r\n");
    QTest::newRow("U+2028") << QByteArray("a\xE2\x80\xA8" "b\r\n");
    QTest::newRow("U+FDD0 U+FDD1") << QByteArray("a\xEF\xB7\x90" "b\xEF\xB7\x91\r\n");
    QTest::newRow("U+FFFC") << QByteArray("a\xEF\xBF\xBC" "b\r\n");
    QTest::newRow("U+0085 and U+FEFF") << QByteArray("a\xC2\x85" "b\xEF\xBB\xBF\r\n");
    QTest::newRow("VT FF and other controls") << QByteArray("a\vb\fc\x1E" "d\x1F" "e\x1C\x1D\r\n");
  }
  void boxesKeepTheirBytes() {
    // What the actions write is exactly what they read back, whatever bytes a Linux file name holds.
    QFETCH(QByteArray, bytes);
    const std::string text(bytes.constData(), size_t(bytes.size()));
    for (qm::Box box : {Box::OldNames, Box::NewNames, Box::Suffix}) {
      std::string expected = text;
      window_->controls().SetText(box, text);
      QCOMPARE(TextOf(box), expected);
      window_->controls().Append(box, "more\r\n");
      QCOMPARE(TextOf(box), expected + "more\r\n");
    }
    QCOMPARE(qm::SplitNameList(TextOf(Box::OldNames)).size(), qm::SplitNameList(text + "more\r\n").size());
  }

  void outOfMemoryInAnActionIsShown() {
    // The batch runs out of memory in a child process whose address space is limited; the window's one handler
    // shows it in a message box, nothing is renamed, and the window goes on.
    if (kAddressSanitizer) QSKIP("an address-space limit cannot apply under AddressSanitizer's shadow memory");
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--out-of-memory-child")});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
  }

  void namesThatLookAlikeRenameTheRightFile() {
    // "a\xFF" shows as "a" and a replacement glyph, like the file that is really named so: each must keep its
    // own bytes through the box, or the batch would rename the other one. A name holding U+2029 is one row, not
    // two; a name holding a line break cannot be one row and is left out, with a message.
    ModalAnswerer answerer;
    dir_->Write("a\xFF", "invalid");
    dir_->Write("a\xEF\xBF\xBD", "replacement");
    dir_->Write("p\xE2\x80\xA9q", "paragraph");
    dir_->Write("x\ny", "newline");
    window_->controls().SetText(Box::Folder, dir_->str());
    Click("按钮1");
    QCOMPARE(Multi("编辑框3")->blockCount(), 4);  // three names and the empty last line
    QCOMPARE(answerer.messages.size(), 1);
    QVERIFY(answerer.messages[0].text.startsWith(QStringLiteral("另有 1 个文件")));
    QVERIFY(answerer.messages[0].text.endsWith(QStringLiteral("\nx\\ny")));
    const std::string listing = TextOf(Box::OldNames);
    const std::vector<std::string_view> names = qm::SplitNameList(listing);
    QCOMPARE(names.size(), size_t(3));
    std::string renamed;
    for (std::string_view name : names) renamed += std::string(name) == "a\xFF" ? "one\r\n" : "keep-" + std::to_string(renamed.size()) + "\r\n";
    window_->controls().SetText(Box::NewNames, renamed);
    Click("按钮4");
    QCOMPARE(dir_->Read("one"), "invalid");
    QCOMPARE(dir_->Read("a\xEF\xBF\xBD"), "<missing>");  // renamed to its keep- name, not confused with a\xFF
    QCOMPARE(dir_->Read("p\xE2\x80\xA9q"), "<missing>");
    QCOMPARE(answerer.messages.value(1).text, QStringLiteral("处理结束"));
    QCOMPARE(dir_->Names().size(), size_t(4));
    QCOMPARE(dir_->Read("x\ny"), "newline");
  }

  // ---- Undo of the last batch, and recovery at start, from the journals in the state folder ----

  // Renames the files of the folder box through the window, in place; the batch's message is answered.
  void RenameInPlace(const std::string& old_names, const std::string& new_names) {
    window_->controls().SetText(Box::Folder, dir_->str());
    window_->controls().SetText(Box::OldNames, old_names);
    window_->controls().SetText(Box::NewNames, new_names);
    Click("按钮4");
  }
  // Gives `name` the focus, once the window is active again after a message box.
  void FocusOn(const char* name) {
    QTRY_VERIFY(window_->isActiveWindow());
    W(name)->setFocus();
    QTRY_COMPARE(Focus(), QString::fromUtf8(name));
  }
  QString UndoQuestion(size_t files) {
    return qm::FromUtf8(qm::Fill(qm::ChineseTexts().undo_question,
                                 {dir_->str(), qm::JournalTime(clock_.Now()), std::to_string(files)}));
  }
  size_t JournalsInStateFolder() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state_->path() / "quindrel-morvask"))
      count += entry.path().extension() == ".journal";
    return count;
  }

  void ctrlZOnAButtonUndoesTheLastBatch() {
    ModalAnswerer answerer;
    dir_->Write("a.txt", "A");
    dir_->Write("b.txt", "B");
    RenameInPlace("a.txt\r\nb.txt\r\n", "x.txt\r\ny.txt\r\n");
    QCOMPARE(dir_->Names(), (std::set<std::string>{"x.txt", "y.txt"}));
    QCOMPARE(JournalsInStateFolder(), size_t(1));  // under $XDG_STATE_HOME, as the program keeps it
    FocusOn("按钮5");
    Press(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(answerer.messages.size(), 3);
    QCOMPARE(answerer.messages[1].text, UndoQuestion(2));  // answered OK
    QCOMPARE(answerer.messages[1].caption, QStringLiteral("提示"));
    QCOMPARE(answerer.messages[2].text, QStringLiteral("已撤销：恢复 2 个，失败 0 个"));
    QCOMPARE(dir_->Names(), (std::set<std::string>{"a.txt", "b.txt"}));
    QCOMPARE(dir_->Read("a.txt"), "A");
    FocusOn("按钮5");
    Press(Qt::Key_Z, Qt::ControlModifier);  // once undone, a batch is not undone again
    QCOMPARE(answerer.messages.value(3).text, QStringLiteral("没有可撤销的批处理"));
    QCOMPARE(dir_->Names(), (std::set<std::string>{"a.txt", "b.txt"}));
  }

  void ctrlZInAnEditBoxStaysTheBoxsOwn() {
    ModalAnswerer answerer;
    dir_->Write("a.txt");
    RenameInPlace("a.txt\r\n", "x.txt\r\n");
    for (const char* box : {"编辑框1", "编辑框3", "编辑框4"}) {
      FocusOn(box);
      Press(Qt::Key_Z, Qt::ControlModifier);
      QVERIFY2(answerer.messages.size() == 1, box);  // no question: the batch stays
    }
    QCOMPARE(dir_->Names(), std::set<std::string>{"x.txt"});
    FocusOn("编辑框1");
    QTest::keyClicks(W("编辑框1"), "txt");
    Press(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Line("编辑框1")->text(), QString());  // the typing is what Ctrl+Z takes back there
    QCOMPARE(answerer.messages.size(), 1);
  }

  void contextMenuOutsideTheEditBoxesUndoes() {
    ModalAnswerer answerer;
    dir_->Write("a.txt", "A");
    RenameInPlace("a.txt\r\n", "x.txt\r\n");
    const auto send = [](QWidget* widget, QContextMenuEvent::Reason reason) {
      const QPoint at = widget->rect().center();
      QContextMenuEvent event(reason, at, widget->mapToGlobal(at));
      QApplication::sendEvent(widget, &event);
    };
    QMenu* menu = window_->context_menu();
    struct Opening {
      const char* how;
      std::function<void()> open;
    };
    const Opening openings[] = {
        {"right button over 按钮4", [&] { send(W("按钮4"), QContextMenuEvent::Mouse); }},
        {"right button over 标签2", [&] { send(W("标签2"), QContextMenuEvent::Mouse); }},
        {"right button over the window", [&] { send(window_.get(), QContextMenuEvent::Mouse); }},
        {"keyboard on the focused 按钮2", [&] { send(W("按钮2"), QContextMenuEvent::Keyboard); }},
        {"Shift+F10 on 按钮2", [&] { Press(Qt::Key_F10, Qt::ShiftModifier); }},
        {"Menu key on 按钮2", [&] { Press(Qt::Key_Menu); }},
        {"a right click on 按钮3", [&] {  // through the window system, which makes the menu event of it
           const QPoint at = W("按钮3")->mapTo(window_.get(), W("按钮3")->rect().center());
           QTest::mouseClick(window_->windowHandle(), Qt::RightButton, {}, at);
         }},
    };
    for (const Opening& opening : openings) {
      FocusOn("按钮2");
      opening.open();
      QTRY_VERIFY2(menu->isVisible(), opening.how);
      QAccessibleInterface* item = QAccessible::queryAccessibleInterface(menu)->child(0);
      QVERIFY2(item && item->role() == QAccessible::MenuItem, opening.how);
      QCOMPARE(item->text(QAccessible::Name), QStringLiteral("撤销上次批处理…"));
      menu->close();
    }
    QCOMPARE(menu->actions(), QList<QAction*>{window_->undo_action()});

    // An edit box shows its own menu, never the window's: a right click through the window system, which lands
    // on the part of the box under the pointer (the text area of a multi-line box).
    for (const char* box : {"编辑框1", "编辑框4"}) {
      bool looked = false, ours = true;
      QTimer::singleShot(0, [&] {  // the box's menu may run a loop of its own
        QWidget* popup = QApplication::activePopupWidget();
        looked = true;
        ours = popup == menu;
        if (popup) popup->close();
      });
      QTest::mouseClick(window_->windowHandle(), Qt::RightButton, {}, W(box)->geometry().center());
      QTRY_VERIFY2(looked, box);
      QVERIFY2(!ours, box);
      window_->activateWindow();  // the offscreen platform made the box's menu active, and nothing after it
    }

    // Taken with the mouse, and from the keyboard (Enter on the item it selected).
    send(W("按钮2"), QContextMenuEvent::Mouse);
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(window_->undo_action()).center());
    QTRY_COMPARE(dir_->Names(), std::set<std::string>{"a.txt"});
    QCOMPARE(answerer.messages.value(1).text, UndoQuestion(1));
    QCOMPARE(answerer.messages.value(2).text, QStringLiteral("已撤销：恢复 1 个，失败 0 个"));
    window_->activateWindow();  // as above: the menu was active under the offscreen platform when the question opened
    FocusOn("按钮2");
    Press(Qt::Key_Menu);
    QTRY_VERIFY(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Return);
    QCOMPARE(answerer.messages.value(3).text, QStringLiteral("没有可撤销的批处理"));
  }

  // Leaves the journal of a batch that renamed `old_name` (holding `bytes`) to `new_name` in the case's folder
  // and died before its journal said so: its plan is on disk, no end. Returns the message that its recovery gives.
  QString LeaveBatchCutShort(const std::string& old_name, const std::string& new_name, const std::string& bytes) {
    dir_->Write(old_name, bytes);
    qm::JournaledBatch batch;
    batch.time = qm::JournalTime(clock_.Now());
    batch.source = dir_->str();
    batch.keeps_identities = files_->KeepsIdentities(dir_->str());
    batch.pairs.resize(1);
    batch.pairs[0].old_name = old_name;
    batch.pairs[0].new_name = new_name;
    files_->Examine(dir_->str() + "/" + old_name, &batch.pairs[0].before);
    qm::JournalWriter writer;
    std::string reason;
    if (!writer.Begin(*journal_, qm::JournalStem(*journal_, clock_.Now()), batch, true, &reason))
      qWarning("the journal could not be begun: %s", reason.c_str());
    writer.Current(0);
    std::filesystem::rename(dir_->path() / old_name, dir_->path() / new_name);
    return qm::FromUtf8(qm::Fill(qm::ChineseTexts().recovered, {dir_->str(), batch.time, "1", "0"}));
  }
  // Lets the window handle what is queued now (a hook posted by a show event among it), and returns after it.
  void HandleWhatIsQueued() {
    bool reached = false;
    QTimer::singleShot(0, [&reached] { reached = true; });  // queued after everything queued before it
    QTRY_VERIFY(reached);
  }

  void recoveryAtStartFinishesABatchCutShort() {
    // A batch that renamed a.txt to b.txt and died before its journal said so: its plan is on disk, no end.
    const QString recovered = LeaveBatchCutShort("a.txt", "b.txt", "A");
    ModalAnswerer answerer;
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, dir_->str(), qm::ChineseTexts(), journal_.get());
    QTRY_COMPARE(answerer.messages.size(), 1);
    QCOMPARE(answerer.messages[0].caption, QStringLiteral("提示"));
    QCOMPARE(answerer.messages[0].text, recovered);
    QCOMPARE(dir_->Names(), std::set<std::string>{"b.txt"});
    // What the batch did can now be undone, as its message says.
    FocusOn("按钮1");
    Press(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(answerer.messages.value(1).text, UndoQuestion(1));
    QCOMPARE(dir_->Names(), std::set<std::string>{"a.txt"});
    QCOMPARE(dir_->Read("a.txt"), "A");
  }

  void recoveryRunsOncePerStartHoweverOftenTheWindowShows() {
    const QString first = LeaveBatchCutShort("a.txt", "b.txt", "A");
    ModalAnswerer answerer;
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, dir_->str(), qm::ChineseTexts(), journal_.get());
    QTRY_COMPARE(answerer.messages.size(), 1);
    QCOMPARE(answerer.messages[0].text, first);
    // A batch cut short since (another copy of the program that died) waits for the next start: the window
    // hidden and shown again, or shown a second time, recovers nothing and says nothing.
    clock_.now.minute += 1;
    const QString second = LeaveBatchCutShort("c.txt", "d.txt", "C");
    for (int again = 0; again < 2; ++again) {
      window_->hide();
      window_->show();
      HandleWhatIsQueued();
    }
    window_->show();
    HandleWhatIsQueued();
    QCOMPARE(answerer.messages.size(), 1);
    QCOMPARE(dir_->Names(), (std::set<std::string>{"b.txt", "d.txt"}));
    // The next start finishes it.
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, dir_->str(), qm::ChineseTexts(), journal_.get());
    QTRY_COMPARE(answerer.messages.size(), 2);
    QCOMPARE(answerer.messages[1].text, second);
    QCOMPARE(dir_->Read("d.txt"), "C");
  }

  // The commands beside the 16 controls come from the command table: the window's menu holds an item for each
  // command that the table puts there, in the table's order, with its text and its key; each command's key runs
  // it on exactly the controls that the table gives the key to, and on the others goes on to the control.
  void theCommandsAreTheCommandTables() {
    ModalAnswerer answerer;
    // What each command shows when it runs with nothing behind it (a state folder of no batch). A command added
    // to the table is added here too, so that this case sees it run.
    const std::map<std::string_view, QString> shows = {
        {"undo", qm::FromUtf8(qm::ChineseTexts().nothing_to_undo)},
    };
    QMenu* menu = window_->context_menu();
    QList<QAction*> in_menu;
    for (size_t c = 0; c < qm::kCommandCount; ++c) {
      const qm::CommandSpec& command = qm::CommandTable()[c];
      const QByteArray what = QByteArray(command.name.data(), qsizetype(command.name.size()));
      QVERIFY2(shows.count(command.name), what + ": what does it show when it runs?");
      const QString shown = shows.at(command.name);
      QAction* action = window_->command_action(c);
      QVERIFY2(action != nullptr, what);
      QCOMPARE(action->text(), qm::FromUtf8(qm::TextIn(qm::ChineseTexts(), command.text)));
      const QString key = QString(command.key.ctrl ? "Ctrl+" : "") + (command.key.alt ? "Alt+" : "") +
                          (command.key.shift ? "Shift+" : "") + QChar(command.key.letter);
      QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), key);  // as the menu shows it
      if (command.in_window_menu) in_menu.push_back(action);

      Qt::KeyboardModifiers modifiers;
      if (command.key.ctrl) modifiers |= Qt::ControlModifier;
      if (command.key.alt) modifiers |= Qt::AltModifier;
      if (command.key.shift) modifiers |= Qt::ShiftModifier;
      for (size_t i = 0; i < qm::kControlCount; ++i) {
        const qm::ControlSpec& row = qm::ControlTable()[i];
        if (W(std::string(row.name).c_str())->focusPolicy() == Qt::NoFocus || row.disabled) continue;
        FocusOn(std::string(row.name).c_str());
        const qsizetype before = answerer.messages.size();
        Press(Qt::Key(command.key.letter), modifiers);
        const bool runs = qm::CommandKeyWorksOn(command, i);
        QVERIFY2(answerer.messages.size() == before + (runs ? 1 : 0), what + " on " + row.name.data());
        if (runs) QCOMPARE(answerer.messages.back().text, shown);
      }
      if (command.in_window_menu) {  // taken from the window's menu
        FocusOn("按钮1");
        Press(Qt::Key_Menu);
        QTRY_VERIFY(menu->isVisible());
        const qsizetype before = answerer.messages.size();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QTRY_COMPARE(answerer.messages.size(), before + 1);
        QCOMPARE(answerer.messages.back().text, shown);
        window_->activateWindow();  // the menu was active under the offscreen platform when the message opened
      }
    }
    QCOMPARE(menu->actions(), in_menu);
  }
};

namespace {

// The address space this process holds now (VmSize), in bytes.
rlim_t AddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return rlim_t(std::stoull(line.substr(7))) * 1024;
  return 0;
}

// The window's dialogs, which lift the address-space limit before a message box opens: Qt's raster painter
// waits for helper threads that it cannot start under the limit, so the box is shown with room to spare. The
// action runs out of memory under the limit; the message is what its handler shows.
class RoomForTheMessage : public qm::Dialogs {
 public:
  std::string ChooseFolder(const qm::FolderQuestion& question) override {
    return real_.ChooseFolder(question);
  }
  void ShowMessage(std::string_view text, std::string_view caption) override {
    setrlimit(RLIMIT_AS, &normal);
    real_.ShowMessage(text, caption);
  }
  bool Ask(std::string_view text, std::string_view caption) override { return real_.Ask(text, caption); }
  rlimit normal{};

 private:
  qm::QtDialogs real_;
};

// Run in a child process by outOfMemoryInAnActionIsShown: a huge paste meets an address space with little room
// left, so that the batch runs out of memory reading it. Prints what it saw; exits 0 when all was as it should.
int OutOfMemoryChild(int argc, char** argv) {
  QApplication application(argc, argv);
  TempDir dir;
  dir.Write("a", "A");
  auto files = qm::MakePosixFileSystem();
  RoomForTheMessage dialogs;
  qm::testing::FakeClock clock;
  auto window = qm::CreateMainWindow(dialogs, *files, clock, dir.str());
  window->controls().SetText(Box::OldNames, "a\r\n");
  {
    std::string paste;
    for (int i = 0; i < 300000; ++i) paste += "a pasted name " + std::to_string(i) + "\r\n";
    window->controls().SetText(Box::NewNames, paste);
  }
  ModalAnswerer answerer;
  getrlimit(RLIMIT_AS, &dialogs.normal);
  rlimit tight = dialogs.normal;
  tight.rlim_cur = AddressSpace() + (16u << 20);
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 2;
  QTest::mouseClick(window->control("按钮4"), Qt::LeftButton);
  setrlimit(RLIMIT_AS, &dialogs.normal);
  window->controls().SetText(Box::NewNames, "b\r\n");  // the window goes on: the next batch runs
  QTest::mouseClick(window->control("按钮4"), Qt::LeftButton);
  const bool as_expected = answerer.messages.size() == 2 &&
                           answerer.messages[0].text == qm::FromUtf8(qm::ChineseTexts().out_of_memory) &&
                           answerer.messages[1].text == QStringLiteral("处理结束") && dir.Read("b") == "A";
  for (const auto& message : answerer.messages) std::printf("message: %s\n", message.text.toUtf8().constData());
  return as_expected ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--out-of-memory-child") == 0) return OutOfMemoryChild(argc, argv);
  QApplication application(argc, argv);  // as QTEST_MAIN sets it up
  application.setAttribute(Qt::AA_Use96Dpi, true);
  MainWindowTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "main_window_test.moc"
