#pragma once
// The language the Linux program speaks: Chinese under a Chinese locale, English under any other. The English
// texts come from Qt's translation tools: translations/quindrel-morvask_en.ts, keyed by the name of each text,
// built into the program as a .qm file.
#include <QLocale>

#include "rename/texts.h"

namespace qm {

/// The program's texts for `locale`: exactly the Chinese ones for a Chinese locale (zh_*), else the English
/// translation of each; a text the translation lacks stays Chinese.
Texts TextsForLocale(const QLocale& locale);

}  // namespace qm
