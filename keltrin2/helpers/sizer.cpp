/*
 * Shortens a text to fit a box by dropping whole characters from its end and measuring again after
 * each drop, with one to three dots standing for what went.
 */
#include "keltrin2/helpers/sizer.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

namespace ktr {
namespace {

// `text` without its last character as a reader sees it (a grapheme cluster).
QString withoutLastCharacter(const QString& text) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  graphemes.toEnd();
  const qsizetype start = graphemes.toPreviousBoundary();
  // No earlier boundary gives -1, which becomes the empty text, so the caller's loop ends.
  return text.left(start < 0 ? 0 : start);
}

}  // namespace

QSizeF Sizer::sizeOf(const TextElement& element) {
  const QFontMetricsF metrics(element.font);
  return {metrics.horizontalAdvance(element.text), metrics.height()};
}

TextElement Sizer::truncateIfNeeded(const TextElement& element, const QSizeF& maximum) {
  TextElement copy = element;
  if (copy.text.isEmpty()) return copy;
  // Leaves its candidate in the copy, so returning right after a success returns the text just
  // measured.
  const auto fits = [&](const QString& text) {
    copy.text = text;
    return Scale::fitsInside(sizeOf(copy), maximum);
  };
  if (fits(element.text)) return copy;
  QString kept = element.text;
  do {
    kept = withoutLastCharacter(kept);
    if (fits(kept + QStringLiteral("..."))) return copy;
  } while (!kept.isEmpty());
  for (const QString& dots : {QStringLiteral(".."), QStringLiteral(".")}) {
    if (fits(dots)) return copy;
  }
  copy.text.clear();
  return copy;
}

}  // namespace ktr
