#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ktr {

// Plugs the application's hooks into the reader stream before it starts: may a TLS connection be
// opened now (the pinned certificate of the stream's port), what the device-information frame
// carries, and which application version was last reported (the preference
// KTR_LAST_REPORTED_APP_VERSION_WS). UI thread only.
class WebSocketConfigHelper {
 public:
  static constexpr char kLastReportedVersionKey[] = "KTR_LAST_REPORTED_APP_VERSION_WS";

  // Installs the three hooks; a failure is reported, and the stream may then not connect.
  static QCoro::Task<void> configure();

  // Whether the stream may connect now: always without TLS; with TLS when the certificate of the
  // stream's port matches its pin, or the operator confirms it. False on any failure.
  static QCoro::Task<bool> isTlsReady();
  static QCoro::Task<QVariantMap> buildDeviceInfo();
  static QCoro::Task<std::optional<QString>> getLastReportedAppVersion();
  static QCoro::Task<void> setLastReportedAppVersion(QString version);

  // "https://" + host + ":" + the stream's port, when the stream uses TLS; empty otherwise.
  static QString buildCurrentCertUrl();
};

}  // namespace ktr
