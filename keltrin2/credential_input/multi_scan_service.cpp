/*
 * Asks the platform component for one scan of a machine-readable zone and turns the map it answers
 * into typed results. startScan sends the call, waits for at most timeout_ and passes the map to
 * MultiScanResult::fromMap, which builds the nested MrzScanResult from the "mrz" entry. The one
 * service instance also holds the readiness flag; startScan does not look at it, so checking it is
 * up to the caller.
 */
#include "keltrin2/credential_input/multi_scan_service.h"

#include <QLoggingCategory>

#include <qcoro/qcorofuture.h>

#include "keltrin2/credential_input/channel_call.h"
#include "keltrin2/helpers/platform_channels.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcMultiScan, "keltrin.app.multi_scan")

namespace {

// An absent key yields an invalid variant and falls to the default branch, as do booleans, lists
// and nested maps.
QString textOf(const QVariantMap& map, const char* key) {
  const QVariant value = map.value(s(key));
  switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
      return value.toString();
    default:
      return {};
  }
}

}  // namespace

MrzScanResult MrzScanResult::fromMap(const QVariantMap& map) {
  MrzScanResult result;
  result.documentType = textOf(map, "documentType");
  result.fullName = textOf(map, "fullName");
  result.firstName = textOf(map, "firstName");
  result.lastName = textOf(map, "lastName");
  result.dateOfBirth = textOf(map, "dateOfBirth");
  result.expirationDate = textOf(map, "expirationDate");
  result.documentNumber = textOf(map, "documentNumber");
  result.gender = textOf(map, "gender");
  result.issuingState = textOf(map, "issuingState");
  result.nationality = textOf(map, "nationality");
  return result;
}

QString MrzScanResult::formattedBadgeNumber() const {
  const QString number = documentNumber.trimmed();
  // The issuing state alone identifies nobody, so no number means no badge text. With "nor" and "
  // ab12 " the result is "NORAB12".
  if (number.isEmpty()) return {};
  return issuingState.trimmed().toUpper() + number.toUpper();
}

MultiScanResult MultiScanResult::fromMap(const QVariantMap& map) {
  MultiScanResult result;
  const QVariant success = map.value(s("success"));
  // The type is tested before the value, so a number 1 or the text "true" does not count as
  // success.
  result.success = success.typeId() == QMetaType::Bool && success.toBool();
  const QVariant error = map.value(s("error"));
  // A null must leave the error unset, so that "no error" stays distinct from an error with a
  // text.
  if (error.isValid() && !error.isNull()) result.error = error.toString();
  const QVariant mrz = map.value(s("mrz"));
  if (mrz.typeId() == QMetaType::QVariantMap) result.mrz = MrzScanResult::fromMap(mrz.toMap());
  return result;
}

MultiScanService& MultiScanService::instance() {
  static MultiScanService service;
  return service;
}

// Assigns over the existing object, so references obtained from instance() stay valid.
void MultiScanService::reset() { *this = MultiScanService(); }

QCoro::Task<std::optional<MultiScanResult>> MultiScanService::startScan() {
  vane::MethodChannel channel(PlatformChannels::messenger(), multi_scan_channel::kName);
  QFuture<std::optional<vane::MethodResponse>> answer =
      answerWithin(channel.invokeMethod(multi_scan_channel::kStartScan), timeout_);
  const std::optional<vane::MethodResponse> response = co_await answer;
  // The outer optional is empty when the time ran out; a call that was answered with a failure
  // arrives as a response and is handled next.
  if (!response) {
    qCWarning(lcMultiScan).noquote() << "MultiScan: startScan timed out after 5 minutes";
    co_return std::nullopt;
  }
  if (!response->isSuccess()) {
    qCWarning(lcMultiScan).noquote() << s("MultiScan: Failed to start scan: '") + response->errorMessage + s("'");
    co_return std::nullopt;
  }
  if (response->value.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
  MultiScanResult result = MultiScanResult::fromMap(response->value.toMap());
  // Only a cancelled scan is dropped here. An answer with another error or with success false is
  // returned, and the caller has to look at those members.
  if (result.isCancelled()) co_return std::nullopt;
  co_return result;
}

}  // namespace ktr
