/*
 * Turns what the camera reads into a badge read and sends it to the screen that suits the mode.
 * doBarcodeScan and doMultiScan drive the devices, then hand over to processBarcodeData and
 * processMultiScanMrzResult, which end in the name look-up, visitor enrollment or routeScan. The
 * processing steps note the page current when they begin and check it before they navigate,
 * because the operator may leave while they are suspended. Profile settings, preferences and open
 * forms are looked up when needed, so nothing is carried from one scan to the next. Exceptions
 * thrown while scanning or processing end in a toast in the two outer flows.
 */
#include "keltrin2/credential_input/scan_options.h"

#include <QLoggingCategory>

#include <exception>
#include <regex>
#include <string>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/open_forms.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/credential_input/identity_document_service.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcScanOptions, "keltrin.app.scan_options")

namespace scan_options {

namespace {

QString trace(const char* kind, const QString& text) { return IdentityDocumentService::traceOf(s(kind), text); }

QVariantMap optionsToVariantMap(const QMap<QString, QString>& fields) {
  QVariantMap map;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) map.insert(it.key(), it.value());
  return map;
}

// The page a flow started from; its reads go nowhere once the operator has left it.
class StartingPage {
 public:
  StartingPage() : key_(Navigator::instance().currentPageKey()) {}
  // A key of 0 names no page, so there is nothing to have left and the read goes on. Otherwise it
  // is enough that the navigator still contains the page; it need not be the current one.
  bool stillShown() const { return key_ == 0 || Navigator::instance().containsPage(key_); }

 private:
  quint64 key_;
};

// The pattern works on the bare text and the affixes are added after it, so they are never matched
// themselves. With pattern [0-9]+ and prefix X, "ab12" becomes "X12".
QString filterText(QString text, const QString& pattern, const QString& prefix, const QString& suffix) {
  if (!pattern.isEmpty()) {
    text = applyRegexPattern(text, pattern);
    // A read without a match stays empty; going on would turn it into the bare prefix and suffix,
    // which could pass for a badge.
    if (text.isEmpty()) return {};
  }
  if (!prefix.isEmpty()) text.prepend(prefix);
  if (!suffix.isEmpty()) text.append(suffix);
  return text;
}

// The handheld's barcode engine and the two listeners take the scanner back after the camera.
QCoro::Task<void> restartScanners() {
  QCoro::Task<void> engine = RukkoXBarcodeOnOff::instance().restartRukkoXBarcode();
  co_await std::move(engine);
  // Reached only once the engine's restart has completed; if that throws, neither listener is
  // started again here.
  TandrelListener::instance().onForeground();
  GrabbaListener::instance().restartListening();
}

}  // namespace

QString applyRegexPattern(const QString& text, const QString& pattern) {
  // The try covers the matching as well as the compiling: a std::regex_error raised halfway
  // returns the whole text, not the matches joined so far.
  try {
    const std::wregex expression(pattern.toStdWString(), std::regex_constants::ECMAScript);
    const std::wstring subject = text.toStdWString();
    std::wstring joined;
    for (auto it = std::wsregex_iterator(subject.begin(), subject.end(), expression); it != std::wsregex_iterator();
         ++it) {
      // Adds the whole match, whatever groups the pattern has: ID([0-9]+) on "ID42" gives "ID42".
      // With [0-9]+, "12-34" gives "1234", and a text without a match gives an empty string,
      // unlike a broken pattern.
      joined += it->str();
    }
    return QString::fromStdWString(joined);
  } catch (const std::regex_error& error) {
    qCWarning(lcScanOptions).noquote() << s("Regex error: ") + QString::fromLocal8Bit(error.what());
    return text;
  }
}

QString applyRegexFilter(const QString& text, RegexType type) {
  const ReaderProfileModel profile;
  switch (type) {
    case RegexType::barcode:
      return filterText(text, profile.barcodeRegex(), profile.barcodePreFix(), profile.barcodePostFix());
    case RegexType::ocr: {
      QString line = text;
      // Cut before the pattern runs, or matches from later lines would be joined in: "12\n34" with
      // [0-9]+ gives "12" here, but "1234" when all lines are read.
      if (profile.ocrReadSingleLine()) line = line.section(u'\n', 0, 0);
      return filterText(line, profile.ocrCharacterTypeRegex(), profile.ocrPrefix(), profile.ocrPostfix());
    }
    case RegexType::badData:
      return StringExtension::filterBadBadgeData(text);
  }
  return text;
}

bool isVehicleMultiScanEnabled(Mode mode) {
  if (mode != Mode::entry && mode != Mode::exit) return false;
  return PreferenceHelper::instance().getBool(s("enable_vehicle_multi_scan"));
}

bool shouldNavigateToValidation(Mode mode) {
  switch (mode) {
    case Mode::muster:
    case Mode::events:
    case Mode::entry:
    case Mode::exit:
    case Mode::verification:
    case Mode::autoEntryExit:
    case Mode::ondrel:
    case Mode::ondrelStandalone:
      return true;
    // Login, enrollment and visitor end up here and have their own branches in routeScan. A mode
    // named in neither switch has its reads dropped there without a message.
    default:
      return false;
  }
}

void routeScan(const BadgeScanData& scan, Mode mode, const QVariantMap& visitorData) {
  if (shouldNavigateToValidation(mode)) {
    // scan.isError is not looked at, so an invalid read opens the validation screen too and takes
    // its errorText along.
    navigation::navigateToValidation(scan, std::nullopt, mode, {.replace = true});
    return;
  }
  switch (mode) {
    case Mode::login:
      BadgeScanStream::instance().setBadgeData(scan);
      return;
    case Mode::enrollment:
      // With no enrollment form open the read is dropped, whereas visitor mode opens a page for
      // it.
      if (EnrollmentForm* form = OpenForms::enrollmentPageKey().currentState()) form->setBadgeData(scan, true);
      return;
    case Mode::visitor:
      if (VisitorEnrollForm* form = OpenForms::visitorEnrollPageKey().currentState()) {
        form->onBadgeScan(scan);
        return;
      }
      // The scan itself is not passed on here, so whatever the new page should start with must
      // already be in visitorData; processBarcodeData puts the text there as "badgeData".
      navigation::navigateToVisitorEnroll(mode, visitorData);
      return;
    default:
      return;
  }
}

// The text is taken by value: the coroutine's own copy outlives its suspensions, and it is
// reassigned below from raw document to badge number to filtered text.
QCoro::Task<void> processBarcodeData(QString text, Mode mode) {
  const StartingPage page;
  QMap<QString, QString> idMap;
  bool document = false;
  if (IdentityDocumentService::isDriverLicenseData(text)) {
    QCoro::Task<std::optional<IdentityDocument>> parsing = IdentityDocumentService::tryParse(
        text, [](QString reason) { ToastHelper::showToast(reason); });
    const std::optional<IdentityDocument> parsed = co_await std::move(parsing);
    // The callback given to tryParse is what shows a reason; without a document the raw text is
    // not tried as a plain badge.
    if (!parsed) co_return;
    document = true;
    text = parsed->badgeNumber;
    idMap = parsed->fields;
    qCInfo(lcScanOptions).noquote() << s("Parsed DL Badge: ") + trace("badge number", text);
    const QString firstName = idMap.value(s("firstName")).trimmed();
    const QString lastName = idMap.value(s("lastName")).trimmed();
    // One name is enough, and names of blanks alone count as missing after the trimming. The
    // look-up then replaces the rest of the flow: neither the badge check nor the filter runs.
    if (ReaderProfileModel().enableNameBasedLookup() && (!firstName.isEmpty() || !lastName.isEmpty())) {
      if (!page.stillShown()) co_return;
      QCoro::Task<void> lookUp = base_utils::handleNameBasedLookup(firstName, lastName, mode);
      co_await std::move(lookUp);
      co_return;
    }
    // The database is asked for the document's number as parsed, before the profile's filter. An
    // unknown one goes to visitor enrollment whatever the mode is.
    if (!database_helper::checkBadgeExits(text)) {
      if (!page.stillShown()) co_return;
      qCInfo(lcScanOptions).noquote() << "DL User not in DB. Navigating to Visitor Enrollment.";
      navigation::navigateToVisitorEnroll(mode, optionsToVariantMap(idMap));
      co_return;
    }
  }
  text = applyRegexFilter(text);
  qCInfo(lcScanOptions).noquote() << s("Barcode Data after regex filter: ") + trace("barcode", text);
  BadgeScanData scan{.badgeType = s("camera_barcode"), .badgeData = text};
  if (document) scan.extraData = idMap;
  // The error read is built afresh, so it loses the document fields set as extraData just above;
  // visitorData below still gets them from idMap.
  if (!StringExtension::hasValidBadgeData(text)) {
    scan = BadgeScanData{.badgeType = s("BARCODE"),
                         .badgeData = text,
                         .isError = true,
                         .errorText = s("Invalid badge data ") + text};
  }
  if (!page.stillShown()) {
    qCInfo(lcScanOptions).noquote() << "The screen that asked for the barcode is gone; the read is dropped";
    co_return;
  }
  // Only logs; the page is opened by routeScan, which makes the same check itself.
  if (mode == Mode::visitor && !OpenForms::visitorEnrollPageKey().currentState()) {
    qCInfo(lcScanOptions).noquote()
        << "VisitorEnrollPage state is null; navigating to VisitorEnrollPage with initial badge data.";
  }
  QVariantMap visitorData = optionsToVariantMap(idMap);
  // Inserted after the document's fields, so it wins over a field of the same name.
  visitorData.insert(s("badgeData"), scan.badgeData);
  routeScan(scan, mode, visitorData);
}

QCoro::Task<void> doBarcodeScan(Mode mode) {
  // Awaited outside the try, so an exception from the camera check goes to the caller instead of
  // becoming the toast below.
  QCoro::Task<bool> checking = base_utils::checkIsCameraAvailable();
  const bool camera = co_await std::move(checking);
  if (!camera) co_return;
  try {
    QCoro::Task<QString> scanning = CameraDevice::current().scanBarcode(mode);
    const QString text = co_await std::move(scanning);
    // An empty text and "-1" both mean there is no read, and the flow ends without a toast.
    if (text.isEmpty() || text == s("-1")) {
      qCInfo(lcScanOptions).noquote() << "Barcode scan cancelled or failed";
      co_return;
    }
    qCInfo(lcScanOptions).noquote() << s("Barcode Data: ") + trace("barcode", text);
    QCoro::Task<void> processing = processBarcodeData(text, mode);
    co_await std::move(processing);
  } catch (...) {
    const ReportedError error(std::current_exception());
    qCWarning(lcScanOptions).noquote() << s("Barcode scan error: ") + error.typeName;
    ToastHelper::showToast(AppLocalizations::translate("barcode_scanning_failed"));
  }
}

QCoro::Task<void> processMultiScanMrzResult(MrzScanResult result, Mode mode) {
  const StartingPage page;
  const QString badge = result.formattedBadgeNumber();
  qCInfo(lcScanOptions).noquote() << s("MultiScan MRZ: docNumber=") + trace("document number", result.documentNumber) +
                                         s(", badge=") + trace("badge", badge) + s(", name=") +
                                         trace("name", result.fullName);
  // The document number and issuing state are entered a second time as licenseNumber and state, so
  // a reader that knows only those keys finds them too.
  const QMap<QString, QString> mrzMap{
      {s("firstName"), result.firstName},       {s("lastName"), result.lastName},
      {s("documentNumber"), result.documentNumber}, {s("documentType"), result.documentType},
      {s("nationality"), result.nationality},   {s("issuingState"), result.issuingState},
      {s("dateOfBirth"), result.dateOfBirth},   {s("expirationDate"), result.expirationDate},
      {s("gender"), result.gender},             {s("scanSource"), s("mrz")},
      {s("licenseNumber"), result.documentNumber}, {s("state"), result.issuingState},
  };
  // Empty names are refused by the look-up itself.
  if (ReaderProfileModel().enableNameBasedLookup()) {
    if (!page.stillShown()) co_return;
    QCoro::Task<void> lookUp = base_utils::handleNameBasedLookup(result.firstName, result.lastName, mode);
    co_await std::move(lookUp);
    co_return;
  }
  // Checked after the name look-up, which can do without a number.
  if (badge.isEmpty()) {
    ToastHelper::showToast(AppLocalizations::translate("mrz_no_document_number"));
    co_return;
  }
  if (!page.stillShown()) co_return;
  // The formatted badge number is looked up and routed as it is; the profile's barcode filter is
  // not applied to it.
  if (database_helper::checkBadgeExits(badge)) {
    const BadgeScanData scan{.badgeType = s("MRZ"), .badgeData = badge, .extraData = mrzMap};
    routeScan(scan, mode, optionsToVariantMap(mrzMap));
    co_return;
  }
  qCInfo(lcScanOptions).noquote() << s("MultiScan MRZ: Badge ") + trace("badge", badge) +
                                         s(" not found in DB. Redirecting to Visitor Enrollment.");
  navigation::navigateToVisitorEnroll(mode, optionsToVariantMap(mrzMap));
}

QCoro::Task<void> doMultiScan(Mode mode) {
  MultiScanService& service = MultiScanService::instance();
  if (!service.isInitialized()) {
    ToastHelper::showToast(AppLocalizations::translate("mrz_scanner_not_initialized"));
    co_return;
  }
  // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
  // restart is awaited after it.
  bool failed = false;
  try {
    QCoro::Task<bool> engineOff = RukkoXBarcodeOnOff::instance().isRukkoXBarcodeOff();
    // The returned bool is not used: the scan starts whatever it says.
    co_await std::move(engineOff);
    QCoro::Task<std::optional<MultiScanResult>> scanning = service.startScan();
    const std::optional<MultiScanResult> result = co_await std::move(scanning);
    // Comes before the result is examined, so a cancelled, failed or successful scan alike gives
    // the scanner back.
    QCoro::Task<void> restarting = restartScanners();
    co_await std::move(restarting);
    if (!result) {
      qCInfo(lcScanOptions).noquote() << "MultiScan: scan cancelled";
      co_return;
    }
    if (!result->success) {
      qCWarning(lcScanOptions).noquote() << s("MultiScan: scan failed: ") + result->error.value_or(QString());
      const QString error = result->error.value_or(QString());
      ToastHelper::showToast(error.isEmpty() ? AppLocalizations::translate("mrz_scan_failed") : error);
      co_return;
    }
    if (!result->hasMrzData()) co_return;
    QCoro::Task<void> processing = processMultiScanMrzResult(*result->mrz, mode);
    co_await std::move(processing);
  } catch (...) {
    const ReportedError error(std::current_exception());
    qCWarning(lcScanOptions).noquote() << s("MultiScan error: ") + error.typeName;
    failed = true;
  }
  if (failed) {
    // If the processing threw, the scanners were already restarted above and are restarted once
    // more here. An exception from this restart leaves the function before the toast.
    QCoro::Task<void> restarting = restartScanners();
    co_await std::move(restarting);
    ToastHelper::showToast(AppLocalizations::translate("mrz_scanning_failed"));
  }
}

}  // namespace scan_options
}  // namespace ktr
