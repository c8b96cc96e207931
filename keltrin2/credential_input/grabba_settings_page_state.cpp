/*
 * Keeps the sled settings screen's state and passes its choices on to the preferences and the
 * sled. Starting loads the preferences, asks for the connection, sends the scan mode and then
 * follows the connection stream; both the answer and the stream's texts end in setConnectionData,
 * which replaces the parsed data the rows are read from. A choice changes its field and emits
 * changed first, then is stored and, where it concerns the sled, sent without waiting; switching
 * continuous scanning on needs a confirmation before that. The page's own coroutines hold a
 * guarded pointer to it, as it may be gone when they resume.
 */
#include "keltrin2/credential_input/grabba_settings_page_state.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/credential_input/identity_document_service.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

// Defined in grabba_listener.cpp, so both files log under one category.
Q_DECLARE_LOGGING_CATEGORY(lcGrabba)

namespace {

// A number such as 87 becomes "87"; null, a missing entry, an array or an object gives an empty
// text, which the callers replace by a fallback.
QString trimmedText(const QJsonValue& value) {
  if (value.isString()) return value.toString().trimmed();
  if (value.isDouble()) return QString::number(value.toDouble());
  if (value.isBool()) return value.toBool() ? s("true") : s("false");
  return {};
}

// Runs a call whose answer nobody needs (its failures are reported where they happen).
QCoro::Task<void> dropAnswer(QCoro::Task<bool> call) { co_await std::move(call); }

}  // namespace

GrabbaSettingsPageState::GrabbaSettingsPageState(QObject* parent) : PageState(Mode::settings, parent) {}

void GrabbaSettingsPageState::start() {
  // componentComplete also calls this, so a page that is already mounted must not subscribe and
  // send again.
  if (isMounted()) return;
  initState();
  PreferenceHelper& preferences = PreferenceHelper::instance();
  continuousScan_ = preferences.getBoolWithDefault(s("grabba_continues_scan"), true);
  showRawData_ = preferences.getBoolWithDefault(s("grabba_show_raw_data"), false);
  sdkType_ = preferences.getStringWithDefault(s("grabba_sdk_type"), s("legacy"));
  detach(checkGrabbaConnection(false));
  detach(GrabbaListener::instance().triggerGrabbaScanType(continuousScan_));
  GrabbaConnectionStream::instance().grabbaConnectionStatusStream().listen(this, [this](const QString& text) {
    qCInfo(lcGrabba).noquote() << s("Grabba Connection: ") + IdentityDocumentService::traceOf(s("status"), text);
    setConnectionData(text, false);
  });
  Q_EMIT changed();
}

QCoro::Task<void> GrabbaSettingsPageState::checkGrabbaConnection(bool showToast) {
  const QPointer<GrabbaSettingsPageState> self(this);
  QCoro::Task<std::optional<QString>> checking = GrabbaListener::checkGrabbaConnection();
  const std::optional<QString> answer = co_await std::move(checking);
  // A sled that does not answer leaves the rows as they are (the failure was reported).
  if (!self || !answer) co_return;
  qCInfo(lcGrabba).noquote() << s("checkGrabbaConnection ") + IdentityDocumentService::traceOf(s("status"), *answer);
  setConnectionData(*answer, showToast);
}

// Replaces the whole of the data, so entries absent from a new text fall back to their
// placeholders, and unreadable text clears the rows and disables the triggers.
void GrabbaSettingsPageState::setConnectionData(const QString& json, bool showToast) {
  connection_ = QJsonDocument::fromJson(json.toUtf8()).object();
  sledConnected_ = connection_.value(s("grabba_connected")).toBool(false);
  Q_EMIT changed();
  if (showToast) {
    ToastHelper::showToast(AppLocalizations::translate("grabba_reader_") + u' ' +
                           connection_.value(s("grabba_connection_status")).toString());
  }
}

QString GrabbaSettingsPageState::entry(const char* key) const {
  const QString text = trimmedText(connection_.value(QLatin1String(key)));
  return text.isEmpty() ? s("N/A") : text;
}

QString GrabbaSettingsPageState::driverText() const {
  const QString status = trimmedText(connection_.value(s("grabba_driver_status")));
  return AppLocalizations::translate("grabba_driver_") + u' ' +
         (status.isEmpty() ? AppLocalizations::translate("closed") : status);
}

QString GrabbaSettingsPageState::readerText() const {
  const QString status = trimmedText(connection_.value(s("grabba_connection_status")));
  return AppLocalizations::translate("grabba_reader_") + u' ' +
         (status.isEmpty() ? AppLocalizations::translate("disconnected") : status);
}

// Data from a disconnected sled may still hold a level, so the connection decides: battery_level
// 80 with grabba_connected false shows N/A.
QString GrabbaSettingsPageState::batteryLevel() const { return sledConnected_ ? entry("battery_level") : s("N/A"); }

void GrabbaSettingsPageState::onBadgeScan(const BadgeScanData& scan) {
  // Built once per read: type "rfid" with data "1234" gives "rfid : 1234", and switching the raw
  // output later changes the next read, not this text.
  lastTag_ = scan.badgeType + s(" : ") + (showRawData_ ? scan.rawData : scan.badgeData);
  Q_EMIT changed();
}

void GrabbaSettingsPageState::chooseSdkType(const QString& type) {
  if (type == sdkType_) return;
  sdkType_ = type;
  // What was known came from the earlier SDK type. Clearing it shows the placeholders and disables
  // both triggers until a new connection text arrives.
  connection_ = QJsonObject();
  sledConnected_ = false;
  Q_EMIT changed();
  detach(dropAnswer(PreferenceHelper::instance().setString(s("grabba_sdk_type"), type)));
  detach(GrabbaListener::setGrabbaSdkType(type));
}

void GrabbaSettingsPageState::setContinuousScan(bool continuous) {
  if (continuous == continuousScan_) return;
  if (!continuous) {
    continuousScan_ = false;
    Q_EMIT changed();
    detach(dropAnswer(PreferenceHelper::instance().setBool(s("grabba_continues_scan"), false)));
    detach(GrabbaListener::instance().triggerGrabbaScanType(false));
    return;
  }
  // continuousScan_ is still false here and turns true after the confirmation.
  detach(confirmContinuousScan());
}

QCoro::Task<void> GrabbaSettingsPageState::confirmContinuousScan() {
  const QPointer<GrabbaSettingsPageState> self(this);
  AlertDialogContent content;
  content.title = AppLocalizations::translate("continues_proxcard_scan");
  content.message = AppLocalizations::translate("grabba_battery_warning");
  content.textPositive = AppLocalizations::translate("ok");
  content.textNegative = AppLocalizations::translate("cancel");
  QCoro::Task<DialogChoice> asking = UiServices::current().showDialog(content, true);
  const DialogChoice choice = co_await std::move(asking);
  if (choice != DialogChoice::positive) {
    // The box goes back to what it was.
    if (self) Q_EMIT self->changed();
    co_return;
  }
  if (self) {
    self->continuousScan_ = true;
    Q_EMIT self->changed();
  }
  // Runs without touching the page, so a choice confirmed after the page went away is still stored
  // and sent.
  QCoro::Task<bool> storing = PreferenceHelper::instance().setBool(s("grabba_continues_scan"), true);
  co_await std::move(storing);
  QCoro::Task<void> sending = GrabbaListener::instance().triggerGrabbaScanType(true);
  co_await std::move(sending);
}

void GrabbaSettingsPageState::setShowRawData(bool show) {
  if (show == showRawData_) return;
  showRawData_ = show;
  Q_EMIT changed();
  detach(dropAnswer(PreferenceHelper::instance().setBool(s("grabba_show_raw_data"), show)));
}

void GrabbaSettingsPageState::triggerProxcard() {
  // Checked again here, as the method can be called whatever the button shows; the trigger needs a
  // connected sled that is not already scanning continuously.
  if (!proxcardTriggerEnabled()) return;
  detach(dropAnswer(GrabbaListener::invoke(grabba_channel::kTriggerProxcard)));
}

void GrabbaSettingsPageState::triggerBarcode() {
  // Continuous scanning does not matter here, but the SDK type does: it must be "legacy".
  if (!barcodeTriggerEnabled()) return;
  detach(dropAnswer(GrabbaListener::invoke(grabba_channel::kTriggerBarcode)));
}

}  // namespace ktr
