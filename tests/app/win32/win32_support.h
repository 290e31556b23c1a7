#pragma once
// Helpers for the Windows tests, written against the A functions so that GBK names stay bytes: a temporary
// directory, file contents, and answering the modal dialogs that an action opens from inside their modal loop.
#include <windows.h>
// After windows.h: the tree view and the folder dialog.
#include <commctrl.h>
#include <shlobj.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/win32/code_page_texts.h"

namespace qm::testing {

inline std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthA(hwnd);
  std::string text(size_t(length) + 1, '\0');
  const int copied = GetWindowTextA(hwnd, text.data(), length + 1);
  text.resize(size_t(copied > 0 ? copied : 0));
  return text;
}

inline std::string ClassName(HWND hwnd) {
  char name[64] = "";
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

inline void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &data));
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

/// The names directly inside `folder`.
inline std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return names;
}

/// The short 8.3 name that the file system gave the entry `path` beside its long name ("QUARTE~1.TXT", or
/// "QUAR~I04.TXT" under Wine), or the empty text when it gave none (a name that is short already, a volume that
/// keeps no short names).
inline std::string ShortNameOf(const std::string& path) {
  char buffer[MAX_PATH];
  const DWORD length = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::string whole(buffer, length);
  const std::string name = whole.substr(whole.find_last_of('\\') + 1);  // the tests' names are ASCII
  return name == path.substr(path.find_last_of('\\') + 1) ? std::string() : name;
}

class Win32TempDir {
 public:
  /// A new folder in `base`, or in the temporary folder when `base` is empty.
  explicit Win32TempDir(std::string base = {}) {
    if (base.empty()) {
      char temp[MAX_PATH];
      GetTempPathA(MAX_PATH, temp);
      base = temp;
    }
    if (base.back() != '\\') base += '\\';
    for (unsigned n = GetTickCount();; ++n) {
      path_ = base + "qm-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
      if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    }
  }
  ~Win32TempDir() { RemoveTree(path_); }
  const std::string& str() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

  void Write(const std::string& name, const std::string& content = "") const {
    const HANDLE file = CreateFileA((*this / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (!content.empty()) WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::string Read(const std::string& name) const {
    const HANDLE file =
        CreateFileA((*this / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    if (!content.empty()) ReadFile(file, content.data(), DWORD(content.size()), &read, nullptr);
    CloseHandle(file);
    return content;
  }
  std::set<std::string> Names() const { return NamesIn(path_); }

 private:
  std::string path_;
};

/// The first visible dialog (#32770) of this thread.
inline HWND FindThreadDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM result) -> BOOL {
        if (ClassName(hwnd) == "#32770" && IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(result) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

/// While alive, looks every 30 ms (a thread timer fires inside any modal loop of this thread) for a dialog and
/// hands it to the next answer; an answer returns false to be asked again on the next tick. A dialog that no
/// answer takes within 300 s is cancelled, so that a broken test fails instead of hanging: a guard against a hang,
/// many times what the slowest dialog takes to fill on a busy machine (Wine's folder dialog reads the whole root
/// folder first, which took over 20 s at a load of 10).
class DialogAnswerer {
 public:
  using Answer = std::function<bool(HWND dialog)>;
  DialogAnswerer() {
    Current() = this;
    timer_ = SetTimer(nullptr, 0, 30, &DialogAnswerer::Tick);
  }
  ~DialogAnswerer() {
    KillTimer(nullptr, timer_);
    Current() = nullptr;
  }
  void Then(Answer answer) { answers_.push_back(std::move(answer)); }
  size_t pending() const { return answers_.size() - next_; }
  bool timed_out = false;

 private:
  static DialogAnswerer*& Current() {
    static DialogAnswerer* current = nullptr;
    return current;
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    DialogAnswerer* self = Current();
    if (self == nullptr) return;
    const HWND dialog = FindThreadDialog();
    if (dialog == nullptr) {
      self->since_ = 0;
      return;
    }
    if (self->since_ == 0) self->since_ = GetTickCount();
    if (self->next_ < self->answers_.size()) {
      if (self->answers_[self->next_](dialog)) {
        ++self->next_;
        self->since_ = 0;
      }
    }
    if (self->since_ != 0 && GetTickCount() - self->since_ > 300000) {
      self->timed_out = true;
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
  }
  std::vector<Answer> answers_;
  size_t next_ = 0;
  DWORD since_ = 0;
  UINT_PTR timer_ = 0;
};

/// While alive, looks every 30 ms (a thread timer fires inside the menu's own loop) for a popup menu of this
/// thread, reads its items, and then takes the first item (`choose`) or closes the menu, once.
class MenuReader {
 public:
  explicit MenuReader(bool choose) : choose_(choose) {
    Current() = this;
    timer_ = SetTimer(nullptr, 0, 30, &MenuReader::Tick);
  }
  ~MenuReader() {
    KillTimer(nullptr, timer_);
    Current() = nullptr;
  }
  bool seen = false;
  std::vector<std::string> items;  // through the A call, in the system's code page
  std::vector<std::wstring> wide_items;
  std::string choose_item;  // with `choose`: the item of this text rather than the first

 private:
  static MenuReader*& Current() {
    static MenuReader* current = nullptr;
    return current;
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    MenuReader* self = Current();
    if (self == nullptr || self->seen) return;
    HWND shown = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM result) -> BOOL {
          if (ClassName(hwnd) != "#32768" || !IsWindowVisible(hwnd)) return TRUE;
          *reinterpret_cast<HWND*>(result) = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&shown));
    if (shown == nullptr) return;
    const auto menu = reinterpret_cast<HMENU>(SendMessageA(shown, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char text[256] = "";
      wchar_t wide[256] = L"";
      GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
      GetMenuStringW(menu, UINT(i), wide, 256, MF_BYPOSITION);
      self->items.push_back(text);
      self->wide_items.push_back(wide);
    }
    self->seen = true;
    if (self->choose_) {
      size_t item = 0;
      while (item + 1 < self->items.size() && self->items[item] != self->choose_item && !self->choose_item.empty())
        ++item;
      for (size_t down = 0; down <= item; ++down) PostMessageA(shown, WM_KEYDOWN, VK_DOWN, 1);  // the first, on
      PostMessageA(shown, WM_CHAR, '\r', 1);
    } else {
      EndMenu();
    }
  }
  bool choose_;
  UINT_PTR timer_ = 0;
};

struct SeenMessage {
  std::string text, caption;
};

/// Selects `path` in the folder dialog `dialog` and presses OK once its tree shows it selected; false while it does
/// not yet (Wine's dialog has no edit field, and a selection sent before the tree is filled is lost: the answer
/// that calls it is asked again on the next tick).
inline bool SelectInFolderDialog(HWND dialog, const std::string& path) {
  const HWND tree = FindWindowExA(dialog, nullptr, "SysTreeView32", nullptr);
  if (tree == nullptr) return false;
  SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
  char text[MAX_PATH] = "";
  TVITEMA item{};
  item.mask = TVIF_TEXT;
  item.hItem = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  item.pszText = text;
  item.cchTextMax = sizeof text;
  if (item.hItem == nullptr || !SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return false;
  if (path.substr(path.rfind('\\') + 1) != text) return false;
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  return true;
}

/// An answer that reads a message box's text and caption and presses OK.
inline DialogAnswerer::Answer ReadAndClose(SeenMessage* seen) {
  return [seen](HWND box) {
    const HWND text = GetDlgItem(box, 0xFFFF);
    if (text == nullptr) return false;  // not a message box (yet)
    seen->text = WindowText(text);
    seen->caption = WindowText(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return true;
  };
}

}  // namespace qm::testing

namespace qm::win32 {
/// The texts the window shows: the program's, in code page 936.
inline const Texts& kTexts = CodePageTexts();
}  // namespace qm::win32
