#pragma once
// The message box and the folder dialog of the Windows program.
#include <windows.h>

#include "rename/env.h"

namespace qm::win32 {

class Win32Dialogs : public Dialogs {
 public:
  /// The program's main window, handed over by the window once it exists: it is disabled while the folder
  /// dialog is open.
  void SetOwner(HWND window) { owner_ = window; }

  /// The shell's folder dialog, with an edit field and, with `include_files`, files listed as well. Returns the
  /// chosen item's file-system path as the shell reports it, or the empty text.
  std::string ChooseFolder(const FolderQuestion& question) override;

  /// MessageBoxA with no owner, MB_OK and MB_TASKMODAL; MessageBoxW where the text or the caption holds the
  /// program's own text marked as UTF-8.
  void ShowMessage(std::string_view text, std::string_view caption) override;
  /// The same box with MB_OKCANCEL (the system's own OK and Cancel) and Cancel the default; true for OK.
  bool Ask(std::string_view text, std::string_view caption) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace qm::win32
