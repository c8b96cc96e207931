#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace gt {

// A picture of a queued image, read once at the item's size and cropped to fill it. Reading only
// what fits the item keeps a large photo from costing its full decoding; `ready` tells whether
// the file read as a picture (else the row shows the type's icon).
class MediaThumbnail : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
  Q_PROPERTY(bool ready READ isReady NOTIFY changed)

 public:
  explicit MediaThumbnail(QQuickItem* parent = nullptr);

  QString path() const { return path_; }
  void setPath(const QString& path);
  bool isReady() const { return !image_.isNull(); }
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void load();

  QString path_;
  QImage image_;
};

}  // namespace gt
