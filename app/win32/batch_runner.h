#pragma once
// Where the Windows program runs a batch: the file operations on a worker thread, while the window's thread keeps
// every window of the program painting and, once the batch has lasted a moment, shows its progress and a cancel
// button.
#include <windows.h>

#include <exception>
#include <functional>

#include "rename/env.h"

namespace qm::win32 {

/// The progress window's class, and its children's ids (the cancel button is IDCANCEL).
inline constexpr char kProgressWindowClass[] = "QuindrelMorvaskProgress";
inline constexpr int kProgressCountId = 200;
inline constexpr int kProgressOldNameId = 201;
inline constexpr int kProgressNewNameId = 202;
inline constexpr int kProgressBarId = 203;

/// How long a batch runs before the progress window shows, and how often the window reads the progress.
inline constexpr DWORD kProgressDelayMs = 500;
inline constexpr UINT kProgressRefreshMs = 100;

class Win32BatchRunner : public BatchRunner {
 public:
  /// A runner whose progress window shows `texts`, which must outlive it.
  explicit Win32BatchRunner(const Texts& texts) : texts_(texts) {}
  ~Win32BatchRunner() override;
  Win32BatchRunner(const Win32BatchRunner&) = delete;
  Win32BatchRunner& operator=(const Win32BatchRunner&) = delete;

  /// The main window: it owns the progress window and takes no mouse or key input while a batch runs.
  void SetOwner(HWND owner) { owner_ = owner; }

  /// Runs `work` on a worker thread and, until it ends, this thread's message loop: every message is dispatched
  /// except mouse and key input for the owner and its controls (Esc and Alt+F4 there send the owner WM_CLOSE;
  /// the owner's title bar and close box still work). After kProgressDelayMs the progress window shows; it goes
  /// when the work ends. Returns once `work` has ended, throwing again what it threw. A WM_QUIT seen meanwhile is
  /// posted again on return. The system stays awake meanwhile (SetThreadExecutionState on this thread).
  void Run(BatchProgress& progress, const std::function<void()>& work) override;

  /// Whether a batch is running (Run has not returned yet).
  bool running() const { return progress_ != nullptr; }

  /// Asks the running batch to stop, as the cancel button does; nothing when none runs.
  void Cancel();

  /// Runs the message loop as Run does until the worker has ended; returns at once when none runs. For a
  /// handler that must answer only once the batch has stopped.
  void WaitUntilEnded();

  /// The progress window while it shows, else null.
  HWND progress_window() const { return progress_window_; }

 private:
  static LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleProgress(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Loop();
  void Dispatch(MSG& message);
  bool TakesInput(HWND hwnd) const;
  void ShowProgressWindow();
  void CloseProgressWindow();
  void Refresh();

  const Texts& texts_;
  HWND owner_ = nullptr;
  BatchProgress* progress_ = nullptr;
  HANDLE ended_ = nullptr;   // set by the worker as its last act
  ULONGLONG started_ = 0;    // GetTickCount64 when the batch started
  bool delay_over_ = false;  // the progress window was shown, or tried
  bool quit_seen_ = false;
  WPARAM quit_code_ = 0;
  HWND progress_window_ = nullptr;
  HFONT font_ = nullptr;
  std::string shown_count_, shown_old_, shown_new_;  // what the window shows, to redraw only what changed
};

}  // namespace qm::win32
