// How the Linux window takes its folder from the desktop: the command line, the folder it was started in, and
// a folder or file dropped on it (through Qt's real drag-and-drop dispatch, offscreen).
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>
#include <unistd.h>

#include <cstring>

#include "app/qt/dialogs.h"
#include "app/qt/main_window.h"
#include "app/qt/program.h"
#include "app/qt/start_folder.h"
#include "platform/file_system-posix.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

using qm::Box;
using qm::CommandLine;
using qm::testing::TempDir;

// Lets std::string be held in a QVariant, which Qt's meta-type system requires of any type stored
// that way.
Q_DECLARE_METATYPE(std::string)

class StartFolderTest : public QObject {
  Q_OBJECT

 private:
  // Every test uses the real POSIX file system; init() recreates window_ and dir_, and cleanup()
  // releases them.
  std::unique_ptr<qm::FileSystem> files_ = qm::MakePosixFileSystem();
  qm::QtDialogs dialogs_;
  qm::testing::FakeClock clock_;
  std::unique_ptr<qm::MainWindow> window_;
  std::unique_ptr<TempDir> dir_;

  // Reads a box's text through the window's controls, not through the widget.
  std::string TextOf(Box box) { return window_->controls().Text(box); }
  // The centre of a control in its parent's coordinates; DropAt uses it as the point of the drop.
  QPoint CentreOf(const char* name) { return window_->control(name)->geometry().center(); }

  // Drags `data` over the window to `at` and drops it there, as the window system hands a drop to Qt.
  bool DropAt(const QMimeData& data, QPoint at) {
    // The drag goes first, to the same point as the drop, because Qt delivers a drop only to a
    // widget that accepted the drag. The result is true only if both were accepted.
    QWindow* window = window_->windowHandle();
    const auto drag = QWindowSystemInterface::handleDrag(window, &data, at, Qt::CopyAction | Qt::MoveAction,
                                                          Qt::LeftButton, Qt::NoModifier);
    const auto drop = QWindowSystemInterface::handleDrop(window, &data, at, Qt::CopyAction | Qt::MoveAction,
                                                          Qt::LeftButton, Qt::NoModifier);
    return drag.isAccepted() && drop.isAccepted();
  }
  // Returns a new object that the caller owns; the tests hold it in a unique_ptr.
  static QMimeData* UriList(const std::string& uris) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(uris));
    data->setText(QString::fromStdString(uris));  // file managers offer the text too
    return data;
  }
  // Percent-encodes the path, so a space becomes %20. QString::fromStdString decodes as UTF-8, so
  // only paths that are valid UTF-8 pass through intact; the test of a non-UTF-8 folder appends
  // its encoded part by hand.
  static std::string FileUri(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString();
  }

 private slots:
  // Each test gets a fresh temporary folder and a window started at "/start". It waits for the
  // window to become active so that focus and drops reach it.
  void init() {
    dir_ = std::make_unique<TempDir>();
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, "/start");
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void cleanup() {
    // The window goes first, then the folder it may refer to.
    window_.reset();
    dir_.reset();
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    // The expected action is stored as an int because the column holds a plain type; the folder is
    // empty whenever the action is not kRun.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("folder");
    using A = CommandLine::Action;
    QTest::newRow("nothing") << QStringList{} << int(A::kRun) << QString();
    QTest::newRow("a folder") << QStringList{"/data/photos"} << int(A::kRun) << "/data/photos";
    // --help wins even after a folder, and --version wins even before an unknown option.
    QTest::newRow("help wins") << QStringList{"/x", "--help"} << int(A::kHelp) << QString();
    QTest::newRow("-h") << QStringList{"-h"} << int(A::kHelp) << QString();
    QTest::newRow("version") << QStringList{"--version", "-x"} << int(A::kVersion) << QString();
    // After "--" every argument is a folder, even one that looks like an option.
    QTest::newRow("-- then a dash name") << QStringList{"--", "-photos"} << int(A::kRun) << "-photos";
    QTest::newRow("-- then --help is a folder") << QStringList{"--", "--help"} << int(A::kRun) << "--help";
    QTest::newRow("a lone dash is a folder") << QStringList{"-"} << int(A::kRun) << "-";
    QTest::newRow("unknown option") << QStringList{"-x"} << int(A::kError) << QString();
    QTest::newRow("two folders") << QStringList{"/a", "/b"} << int(A::kError) << QString();
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, folder);
    // argv[0] is a program name. storage is filled completely before any pointer is taken, so no
    // reallocation can move the strings argv points into.
    std::vector<std::string> storage{"quindrel-morvask"};
    for (const QString& argument : arguments) storage.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    const CommandLine line = qm::ReadCommandLine(int(argv.size()), argv.data());
    QCOMPARE(int(line.action), action);
    // An error is checked only for having a message; otherwise the folder must match exactly.
    if (line.action == CommandLine::Action::kError) {
      QVERIFY(!line.error.empty());
    } else {
      QCOMPARE(QString::fromStdString(line.folder), folder);
    }
  }

  void folderOfAPath() {
    // Bytes that are not UTF-8 check that FolderOf keeps a path's bytes as they are.
    const std::string bad = std::string("caf\xE9 \xFF");  // Latin-1 bytes: not UTF-8
    std::filesystem::create_directories(dir_->path() / "sub" / bad);
    dir_->Write("sub/" + bad + "/file.txt");
    dir_->Write("top.txt");
    const std::string d = dir_->str();
    // A folder maps to itself without a trailing slash, and a file maps to the folder holding it.
    // Relative paths resolve against d, so "./sub/../top.txt" gives d, and "/dev/null" gives
    // "/dev".
    const std::pair<std::string, std::string> cases[] = {
        {d + "/sub", d + "/sub"},
        {d + "/sub/", d + "/sub"},
        {d + "/sub/" + bad, d + "/sub/" + bad},
        {d + "/sub/" + bad + "/file.txt", d + "/sub/" + bad},
        {"sub/" + bad + "/file.txt", d + "/sub/" + bad},  // relative: inside the working directory
        {".", d},
        {"./sub/../top.txt", d},
        {"/", "/"},
        {"/dev/null", "/dev"},
    };
    for (const auto& [path, folder] : cases) QCOMPARE(qm::FolderOf(path, d, *files_), folder);
    std::string reason;
    // A missing path gives an empty folder, with strerror(ENOENT) as the reason.
    QCOMPARE(qm::FolderOf(d + "/missing", d, *files_, &reason), "");
    QCOMPARE(reason, std::string(std::strerror(ENOENT)));
  }

  void workingDirectory() {
    const std::string before = qm::WorkingDirectory();
    QCOMPARE(chdir(dir_->str().c_str()), 0);
    const std::string here = qm::WorkingDirectory();
    // The old directory is restored before the comparison, so a failed check cannot leave the
    // process in the temporary folder.
    QCOMPARE(chdir(before.c_str()), 0);
    // Compared with the canonical path, since the temporary folder's path may pass through links.
    QCOMPARE(here, std::filesystem::canonical(dir_->path()).string());
  }

  void uriList() {
    const std::string list =
        "# dragged from a file manager\r\n"
        "file:///tmp/a%20b/%E6%96%87%FF\r\n"
        "https://example.invalid/x\r\n"
        "file://elsewhere/tmp/remote\r\n"
        "file://localhost/tmp/local\r\n"
        "FILE:///tmp/upper\n"
        "file:///tmp/nul%00name\n";
    // Comments, other schemes, remote hosts and %00 are dropped, while localhost and an upper-case
    // scheme are kept. %FF stays a raw byte, and both CRLF and LF end an entry.
    QCOMPARE(qm::LocalPathsOfUriList(list),
             (std::vector<std::string>{"/tmp/a b/\xE6\x96\x87\xFF", "/tmp/local", "/tmp/upper"}));
  }

  void dropAFolderAnywhereOnTheWindow() {
    std::filesystem::create_directory(dir_->path() / "photos");
    const std::string photos = dir_->str() + "/photos";
    const std::unique_ptr<QMimeData> folder(UriList(FileUri(photos) + "\r\n"));
    // On a label, on the disabled folder box, on a name box and on a button: each goes to 编辑框2.
    for (const char* place : {"标签2", "编辑框2", "编辑框3", "按钮4"}) {
      // Resets the folder each time, so each drop must set it anew.
      window_->controls().SetText(Box::Folder, "/start");
      QVERIFY2(DropAt(*folder, CentreOf(place)), place);
      QVERIFY2(TextOf(Box::Folder) == photos, place);
    }
    QCOMPARE(TextOf(Box::OldNames), "");  // the name box did not take the path as text
  }

  void dropAFileGivesItsFolderWithItsExactBytes() {
    const std::string bad = "\xB0\xA1\xFF folder";  // GBK bytes of a copied Windows disk: not UTF-8
    std::filesystem::create_directory(dir_->path() / bad);
    dir_->Write(bad + "/photo.jpg");
    // The non-UTF-8 part is percent-encoded by hand so that its exact bytes reach the window.
    const std::unique_ptr<QMimeData> file(UriList(FileUri(dir_->str()) + "/%B0%A1%FF%20folder/photo.jpg\r\n"));
    QVERIFY(DropAt(*file, CentreOf("编辑框4")));
    QCOMPARE(TextOf(Box::Folder), dir_->str() + "/" + bad);
    // A dropped file sets only the folder; the new-names box under it gets no text.
    QCOMPARE(TextOf(Box::NewNames), "");
  }

  void textStaysText() {
    QMimeData text;
    text.setText(QStringLiteral("新名字.txt"));
    // Plain text dropped on 编辑框4 goes in as text.
    QVERIFY(DropAt(text, CentreOf("编辑框4")));
    QCOMPARE(TextOf(Box::NewNames), "新名字.txt");
    QVERIFY(!DropAt(text, CentreOf("编辑框2")));  // the disabled box takes no text
    QVERIFY(!DropAt(text, CentreOf("标签1")));
    QCOMPARE(TextOf(Box::Folder), "/start");
    // A path that does not exist is no folder: the window does not take it.
    const std::unique_ptr<QMimeData> gone(UriList("file:///no/such/folder\r\n"));
    QVERIFY(!DropAt(*gone, CentreOf("标签1")));
    QCOMPARE(TextOf(Box::Folder), "/start");
  }

  void startFolderBytesReachTheBox() {
    const std::string bad = "\xFF\xFE";
    // Replacing window_ destroys the window made by init(); the non-UTF-8 start folder must reach
    // the box byte for byte.
    window_ = qm::CreateMainWindow(dialogs_, *files_, clock_, "/data/" + bad);
    QCOMPARE(TextOf(Box::Folder), "/data/" + bad);
  }
};

// Generates the main function that creates the application and runs each private slot, with init
// and cleanup around each test.
QTEST_MAIN(StartFolderTest)
#include "start_folder_test.moc"
