#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "keltrin2/ui_kit/photo_image_provider.h"

namespace ktr {

// The reader profile's own banner logo (Base64 text), for the banner's Image: decoded whenever
// the text changes; text that does not decode to a picture is reported once as a warning and
// gives no logo, the rest of the banner unaffected.
class CustomLogoState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString base64 READ base64 WRITE setBase64 NOTIFY changed)
  Q_PROPERTY(bool valid READ valid NOTIFY changed)
  Q_PROPERTY(QUrl source READ source NOTIFY changed)

 public:
  explicit CustomLogoState(QObject* parent = nullptr);
  const QString& base64() const { return base64_; }
  void setBase64(const QString& base64);
  bool valid() const { return !registration_.key().isEmpty(); }
  QUrl source() const;

 Q_SIGNALS:
  void changed();

 private:
  QString base64_;
  PhotoRegistration registration_;
};

// image://logo/<key>: a registered picture as it is, made smaller to fit the requested size where
// it is larger.
class LogoImageProvider : public QQuickImageProvider {
 public:
  LogoImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace ktr
