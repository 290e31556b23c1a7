#include "app/win32/code_page_texts.h"

#include <windows.h>

namespace qm::win32 {

std::string InCodePage(std::string_view utf8, unsigned code_page) {
  if (utf8.empty()) return {};
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), wide_length);
  const int length = WideCharToMultiByte(code_page, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(length), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), wide_length, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

const Texts& CodePageTexts() {
  static const Texts texts = [] {
    Texts converted;
    ForEachText(converted, [](std::string_view, std::string& text) { text = InCodePage(text, kTextCodePage); });
    return converted;
  }();
  return texts;
}

}  // namespace qm::win32
