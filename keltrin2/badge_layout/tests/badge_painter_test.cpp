// Painting a layout into a picture: scale, z-order, label placement and text, image stretch, and
// the image decoding with its caches.

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "keltrin2/badge_layout/badge_painter.h"
#include "keltrin2/badge_layout/badge_parser.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using ktr::s;

QByteArray pngOf(const QSize& size, const QColor& color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

template <class T>
T boxed(double x, double y, double w, double h, qint64 z) {
  T object;
  object.x = x;
  object.y = y;
  object.width = w;
  object.height = h;
  object.zOrder = z;
  return object;
}

// One-bit pictures: millions of pixels in a few kilobytes, written and read back cheaply.
ImageDrawingObject monoPicture(const QSize& size, bool set) {
  QImage image(size, QImage::Format_Mono);
  image.fill(set ? 1 : 0);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  ImageDrawingObject object;
  object.source = QString::fromLatin1(bytes.toBase64());
  return object;
}

// Why the pictures of a layout are not shown, or nothing when they are.
std::optional<std::string> refusalOf(const QList<ImageDrawingObject>& objects,
                                     std::optional<QByteArray> photo = std::nullopt) {
  try {
    keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(objects, std::move(photo)));
    return std::nullopt;
  } catch (const BadgeLayoutError& error) {
    return std::string(error.what());
  }
}

const std::string kTooManyPixels =
    "The pictures of the badge layout hold more than 33554432 pixels, the most a layout may show";

QImage painted(const PaintedBadge& badge, const QSize& area) {
  QImage image(area, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  badge_painter::paint(painter, area, badge);
  return image;
}

class BadgePainterTest : public ::testing::Test {
 protected:
  void SetUp() override { badge_images::resetCachesForTests(); }
  void TearDown() override { badge_images::resetCachesForTests(); }
};

TEST_F(BadgePainterTest, ObjectsScaleByTheAreaWidthAlone) {
  // A badge 300 wide in an area 600 wide: everything doubles, whatever the area's height.
  PaintedBadge badge;
  badge.layout.badge = BadgeObject{std::nullopt, 100, 300};
  auto label = boxed<LabelDrawingObject>(10, 10, 50, 20, 0);
  label.backColor = 0xFFFF0000u;
  label.fontSize = 10;
  badge.layout.labels << label;
  const QImage image = painted(badge, QSize(600, 100));
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));  // the white ground
  EXPECT_EQ(image.pixelColor(19, 25), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(21, 21), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(118, 58), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(121, 61), QColor(Qt::white));
  // The badge runs past the bottom of a short area rather than shrinking.
  EXPECT_EQ(painted(badge, QSize(600, 30)).pixelColor(21, 25), QColor(Qt::red));

  // Font size by the same scale: the laid-out text is about twice as tall.
  label.drawingText = s("Ag");
  const QRectF single = badge_painter::labelTextRect(label, QRectF(0, 0, 500, 100), 1, {});
  const QRectF doubled = badge_painter::labelTextRect(label, QRectF(0, 0, 500, 100), 2, {});
  EXPECT_NEAR(doubled.height() / single.height(), 2.0, 0.35);
}

TEST_F(BadgePainterTest, EqualZOrdersKeepImagesLabelsRectanglesInThatOrder) {
  PaintedBadge badge;
  badge.layout.badge = BadgeObject{std::nullopt, 100, 100};
  auto label = boxed<LabelDrawingObject>(0, 0, 100, 100, 4);
  label.backColor = 0xFFFF0000u;
  auto image = boxed<ImageDrawingObject>(0, 0, 100, 100, 5);
  image.stretch = s("Fill");
  QImage green(4, 4, QImage::Format_ARGB32);
  green.fill(Qt::green);
  image.image = green;
  auto rectangle = boxed<RectangleDrawingObject>(0, 0, 50, 100, 5);
  rectangle.backColor = 0xFF0000FFu;
  // Listed out of order: the rectangle and the label first.
  badge.layout.rectangles << rectangle;
  badge.layout.labels << label;
  badge.layout.images << image;
  const QImage result = painted(badge, QSize(100, 100));
  EXPECT_EQ(result.pixelColor(25, 50), QColor(Qt::blue));   // the rectangle came last
  EXPECT_EQ(result.pixelColor(75, 50), QColor(Qt::green));  // the image over the label
}

TEST_F(BadgePainterTest, LabelTextIsPlacedByItsAlignments) {
  const QRectF box(10, 20, 300, 100);
  auto label = boxed<LabelDrawingObject>(0, 0, 0, 0, 0);
  label.fontSize = 12;
  label.drawingText = s("Short");
  struct Case {
    std::optional<QString> horizontal;
    std::optional<QString> vertical;
    const char* expectation;
  };
  const QList<Case> cases = {
      {s("Right"), std::nullopt, "ends at the right edge, at the top"},
      {s("Center"), s("Center"), "centred both ways"},
      {s("Justify"), s("Bottom"), "at the left edge, at the bottom"},
      {std::nullopt, s("Middle"), "at the left edge, at the top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectation);
    label.textAlignment = c.horizontal;
    label.verticalAlignment = c.vertical;
    const QRectF text = badge_painter::labelTextRect(label, box, 1, {});
    EXPECT_LT(text.width(), box.width());
    if (c.horizontal == s("Right")) {
      EXPECT_NEAR(text.right(), box.right(), 0.01);
    } else if (c.horizontal == s("Center")) {
      EXPECT_NEAR(text.center().x(), box.center().x(), 0.01);
    } else {
      EXPECT_DOUBLE_EQ(text.left(), box.left());
    }
    if (c.vertical == s("Bottom")) {
      EXPECT_NEAR(text.bottom(), box.bottom(), 0.01);
    } else if (c.vertical == s("Center")) {
      EXPECT_NEAR(text.center().y(), box.center().y(), 0.01);
    } else {
      EXPECT_DOUBLE_EQ(text.top(), box.top());
    }
  }
  // An escaped line break between two words gives two lines.
  label.textAlignment.reset();
  label.verticalAlignment.reset();
  const double oneLine = badge_painter::labelTextRect(label, box, 1, {}).height();
  label.drawingText = s("Short\\nWords");
  EXPECT_NEAR(badge_painter::labelTextRect(label, box, 1, {}).height(), 2 * oneLine, 2);
}

TEST_F(BadgePainterTest, AWordWiderThanItsBoxWrapsInsideItInsteadOfBeingCut) {
  PaintedBadge badge;
  badge.layout.badge = BadgeObject{std::nullopt, 200, 200};
  auto label = boxed<LabelDrawingObject>(20, 10, 60, 20, 0);
  label.fontSize = 16;
  label.drawingText = s("Supercalifragilisticexpialidocious");
  badge.layout.labels << label;
  const QImage image = painted(badge, QSize(200, 200));

  const QRectF text = badge_painter::labelTextRect(label, QRectF(20, 10, 60, 20), 1, {});
  EXPECT_LE(text.width(), 60.0);
  label.drawingText = s("S");
  const double lineHeight = badge_painter::labelTextRect(label, QRectF(20, 10, 60, 20), 1, {}).height();
  EXPECT_GE(text.height(), 3 * lineHeight - 1) << "the word goes on over several lines";

  // Ink only inside the box's width, and below its first line too: nothing of the word is lost.
  const auto inked = [&image](int left, int top, int right, int bottom) {
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        if (image.pixelColor(x, y) != QColor(Qt::white)) return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(inked(81, 0, 200, 200)) << "the word ran past the box's edge";
  EXPECT_TRUE(inked(20, int(10 + 2 * lineHeight), 80, int(10 + text.height())));
}

TEST_F(BadgePainterTest, AScaledFontSizeKeepsItsFraction) {
  auto label = boxed<LabelDrawingObject>(0, 0, 0, 0, 0);
  label.drawingText = s("Badge holder of the night shift");
  const QRectF box(0, 0, 2000, 100);
  const auto widthAt = [&](qint64 size, double scale) {
    label.fontSize = size;
    return badge_painter::labelTextRect(label, box, scale, {}).width();
  };
  // 15 at half scale is 7.5 pixels: between 7 and 8, not either of them.
  const double half = widthAt(15, 0.5);
  EXPECT_GT(half, widthAt(7, 1) + 1);
  EXPECT_LT(half, widthAt(8, 1) - 1);
}

TEST_F(BadgePainterTest, PlaceholdersAndLineBreaksInLabelText) {
  const QMap<QString, QString> values{{s("[@first_name]"), s("Ava")},
                                      {s("[@employee_no]"), s("E7")},
                                      {s("[@echo]"), s("[@echo][@echo]")}};
  struct Case {
    const char* text;
    const char* expected;
  };
  const QList<Case> cases = {
      {"[@first_name] ([@employee_no]/[@employee_no])", "Ava (E7/E7)"},
      {"[@unknown] stays", "[@unknown] stays"},
      {"a\\r\\nb\\nc\\rd", "a\nb\nc\nd"},
      {"no placeholder", "no placeholder"},
      {"[@first_name", "[@first_name"},
      // A value is not searched for placeholders again: a value that holds one cannot double the
      // text at every turn.
      {"[@echo] and [@echo]", "[@echo][@echo] and [@echo][@echo]"},
      // A placeholder that only stands inside a longer bracketed text is filled in too.
      {"[@x [@first_name] [@first_name]", "[@x Ava Ava"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(badge_painter::replaceDrawingText(s(c.text), values).toStdString(), c.expected) << c.text;
  }
}

// What the labels show together is bounded with their placeholders filled in: as much as a layout
// may show is laid out, one character more refuses the badge, and painting then lays out none
// of it.
TEST_F(BadgePainterTest, TheLabelsShowNoMoreTextThanALayoutMay) {
  PaintedBadge badge;
  badge.layout.badge = BadgeObject{std::nullopt, 100, 100};
  auto label = boxed<LabelDrawingObject>(0, 0, 100, 100, 0);
  label.drawingText = s("[@first_name]");
  badge.layout.labels << label << label;
  const qsizetype half = BadgeParser::kMostLabelCharacters / 2;
  badge.placeholders.insert(s("[@first_name]"), QString(half, QLatin1Char('W')));
  EXPECT_EQ(badge_painter::labelTexts(badge), QStringList(2, QString(half, QLatin1Char('W'))));

  badge.placeholders.insert(s("[@first_name]"), QString(half + 1, QLatin1Char('W')));
  const std::string refusal =
      "The labels of the badge layout hold more than 100000 characters, the most a layout may show";
  try {
    badge_painter::labelTexts(badge);
    ADD_FAILURE() << "laid out";
  } catch (const BadgeLayoutError& error) {
    EXPECT_EQ(std::string(error.what()), refusal);
  }
  QImage image(QSize(100, 100), QImage::Format_ARGB32);
  QPainter painter(&image);
  EXPECT_EQ(badge_painter::paint(painter, QSizeF(100, 100), badge).value_or(QString()).toStdString(), refusal);
  painter.end();
  EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white)) << "a letter was painted";

  // A value of megabytes in a text of many placeholders stops at the bound.
  EXPECT_FALSE(badge_painter::replaceDrawingText(QString(s("[@first_name]")).repeated(1000), badge.placeholders,
                                                 BadgeParser::kMostLabelCharacters)
                   .has_value());
}

// A layout is painted only when it paints its area no more than so many times over, each object
// as much of it as falls inside the area: objects outside it cost nothing, and past the bound
// nothing but the white is painted.
TEST_F(BadgePainterTest, ALayoutPaintsItsAreaNoMoreThanSoManyTimesOver) {
  const auto stacked = [](int covering, int outside) {
    PaintedBadge badge;
    badge.layout.badge = BadgeObject{std::nullopt, 100, 100};
    for (int i = 0; i < covering; ++i) {
      auto rectangle = boxed<RectangleDrawingObject>(0, 0, 100, 100, 0);
      rectangle.backColor = 0xFF0000FFu;
      badge.layout.rectangles << rectangle;
    }
    // Below the area, as a badge taller than the screen runs past it.
    for (int i = 0; i < outside; ++i) badge.layout.rectangles << boxed<RectangleDrawingObject>(0, 150, 100, 100, 0);
    return badge;
  };
  // Letters larger than the area in boxes of a pixel: they paint what they cover, not their box.
  const auto letters = [](int count) {
    PaintedBadge badge;
    badge.layout.badge = BadgeObject{std::nullopt, 100, 100};
    for (int i = 0; i < count; ++i) {
      auto label = boxed<LabelDrawingObject>(0, 0, 1, 1, 0);
      label.drawingText = s("W");
      label.fontSize = 1000;
      badge.layout.labels << label;
    }
    return badge;
  };
  struct Case {
    const char* name;
    PaintedBadge badge;
    bool painted;
  };
  const QList<Case> cases = {
      {"as many covering rectangles as it may paint, and more outside the area",
       stacked(BadgeParser::kMostPaintedAreas, 1000), true},
      {"one covering rectangle more", stacked(BadgeParser::kMostPaintedAreas + 1, 0), false},
      {"letters larger than the area, one more than it may paint", letters(BadgeParser::kMostPaintedAreas + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(QSize(100, 100), QImage::Format_ARGB32);
    QPainter painter(&image);
    const std::optional<QString> refusal = badge_painter::paint(painter, QSizeF(100, 100), c.badge);
    painter.end();
    if (c.painted) {
      EXPECT_FALSE(refusal.has_value());
      EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::blue));
    } else {
      EXPECT_EQ(refusal.value_or(QString()).toStdString(),
                "The badge layout paints its area more than 64 times over, the most a layout may paint");
      EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::white));
    }
  }
}

// A font size past any screen is drawn at the largest size letters are drawn at, not at one
// Qt's whole numbers cannot hold.
TEST_F(BadgePainterTest, AHugeFontSizeDrawsTheLargestLetters) {
  auto label = boxed<LabelDrawingObject>(0, 0, 0, 0, 0);
  label.drawingText = s("W");
  const QRectF box(0, 0, 100000, 100);
  label.fontSize = 4096;
  const double largest = badge_painter::labelTextRect(label, box, 1, {}).height();
  EXPECT_GT(largest, 4096);
  for (const qint64 size : {qint64(1) << 31, qint64(1) << 40, std::numeric_limits<qint64>::max()}) {
    label.fontSize = size;
    EXPECT_DOUBLE_EQ(badge_painter::labelTextRect(label, box, 1, {}).height(), largest) << size;
  }
}

TEST_F(BadgePainterTest, ImagesAreSizedByTheirStretch) {
  const QRectF box(0, 0, 50, 50);
  struct Case {
    std::optional<QString> stretch;
    QRectF expected;
  };
  const QList<Case> cases = {
      {s("Uniform"), QRectF(0, 12.5, 50, 25)},
      {s("Fill"), QRectF(0, 0, 50, 50)},
      {s("UniformToFill"), QRectF(0, 0, 100, 50)},
      {std::nullopt, QRectF(0, 0, 100, 50)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(badge_painter::imageRect(QSizeF(100, 50), box, c.stretch), c.expected)
        << c.stretch.value_or(s("none")).toStdString();
  }
  // A small picture grows to fit the box.
  EXPECT_EQ(badge_painter::imageRect(QSizeF(10, 20), box, s("Uniform")), QRectF(12.5, 0, 25, 50));

  // Painted: an image object without a decoded image draws nothing.
  PaintedBadge badge;
  badge.layout.badge = BadgeObject{std::nullopt, 50, 50};
  auto empty = boxed<ImageDrawingObject>(0, 0, 50, 50, 0);
  empty.stretch = s("Fill");
  badge.layout.images << empty;
  EXPECT_EQ(painted(badge, QSize(50, 50)).pixelColor(25, 25), QColor(Qt::white));
}

TEST_F(BadgePainterTest, ImagesDecodeOncePerTextAndPerPhotoContent) {
  keltrin::testing::LogCapture log(QStringLiteral("ktr.badge_layout"));
  const QString red = QString::fromLatin1(pngOf(QSize(3, 2), Qt::red).toBase64());
  const auto image = [](std::optional<QString> source) {
    ImageDrawingObject object;
    object.source = std::move(source);
    return object;
  };
  // The 21-character text is not a multiple of 4; the other has a valid head and a bad tail.
  const QList<ImageDrawingObject> objects = {image(red), image(s("[@picture]")), image(std::nullopt),
                                             image(s("AAAAAAAAAAAAAAAAAAAAA")),
                                             image(s("AAAAAAAAAAAAAAAAAAAA*#!!")), image(red)};

  const QByteArray photo = pngOf(QSize(5, 5), Qt::blue);
  const QList<ImageDrawingObject> decoded =
      keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(objects, photo));
  ASSERT_EQ(decoded.size(), objects.size());
  ASSERT_TRUE(decoded.at(0).image.has_value());
  EXPECT_EQ(decoded.at(0).image->size(), QSize(3, 2));
  ASSERT_TRUE(decoded.at(1).image.has_value());
  EXPECT_EQ(decoded.at(1).image->pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_FALSE(decoded.at(2).image.has_value());
  EXPECT_FALSE(decoded.at(3).image.has_value());
  EXPECT_FALSE(decoded.at(4).image.has_value());
  EXPECT_TRUE(decoded.at(5).image.has_value());
  EXPECT_EQ(log.linesStartingWith(s("Error processing image: ")).size(), 1);
  // The shared text decoded once, the photo once.
  EXPECT_EQ(badge_images::decodeCountForTests(), 2);

  // The same photo in another buffer decodes from the cache; another face decodes anew.
  const QByteArray samePhoto(photo.constData(), photo.size());
  keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages({image(s("x [@picture] x"))}, samePhoto));
  EXPECT_EQ(badge_images::decodeCountForTests(), 2);
  const QList<ImageDrawingObject> other = keltrin::testing::waitFor(
      BadgeParser::convertImagesToUiImages({image(s("[@picture]"))}, pngOf(QSize(5, 5), Qt::green)));
  EXPECT_EQ(other.first().image->pixelColor(0, 0), QColor(Qt::green));
  EXPECT_EQ(badge_images::decodeCountForTests(), 3);

  // Without photo bytes the photo object stays empty.
  const QList<ImageDrawingObject> noPhoto =
      keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages({image(s("[@picture]"))}, QByteArray()));
  EXPECT_FALSE(noPhoto.first().image.has_value());
}

// The caches hold what the layout prepared last uses: a reader that shows many holders and
// layouts keeps one layout's pictures, not every picture it ever showed.
TEST_F(BadgePainterTest, TheCachesHoldOnlyWhatTheLastLayoutUses) {
  const auto image = [](const QString& source) {
    ImageDrawingObject object;
    object.source = source;
    return object;
  };
  const auto base64 = [](Qt::GlobalColor color) { return QString::fromLatin1(pngOf(QSize(2, 2), color).toBase64()); };
  const QList<ImageDrawingObject> first = {image(base64(Qt::red)), image(base64(Qt::blue)), image(s("[@picture]"))};
  const QList<ImageDrawingObject> second = {image(base64(Qt::green)), image(s("[@picture]"))};
  const QByteArray ann = pngOf(QSize(4, 4), Qt::yellow);
  const QByteArray bob = pngOf(QSize(4, 4), Qt::cyan);

  keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(first, ann));
  EXPECT_EQ(badge_images::decodeCountForTests(), 3);
  // The same layout for the same holder again: nothing decodes.
  keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(first, ann));
  EXPECT_EQ(badge_images::decodeCountForTests(), 3);
  keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(second, bob));
  EXPECT_EQ(badge_images::decodeCountForTests(), 5);
  // One picture and one photo, with the picture's validity: the first layout's are gone...
  EXPECT_EQ(badge_images::cachedCountForTests(), 3);
  // ... and decode again when it comes back.
  const QList<ImageDrawingObject> again = keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(first, ann));
  EXPECT_EQ(badge_images::decodeCountForTests(), 8);
  EXPECT_EQ(again.at(1).image->pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(again.at(2).image->pixelColor(0, 0), QColor(Qt::yellow));
}

// The pictures of a layout decode to no more pixels together than a layout may hold, each
// counted by what its header says before it is decoded; past that the layout is refused, and a
// later layout of fewer of them decodes them again. The holder's photo is not counted.
TEST_F(BadgePainterTest, ThePicturesOfALayoutHoldNoMorePixelsThanItMay) {
  const auto picture = [](int side, bool set) { return monoPicture(QSize(side, side), set); };
  // 4096 x 4096 twice is exactly the bound; 4097 x 4097 twice is past it.
  const QList<ImageDrawingObject> atTheBound = {picture(4096, false), picture(4096, true)};
  const QList<ImageDrawingObject> decoded =
      keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(atTheBound, std::nullopt));
  EXPECT_TRUE(decoded.at(0).image.has_value());
  EXPECT_TRUE(decoded.at(1).image.has_value());

  const QList<ImageDrawingObject> pastTheBound = {picture(4097, false), picture(4097, true)};
  try {
    keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages(pastTheBound, pngOf(QSize(4, 4), Qt::blue)));
    ADD_FAILURE() << "decoded";
  } catch (const BadgeLayoutError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The pictures of the badge layout hold more than 33554432 pixels, the most a layout may show");
  }
  const QList<ImageDrawingObject> one =
      keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages({pastTheBound.at(0)}, std::nullopt));
  ASSERT_TRUE(one.at(0).image.has_value());
  EXPECT_EQ(one.at(0).image->size(), QSize(4097, 4097));
}

// A layout past the bound is refused however often it is read: what one read decoded is neither
// shown by the next nor kept, so the cache holds no more after ten refusals than after one.
TEST_F(BadgePainterTest, ALayoutPastThePictureBoundIsRefusedAtEveryReadAndLeavesNothingCached) {
  // 4096 x 8192 is exactly the bound.
  const QSize atTheBound(4096, 8192);
  ImageDrawingObject photo;
  photo.source = s("[@picture]");
  struct Case {
    const char* name;
    QList<ImageDrawingObject> pictures;
  };
  const QList<Case> cases = {
      {"two pictures past the bound together",
       {monoPicture(QSize(4097, 4097), false), monoPicture(QSize(4097, 4097), true)}},
      {"four pictures each at the bound",
       {monoPicture(atTheBound, false), monoPicture(atTheBound, true), monoPicture(atTheBound.transposed(), false),
        monoPicture(atTheBound.transposed(), true)}},
      {"a picture at the bound, a small one and the holder's photo",
       {monoPicture(atTheBound, true), monoPicture(QSize(2, 2), false), photo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    badge_images::resetCachesForTests();
    for (int read = 1; read <= 4; ++read) {
      EXPECT_EQ(refusalOf(c.pictures, pngOf(QSize(4, 4), Qt::blue)), kTooManyPixels) << "read " << read;
      EXPECT_EQ(badge_images::cachedPixelsForTests(), 0) << "read " << read;
      EXPECT_EQ(badge_images::cachedCountForTests(), 0) << "read " << read;
    }
    // A layout within the bound is shown after them.
    const QList<ImageDrawingObject> alone =
        keltrin::testing::waitFor(BadgeParser::convertImagesToUiImages({c.pictures.first()}, std::nullopt));
    EXPECT_TRUE(alone.first().image.has_value());
  }
}

// A picture an earlier layout left decoded takes as many pixels of the next layout's bound as one
// that decodes now; shown twice in one layout, it takes them once.
TEST_F(BadgePainterTest, APictureAnEarlierLayoutLeftDecodedCountsAgainstTheNext) {
  const ImageDrawingObject large = monoPicture(QSize(4096, 8192), false);
  const ImageDrawingObject small = monoPicture(QSize(2, 2), true);

  EXPECT_EQ(refusalOf({large}), std::nullopt);
  EXPECT_EQ(badge_images::cachedPixelsForTests(), BadgeParser::kMostPicturePixels);
  EXPECT_EQ(refusalOf({large, small}), kTooManyPixels);
  EXPECT_EQ(badge_images::cachedPixelsForTests(), 0);
  EXPECT_EQ(refusalOf({small, large}), kTooManyPixels);

  const int decodedBefore = badge_images::decodeCountForTests();
  const QList<ImageDrawingObject> twice = keltrin::testing::waitFor(
      BadgeParser::convertImagesToUiImages({large, large}, std::nullopt));
  EXPECT_TRUE(twice.at(0).image.has_value());
  EXPECT_TRUE(twice.at(1).image.has_value());
  EXPECT_EQ(badge_images::decodeCountForTests(), decodedBefore + 1);
  EXPECT_EQ(refusalOf({large, large}), std::nullopt) << "from the cache";
}

// Two layouts share a picture while it decodes; the first, past the bound, has no room for it.
// The second, within the bound, still shows it.
TEST_F(BadgePainterTest, APictureRefusedToOneLayoutIsShownByAnotherWithRoomForIt) {
  QThreadPool& pool = *QThreadPool::globalInstance();
  const int threads = pool.maxThreadCount();
  // One worker, held until both layouts have asked for their pictures: they then decode in the
  // order they were asked for, and the shared one comes second, past the first layout's bound.
  pool.setMaxThreadCount(1);
  QSemaphore gate;
  QFuture<void> held = QtConcurrent::run(&pool, [&gate] { gate.acquire(); });
  const ImageDrawingObject first = monoPicture(QSize(4097, 4097), false);
  const ImageDrawingObject shared = monoPicture(QSize(4097, 4097), true);
  QCoro::Task<QList<ImageDrawingObject>> pastTheBound =
      BadgeParser::convertImagesToUiImages({first, shared}, std::nullopt);
  QCoro::Task<QList<ImageDrawingObject>> withinIt = BadgeParser::convertImagesToUiImages({shared}, std::nullopt);
  gate.release();
  held.waitForFinished();
  EXPECT_THROW(keltrin::testing::waitFor(std::move(pastTheBound)), BadgeLayoutError);
  std::optional<QList<ImageDrawingObject>> shown;
  EXPECT_NO_THROW(shown = keltrin::testing::waitFor(std::move(withinIt)));
  pool.setMaxThreadCount(threads);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->first().image.has_value());
}

// A picture another layout is still decoding counts against this layout's bound once it is done,
// as one this layout decodes itself would: together with this layout's own picture it is past the
// bound, and this layout is refused while the other, within its bound, is shown.
TEST_F(BadgePainterTest, APictureAnotherLayoutIsStillDecodingCountsAgainstThisOnesBound) {
  QThreadPool& pool = *QThreadPool::globalInstance();
  const int threads = pool.maxThreadCount();
  // One worker, held until both layouts have asked for their pictures: the shared one is still
  // decoding for the first layout when the second asks for it.
  pool.setMaxThreadCount(1);
  QSemaphore gate;
  QFuture<void> held = QtConcurrent::run(&pool, [&gate] { gate.acquire(); });
  const ImageDrawingObject shared = monoPicture(QSize(4097, 4097), true);
  const ImageDrawingObject own = monoPicture(QSize(4097, 4097), false);
  QCoro::Task<QList<ImageDrawingObject>> first = BadgeParser::convertImagesToUiImages({shared}, std::nullopt);
  QCoro::Task<QList<ImageDrawingObject>> second = BadgeParser::convertImagesToUiImages({shared, own}, std::nullopt);
  gate.release();
  held.waitForFinished();
  std::optional<QList<ImageDrawingObject>> shown;
  EXPECT_NO_THROW(shown = keltrin::testing::waitFor(std::move(first)));
  std::optional<std::string> refusal;
  try {
    keltrin::testing::waitFor(std::move(second));
  } catch (const BadgeLayoutError& error) {
    refusal = error.what();
  }
  pool.setMaxThreadCount(threads);
  EXPECT_EQ(refusal, kTooManyPixels);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->first().image.has_value());
}

TEST_F(BadgePainterTest, Base64ValidityLooksAtTheHeadOnly) {
  EXPECT_FALSE(badge_images::isValidBase64(QString()));
  EXPECT_FALSE(badge_images::isValidBase64(s("AAAAAAAAAAAAAAAAAAAAA")));  // 21 characters
  EXPECT_TRUE(badge_images::isValidBase64(s("AAAA")));
  EXPECT_TRUE(badge_images::isValidBase64(s("AAAAAAAAAAAAAAAAAAAA****")));
  EXPECT_FALSE(badge_images::isValidBase64(s("AA*A")));
}

}  // namespace
}  // namespace ktr
