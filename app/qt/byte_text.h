#pragma once
// The Qt boxes hold QString; the actions hold bytes (UTF-8 on Linux, where a file name may be any bytes but "/"
// and NUL). TextToBytes(BytesToText(b)) gives back b for every byte string b, so that a name read into a box
// comes back as the same bytes and a batch never acts on a file whose name merely looks the same (the other way
// round does not hold for text holding U+DC00 to U+DCFF, which stand for bytes):
//  - valid UTF-8 becomes the characters it encodes, except U+2029, U+FDD0 and U+FDD1, which a text document
//    takes as a paragraph break and frame markers: their bytes are kept as below;
//  - a byte that is not part of valid UTF-8 (or of such a code point) becomes the lone surrogate U+DC00 + byte,
//    shown as a replacement glyph (no valid UTF-8 decodes to a lone surrogate, so nothing else maps there);
//  - in a multi-line box, CR LF is the line break; a CR or LF on its own is kept as a byte the same way, so a
//    file name holding one does not split into two lines. In a single-line box every CR and LF is kept so.
// The window's tests try byte strings that would break each of these rules.
#include <QString>
#include <string>
#include <string_view>

namespace qm {

QString BytesToText(std::string_view bytes, bool multi_line);

/// The program's own texts (valid UTF-8, line breaks as they stand) for a label, a caption or a message.
inline QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

/// The inverse of BytesToText. In a multi-line box's text a line break is '\n' or U+2029 (the paragraph
/// separator of a text document); both become CR LF.
std::string TextToBytes(const QString& text, bool multi_line);

}  // namespace qm
