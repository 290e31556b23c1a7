// The round trip through a spreadsheet, as the README tells it, with LibreOffice Calc: the window reads a
// folder's names and exports them; Calc opens the export with the README's import settings, a formula in the
// next column works out the new names, the column is copied and pasted into the window, and the batch runs.
// Each file must end up under the name the formula gave, holding its own content: no name lost or changed, no
// pair shifted. The names are the ones a spreadsheet likes to reinterpret.
#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTest>
#include <cstdio>

#include "app/qt/dialogs.h"
#include "app/qt/main_window.h"
#include "modal_answerer.h"
#include "platform/file_system-posix.h"
#include "rename/name_list.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

using qm::Box;
using qm::testing::ModalAnswerer;
using qm::testing::TempDir;

namespace {

constexpr char kPrefix[] = "x-";  // the formula: ="x-"&A1, filled down

struct Case {
  const char* what;
  std::string name;
  // What the README says becomes of it: the name survives, or the name Calc reads instead.
  std::string read_as;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"leading zeros", "0012", {}},
      {"leading zeros with a suffix", "007.jpg", {}},
      // The listing sorts "quoted start.txt before quote at the end" and the inner quote after both: read with
      // the former recipe's string delimiter, the rows from the first to the second merge into one cell.
      {"leading double quote", "\"quoted start.txt", {}},
      {"inner double quote", "with\"inner quote.txt", {}},
      {"double quote last", "quote at the end\"", {}},
      {"double quotes around", "\"both\"", {}},
      {"apostrophe first", "'apostrophe.txt", {}},
      {"equals sign: a formula", "=1+1.txt", {}},
      {"plus first", "+plus.txt", {}},
      {"minus first", "-minus.txt", {}},
      {"at sign first", "@at.txt", {}},
      {"comma", "comma,name.txt", {}},
      {"semicolon", "semi;colon.txt", {}},
      {"an integer", "12345", {}},
      {"a decimal", "3.14", {}},
      {"a number with an exponent", "1e5", {}},
      {"a percentage", "50%", {}},
      {"a boolean", "TRUE", {}},
      {"an ISO date", "2024-01-02", {}},
      {"a date with dots", "02.01.2024", {}},
      {"a time", "12:30", {}},
      {"leading spaces", "  leading space.txt", {}},
      {"trailing spaces", "trailing space.txt  ", {}},
      {"Chinese", "照片 一月.jpg", {}},
      {"250 bytes", std::string(246, 'n') + ".txt", {}},
      // The two kinds of name the README says do not survive; the pairs stay in step all the same.
      {"a Tab", "tab\tinside.txt", "tab"},
      {"bytes that are not UTF-8", "caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
  };
  return cases;
}

// A name as the table shows it: a Tab as \t, bytes of a name that is not UTF-8 as \xNN, a long name cut.
std::string Visible(const std::string& name) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  [[maybe_unused]] const QString decoded = utf8(QByteArray::fromStdString(name));
  std::string shown;
  for (unsigned char c : name) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c >= 0x80 && utf8.hasError()) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += char(c);
    }
  }
  return name.size() > 40 ? name.substr(0, 12) + "… (" + std::to_string(name.size()) + " bytes)" : shown;
}

}  // namespace

class SpreadsheetRoundTripTest : public QObject {
  Q_OBJECT

 private slots:
  void libreOfficeKeepsEveryName() {
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")) ||
        QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty() ||
        QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import uno")}) != 0) {
      QSKIP("LibreOffice Calc or its Python bridge is missing here: scripts/install-packages.sh spreadsheet");
    }
    const std::vector<Case> cases = Cases();
    TempDir folder, exports, work;
    for (size_t i = 0; i < cases.size(); ++i) folder.Write(cases[i].name, "content " + std::to_string(i));

    auto files = qm::MakePosixFileSystem();
    qm::QtDialogs dialogs;
    qm::testing::FakeClock clock;
    auto window = qm::CreateMainWindow(dialogs, *files, clock, folder.str());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    ModalAnswerer answerer;

    // Read the names and export them, with the window's own buttons.
    QTest::mouseClick(window->control("按钮1"), Qt::LeftButton);
    const std::string listing = window->controls().Text(Box::OldNames);
    std::vector<std::string> listed;
    for (std::string_view name : qm::SplitNameList(listing)) listed.emplace_back(name);
    QCOMPARE(listed.size(), cases.size());
    answerer.AnswerFolder([&](qm::FolderDialog& dialog) {
      dialog.select(QString::fromStdString(exports.str()));
      dialog.accept();
    });
    QTest::mouseClick(window->control("按钮5"), Qt::LeftButton);
    const QStringList exported = QDir(QString::fromStdString(exports.str())).entryList(QDir::Files);
    QCOMPARE(exported.size(), 1);

    // Calc: open with the README's settings, fill the formula column, copy it.
    const QString result = QString::fromStdString(work.str()) + QStringLiteral("/calc.json");
    QProcess calc;
    calc.setProcessChannelMode(QProcess::ForwardedChannels);
    calc.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(QM_CALC_ROUND_TRIP), QString::fromStdString(exports.str()) + "/" + exported[0], result,
                QString::fromLatin1(kPrefix)});
    QVERIFY(calc.waitForFinished(240000));
    QCOMPARE(calc.exitCode(), 0);
    QFile json(result);
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject calc_said = QJsonDocument::fromJson(json.readAll()).object();
    const QJsonArray cells = calc_said[QStringLiteral("cells")].toArray();
    const QJsonArray old_cells = calc_said[QStringLiteral("old_recipe_cells")].toArray();

    // Paste the copied column into 编辑框4 and run the batch.
    QGuiApplication::clipboard()->setText(calc_said[QStringLiteral("new_names_text")].toString());
    window->control("编辑框4")->setFocus();
    QTest::keyClick(window->control("编辑框4"), Qt::Key_V, Qt::ControlModifier);
    QTest::mouseClick(window->control("按钮4"), Qt::LeftButton);
    QCOMPARE(answerer.messages.size(), 2);
    QCOMPARE(answerer.messages[1].text, QStringLiteral("处理结束"));

    // Cell by cell: what Calc read, the name the file has now, and its content.
    QCOMPARE(cells.size(), qsizetype(listed.size()));  // one row per name: no rows merged or split
    qInfo("%-28s | %-32s | survives", "case", "name");
    int survived = 0;
    for (size_t row = 0; row < listed.size(); ++row) {
      const auto found = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == listed[row]; });
      QVERIFY(found != cases.end());
      const std::string cell = cells[qsizetype(row)].toString().toStdString();
      const std::string expected_cell = found->read_as.empty() ? found->name : found->read_as;
      QVERIFY2(cell == expected_cell, found->what);
      const std::string content = "content " + std::to_string(found - cases.begin());
      QVERIFY2(folder.Read(kPrefix + expected_cell) == content, found->what);  // renamed, nothing shifted
      const bool survives = expected_cell == found->name;
      survived += survives;
      qInfo("%-28s | %-32s | %s", found->what, Visible(found->name).c_str(),
            survives ? "yes" : ("no: becomes " + Visible(kPrefix + expected_cell)).c_str());
    }
    QCOMPARE(folder.Names().size(), cases.size());
    qInfo("%d of %zu names survive; with the former recipe (string delimiter \") Calc reads %lld rows for %zu names",
          survived, cases.size(), static_cast<long long>(old_cells.size()), cases.size());
    QVERIFY(old_cells.size() < qsizetype(cases.size()));  // the reason for the recipe: quotes merge rows
  }
};

QTEST_MAIN(SpreadsheetRoundTripTest)
#include "spreadsheet_round_trip_test.moc"
