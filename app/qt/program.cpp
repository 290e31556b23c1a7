#include "app/qt/program.h"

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

CommandLine Only(CommandLine::Action action) {
  CommandLine line;
  line.action = action;
  return line;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv, bool options_only, const Texts& texts) {
  CommandLine line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_end && (argument == "-h" || argument == "--help")) return Only(CommandLine::Action::kHelp);
    if (!options_end && argument == "--version") return Only(CommandLine::Action::kVersion);
    if (options_only || line.action == CommandLine::Action::kError) continue;
    if (!options_end && argument == "--") {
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

int StartProgram(int argc, char** argv) {
  // The language of messages: LANGUAGE, LC_ALL, LC_MESSAGES or LANG, as a desktop sets them.
  const QStringList languages = QLocale::system().uiLanguages();
  const Texts texts = TextsForLocale(QLocale(languages.isEmpty() ? QStringLiteral("C") : languages.front()));
  // Help and version come before Qt sees the arguments: no display is opened for them.
  switch (ReadCommandLine(argc, argv, true, texts).action) {
    case CommandLine::Action::kHelp:
      Print(stdout, texts.usage);
      return 0;
    case CommandLine::Action::kVersion:
      Print(stdout, kProgramName);
      Print(stdout, " " QM_VERSION "\n");
      return 0;
    default:
      break;
  }
  if (!HasDisplay(argc, argv)) {
    PrintError(texts.no_display);
    return 1;
  }
  QApplication application(argc, argv);  // takes Qt's own options (-platform, -style, ...) out of argv
  const CommandLine line = ReadCommandLine(argc, argv, false, texts);
  if (line.action == CommandLine::Action::kError) {
    PrintError(line.error);
    PrintError(texts.see_help);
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
      PrintError(line.folder + ": " + reason);
      return 1;
    }
  }
  QtDialogs dialogs(texts);
  dialogs.set_start_folder(folder);
  SystemClock clock;
  const auto window = CreateMainWindow(dialogs, *files, clock, folder, texts);
  return application.exec();  // closing the window (close box, Alt+F4, Esc) ends the loop
}

}  // namespace qm
