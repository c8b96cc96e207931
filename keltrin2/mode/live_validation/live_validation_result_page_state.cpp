/*
 * Carries one badge read through the live validator to a shown outcome, then leaves the screen.
 * parseData() starts validate(), and proceed() picks the next step from the live status: the
 * fingerprint step, the PIN pad, or handleFinishValidation() once nothing is awaited. shown_ holds
 * the activity being worked on and feeds the view's getters, while finalStatus_ stays
 * NOT_VALIDATED until an outcome is shown. After a wait the coroutines compare generation_ with
 * the number they started with, so raising the counter makes pending steps drop their results.
 */
#include "keltrin2/mode/live_validation/live_validation_result_page_state.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <qcoro/qcorotimer.h>

#include <exception>
#include <utility>

#include "keltrin2/base/read_refusals.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "keltrin2/validation/validation_recording.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "vane/platform_services.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcLiveResult, "keltrin.mode.live_validation")

namespace {

std::optional<LiveValidationResultPageState::Timings>& timingsOverride() {
  static std::optional<LiveValidationResultPageState::Timings> timings;
  return timings;
}

LiveValidationResultPageState::Timings timings() {
  return timingsOverride().value_or(LiveValidationResultPageState::Timings{});
}

bool isLive(Mode mode) { return mode == Mode::liveValidationEntry || mode == Mode::liveValidationExit; }

LiveValidationStatus liveStatus(const std::optional<UserActivityObject>& activity) {
  if (!activity || !activity->liveValidationResult) return LiveValidationStatus::none;
  return activity->liveValidationResult->status;
}

// waitForBoth belongs here and not with the PIN: the fingerprint comes first, and the pad follows
// only if the status then turns to waitForPINCode.
bool awaitsFingerprint(LiveValidationStatus status) {
  return status == LiveValidationStatus::waitForBoth || status == LiveValidationStatus::waitForFingerprint;
}

}  // namespace

// --- live_view ----------------------------------------------------------------------------------

namespace live_view {

// waitForPINCode gives {false, true, true}, lowSecurityReason {false, true, false}, and none
// leaves the three lamps dark.
std::array<bool, 3> statusLamps(LiveValidationStatus status) {
  using S = LiveValidationStatus;
  const bool waiting = status == S::waitForFingerprint || status == S::waitForBoth || status == S::waitForPINCode;
  return {status == S::highSecurityReason, waiting || status == S::lowSecurityReason,
          waiting || status == S::bookingAccepted};
}

// Charging wins over the level, and the limits are exclusive: 60 gives the 60 icon, 59 the 20 icon
// and 19 the empty one.
QString batteryIcon(std::optional<int> level, bool charging) {
  if (charging) return s("rgo_power_connected");
  if (level && *level > 59) return s("rgo_battery_60");
  if (level && *level > 19) return s("rgo_battery_20");
  return s("rgo_battery_empty");
}

QString batteryText(std::optional<int> level) { return level ? QString::number(*level) + QLatin1Char('%') : QString(); }

}  // namespace live_view

// --- the state ----------------------------------------------------------------------------------------

void LiveValidationResultPageState::setTimingsForTests(std::optional<Timings> timings) {
  timingsOverride() = std::move(timings);
}

LiveValidationResultPageState::LiveValidationResultPageState(QObject* parent) : PageState(Mode::settings, parent) {
  resetTimer_.setSingleShot(true);
  connect(&resetTimer_, &QTimer::timeout, this, &LiveValidationResultPageState::resetTimerFired);
  connect(&padTimer_, &QTimer::timeout, this, &LiveValidationResultPageState::padTick);
  connect(this, &PageState::readerProfileChanged, this, &LiveValidationResultPageState::resultChanged);
}

// Suspended steps hold a QPointer to the state and test it before touching a member, so they end
// quietly after this. abortFingerprint() needs an activity, hence the check on shown_.
LiveValidationResultPageState::~LiveValidationResultPageState() {
  ++generation_;
  resetTimer_.stop();
  padTimer_.stop();
  if (validator_ && shown_) validator_->abortFingerprint(*shown_);
}

void LiveValidationResultPageState::setArguments(ValidationScreenArguments arguments) {
  arguments_ = std::move(arguments);
  argumentsGiven_ = true;
}

// Once mounted, a further call returns at once, so componentComplete() after an explicit start()
// does not validate the same read again.
void LiveValidationResultPageState::start() {
  if (isMounted()) return;
  initState();
  if (!argumentsGiven_) {
    const QVariant argument = Navigator::instance().currentArgument();
    if (argument.canConvert<ValidationScreenArguments>()) arguments_ = argument.value<ValidationScreenArguments>();
  }
  if (const std::shared_ptr<vane::Battery> battery = PlatformPlugins::get<vane::Battery>()) {
    if (const std::optional<vane::BatteryState> state = battery->state()) {
      batteryLevel_ = state->level;
      charging_ = state->charging;
    }
  }
  parseData();
}

// A mode other than liveValidationEntry counts as an exit. parseData() makes one validator per
// read, and processPinValidation() makes its own.
std::unique_ptr<LiveValidation> LiveValidationResultPageState::makeValidator() const {
  return std::make_unique<LiveValidation>(arguments_.mode, arguments_.mode == Mode::liveValidationEntry
                                                               ? LiveActivityType::ENTRY
                                                               : LiveActivityType::EXIT);
}

// --- the read ------------------------------------------------------------------------------------------

void LiveValidationResultPageState::parseData() {
  const quint64 generation = ++generation_;
  validator_ = makeValidator();
  // NOT_VALIDATED also closes the screen to body taps and new reads until showAsError() or
  // showFinal() sets another status.
  finalStatus_ = ValidationStatus::NOT_VALIDATED;
  failed_ = false;
  dataState_ = ValidationDataType::VALIDATED;
  const std::optional<BadgeScanData>& read = arguments_.badgeScanData;
  if (!read && !arguments_.userInfo) {
    leave();
    return;
  }
  if (!read || read->isError || read->badgeData.isEmpty()) {
    // Nothing the server can be asked about: the error is shown and nothing is queued.
    UserActivityObject activity;
    activity.validationStatus = ValidationStatus::NO_BADGE_DATA;
    activity.mode = arguments_.mode;
    if (read) {
      activity.message = read->errorText;
    } else {
      const UserInfo& user = *arguments_.userInfo;
      activity.firstName = user.firstName;
      activity.lastName = user.lastName;
      activity.gender = user.gender;
      if (!user.userImage.isEmpty()) activity.picture = user.userImage;
      activity.userId = user.id;
      activity.badgeNo = user.badgeNo;
      activity.bSearched = true;
    }
    showAsError(std::move(activity));
    return;
  }
  ++validations_;
  detach(validate(generation, read->badgeData));
}

// Bypasses the validator, so the final status is set here by hand. As it is not NOT_VALIDATED, a
// tap or a new read is accepted at once, and the reset timer starts without finish().
void LiveValidationResultPageState::showAsError(UserActivityObject activity) {
  validation_recording::playResultSound(kUnknownUserSound);
  shown_ = std::move(activity);
  finalStatus_ = ValidationStatus::NO_BADGE_DATA;
  startResetTimer();
  Q_EMIT resultChanged();
}

QCoro::Task<void> LiveValidationResultPageState::validate(quint64 generation, QString badgeData) {
  // The screen can be destroyed during the wait, so this pointer is checked first after resuming;
  // current() reads members and may be called only then.
  const QPointer<LiveValidationResultPageState> self(this);
  validating_ = true;
  Q_EMIT resultChanged();
  std::optional<UserActivityObject> activity;
  try {
    QCoro::Task<UserActivityObject> validating =
        validator_->validateBadge(std::move(badgeData), -1, arguments_.bSearchedUser);
    activity = co_await std::move(validating);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    ErrorReportingService::instance().error(failure, std::nullopt, s("validation"), s("Live validation failed"));
    if (!self || !current(generation)) co_return;
    validating_ = false;
    failed_ = true;
    errorText_ = AppLocalizations::translate("error_") + QLatin1Char(' ') + ReportedError(failure).text;
    Q_EMIT resultChanged();
    co_return;
  }
  if (!self || !current(generation)) co_return;
  validating_ = false;
  shown_ = std::move(activity);
  proceed();
  Q_EMIT resultChanged();
}

// Called after the validation and again after the fingerprint step, so a decision that asks for
// both can reach the pad on the second pass.
void LiveValidationResultPageState::proceed() {
  const LiveValidationStatus status = liveStatus(shown_);
  if (awaitsFingerprint(status)) {
    detach(fingerprintStep(generation_));
  } else if (status == LiveValidationStatus::waitForPINCode) {
    showPad();
  } else {
    handleFinishValidation();
  }
}

// --- the fingerprint step ---------------------------------------------------------------------------

QCoro::Task<void> LiveValidationResultPageState::fingerprintStep(quint64 generation) {
  const QPointer<LiveValidationResultPageState> self(this);
  fingerprintRunning_ = true;
  const auto done = qScopeGuard([self] {
    if (self) self->fingerprintRunning_ = false;
  });
  while (shown_ && awaitsFingerprint(liveStatus(shown_))) {
    // Kept because a failed match may replace the status. It is put back after the pause, so a
    // retry under waitForBoth does not turn into a fingerprint-only one.
    const LiveValidationStatus remembered = liveStatus(shown_);
    UserActivityObject activity;
    try {
      QCoro::Task<UserActivityObject> matching = validator_->validateFingerprint(*shown_);
      activity = co_await std::move(matching);
    } catch (...) {
      // The step ends with the failure's message, as a failed validation does; asking again at
      // once would only fail again.
      const std::exception_ptr failure = std::current_exception();
      ErrorReportingService::instance().error(failure, std::nullopt, s("validation"), s("Fingerprint step failed"));
      if (!self || !current(generation)) co_return;
      failed_ = true;
      errorText_ = AppLocalizations::translate("error_") + QLatin1Char(' ') + ReportedError(failure).text;
      Q_EMIT resultChanged();
      co_return;
    }
    if (!self || !current(generation)) co_return;
    // A cancel while the sensor was busy has already put the aborted result on screen.
    if (liveStatus(shown_) == LiveValidationStatus::highSecurityReason) break;
    shown_ = std::move(activity);
    Q_EMIT resultChanged();
    // The limit is inclusive: with fpMaxRetries() at 2, attempt counts 1 and 2 pass this test and
    // 3 does not. noFingerprintTemplates rules out a retry whatever the count.
    if (shown_->fingerprintAttempts <= readerProfile().fpMaxRetries() &&
        shown_->liveValidationResult->messageId == 514 &&
        shown_->accessStatus != AccessStatus::noFingerprintTemplates) {
      // Keeps isWaiting() true during the pause even if the failed match left a settled status;
      // otherwise the entry/exit selector could be enabled between two tries.
      fingerprintRetry_ = true;
      Q_EMIT resultChanged();
      QCoro::Task<bool> pausing = pause(generation);
      if (!co_await std::move(pausing) || !self) co_return;
      fingerprintRetry_ = false;
      shown_->liveValidationResult =
          LiveValidationResult{remembered, 0, live_validation_utils::getPlaceFingerprintMessage()};
      Q_EMIT resultChanged();
    }
  }
  if (!self || !current(generation)) co_return;
  proceed();
  Q_EMIT resultChanged();
}

// The timer lives in the coroutine's frame and not in the state, so it runs out even if the screen
// is destroyed meanwhile. True means that the state still exists and the read is still current.
QCoro::Task<bool> LiveValidationResultPageState::pause(quint64 generation) {
  const QPointer<LiveValidationResultPageState> self(this);
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(timings().retryPause);
  co_await timer;
  co_return self && current(generation);
}

void LiveValidationResultPageState::cancelFingerprint() {
  if (!shown_ || !validator_ || !awaitsFingerprint(liveStatus(shown_))) return;
  shown_ = validator_->abortFingerprint(*shown_);
  Q_EMIT resultChanged();
  // The running step finishes the aborted read once the sensor lets go of it.
  if (!fingerprintRunning_) handleFinishValidation();
  else fingerprintRetry_ = false;
}

// --- the PIN step ---------------------------------------------------------------------------------------

void LiveValidationResultPageState::showPad() {
  padSecondsLeft_ = kPadSeconds;
  ++padGeneration_;
  padTimer_.start(timings().padTick);
  Q_EMIT padChanged();
  Q_EMIT resultChanged();
}

void LiveValidationResultPageState::stopPad() { padTimer_.stop(); }

// With kPadSeconds at 20, ticks 1 to 20 count down to 0 and tick 21 ends the entry as a timeout,
// so 0 stays visible for one tick.
void LiveValidationResultPageState::padTick() {
  if (!showPinPad()) return;
  if (padSecondsLeft_ > 0) {
    --padSecondsLeft_;
    Q_EMIT padChanged();
    return;
  }
  stopPad();
  detach(processPinValidation(QString(), true, false));
}

// An empty entry costs no attempt and leaves the countdown running. During a retry pause
// showPinPad() is false, so a repeated confirm is dropped.
void LiveValidationResultPageState::confirmPin(const QString& pin) {
  if (!showPinPad()) return;
  if (pin.isEmpty()) {
    UiServices::current().showToast(AppLocalizations::translate("please_enter_pin"));
    return;
  }
  detach(processPinValidation(pin, false, false));
}

void LiveValidationResultPageState::cancelPin() {
  if (showPinPad()) detach(processPinValidation(QString(), false, true));
}

// Callers check showPinPad() first, which needs the status waitForPINCode, so shown_ is set here.
// A timeout or a cancel arrives with an empty PIN and is not retried.
QCoro::Task<void> LiveValidationResultPageState::processPinValidation(QString pin, bool timeout, bool cancelled) {
  const QPointer<LiveValidationResultPageState> self(this);
  const quint64 generation = generation_;
  stopPad();
  shown_ = makeValidator()->validatePIN(*shown_, pin, timeout, cancelled);
  pin.fill(QLatin1Char('0'));
  if (!timeout && !cancelled && shown_->pinAttempts <= readerProfile().pinRetryCount() &&
      shown_->liveValidationResult->messageId == 13) {
    // Hides the pad during the pause and keeps isWaiting() true, so neither the reset nor the
    // finish can step in.
    pinRetry_ = true;
    Q_EMIT resultChanged();
    QCoro::Task<bool> pausing = pause(generation);
    if (!co_await std::move(pausing) || !self) co_return;
    pinRetry_ = false;
    // Must come before showPad(): the pad appears only for waitForPINCode, and padTick() does
    // nothing while it is hidden.
    shown_->liveValidationResult =
        LiveValidationResult{LiveValidationStatus::waitForPINCode, 0, live_validation_utils::getEnterPinMessage()};
    showPad();
    co_return;
  }
  Q_EMIT resultChanged();
  handleFinishValidation();
}

// --- the outcome ------------------------------------------------------------------------------------------

void LiveValidationResultPageState::handleFinishValidation() {
  if (isWaiting() || finishing_ || !validator_ || !shown_) return;
  detach(finish(generation_));
}

QCoro::Task<void> LiveValidationResultPageState::finish(quint64 generation) {
  const QPointer<LiveValidationResultPageState> self(this);
  finishing_ = true;
  const auto done = qScopeGuard([self] {
    if (self) self->finishing_ = false;
  });
  QCoro::Task<UserActivityObject> finishing = validator_->setValidationStatusAndUpdateResult(*shown_);
  UserActivityObject activity = co_await std::move(finishing);
  if (!self || !current(generation)) co_return;
  showFinal(std::move(activity));
}

void LiveValidationResultPageState::showFinal(UserActivityObject activity) {
  finalStatus_ = activity.validationStatus;
  shown_ = std::move(activity);
  if (finalStatus_ != ValidationStatus::NOT_VALIDATED) startResetTimer();
  Q_EMIT resultChanged();
}

// No activity counts as waiting. The two retry flags cover the pauses, when the status itself may
// already look settled.
bool LiveValidationResultPageState::isWaiting() const {
  if (!shown_) return true;
  const LiveValidationStatus status = liveStatus(shown_);
  if (awaitsFingerprint(status) || status == LiveValidationStatus::waitForPINCode || fingerprintRetry_) return true;
  return pinRetry_;
}

void LiveValidationResultPageState::startResetTimer() { resetTimer_.start(timings().reset); }

void LiveValidationResultPageState::resetTimerFired() {
  // Something still awaited: the outcome that follows shows its full time.
  if (isWaiting()) {
    startResetTimer();
    return;
  }
  // Outdates any step still pending. With shown_ empty, the destructor then has no activity to
  // abort.
  ++generation_;
  shown_.reset();
  leave();
}

void LiveValidationResultPageState::leave() {
  ++leaveRequests_;
  resetTimer_.stop();
  stopPad();
  const Mode mode = isLive(arguments_.mode) ? arguments_.mode : Mode::liveValidationEntry;
  // Captures the mode by value and not the state, so the callback does not depend on this object
  // being alive.
  navigateWhenReturned([mode] { navigation::popBack(mode); });
}

// --- operator actions -----------------------------------------------------------------------------------

void LiveValidationResultPageState::tapBody() {
  if (finalStatus_ == ValidationStatus::NOT_VALIDATED || failed_) return;
  leave();
}

// Works at each stage, unlike tapBody(). The counter goes up first, so a step that resumes after
// the abort finds itself outdated.
void LiveValidationResultPageState::back() {
  ++generation_;
  if (validator_ && shown_) validator_->abortFingerprint(*shown_);
  leave();
}

void LiveValidationResultPageState::updateMode(bool entry) {
  // The switch reports a tap on the choice already made too: only a change flips the direction.
  if (!selectorEnabled() || entry == entrySelected()) return;
  // selectorEnabled() has checked that onToggleMode is set. The read on screen is not validated
  // again: the new mode shows in the selector and in getRecordMode(), and decides where leave()
  // returns.
  arguments_.onToggleMode();
  arguments_.mode = entry ? Mode::liveValidationEntry : Mode::liveValidationExit;
  Q_EMIT resultChanged();
}

void LiveValidationResultPageState::onBadgeScan(const BadgeScanData& scan) {
  // The direction of a new read comes from the model and not from the previous arguments. In a
  // mode that is not live the read is dropped without a message.
  const Mode current = Model::instance().currentMode;
  if (!isLive(current)) return;
  // Refusing also protects the running step: parseData() would replace validator_ while a
  // coroutine of the old one is still in progress.
  if (isWaiting() || finalStatus_ == ValidationStatus::NOT_VALIDATED || failed_) {
    // The read on screen is not finished (its fingerprint or PIN is awaited, or it is still
    // being decided): the new one is refused, and the holder is told so rather than left
    // waiting for a result that never comes.
    ReadRefusals::refuse(scan, ReadRefusal::currentNotFinished);
    return;
  }
  // isWaiting() is false while finish() runs on a settled status, so the previous read's countdown
  // could otherwise leave the screen in the middle of the new one.
  resetTimer_.stop();
  ValidationScreenArguments next;
  next.badgeScanData = scan;
  next.mode = current;
  if (scan.badgeType == QLatin1String("TEST_DEBUG")) {
    next.mode = QRandomGenerator::global()->bounded(2) == 0 ? Mode::liveValidationEntry : Mode::liveValidationExit;
  }
  // Carried over, or the selector would be disabled from the second read on.
  next.onToggleMode = arguments_.onToggleMode;
  arguments_ = std::move(next);
  dataState_ = ValidationDataType::NEW_DATA;
  // Must happen before parseData(), which may fill shown_ with an error result straight away.
  // While it is empty, viewState() reports validating instead of showing the previous holder.
  shown_.reset();
  parseData();
  Q_EMIT resultChanged();
}

// --- what the screen shows -----------------------------------------------------------------------------

QString LiveValidationResultPageState::viewState() const {
  // Tested first, because a failed fingerprint step leaves shown_ filled.
  if (failed_) return s("error");
  if (!shown_) return s("validating");
  return s("content");
}

QString LiveValidationResultPageState::statusText() const {
  if (shown_ && shown_->liveValidationResult && !shown_->liveValidationResult->message.isEmpty()) {
    return validation_utils::toTitleCase(shown_->liveValidationResult->message);
  }
  return AppLocalizations::translate("error_on_validation");
}

QVariantList LiveValidationResultPageState::lamps() const {
  QVariantList list;
  for (const bool lit : live_view::statusLamps(liveStatus(shown_))) list << lit;
  return list;
}

QString LiveValidationResultPageState::pictureUrl() const {
  const QByteArray bytes = picture();
  if (bytes.isEmpty()) return {};
  return s("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

bool LiveValidationResultPageState::showFingerprintCancel() const { return awaitsFingerprint(liveStatus(shown_)); }

// The retry pause hides the pad even if the status still asks for a PIN; padTick(), confirmPin()
// and cancelPin() go by this answer too.
bool LiveValidationResultPageState::showPinPad() const {
  return !pinRetry_ && liveStatus(shown_) == LiveValidationStatus::waitForPINCode;
}

}  // namespace ktr
