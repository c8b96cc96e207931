/*
 * Supplies the hooks through which the stream service asks whether it may connect, what describes
 * the device, and which application version was last reported. configure registers static
 * functions, so no helper object has to outlive the registration. The TLS hook derives a
 * certificate URL from the server details, brings the server's pin to that port, probes, and only
 * then considers asking the operator. The version hooks share one preference key.
 */
#include "keltrin2/server_link/websocket_config_helper.h"

#include <QLoggingCategory>
#include <QUrl>

#include <exception>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/websocket_service.h"

namespace ktr {

QCoro::Task<void> WebSocketConfigHelper::configure() {
  try {
    // QCoro tasks start running when called, and nothing here suspends, so the hooks are in place
    // as soon as the call returns, even before the task is awaited.
    WebSocketService::instance()
        .setTlsReadyCheck(&WebSocketConfigHelper::isTlsReady)
        .setDeviceInfoProvider(&WebSocketConfigHelper::buildDeviceInfo)
        .setDeviceInfoVersionStore(&WebSocketConfigHelper::getLastReportedAppVersion,
                                   &WebSocketConfigHelper::setLastReportedAppVersion);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("websocket"),
                                            s("WebSocket configuration failed — WS may not connect"));
  }
  co_return;
}

// Takes only the host from the server URL; its own port and path are dropped. With a server on
// port 443 and a socket port of 8443, the result names the same host with 8443.
QString WebSocketConfigHelper::buildCurrentCertUrl() {
  ServerDetails& details = ServerDetails::instance();
  if (!details.webSocketSsL()) return {};
  const QString server = details.getServerUrl();
  const qint64 port = details.getSocketPort();
  if (server.isEmpty() || port <= 0) return {};
  const QUrl url(server);
  if (!url.isValid() || url.host().isEmpty()) return {};
  return s("https://") + url.host() + u':' + QString::number(port);
}

QCoro::Task<bool> WebSocketConfigHelper::isTlsReady() {
  try {
    const QString certUrl = buildCurrentCertUrl();
    if (certUrl.isEmpty()) co_return true;
    const QUrl url(certUrl);
    if (!url.isValid() || url.host().isEmpty()) co_return false;
    // The certificate the operator trusted for the server covers its stream's port too.
    QCoro::Task<void> carrying = CertPinningHelper::carryServerPinToPort(url.host(), url.port(443));
    // Must finish before the probe, whose result already includes the comparison with the pin.
    co_await std::move(carrying);
    QCoro::Task<std::optional<CertProbeResult>> probing = CertPinningHelper::probe(certUrl);
    const std::optional<CertProbeResult> probe = co_await std::move(probing);
    // Without a probe result there is no certificate to compare or show, so the operator is not
    // asked.
    if (!probe) co_return false;
    if (probe->matchesPinned) {
      CertPinningHelper::applyOverrideForBaseUrl(certUrl);
      co_return true;
    }
    // Checked before any prompt: a suppressed URL is refused without asking again.
    QCoro::Task<bool> suppression = CertPinningHelper::isSuppressedForBaseUrl(certUrl);
    if (co_await std::move(suppression)) co_return false;
    // Only a window can ask the operator.
    if (&UiServices::current() == &UiServices::none()) co_return false;
    // Decided on the probe above: probing again would only see the same certificate once more.
    QCoro::Task<bool> ensuring = CertPinningHelper::ensurePinnedAfterProbe(url.host(), url.port(443), *probe, true);
    const bool pinned = co_await std::move(ensuring);
    // As on the matching path above, the override is applied before true is returned.
    if (pinned) CertPinningHelper::applyOverrideForBaseUrl(certUrl);
    co_return pinned;
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("network"),
                                            s("TLS readiness check failed"));
  }
  co_return false;
}

QCoro::Task<QVariantMap> WebSocketConfigHelper::buildDeviceInfo() {
  const DeviceHelper& device = DeviceHelper::instance();
  co_return QVariantMap{{s("device_model"), device.deviceModel()},
                        {s("manufacturer"), device.manufacturer()},
                        {s("android_version"), device.versionRelease()},
                        {s("app_package"), device.packageName()},
                        {s("app_version"), device.appVersion()}};
}

QCoro::Task<std::optional<QString>> WebSocketConfigHelper::getLastReportedAppVersion() {
  const QString stored = PreferenceHelper::instance().getString(QString::fromLatin1(kLastReportedVersionKey));
  // An empty stored string counts as no version reported.
  co_return stored.isEmpty() ? std::nullopt : std::optional<QString>(stored);
}

// The pending write is passed as a parameter, so the detached coroutine's own frame keeps it alive
// after this function returns.
QCoro::Task<void> WebSocketConfigHelper::setLastReportedAppVersion(QString version) {
  // Readable at once; the write finishes on its own.
  detach([](QCoro::Task<bool> write) -> QCoro::Task<void> { co_await std::move(write); }(
      PreferenceHelper::instance().setString(QString::fromLatin1(kLastReportedVersionKey), std::move(version))));
  co_return;
}

}  // namespace ktr
