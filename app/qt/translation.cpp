#include "app/qt/translation.h"

#include <QTranslator>
#include <string>

namespace qm {

Texts TextsForLocale(const QLocale& locale) {
  Texts texts;  // Chinese
  if (locale.language() == QLocale::Chinese) return texts;
  QTranslator english;
  if (!english.load(QStringLiteral(":/translations/quindrel-morvask_en.qm"))) return texts;
  ForEachText(texts, [&english](std::string_view id, std::string& text) {
    // An id-based translation is found by its id alone, with no context.
    const QString translated = english.translate(nullptr, std::string(id).c_str());
    if (!translated.isEmpty()) text = translated.toStdString();
  });
  return texts;
}

}  // namespace qm
