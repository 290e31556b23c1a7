#pragma once
// The Windows program's main window: the 16 controls of the control table as native controls, the key and focus
// rules, and the wiring of each button to its action. A batch runs through the window's Win32BatchRunner: closing
// the window meanwhile cancels the batch and closes the window once the batch has ended.
#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "app/control_table.h"
#include "app/win32/batch_runner.h"
#include "app/win32/code_page_texts.h"
#include "rename/env.h"

namespace qm::win32 {

class MainWindow {
 public:
  /// A window that shows `texts` (the program's, in code page 936, unless a test passes others); its batches keep
  /// their journals in `journal` (none: no journal, nothing to undo or recover), recording the system's ANSI
  /// code page as the one their names are in.
  MainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock, const Texts& texts = CodePageTexts(),
             JournalStore* journal = nullptr);
  MainWindow(Dialogs&, FileSystem&, Clock&, const Texts&&, JournalStore* = nullptr) = delete;  // the texts must outlive the window
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  /// Creates the window hidden with its controls, runs InitMainWindow, and shows it; each time the program shows
  /// the window, the loop then runs the core's hook WindowShown, which finishes the batches that a crash cut short
  /// (RecoverBatches), once. False when the window or one of its controls could not be created.
  bool Create(const std::string& run_directory);

  /// The key rules, applied to each message of the loop before it is translated and dispatched: Tab and
  /// Shift+Tab move through the tab cycle, Esc closes the window, and a command's key runs it where the command
  /// table says (Ctrl+Z on a button undoes the last batch; in an edit box it stays the box's own undo). True when
  /// the rule took the key.
  bool ApplyKeyRules(const MSG& message);

  HWND hwnd() const { return hwnd_; }
  HWND control(size_t index) const { return controls_[index]; }
  HWND control(std::string_view name) const { return controls_[ControlIndex(name)]; }
  /// The tooltip control that says what each button and box does while the pointer rests on it.
  HWND tooltip() const { return tooltip_; }
  Controls& controls() { return *box_access_; }
  Env& env() { return env_; }
  Win32BatchRunner& runner() { return *runner_; }

  /// The window procedure of the main window class.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  /// Runs `action` unless one runs already, then closes the window if that was asked for meanwhile.
  void Run(void (*action)(Env&));
  /// The window's menu, an item for each command that the command table offers there (undo), at `where` (screen
  /// coordinates, or -1, -1 from the keyboard: over the control that has the focus).
  void ShowContextMenu(LPARAM where);
  bool CreateControls();
  /// The tooltips of the buttons and boxes: each control is a tool of its own, except one that is disabled for
  /// the whole run, whose mouse messages go to the main window: there its rectangle is the tool, its id the
  /// control's id. A tooltip that cannot be made leaves the window without tooltips.
  void CreateToolTips();
  bool IsEditBox(HWND hwnd) const;
  void MoveFocus(bool backwards);
  size_t IndexOf(HWND hwnd) const;

  HWND hwnd_ = nullptr;
  std::array<HWND, kControlCount> controls_{};
  HWND remembered_focus_ = nullptr;  // the control that had the focus when the window was last deactivated
  HFONT big_font_ = nullptr;
  HWND tooltip_ = nullptr;
  HBRUSH white_brush_ = nullptr;
  std::unique_ptr<Controls> box_access_;
  std::unique_ptr<Win32BatchRunner> runner_;
  bool close_after_batch_ = false;  // the window was closed while a batch ran: it closes once the batch has ended
  Env env_;
};

/// Registers the label window class and the main window class (once).
bool RegisterWindowClasses(HINSTANCE instance);

}  // namespace qm::win32
