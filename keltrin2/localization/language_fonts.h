#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace ktr {

// Chinese and Japanese write many of the same characters with glyphs of their own, and the CJK
// font family holds each language's forms in a face of its own ("Noto Sans CJK SC", "... JP").
// Left to the machine, a character the window's face lacks is drawn in whichever CJK face the
// machine prefers for its own locale, which need not be the language on screen. So each language
// names its faces, first to last: in Chinese and Japanese the face that draws the other
// languages' Latin letters, by its own name, then the language's CJK face; in every other
// language the platform's font as it is.
QStringList languageFontFamilies(const QString& languageCode);

// `font` drawn in the faces of `languageCode`, its other properties as they were.
QFont inLanguageFaces(QFont font, const QString& languageCode);

// Makes the application's font the platform's in the faces of `languageCode`: every plain text
// and every font made from then on without a family of its own takes it. Controls take theirs
// from the window (Tr.faces). UI thread only.
void useLanguageFonts(const QString& languageCode);

}  // namespace ktr
