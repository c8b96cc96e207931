/*
 * Keeps the latest frame that reached the sink as an image and schedules a repaint for each one,
 * so painting draws whatever frame is held by the time it runs.
 */
#include "keltrin2/ui_kit/camera_preview_item.h"

#include <QPainter>
#include <QVideoFrame>

namespace ktr {

CameraPreviewItem::CameraPreviewItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setOpaquePainting(true);
  setFillColor(Qt::black);
  connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    const bool had = hasFrame();
    frame_ = frame.toImage();
    if (had != hasFrame()) Q_EMIT frameChanged();
    update();
  });
}

void CameraPreviewItem::paint(QPainter* painter) {
  if (frame_.isNull() || width() <= 0 || height() <= 0) return;
  // Cropped to cover: the frame scaled until it fills the item both ways, centred.
  const QSizeF scaled = QSizeF(frame_.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
  // A 1600 by 900 frame in a 400 by 400 item scales to about 711 by 400 and starts near x = -156,
  // so equal strips fall outside on the left and right.
  const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(target, frame_);
}

}  // namespace ktr
