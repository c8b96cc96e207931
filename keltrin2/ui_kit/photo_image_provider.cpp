/*
 * Serves two kinds of pictures to QML through image URLs: photos held in memory, framed to a
 * shape, and asset icons recoloured to one colour. A photo's bytes are registered first under a
 * key made from their content, the key travels inside the URL, and the provider looks the bytes up
 * again when the URL is requested, showing a placeholder if they are gone or cannot be decoded.
 * The registry is shared by the process and guarded by one mutex, since Qt may request images from
 * other threads. Each sourceFor writes the id format that its requestImage parses, so the two must
 * change together.
 */
#include "keltrin2/ui_kit/photo_image_provider.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

#include "keltrin2/common/app_assets.h"

namespace ktr {

namespace {

// One picture and the number of live registrations that share it; the entry is erased when the
// count reaches zero.
struct Held {
  QByteArray bytes;
  int holders = 0;
};

QMutex& registryLock() {
  static QMutex lock;
  return lock;
}

// Take registryLock before calling this and keep it for as long as an iterator or reference into
// the table is in use.
QHash<QString, Held>& registry() {
  static QHash<QString, Held> entries;
  return entries;
}

constexpr int kDefaultSide = 120;
// The radius for a picture drawn at its nominal edge; requestImage scales it with the side
// actually drawn.
constexpr double kCornerRadius = 12;

// Decoded once per asset folder: every read of a holder without a photo shows one of these, and
// decoding the file again each time cost the result page its first frame.
QImage placeholderImage(const QString& name) {
  const QString asset = name == QStringLiteral("car") ? QStringLiteral("assets/images/car.png")
                                                      : QStringLiteral("assets/images/unknown_user.png");
  const QString path = AppAssets::path(asset);
  static QMutex lock;
  static QHash<QString, QImage> decoded;
  // Held through the decoding as well, so two threads asking for the same file do not both decode
  // it.
  const QMutexLocker locker(&lock);
  auto found = decoded.constFind(path);
  if (found == decoded.constEnd()) found = decoded.insert(path, QImage(path));
  return *found;
}

}  // namespace

// --- registrations ---------------------------------------------------------------------------

PhotoRegistration::PhotoRegistration(const QByteArray& picture) {
  // An empty picture leaves key_ empty, which release takes as nothing to give back.
  if (picture.isEmpty()) return;
  key_ = QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex());
  const QMutexLocker locker(&registryLock());
  Held& held = registry()[key_];
  // Equal pictures hash to the same key, so only the first holder stores the bytes. Two
  // registrations of one picture make one entry with holders at 2, and it outlives the first
  // release.
  if (held.holders++ == 0) held.bytes = picture;
}

PhotoRegistration::~PhotoRegistration() { release(); }

// The source is left with an empty key, so its destructor does not give back the hold that moved
// here.
PhotoRegistration::PhotoRegistration(PhotoRegistration&& other) noexcept : key_(std::exchange(other.key_, {})) {}

PhotoRegistration& PhotoRegistration::operator=(PhotoRegistration&& other) noexcept {
  if (this != &other) {
    // The current hold is given back before the new key overwrites it, or its count would never
    // fall.
    release();
    key_ = std::exchange(other.key_, {});
  }
  return *this;
}

void PhotoRegistration::release() {
  if (key_.isEmpty()) return;
  const QMutexLocker locker(&registryLock());
  const auto found = registry().find(key_);
  if (found != registry().end() && --found->holders <= 0) registry().erase(found);
  key_.clear();
}

std::optional<QByteArray> PhotoRegistration::bytes(const QString& key) {
  const QMutexLocker locker(&registryLock());
  const auto found = registry().constFind(key);
  if (found == registry().constEnd()) return std::nullopt;
  // Returned by value, so the caller can decode the bytes after the lock is gone, even if the last
  // holder releases meanwhile.
  return found->bytes;
}

int PhotoRegistration::heldCount() {
  const QMutexLocker locker(&registryLock());
  return int(registry().size());
}

// --- photos ----------------------------------------------------------------------------------

PhotoImageProvider::PhotoImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QUrl PhotoImageProvider::sourceFor(PhotoShape shape, int edge, const QString& placeholderAsset, const QString& key) {
  const QString placeholder =
      placeholderAsset.endsWith(QStringLiteral("car.png")) ? QStringLiteral("car") : QStringLiteral("unknown_user");
  // The edge is at least 1 because requestImage divides by it. The "-" for a missing key can match
  // no entry, as registered keys are hex digits, so the request ends at the placeholder.
  return QUrl(QStringLiteral("image://photo/%1/%2/%3/%4")
                  .arg(int(shape))
                  .arg(std::max(edge, 1))
                  .arg(placeholder, key.isEmpty() ? QStringLiteral("-") : key));
}

QImage PhotoImageProvider::frame(const QImage& picture, PhotoShape shape, int side, double radius) {
  QImage framed(side, side, QImage::Format_ARGB32_Premultiplied);
  framed.fill(Qt::transparent);
  if (picture.isNull()) return framed;
  QPainter painter(&framed);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, side, side);
  QPainterPath clip;
  QRectF target;
  const QSizeF size = picture.size();
  if (shape == PhotoShape::round) {
    // Filled edge to edge: the picture's middle, cut to the circle.
    clip.addEllipse(box);
    // A 200 x 100 picture on a side of 100 keeps its size and starts at x = -50, losing 50 on the
    // left and right; the fitted branch below makes it 100 x 50 at y = 25.
    const QSizeF covered = size.scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    target = QRectF(QPointF((side - covered.width()) / 2, (side - covered.height()) / 2), covered);
  } else {
    // The whole picture, fitted inside, and clipped where it reaches the frame's edge.
    if (shape == PhotoShape::circle) {
      clip.addEllipse(box);
    } else {
      clip.addRoundedRect(box, radius, radius);
    }
    const QSizeF fitted = size.scaled(box.size(), Qt::KeepAspectRatio);
    target = QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
  }
  painter.setClipPath(clip);
  painter.drawImage(target, picture);
  // Ended before the image leaves: a copy taken while a painter is active shares its engine.
  painter.end();
  return framed;
}

QImage PhotoImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // <shape>/<edge>/<placeholder>/<key>
  const QStringList parts = id.split(QLatin1Char('/'));
  // An id without exactly four parts falls back to defaults instead of failing, and its empty key
  // leads to the placeholder. The clamp keeps a number from the URL within the range 0 to 2.
  const PhotoShape shape = parts.size() == 4 ? PhotoShape(std::clamp(parts[0].toInt(), 0, 2)) : PhotoShape::roundedSquare;
  const int edge = parts.size() == 4 ? std::max(parts[1].toInt(), 1) : kDefaultSide;
  const QString placeholder = parts.size() == 4 ? parts[2] : QString();
  const QString key = parts.size() == 4 ? parts[3] : QString();

  QImage picture;
  if (const auto bytes = PhotoRegistration::bytes(key)) picture = QImage::fromData(*bytes);
  // Bytes that are no picture show the placeholder, as missing bytes do.
  if (picture.isNull()) picture = placeholderImage(placeholder);

  int side = std::max(requestedSize.width(), requestedSize.height());
  if (side <= 0) side = edge;
  // The radius grows with the side: an edge of 120 requested at 240 gets 24 instead of 12, so the
  // corners look the same at any scale.
  const QImage framed = frame(picture, shape, side, kCornerRadius * side / edge);
  if (size) *size = framed.size();
  return framed;
}

// --- tinted icons ----------------------------------------------------------------------------

TintedIconProvider::TintedIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QUrl TintedIconProvider::sourceFor(const QString& assetPath, const QColor& color) {
  QString relative = assetPath;
  if (relative.startsWith(QStringLiteral("assets/"))) relative.remove(0, 7);
  return QUrl(QStringLiteral("image://tinted/") + color.name(QColor::HexArgb).mid(1) + u'/' + relative);
}

QImage TintedIconProvider::tinted(const QString& file, const QColor& color, const QSize& requestedSize) {
  QImage image;
  if (file.endsWith(QStringLiteral(".svg"))) {
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) return {};
    QSize target = renderer.defaultSize();
    if (requestedSize.width() > 0 || requestedSize.height() > 0) {
      // A side that was not requested borrows the other one, so the given side sets the limit: a
      // 24 x 12 icon asked for at width 48 is fitted into 48 x 48 and becomes 48 x 24.
      target = target.scaled(requestedSize.width() > 0 ? requestedSize.width() : requestedSize.height(),
                             requestedSize.height() > 0 ? requestedSize.height() : requestedSize.width(),
                             Qt::KeepAspectRatio);
    }
    image = QImage(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // This painter ends with the block, which frees the image for the tinting painter below; an
    // image takes one active painter at a time.
    QPainter painter(&image);
    renderer.render(&painter);
  } else {
    image = QImage(file);
    if (image.isNull()) return {};
    if (requestedSize.isValid() && !requestedSize.isEmpty()) {
      image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Source-in needs an alpha channel, and QPainter cannot draw on indexed images, so every
    // loaded file is brought to this format first.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Source-in: the colour where the picture paints, at the picture's own coverage.
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  painter.end();
  return image;
}

QImage TintedIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  const QColor color = QColor(QLatin1Char('#') + id.left(slash));
  const QString relative = id.mid(slash + 1);
  // Only the application's own pictures, never a path that climbs out of their folder.
  QImage image;
  // An id with no slash, or with nothing before it, carries no colour and yields a null image, as
  // an unreadable colour does.
  if (slash > 0 && color.isValid() && !relative.contains(QStringLiteral(".."))) {
    image = tinted(AppAssets::path(relative), color, requestedSize);
  }
  if (size) *size = image.size();
  return image;
}

}  // namespace ktr
