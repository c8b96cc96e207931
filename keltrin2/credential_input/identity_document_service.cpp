/*
 * Turns the raw text of a scanned driving licence into an IdentityDocument whose fields are plain
 * strings. tryParse looks at the first character, hands the trimmed text to a fresh
 * DriverLicenseParser and copies the parser's fields into the document. The parser reaches the
 * platform component through IDScanService; the answer comes back as a variant map, which
 * IDScanResult wraps and IdentityCardPresenter reads by key. init has to finish before
 * checkValidLicenseNumber, which sends nothing while `connected` is false.
 */
#include "keltrin2/credential_input/identity_document_service.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <qcoro/qcorofuture.h>

#include <exception>

#include "keltrin2/common/clock.h"
#include "keltrin2/helpers/platform_channels.h"
#include "keltrin2/localization/app_localizations.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcIdentityDocument, "keltrin.app.identity_document")

namespace {

// A single text or number; lists, maps and nulls are no field value.
std::optional<QString> scalarText(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  // The stored type decides, not whether a conversion exists: a byte array or a QDateTime could be
  // turned into a string but still counts as no field value. A number 42 gives "42" and a true
  // gives "true".
  switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
      return value.toString();
    default:
      return std::nullopt;
  }
}

QString withFirstLetter(const QString& key, bool upper) {
  // An empty key has no first character, so indexing it below would be out of range.
  if (key.isEmpty()) return key;
  QString changed = key;
  changed[0] = upper ? changed[0].toUpper() : changed[0].toLower();
  return changed;
}

}  // namespace

QString IdentityCardPresenter::text(const QString& key) const {
  // For "City" the candidates are "City", "city" and "City" again; the third form matters for a
  // key passed in lower case.
  for (const QString& candidate : {key, withFirstLetter(key, false), withFirstLetter(key, true)}) {
    const auto it = map_.constFind(candidate);
    if (it == map_.constEnd()) continue;
    // The search ends at a key that is present even if its value is unusable: a null "City" beside
    // a "city" of "Oslo" gives the empty text.
    return scalarText(*it).value_or(QString());
  }
  return {};
}

std::optional<bool> IDScanResult::isValid() const {
  const QVariant value = map_.value(s("isValid"));
  // An absent key yields an invalid variant and fails this test too. The text "false" or the
  // number 0 is likewise no verdict, and parseWithIdScan refuses a licence only on a real false.
  if (value.typeId() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

std::optional<QString> IDScanResult::validationDescription() const {
  const QVariant value = map_.value(s("validationDescription"));
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

bool IDScanService::isAvailable() {
  return PlatformChannels::messenger().hasMethodCallHandler(id_scan_channel::kName, vane::ChannelEnd::Platform);
}

// The parameters are taken by value because the coroutine frame keeps them across the wait, where
// a reference could outlive the caller's string.
QCoro::Task<std::optional<IDScanResult>> IDScanService::parse(QString trackText, bool strict) {
  vane::MethodChannel channel(PlatformChannels::messenger(), id_scan_channel::kName);
  const QVariantMap arguments{{id_scan_channel::kTrackString, trackText}, {id_scan_channel::kStrict, strict}};
  QFuture<vane::MethodResponse> call = channel.invokeMethod(id_scan_channel::kParse, arguments);
  const vane::MethodResponse response = co_await call;
  if (!response.isSuccess()) {
    qCWarning(lcIdentityDocument).noquote()
        << s("Failed to parse track string: '") + response.errorMessage + s("'.");
    co_return std::nullopt;
  }
  // A successful call whose value is null or some other type ends here without a log line, unlike
  // the failed call above.
  if (response.value.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
  co_return IDScanResult(response.value.toMap());
}

QCoro::Task<void> DriverLicenseParser::init() {
  // The preference "enable_idscan_dotnet" names the component's generation; it cannot connect a
  // component that is not there, so only one that answers counts.
  connected = IDScanService::isAvailable();
  // Nothing is awaited here; this statement is what makes the function a coroutine and so able to
  // return a Task.
  co_return;
}

// Assigning a default-constructed parser resets every field, including ones added later.
// `connected` is carried over because it describes the component rather than the last reading, and
// init is not run again between readings.
void DriverLicenseParser::clearFields() {
  const bool wasConnected = connected;
  *this = DriverLicenseParser();
  connected = wasConnected;
}

// Clearing first keeps the number of an earlier licence from being taken for this one when the new
// reading fails or no component is connected. An exception from the reading is logged by its type
// name and goes no further.
QCoro::Task<bool> DriverLicenseParser::checkValidLicenseNumber(QString trackText) {
  clearFields();
  if (connected) {
    try {
      QCoro::Task<void> parsing = parseWithIdScan(std::move(trackText));
      co_await std::move(parsing);
    } catch (...) {
      const ReportedError error(std::current_exception());
      qCWarning(lcIdentityDocument).noquote() << s("IDScan parse error: ") + error.typeName;
    }
  }
  // The number alone decides: an expired or refused licence still gives true, with isValid false
  // and errorText holding the reason.
  co_return !licenseNumber.isEmpty();
}

// The text is kept as it came, even if no date can be made of it; expirationDate is set only for a
// readable one.
void DriverLicenseParser::applyExpirationDate(const QString& text) {
  expirationDateText = text;
  // A date without a time of day is its local midnight: the licence has expired on that day.
  QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
  // ISO text is tried first, then these patterns in turn. "03/09/2031" is not ISO, fits the first
  // pattern and becomes 9 March 2031, 00:00 local time.
  for (const QString& pattern : {s("MM/dd/yyyy"), s("yyyy-MM-dd")}) {
    if (moment.isValid()) break;
    // Text that does not fit gives an invalid QDate, whose start of day is invalid as well, so the
    // loop goes on to the next pattern.
    moment = QDate::fromString(text, pattern).startOfDay();
  }
  if (moment.isValid()) {
    expirationDate = moment;
    return;
  }
  // A date nobody can read cannot be checked: the licence would pass as unexpired.
  ErrorReportingService::instance().error(
      ReportedError(IdentityDocumentService::traceOf(s("unreadable expiration date"), text), s("FormatException")),
      std::nullopt, s("badge_scan"), s("Failed to parse license expiration date — expired IDs may pass validation"));
}

QCoro::Task<void> DriverLicenseParser::parseWithIdScan(QString trackText) {
  // The same flag goes to the component and decides below whether the date and the component's
  // verdict are checked.
  const bool strict = PreferenceHelper::instance().getBool(s("validate_scanned_ids"));
  QCoro::Task<std::optional<IDScanResult>> parsing = IDScanService::parse(std::move(trackText), strict);
  const std::optional<IDScanResult> result = co_await std::move(parsing);
  // The fields stay as clearFields left them, so the empty licenseNumber makes
  // checkValidLicenseNumber return false.
  if (!result) co_return;
  const IdentityCardPresenter card = result->identityCardPresenter();
  licenseNumber = card.licenseNumber();
  firstName = card.firstName();
  lastName = card.lastName();
  middleName = card.middleName();
  address1 = card.address1();
  address2 = card.address2();
  city = card.city();
  state = card.issuedBy();
  postalCode = card.postalCode();
  const QString expiration = card.expirationDate();
  // Without this test a licence that carries no date would be reported as one with an unreadable
  // date.
  if (!expiration.isEmpty()) applyExpirationDate(expiration);

  if (!strict) {
    isValid = true;
    errorText.clear();
    co_return;
  }
  isValid = true;
  // A date-only licence counts as expired from just after midnight at the start of the printed
  // day. With no readable date there is nothing to compare and this check is passed over.
  if (expirationDate && *expirationDate < Clock::now()) {
    isValid = false;
    errorText = s("Users License Expired");
  }
  // Only an explicit false refuses the licence; a missing or non-boolean "isValid" leaves the
  // result of the date check standing.
  if (result->isValid() != std::optional<bool>(false)) co_return;
  isValid = false;
  const QString description = result->validationDescription().value_or(s("Invalid License"));
  // Both reasons are kept: an expired licence refused without a description reads "Users License
  // Expired, Invalid License".
  errorText = errorText.isEmpty() ? description : errorText + s(", ") + description;
}

// The state in front keeps equal licence numbers of two states apart. The filter runs over the
// joined text and so covers both parts.
QString DriverLicenseParser::formattedBadgeNumber() const {
  return StringExtension::filterBadBadgeData(state + licenseNumber).toUpper();
}

bool IdentityDocumentService::isDriverLicenseData(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.startsWith(u'@') || trimmed.startsWith(u'%');
}

// For example, the kind "name" with the text "Anna" gives "name (4 characters)".
QString IdentityDocumentService::traceOf(const QString& kind, const QString& text) {
  return kind + s(" (") + QString::number(text.size()) + s(" characters)");
}

QCoro::Task<std::optional<IdentityDocument>> IdentityDocumentService::tryParse(QString text,
                                                                             std::function<void(QString)> onError) {
  const QString trimmed = text.trimmed();
  if (!isDriverLicenseData(trimmed)) co_return std::nullopt;
  try {
    DriverLicenseParser parser;
    QCoro::Task<void> starting = parser.init();
    co_await std::move(starting);
    QCoro::Task<bool> reading = parser.checkValidLicenseNumber(trimmed);
    const bool found = co_await std::move(reading);
    if (!found) {
      // errorText is filled at this point only when a strict reading gave a reason but no licence
      // number. Otherwise the message depends on whether a component was there to read with.
      QString reason = parser.errorText;
      if (reason.isEmpty()) {
        reason = AppLocalizations::translate(parser.connected ? s("license_not_read")
                                                              : s("feature_not_supported_on_desktop"));
      }
      if (onError) onError(reason);
      co_return std::nullopt;
    }
    IdentityDocument document;
    document.badgeNumber = parser.formattedBadgeNumber();
    // Empty parts are left out so that no stray blank appears: "ANA" and "MARIA" give "ANA MARIA",
    // while "ANA" without a middle name stays "ANA".
    QStringList given;
    for (const QString& part : {parser.firstName, parser.middleName}) {
      if (!part.isEmpty()) given << part;
    }
    // The state and the postal code are each stored under two keys, and the verdict as the text
    // "true" or "false". A document is returned for a refused licence too, so a caller that cares
    // has to look at "isValid" and "errorString".
    document.fields = {
        {s("firstName"), given.join(u' ')},
        {s("lastName"), parser.lastName},
        {s("licenseNumber"), parser.licenseNumber},
        {s("expirationDate"), parser.expirationDateText},
        {s("issuedBy"), parser.state},
        {s("state"), parser.state},
        {s("address1"), parser.address1},
        {s("address2"), parser.address2},
        {s("city"), parser.city},
        {s("zip"), parser.postalCode},
        {s("postalCode"), parser.postalCode},
        {s("isValid"), parser.isValid ? s("true") : s("false")},
        {s("errorString"), parser.errorText},
    };
    co_return document;
  } catch (...) {
    const ReportedError error(std::current_exception());
    qCWarning(lcIdentityDocument).noquote() << s("Identity document parse failed: ") + error.typeName + s(", ") +
                                                   traceOf(s("licence text"), trimmed);
    co_return std::nullopt;
  }
}

QCoro::Task<IdentityDocumentParse> IdentityDocumentService::parseForPage(QString text) {
  IdentityDocumentParse parsed;
  // The callback can hold `parsed` by reference because this coroutine's frame lives until the
  // awaited tryParse has ended. For text that is no licence data the callback does not run and
  // neither member is filled in.
  QCoro::Task<std::optional<IdentityDocument>> parsing =
      tryParse(std::move(text), [&parsed](QString reason) { parsed.errorText = std::move(reason); });
  parsed.document = co_await std::move(parsing);
  co_return parsed;
}

}  // namespace ktr
