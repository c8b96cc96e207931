#include "keltrin2/localization/language_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace ktr {

namespace {

QFont platformFont() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

}  // namespace

QStringList languageFontFamilies(const QString& languageCode) {
  const QFont platform = platformFont();
  // The face the platform's family stands for: "Sans Serif" names no face of its own, and a list
  // whose first family is no face draws every character, Latin ones too, with the next one.
  const QString latin = QFontInfo(platform).family();
  // Qt 6.4 keeps one merged font per first face and number of further faces, whatever those
  // faces are: with lists of one length, the language shown second in a run would draw with the
  // faces of the first. Japanese names its face twice, which gives its list a length of its own.
  if (languageCode == QLatin1String("zh")) return {latin, QStringLiteral("Noto Sans CJK SC")};
  if (languageCode == QLatin1String("ja")) {
    return {latin, QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK JP")};
  }
  return platform.families();
}

QFont inLanguageFaces(QFont font, const QString& languageCode) {
  font.setFamilies(languageFontFamilies(languageCode));
  return font;
}

void useLanguageFonts(const QString& languageCode) {
  const QFont font = inLanguageFaces(platformFont(), languageCode);
  if (font != QGuiApplication::font()) QGuiApplication::setFont(font);
}

}  // namespace ktr
