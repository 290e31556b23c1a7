#include "app/win32/dialogs.h"

#include <shlobj.h>

#include <string>
#include <utility>

#include "platform/own_text-win32.h"

namespace qm::win32 {

std::string Win32Dialogs::ChooseFolder(const FolderQuestion& question) {
  const bool include_files = question.include_files;
  std::string result;
  char path[MAX_PATH] = "";
  const std::string prompt(question.prompt);
  BROWSEINFOA request{};
  request.pidlRoot = nullptr;
  request.pszDisplayName = path;
  request.lpszTitle = prompt.c_str();
  request.ulFlags = include_files ? (BIF_BROWSEINCLUDEFILES | BIF_EDITBOX) : BIF_EDITBOX;
  // The program's own prompt, where the code page cannot hold it, goes through the W dialog; the chosen path
  // comes back in the system's code page all the same.
  const bool wide = HoldsOwnText(prompt);
  const std::wstring wide_prompt = wide ? WideText(prompt) : std::wstring();
  wchar_t wide_path[MAX_PATH] = L"";

  // Keep every window of the program from taking input while the dialog is open.
  HWND owner = GetActiveWindow();
  if (owner && !IsWindow(owner)) owner = nullptr;
  const HWND foreground = GetForegroundWindow();
  std::vector<std::pair<HWND, BOOL>> disabled;
  for (HWND window : {owner_}) {
    if (window == nullptr || !IsWindow(window) || GetParent(window) != nullptr) continue;
    disabled.emplace_back(window, IsWindowEnabled(window) ? TRUE : FALSE);
    EnableWindow(window, FALSE);
  }

  request.hwndOwner = owner;
  LPITEMIDLIST chosen = nullptr;
  if (wide) {
    BROWSEINFOW wide_request{};
    wide_request.hwndOwner = owner;
    wide_request.pszDisplayName = wide_path;
    wide_request.lpszTitle = wide_prompt.c_str();
    wide_request.ulFlags = request.ulFlags;
    chosen = SHBrowseForFolderW(&wide_request);
  } else {
    chosen = SHBrowseForFolderA(&request);
  }

  for (const auto& [window, was_enabled] : disabled) EnableWindow(window, was_enabled);
  if (foreground && IsWindow(foreground)) SetForegroundWindow(foreground);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);

  if (chosen != nullptr) {
    path[0] = '\0';
    if (SHGetPathFromIDListA(chosen, path) && path[0] != '\0') result = path;
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator))) {
      allocator->Free(chosen);
      allocator->Release();
    }
  }
  return result;
}

namespace {

int Box(std::string_view text, std::string_view caption, UINT kind) {
  // The box has no owner. Windows gives the activation back to the window that had it when the box closes,
  // Wine does not always: put it back as after the folder dialog, so that the focus returns to its control.
  const HWND active = GetActiveWindow();
  int answer;
  if (HoldsOwnText(text) || HoldsOwnText(caption)) {
    // Each run from its own encoding: the program's text from UTF-8, the names in it from the code page.
    answer = MessageBoxW(nullptr, WideText(text).c_str(), WideText(caption).c_str(), kind | MB_TASKMODAL);
  } else {
    answer = MessageBoxA(nullptr, std::string(text).c_str(), std::string(caption).c_str(), kind | MB_TASKMODAL);
  }
  if (active && IsWindow(active) && GetActiveWindow() != active) {
    SetForegroundWindow(active);
    SetActiveWindow(active);
  }
  return answer;
}

}  // namespace

void Win32Dialogs::ShowMessage(std::string_view text, std::string_view caption) { Box(text, caption, MB_OK); }

bool Win32Dialogs::Ask(std::string_view text, std::string_view caption) {
  return Box(text, caption, MB_OKCANCEL | MB_DEFBUTTON2) == IDOK;
}

}  // namespace qm::win32
