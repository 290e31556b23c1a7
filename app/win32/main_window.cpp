#include "app/win32/main_window.h"

#include <windowsx.h>
// windowsx.h and commctrl.h build on windows.h, which main_window.h brings.
#include <commctrl.h>

#include "app/win32/window_class.h"
#include "rename/run_action.h"
#include "rename/window_shown.h"

namespace qm::win32 {
namespace {

constexpr char kWindowClass[] = "QuindrelMorvaskWindow";
constexpr char kLabelClass[] = "QuindrelMorvaskLabel";
constexpr wchar_t kWideWindowClass[] = L"QuindrelMorvaskWindow";
constexpr wchar_t kWideLabelClass[] = L"QuindrelMorvaskLabel";
constexpr int kFirstControlId = 100;
// Posted each time the window shows: the loop then runs the core's hook for it (WindowShown), which finishes
// the batches that a crash cut short, once.
constexpr UINT kShownMessage = WM_APP + 1;
constexpr UINT kFirstCommandItem = 1;  // the context menu's item of the command table's first row; 0 is no choice

HFONT GuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

std::string ZeroTerminated(std::string_view text) { return std::string(text); }

// A label paints its text on one line, left aligned and centred vertically, on the button face; it takes no
// input.
LRESULT CALLBACK LabelProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT area;
    GetClientRect(hwnd, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    const HGDIOBJ old_font = SelectObject(dc, GuiFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    if (IsWindowUnicode(hwnd)) {
      const int length = GetWindowTextLengthW(hwnd);
      std::wstring text(size_t(length) + 1, L'\0');
      const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
      DrawTextW(dc, text.c_str(), copied, &area, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
    } else {
      const int length = GetWindowTextLengthA(hwnd);
      std::string text(length + 1, '\0');
      GetWindowTextA(hwnd, text.data(), length + 1);
      DrawTextA(dc, text.c_str(), length, &area, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
    }
    SelectObject(dc, old_font);
    EndPaint(hwnd, &paint);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;  // WM_PAINT fills the whole rectangle
  return DefaultWindowProc(hwnd, message, wparam, lparam);
}

// A single-line box centres its one line vertically: its client area is narrowed to the height of "W" in its
// font, in the middle of the space inside the edge; the strips above and below are painted white.
WNDPROC g_edit_proc = nullptr;

int LineHeight(HWND edit) {
  HDC dc = GetDC(edit);
  HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(edit, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, "W", 1, &size);
  SelectObject(dc, old_font);
  ReleaseDC(edit, dc);
  return size.cy;
}

LRESULT CALLBACK CentredEditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCALCSIZE) {
    const LRESULT result = CallWindowProcA(g_edit_proc, hwnd, message, wparam, lparam);
    RECT* area = wparam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
    const int line = LineHeight(hwnd);
    const int available = area->bottom - area->top;
    if (line < available) {
      area->top += (available - line) / 2;
      area->bottom = area->top + line;
    }
    return result;
  }
  if (message == WM_NCPAINT) {
    const LRESULT result = CallWindowProcA(g_edit_proc, hwnd, message, wparam, lparam);
    RECT window, client;
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const int edge_x = GetSystemMetrics(SM_CXEDGE), edge_y = GetSystemMetrics(SM_CYEDGE);
    RECT above = {edge_x, edge_y, window.right - window.left - edge_x, client.top - window.top};
    RECT below = {edge_x, client.bottom - window.top, window.right - window.left - edge_x,
                  window.bottom - window.top - edge_y};
    HDC dc = GetWindowDC(hwnd);
    FillRect(dc, &above, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(dc, &below, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(hwnd, dc);
    return result;
  }
  return CallWindowProcA(g_edit_proc, hwnd, message, wparam, lparam);
}

// The edit boxes as the actions see them: ANSI bytes, CR LF line breaks.
class Win32Controls : public Controls {
 public:
  explicit Win32Controls(MainWindow& window) : window_(window) {}

  std::string Text(Box box) override {
    const HWND edit = Edit(box);
    const int length = GetWindowTextLengthA(edit);
    std::string text(size_t(length) + 1, '\0');
    const int copied = GetWindowTextA(edit, text.data(), length + 1);
    text.resize(size_t(copied > 0 ? copied : 0));
    return text;
  }

  void SetText(Box box, std::string_view text) override { SetWindowTextA(Edit(box), ZeroTerminated(text).c_str()); }

  void Append(Box box, std::string_view text) override {
    const HWND edit = Edit(box);
    const WPARAM end = WPARAM(GetWindowTextLengthA(edit));
    SendMessageA(edit, EM_SETSEL, end, LPARAM(end));
    SendMessageA(edit, EM_SCROLLCARET, 0, 0);
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(ZeroTerminated(text).c_str()));
  }

 private:
  HWND Edit(Box box) { return window_.control(ControlIndex(box)); }
  MainWindow& window_;
};

}  // namespace

bool RegisterWindowClasses(HINSTANCE instance) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExA(instance, kWindowClass, &existing)) return true;
  const auto background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  if (TextsAreWide()) {
    return RegisterWindowClass(instance, LabelProc, kWideLabelClass) &&
           RegisterWindowClass(instance, &MainWindow::WindowProc, kWideWindowClass, background);
  }
  return RegisterWindowClass(instance, LabelProc, kLabelClass) &&
         RegisterWindowClass(instance, &MainWindow::WindowProc, kWindowClass, background);
}

MainWindow::MainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock, const Texts& texts, JournalStore* journal)
    : box_access_(std::make_unique<Win32Controls>(*this)),
      runner_(std::make_unique<Win32BatchRunner>(texts)),
      env_{*box_access_, dialogs, files, clock, NativePathRules(), runner_.get(), texts, false, journal, GetACP()} {}

MainWindow::~MainWindow() {
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  if (big_font_) DeleteObject(big_font_);
  if (white_brush_) DeleteObject(white_brush_);
}

bool MainWindow::Create(const std::string& run_directory) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!RegisterWindowClasses(instance)) return false;
  const int left = CentredStart(0, GetSystemMetrics(SM_CXSCREEN), kWindowWidth);
  const int top = CentredStart(0, GetSystemMetrics(SM_CYSCREEN), kWindowHeight);
  hwnd_ = CreateWithText(TextsAreWide(), 0, kWindowClass, env_.texts.window_title,
                         WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, left, top, kWindowWidth, kWindowHeight, nullptr,
                         nullptr, instance, this);
  if (hwnd_ == nullptr) return false;
  runner_->SetOwner(hwnd_);
  RECT outer;
  GetWindowRect(hwnd_, &outer);
  if (outer.right - outer.left != kWindowWidth || outer.bottom - outer.top != kWindowHeight) {
    MoveWindow(hwnd_, left, top, kWindowWidth, kWindowHeight, FALSE);
  }
  SendMessageA(hwnd_, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, 32, 32, 0)));
  SendMessageA(hwnd_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, 16, 16, 0)));
  SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont()), FALSE);
  if (!CreateControls()) return false;
  CreateToolTips();
  for (HWND control : controls_) ShowWindow(control, SW_SHOWNA);
  InitMainWindow(
      controls(), [this](size_t i) { EnableWindow(controls_[i], FALSE); }, run_directory);
  ShowWindow(hwnd_, SW_SHOW);  // WM_SHOWWINDOW posts the hook's turn: its message, if any, over the window
  return true;
}

bool MainWindow::CreateControls() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  white_brush_ = CreateSolidBrush(RGB(255, 255, 255));
  LOGFONTA big{};
  big.lfHeight = -ControlTable()[ControlIndex("按钮4")].font_pixels;
  big.lfWeight = FW_BOLD;
  big.lfCharSet = DEFAULT_CHARSET;
  big.lfOutPrecision = OUT_DEFAULT_PRECIS;
  big.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  big.lfQuality = PROOF_QUALITY;
  big.lfPitchAndFamily = DEFAULT_PITCH;
  if (TextsAreWide()) {
    // Where the texts go through the W calls, the system's code page is not Chinese, and the font that an empty
    // face name leaves to the system has no Chinese letters: the caption would show as boxes. It takes the face
    // of the window's own font, with which the other buttons show their Chinese captions, at the same height
    // and weight.
    LOGFONTA gui{};
    if (GetObjectA(GuiFont(), sizeof gui, &gui) == sizeof gui) lstrcpynA(big.lfFaceName, gui.lfFaceName, LF_FACESIZE);
  }
  big_font_ = CreateFontIndirectA(&big);

  constexpr DWORD kChild = WS_CHILD | WS_CLIPSIBLINGS;
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = ControlTable()[i];
    const char* window_class = "EDIT";
    DWORD style = kChild | WS_TABSTOP | ES_LEFT;
    DWORD ex_style = WS_EX_CLIENTEDGE;
    switch (row.kind) {
      case ControlKind::Button:
        window_class = "BUTTON";
        style = kChild | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE;
        ex_style = 0;
        break;
      case ControlKind::Label:
        window_class = kLabelClass;
        style = kChild;
        ex_style = 0;
        break;
      case ControlKind::SingleLineEdit: style |= ES_AUTOHSCROLL; break;
      case ControlKind::MultiLineEdit: style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL; break;
    }
    const HWND control =
        CreateWithText(HoldsOwnText(TextIn(env_.texts, row.text)), ex_style, window_class, TextIn(env_.texts, row.text),
                       style, row.left, row.top, row.width, row.height, hwnd_,
                       reinterpret_cast<HMENU>(INT_PTR(kFirstControlId + i)), instance, nullptr);
    if (control == nullptr) return false;
    controls_[i] = control;
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(row.font_pixels ? big_font_ : GuiFont()), FALSE);
    if (row.kind == ControlKind::SingleLineEdit || row.kind == ControlKind::MultiLineEdit) {
      SendMessageA(control, EM_LIMITTEXT, 0, 0);  // the largest the system allows: a long listing is never cut
      SendMessageA(control, EM_SETSEL, 0, 0);
      SendMessageA(control, EM_SCROLLCARET, 0, 0);
    }
    if (row.kind == ControlKind::SingleLineEdit) {
      g_edit_proc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CentredEditProc)));
      SetWindowPos(control, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
  }
  return true;
}

void MainWindow::CreateToolTips() {
  INITCOMMONCONTROLSEX common{};
  common.dwSize = sizeof common;
  common.dwICC = ICC_BAR_CLASSES;  // the tooltip class among them
  InitCommonControlsEx(&common);
  const bool wide = TextsAreWide();  // a Unicode tooltip, for texts the system's code page cannot hold
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  constexpr DWORD kStyle = WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX;  // also over an inactive window; "&" as is
  tooltip_ = wide ? CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance, nullptr)
                  : CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance, nullptr);
  if (tooltip_ == nullptr) return;
  SendMessageA(tooltip_, TTM_SETMAXTIPWIDTH, 0, 320);  // a sentence wraps rather than run across the screen
  for (size_t i = 0; i < kControlCount; ++i) {
    const TextOf tip = ToolTip(i);
    if (tip == nullptr) continue;
    const ControlSpec& row = ControlTable()[i];
    // A disabled window gets no mouse messages; its parent gets them instead.
    const bool on_parent = row.disabled;
    const UINT flags = TTF_SUBCLASS | (on_parent ? 0 : TTF_IDISHWND);
    const UINT_PTR id = on_parent ? UINT_PTR(kFirstControlId + i) : reinterpret_cast<UINT_PTR>(controls_[i]);
    const RECT place = {row.left, row.top, row.left + row.width, row.top + row.height};
    const std::string& text = env_.texts.*tip;
    if (wide) {
      std::wstring wide_text = WideText(text);
      TTTOOLINFOW tool{};
      tool.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every version of the common controls
      tool.uFlags = flags;
      tool.hwnd = hwnd_;
      tool.uId = id;
      tool.rect = place;
      tool.lpszText = wide_text.data();
      SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    } else {
      std::string bytes = text;
      TTTOOLINFOA tool{};
      tool.cbSize = TTTOOLINFOA_V2_SIZE;
      tool.uFlags = flags;
      tool.hwnd = hwnd_;
      tool.uId = id;
      tool.rect = place;
      tool.lpszText = bytes.data();
      SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
}

size_t MainWindow::IndexOf(HWND hwnd) const {
  for (size_t i = 0; i < kControlCount; ++i)
    if (controls_[i] == hwnd) return i;
  return kControlCount;
}

bool MainWindow::IsEditBox(HWND hwnd) const {
  const size_t index = IndexOf(hwnd);
  return index != kControlCount && (ControlTable()[index].kind == ControlKind::SingleLineEdit ||
                                    ControlTable()[index].kind == ControlKind::MultiLineEdit);
}

void MainWindow::MoveFocus(bool backwards) {
  const size_t next = NextInTabCycle(IndexOf(GetFocus()), backwards, [this](size_t i) {
    return IsWindowVisible(controls_[i]) && IsWindowEnabled(controls_[i]);
  });
  if (next != kControlCount) SetFocus(controls_[next]);
}

bool MainWindow::ApplyKeyRules(const MSG& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
  if (message.hwnd != hwnd_ && !IsChild(hwnd_, message.hwnd)) return false;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  if (message.wParam == VK_TAB && !ctrl && !alt) {
    MoveFocus(shift);
    return true;  // no tab character is ever typed
  }
  if (message.wParam == VK_ESCAPE && !shift && !ctrl && !alt) {
    SendMessageA(hwnd_, WM_CLOSE, 0, 0);
    return true;
  }
  // A command's key, where the command table gives it to the focused control (Ctrl+Z on a button undoes the
  // last batch; in an edit box it stays the box's own undo).
  if (message.wParam >= 'A' && message.wParam <= 'Z') {
    const size_t command = CommandForKey(CommandKey{char(message.wParam), ctrl, shift, alt}, IndexOf(GetFocus()));
    if (command < kCommandCount) {
      Run(CommandTable()[command].action);
      return true;
    }
  }
  return false;  // Enter and every other key go on to the focused control
}

void MainWindow::Run(void (*action)(Env&)) {
  if (env_.busy) return;  // no second action while one runs (a batch, a dialog), whatever asked for it
  RunAction(action, env_);
  if (close_after_batch_) {
    close_after_batch_ = false;
    PostMessageA(hwnd_, WM_CLOSE, 0, 0);
  }
}

void MainWindow::ShowContextMenu(LPARAM where) {
  POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  if (at.x == -1 && at.y == -1) {  // Shift+F10 or the Menu key
    const HWND focus = GetFocus();
    RECT place;
    GetWindowRect(focus && IsChild(hwnd_, focus) ? focus : hwnd_, &place);
    at = {place.left + (place.right - place.left) / 2, place.top + (place.bottom - place.top) / 2};
  }
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (size_t c = 0; c < kCommandCount; ++c) {  // the commands of the command table that the menu offers
    if (!CommandTable()[c].in_window_menu) continue;
    // The program's own text: through the W call where the system's code page cannot hold it.
    const std::string& item = TextIn(env_.texts, CommandTable()[c].text);
    const UINT id = UINT(kFirstCommandItem + c);
    if (HoldsOwnText(item)) {
      AppendMenuW(menu, MF_STRING, id, WideText(item).c_str());
    } else {
      AppendMenuA(menu, MF_STRING, id, item.c_str());
    }
  }
  // The choice comes back here, after the menu has closed, rather than as a command to the window.
  const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_,
                                          nullptr));
  DestroyMenu(menu);
  if (chosen >= kFirstCommandItem && chosen - kFirstCommandItem < kCommandCount)
    Run(CommandTable()[chosen - kFirstCommandItem].action);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefaultWindowProc(hwnd, message, wparam, lparam);
  return window->Handle(message, wparam, lparam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        const size_t index = size_t(LOWORD(wparam)) - kFirstControlId;
        if (index < kControlCount && ControlTable()[index].action) Run(ControlTable()[index].action);
        return 0;
      }
      break;
    case WM_SHOWWINDOW:
      // Shown by the program (a restore by the system says why in `lparam`): the hook, once the window is on the
      // screen.
      if (wparam && lparam == 0) PostMessageA(hwnd_, kShownMessage, 0, 0);
      break;
    case kShownMessage:
      Run(WindowShown);
      return 0;
    case WM_CONTEXTMENU: {
      // From the window, a label or a button (they pass it on to the window); an edit box shows its own.
      const HWND over = reinterpret_cast<HWND>(wparam);
      if (over != hwnd_ && (IndexOf(over) == kControlCount || !WindowMenuOpensOver(IndexOf(over)))) break;
      ShowContextMenu(lparam);
      return 0;
    }
    case WM_CLOSE:
      if (runner_->running()) {
        runner_->Cancel();
        close_after_batch_ = true;
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      if (runner_->running()) {  // the session may end once the batch has stopped
        runner_->Cancel();
        runner_->WaitUntilEnded();
        return TRUE;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:  // a disabled edit box asks with this one, and stays white
      if (IsEditBox(reinterpret_cast<HWND>(lparam))) {
        const HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(white_brush_);
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) remembered_focus_ = focus;
      }
      break;
    case WM_SETFOCUS:
      if (remembered_focus_ && IsWindow(remembered_focus_) && IsChild(hwnd_, remembered_focus_)) {
        SetFocus(remembered_focus_);
        remembered_focus_ = nullptr;
      } else {
        remembered_focus_ = nullptr;
        MoveFocus(false);  // the first control of the cycle that can take it: 按钮1
      }
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefaultWindowProc(hwnd_, message, wparam, lparam);
}

}  // namespace qm::win32
