#include "keltrin2/badge_layout/badge_painter.h"

#include "ktr_server_sync/helpers/text_literal.h"

#include <QImage>
#include <QLoggingCategory>
#include <QSet>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcBadgeLayout)

namespace ktr {

namespace {

QColor colorOf(const BadgeColor& color, const QColor& fallback) {
  return color ? QColor::fromRgba(*color) : fallback;
}

// Where the placeholder that opens with the "[@" at a position ends: at the first "]" after it,
// unless its line ends first. Asked for growing positions, it reads each character once.
class PlaceholderEnds {
 public:
  explicit PlaceholderEnds(QStringView text) : text_(text) {}
  qsizetype after(qsizetype opening) {
    const qsizetype from = opening + 2;
    if (stop_ < from) {
      stop_ = from;
      while (stop_ < text_.size() && text_[stop_] != u']' && text_[stop_] != u'\n') ++stop_;
    }
    return stop_ < text_.size() && text_[stop_] == u']' ? stop_ : -1;
  }

 private:
  QStringView text_;
  qsizetype stop_ = -1;
};

// The label's font: the layout's font size times the scale, in pixels. Qt sizes fonts in whole
// pixels, so the text is laid out and drawn `kOversampling` times larger and scaled back by
// `factor`: a size of 15 at half scale stays 7.5 pixels instead of becoming 8.
constexpr double kOversampling = 16;

struct LabelFont {
  QFont font;
  double factor = 1;  // the drawn size over the font's
};

// The largest letters drawn, in pixels, and the largest font they are drawn in: a letter of 4096
// pixels is taller than any screen shows whole, the fraction of a size that large shows nothing,
// and Qt's font metrics go wrong past 16384 pixels (and a size past what an int holds would be
// any size at all).
constexpr double kLargestPixels = 4096;
constexpr double kLargestOversampled = 8192;

LabelFont labelFont(const QFont& base, const LabelDrawingObject& label, double scale) {
  QFont font = base;
  const double pixels = std::clamp(double(label.fontSize.value_or(16)) * scale, 1.0, kLargestPixels);
  const int oversampled = std::max(1, qRound(std::min(pixels * kOversampling, kLargestOversampled)));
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

  // How much of `shown` the lines paint, each as wide as its letters: a letter wider than the
  // box (one of a huge font) runs past it and is painted whole.
  double paintedArea(const QRectF& shown) const {
    double area = 0;
    for (int i = 0; i < layout_.lineCount(); ++i) {
      const QTextLine line = layout_.lineAt(i);
      const double width = line.naturalTextWidth() * factor_;
      const QRectF drawn(rect_.x() + offset(rect_.width() - width), rect_.y() + line.y() * factor_, width,
                         line.height() * factor_);
      const QRectF inside = drawn & shown;
      area += inside.width() * inside.height();
    }
    return area;
  }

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

std::optional<QString> replaceDrawingText(const QString& text, const QMap<QString, QString>& placeholders,
                                          qsizetype most) {
  QString result;
  if (text.contains(s("[@"))) {
    // The placeholders found as the pattern \[@(.*?)\] finds them, from left to right, that have a
    // value: "[@" up to the first "]" after it on its line.
    QSet<QString> used;
    QSet<qsizetype> usedLengths;
    PlaceholderEnds ends(text);
    for (qsizetype at = text.indexOf(s("[@")); at >= 0;) {
      const qsizetype end = ends.after(at);
      if (end < 0) {
        at = text.indexOf(s("[@"), at + 1);
        continue;
      }
      const QString found = text.mid(at, end + 1 - at);
      if (placeholders.contains(found)) {
        used.insert(found);
        usedLengths.insert(found.size());
      }
      at = text.indexOf(s("[@"), end + 1);
    }
    // Every occurrence of each becomes its value, in one pass: a value is never read again for
    // placeholders, so that values holding placeholders cannot multiply the text.
    PlaceholderEnds occurrenceEnds(text);
    qsizetype copied = 0;
    for (qsizetype at = used.isEmpty() ? -1 : text.indexOf(s("[@")); at >= 0;) {
      const qsizetype end = occurrenceEnds.after(at);
      if (end >= 0 && usedLengths.contains(end + 1 - at)) {
        const QString found = text.mid(at, end + 1 - at);
        if (used.contains(found)) {
          const QString& value = *placeholders.constFind(found);
          if (result.size() + (at - copied) + value.size() > most) return std::nullopt;
          result += QStringView(text).mid(copied, at - copied);
          result += value;
          copied = end + 1;
          at = text.indexOf(s("[@"), copied);
          continue;
        }
      }
      at = text.indexOf(s("[@"), at + 1);
    }
    if (copied > 0) {
      result += QStringView(text).mid(copied);
    } else {
      result = text;
    }
  } else {
    result = text;
  }
  if (result.size() > most) return std::nullopt;
  result.replace(s("\\r\\n"), s("\n"));
  result.replace(s("\\n"), s("\n"));
  result.replace(s("\\r"), s("\n"));
  return result;
}

QString replaceDrawingText(const QString& text, const QMap<QString, QString>& placeholders) {
  return *replaceDrawingText(text, placeholders, std::numeric_limits<qsizetype>::max());
}

QStringList labelTexts(const PaintedBadge& badge) {
  QStringList texts;
  qsizetype room = BadgeParser::kMostLabelCharacters;
  for (const LabelDrawingObject& label : badge.layout.labels) {
    std::optional<QString> text = replaceDrawingText(label.drawingText, badge.placeholders, room);
    if (!text) throw BadgeLayoutError(BadgeParser::tooMuchLabelText().toStdString());
    room -= text->size();
    texts << std::move(*text);
  }
  return texts;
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

namespace {

// One label's text as painted, within what a whole layout may show; empty past it.
QString boundedText(const LabelDrawingObject& label, const QMap<QString, QString>& placeholders) {
  return replaceDrawingText(label.drawingText, placeholders, BadgeParser::kMostLabelCharacters).value_or(QString());
}

void drawLabelText(QPainter& painter, const LabelDrawingObject& label, const QRectF& box, const LabelText* text) {
  painter.fillRect(box, colorOf(label.backColor, Qt::transparent));
  if (!text) return;
  painter.setPen(colorOf(label.foreColor, Qt::black));
  text->draw(painter);
}

}  // namespace

QRectF labelTextRect(const LabelDrawingObject& label, const QRectF& box, double scale,
                     const QMap<QString, QString>& placeholders) {
  QImage picture(1, 1, QImage::Format_ARGB32);
  return LabelText(labelFont(QFont(), label, scale), label, box, boundedText(label, placeholders), picture).rect();
}

void drawLabel(QPainter& painter, const LabelDrawingObject& label, const QRectF& box, double scale,
               const QMap<QString, QString>& placeholders) {
  if (!painter.device()) {
    drawLabelText(painter, label, box, nullptr);
    return;
  }
  // Plain text: a layout's label never renders markup.
  const LabelText text(labelFont(painter.font(), label, scale), label, box, boundedText(label, placeholders),
                       *painter.device());
  drawLabelText(painter, label, box, &text);
}

std::optional<QString> paint(QPainter& painter, const QSizeF& area, const PaintedBadge& badge) {
  painter.fillRect(QRectF(QPointF(0, 0), area), Qt::white);
  const BadgeParser& layout = badge.layout;
  // A badge without a width has nothing to scale by.
  if (!layout.badge || layout.badge->width <= 0) return std::nullopt;
  const double scale = area.width() / layout.badge->width;
  QStringList texts;
  try {
    texts = labelTexts(badge);
  } catch (const BadgeLayoutError& error) {
    return QString::fromUtf8(error.what());
  }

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
  // First how much of the area every object would paint, each label laid out: past the bound
  // nothing is painted, and the time painting takes stays that of a few dozen areas however the
  // layout piles its objects.
  const QRectF shown(QPointF(0, 0), area);
  const double most = BadgeParser::kMostPaintedAreas * area.width() * area.height();
  double painted = 0;
  const auto paints = [&](const QRectF& rect) {
    const QRectF inside = rect.normalized() & shown;
    painted += inside.width() * inside.height();
    return painted <= most;
  };
  const auto paintsText = [&](const LabelText& text) {
    painted += text.paintedArea(shown);
    return painted <= most;
  };
  std::vector<std::unique_ptr<LabelText>> laidOut(size_t(layout.labels.size()));
  for (const auto& [z, entry] : order) {
    Q_UNUSED(z);
    bool within = true;
    if (const auto* image = std::get_if<const ImageDrawingObject*>(&entry)) {
      const ImageDrawingObject& object = **image;
      if (object.image && !object.image->isNull()) {
        within = paints(imageRect(object.image->size(), boxOf(object), object.stretch));
      }
    } else if (const auto* label = std::get_if<const LabelDrawingObject*>(&entry)) {
      const qsizetype index = *label - layout.labels.constData();
      const QRectF box = boxOf(**label);
      within = paints(box);
      if (within && painter.device()) {
        laidOut[size_t(index)] = std::make_unique<LabelText>(labelFont(painter.font(), **label, scale), **label, box,
                                                              texts.at(index), *painter.device());
        within = paintsText(*laidOut[size_t(index)]);
      }
    } else if (const auto* rectangle = std::get_if<const RectangleDrawingObject*>(&entry)) {
      within = paints(boxOf(**rectangle));
    }
    if (!within) return BadgeParser::tooMuchPainting();
  }

  for (const auto& [z, entry] : order) {
    Q_UNUSED(z);
    if (const auto* image = std::get_if<const ImageDrawingObject*>(&entry)) {
      drawImage(painter, **image, boxOf(**image));
    } else if (const auto* label = std::get_if<const LabelDrawingObject*>(&entry)) {
      const qsizetype index = *label - layout.labels.constData();
      drawLabelText(painter, **label, boxOf(**label), laidOut[size_t(index)].get());
    } else if (const auto* rectangle = std::get_if<const RectangleDrawingObject*>(&entry)) {
      painter.fillRect(boxOf(**rectangle), colorOf((*rectangle)->backColor, Qt::transparent));
    }
  }
  return std::nullopt;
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
  std::optional<QString> refusal;
  if (badge_) {
    refusal = badge_painter::paint(*painter, size(), *badge_);
  } else {
    painter->fillRect(QRectF(QPointF(0, 0), size()), Qt::white);
  }
  // Painting may run on the render thread: the count and the refusal move on the item's own.
  QMetaObject::invokeMethod(
      this,
      [this, refusal] {
        ++paintCount_;
        Q_EMIT painted();
        if (refusal) Q_EMIT refused(*refusal);
      },
      Qt::QueuedConnection);
}

}  // namespace ktr
