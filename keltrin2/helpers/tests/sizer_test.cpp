// Fitting names into fixed-size tiles, measured with a real font.

#include <QFont>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include "keltrin2/helpers/sizer.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using ktr::s;

class SizerTest : public ::testing::Test {
 protected:
  // The look properties differ from the defaults of TextElement, so a copy that loses one of them
  // fails the equality checks below.
  SizerTest() {
    element_.font = QFont(s("DejaVu Sans"));
    element_.font.setPixelSize(14);
    element_.alignment = Qt::AlignRight;
    element_.maxLines = 1;
    element_.semanticsLabel = s("name");
    element_.key = s("tile-3");
  }

  TextElement withText(const QString& text) const {
    TextElement element = element_;
    element.text = text;
    return element;
  }
  // Rooms are built from the same measurement the code under test uses, so the tests do not depend
  // on pixel widths of a particular font version.
  double widthOf(const QString& text) const { return Sizer::sizeOf(withText(text)).width(); }
  double lineHeight() const { return QFontMetricsF(element_.font).height(); }

  TextElement element_;
};

TEST_F(SizerTest, ATextThatFitsIsReturnedAsItIs) {
  const TextElement name = withText(s("Ann Lee"));
  const QSizeF room(widthOf(name.text) + 1, lineHeight());
  EXPECT_EQ(Sizer::truncateIfNeeded(name, room), name);
  // The empty text comes back before any measuring, so even a room of no size returns the element
  // unchanged.
  EXPECT_EQ(Sizer::truncateIfNeeded(withText({}), QSizeF(0, 0)), withText({}));
}

TEST_F(SizerTest, ATooLongTextKeepsTheLongestBeginningThatFitsWithDots) {
  const QString name = s("Maximilian Vandersteen-Oberholzer");
  const QString expected = s("Maximilian Van...");
  // Room for exactly the expected text: one more letter would not fit.
  const QSizeF room(widthOf(expected), lineHeight());
  // Guards the premise: if one more letter also fitted, the expected text would not be the longest
  // one.
  ASSERT_GT(widthOf(s("Maximilian Vand...")), room.width());

  const TextElement fitted = Sizer::truncateIfNeeded(withText(name), room);
  EXPECT_EQ(fitted.text, expected);
  // Everything but the text is the element's own.
  TextElement sameLook = fitted;
  sameLook.text = name;
  EXPECT_EQ(sameLook, withText(name));
}

TEST_F(SizerTest, WhenNoLetterFitsTheDotsShortenAndThenNothingIsLeft) {
  const QString name = s("Wolfgang");
  // Each room is exactly as wide as the dots it should hold, so one dot more is too wide; the last
  // width is half a pixel short of a single dot.
  EXPECT_EQ(Sizer::truncateIfNeeded(withText(name), QSizeF(widthOf(s("..")), lineHeight())).text, s(".."));
  EXPECT_EQ(Sizer::truncateIfNeeded(withText(name), QSizeF(widthOf(s(".")), lineHeight())).text, s("."));
  EXPECT_EQ(Sizer::truncateIfNeeded(withText(name), QSizeF(widthOf(s(".")) - 0.5, lineHeight())).text, QString());
  // Too low for one line: nothing fits however short.
  EXPECT_EQ(Sizer::truncateIfNeeded(withText(name), QSizeF(1000, lineHeight() - 1)).text, QString());
}

TEST_F(SizerTest, CharactersAreDroppedWholeNeverHalfAnAccentOrEmoji) {
  // "e" with a combining acute accent, and an emoji outside the 16-bit range.
  const QString accented = s("Rene\u0301e Rene\u0301e Rene\u0301e");
  const QString emoji = s("Team \U0001F600\U0001F600\U0001F600\U0001F600");
  for (const QString& name : {accented, emoji}) {
    // The narrowest room just holds the three dots, so every result must end with them; the widest
    // stays below the full name, so every result is shortened.
    for (double width = widthOf(s("...")); width < widthOf(name); width += 3) {
      const QString fitted = Sizer::truncateIfNeeded(withText(name), QSizeF(width, lineHeight())).text;
      ASSERT_TRUE(fitted.endsWith(s("..."))) << fitted.toStdString();
      const QString kept = fitted.chopped(3);
      EXPECT_TRUE(name.startsWith(kept));
      // With only the dots left there is no last character to look at, and back() needs a text
      // that is not empty.
      if (kept.isEmpty()) continue;
      EXPECT_FALSE(kept.back().isHighSurrogate()) << "half an emoji at width " << width;
      // The index is valid because a shortened name has lost at least one character, so the kept
      // part is shorter than the name.
      const QChar next = name.at(kept.size());
      EXPECT_FALSE(next.isLowSurrogate() || next == QChar(0x0301)) << "a character cut at width " << width;
    }
  }
}

TEST_F(SizerTest, FitsInsideNeedsBothDimensions) {
  // Equal sizes count as fitting; the two cases after it exceed one side each by 0.1.
  EXPECT_TRUE(Scale::fitsInside(QSizeF(10, 5), QSizeF(10, 5)));
  EXPECT_FALSE(Scale::fitsInside(QSizeF(10.1, 5), QSizeF(10, 5)));
  EXPECT_FALSE(Scale::fitsInside(QSizeF(10, 5.1), QSizeF(10, 5)));
}

}  // namespace
}  // namespace ktr
