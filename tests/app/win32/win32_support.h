#pragma once
// Helpers for the Windows tests, written against the A functions so that GBK names stay bytes: a temporary
// directory, file contents, and answering the modal dialogs that an action opens from inside their modal loop
// (the folder dialog's tree is read through the W calls, in the shell's own names).
#include <windows.h>
// After windows.h: the tree view and the folder dialog.
#include <commctrl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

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
/// hands it to the next answer; an answer returns false when the dialog is not the one it answers. Every answer
/// acts on what a dialog holds once it shows (its controls are made before it is shown, the folder dialog's tree
/// filled), so a dialog that the next answer leaves for `kRounds` looks in a row, or that shows when no answer is
/// left, is the wrong one: it is cancelled and the case fails at once, naming it, instead of waiting on a clock.
class DialogAnswerer {
 public:
  using Answer = std::function<bool(HWND dialog)>;
  static constexpr int kRounds = 20;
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
  bool gave_up = false;  // a dialog was cancelled because no answer took it

 private:
  static DialogAnswerer*& Current() {
    static DialogAnswerer* current = nullptr;
    return current;
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    DialogAnswerer* self = Current();
    if (self == nullptr) return;
    const HWND dialog = FindThreadDialog();
    if (dialog != self->looked_at_) self->rounds_ = 0;
    self->looked_at_ = dialog;
    if (dialog == nullptr) return;
    if (self->next_ < self->answers_.size() && self->answers_[self->next_](dialog)) {
      ++self->next_;
      self->rounds_ = 0;
      self->looked_at_ = nullptr;
      return;
    }
    if (++self->rounds_ < kRounds && self->next_ < self->answers_.size()) return;
    self->gave_up = true;
    self->rounds_ = 0;
    ADD_FAILURE() << "no answer takes the dialog \"" << WindowText(dialog) << "\" ("
                  << (self->next_ < self->answers_.size() ? "the next answer left it" : "no answer was left")
                  << "): cancelled";
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  }
  std::vector<Answer> answers_;
  size_t next_ = 0;
  HWND looked_at_ = nullptr;
  int rounds_ = 0;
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

inline std::string Utf8(const std::wstring& text) {
  std::string bytes(text.size() * 3, '\0');
  bytes.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(),
                                          int(bytes.size()), nullptr, nullptr)));
  return bytes;
}

inline std::wstring TreeItemText(HWND tree, HTREEITEM item) {
  wchar_t text[MAX_PATH] = L"";
  TVITEMW query{};
  query.mask = TVIF_TEXT;
  query.hItem = item;
  query.pszText = text;
  query.cchTextMax = MAX_PATH;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query));
  return text;
}

/// The names of the items on the way from the desktop to `target` (an absolute item list), each as the shell
/// names it in its parent folder, as the folder dialog's tree shows it; false where the shell cannot name one.
inline bool ShellNamesOnTheWay(LPCITEMIDLIST target, std::vector<std::wstring>* names) {
  LPITEMIDLIST rest = ILClone(target);
  bool named = rest != nullptr;
  while (named && rest->mkid.cb != 0) {
    IShellFolder* parent = nullptr;
    LPCITEMIDLIST last = nullptr;
    STRRET name{};
    wchar_t text[MAX_PATH] = L"";
    named = SUCCEEDED(SHBindToParent(rest, IID_IShellFolder, reinterpret_cast<void**>(&parent), &last)) &&
            SUCCEEDED(parent->GetDisplayNameOf(last, SHGDN_NORMAL, &name)) &&
            SUCCEEDED(StrRetToBufW(&name, last, text, MAX_PATH));
    if (parent) parent->Release();
    if (named) names->insert(names->begin(), text);
    ILRemoveLastID(rest);
  }
  ILFree(rest);
  return named;
}

/// Selects `target` in the folder dialog `dialog` as a user does: from the tree's root (the desktop), each item
/// on the way is found among the children of the one before by the name the shell gives it, expanded, and the
/// last one selected, which the dialog takes as its choice. Returns what went wrong, or the empty text once the
/// tree shows the item selected. Everything here is a message sent on the dialog's own thread, answered before
/// it returns: nothing to wait for.
///
/// The dialog's own BFFM_SETSELECTION is not used to choose: under Wine it compares whole shell entries, and an
/// entry in the tree keeps what its folder held when the tree listed it (its time among them), so once another
/// program changes a folder on the way after that (a test beside this one making and removing folders in the
/// shared temporary folder), the dialog no longer finds it however often the selection is sent.
inline std::string SelectInFolderTree(HWND dialog, LPCITEMIDLIST target) {
  const HWND tree = FindWindowExA(dialog, nullptr, "SysTreeView32", nullptr);
  if (tree == nullptr) return "the dialog has no tree";
  std::vector<std::wstring> names;
  if (!ShellNamesOnTheWay(target, &names)) return "the shell cannot name an item on the way";
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  if (item == nullptr) return "the tree is empty";
  for (const std::wstring& name : names) {
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    std::string children;
    HTREEITEM child = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                               reinterpret_cast<LPARAM>(item)));
    while (child != nullptr && TreeItemText(tree, child) != name) {
      children += " \"" + Utf8(TreeItemText(tree, child)) + "\"";
      child = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                       reinterpret_cast<LPARAM>(child)));
    }
    if (child == nullptr)
      return "no item \"" + Utf8(name) + "\" under \"" + Utf8(TreeItemText(tree, item)) + "\", only" + children;
    item = child;
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  if (SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) != reinterpret_cast<LRESULT>(item))
    return "the tree did not take the selection of \"" + Utf8(TreeItemText(tree, item)) + "\"";
  return {};
}

/// Chooses `target` in the folder dialog `dialog` and presses OK; where it cannot, the case fails saying why and
/// the dialog is cancelled. False only for a dialog that is not a folder dialog (no tree), to be left to the next
/// answer.
inline bool ChooseInFolderDialog(HWND dialog, LPCITEMIDLIST target) {
  if (FindWindowExA(dialog, nullptr, "SysTreeView32", nullptr) == nullptr) return false;
  const std::string failure = SelectInFolderTree(dialog, target);
  if (!failure.empty()) ADD_FAILURE() << "the folder dialog: " << failure;
  PostMessageA(dialog, WM_COMMAND, failure.empty() ? IDOK : IDCANCEL, 0);
  return true;
}

/// The same for `path` (a folder or a file) in the system's code page.
inline bool SelectInFolderDialog(HWND dialog, const std::string& path) {
  if (FindWindowExA(dialog, nullptr, "SysTreeView32", nullptr) == nullptr) return false;
  std::wstring wide(path.size() + 1, L'\0');
  wide.resize(size_t(MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), wide.data(), int(wide.size()))));
  IShellFolder* desktop = nullptr;
  LPITEMIDLIST target = nullptr;
  if (SUCCEEDED(SHGetDesktopFolder(&desktop))) {
    desktop->ParseDisplayName(nullptr, nullptr, wide.data(), nullptr, &target, nullptr);
    desktop->Release();
  }
  if (target == nullptr) {
    ADD_FAILURE() << "the shell does not know " << path;
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    return true;
  }
  const bool taken = ChooseInFolderDialog(dialog, target);
  ILFree(target);
  return taken;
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
