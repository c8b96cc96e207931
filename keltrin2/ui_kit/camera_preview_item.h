#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QVideoSink>

namespace ktr {

// A camera's picture, cropped to cover the item, drawn from the frames that reach its own video
// sink. Painted rather than a VideoOutput, which draws nothing under the software scene graph
// that a machine without a GPU runs. UI thread only.
class CameraPreviewItem : public QQuickPaintedItem {
  Q_OBJECT
  // The sink a camera sends its frames to.
  Q_PROPERTY(QObject* videoSink READ videoSink CONSTANT)
  Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)

 public:
  explicit CameraPreviewItem(QQuickItem* parent = nullptr);

  QObject* videoSink() { return &sink_; }
  bool hasFrame() const { return !frame_.isNull(); }
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void frameChanged();

 private:
  QVideoSink sink_;
  QImage frame_;
};

}  // namespace ktr
