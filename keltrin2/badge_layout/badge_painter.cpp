#include "keltrin2/badge_layout/badge_painter.h"

#include "ktr_server_sync/helpers/text_literal.h"

#include <QImage>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <variant>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcBadgeLayout)

namespace ktr {

namespace {

QColor colorOf(const BadgeColor& color, const QColor& fallback) {
  return color ? QColor::fromRgba(*color) : fallback;
}

// The label's font: the layout's font size times the scale, in pixels. Qt sizes fonts in whole
// pixels, so the text is laid out and drawn `kOversampling` times larger and scaled back by
// `factor`: a size of 15 at half scale stays 7.5 pixels instead of becoming 8.
constexpr double kOversampling = 16;

struct LabelFont {
  QFont font;
  double factor = 1;  // the drawn size over the font's
};

LabelFont labelFont(const QFont& base, const LabelDrawingObject& label, double scale) {
  QFont font = base;
  const double pixels = std::max(1.0, double(label.fontSize.value_or(16)) * scale);
  const int oversampled = std::max(1, qRound(pixels * kOversampling));
  font.setPixelSize(oversampled);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setWeight(label.fontWeight == s("Bold") ? QFont::Bold : QFont::Normal);
  font.setItalic(label.fontStyle == s("Italic"));
  const QString decoration = label.textDecoration.value_or(QString());
  font.setStrikeOut(decoration.contains(s("StrikeThrough")));
  font.setUnderline(decoration.contains(s("Underline")));
  return {font, pixels / oversampled};
}

// A label's text laid out with the box's width as its longest line, left to right: lines break
// between words, and a word wider than the box breaks where the box ends, so that it wraps
// rather than being cut off. A taller text runs past the box.
class LabelText {
 public:
  LabelText(const LabelFont& font, const LabelDrawingObject& label, const QRectF& box, const QString& text,
            QPaintDevice& device)
      : layout_(QString(text).replace(u'\n', QChar::LineSeparator), font.font, &device),
        factor_(font.factor),
        label_(label) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout_.setTextOption(option);
    const double lineWidth = std::max(box.width(), 1.0) / factor_;
    double height = 0;
    double widest = 0;
    layout_.beginLayout();
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
      line.setLineWidth(lineWidth);
      line.setPosition(QPointF(0, height));
      height += line.height();
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout_.endLayout();
    const double width = std::min(widest * factor_, box.width());
    height *= factor_;
    rect_ = QRectF(box.x() + offset(box.width() - width), box.y(), width, height);
    if (label.verticalAlignment == s("Center")) rect_.moveTop(box.y() + (box.height() - height) / 2);
    else if (label.verticalAlignment == s("Bottom")) rect_.moveTop(box.y() + box.height() - height);
  }

  QRectF rect() const { return rect_; }

  // Each line placed inside the text's width by the label's alignment; nothing is clipped.
  void draw(QPainter& painter) const {
    painter.save();
    painter.translate(rect_.topLeft());
    painter.scale(factor_, factor_);
    for (int i = 0; i < layout_.lineCount(); ++i) {
      const QTextLine line = layout_.lineAt(i);
      line.draw(&painter, QPointF(offset(rect_.width() - line.naturalTextWidth() * factor_) / factor_, 0));
    }
    painter.restore();
  }

 private:
  // Where a piece narrower than its room by `spare` starts in it.
  double offset(double spare) const {
    if (label_.textAlignment == s("Center")) return spare / 2;
    if (label_.textAlignment == s("Right")) return spare;
    return 0;
  }

  QTextLayout layout_;
  double factor_;
  const LabelDrawingObject& label_;
  QRectF rect_;
};

}  // namespace

namespace badge_painter {

QString replaceDrawingText(const QString& text, const QMap<QString, QString>& placeholders) {
  QString result = text;
  if (result.contains(s("[@"))) {
    static const QRegularExpression pattern(QStringLiteral("\\[@(.*?)\\]"));
    QStringList matched;
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();) {
      matched << it.next().captured(0);
    }
    for (const QString& placeholder : matched) {
      if (const auto value = placeholders.constFind(placeholder); value != placeholders.constEnd()) {
        result.replace(placeholder, *value);
      }
    }
  }
  result.replace(s("\\r\\n"), s("\n"));
  result.replace(s("\\n"), s("\n"));
  result.replace(s("\\r"), s("\n"));
  return result;
}

QRectF imageRect(const QSizeF& imageSize, const QRectF& box, const std::optional<QString>& stretch) {
  const double iw = imageSize.width();
  const double ih = imageSize.height();
  if (stretch == s("Uniform") && iw > 0 && ih > 0) {
    const double factor = std::min(box.width() / iw, box.height() / ih);
    const double width = qRound(iw * factor);
    const double height = qRound(ih * factor);
    return QRectF(box.x() + (box.width() - width) / 2, box.y() + (box.height() - height) / 2, width, height);
  }
  if (stretch == s("Fill")) return QRectF(box.x(), box.y(), qRound(box.width()), qRound(box.height()));
  return QRectF(box.x(), box.y(), iw, ih);
}

void drawImage(QPainter& painter, const ImageDrawingObject& image, const QRectF& box) {
  if (!image.image || image.image->isNull()) return;
  try {
    painter.drawImage(imageRect(image.image->size(), box, image.stretch), *image.image);
  } catch (const std::exception& error) {
    qCWarning(lcBadgeLayout).noquote() << s("Error drawing image: ") + QString::fromUtf8(error.what());
  }
}

QRectF labelTextRect(const LabelDrawingObject& label, const QRectF& box, double scale,
                     const QMap<QString, QString>& placeholders) {
  QImage picture(1, 1, QImage::Format_ARGB32);
  return LabelText(labelFont(QFont(), label, scale), label, box,
                   replaceDrawingText(label.drawingText, placeholders), picture)
      .rect();
}

void drawLabel(QPainter& painter, const LabelDrawingObject& label, const QRectF& box, double scale,
               const QMap<QString, QString>& placeholders) {
  painter.fillRect(box, colorOf(label.backColor, Qt::transparent));
  if (!painter.device()) return;
  QPaintDevice& device = *painter.device();
  // Plain text: a layout's label never renders markup.
  const LabelText text(labelFont(painter.font(), label, scale), label, box,
                       replaceDrawingText(label.drawingText, placeholders), device);
  painter.setPen(colorOf(label.foreColor, Qt::black));
  text.draw(painter);
}

void paint(QPainter& painter, const QSizeF& area, const PaintedBadge& badge) {
  painter.fillRect(QRectF(QPointF(0, 0), area), Qt::white);
  const BadgeParser& layout = badge.layout;
  // A badge without a width has nothing to scale by.
  if (!layout.badge || layout.badge->width <= 0) return;
  const double scale = area.width() / layout.badge->width;

  using Entry = std::variant<const ImageDrawingObject*, const LabelDrawingObject*, const RectangleDrawingObject*>;
  std::vector<std::pair<qint64, Entry>> order;
  order.reserve(size_t(layout.getDrawingCount()));
  for (const ImageDrawingObject& image : layout.images) order.emplace_back(image.zOrder, &image);
  for (const LabelDrawingObject& label : layout.labels) order.emplace_back(label.zOrder, &label);
  for (const RectangleDrawingObject& rectangle : layout.rectangles) order.emplace_back(rectangle.zOrder, &rectangle);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto boxOf = [scale](const DrawingObject& object) {
    return QRectF(object.x * scale, object.y * scale, object.width * scale, object.height * scale);
  };
  for (const auto& [z, entry] : order) {
    Q_UNUSED(z);
    if (const auto* image = std::get_if<const ImageDrawingObject*>(&entry)) {
      drawImage(painter, **image, boxOf(**image));
    } else if (const auto* label = std::get_if<const LabelDrawingObject*>(&entry)) {
      drawLabel(painter, **label, boxOf(**label), scale, badge.placeholders);
    } else if (const auto* rectangle = std::get_if<const RectangleDrawingObject*>(&entry)) {
      painter.fillRect(boxOf(**rectangle), colorOf((*rectangle)->backColor, Qt::transparent));
    }
  }
}

}  // namespace badge_painter

BadgeView::BadgeView(QQuickItem* parent) : QQuickPaintedItem(parent) { setOpaquePainting(true); }

void BadgeView::setLayout(BadgeLayoutData* layout) {
  if (layout == layout_) return;
  layout_ = layout;
  badge_ = layout ? layout->badge() : nullptr;
  update();
  Q_EMIT layoutChanged();
}

void BadgeView::paint(QPainter* painter) {
  if (badge_) {
    badge_painter::paint(*painter, size(), *badge_);
  } else {
    painter->fillRect(QRectF(QPointF(0, 0), size()), Qt::white);
  }
  // Painting may run on the render thread: the count moves on the item's own.
  QMetaObject::invokeMethod(
      this,
      [this] {
        ++paintCount_;
        Q_EMIT painted();
      },
      Qt::QueuedConnection);
}

}  // namespace ktr
