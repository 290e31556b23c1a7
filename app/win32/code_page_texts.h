#pragma once
// The Windows program's texts: the program's own (UTF-8) turned into the bytes of code page 936 (GBK), which the
// program shows through the A functions and writes into the export's file name. The only place that converts.
#include <string>
#include <string_view>

#include "rename/texts.h"

namespace qm::win32 {

/// The code page of the Windows program's texts, whatever the system's own.
inline constexpr unsigned kTextCodePage = 936;

/// `utf8` in the bytes of `code_page`; a character that the code page lacks becomes its default character ("?").
std::string InCodePage(std::string_view utf8, unsigned code_page);

/// Every text of the program in kTextCodePage, converted at first use.
const Texts& CodePageTexts();

}  // namespace qm::win32
