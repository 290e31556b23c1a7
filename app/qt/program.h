#pragma once
// The Linux program from start to end.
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
CommandLine ReadCommandLine(int argc, char** argv, bool options_only = false, const Texts& texts = ChineseTexts());

/// Prints help or version and returns 0 without opening any display; otherwise opens the main window, with
/// the folder of the command line or else the current directory in 编辑框2, and runs the event loop until the
/// window is closed. Speaks the language of the user's locale (see TextsForLocale).
int StartProgram(int argc, char** argv);

}  // namespace qm
