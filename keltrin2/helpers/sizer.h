#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>

namespace ktr {

// A line of text as a screen element shows it: the text and everything that decides its look.
// Fitting measures it in its font, on one line, left to right; the other properties travel with
// the copy unchanged.
struct TextElement {
  QString text;
  QFont font;
  Qt::Alignment alignment = Qt::AlignLeft;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  bool softWrap = true;
  Qt::TextElideMode overflow = Qt::ElideNone;
  double textScale = 1.0;
  int maxLines = 0;  // 0: no limit
  QString semanticsLabel;
  QString key;

  friend bool operator==(const TextElement&, const TextElement&) = default;
};

// Fits texts into fixed-size tiles (names in the enrolment, questionnaire and occupancy lists).
// Needs the GUI application's fonts.
class Sizer {
 public:
  Sizer() = delete;

  // A copy of `element` whose text fits within `maximum`: the text itself when it fits, else
  // the longest beginning of it followed by "..." that does, else as many dots as fit, else the
  // empty text. Characters are dropped whole (a letter with its accents, an emoji), from the end.
  static TextElement truncateIfNeeded(const TextElement& element, const QSizeF& maximum);
  // The size of the element's text laid out on one line in its font.
  static QSizeF sizeOf(const TextElement& element);
};

class Scale {
 public:
  Scale() = delete;

  // Both dimensions of `size` within those of `maximum`.
  static bool fitsInside(const QSizeF& size, const QSizeF& maximum) {
    return size.width() <= maximum.width() && size.height() <= maximum.height();
  }
};

}  // namespace ktr
