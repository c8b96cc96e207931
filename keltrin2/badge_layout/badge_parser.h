#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace ktr {

// A layout the reader cannot use: bad XML, no badge size, a dangling size reference, a size that
// is not a number, or a cache that does not read.
class BadgeLayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A colour as the server writes it: alpha, red, green and blue in one 32-bit ARGB value.
using BadgeColor = std::optional<quint32>;

// The badge itself: its title and its size in layout units (-1 until a size is found).
struct BadgeObject {
  std::optional<QString> title;
  double height = -1;
  double width = -1;
  friend bool operator==(const BadgeObject&, const BadgeObject&) = default;
};

// What every drawing object has: its box in layout units, its kind, and its painting order.
struct DrawingObject {
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;
  QString type;
  bool isVisible = true;
  qint64 zOrder = 0;
  QString name;
  friend bool operator==(const DrawingObject&, const DrawingObject&) = default;
};

struct LabelDrawingObject : DrawingObject {
  QString drawingText;
  std::optional<qint64> fontSize;
  std::optional<QString> fontFamily;
  std::optional<QString> fontWeight;
  BadgeColor foreColor;
  BadgeColor backColor;
  std::optional<QString> verticalAlignment;
  std::optional<QString> textAlignment;
  std::optional<QString> fontStyle;
  std::optional<QString> textDecoration;
  friend bool operator==(const LabelDrawingObject&, const LabelDrawingObject&) = default;
};

struct ImageDrawingObject : DrawingObject {
  // Base64 image data, or a text holding "[@picture]" for the holder's photo.
  std::optional<QString> source;
  std::optional<QString> stretch;
  // Decoded before painting; never part of the cache, nor of a comparison.
  std::optional<QImage> image;
  friend bool operator==(const ImageDrawingObject& a, const ImageDrawingObject& b) {
    return static_cast<const DrawingObject&>(a) == static_cast<const DrawingObject&>(b) && a.source == b.source &&
           a.stretch == b.stretch;
  }
};

struct RectangleDrawingObject : DrawingObject {
  BadgeColor backColor = 0u;
  BadgeColor borderColor = 0u;
  qint64 borderThickness = 0;
  qint64 cornerRadius = 0;
  friend bool operator==(const RectangleDrawingObject&, const RectangleDrawingObject&) = default;
};

// One badge layout: read from the server's XML once, kept as JSON in the preferences, and read
// back from there whenever a result shows it.
class BadgeParser {
 public:
  // The most drawing objects a layout may hold. A badge shows a few dozen; every object is read,
  // cached as JSON, read back and painted on every result it is shown for, and a layout of a
  // million small ones took gigabytes and minutes before it was drawn. A layout of more is
  // refused as it is read, before they take memory, and so is a cache that holds more.
  static constexpr qsizetype kMostDrawingObjects = 10000;
  // The layout as a whole, whatever its elements are named: the most characters its text may
  // have, the most elements and attributes it may hold together, and the most attributes one
  // element may hold. Each element and attribute costs the tree that reads it about the same (ten
  // million empty elements took gigabytes and seconds, a million objects under another name as
  // much), the text is held and copied whole, and the attributes of one element cost their number
  // squared. All sit far above a badge: ten thousand fully described drawing objects, pictures of
  // megabytes, the few namespaces of the root. A layout past any of them is refused: the text
  // before it is read, the rest as they are counted.
  static constexpr qsizetype kMostCharacters = qsizetype(16) << 20;
  static constexpr qsizetype kMostElementsAndAttributes = 500000;
  static constexpr qsizetype kMostAttributesOfAnElement = 100;
  // The most characters the labels of a layout may show together, their placeholders filled in.
  // Each character is laid out, wrapped to its box and painted every time the badge is, and a
  // layout of a few megabytes of label text took minutes and a gigabyte to paint; a badge's
  // names, numbers and notes take a few thousand. A layout of more is refused as it is read, a
  // cache that holds more as it is read back, and a layout whose placeholders' values take its
  // labels past it is not shown.
  static constexpr qsizetype kMostLabelCharacters = 100000;
  // The most pixels the pictures of a layout may decode to together (the holder's photo apart):
  // as many as the largest picture Qt reads, 128 MiB at four bytes a pixel. A picture of a few
  // hundred kilobytes can decode to that, and the text of a layout can carry eighty of them. A
  // layout whose pictures would take more is not shown; none of them past the bound is decoded.
  static constexpr qint64 kMostPicturePixels = qint64(32) << 20;
  // How many times over a layout may paint the area it is shown in: every label's box and text,
  // every picture and every rectangle, each as much of it as falls inside the area. A badge
  // paints its area a few times; ten thousand objects that each cover it took seconds to paint.
  // A layout that would paint more is not painted.
  static constexpr int kMostPaintedAreas = 64;
  // The refusals of a layout past these bounds.
  static QString tooMuchLabelText();
  static QString tooManyPicturePixels();
  static QString tooMuchPainting();

  BadgeParser() = default;
  // Reads the server's XML; an empty text is an empty layout. Throws BadgeLayoutError.
  explicit BadgeParser(const QString& layoutXml);

  // Throw BadgeLayoutError when the text or map is not a layout's cache.
  static BadgeParser fromJson(const QString& json);
  static BadgeParser fromMap(const QVariantMap& map);

  QString toJson() const;
  QVariantMap toMap() const;

  int getDrawingCount() const { return int(labels.size() + images.size() + rectangles.size()); }

  // Decodes the images of `objects` (the holder's photo for a "[@picture]" source) through the
  // process-wide caches, which then hold only what these objects use; an object whose image does
  // not decode stays without one. Throws BadgeLayoutError when their pictures (the photo apart)
  // hold more than kMostPicturePixels pixels together, those the caches already held counted as
  // much as those decoded now; the caches then keep nothing of them.
  static QCoro::Task<QList<ImageDrawingObject>> convertImagesToUiImages(QList<ImageDrawingObject> objects,
                                                                       std::optional<QByteArray> photo);

  QList<LabelDrawingObject> labels;
  QList<ImageDrawingObject> images;
  QList<RectangleDrawingObject> rectangles;
  std::optional<BadgeObject> badge;
  // The layout's query_string: beside the cache, never in it.
  QString queryText;

  friend bool operator==(const BadgeParser& a, const BadgeParser& b) {
    return a.labels == b.labels && a.images == b.images && a.rectangles == b.rectangles && a.badge == b.badge;
  }

 private:
  static BadgeParser fromJsonObject(const QJsonObject& object);
};

namespace badge_images {
// Whether a text is worth decoding as Base64: not empty, a multiple of 4 long, and its first 20
// characters Base64 (only the head is looked at). Kept per text while the layout shown uses it.
bool isValidBase64(const QString& text);
// Forgets every decoded image and validity: for tests, as a new process would start.
void resetCachesForTests();
// How many decodings ran since the start (or the last reset): for tests.
int decodeCountForTests();
// How many entries both caches hold: for tests.
qsizetype cachedCountForTests();
// How many pixels the pictures the cache holds decoded take together: for tests.
qint64 cachedPixelsForTests();
}  // namespace badge_images

}  // namespace ktr
