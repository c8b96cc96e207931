#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QSizeF>
#include <QString>

#include <optional>

#include <QPainterPath>

class QPainter;

namespace gt {

// Where the map image goes in the space the screen gives it, and which boxes fit around it.
struct GuardTourMapFit {
  // The image's shown size, centred at the largest size with its aspect ratio.
  double width = 0;
  double height = 0;
  // Where the shown image ends, from the top of the space.
  double bottomEdge = 0;
  double freeHeight = 0;
  bool showStatusBox = false;
  // Room for the selected checkpoint's card below the image.
  bool showCard = false;

  // `imageWidth` and `imageHeight` are the image's own pixels (1000 × 700 when unknown).
  static GuardTourMapFit fit(double spaceWidth, double spaceHeight, std::optional<double> imageWidth,
                             std::optional<double> imageHeight);
  static double clampedImageWidth(std::optional<double> width);
  static double clampedImageHeight(std::optional<double> height);
};

// One checkpoint's pin over the shown image: the pin stands above its point with the tip at its
// bottom, or hangs below a point too near the top; it extends to the right of its point and
// slides left near the image's right edge. Pins keep their size while the map is zoomed out and
// shrink as it is zoomed in.
struct GuardTourMapPin {
  double scale = 1;
  double width = 0;
  double height = 0;
  double tipOffset = 10;
  bool tipAtTop = false;
  double left = 0;
  double top = 0;

  static constexpr QRgb kScanned = 0xFF22C55E;
  static constexpr QRgb kNext = 0xFFF59E0B;
  static constexpr QRgb kUnscanned = 0xFFDC2626;
  static constexpr QRgb kSelectedBorder = 0xFFFFD700;

  static double pinScale(double mapScale);
  static double estimatePinWidth(const QString& name, double scale);
  // From the pin's left edge, before scaling.
  static double tipOffsetFor(double boxWidth, double x, double pinWidth);
  static QRgb statusColour(bool scanned, bool next);
  // The pin of a checkpoint at (x, y) of a shown image `boxWidth` wide.
  static GuardTourMapPin place(double x, double y, double boxWidth, const QString& name, double mapScale);
};

// Draws a pin's body and tip as one outlined shape with a soft shadow.
struct MessagePinPainter {
  QColor fillColour;
  QColor borderColour;
  double borderWidth = 1.8;
  double bubbleHeight = 24;
  double cornerRadius = 10;
  double tipPosition = 10;
  double tipWidth = 12;
  double tipHeight = 6;
  bool tipAtTop = false;

  // The painter of a pin of `scale` whose tip lies `tipOffset` (unscaled) from its left edge.
  static MessagePinPainter forPin(QRgb fill, bool selected, bool tipAtTop, double tipOffset, double scale);
  // The painter of the same pin drawn at unit scale, to be shown scaled by `scale`: only the
  // border's width, held between its limits, depends on the scale.
  static MessagePinPainter forUnitPin(QRgb fill, bool selected, bool tipAtTop, double tipOffset, double scale);
  // Body and tip as one closed shape in a pin of `size`.
  QPainterPath outline(const QSizeF& size) const;
  // `clearCanvas`: nothing is drawn under the pin yet. Its shadow then replaces the canvas's
  // pixels instead of blending over them, which gives the same pixels without the raster engine
  // handing the small translucent fill to its thread pool and waiting for it.
  void paint(QPainter& painter, const QSizeF& size, bool clearCanvas = false) const;
  bool shouldRepaint(const MessagePinPainter& old) const { return !(*this == old); }
  friend bool operator==(const MessagePinPainter&, const MessagePinPainter&) = default;
};

// MessagePinPainter as a Qt Quick item, drawn only when one of its values changes. It paints
// the pin of `pinScale` at unit scale, to be shown through an item scale of `pinScale`: a zoom
// then moves and scales the pins without painting them or laying out their labels again. The
// painted picture is shared by every pin of the window that looks the same (same values, same
// size), so a zoom step that changes the border's width paints each look once, not each pin.
class MessagePinItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QColor fillColour READ fillColour WRITE setFillColour NOTIFY changed)
  Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY changed)
  Q_PROPERTY(bool tipAtTop READ tipAtTop WRITE setTipAtTop NOTIFY changed)
  Q_PROPERTY(double tipOffset READ tipOffset WRITE setTipOffset NOTIFY changed)
  Q_PROPERTY(double pinScale READ pinScale WRITE setPinScale NOTIFY changed)

 public:
  explicit MessagePinItem(QQuickItem* parent = nullptr);

  QColor fillColour() const { return fill_; }
  bool selected() const { return selected_; }
  bool tipAtTop() const { return tipAtTop_; }
  double tipOffset() const { return tipOffset_; }
  double pinScale() const { return scale_; }
  void setFillColour(const QColor& colour);
  void setSelected(bool selected);
  void setTipAtTop(bool atTop);
  void setTipOffset(double offset);
  void setPinScale(double scale);

  // How many pin pictures have been painted in this process, shared ones once: what a zoom
  // or a tap costs the map.
  static quint64 picturesPainted();

 Q_SIGNALS:
  void changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  void refresh();
  template <class T>
  void assign(T& field, const T& value);

  QColor fill_ = QColor::fromRgba(GuardTourMapPin::kUnscanned);
  bool selected_ = false;
  bool tipAtTop_ = false;
  double tipOffset_ = 10;
  double scale_ = 1;
  MessagePinPainter painted_;
};

// The map image, stretched to fill the item and drawn from the full-size picture, so that it
// stays sharp while the map is zoomed in. `drawable` is false while there is no picture.
class MapImageItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(bool drawable READ drawable NOTIFY imageChanged)

 public:
  explicit MapImageItem(QQuickItem* parent = nullptr);
  QImage image() const { return image_; }
  void setImage(const QImage& image);
  bool drawable() const { return !image_.isNull(); }

 Q_SIGNALS:
  void imageChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  QImage image_;
  bool imageDirty_ = false;
};

}  // namespace gt
