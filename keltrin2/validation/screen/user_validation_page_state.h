#pragma once

#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/badge_layout/badge_painter.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/validation_results.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/validation/ondrel_validation.h"
#include "keltrin2/validation/screen/questionnaire_state.h"

namespace ktr {

// The validation result screen's state ("/user_validation"): it hands a read (or a chosen user)
// to the validator of the screen's mode, keeps the outcome, lets the holder answer a PIN, and
// leaves for the mode's home page once the profile's display time has run out. In deferred
// entry/exit it only identifies the holder, and the door chooser takes its place to decide.
//
// The arguments are taken once, when the state starts: from the route unless a test gave them
// before. A read that arrives while another is being validated replaces the arguments but is not
// validated: the running validation's result is the one shown.
//
// The display time counts down in ticks of 500 ms (the periodic timer calls displayTick); the
// screen leaves at the first tick at which nothing is left. UI thread only.
class UserValidationPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(int dataState READ dataStateValue NOTIFY resultChanged)
  // "idle" (nothing handed to a validator yet), "waiting", "result", "none" (no result) or "error".
  Q_PROPERTY(QString resultState READ resultState NOTIFY resultChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY resultChanged)
  // What the result area shows: "questionnaire", "pin", "logout" or "view".
  Q_PROPERTY(QString content READ content NOTIFY resultChanged)
  // The result view's lines and colours (ValidationResultView::toVariant).
  Q_PROPERTY(QVariantMap view READ view NOTIFY resultChanged)
  Q_PROPERTY(QString title READ title NOTIFY resultChanged)
  Q_PROPERTY(bool demoMode READ demoMode CONSTANT)
  Q_PROPERTY(bool fromHistory READ fromHistory NOTIFY resultChanged)
  // For a biometric read the fingerprint scanner is checked first: "checking" while its answer is
  // awaited, "notReady" when it cannot be used (with the failure's text); "" when no scanner is
  // needed or it is ready.
  Q_PROPERTY(QString scannerState READ scannerState NOTIFY resultChanged)
  Q_PROPERTY(QString scannerErrorText READ scannerErrorText NOTIFY resultChanged)
  // The scanner error screen's "cancel", in title case.
  Q_PROPERTY(QString scannerCancelText READ scannerCancelText NOTIFY resultChanged)
  Q_PROPERTY(bool questionnaireRequired READ questionnaireRequired NOTIFY resultChanged)
  // The questionnaire being asked (a QuestionnaireState); null while none is.
  Q_PROPERTY(QObject* questionnaire READ questionnaireObject NOTIFY resultChanged)
  Q_PROPERTY(bool displayTimerRunning READ displayTimerRunning NOTIFY resultChanged)
  // The board modes wait for the board with their own progress view.
  Q_PROPERTY(bool boardMode READ boardMode NOTIFY resultChanged)
  // The board-mode validator's PIN dialog is open.
  Q_PROPERTY(bool pinDialogOpen READ pinDialogOpen NOTIFY pinDialogChanged)
  // The server's badge layout in place of the result view: "" (the normal view), "preparing"
  // (nothing is shown yet), "shown" (badgeLayout is painted) or "error" (badgeErrorText).
  Q_PROPERTY(QString badgeState READ badgeState NOTIFY badgeChanged)
  Q_PROPERTY(ktr::BadgeLayoutData* badgeLayout READ badgeLayout NOTIFY badgeChanged)
  Q_PROPERTY(QString badgeErrorText READ badgeErrorText NOTIFY badgeChanged)
  // A spare state stands in on a kept page between two reads: it starts nothing.
  Q_PROPERTY(bool spare READ spare WRITE setSpare)
  // A record shown inside another screen (the activity grid's details): its arguments
  // (ValidationScreenArguments), given as the state is made. Such a state takes no reads.
  Q_PROPERTY(QVariant embeddedArguments READ embeddedArguments WRITE setEmbeddedArguments)

 public:
  enum class QuestionnaireStatus { notRequired, required, completed };

  explicit UserValidationPageState(QObject* parent = nullptr);
  ~UserValidationPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override {
    // Shown inside another screen, the reads belong to that screen.
    return embedded_ ? BadgeScanHandlingMode::disabled : BadgeScanHandlingMode::handleInChild;
  }
  Mode getRecordMode() const override { return Mode::settings; }
  // A recorded activity on show takes the reader's next read only in a mode this screen decides
  // reads in; in the others (a group, live validation, a guard tour) the read is refused aloud and
  // the mode's own screen, one Back away, reads it.
  bool takesReads() const override;
  void onBadgeScan(const BadgeScanData& scan) override;

  // The arguments to use instead of the route's; before the state starts.
  void setArguments(ValidationScreenArguments arguments);
  QVariant embeddedArguments() const { return embedded_ ? QVariant::fromValue(arguments_) : QVariant(); }
  void setEmbeddedArguments(const QVariant& arguments);
  // Starts the page base, takes the arguments and runs the parse step.
  void start();
  void componentComplete() override { start(); }
  bool spare() const { return spare_; }
  void setSpare(bool spare) { spare_ = spare; }
  // Ends what the state started, as its destruction does, and lets it go: its page stays in the
  // window for the next read with a state of its own.
  Q_INVOKABLE void end();

  // --- What the screen shows ---------------------------------------------------------------------
  ValidationDataType dataState() const { return dataState_; }
  int dataStateValue() const { return int(dataState_); }
  QString resultState() const;
  QString errorText() const { return errorText_; }
  QString content() const;
  QVariantMap view() const;
  QString title() const;
  bool demoMode() const;
  bool fromHistory() const { return constructedFromHistory_; }
  QString scannerState() const;
  QString scannerErrorText() const { return scannerErrorText_; }
  static QString scannerCancelText();
  bool questionnaireRequired() const { return questionnaireStatus_ == QuestionnaireStatus::required; }
  QuestionnaireStatus questionnaireStatus() const { return questionnaireStatus_; }
  QuestionnaireState* questionnaire() const { return questionnaire_; }
  QObject* questionnaireObject() const { return questionnaire_; }
  const std::optional<UserActivityObject>& result() const { return result_; }
  const ValidationScreenArguments& arguments() const { return arguments_; }
  bool processing() const { return processing_; }
  bool boardMode() const;
  bool pinDialogOpen() const { return pinDialogOpen_; }
  QString badgeState() const { return badgeState_; }
  BadgeLayoutData* badgeLayout() const { return badgeLayout_; }
  QString badgeErrorText() const { return badgeErrorText_; }

  // --- The display time --------------------------------------------------------------------------
  bool displayTimerRunning() const { return displayTimer_.isActive(); }
  // What is left of the display time, in milliseconds.
  int displayTimeLeft() const { return displayTimeLeft_; }
  // One 500 ms tick of the display timer (the timer's own; tests call it in place of waiting).
  void displayTick();

  // --- Operator actions ---------------------------------------------------------------------------
  // A tap on the result area: leaves once a result is drawn (not while a PIN, a logout choice or
  // a questionnaire waits for the operator).
  Q_INVOKABLE void tapResult();
  // The painted badge found its layout past what it may paint: the reason shows in its place.
  Q_INVOKABLE void refuseBadge(const QString& reason);
  // Leaves for the mode's page; while the questionnaire is asked, asks whether to skip it instead.
  Q_INVOKABLE void back();
  // The questionnaire's "submit" in the app bar.
  Q_INVOKABLE void submitQuestionnaire();
  Q_INVOKABLE void submitPin(const QString& pin);
  // The answer to the logout confirmation of the operator's own badge at an event.
  Q_INVOKABLE void chooseLogout(bool logout);
  // "allow_access" under an event's refusal: the operator admits the holder, once per result.
  Q_INVOKABLE void allowAccess();
  // "submit" under a user's details.
  Q_INVOKABLE void submitUser();
  // The PIN dialog's "ok" with the typed PIN, and its "cancel".
  Q_INVOKABLE void answerPinDialog(const QString& pin);
  Q_INVOKABLE void cancelPinDialog();
  // The scanner error screen's "try_again" and "cancel".
  Q_INVOKABLE void retryScanner();
  Q_INVOKABLE void cancelScanner();

  // How many times the screen asked to leave (tests; the leave itself runs queued).
  int leaveRequests() const { return leaveRequests_; }

  // The validation of a read or a user; the real one runs the validator of the mode.
  struct ValidationRequest {
    Mode mode = Mode::none;
    QString badgeData;
    qint64 userId = -1;
    std::optional<QString> idExpirationDate;
    bool searched = false;
    bool randomDirection = false;
    bool enqueueServerRequest = true;
    // What the board-mode validator asks of this screen.
    OndrelValidationScreen boardScreen{};
  };
  using Validator = std::function<QCoro::Task<std::optional<UserActivityObject>>(ValidationRequest)>;
  // Tests replace the validators; an empty one restores them.
  static void setValidatorForTests(Validator validator);

  // The read's badge data holds biometric data (a comma; in the board modes only before a
  // template that is not a PIN's).
  static bool hasBiometricData(const QString& badgeData, Mode mode);

 Q_SIGNALS:
  void resultChanged();
  void pinDialogChanged();
  void badgeChanged();

 private:
  void parseData();
  QCoro::Task<void> validate(ValidationRequest request);
  void openDoorChooser(DeferredDoorSelectorArguments chooser);
  QCoro::Task<void> processPinValidation(UserActivityObject activity, QString pin);
  QCoro::Task<void> processReaderLogout(UserActivityObject activity, bool logout);
  QCoro::Task<void> overrideDenial(UserActivityObject activity);
  QCoro::Task<void> processQuestionnaireResult(UserActivityObject activity, QuestionnaireResult answers);
  void showResult(std::optional<UserActivityObject> result, bool startTimer);
  void setTimerAndValidationStatus(const std::optional<UserActivityObject>& result);
  void startTimer();
  void performPopBack();
  UserActivityObject parseUserInfo(const UserInfo& user) const;
  // Asks the fingerprint scanner whether it is ready; a read waiting for it is validated once it
  // is.
  QCoro::Task<void> checkForScannerError();
  void releaseScanner();
  bool biometricRead() const;
  OndrelValidationScreen boardScreen();
  QCoro::Task<std::optional<QString>> askPin();
  void closePinDialog(std::optional<QString> answer);
  // Chooses between the badge layout and the normal view for the result on screen.
  void chooseBadgeLayout();
  // Every change of what the screen shows goes out through here.
  void resultUpdated();
  QCoro::Task<void> prepareBadgeLayout(quint64 generation, UserActivityObject activity, QString layoutJson,
                                       QString query);
  void setBadge(const QString& state, BadgeLayoutData* layout = nullptr, const QString& errorText = {});

  enum class ResultState { idle, waiting, done, failed };

  ValidationScreenArguments arguments_;
  bool argumentsGiven_ = false;
  bool embedded_ = false;
  bool constructedFromHistory_ = false;
  ValidationDataType dataState_ = ValidationDataType::NOT_VALIDATED;
  ResultState resultState_ = ResultState::idle;
  std::optional<UserActivityObject> result_;
  QString errorText_;
  QuestionnaireStatus questionnaireStatus_ = QuestionnaireStatus::notRequired;
  QPointer<QuestionnaireState> questionnaire_;
  enum class ScannerState { undetermined, notReady, ready };
  ScannerState scannerState_ = ScannerState::undetermined;
  QString scannerErrorText_;
  bool checkingScanner_ = false;
  // The scanner answered ready: it is released when the screen goes.
  bool scannerInitialised_ = false;
  bool processing_ = false;
  QTimer displayTimer_;
  int displayTimeLeft_ = 0;
  int leaveRequests_ = 0;
  bool pinDialogOpen_ = false;
  // The answer the board-mode validator waits for while the PIN dialog is open.
  std::shared_ptr<QPromise<std::optional<QString>>> pinAnswer_;
  // The view of the result on screen, made again only after the result or its state changed.
  mutable std::optional<QVariantMap> view_;
  QString badgeState_;
  QPointer<BadgeLayoutData> badgeLayout_;
  QString badgeErrorText_;
  // A layout being prepared for an older result is dropped when it is ready.
  quint64 badgeGeneration_ = 0;
  bool spare_ = false;
};

}  // namespace ktr
