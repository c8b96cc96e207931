/*
 * Takes a badge read, a picked person or a recorded activity to a result on the screen, and then
 * leaves the page. parseData() sorts the input and either shows it or starts validate(), which
 * runs the validator of the mode. Results that need an answer (PIN, questionnaire, logout choice)
 * continue in coroutines of their own, and processing_ keeps these from overlapping. A change of
 * result passes through resultUpdated(), which drops the cached view and picks the badge layout
 * anew. The page can go during a wait, so coroutines check a QPointer before touching it again.
 */
#include "keltrin2/validation/screen/user_validation_page_state.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <utility>

#include "keltrin2/base/read_refusals.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/services/fingerprint_listener.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "keltrin2/validation/deferred_entry_exit_validation.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "keltrin2/validation/event_validation.h"
#include "keltrin2/validation/muster_validation.h"
#include "keltrin2/validation/screen/validation_result_view.h"
#include "keltrin2/validation/validation_hooks.h"
#include "keltrin2/validation/validation_utils.h"
#include "keltrin2/validation/verification_validation.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcValidationScreen, "keltrin.validation.screen")

namespace {

// Both the timer's interval and the amount a tick takes off the time left; the two must agree for
// that time to be in milliseconds.
constexpr int kTickMs = 500;

// An empty function means that no override is set, and validate() then uses runValidator().
UserValidationPageState::Validator& validatorOverride() {
  static UserValidationPageState::Validator validator;
  return validator;
}

// The validator of the request's mode; none for a mode without one in this build (the result
// screen then says there is no data).
QCoro::Task<std::optional<UserActivityObject>> runValidator(UserValidationPageState::ValidationRequest request) {
  Mode mode = request.mode;
  switch (mode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::autoEntryExit: {
      // Test reads ask for this: bounded(2) gives 0 or 1, so the direction is drawn evenly. Other
      // reads keep the requested mode.
      if (request.randomDirection) mode = QRandomGenerator::global()->bounded(2) == 0 ? Mode::entry : Mode::exit;
      // The validator belongs to this coroutine's frame and so stays alive until its own task has
      // answered; the other cases rely on the same.
      EntryExitValidation validator(mode, request.enqueueServerRequest);
      QCoro::Task<std::optional<UserActivityObject>> validating = validator.validateBadge(
          request.badgeData, request.userId,
          {.bSearched = request.searched, .idExpirationDate = request.idExpirationDate});
      co_return co_await std::move(validating);
    }
    case Mode::muster: {
      MusterValidation validator(mode);
      QCoro::Task<std::optional<UserActivityObject>> validating =
          validator.validateBadge(request.badgeData, request.userId, request.searched);
      co_return co_await std::move(validating);
    }
    case Mode::events: {
      EventValidation validator(mode);
      QCoro::Task<std::optional<UserActivityObject>> validating =
          validator.validateBadge(request.badgeData, request.userId, request.searched);
      co_return co_await std::move(validating);
    }
    case Mode::verification: {
      VerificationValidation validator(mode);
      QCoro::Task<std::optional<UserActivityObject>> validating =
          validator.validateBadge(request.badgeData, request.userId);
      co_return co_await std::move(validating);
    }
    case Mode::ondrel:
    case Mode::ondrelStandalone: {
      // The board validator is the one that puts questions to the screen during its run, so
      // boardScreen is handed on only here.
      OndrelValidation validator(mode, std::move(request.boardScreen));
      QCoro::Task<UserActivityObject> validating = validator.validateBadge(request.badgeData, request.userId);
      co_return co_await std::move(validating);
    }
    default:
      co_return std::nullopt;
  }
}

bool isBoardMode(Mode mode) { return mode == Mode::ondrel || mode == Mode::ondrelStandalone; }

// The modes runValidator decides reads in.
bool decidesReadsIn(Mode mode) {
  // Must list the same modes as runValidator(). A mode missing here would have its reads turned
  // away, and one missing there would end without a result.
  switch (mode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::autoEntryExit:
    case Mode::muster:
    case Mode::events:
    case Mode::verification:
    case Mode::ondrel:
    case Mode::ondrelStandalone:
      return true;
    default:
      return false;
  }
}

}  // namespace

void UserValidationPageState::setValidatorForTests(Validator validator) { validatorOverride() = std::move(validator); }

UserValidationPageState::UserValidationPageState(QObject* parent) : PageState(Mode::settings, parent) {
  displayTimer_.setInterval(kTickMs);
  connect(&displayTimer_, &QTimer::timeout, this, &UserValidationPageState::displayTick);
  // The view and the badge layout both depend on the profile, so a new profile counts as a changed
  // result.
  connect(this, &PageState::readerProfileChanged, this, &UserValidationPageState::resultUpdated);
}

void UserValidationPageState::resultUpdated() {
  // Dropped before the signal goes out: QML's bindings hear a signal before any connection does,
  // and would read the view of the result before.
  view_.reset();
  Q_EMIT resultChanged();
  // Runs after the signal and restarts the choice of layout, which also makes a preparation still
  // under way for the former result out of date.
  chooseBadgeLayout();
}

UserValidationPageState::~UserValidationPageState() {
  displayTimer_.stop();
  releaseScanner();
  // A validator waiting for the PIN goes on without one.
  if (const auto waiting = std::exchange(pinAnswer_, nullptr)) {
    // The result goes in before finish(), so that the awaiting future has a value to hand over.
    waiting->addResult(std::nullopt);
    waiting->finish();
  }
}

// Gives everything up at once although the object itself is deleted later. The exchanges leave
// nothing behind, so the destructor finds no scanner to stop and no PIN question to answer a
// second time.
void UserValidationPageState::end() {
  displayTimer_.stop();
  releaseScanner();
  if (const auto waiting = std::exchange(pinAnswer_, nullptr)) {
    waiting->addResult(std::nullopt);
    waiting->finish();
  }
  // No stream, snack bar or tick of this read reaches the page's next state.
  dispose();
  deleteLater();
}

void UserValidationPageState::setArguments(ValidationScreenArguments arguments) {
  arguments_ = std::move(arguments);
  // Tells start() not to look for the arguments of the navigator's current page.
  argumentsGiven_ = true;
}

void UserValidationPageState::setEmbeddedArguments(const QVariant& arguments) {
  // Once the page is mounted, start() has already used its arguments, so later ones are ignored.
  if (isMounted() || !arguments.canConvert<ValidationScreenArguments>()) return;
  setArguments(arguments.value<ValidationScreenArguments>());
  embedded_ = true;
}

void UserValidationPageState::start() {
  // A second start of a mounted page is ignored; otherwise the same read would be parsed twice.
  if (spare_ || isMounted()) return;
  initState();
  if (!argumentsGiven_) {
    const QVariant argument = Navigator::instance().currentArgument();
    // An argument of another type leaves arguments_ as it was.
    if (argument.canConvert<ValidationScreenArguments>()) {
      arguments_ = argument.value<ValidationScreenArguments>();
    }
  }
  // Kept apart from the arguments, because onBadgeScan() clears it when a live read takes over
  // from the recorded activity.
  constructedFromHistory_ = arguments_.isFromMainActivityLog;
  parseData();
}

// In entry mode "123,abc" counts as biometric and "123" does not. The board modes also carry a PIN
// template after the comma, and such a read needs no scanner.
bool UserValidationPageState::hasBiometricData(const QString& badgeData, Mode mode) {
  const qsizetype comma = badgeData.indexOf(QLatin1Char(','));
  if (comma < 0) return false;
  if (!isBoardMode(mode)) return true;
  return !Conversion::looksLikePinTemplate(badgeData.mid(comma + 1));
}

bool UserValidationPageState::biometricRead() const {
  const std::optional<BadgeScanData>& read = arguments_.badgeScanData;
  // Error reads and empty reads are excluded, so they reach their own branches in parseData()
  // instead of waiting for a scanner.
  return read && !read->isError && !read->badgeData.isEmpty() && hasBiometricData(read->badgeData, arguments_.mode);
}

// Asks the listener to get ready and, when it does, calls parseData() again for the read that was
// held back. A failure ends in notReady with a text for the screen.
QCoro::Task<void> UserValidationPageState::checkForScannerError() {
  const QPointer<UserValidationPageState> self(this);
  // Set before the wait, so that parseData() and retryScanner() do not start a second check
  // meanwhile.
  checkingScanner_ = true;
  scannerState_ = ScannerState::undetermined;
  scannerErrorText_.clear();
  resultUpdated();
  bool ready = false;
  QString failure;
  try {
    QCoro::Task<bool> initialising = FingerprintListener::current().initialize();
    ready = co_await std::move(initialising);
  } catch (...) {
    // An exception keeps its own text; a plain "not ready" answer leaves this empty and is
    // reported as unsupported below.
    failure = AppLocalizations::translate("fingerprint_scanner_init_error") + s(": ") +
              ReportedError(std::current_exception()).text;
  }
  if (!self || !isMounted()) {
    // Nobody is left to release a scanner that answered ready.
    if (ready) FingerprintListener::current().stop();
    co_return;
  }
  checkingScanner_ = false;
  if (ready) {
    // Marks the scanner as this page's to stop; releaseScanner() does nothing without it.
    scannerInitialised_ = true;
    // Has to be ready before parseData() runs, or the read would be held back again and another
    // check started.
    scannerState_ = ScannerState::ready;
    resultUpdated();
    parseData();
    co_return;
  }
  // A desktop has no fingerprint scanner: the listener it has answers that it is not ready.
  scannerState_ = ScannerState::notReady;
  scannerErrorText_ = failure.isEmpty() ? AppLocalizations::translate("fingerprint_scanner_not_supported") : failure;
  resultUpdated();
}

void UserValidationPageState::releaseScanner() {
  // The exchange makes repeated calls harmless, as when the destructor follows end().
  if (!std::exchange(scannerInitialised_, false)) return;
  // The destructor calls this too, and an exception leaving a destructor would end the program, so
  // a failing stop is only logged.
  try {
    FingerprintListener::current().stop();
  } catch (...) {
    qCWarning(lcValidationScreen) << "The fingerprint scanner could not be released";
  }
}

QString UserValidationPageState::scannerCancelText() {
  return validation_utils::toTitleCase(AppLocalizations::translate("cancel"));
}

// --- The parse step -----------------------------------------------------------------------------

void UserValidationPageState::parseData() {
  // A call during a running validation is dropped, not queued.
  if (processing_) {
    qCInfo(lcValidationScreen).noquote() << s("parseRawData skipped: still processing previous scan");
    return;
  }
  const std::optional<BadgeScanData>& read = arguments_.badgeScanData;
  if (biometricRead() && scannerState_ != ScannerState::ready) {
    // Each biometric read asks the scanner again; a ready answer validates the read.
    if (!checkingScanner_) detach(checkForScannerError());
    // Tested again because the check may have finished without waiting; the state is then ready
    // and the read has already been parsed from inside it.
    if (scannerState_ != ScannerState::ready) {
      qCInfo(lcValidationScreen).noquote()
          << s("SCANNER ERROR: Skipping validation - scanner not initialized properly. Scanner state: ") +
                 (scannerState_ == ScannerState::notReady ? s("notReady") : s("undetermined"));
      resultUpdated();
    }
    return;
  }
  // Without a read there are three sources, tried in order: a picked user to submit at once, an
  // activity already decided, and a picked user to show. With none of them the page leaves.
  if (!read) {
    if (arguments_.userInfo && arguments_.autoSubmitForUserInfo) {
      const UserInfo& user = *arguments_.userInfo;
      // Only the visitor registration decides before the screen, and it has recorded the passage.
      const bool enqueue = !arguments_.isPreValidated;
      dataState_ = ValidationDataType::VALIDATED;
      detach(validate({.mode = arguments_.mode,
                       .badgeData = user.badgeNo,
                       .userId = user.id,
                       .idExpirationDate = user.idExpirationDate.isEmpty() ? std::nullopt
                                                                           : std::optional<QString>(user.idExpirationDate),
                       .enqueueServerRequest = enqueue}));
      return;
    }
    if (!arguments_.userInfo) {
      if (arguments_.userActivityObject) {
        dataState_ = ValidationDataType::VALIDATED;
        // A deferred passage that asks for the PIN waits for it without a display time.
        setTimerAndValidationStatus(arguments_.userActivityObject);
        showResult(arguments_.userActivityObject, false);
      } else {
        performPopBack();
      }
      return;
    }
    UserActivityObject details = parseUserInfo(*arguments_.userInfo);
    // A pre-validated person is shown as a finished result with sound and display time. Otherwise
    // the record is shown without a time limit and can wait for submitUser().
    if (arguments_.isPreValidated) {
      dataState_ = ValidationDataType::VALIDATED;
      detach(ValidationSounds::instance().playReaderValidationSound(1));
      showResult(std::move(details), true);
    } else {
      showResult(std::move(details), false);
    }
    return;
  }
  // Comes before the test for empty data, since a failed read may carry an error text and no
  // badge. It is shown as a result and no validator runs.
  if (read->isError) {
    UserActivityObject failed;
    failed.mode = arguments_.mode;
    failed.validationStatus = ValidationStatus::NO_BADGE_DATA;
    failed.messageContent = read->errorText;
    detach(ValidationSounds::instance().playReaderValidationSound(3));
    showResult(std::move(failed), true);
    return;
  }
  if (read->badgeData.isEmpty()) return;
  const QMap<QString, QString> extra = read->extraData.value_or(QMap<QString, QString>());
  dataState_ = ValidationDataType::VALIDATED;
  // The id of -1 says that no holder is known yet, unlike the picked user above, whose id goes
  // along.
  detach(validate({.mode = arguments_.mode,
                   .badgeData = read->badgeData,
                   .userId = -1,
                   .idExpirationDate = extra.contains(s("expirationDate"))
                                           ? std::optional<QString>(extra.value(s("expirationDate")))
                                           : std::nullopt,
                   .randomDirection = read->badgeType == s("TEST_DEBUG")}));
}

QCoro::Task<void> UserValidationPageState::validate(ValidationRequest request) {
  const QPointer<UserValidationPageState> self(this);
  processing_ = true;
  resultState_ = ResultState::waiting;
  resultUpdated();
  // Cleared however the validation ends, unless the screen went meanwhile.
  const auto done = qScopeGuard([self] {
    if (self) self->processing_ = false;
  });
  std::optional<UserActivityObject> result;
  // Copied now because the request is moved into the validator below.
  const Mode mode = request.mode;
  // With deferred entry/exit the holder chooses the door after the read, wherever the read or the
  // pick was made: here only the holder is identified, and the door chooser decides at the door
  // chosen. Nothing is ever decided at the door the reader last stood at.
  std::shared_ptr<DeferredEntryExitValidation> deferred;
  // Applies to a fixed entry or exit only; autoEntryExit goes the ordinary way.
  if ((mode == Mode::entry || mode == Mode::exit) && readerProfile().enableDeferredEntryExit()) {
    // Shared because the door chooser keeps using this validator after the present coroutine has
    // ended.
    deferred = std::make_shared<DeferredEntryExitValidation>(mode);
  }
  try {
    if (deferred) {
      QCoro::Task<std::optional<UserActivityObject>> identifying =
          deferred->validateBadgeBasic(request.badgeData, request.userId, request.searched);
      result = co_await std::move(identifying);
    } else {
      request.boardScreen = boardScreen();
      const Validator& override = validatorOverride();
      QCoro::Task<std::optional<UserActivityObject>> validating =
          override ? override(std::move(request)) : runValidator(std::move(request));
      result = co_await std::move(validating);
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // Reported before the page is checked, so a failure is recorded even when nobody is left to
    // see it.
    ErrorReportingService::instance().error(failure, std::nullopt, s("validation"), s("Validation failed"));
    if (!self) co_return;
    const ReportedError error(failure);
    // No display time starts here: the error stays until the operator leaves or another read
    // comes.
    resultState_ = ResultState::failed;
    errorText_ = AppLocalizations::translate("error_") + s(" ") + error.text;
    resultUpdated();
    co_return;
  }
  // The pointer alone is not enough: after end() the object can still exist for a moment although
  // it is no longer mounted.
  if (!self || !isMounted()) co_return;
  // A known holder goes on to the chooser; a refusal or an unknown badge is shown here, as the
  // entry/exit screen shows it at once.
  if (deferred && result && result->bAccessAllowed &&
      result->validationStatus != ValidationStatus::ACCESS_USER_NOT_FOUND) {
    // The state is left at waiting, so this page shows no result before the chooser replaces it.
    openDoorChooser(DeferredDoorSelectorArguments{*result, deferred, mode});
    co_return;
  }
  dataState_ = ValidationDataType::VALIDATED;
  // Has to come before the result is moved into result_ two lines on.
  setTimerAndValidationStatus(result);
  resultState_ = ResultState::done;
  result_ = std::move(result);
  resultUpdated();
}

void UserValidationPageState::openDoorChooser(DeferredDoorSelectorArguments chooser) {
  // The chooser takes this page's place once the handler that read the badge has returned, and
  // only while this page is still the top page; its Back then leaves for the mode's screen.
  const quint64 key = pageKey();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [key, chooser = std::move(chooser)] {
        Navigator& navigator = Navigator::instance();
        if (navigator.currentPageKey() != key) return;
        navigator.replace(ScreenRequest{s("DeferredDoorSelectorPage"), {}, QVariant::fromValue(chooser)});
      },
      Qt::QueuedConnection);
}

void UserValidationPageState::showResult(std::optional<UserActivityObject> result, bool withTimer) {
  // Done with an empty result is a valid outcome; resultState() reports it as "none".
  resultState_ = ResultState::done;
  result_ = std::move(result);
  if (withTimer) startTimer();
  resultUpdated();
}

void UserValidationPageState::setTimerAndValidationStatus(const std::optional<UserActivityObject>& result) {
  if (!result) return;
  const ValidationStatus status = result->validationStatus;
  // These three results wait for a person's answer. A display time would take the page away before
  // the answer is given.
  if (status != ValidationStatus::VERIFY_USER_PIN && status != ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED &&
      result->readerLogoutStatus != ReaderLogoutStatus::CONFIRM_READER_LOGOUT) {
    startTimer();
  }
  questionnaireStatus_ = status == ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED ? QuestionnaireStatus::required
                                                                                        : QuestionnaireStatus::notRequired;
  // A questionnaire left from an earlier result is dropped whether or not the new result needs
  // one.
  if (QuestionnaireState* asked = std::exchange(questionnaire_, nullptr)) asked->deleteLater();
  if (questionnaireStatus_ != QuestionnaireStatus::required) return;
  questionnaire_ = new QuestionnaireState(this);
  connect(questionnaire_, &QuestionnaireState::finished, this, [this](const QuestionnaireResult& answers) {
    // A verdict that arrives after the result has moved on is ignored.
    if (!result_ || questionnaireStatus_ != QuestionnaireStatus::required) return;
    detach(processQuestionnaireResult(*result_, answers));
  });
}

// The activity is passed by value, so the recording does not depend on result_ while it waits.
QCoro::Task<void> UserValidationPageState::processQuestionnaireResult(UserActivityObject activity,
                                                                      QuestionnaireResult answers) {
  const QPointer<UserValidationPageState> self(this);
  processing_ = true;
  const auto done = qScopeGuard([self] {
    if (self) self->processing_ = false;
  });
  EntryExitValidation validator(arguments_.mode);
  QCoro::Task<UserActivityObject> recording = validator.processQuestionnaireResult(std::move(activity), std::move(answers));
  UserActivityObject outcome = co_await std::move(recording);
  if (!self || !isMounted()) co_return;
  // Set only after the recording, so new badges are still refused while the answers are being
  // saved.
  questionnaireStatus_ = QuestionnaireStatus::completed;
  // Deleted later and not at once: when the recording ends without waiting, the questionnaire's
  // own signal is still being delivered.
  if (QuestionnaireState* asked = std::exchange(questionnaire_, nullptr)) asked->deleteLater();
  dataState_ = ValidationDataType::VALIDATED;
  showResult(std::move(outcome), true);
}

// Builds a record for display from a picked person, without running a validator. Its status and
// message are taken over from that person.
UserActivityObject UserValidationPageState::parseUserInfo(const UserInfo& user) const {
  UserActivityObject activity;
  activity.firstName = user.firstName;
  activity.lastName = user.lastName;
  activity.gender = user.gender;
  if (!user.userImage.isEmpty()) activity.picture = user.userImage;
  activity.userId = user.id;
  activity.companyId = user.companyId;
  activity.badgeNo = user.badgeNo;
  // submitUser() validates with this field, so it needs the badge number although nothing was
  // read.
  activity.rawBadgeData = user.badgeNo;
  activity.employeeNo = user.employeeNo;
  activity.bSearched = true;
  activity.bFromActivityLog = user.bFromActivityLog;
  activity.timestampFormatted = user.timestampFormatted;
  activity.validationStatus = user.validationStatus;
  activity.message = user.message;
  activity.isVehicle = user.isVehicle;
  activity.licensePlate = user.licensePlate;
  if (!user.idExpirationDate.isEmpty()) activity.idExpirationDate = user.idExpirationDate;
  activity.mode = arguments_.mode;
  // The name and the display texts below are worked out from the activity, so its fields have to
  // be filled before this point.
  const ReaderProfileModel& profile = readerProfile();
  // A vehicle's record holds no person: it is named by its plate.
  activity.userName = user.isVehicle && !user.licensePlate.isEmpty()
                          ? user.licensePlate
                          : validation_utils::getUserName(&activity, profile);
  if (arguments_.mode == Mode::muster) {
    // The hook is optional; without one the muster display keeps its initial value.
    if (const auto& custom = ValidationHooks::instance().musterCustomDisplay) {
      activity.musterCustomDisplay = custom(profile.musterCustomDisplaySql(), user.id);
    }
  } else {
    activity.customDisplay1 =
        validation_utils::getCustomDisplaySQLText(activity, profile.customDisplaySql1Enabled(), profile.customDisplaySQL_1());
    activity.customDisplay2 =
        validation_utils::getCustomDisplaySQLText(activity, profile.customDisplaySql2Enabled(), profile.customDisplaySQL_2());
  }
  return activity;
}

// --- The display time -----------------------------------------------------------------------------

void UserValidationPageState::startTimer() {
  // Stopping first gives the new result a full first tick when the time of the former one was
  // still running.
  displayTimer_.stop();
  int time = int(readerProfile().resultDisplayTime());
  // Tested before the mode, so such a read gets two seconds even in standalone, where other
  // results get five.
  if (arguments_.badgeScanData && arguments_.badgeScanData->badgeType == s("1ToNFP")) {
    time = 2000;
  } else if (arguments_.mode == Mode::ondrelStandalone) {
    time = 5000;
  }
  displayTimeLeft_ = time;
  displayTimer_.start();
  resultUpdated();
}

// The page leaves one tick after the time is used up: 2000 reaches 0 at the fourth tick, after two
// seconds, and the fifth, at 2.5 seconds, asks to leave.
void UserValidationPageState::displayTick() {
  if (displayTimeLeft_ > 0) {
    displayTimeLeft_ -= kTickMs;
    return;
  }
  displayTimer_.stop();
  if (isMounted()) performPopBack();
}

void UserValidationPageState::performPopBack() {
  ++leaveRequests_;
  // Copied to locals because the queued call may run when this object no longer exists.
  const bool returnToScanner = arguments_.returnToScanner;
  const bool fromHistory = constructedFromHistory_;
  // An activity opened from the main log may have been recorded in another mode; leaving goes by
  // the mode the reader is in now.
  const Mode mode = arguments_.isFromMainActivityLog ? Model::instance().currentMode : arguments_.mode;
  const quint64 key = pageKey();
  // Leaving destroys this page's QML and with it this state: it runs after the handler that
  // asked for it has returned, and only while this page is still the top page.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [returnToScanner, fromHistory, mode, key] {
        Navigator& navigator = Navigator::instance();
        if (navigator.currentPageKey() != key) return;
        // The scanner wish holds only when there is a page beneath; otherwise the next branches
        // decide. From the history the page pops or, with nothing beneath, stays, and in the
        // remaining case the mode's own page is opened.
        if (returnToScanner && navigator.canPop()) {
          navigator.pop();
        } else if (fromHistory) {
          if (navigator.canPop()) navigator.pop();
        } else {
          navigation::popBack(mode);
        }
      },
      Qt::QueuedConnection);
}

// --- Reads and operator actions ----------------------------------------------------------------------

bool UserValidationPageState::takesReads() const {
  if (embedded_) return false;
  // Only in a mode decided here: a vehicle's read belongs to the vehicle screen, and a read this
  // page cannot decide would leave it empty, with nothing said and no time to end it.
  return decidesReadsIn(constructedFromHistory_ ? Model::instance().currentMode : arguments_.mode);
}

void UserValidationPageState::onBadgeScan(const BadgeScanData& scan) {
  if (questionnaireStatus_ == QuestionnaireStatus::required) {
    // The questionnaire takes no badges: its holder's read is not finished until it is answered,
    // skipped or refused, and a new read would take the form and the holder's access away.
    ReadRefusals::refuse(scan, ReadRefusal::currentNotFinished);
    return;
  }
  // Built afresh, so the former user, activity, deferred validator and return wish do not carry
  // over to the new read.
  ValidationScreenArguments next;
  next.badgeScanData = scan;
  next.mode = arguments_.mode;
  if (constructedFromHistory_) {
    // A recorded activity on show: the read is the reader's next one, decided in the mode the
    // reader is in (not the recorded activity's) and shown and left as any result is.
    constructedFromHistory_ = false;
    next.mode = Model::instance().currentMode;
  }
  arguments_ = std::move(next);
  // Otherwise the display time of the former result could take the page away during the new
  // validation.
  displayTimer_.stop();
  dataState_ = ValidationDataType::NEW_DATA;
  resultUpdated();
  parseData();
}

void UserValidationPageState::tapResult() {
  // History entries and unfinished validations do not react to a tap. A person still to be
  // submitted stays as well, by the status test below.
  if (constructedFromHistory_ || resultState_ != ResultState::done || !result_) return;
  // Only a drawn result leaves: the PIN card, the logout choice and the questionnaire wait for
  // their answer, and a tap beside them must not abandon the read.
  if (content() != s("view") || result_->validationStatus == ValidationStatus::NOT_VALIDATED) return;
  performPopBack();
}

void UserValidationPageState::back() {
  if (questionnaireStatus_ == QuestionnaireStatus::required && questionnaire_) {
    // The page stays for now; the confirmed skip comes back as a verdict and is recorded like
    // other answers.
    questionnaire_->askSkip();
    return;
  }
  // Stops the tick from asking to leave a second time.
  displayTimer_.stop();
  performPopBack();
}

void UserValidationPageState::submitQuestionnaire() {
  // While a verdict is being recorded, processing_ keeps a second submission out.
  if (questionnaireStatus_ == QuestionnaireStatus::required && questionnaire_ && !processing_) questionnaire_->submit();
}

void UserValidationPageState::submitPin(const QString& pin) {
  // Only a result that waits for a PIN takes one, and processing_ blocks a second tap while the
  // first entry is being checked.
  if (!result_ || result_->validationStatus != ValidationStatus::VERIFY_USER_PIN || processing_) return;
  detach(processPinValidation(*result_, pin));
}

QCoro::Task<void> UserValidationPageState::processPinValidation(UserActivityObject activity, QString pin) {
  const QPointer<UserValidationPageState> self(this);
  processing_ = true;
  const auto done = qScopeGuard([self] {
    if (self) self->processing_ = false;
  });
  UserActivityObject outcome;
  // The local copy of the shared pointer keeps the validator alive through the wait, even when a
  // new read replaces arguments_.
  if (const std::shared_ptr<DeferredEntryExitValidator> deferred = arguments_.deferredValidation) {
    // The validator that chose the door records the passage; it lives until its answer is in.
    QCoro::Task<UserActivityObject> checking = deferred->processPinValidation(std::move(activity), std::move(pin));
    outcome = co_await std::move(checking);
  } else {
    EntryExitValidation validator(arguments_.mode);
    QCoro::Task<UserActivityObject> checking = validator.processPinValidation(std::move(activity), std::move(pin));
    outcome = co_await std::move(checking);
  }
  if (!self || !isMounted()) co_return;
  dataState_ = ValidationDataType::VALIDATED;
  // Whatever the outcome, it now gets the display time that was held back while the PIN was
  // awaited.
  showResult(std::move(outcome), true);
}

void UserValidationPageState::chooseLogout(bool logout) {
  // The buttons can be tapped twice; the second tap finds processing_ set or the choice already
  // gone.
  if (!result_ || result_->readerLogoutStatus != ReaderLogoutStatus::CONFIRM_READER_LOGOUT || processing_) return;
  detach(processReaderLogout(*result_, logout));
}

QCoro::Task<void> UserValidationPageState::processReaderLogout(UserActivityObject activity, bool logout) {
  const QPointer<UserValidationPageState> self(this);
  processing_ = true;
  const auto done = qScopeGuard([self] {
    if (self) self->processing_ = false;
  });
  EventValidation validator(arguments_.mode);
  QCoro::Task<std::optional<UserActivityObject>> answering =
      validator.processBadgeLogout(std::move(activity), logout, readerProfile().activityOnGuardLogInOut());
  // No value means that there is nothing more to show on this page.
  std::optional<UserActivityObject> outcome = co_await std::move(answering);
  // Logging out has replaced every page with the login; going on shows the decided read.
  if (!outcome || !self || !isMounted()) co_return;
  dataState_ = ValidationDataType::VALIDATED;
  showResult(std::move(outcome), true);
}

void UserValidationPageState::allowAccess() {
  // Once per result: the overridden result is a grant, which offers the override no more.
  if (!result_ || processing_ || dataState_ != ValidationDataType::VALIDATED || content() != QLatin1String("view") ||
      !validation_result_view::offersAllowAccess(*result_, readerProfile())) {
    return;
  }
  detach(overrideDenial(*result_));
}

QCoro::Task<void> UserValidationPageState::overrideDenial(UserActivityObject activity) {
  const QPointer<UserValidationPageState> self(this);
  processing_ = true;
  const auto done = qScopeGuard([self] {
    if (self) self->processing_ = false;
  });
  // Overriding runs through the event validator, which returns the changed record to show in place
  // of the denial.
  EventValidation validator(arguments_.mode);
  QCoro::Task<UserActivityObject> overriding = validator.overrideEventDeniedResponse(std::move(activity));
  UserActivityObject outcome = co_await std::move(overriding);
  if (!self || !isMounted()) co_return;
  // The display time that the denial started goes on.
  dataState_ = ValidationDataType::VALIDATED;
  showResult(std::move(outcome), false);
}

void UserValidationPageState::submitUser() {
  if (!result_ || result_->validationStatus != ValidationStatus::NOT_VALIDATED || processing_) return;
  // runValidator() has no case for the two live modes, so they go to their own page.
  if (arguments_.mode == Mode::liveValidationEntry || arguments_.mode == Mode::liveValidationExit) {
    BadgeScanData read;
    // The picked person's badge is preferred; the shown result supplies it when there is no such
    // person.
    read.badgeData = arguments_.userInfo ? arguments_.userInfo->badgeNo : result_->badgeNo;
    navigation::navigateToLiveValidation(read, arguments_.mode, arguments_.onToggleMode, true, true);
    return;
  }
  dataState_ = ValidationDataType::VALIDATED;
  // The id goes along with the badge data and the request is marked as searched, which tells the
  // validator that the holder was picked and not scanned.
  detach(validate({.mode = arguments_.mode,
                   .badgeData = result_->rawBadgeData,
                   .userId = result_->userId,
                   .idExpirationDate = result_->idExpirationDate,
                   .searched = true}));
}

// --- The board-mode validator's questions ---------------------------------------------------------

OndrelValidationScreen UserValidationPageState::boardScreen() {
  // The validator may outlast the page, so its callbacks hold this guarded pointer and test it
  // before use.
  const QPointer<UserValidationPageState> self(this);
  OndrelValidationScreen screen;
  screen.askPin = [self]() -> QCoro::Task<std::optional<QString>> {
    // The captured pointer is used only before the wait: captures belong to the lambda object and
    // not to the coroutine's frame.
    if (!self) co_return std::nullopt;
    QCoro::Task<std::optional<QString>> asking = self->askPin();
    co_return co_await std::move(asking);
  };
  screen.showErrorSnackBar = [self](const QString& text) {
    // A board failure stays three seconds: the next holder is already at the door.
    SnackBarOptions red;
    red.backgroundColor = QColor(Qt::red);
    red.durationMs = 3000;
    if (self && self->isMounted()) self->showSnackBar(text, red);
  };
  // Needs no page, so the toast still appears when the screen has gone.
  screen.showToast = [](const QString& text) { UiServices::current().showLongToast(text); };
  return screen;
}

QCoro::Task<std::optional<QString>> UserValidationPageState::askPin() {
  // A question still open gets no answer: only the latest one is shown.
  closePinDialog(std::nullopt);
  auto answer = std::make_shared<QPromise<std::optional<QString>>>();
  answer->start();
  // Taken before the promise is moved into the member below.
  QFuture<std::optional<QString>> future = answer->future();
  // Whoever takes this pointer out must answer it: closePinDialog(), end() or the destructor. They
  // do so by exchange, so the promise is finished once.
  pinAnswer_ = std::move(answer);
  pinDialogOpen_ = true;
  Q_EMIT pinDialogChanged();
  // Awaited apart from this state: the screen may go before the holder answers.
  co_return co_await future;
}

void UserValidationPageState::closePinDialog(std::optional<QString> answer) {
  const std::shared_ptr<QPromise<std::optional<QString>>> waiting = std::exchange(pinAnswer_, nullptr);
  if (!waiting) return;
  // The dialog is closed and announced before the answer goes out. Finishing can resume the
  // validator, and if that asked again at once, closing afterwards would hide the new question.
  pinDialogOpen_ = false;
  Q_EMIT pinDialogChanged();
  waiting->addResult(std::move(answer));
  waiting->finish();
}

// Even an empty text counts as an answer here; a cancelled dialog gives no value instead.
void UserValidationPageState::answerPinDialog(const QString& pin) { closePinDialog(pin); }

void UserValidationPageState::cancelPinDialog() { closePinDialog(std::nullopt); }

bool UserValidationPageState::boardMode() const { return isBoardMode(arguments_.mode); }

void UserValidationPageState::retryScanner() {
  if (checkingScanner_) return;
  // Back to undetermined, so that parseData() holds a biometric read and asks the scanner afresh.
  scannerState_ = ScannerState::undetermined;
  scannerErrorText_.clear();
  dataState_ = ValidationDataType::NOT_VALIDATED;
  parseData();
}

void UserValidationPageState::cancelScanner() {
  // A read replaces the page it came from: with nothing beneath to pop to, the mode's page comes
  // back, else the screen would stay on the scanner's error for good.
  if (Navigator::instance().canPop()) {
    Navigator::instance().pop();
  } else {
    performPopBack();
  }
}

// --- What the screen shows -----------------------------------------------------------------------------

QString UserValidationPageState::resultState() const {
  switch (resultState_) {
    case ResultState::idle:
      return s("idle");
    case ResultState::waiting:
      return s("waiting");
    case ResultState::failed:
      return s("error");
    case ResultState::done:
      return result_ ? s("result") : s("none");
  }
  return s("idle");
}

// The order matters: a result that waits for an answer must be named by its question before the
// plain view is considered. Tapping, overriding and the badge layout act only on "view".
QString UserValidationPageState::content() const {
  if (!result_) return {};
  if (result_->validationStatus == ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED) return s("questionnaire");
  if (result_->validationStatus == ValidationStatus::VERIFY_USER_PIN) return s("pin");
  if (result_->readerLogoutStatus == ReaderLogoutStatus::CONFIRM_READER_LOGOUT) return s("logout");
  return s("view");
}

QVariantMap UserValidationPageState::view() const {
  if (!result_) return {};
  // Built on first use and kept until resultUpdated() drops it, so several bindings share one
  // description. A change to its sources has to go through there to become visible.
  if (!view_) {
    validation_result_view::ScreenFacts facts;
    facts.dataState = dataState_;
    if (arguments_.badgeScanData) facts.readBadgeType = arguments_.badgeScanData->badgeType;
    if (result_->mode == Mode::ondrelStandalone) {
      facts.hideBoardBadgeNumber = OndrelConfigService::shouldHideBadgeNumber(true);
    }
    view_ = validation_result_view::describe(*result_, readerProfile(), facts).toVariant();
  }
  return *view_;
}

QString UserValidationPageState::title() const {
  // An open questionnaire names the page even when the activity came from the history.
  if (questionnaireStatus_ == QuestionnaireStatus::required) return readerProfile().formFieldTitle();
  if (constructedFromHistory_)
    return demoMode() ? AppLocalizations::translate("keltrin_demo") : AppLocalizations::translate("activity_log");
  return validation_utils::getValidationPageTitle(arguments_.mode);
}

bool UserValidationPageState::demoMode() const { return DemoModeState::current().isEnabled(); }

QString UserValidationPageState::scannerState() const {
  // An empty text means that the scanner has nothing to show, either because the read needs none
  // or because it is ready.
  if (!biometricRead()) return {};
  switch (scannerState_) {
    case ScannerState::undetermined:
      return s("checking");
    case ScannerState::notReady:
      return s("notReady");
    case ScannerState::ready:
      return {};
  }
  return {};
}

// --- The server's badge layout ------------------------------------------------------------------

void UserValidationPageState::setBadge(const QString& state, BadgeLayoutData* layout, const QString& errorText) {
  // Deleted later because QML may still be bound to the former layout until badgeChanged() is
  // heard. Passing the current layout again keeps it.
  if (BadgeLayoutData* previous = badgeLayout_; previous && previous != layout) previous->deleteLater();
  badgeState_ = state;
  badgeLayout_ = layout;
  badgeErrorText_ = errorText;
  Q_EMIT badgeChanged();
}

void UserValidationPageState::refuseBadge(const QString& reason) {
  // A late complaint about a layout that has already been replaced or removed changes nothing.
  if (badgeState_ != s("shown")) return;
  setBadge(s("error"), nullptr, AppLocalizations::translate("error_") + s(" ") + reason);
}

void UserValidationPageState::chooseBadgeLayout() {
  // Counted up even when no layout follows, so that a preparation still waiting cannot put its
  // badge on a newer result.
  const quint64 generation = ++badgeGeneration_;
  const bool drawnResult = resultState_ == ResultState::done && result_ && content() == s("view");
  // Without a drawn result the mode is none, which fails the test below and clears the badge area.
  const Mode mode = drawnResult ? result_->mode : Mode::none;
  std::optional<validation_utils::StoredBadgeLayout> stored;
  if ((mode == Mode::entry || mode == Mode::exit || mode == Mode::events) &&
      validation_utils::checkForBadgeLayout(readerProfile().customBadgeLayoutIds())) {
    stored = validation_utils::getBadgeLayout(*result_, dataState_);
  }
  if (!stored) {
    // Skipped when the area is already empty, so ordinary result changes send no needless signal.
    if (!badgeState_.isEmpty() || badgeLayout_) setBadge(QString());
    return;
  }
  setBadge(s("preparing"));
  detach(prepareBadgeLayout(generation, *result_, stored->layoutJson, stored->query));
}

// Parses the layout, fills in the holder's texts and decodes the images before anything is shown.
// The parts before the wait run on the result that started them; after it the generation has to be
// compared again.
QCoro::Task<void> UserValidationPageState::prepareBadgeLayout(quint64 generation, UserActivityObject activity,
                                                              QString layoutJson, QString query) {
  const QPointer<UserValidationPageState> self(this);
  auto painted = std::make_shared<PaintedBadge>();
  try {
    // Nothing cached: the layout named never read as a badge, and there is nothing to draw.
    if (!layoutJson.isEmpty()) painted->layout = BadgeParser::fromJson(layoutJson);
    // Set after parsing, because the assignment above replaces the whole layout.
    painted->layout.queryText = query;
    if (painted->layout.getDrawingCount() < 1) {
      qCWarning(lcValidationScreen).noquote() << "Error: Loading Badge Layout";
      setBadge(QString());
      co_return;
    }
    painted->placeholders = validation_utils::getUserDataToDisplayInBadgeLayout(painted->layout.queryText, activity);
    // Values of megabytes would take the labels past what a layout may show.
    badge_painter::labelTexts(*painted);
    if (!activity.picture || activity.picture->isEmpty()) {
      activity.picture = visual::loadAssetAsUint8List();
      // The default picture also goes to the shown result, but only while this preparation is the
      // latest; otherwise it could land on another holder's record.
      if (result_ && generation == badgeGeneration_) result_->picture = activity.picture;
    }
    QCoro::Task<QList<ImageDrawingObject>> decoding =
        BadgeParser::convertImagesToUiImages(painted->layout.images, activity.picture);
    QList<ImageDrawingObject> images = co_await std::move(decoding);
    // When a newer choice has been made, that call has already set the badge state, so this one
    // ends without touching it.
    if (!self || generation != badgeGeneration_) co_return;
    painted->layout.images = std::move(images);
  } catch (const std::exception& error) {
    // The exception may come from before or after the wait, so the page has to be checked here
    // too.
    if (!self || generation != badgeGeneration_) co_return;
    setBadge(s("error"), nullptr, AppLocalizations::translate("error_") + s(" ") + QString::fromUtf8(error.what()));
    co_return;
  }
  // The page is the parent and cleans up at its end; until then setBadge() removes this layout
  // when another takes its place.
  setBadge(s("shown"), new BadgeLayoutData(std::move(painted), this));
}

}  // namespace ktr
