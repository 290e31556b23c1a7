#include "app/win32/batch_runner.h"

#include <commctrl.h>

#include <string>
#include <system_error>
#include <thread>

#include "app/win32/code_page_texts.h"
#include "app/win32/window_class.h"

namespace qm::win32 {
namespace {

// The progress window's client area and the places of its children.
constexpr int kClientWidth = 420;
constexpr int kClientHeight = 148;
constexpr int kMargin = 12;
constexpr int kLineHeight = 18;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;
constexpr UINT_PTR kRefreshTimer = 1;

bool IsKey(UINT message) { return message >= WM_KEYFIRST && message <= WM_KEYLAST; }
bool IsMouse(UINT message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }
bool IsNonClientMouse(UINT message) { return message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK; }
bool IsButtonDown(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
         message == WM_XBUTTONDOWN || message == WM_NCLBUTTONDOWN || message == WM_NCRBUTTONDOWN;
}
bool NoModifier() { return GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0; }

bool RegisterProgressClass(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExA(instance, kProgressWindowClass, &existing)) return true;
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);
  const auto background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  if (TextsAreWide()) {  // a Unicode window, for a title the code page cannot hold
    const std::wstring name = WideFrom(kProgressWindowClass, CP_ACP);
    return RegisterWindowClass(instance, proc, name.c_str(), background);
  }
  return RegisterWindowClass(instance, proc, kProgressWindowClass, background);
}

void SetTextIfChanged(HWND control, std::string* shown, std::string text) {
  if (*shown == text) return;
  SetText(control, text);
  *shown = std::move(text);
}

}  // namespace

Win32BatchRunner::~Win32BatchRunner() {
  CloseProgressWindow();
  if (font_) DeleteObject(font_);
}

void Win32BatchRunner::Run(BatchProgress& progress, const std::function<void()>& work) {
  // The system does not go to sleep while the batch runs (this thread's execution state, which the system reads
  // while the thread lives); the display may still turn off. Back to the usual at the end, whatever the end.
  struct StayAwake {
    StayAwake() { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
    ~StayAwake() { SetThreadExecutionState(ES_CONTINUOUS); }
  } stay_awake;
  HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::exception_ptr error;
  std::thread worker;
  if (ended) {
    try {
      worker = std::thread([&work, &error, ended] {
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        SetEvent(ended);
      });
    } catch (const std::system_error&) {
    }
  }
  if (!worker.joinable()) {  // no thread to be had: the batch runs here, as it did before there were threads
    if (ended) CloseHandle(ended);
    work();
    return;
  }

  progress_ = &progress;
  ended_ = ended;
  started_ = GetTickCount64();
  delay_over_ = false;
  quit_seen_ = false;
  Loop();
  worker.join();
  CloseProgressWindow();
  CloseHandle(ended_);
  ended_ = nullptr;
  progress_ = nullptr;
  if (quit_seen_) PostQuitMessage(int(quit_code_));
  if (error) std::rethrow_exception(error);
}

void Win32BatchRunner::Cancel() {
  if (progress_ == nullptr) return;
  progress_->stop = true;
  if (progress_window_) {
    SetText(GetDlgItem(progress_window_, IDCANCEL), texts_.cancelling);
  }
}

void Win32BatchRunner::WaitUntilEnded() {
  if (ended_) Loop();
}

void Win32BatchRunner::Loop() {
  for (;;) {
    DWORD wait = INFINITE;
    if (!delay_over_) {
      const ULONGLONG elapsed = GetTickCount64() - started_;
      wait = elapsed >= kProgressDelayMs ? 0 : DWORD(kProgressDelayMs - elapsed);
    }
    const DWORD woken = MsgWaitForMultipleObjectsEx(1, &ended_, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) return;
    MSG message;
    while (WaitForSingleObject(ended_, 0) != WAIT_OBJECT_0 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      Dispatch(message);
    }
    if (!delay_over_ && GetTickCount64() - started_ >= kProgressDelayMs &&
        WaitForSingleObject(ended_, 0) != WAIT_OBJECT_0) {
      delay_over_ = true;
      ShowProgressWindow();
    }
  }
}

// Whether `hwnd` is the main window or one of its controls.
bool Win32BatchRunner::TakesInput(HWND hwnd) const {
  return owner_ && hwnd && (hwnd == owner_ || IsChild(owner_, hwnd));
}

void Win32BatchRunner::Dispatch(MSG& message) {
  if (message.message == WM_QUIT) {
    quit_seen_ = true;
    quit_code_ = message.wParam;
    return;
  }
  if (TakesInput(message.hwnd)) {
    // Closing the main window stays possible: it cancels the batch, and the window closes once it has stopped.
    if ((message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && NoModifier()) ||
        (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4)) {
      SendMessageA(owner_, WM_CLOSE, 0, 0);
      return;
    }
    const bool own_frame = message.hwnd == owner_ && IsNonClientMouse(message.message);  // move, close box
    if (!own_frame && (IsKey(message.message) || IsMouse(message.message) || IsNonClientMouse(message.message))) {
      // A click on the main window brings the progress window back to the front, as a dialog's owner does.
      if (IsButtonDown(message.message) && progress_window_) SetActiveWindow(progress_window_);
      return;
    }
  } else if (progress_window_ && (message.hwnd == progress_window_ || IsChild(progress_window_, message.hwnd)) &&
             message.message == WM_KEYDOWN && NoModifier() &&
             (message.wParam == VK_ESCAPE ||
              (message.wParam == VK_RETURN && message.hwnd == GetDlgItem(progress_window_, IDCANCEL)))) {
    Cancel();
    return;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

void Win32BatchRunner::ShowProgressWindow() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!RegisterProgressClass(instance, &Win32BatchRunner::ProgressProc)) return;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD ex_style = WS_EX_DLGMODALFRAME;
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT owner{};
  if (owner_ && IsWindow(owner_)) {
    GetWindowRect(owner_, &owner);
  } else {
    owner = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const int left = owner.left + (owner.right - owner.left - width) / 2;
  const int top = owner.top + (owner.bottom - owner.top - height) / 2;
  const HWND window = CreateWithText(TextsAreWide(), ex_style, kProgressWindowClass, texts_.progress_title, style, left,
                                     top, width, height, IsWindow(owner_) ? owner_ : nullptr, nullptr, instance, this);
  if (window == nullptr) return;
  progress_window_ = window;

  if (font_ == nullptr) {
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    // The font of message boxes, where the system has one; the controls' usual font otherwise.
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      font_ = CreateFontIndirectA(&metrics.lfMessageFont);
    }
  }
  const HFONT font = font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const int line_width = kClientWidth - 2 * kMargin;
  struct Child {
    const char* window_class;
    DWORD style;
    int id, left, top, width, height;
    std::string text;
  };
  const Child children[] = {
      {"STATIC", SS_LEFT | SS_NOPREFIX, kProgressCountId, kMargin, kMargin, line_width, kLineHeight, ""},
      {"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kProgressOldNameId, kMargin, kMargin + 24, line_width,
       kLineHeight, ""},
      {"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kProgressNewNameId, kMargin, kMargin + 46, line_width,
       kLineHeight, ""},
      {PROGRESS_CLASSA, 0, kProgressBarId, kMargin, kMargin + 72, line_width, kLineHeight, ""},
      {"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL, kClientWidth - kMargin - kButtonWidth,
       kClientHeight - kMargin - kButtonHeight, kButtonWidth, kButtonHeight,
       progress_->stop ? texts_.cancelling : texts_.cancel},
  };
  for (const Child& child : children) {
    // Unicode controls where the texts are: a line that mixes the program's text with a name holds both.
    const HWND control = CreateWithText(
        TextsAreWide(), 0, child.window_class, child.text, WS_CHILD | WS_VISIBLE | child.style, child.left, child.top,
        child.width, child.height, window, reinterpret_cast<HMENU>(INT_PTR(child.id)), instance, nullptr);
    if (control) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  SendDlgItemMessageA(window, kProgressBarId, PBM_SETRANGE32, 0, 1000);
  shown_count_.clear();
  shown_old_.clear();
  shown_new_.clear();
  Refresh();
  SetTimer(window, kRefreshTimer, kProgressRefreshMs, nullptr);
  ShowWindow(window, SW_SHOW);
  SetFocus(GetDlgItem(window, IDCANCEL));
}

void Win32BatchRunner::CloseProgressWindow() {
  if (progress_window_ == nullptr) return;
  // The main window gets the activation back when the progress window had it (Wine does not always pass it on).
  const bool was_active = GetActiveWindow() == progress_window_;
  DestroyWindow(progress_window_);
  progress_window_ = nullptr;
  if (was_active && owner_ && IsWindow(owner_) && GetActiveWindow() != owner_) SetActiveWindow(owner_);
}

void Win32BatchRunner::Refresh() {
  if (progress_window_ == nullptr || progress_ == nullptr) return;
  const size_t done = progress_->done.load();
  const size_t total = progress_->total.load();
  std::string count = FillCounts(texts_.progress_count, {done, total});
  SetTextIfChanged(GetDlgItem(progress_window_, kProgressCountId), &shown_count_, std::move(count));
  const auto [old_name, new_name] = progress_->Current();
  // The pair as the end message shows a failed one, the new name on a line of its own: "一.txt", "→ 甲.txt".
  SetTextIfChanged(GetDlgItem(progress_window_, kProgressOldNameId), &shown_old_, old_name);
  SetTextIfChanged(GetDlgItem(progress_window_, kProgressNewNameId), &shown_new_,
                   Fill(texts_.progress_new_name, {new_name}));
  const WPARAM position = total == 0 ? 0 : WPARAM(double(done) / double(total) * 1000.0);
  SendDlgItemMessageA(progress_window_, kProgressBarId, PBM_SETPOS, position, 0);
}

LRESULT CALLBACK Win32BatchRunner::ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams));
  }
  auto* runner = reinterpret_cast<Win32BatchRunner*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (runner == nullptr) return DefaultWindowProc(hwnd, message, wparam, lparam);
  return runner->HandleProgress(hwnd, message, wparam, lparam);
}

LRESULT Win32BatchRunner::HandleProgress(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kRefreshTimer) {
        Refresh();
        return 0;
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDCANCEL && HIWORD(wparam) == BN_CLICKED) {
        Cancel();
        return 0;
      }
      break;
    case WM_CLOSE:  // the close box and Alt+F4 cancel; the window goes when the batch has stopped
      Cancel();
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kRefreshTimer);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      if (progress_window_ == hwnd) progress_window_ = nullptr;  // destroyed with its owner
      return 0;
  }
  return DefaultWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace qm::win32
