#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/validation_results.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/validation/live_validation.h"

namespace ktr {

// What the customer's live-validation view shows, from its inputs.
namespace live_view {

// The three lamps, top (red) to bottom (green), lit for a live status.
std::array<bool, 3> statusLamps(LiveValidationStatus status);
// The battery badge's icon: charging, above 59, above 19, else (also without a level) empty.
QString batteryIcon(std::optional<int> level, bool charging);
// The level followed by "%"; empty without one.
QString batteryText(std::optional<int> level);

}  // namespace live_view

// The live-validation result screen's state ("LiveValidationResultPage"): it hands one read to the
// live validator, runs the fingerprint and PIN steps the decision asks for, lets the validator
// finish the outcome, shows it for 20 seconds and returns to the live-validation screen. A read
// that arrives while an outcome is shown starts over on the same screen; reads and taps while a
// step is awaited are ignored.
//
// Every asynchronous step belongs to the read it was started for: a later read or leaving the
// screen makes its late result count for nothing. UI thread only.
class LiveValidationResultPageState : public PageState {
  Q_OBJECT
  // "validating", "error", "content".
  Q_PROPERTY(QString viewState READ viewState NOTIFY resultChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY resultChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY resultChanged)
  Q_PROPERTY(QVariantList lamps READ lamps NOTIFY resultChanged)
  Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY resultChanged)
  // The holder's combined picture as a data URL; empty without one.
  Q_PROPERTY(QString pictureUrl READ pictureUrl NOTIFY resultChanged)
  Q_PROPERTY(int gender READ gender NOTIFY resultChanged)
  Q_PROPERTY(bool genderFilter READ genderFilter CONSTANT)
  Q_PROPERTY(bool showFingerprintCancel READ showFingerprintCancel NOTIFY resultChanged)
  Q_PROPERTY(bool showPinPad READ showPinPad NOTIFY resultChanged)
  // Bumped each time the pad is shown afresh: the pad clears its entry.
  Q_PROPERTY(int padGeneration READ padGeneration NOTIFY resultChanged)
  Q_PROPERTY(int padSecondsLeft READ padSecondsLeft NOTIFY padChanged)
  Q_PROPERTY(bool entrySelected READ entrySelected NOTIFY resultChanged)
  Q_PROPERTY(bool selectorEnabled READ selectorEnabled NOTIFY resultChanged)
  Q_PROPERTY(QString batteryIcon READ batteryIcon CONSTANT)
  Q_PROPERTY(QString batteryText READ batteryText CONSTANT)

 public:
  // How long things take; tests shorten them.
  struct Timings {
    std::chrono::milliseconds reset = std::chrono::seconds(20);
    std::chrono::milliseconds retryPause = std::chrono::milliseconds(500);
    std::chrono::milliseconds padTick = std::chrono::seconds(1);
  };
  static void setTimingsForTests(std::optional<Timings> timings);
  static constexpr int kPadSeconds = 20;

  explicit LiveValidationResultPageState(QObject* parent = nullptr);
  ~LiveValidationResultPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  Mode getRecordMode() const override { return arguments_.mode; }
  void onBadgeScan(const BadgeScanData& scan) override;

  // The arguments to use instead of the route's; before the state starts.
  void setArguments(ValidationScreenArguments arguments);
  void start();
  void componentComplete() override { start(); }

  QString viewState() const;
  QString errorText() const { return errorText_; }
  QString statusText() const;
  QVariantList lamps() const;
  QByteArray picture() const { return shown_ && shown_->picture ? *shown_->picture : QByteArray(); }
  bool hasPicture() const { return !picture().isEmpty(); }
  QString pictureUrl() const;
  int gender() const { return shown_ ? int(shown_->gender) : -1; }
  bool genderFilter() const { return readerProfile().enableGenderFilter(); }
  bool showFingerprintCancel() const;
  bool showPinPad() const;
  int padGeneration() const { return padGeneration_; }
  int padSecondsLeft() const { return padSecondsLeft_; }
  bool entrySelected() const { return arguments_.mode != Mode::liveValidationExit; }
  bool selectorEnabled() const { return !isWaiting() && bool(arguments_.onToggleMode); }
  QString batteryIcon() const { return live_view::batteryIcon(batteryLevel_, charging_); }
  QString batteryText() const { return live_view::batteryText(batteryLevel_); }

  const std::optional<UserActivityObject>& shown() const { return shown_; }
  const ValidationScreenArguments& arguments() const { return arguments_; }
  ValidationStatus finalStatus() const { return finalStatus_; }
  bool isWaiting() const;
  bool resetTimerRunning() const { return resetTimer_.isActive(); }
  int leaveRequests() const { return leaveRequests_; }
  int validations() const { return validations_; }

  // --- Operator actions ---------------------------------------------------------------------------
  // A tap on the body: leaves once the outcome is final.
  Q_INVOKABLE void tapBody();
  Q_INVOKABLE void back();
  Q_INVOKABLE void cancelFingerprint();
  // The pad's confirm with what was typed, its cancel.
  Q_INVOKABLE void confirmPin(const QString& pin);
  Q_INVOKABLE void cancelPin();
  // The entry/exit selector.
  Q_INVOKABLE void updateMode(bool entry);

  // The timers' own steps (tests call them in place of waiting).
  void padTick();
  void resetTimerFired();

 Q_SIGNALS:
  void resultChanged();
  void padChanged();

 private:
  void parseData();
  QCoro::Task<void> validate(quint64 generation, QString badgeData);
  void proceed();
  QCoro::Task<void> fingerprintStep(quint64 generation);
  QCoro::Task<void> processPinValidation(QString pin, bool timeout, bool cancelled);
  void handleFinishValidation();
  QCoro::Task<void> finish(quint64 generation);
  void showPad();
  void stopPad();
  void showFinal(UserActivityObject activity);
  void showAsError(UserActivityObject activity);
  void startResetTimer();
  void leave();
  QCoro::Task<bool> pause(quint64 generation);
  std::unique_ptr<LiveValidation> makeValidator() const;
  bool current(quint64 generation) const { return generation == generation_ && isMounted(); }

  ValidationScreenArguments arguments_;
  bool argumentsGiven_ = false;
  std::unique_ptr<LiveValidation> validator_;
  ValidationDataType dataState_ = ValidationDataType::NOT_VALIDATED;
  ValidationStatus finalStatus_ = ValidationStatus::NOT_VALIDATED;
  std::optional<UserActivityObject> shown_;
  bool validating_ = false;
  bool failed_ = false;
  QString errorText_;
  bool pinRetry_ = false;
  bool fingerprintRetry_ = false;
  bool fingerprintRunning_ = false;
  bool finishing_ = false;
  quint64 generation_ = 0;
  QTimer resetTimer_;
  QTimer padTimer_;
  int padSecondsLeft_ = kPadSeconds;
  int padGeneration_ = 0;
  std::optional<int> batteryLevel_;
  bool charging_ = false;
  int leaveRequests_ = 0;
  int validations_ = 0;
};

}  // namespace ktr
