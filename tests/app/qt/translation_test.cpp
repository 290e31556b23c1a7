// The program's languages: exactly the Chinese texts under a Chinese locale; under any other, the English of the
// translation file for every text, with the same slots, the export's file name kept Chinese. The translation
// file's sources are the Chinese texts as they stand, so that a changed text shows up here as a stale one.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <map>
#include <set>
#include <string>

#include "app/qt/translation.h"

namespace qm {
namespace {

std::map<std::string, std::string> TextsById(Texts texts) {
  std::map<std::string, std::string> by_id;
  ForEachText(texts, [&](std::string_view id, std::string& text) { by_id[std::string(id)] = text; });
  return by_id;
}

// The slots "{1}" to "{9}" of a text.
std::multiset<std::string> Slots(const std::string& text) {
  std::multiset<std::string> found;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '{' && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}')
      found.insert(text.substr(i, 3));
  }
  return found;
}

TEST(Languages, ChineseLocalesGetTheChineseTextsExactly) {
  for (const char* name : {"zh_CN", "zh_TW", "zh_HK", "zh_SG"})
    EXPECT_EQ(TextsById(TextsForLocale(QLocale(QString::fromLatin1(name)))), TextsById(ChineseTexts())) << name;
}

TEST(Languages, OtherLocalesGetEveryTextInEnglishWithItsSlots) {
  // The same in both: the name, the export's file name, and the marks that no language words.
  const std::set<std::string> kept = {"window_title", "export_file_name", "date",     "hour",
                                      "minute",       "second",           "name_cut", "progress_new_name",
                                      "recovered_copy_folders"};
  const auto chinese = TextsById(ChineseTexts());
  for (const char* name : {"en_US", "de_DE", "C", "ja_JP"}) {
    const auto english = TextsById(TextsForLocale(QLocale(QString::fromLatin1(name))));
    for (const auto& [id, text] : chinese) {
      const std::string& translated = english.at(id);
      EXPECT_EQ(translated == text, kept.count(id) > 0) << name << " " << id << ": " << translated;
      EXPECT_EQ(Slots(translated), Slots(text)) << id;
      EXPECT_EQ(translated.find_first_of("\r\n") == std::string::npos, text.find_first_of("\r\n") == std::string::npos)
          << id;
    }
  }
}

TEST(Languages, TheTranslationFileTranslatesTheTextsAsTheyStand) {
  QFile file(QStringLiteral(QM_TRANSLATIONS_DIR "/quindrel-morvask_en.ts"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  std::map<std::string, std::string> sources;
  std::string id;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("message"))
      id = xml.attributes().value(QLatin1String("id")).toString().toStdString();
    if (xml.name() == QLatin1String("source")) sources[id] = xml.readElementText().toStdString();
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(sources, TextsById(ChineseTexts()));
}

}  // namespace
}  // namespace qm
