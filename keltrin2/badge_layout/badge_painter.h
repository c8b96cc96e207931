#pragma once

#include <QMap>
#include <QObject>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "keltrin2/badge_layout/badge_parser.h"

namespace ktr {

// A layout ready to paint: its images decoded, and the values of its placeholders ("[@first_name]"
// to the holder's first name).
struct PaintedBadge {
  BadgeParser layout;
  QMap<QString, QString> placeholders;
};

// Paints a layout scaled to the width of its area: white first, then every object by ascending
// z-order (images, labels, rectangles at equal z-order). Painting never decodes.
namespace badge_painter {

// Why nothing but the white was painted, when the layout is past a bound of what it may show:
// its labels' text, or how many times over it would paint the area.
std::optional<QString> paint(QPainter& painter, const QSizeF& area, const PaintedBadge& badge);
// A label's text in its box: filled with its back colour, then its text placed by its alignments.
void drawLabel(QPainter& painter, const LabelDrawingObject& label, const QRectF& box, double scale,
               const QMap<QString, QString>& placeholders);
// An image in its box by its stretch; nothing when it has no decoded image.
void drawImage(QPainter& painter, const ImageDrawingObject& image, const QRectF& box);

// Where an image of `imageSize` pixels is drawn for a box and stretch.
QRectF imageRect(const QSizeF& imageSize, const QRectF& box, const std::optional<QString>& stretch);
// Where a label's text lands in its box (its laid-out width and height, placed by its alignments),
// as painted on a picture.
QRectF labelTextRect(const LabelDrawingObject& label, const QRectF& box, double scale,
                     const QMap<QString, QString>& placeholders);
// The text with its placeholders filled in (those without a value stay as written) and the
// escaped line breaks of the layout ("\r\n", "\n", "\r" written out) made real.
QString replaceDrawingText(const QString& text, const QMap<QString, QString>& placeholders);
// The same, or nothing once the text with its placeholders filled in would have more than `most`
// characters: a value of megabytes, or a text of a thousand placeholders, stops there.
std::optional<QString> replaceDrawingText(const QString& text, const QMap<QString, QString>& placeholders,
                                          qsizetype most);
// Every label's text as painted, in the layout's order. Throws BadgeLayoutError when together
// they hold more than a layout may show (BadgeParser::kMostLabelCharacters): the screen checks
// this before it shows the badge, and painting lays out no more.
QStringList labelTexts(const PaintedBadge& badge);

}  // namespace badge_painter

// What QML binds a painted badge to: one prepared layout, shared and never changed once made.
class BadgeLayoutData : public QObject {
  Q_OBJECT
  Q_PROPERTY(int drawingCount READ drawingCount CONSTANT)
  Q_PROPERTY(qreal badgeWidth READ badgeWidth CONSTANT)
  Q_PROPERTY(qreal badgeHeight READ badgeHeight CONSTANT)

 public:
  explicit BadgeLayoutData(std::shared_ptr<const PaintedBadge> badge, QObject* parent = nullptr)
      : QObject(parent), badge_(std::move(badge)) {}
  const std::shared_ptr<const PaintedBadge>& badge() const { return badge_; }
  int drawingCount() const { return badge_ ? badge_->layout.getDrawingCount() : 0; }
  qreal badgeWidth() const { return badge_ && badge_->layout.badge ? badge_->layout.badge->width : 0; }
  qreal badgeHeight() const { return badge_ && badge_->layout.badge ? badge_->layout.badge->height : 0; }

 private:
  std::shared_ptr<const PaintedBadge> badge_;
};

// The painting surface of a badge (BadgeView): it takes the room its parent gives it and paints
// its layout with badge_painter, and says why when the layout was past what it may paint. The
// tap belongs to the element around it.
class BadgeView : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(ktr::BadgeLayoutData* layout READ layout WRITE setLayout NOTIFY layoutChanged)
  // How many times the surface painted (tests and the bench tell a painted frame by it).
  Q_PROPERTY(int paintCount READ paintCount NOTIFY painted)

 public:
  explicit BadgeView(QQuickItem* parent = nullptr);
  BadgeLayoutData* layout() const { return layout_; }
  void setLayout(BadgeLayoutData* layout);
  int paintCount() const { return paintCount_; }
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void layoutChanged();
  void painted();
  void refused(const QString& reason);

 private:
  QPointer<BadgeLayoutData> layout_;
  std::shared_ptr<const PaintedBadge> badge_;
  int paintCount_ = 0;
};

}  // namespace ktr
