/*
 * Decodes an image file at about the item's size and paints it centred, filling the item. A new
 * path or a changed size runs load(), which replaces the stored image and announces it; paint()
 * only draws what load() left.
 */
#include "guard_tour_feature/presentation/media_thumbnail.h"

#include <QImageReader>
#include <QPainter>

namespace gt {

MediaThumbnail::MediaThumbnail(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void MediaThumbnail::setPath(const QString& path) {
  if (path == path_) return;
  path_ = path;
  load();
}

void MediaThumbnail::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) load();
}

void MediaThumbnail::load() {
  image_ = {};
  // Twice the item's size: a 48x48 item asks for 96x96, and a 4000x3000 photo is then read at
  // 128x96, covering the box.
  const QSize box = (size() * 2).toSize();
  if (!path_.isEmpty() && !box.isEmpty()) {
    QImageReader reader(path_);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatioByExpanding));
    image_ = reader.read();
  }
  update();
  Q_EMIT changed();
}

void MediaThumbnail::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QSizeF target = size();
  const QSizeF covered = QSizeF(image_.size()).scaled(target, Qt::KeepAspectRatioByExpanding);
  // The longer side gets a negative offset: 128x96 drawn into 48x48 becomes 64x48 starting at x =
  // -8.
  const QRectF drawn((target.width() - covered.width()) / 2, (target.height() - covered.height()) / 2, covered.width(),
                     covered.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(drawn, image_);
}

}  // namespace gt
