/*
 * Turns the sled's JSON events into badge reads and connection texts on the app's streams, and
 * sends the sled its SDK type and scan mode. The subscription hands each event to
 * processGrabbaEvent, which unwraps the outer object and passes the inner JSON text to the handler
 * for its type; what a handler throws is caught and reported there. Starting also runs a
 * time-limited connection check, and a connected sled, whether found by that check or announced by
 * an event, is sent the stored scan mode. The last badge text and its read time are kept to
 * recognise repeats.
 */
#include "keltrin2/credential_input/grabba_listener.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <stdexcept>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/channel_call.h"
#include "keltrin2/credential_input/identity_document_service.h"
#include "keltrin2/helpers/platform_channels.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcGrabba, "keltrin.app.grabba")

namespace {

constexpr qint64 kSuppressionWindowMs = 3000;

void reportFailure(const QString& what, const QString& detail) {
  ErrorReportingService::instance().warning(ReportedError(detail, s("GrabbaError")), std::nullopt, s("grabba"),
                                            what + s(": ") + detail);
}

// Throws on text that is not JSON and on valid JSON of another kind, such as an array, so a
// handler does not mistake unreadable text for an object without entries.
QJsonObject objectOf(const QString& json, const char* what) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (!document.isObject()) throw std::runtime_error(std::string(what) + " is not a JSON object");
  return document.object();
}

// A text entry of an event; a missing entry or one of another type fails the event.
QString textEntry(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) throw std::runtime_error(std::string("the event's \"") + key + "\" is not a text");
  return value.toString();
}

// Unlike objectOf this does not throw: unreadable text parses to an empty object, and a missing or
// non-boolean entry counts as not connected.
bool connectedIn(const QString& connectionText) {
  const QJsonObject connection = QJsonDocument::fromJson(connectionText.toUtf8()).object();
  return connection.value(s("grabba_connected")).toBool(false);
}

bool continuousScan() { return PreferenceHelper::instance().getBoolWithDefault(s("grabba_continues_scan"), true); }

}  // namespace

GrabbaListener& GrabbaListener::instance() {
  static GrabbaListener listener;
  return listener;
}

// Cancels first, while the subscription object is still at hand, then puts the fields back to
// their defaults, which also returns the handshake limit to 4 seconds.
void GrabbaListener::reset() {
  subscription_.cancel();
  *this = GrabbaListener();
}

qint64 GrabbaListener::now() const {
  if (clock_) return clock_();
  static QElapsedTimer process = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return process.elapsed();
}

QCoro::Task<bool> GrabbaListener::invoke(QString method, QVariant arguments) {
  vane::MethodChannel channel(PlatformChannels::messenger(), grabba_channel::kMethods);
  QFuture<vane::MethodResponse> call = channel.invokeMethod(method, arguments);
  const vane::MethodResponse response = co_await call;
  if (!response.isSuccess()) {
    reportFailure(s("Grabba call ") + method + s(" failed"), response.errorMessage);
    co_return false;
  }
  co_return true;
}

QCoro::Task<std::optional<QString>> GrabbaListener::checkGrabbaConnection() {
  vane::MethodChannel channel(PlatformChannels::messenger(), grabba_channel::kMethods);
  QFuture<vane::MethodResponse> call = channel.invokeMethod(grabba_channel::kCheckConnection);
  const vane::MethodResponse response = co_await call;
  if (!response.isSuccess()) {
    reportFailure(s("checkGrabbaConnection failed"), response.errorMessage);
    co_return std::nullopt;
  }
  co_return response.value.toString();
}

QCoro::Task<void> GrabbaListener::triggerGrabbaScanType(bool continuous) {
  QCoro::Task<bool> calling = invoke(grabba_channel::kScanType, QVariantMap{{s("continues_grabba_scan"), continuous}});
  co_await std::move(calling);
}

QCoro::Task<void> GrabbaListener::setGrabbaSdkType(QString sdkType) {
  QCoro::Task<bool> calling = invoke(grabba_channel::kSetSdkType, QVariantMap{{s("sdk_type"), sdkType}});
  co_await std::move(calling);
}

// The driver is checked before the connection: a text with grabba_driver_opened false and
// grabba_connected true gives NO_DRIVER. Text that is not empty but cannot be parsed ends there
// too, since both entries are then missing.
GrabbaConnection GrabbaListener::getGrabbaConnectionStatus(const QString& connectionText) {
  if (connectionText.isEmpty()) return GrabbaConnection::NOT_SUPPORTED;
  const QJsonObject connection = QJsonDocument::fromJson(connectionText.toUtf8()).object();
  if (connection.value(s("grabba_driver_opened")).toBool(false) != true) return GrabbaConnection::NO_DRIVER;
  return connection.value(s("grabba_connected")).toBool(false) ? GrabbaConnection::CONNECTED
                                                              : GrabbaConnection::DISCONNECTED;
}

void GrabbaListener::set(bool listen) {
  if (!listen) {
    stopListening();
    return;
  }
  startListening();
  detach(setGrabbaSdkType(PreferenceHelper::instance().getStringWithDefault(s("grabba_sdk_type"), s("legacy"))));
  detach(refreshConnectionStateAndScanMode());
}

void GrabbaListener::restartListening() {
  // A listener that was switched off stays off. Unlike set, this sends neither the SDK type nor
  // the connection check.
  if (!listening_) return;
  stopListening();
  startListening();
}

void GrabbaListener::startListening() {
  subscription_.cancel();
  vane::StreamCallbacks callbacks;
  // Not awaited: while one scan waits for its parse, the next event can already be handled.
  callbacks.onEvent = [this](const QVariant& event) { detach(processGrabbaEvent(event)); };
  callbacks.onError = [](const vane::MethodResponse& response) {
    reportFailure(s("Grabba events failed"), response.errorMessage);
  };
  subscription_ = vane::EventChannel(PlatformChannels::messenger(), grabba_channel::kEvents).listen(std::move(callbacks));
  listening_ = true;
}

void GrabbaListener::stopListening() {
  if (!listening_) return;
  subscription_.cancel();
  listening_ = false;
}

QCoro::Task<void> GrabbaListener::refreshConnectionStateAndScanMode() {
  vane::MethodChannel channel(PlatformChannels::messenger(), grabba_channel::kMethods);
  // Time-limited, unlike checkGrabbaConnection, and a failure is logged rather than reported.
  QFuture<std::optional<vane::MethodResponse>> answer =
      answerWithin(channel.invokeMethod(grabba_channel::kCheckConnection), handshakeTimeout_);
  const std::optional<vane::MethodResponse> response = co_await answer;
  if (!response || !response->isSuccess()) {
    const QString reason = response ? response->errorMessage : s("no answer within the time limit");
    qCWarning(lcGrabba).noquote() << s("Grabba handshake refresh failed: ") + reason;
    co_return;
  }
  const QString connection = response->value.toString();
  // An empty answer leaves the last published text in place.
  if (connection.isEmpty()) co_return;
  // Published before the check below, so a disconnected sled shows up on the stream too, though it
  // is sent no scan mode.
  GrabbaConnectionStream::instance().setSledConnectionText(connection);
  if (!connectedIn(connection)) co_return;
  QCoro::Task<void> scanType = triggerGrabbaScanType(continuousScan());
  co_await std::move(scanType);
}

// Missing text entries and JSON that cannot be read surface here as exceptions, also from the
// awaited scan, so one bad event costs a report and the subscription carries on. An unknown type
// is logged and ignored.
QCoro::Task<void> GrabbaListener::processGrabbaEvent(QVariant event) {
  const QString text = event.toString();
  try {
    const QJsonObject object = objectOf(text, "the event");
    const QString type = textEntry(object, "event_type");
    const QString data = textEntry(object, "event_data");
    // The type only: a scan event carries the badge or a person's document.
    qCInfo(lcGrabba).noquote() << s("Received Grabba Event: ") + type + s(", ") +
                                      IdentityDocumentService::traceOf(s("data"), data);
    if (type == s("scan")) {
      QCoro::Task<void> scanning = processScan(data);
      co_await std::move(scanning);
    } else if (type == s("error")) {
      processError(data);
    } else if (type == s("connection")) {
      processConnection(data);
    }
  } catch (...) {
    const ReportedError error(std::current_exception());
    ErrorReportingService::instance().warning(error, std::nullopt, s("grabba"),
                                              s("A scanner-sled event could not be handled: ") + error.text);
  }
}

QCoro::Task<void> GrabbaListener::processScan(QString eventData) {
  const QJsonObject scan = objectOf(eventData, "the scan");
  const QString badgeType = textEntry(scan, "badge_type");
  QString badgeData = textEntry(scan, "badge_data");
  const QString rawData = textEntry(scan, "raw_data");
  qCInfo(lcGrabba).noquote() << s("GrabbaScanEvent - Badge Type: ") + badgeType;
  qCInfo(lcGrabba).noquote() << s("GrabbaScanEvent - Badge Data: ") +
                                    IdentityDocumentService::traceOf(s("badge data"), badgeData);
  qCInfo(lcGrabba).noquote() << s("GrabbaScanEvent - Raw Data: ") +
                                    IdentityDocumentService::traceOf(s("raw data"), rawData);
  // Left before the fields below are touched, so an invalid read neither opens nor extends the
  // window of the badge before it.
  if (badgeData == s("0")) {
    qCInfo(lcGrabba).noquote() << "Invalid Badge Scan...";
    co_return;
  }
  const qint64 at = now();
  // With reads of one badge at 0, 2000 and 4500 ms, the first is published; the others lie 2000
  // and 2500 ms after the read before and are dropped. A read at 7500 ms is 3000 ms later, no
  // longer below the limit, and is published. Just the last badge is remembered, so A, B, A in
  // quick succession publishes three reads.
  if (badgeData == lastBadgeData_ && lastReadTime_ && at - *lastReadTime_ < kSuppressionWindowMs) {
    // The window restarts with every repeat: a badge left at the sled is published once.
    lastReadTime_ = at;
    qCInfo(lcGrabba).noquote() << s("GrabbaScanEvent - Duplicate scan suppressed: ") +
                                      IdentityDocumentService::traceOf(s("badge data"), badgeData);
    co_return;
  }
  // Stored before the parse is awaited, so a repeat arriving meanwhile is recognised, and stored
  // as the sled sent it, since badgeData may become the parsed number below.
  lastBadgeData_ = badgeData;
  lastReadTime_ = at;
  std::optional<QMap<QString, QString>> fields;
  if (IdentityDocumentService::isDriverLicenseData(badgeData)) {
    qCInfo(lcGrabba).noquote() << "GrabbaScanEvent - DL data detected";
    QCoro::Task<std::optional<IdentityDocument>> parsing =
        IdentityDocumentService::tryParse(badgeData, [](QString reason) {
          qCInfo(lcGrabba).noquote() << s("GrabbaScanEvent - Parse failed: ") + reason;
        });
    const std::optional<IdentityDocument> parsed = co_await std::move(parsing);
    // When the parse gives nothing, the unparsed text is published as the badge data, without
    // fields.
    if (parsed) {
      badgeData = parsed->badgeNumber;
      fields = parsed->fields;
      qCInfo(lcGrabba).noquote() << s("GrabbaScanEvent - Parsed badge: ") +
                                        IdentityDocumentService::traceOf(s("badge number"), badgeData);
    }
  }
  // An empty badge text, read or parsed, goes out as an error rather than as a badge.
  BadgeScanStream::instance().setBadgeData(BadgeScanData{.badgeType = badgeType,
                                                         .badgeData = badgeData,
                                                         .isError = badgeData.isEmpty(),
                                                         .rawData = rawData,
                                                         .extraData = fields});
}

void GrabbaListener::processError(const QString& eventData) {
  const QJsonObject error = objectOf(eventData, "the error");
  const QString scanType = textEntry(error, "scan_type");
  const QString errorText = textEntry(error, "error_text");
  qCInfo(lcGrabba).noquote() << s("GrabbaErrorEvent - Scan Type: ") + scanType;
  qCInfo(lcGrabba).noquote() << s("GrabbaErrorEvent - Error Text: ") + errorText;
  // Timeouts end here in whatever letter case, and nothing is published for them.
  if (errorText.contains(s("timeout"), Qt::CaseInsensitive)) return;
  QString shown;
  if (scanType == s("rfid")) shown = s("No\nBadge\nFound");
  if (scanType == s("barcode")) shown = s("No\nBarcode\nFound");
  BadgeScanStream::instance().setBadgeData(BadgeScanData{.isError = true, .errorText = shown});
}

// Publishes the text as it came, even when it is not JSON, and then sends the stored scan mode to
// a sled that reports itself connected, so the mode is set again after a reconnection.
void GrabbaListener::processConnection(const QString& eventData) {
  GrabbaConnectionStream::instance().setSledConnectionText(eventData);
  if (connectedIn(eventData)) detach(triggerGrabbaScanType(continuousScan()));
}

}  // namespace ktr
