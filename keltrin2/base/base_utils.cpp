/*
 * Carries out the actions that pages start but leave to shared code: scans, look-ups, exit, a data
 * reset and the messages that go with them. Flows that depend on the platform are functions stored
 * in PageHooks or NavigationHooks; an action tests its hook first and falls back to a toast or a
 * log line when the hook is empty. Process-wide state sits in function-local statics, built on
 * first use. The coroutines suspend on dialogs and hooks, so other UI code can run between their
 * steps.
 */
#include "keltrin2/base/base_utils.h"

#include <QLoggingCategory>

#include <exception>
#include <stdexcept>

#include "keltrin2/base/frame_rules.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/base/password_validator.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/common/single_flight.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/language_provider.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcPage, "keltrin.app.page")

PageHooks& PageHooks::instance() {
  static PageHooks hooks;
  return hooks;
}

// Assigns over the shared object instead of replacing it, so references obtained from instance()
// stay valid.
void PageHooks::reset() { instance() = PageHooks(); }

void ToastHelper::showToast(const QString& message) { UiServices::current().showToast(message); }

FingerprintContinuousScanController& FingerprintContinuousScanController::instance() {
  static FingerprintContinuousScanController controller;
  return controller;
}

GPSLocationAwayNotifier& GPSLocationAwayNotifier::instance() {
  static GPSLocationAwayNotifier* notifier = new GPSLocationAwayNotifier();  // lives as long as the process
  return *notifier;
}

void GPSLocationAwayNotifier::setAway(bool away) {
  // An unchanged value returns before the signal, so listeners run only on a real change. The
  // field is written before the emit, and a slot that reads isAway() sees the new value.
  if (away_ == away) return;
  away_ = away;
  Q_EMIT awayChanged();
}

namespace base_utils {

namespace {

bool& lockScreenShowing() {
  static bool showing = false;
  return showing;
}

SingleFlight& resetFlight() {
  static SingleFlight flight;
  return flight;
}

// The body of one reset. A failure of the hook ends here in log lines and a toast, so whoever
// awaits resetData() gets no exception for it and cannot tell it from success by the await alone.
QCoro::Task<void> resetOnce() {
  try {
    const auto& core = PageHooks::instance().resetDataCore;
    // An empty hook is thrown as an error so that it takes the same path as a failed reset:
    // logged, shown, and the page kept.
    if (!core) throw std::runtime_error("resetting the reader's data is not part of this build");
    QCoro::Task<void> reset = core();
    co_await std::move(reset);
  } catch (...) {
    const ReportedError error(std::current_exception());
    qCWarning(lcPage).noquote() << QStringLiteral("Error resetting data: ") + error.text;
    qCWarning(lcPage).noquote() << QStringLiteral("Stack trace: not available");
    ToastHelper::showToast(AppLocalizations::translate("failed_to_reset_application_data"));
    co_return;
  }
  // Outside the try block, and reached only when the hook finished without throwing.
  openSetupAfterReset();
}

}  // namespace

void openSetupAfterReset() {
  qCInfo(lcPage).noquote() << "Data reset complete. Navigating to reader setup...";
  // A language chosen before the reset went with the preferences. When the window is in another
  // language than the one now to run in, it is built again in that one; the first page it then
  // decides on is the setup, as after a restart.
  if (LanguageProvider::instance().followStoredLanguage()) return;
  Navigator::instance().resetTo(routes::kSetup);
}

bool isLockScreenShowing() { return lockScreenShowing(); }
void setLockScreenShowing(bool showing) { lockScreenShowing() = showing; }

QString getPresentBadgeText(const ReaderProfileModel& profile, bool isMultiUser) {
  const frame_rules::PresentBadgePrompt prompt =
      frame_rules::presentBadgePrompt(profile.customPresentBadge(), isDoorBasedOnGPSLocation(),
                                      GPSLocationAwayNotifier::instance().isAway(), isMultiUser);
  // A profile prompt "Show your card" arrives with isKey false and is returned unchanged;
  // "present_badge" arrives with isKey true and is looked up.
  return prompt.isKey ? AppLocalizations::translate(prompt.text) : prompt.text;
}

bool isManualSyncEnabled(bool disableManualServerSync) {
  return frame_rules::isManualSyncEnabled(Model::instance().currentMode, disableManualServerSync);
}

// This constant answer is what keeps sledCheck false in PageFrameState::context(), and with it the
// sled icon out of the action row and the options strips.
bool checkGrabbaStatus(bool /*enableGrabba*/) { return false; }

QColor getGrabbaStatusColor(const QString& connectionText) {
  return frame_rules::sledConnected(connectionText) ? QColor(Qt::green) : QColor(Qt::red);
}

// The zone is looked up only in verification mode, since the || stops at its first operand for
// other modes. On true the user has already been told, so the caller only has to return, as
// PageFrameState::pressElement does.
bool checkZoneError(Mode mode) {
  // A stored zone that a synchronisation deleted is no zone either.
  if (mode != Mode::verification || getCurrentVerificationZone()) return false;
  UiServices::current().showSnackBar(AppLocalizations::translate("please_set_zone_first"));
  return true;
}

QCoro::Task<bool> checkIsCameraAvailable() {
  // Stays false when the hook is empty, so an absent check counts as no camera and ends in the
  // same toast.
  bool available = false;
  if (const auto& check = NavigationHooks::instance().isCameraAvailable) {
    QCoro::Task<bool> checking = check();
    available = co_await std::move(checking);
  }
  if (!available) ToastHelper::showToast(AppLocalizations::translate("feature_not_supported_on_desktop"));
  co_return available;
}

QCoro::Task<void> doBarcodeScan(Mode mode) {
  // The reference points into the shared PageHooks, which reset() can overwrite while this
  // coroutine is suspended, so the hook is not used after the co_await.
  if (const auto& scan = PageHooks::instance().doBarcodeScan) {
    QCoro::Task<void> scanning = scan(mode);
    co_await std::move(scanning);
    co_return;
  }
  // Without the camera flow the desktop has no camera either: the check says so.
  QCoro::Task<bool> checking = checkIsCameraAvailable();
  // Awaited for the toast it may show; the answer itself is dropped.
  co_await std::move(checking);
}

QCoro::Task<void> doMultiScan(Mode mode) {
  if (const auto& scan = PageHooks::instance().doMultiScan) {
    QCoro::Task<void> scanning = scan(mode);
    co_await std::move(scanning);
    co_return;
  }
  ToastHelper::showToast(AppLocalizations::translate("mrz_scanner_not_initialized"));
}

void handleFacialRecognitionButtonPressed() {
  ToastHelper::showToast(AppLocalizations::translate("feature_not_supported_on_desktop"));
}

// The names are taken by value, so they live in the coroutine's frame and can be moved on into the
// hook.
QCoro::Task<void> handleNameBasedLookup(QString firstName, QString lastName, Mode mode) {
  if (const auto& lookUp = PageHooks::instance().handleNameBasedLookup) {
    QCoro::Task<void> looking = lookUp(std::move(firstName), std::move(lastName), mode);
    co_await std::move(looking);
    co_return;
  }
  // Without the hook the read ends in the log only; no toast appears.
  qCWarning(lcPage).noquote() << "The name look-up is not part of this build; the read is not looked up";
}

QCoro::Task<void> exitKeltrin() {
  QCoro::Task<bool> gate = PasswordValidator::validatePassword(PasswordValidationType::EXIT);
  const bool granted = co_await std::move(gate);
  // A refused password ends the flow before the confirmation appears.
  if (!granted) co_return;
  QCoro::Task<DialogChoice> confirmation = CustomAlertDialog::instance().showConfirmationDialog(
      AppLocalizations::translate("exiting_keltrin"), AppLocalizations::translate("exiting_keltrin_message"),
      [] { qCInfo(lcPage).noquote() << "Exit confirmed; on this platform the application stays open"; });
  // The callback above only logs, and the choice is dropped; the await makes this task last as
  // long as the dialog's.
  co_await std::move(confirmation);
}

void initFileLogger() {
  // Tested before any side effect: a call in demo mode leaves the log unstarted, and a later call
  // can still start it.
  if (DemoModeState::current().isEnabled()) return;
  DeviceHelper& device = DeviceHelper::instance();
  // Must come before generateDeviceInfoString(), which describes the facts loaded here.
  device.load();
  FileLogger::instance().init(device.generateDeviceInfoString());
}

QCoro::Task<void> resetData() {
  // run() receives the function, not a started task, so a second call can join the running reset
  // without starting resetOnce again.
  QCoro::Task<void> run = resetFlight().run(&resetOnce);
  co_await std::move(run);
}

bool isResetRunning() { return resetFlight().isRunning(); }

QCoro::Task<DialogChoice> showDeviceWipedDialog() {
  const ReaderProfileModel profile;
  // With 90 minutes the text is the first translation, " 90 ", the word for minutes, then two more
  // sentences, each joined by ". ". A translation that ends in a full stop before a joint would
  // show two.
  const QString message = AppLocalizations::translate("device_did_not_sync_in") + u' ' +
                          QString::number(profile.wipeHandheldMins()) + u' ' + AppLocalizations::translate("minutes") +
                          QStringLiteral(". ") + AppLocalizations::translate("device_data_was_wiped") +
                          QStringLiteral(". ") + AppLocalizations::translate("please_connect_device_to_server");
  QCoro::Task<DialogChoice> shown =
      CustomAlertDialog::instance()
          .buildDialog(AppLocalizations::translate("device_data_wiped"), message, AppLocalizations::translate("ok"), {})
          .showAlertDialog(false);
  const DialogChoice choice = co_await std::move(shown);
  co_return choice;
}

void resetForTests() {
  lockScreenShowing() = false;
  resetFlight().forget();
  FingerprintContinuousScanController::instance().reset();
  // Goes through the setter, so awayChanged fires if the flag was on. PageHooks is not touched
  // here; it has its own reset().
  GPSLocationAwayNotifier::instance().setAway(false);
}

}  // namespace base_utils
}  // namespace ktr
