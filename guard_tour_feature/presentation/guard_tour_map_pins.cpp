#include "guard_tour_feature/presentation/guard_tour_map_pins.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>

#include <algorithm>
#include <cmath>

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

std::tuple<double, double, double, double, double, double, double, bool> MessagePinPainter::outlineKey(
    const QSizeF& size) const {
  const double half = tipWidth / 2;
  const double low = half + borderWidth;
  const double tipX = std::clamp(tipPosition, low, std::max(low, size.width() - half - borderWidth));
  return {size.width(), size.height(), bubbleHeight, cornerRadius, tipX, tipWidth, tipHeight, tipAtTop};
}

QPainterPath MessagePinPainter::outline(const QSizeF& size) const {
  const double half = tipWidth / 2;
  const double tipX = std::get<4>(outlineKey(size));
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

void MessagePinPainter::paint(QPainter& painter, const QSizeF& size) const { paint(painter, outline(size)); }

void MessagePinPainter::paint(QPainter& painter, const QPainterPath& shape) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A soft shadow under the pin, as a raised element of 2.5 casts it.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 0x44));
  painter.drawPath(shape.translated(0, 1.25));
  painter.setBrush(fillColour);
  painter.setPen(QPen(borderColour, borderWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(shape);
  painter.restore();
}

// --- the Qt Quick item ---------------------------------------------------------------------------

MessagePinItem::MessagePinItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  refresh();
}

void MessagePinItem::paint(QPainter* painter) {
  // A zoom changes the border's width and a tap the colours: the outline stays as it was.
  const auto key = painted_.outlineKey(size());
  if (outline_.isEmpty() || key != outlineKey_) {
    outline_ = painted_.outline(size());
    outlineKey_ = key;
  }
  painted_.paint(*painter, outline_);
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
