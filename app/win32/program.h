#pragma once
// The Windows program from start to end.
#include <windows.h>

namespace qm::win32 {

class MainWindow;

/// One message of the program's loop: the window's key rules first, then translated and dispatched.
void HandleLoopMessage(MainWindow& window, MSG& message);

/// Prepares the thread for the shell, makes the executable's directory the current directory, opens the main
/// window and runs the message loop until the window is closed.
int StartProgram();

}  // namespace qm::win32
