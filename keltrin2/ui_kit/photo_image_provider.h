#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>

namespace ktr {

// How a photo is framed.
enum class PhotoShape {
  round,          // a round avatar filled with the picture (cropped to fill)
  roundedSquare,  // the whole picture inside a square with corners of radius 12
  circle,         // the whole picture inside a circle
};

// Picture bytes that screens show, by a digest of their content, for the image provider's
// threads: the same photo in many rows is kept once, and two photos can never be mixed up the
// way a key by buffer address could. Each entry lives while a registration holds it.
class PhotoRegistration {
 public:
  PhotoRegistration() = default;
  explicit PhotoRegistration(const QByteArray& picture);
  ~PhotoRegistration();
  PhotoRegistration(PhotoRegistration&& other) noexcept;
  PhotoRegistration& operator=(PhotoRegistration&& other) noexcept;
  PhotoRegistration(const PhotoRegistration&) = delete;
  PhotoRegistration& operator=(const PhotoRegistration&) = delete;

  // Empty for no picture.
  const QString& key() const { return key_; }

  // The bytes held under `key`, if any registration holds them.
  static std::optional<QByteArray> bytes(const QString& key);
  static int heldCount();

 private:
  void release();
  QString key_;
};

// image://photo/<shape>/<edge>/<placeholder>/<key>: the registered picture `key` framed by
// `shape` (PhotoShape as a number) for a box of `edge` logical pixels; the placeholder
// ("unknown_user" or "car", from assets/images/) stands in when the key is "-", unknown, or its
// bytes are no picture. The Image asks at its source size; the corner radius grows with it.
class PhotoImageProvider : public QQuickImageProvider {
 public:
  PhotoImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  static QUrl sourceFor(PhotoShape shape, int edge, const QString& placeholderAsset, const QString& key);
  // The framing itself: `picture` in a transparent square of `side` pixels, `radius` being
  // the rounded square's corner radius at that size.
  static QImage frame(const QImage& picture, PhotoShape shape, int side, double radius);
};

// image://tinted/<#aarrggbb>/<asset path>: an SVG or PNG asset ("icons/ic_alarm.svg") drawn at
// the requested size, every painted pixel in the given colour, its shape and transparency kept.
class TintedIconProvider : public QQuickImageProvider {
 public:
  TintedIconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  static QUrl sourceFor(const QString& assetPath, const QColor& color);
  static QImage tinted(const QString& file, const QColor& color, const QSize& requestedSize);
};

}  // namespace ktr
