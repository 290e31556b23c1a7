#pragma once
// The Linux program from start to end.
#include <QString>
#include <string>

#include "rename/texts.h"

namespace qm {

/// What the command line asks for. The options are read before any display is opened.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  bool has_folder = false;
  std::string folder;  // the FOLDER argument's bytes, as given
  std::string error;   // for kError: what is wrong
};

/// Reads `-h`/`--help`, `--version`, `--` (what follows is a folder even if it starts with "-") and at most one
/// FOLDER. Help and version win over everything else. With `options_only`, arguments other than those options
/// are not looked at (Qt has not yet taken its own).
/// With `pass_qt_options`, the generic options of Qt programs (and the value of those that take one) are passed
/// over, as QApplication would have taken them out.
CommandLine ReadCommandLine(int argc, char** argv, bool options_only = false, const Texts& texts = ChineseTexts(),
                            bool pass_qt_options = false);

/// Whether an error found at start-up is shown in a message box as well as on stderr: when stderr is not a
/// terminal (the program was started from a menu or a file manager, where nobody reads it) and the Qt platform
/// shows windows to someone.
bool StartErrorsInBox(bool stderr_is_terminal, const QString& platform);

/// Prints `message` (one or more lines) to stderr, each line after the program's name, and with `box` also shows
/// it in the program's message box, titled with the window's title, until it is closed.
void ReportStartError(const std::string& message, const Texts& texts, bool box);

/// Prints help or version and returns 0 without opening any display; otherwise opens the main window, with
/// the folder of the command line or else the current directory in 编辑框2, and runs the event loop until the
/// window is closed. Speaks the language of the user's locale (see TextsForLocale).
int StartProgram(int argc, char** argv);

}  // namespace qm
