#pragma once
// The Windows program's texts: the program's own (UTF-8) turned into the bytes of code page 936 (GBK), which the
// program shows through the A functions and writes into the export's file name. On a system whose ANSI code
// page is another, those bytes would read as something else: there each text stays UTF-8, marked as the
// program's own (platform/own_text-win32.h), and reaches the system through the W functions. The only place
// that converts them.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/own_text-win32.h"
#include "rename/texts.h"

namespace qm::win32 {

/// The code page of the Windows program's texts, whatever the system's own.
inline constexpr unsigned kTextCodePage = 936;

/// `utf8` in the bytes of `code_page`; a character that the code page lacks becomes its default character ("?").
std::string InCodePage(std::string_view utf8, unsigned code_page);

/// `utf8` marked as the program's own text: one run between kOwnTextStart and kOwnTextEnd, each slot ({1} …
/// {9}) left outside the runs, so that what Fill puts there (a name in the system's code page) stays outside.
std::string MarkedOwnText(std::string_view utf8);

/// Whether the program's texts go through the W functions: the system's ANSI code page is not kTextCodePage.
bool TextsAreWide();

/// Every text of the program, converted at first use: in kTextCodePage where that is the system's ANSI code
/// page, else marked UTF-8 (MarkedOwnText).
const Texts& CodePageTexts();

/// CreateWindowExW with `wide` (the text converted by WideText, the window a Unicode window that can hold any
/// text), else CreateWindowExA, as always.
HWND CreateWithText(bool wide, DWORD ex_style, const char* window_class, const std::string& text, DWORD style, int left,
                    int top, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);

/// DefWindowProcW for a Unicode window, DefWindowProcA for the others.
LRESULT DefaultWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

/// SetWindowTextW where `text` holds the program's own text, else SetWindowTextA.
void SetText(HWND window, const std::string& text);

}  // namespace qm::win32
