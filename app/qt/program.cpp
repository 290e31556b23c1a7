#include "app/qt/program.h"

#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/qt/dialogs.h"
#include "app/qt/main_window.h"
#include "app/qt/start_folder.h"
#include "app/qt/translation.h"

namespace qm {
namespace {

constexpr std::string_view kProgramName = "quindrel-morvask";

void Print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void PrintError(std::string_view what) {
  Print(stderr, kProgramName);
  Print(stderr, ": ");
  Print(stderr, what);
  Print(stderr, "\n");
}

// Qt picks its platform from QT_QPA_PLATFORM or -platform; otherwise it needs an X or Wayland display and
// aborts with a message about plugins when there is none.
bool HasDisplay(int argc, char** argv) {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-platform" || argument == "--platform") return true;
  }
  return false;
}

// The generic options of Qt programs, which QApplication takes out of the command line when it opens the display.
// Without a display they are passed over here, so that only an option unknown to both is an error. Qt also takes
// them with two dashes, and the value after "=".
bool IsQtOption(std::string_view argument, bool* takes_value) {
  static constexpr std::string_view kWithValue =
      " platform platformpluginpath platformtheme plugin qwindowgeometry qwindowtitle qwindowicon geometry title icon"
      " session style stylesheet display name visual ncols cmap im inputstyle qmljsdebugger ";
  static constexpr std::string_view kFlags = " reverse widgetcount nograb dograb sync testability ";
  *takes_value = false;
  if (argument.size() < 2 || argument[0] != '-') return false;
  argument.remove_prefix(argument.substr(0, 2) == "--" ? 2 : 1);
  const size_t equals = argument.find('=');
  const std::string name = " " + std::string(argument.substr(0, equals)) + " ";
  if (name.size() < 3 || name.find(' ', 1) != name.size() - 1) return false;
  if (kWithValue.find(name) != std::string_view::npos) {
    *takes_value = equals == std::string_view::npos;
    return true;
  }
  return equals == std::string_view::npos && kFlags.find(name) != std::string_view::npos;
}

CommandLine Only(CommandLine::Action action) {
  CommandLine line;
  line.action = action;
  return line;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv, bool options_only, const Texts& texts, bool pass_qt_options) {
  CommandLine line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_end && (argument == "-h" || argument == "--help")) return Only(CommandLine::Action::kHelp);
    if (!options_end && argument == "--version") return Only(CommandLine::Action::kVersion);
    if (options_only || line.action == CommandLine::Action::kError) continue;
    bool takes_value = false;
    if (!options_end && pass_qt_options && IsQtOption(argument, &takes_value)) {
      if (takes_value) ++i;
    } else if (!options_end && argument == "--") {
      options_end = true;
    } else if (!options_end && argument.size() > 1 && argument.front() == '-') {
      line.action = CommandLine::Action::kError;
      line.error = Fill(texts.unknown_option, {argument});
    } else if (line.has_folder) {
      line.action = CommandLine::Action::kError;
      line.error = texts.too_many_folders;
    } else {
      line.has_folder = true;
      line.folder = std::string(argument);
    }
  }
  return line;
}

bool StartErrorsInBox(bool stderr_is_terminal, const QString& platform) {
  return !stderr_is_terminal && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ReportStartError(const std::string& message, const Texts& texts, bool box) {
  size_t start = 0;
  for (size_t end = message.find('\n'); start <= message.size(); end = message.find('\n', start)) {
    if (end == std::string::npos) end = message.size();
    PrintError(std::string_view(message).substr(start, end - start));
    start = end + 1;
  }
  std::fflush(stderr);
  if (box) QtDialogs(texts).ShowMessage(message, texts.window_title);
}

int StartProgram(int argc, char** argv) {
  // The language of messages: LANGUAGE, LC_ALL, LC_MESSAGES or LANG, as a desktop sets them.
  const QStringList languages = QLocale::system().uiLanguages();
  const Texts texts = TextsForLocale(QLocale(languages.isEmpty() ? QStringLiteral("C") : languages.front()));
  // Help and version come before Qt sees the arguments: no display is opened for them.
  switch (ReadCommandLine(argc, argv, true, texts).action) {
    case CommandLine::Action::kHelp: Print(stdout, texts.usage); return 0;
    case CommandLine::Action::kVersion:
      Print(stdout, kProgramName);
      Print(stdout, " " QM_VERSION "\n");
      return 0;
    default: break;
  }
  if (!HasDisplay(argc, argv)) {
    // A wrong command line is told as such (status 2) also where no window could open.
    const CommandLine line = ReadCommandLine(argc, argv, false, texts, true);
    if (line.action == CommandLine::Action::kError) {
      PrintError(line.error);
      PrintError(texts.see_help);
      return 2;
    }
    PrintError(texts.no_display);
    return 1;
  }
  QApplication application(argc, argv);  // takes Qt's own options (-platform, -style, ...) out of argv
  const bool box = StartErrorsInBox(isatty(STDERR_FILENO) != 0, QGuiApplication::platformName());
  const CommandLine line = ReadCommandLine(argc, argv, false, texts);
  if (line.action == CommandLine::Action::kError) {
    ReportStartError(line.error + "\n" + texts.see_help, texts, box);
    return 2;
  }
  // The folder the program was started in, never the one it is installed in (a menu starts it in the home
  // folder). The current directory stays as it is.
  const auto files = MakeNativeFileSystem();
  files->UseTexts(texts.file_system);
  const std::string working_directory = WorkingDirectory();
  std::string folder = working_directory;
  if (line.has_folder) {
    std::string reason;
    folder = FolderOf(line.folder, working_directory, *files, &reason);
    if (folder.empty()) {
      ReportStartError(line.folder + ": " + reason, texts, box);
      return 1;
    }
  }
  QtDialogs dialogs(texts);
  dialogs.set_start_folder(folder);
  SystemClock clock;
  const auto journal = MakeNativeJournalStore();  // the user's state folder
  const auto window = CreateMainWindow(dialogs, *files, clock, folder, texts, journal.get());
  return application.exec();  // closing the window (close box, Alt+F4, Esc) ends the loop
}

}  // namespace qm
