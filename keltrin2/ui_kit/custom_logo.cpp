/*
 * Turns Base64 logo text into a picture that QML loads by URL. setBase64 checks that the decoded
 * bytes form an image and registers them, and source() puts the registration's key into the URL.
 * When QML asks for that URL, the provider finds the bytes by the key, decodes them and shrinks
 * the result where needed.
 */
#include "keltrin2/ui_kit/custom_logo.h"

#include <QImage>
#include <QImageReader>

#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

CustomLogoState::CustomLogoState(QObject* parent) : QObject(parent) {}

void CustomLogoState::setBase64(const QString& base64) {
  // The same text set again stops here, so a bad logo is not reported twice.
  if (base64 == base64_) return;
  base64_ = base64;
  // The old logo is dropped first, so empty or undecodable text leaves none.
  registration_ = PhotoRegistration();
  if (!base64.isEmpty()) {
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && !QImage::fromData(decoded.decoded).isNull()) {
      registration_ = PhotoRegistration(decoded.decoded);
    } else {
      ErrorReportingService::instance().warning(ReportedError(QStringLiteral("undecodable banner logo")), std::nullopt,
                                                QStringLiteral("ui"), QStringLiteral("Failed to decode banner logo image"));
    }
  }
  Q_EMIT changed();
}

QUrl CustomLogoState::source() const {
  return valid() ? QUrl(QStringLiteral("image://logo/") + registration_.key()) : QUrl();
}

LogoImageProvider::LogoImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage LogoImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  QImage image;
  if (const auto bytes = PhotoRegistration::bytes(id)) image = QImage::fromData(*bytes);
  if (!image.isNull() && (requestedSize.width() > 0 || requestedSize.height() > 0)) {
    // A side not asked for takes the picture's own length: a 400 by 100 logo requested at 200 by 0
    // is bound to 200 by 100 and becomes 200 by 50.
    const QSize bound(requestedSize.width() > 0 ? requestedSize.width() : image.width(),
                      requestedSize.height() > 0 ? requestedSize.height() : image.height());
    // Only ever made smaller: a small logo enlarged here would be held at the larger size. Without
    // smoothing, as the banner draws it.
    if (image.width() > bound.width() || image.height() > bound.height()) {
      image = image.scaled(bound, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
  }
  if (size) *size = image.size();
  return image;
}

}  // namespace ktr
