#include "guard_tour_feature/presentation/guard_tour_map_pins.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGRendererInterface>
#include <QSGTexture>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace gt {

// --- the image's fit ----------------------------------------------------------------------------

double GuardTourMapFit::clampedImageWidth(std::optional<double> width) { return std::clamp(width.value_or(1000), 1.0, 50000.0); }

double GuardTourMapFit::clampedImageHeight(std::optional<double> height) {
  return std::clamp(height.value_or(700), 1.0, 50000.0);
}

GuardTourMapFit GuardTourMapFit::fit(double spaceWidth, double spaceHeight, std::optional<double> imageWidth,
                                     std::optional<double> imageHeight) {
  const double aspect = clampedImageWidth(imageWidth) / clampedImageHeight(imageHeight);
  GuardTourMapFit fit;
  fit.height = std::min(spaceWidth / aspect, spaceHeight);
  fit.width = fit.height * aspect;
  fit.bottomEdge = (spaceHeight - fit.height) / 2 + fit.height;
  fit.freeHeight = std::clamp(spaceHeight - spaceWidth / aspect, 0.0, std::max(0.0, spaceHeight));
  fit.showStatusBox = fit.freeHeight >= 56;
  fit.showCard = spaceHeight - fit.bottomEdge >= 84;
  return fit;
}

// --- pins -----------------------------------------------------------------------------------------

double GuardTourMapPin::pinScale(double mapScale) {
  const double scale = mapScale == 1 ? 1 : 1 / std::pow(mapScale, 1.35);
  return std::clamp(scale, 0.28, 1.0);
}

double GuardTourMapPin::estimatePinWidth(const QString& name, double scale) {
  const qsizetype trimmed = name.trimmed().size();
  const double length = trimmed == 0 ? 9 : double(trimmed);
  return std::clamp(scale * 6.2 * length + scale * 20, scale * 74, scale * 170);
}

double GuardTourMapPin::tipOffsetFor(double boxWidth, double x, double pinWidth) {
  double offset = 10;
  if (boxWidth - x < pinWidth) offset = pinWidth - std::clamp(boxWidth - x, 10.0, std::max(10.0, pinWidth));
  return std::clamp(offset, 10.0, std::max(10.0, pinWidth - 10));
}

QRgb GuardTourMapPin::statusColour(bool scanned, bool next) {
  if (scanned) return kScanned;
  return next ? kNext : kUnscanned;
}

GuardTourMapPin GuardTourMapPin::place(double x, double y, double boxWidth, const QString& name, double mapScale) {
  GuardTourMapPin pin;
  pin.scale = pinScale(mapScale);
  pin.width = estimatePinWidth(name, pin.scale);
  pin.height = 30 * pin.scale;
  pin.tipOffset = tipOffsetFor(boxWidth, x, pin.width);
  const double standingHeight = 31 * pin.scale;
  pin.tipAtTop = y < standingHeight;
  pin.left = x - pin.tipOffset * pin.scale;
  pin.top = pin.tipAtTop ? y : y - standingHeight;
  return pin;
}

// --- painting ----------------------------------------------------------------------------------

MessagePinPainter MessagePinPainter::forPin(QRgb fill, bool selected, bool tipAtTop, double tipOffset, double scale) {
  MessagePinPainter painter;
  painter.fillColour = QColor::fromRgba(fill);
  painter.borderColour = selected ? QColor::fromRgba(GuardTourMapPin::kSelectedBorder) : QColor(Qt::white);
  painter.borderWidth = selected ? std::clamp(3 * scale, 1.5, 3.0) : std::clamp(1.8 * scale, 0.8, 1.8);
  painter.bubbleHeight = 24 * scale;
  painter.cornerRadius = 10 * scale;
  painter.tipPosition = tipOffset * scale;
  painter.tipWidth = 12 * scale;
  painter.tipHeight = 6 * scale;
  painter.tipAtTop = tipAtTop;
  return painter;
}

MessagePinPainter MessagePinPainter::forUnitPin(QRgb fill, bool selected, bool tipAtTop, double tipOffset,
                                                double scale) {
  MessagePinPainter painter = forPin(fill, selected, tipAtTop, tipOffset, 1);
  // clamp(w·s, low, high) / s, without the rounding of a multiplication undone, so that equal
  // pins compare equal and are not painted again.
  painter.borderWidth = selected ? std::clamp(3.0, 1.5 / scale, 3.0 / scale) : std::clamp(1.8, 0.8 / scale, 1.8 / scale);
  return painter;
}

QPainterPath MessagePinPainter::outline(const QSizeF& size) const {
  const double half = tipWidth / 2;
  const double low = half + borderWidth;
  const double tipX = std::clamp(tipPosition, low, std::max(low, size.width() - half - borderWidth));
  QPainterPath body;
  QPolygonF tip;
  if (tipAtTop) {
    body.addRoundedRect(QRectF(0, tipHeight, size.width(), bubbleHeight), cornerRadius, cornerRadius);
    tip << QPointF(tipX - half, tipHeight) << QPointF(tipX + half, tipHeight) << QPointF(tipX, 0);
  } else {
    body.addRoundedRect(QRectF(0, 0, size.width(), bubbleHeight), cornerRadius, cornerRadius);
    tip << QPointF(tipX - half, bubbleHeight) << QPointF(tipX + half, bubbleHeight)
        << QPointF(tipX, bubbleHeight + tipHeight);
  }
  QPainterPath tipPath;
  tipPath.addPolygon(tip);
  tipPath.closeSubpath();
  return body.united(tipPath);
}

void MessagePinPainter::paint(QPainter& painter, const QSizeF& size, bool clearCanvas) const {
  const QPainterPath shape = outline(size);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A soft shadow under the pin, as a raised element of 2.5 casts it.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 0x44));
  const QPainter::CompositionMode blending = painter.compositionMode();
  if (clearCanvas) painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawPath(shape.translated(0, 1.25));
  painter.setCompositionMode(blending);
  painter.setBrush(fillColour);
  painter.setPen(QPen(borderColour, borderWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(shape);
  painter.restore();
}

// --- the Qt Quick item ---------------------------------------------------------------------------

namespace {

// What a pin's picture is painted from.
struct PinPictureKey {
  MessagePinPainter painter;
  QSizeF size;
  qreal pixelRatio = 1;
  friend bool operator==(const PinPictureKey&, const PinPictureKey&) = default;
};

size_t qHash(const PinPictureKey& key, size_t seed = 0) {
  const MessagePinPainter& p = key.painter;
  return qHashMulti(seed, p.fillColour.rgba(), p.borderColour.rgba(), p.borderWidth, p.bubbleHeight, p.cornerRadius,
                    p.tipPosition, p.tipWidth, p.tipHeight, p.tipAtTop, key.size.width(), key.size.height(),
                    key.pixelRatio);
}

std::atomic<quint64> paintedPictureCount{0};

// A painted pin as a texture of one window, shown by every pin node of that window that looks
// the same. The nodes hold it; the last one to go takes the texture with it, on the thread that
// renders the window, as textures must go.
class PinPicture {
 public:
  PinPicture(QQuickWindow* window, const PinPictureKey& key, QSGTexture* texture)
      : window_(window), key_(key), texture_(texture) {}
  ~PinPicture();
  PinPicture(const PinPicture&) = delete;
  PinPicture& operator=(const PinPicture&) = delete;

  const PinPictureKey& key() const { return key_; }
  QSGTexture* texture() const { return texture_.get(); }

  // The picture of `key` in `window`: the one shown already, or a newly painted one. Called
  // while the window's scene graph is updated, on its render thread.
  static std::shared_ptr<PinPicture> of(QQuickWindow* window, const PinPictureKey& key);

 private:
  // Each window's pictures by what they are painted from. Windows may render on threads of
  // their own, hence the lock. Both outlive every window, also one that goes at the program's
  // exit, after the statics.
  static QMutex& lock() {
    static auto* mutex = new QMutex;
    return *mutex;
  }
  static QHash<QQuickWindow*, QHash<PinPictureKey, std::weak_ptr<PinPicture>>>& shown() {
    static auto* pictures = new QHash<QQuickWindow*, QHash<PinPictureKey, std::weak_ptr<PinPicture>>>;
    return *pictures;
  }

  QQuickWindow* window_;
  PinPictureKey key_;
  std::unique_ptr<QSGTexture> texture_;
};

PinPicture::~PinPicture() {
  const QMutexLocker locked(&lock());
  auto window = shown().find(window_);
  if (window == shown().end()) return;
  // A picture painted again after this one lost its last node has taken the place already.
  auto picture = window->find(key_);
  if (picture != window->end() && picture->expired()) window->erase(picture);
  if (window->isEmpty()) shown().erase(window);
}

std::shared_ptr<PinPicture> PinPicture::of(QQuickWindow* window, const PinPictureKey& key) {
  const QMutexLocker locked(&lock());
  std::weak_ptr<PinPicture>& entry = shown()[window][key];
  if (std::shared_ptr<PinPicture> picture = entry.lock()) return picture;
  // The item's size in whole points, as the window draws it, in the screen's pixels.
  const QSize whole = key.size.toSize();
  const QSize pixels = whole * key.pixelRatio;
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.scale(qreal(pixels.width()) / whole.width(), qreal(pixels.height()) / whole.height());
    // The pin keeps its own, unrounded width inside the picture.
    key.painter.paint(painter, key.size, true);
  }
  ++paintedPictureCount;
  auto picture = std::make_shared<PinPicture>(window, key, window->createTextureFromImage(image));
  entry = picture;
  return picture;
}

// The painter a pin's picture is painted with. Past the border's lower limit, its width at unit
// scale changes with every zoom step; held to steps of a quarter point there, counted from its
// width on the smallest pins, pins share one picture over several steps. The border then differs
// from its exact width by an eighth of a point at unit scale, which the pin's scale (0.44 at most
// there) shrinks to a few hundredths; on the smallest pins, where the guard zooms furthest, and
// outside the limit, it is exact.
MessagePinPainter pictured(MessagePinPainter painter, bool selected) {
  constexpr double kStep = 0.25;
  const double widest = MessagePinPainter::forPin(0, selected, false, 10, 1).borderWidth;
  const double smallestPins = GuardTourMapPin::pinScale(std::numeric_limits<double>::max());
  const double thickest = MessagePinPainter::forUnitPin(0, selected, false, 10, smallestPins).borderWidth;
  if (painter.borderWidth > widest) {
    const double steps = std::round((thickest - painter.borderWidth) / kStep);
    painter.borderWidth = std::max(widest, thickest - steps * kStep);
  }
  return painter;
}

// The scene-graph node of one pin: the shared picture stretched over the item.
class PinNode final : public QSGNode {
 public:
  explicit PinNode(QQuickWindow* window) : image_(window->createImageNode()) {
    image_->setOwnsTexture(false);
    // Scaled as a painted item's picture is: unfiltered by the software renderer, filtered by
    // the others.
    const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    image_->setFiltering(software ? QSGTexture::Nearest : QSGTexture::Linear);
    appendChildNode(image_);
  }
  void setPicture(std::shared_ptr<PinPicture> picture) {
    image_->setTexture(picture->texture());
    image_->setSourceRect(QRectF(QPointF(), picture->texture()->textureSize()));
    // Only now is the earlier picture let go: the node never holds a texture that is gone.
    picture_ = std::move(picture);
  }
  void setRect(const QRectF& rect) { image_->setRect(rect); }
  const PinPicture* picture() const { return picture_.get(); }

 private:
  QSGImageNode* image_;
  std::shared_ptr<PinPicture> picture_;
};

}  // namespace

MessagePinItem::MessagePinItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  refresh();
}

quint64 MessagePinItem::picturesPainted() { return paintedPictureCount.load(); }

QSGNode* MessagePinItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<PinNode*>(old);
  // Drawn over the item's size in whole points, as a painted item is.
  const QSize whole = size().toSize();
  if (whole.isEmpty() || !window()) {
    delete node;
    return nullptr;
  }
  if (!node) node = new PinNode(window());
  const PinPictureKey key{pictured(painted_, selected_), size(), window()->effectiveDevicePixelRatio()};
  if (!node->picture() || !(node->picture()->key() == key)) node->setPicture(PinPicture::of(window(), key));
  node->setRect(QRectF(QPointF(), QSizeF(whole)));
  return node;
}

void MessagePinItem::refresh() {
  const MessagePinPainter next =
      MessagePinPainter::forUnitPin(fill_.rgba(), selected_, tipAtTop_, tipOffset_, scale_);
  if (!next.shouldRepaint(painted_)) return;
  painted_ = next;
  update();
}

template <class T>
void MessagePinItem::assign(T& field, const T& value) {
  if (field == value) return;
  field = value;
  refresh();
  Q_EMIT changed();
}

void MessagePinItem::setFillColour(const QColor& colour) { assign(fill_, colour); }
void MessagePinItem::setSelected(bool selected) { assign(selected_, selected); }
void MessagePinItem::setTipAtTop(bool atTop) { assign(tipAtTop_, atTop); }
void MessagePinItem::setTipOffset(double offset) { assign(tipOffset_, offset); }
void MessagePinItem::setPinScale(double scale) { assign(scale_, scale); }

// --- the map image -------------------------------------------------------------------------------

MapImageItem::MapImageItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void MapImageItem::setImage(const QImage& image) {
  if (image.cacheKey() == image_.cacheKey()) return;
  image_ = image;
  imageDirty_ = true;
  update();
  Q_EMIT imageChanged();
}

QSGNode* MapImageItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(old);
  if (image_.isNull() || !window()) {
    delete node;
    return nullptr;
  }
  if (!node) {
    node = window()->createImageNode();
    node->setOwnsTexture(true);
    imageDirty_ = true;
  }
  if (imageDirty_) {
    node->setTexture(window()->createTextureFromImage(image_));
    imageDirty_ = false;
  }
  node->setFiltering(QSGTexture::Linear);
  node->setRect(boundingRect());
  return node;
}

}  // namespace gt
