/*
 * Converts the program's UTF-8 texts once, either into code page 936 bytes or into marked UTF-8.
 * It then picks the A or W system call for creating windows, default handling and setting text, so
 * that each text reaches the system in the encoding it is held in.
 */
#include "app/win32/code_page_texts.h"

#include <windows.h>

namespace qm::win32 {

std::string InCodePage(std::string_view utf8, unsigned code_page) {
  if (utf8.empty()) return {};
  // Converts through UTF-16. Each conversion is first called with no buffer to learn the length,
  // then again to fill a buffer of exactly that size.
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), wide_length);
  const int length = WideCharToMultiByte(code_page, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(length), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), wide_length, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::string MarkedOwnText(std::string_view utf8) {
  std::string marked(1, kOwnTextStart);
  for (size_t i = 0; i < utf8.size(); ++i) {
    // A slot (brace, a digit from 1 to 9, brace) closes the current run and opens a new one after
    // it: "a{1}b" becomes start, "a", end, "{1}", start, "b", end. The i += 2 and the loop's ++i
    // step past it.
    if (utf8[i] == '{' && i + 2 < utf8.size() && utf8[i + 1] >= '1' && utf8[i + 1] <= '9' && utf8[i + 2] == '}') {
      marked += kOwnTextEnd;
      marked += utf8.substr(i, 3);
      marked += kOwnTextStart;
      i += 2;
      continue;
    }
    marked += utf8[i];
  }
  marked += kOwnTextEnd;
  return marked;
}

bool TextsAreWide() { return GetACP() != kTextCodePage; }

const Texts& CodePageTexts() {
  // Built on the first call and kept for the program's life; TextsAreWide decides which conversion
  // applies.
  static const Texts texts = [] {
    Texts converted;
    if (TextsAreWide()) {
      ForEachText(converted, [](std::string_view, std::string& text) { text = MarkedOwnText(text); });
    } else {
      ForEachText(converted, [](std::string_view, std::string& text) { text = InCodePage(text, kTextCodePage); });
    }
    return converted;
  }();
  return texts;
}

HWND CreateWithText(bool wide, DWORD ex_style, const char* window_class, const std::string& text, DWORD style, int left,
                    int top, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  if (!wide) {
    return CreateWindowExA(ex_style, window_class, text.c_str(), style, left, top, width, height, parent, menu,
                           instance, param);
  }
  return CreateWindowExW(ex_style, WideFrom(window_class, CP_ACP).c_str(), WideText(text).c_str(), style, left, top,
                         width, height, parent, menu, instance, param);
}

LRESULT DefaultWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return IsWindowUnicode(hwnd) ? DefWindowProcW(hwnd, message, wparam, lparam)
                               : DefWindowProcA(hwnd, message, wparam, lparam);
}

void SetText(HWND window, const std::string& text) {
  if (HoldsOwnText(text)) {
    SetWindowTextW(window, WideText(text).c_str());
  } else {
    SetWindowTextA(window, text.c_str());
  }
}

}  // namespace qm::win32
