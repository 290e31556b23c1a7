/*
 * Starts the Windows program: it initialises OLE, makes the run directory current, builds the
 * window's dialogs, clock, file system and journal store, then pumps messages through
 * HandleLoopMessage until GetMessageA returns zero or an error.
 */
#include "app/win32/program.h"

#include <ole2.h>
#include <windows.h>

#include "app/win32/dialogs.h"
#include "app/win32/main_window.h"
#include "platform/path_rules.h"

namespace qm::win32 {

void HandleLoopMessage(MainWindow& window, MSG& message) {
  // A key the window's rules took is neither translated nor dispatched.
  if (window.ApplyKeyRules(message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

int StartProgram() {
  OleInitialize(nullptr);
  const std::string run_directory = RunDirectory();
  SetCurrentDirectoryA(run_directory.c_str());

  Win32Dialogs dialogs;
  SystemClock clock;
  const auto files = MakeNativeFileSystem();
  files->UseTexts(CodePageTexts().file_system);
  const auto journal = MakeNativeJournalStore();  // %LOCALAPPDATA%\Quindrel Morvask
  // The file system and journal are declared before the window, so they are destroyed after it.
  MainWindow window(dialogs, *files, clock, CodePageTexts(), journal.get());
  if (window.Create(run_directory)) {
    // Only after Create succeeds does the window have a handle to own the dialogs.
    dialogs.SetOwner(window.hwnd());
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) HandleLoopMessage(window, message);
  }
  OleUninitialize();
  return 0;
}

}  // namespace qm::win32
