#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "keltrin2/base/page_state.h"

namespace ktr {

// The operator login screen (route "/login"): the mode banner asks for a badge, a badge whose
// holder may log in to the reader makes that holder the operator and opens the screen of the
// current mode; a refused badge turns the banner red with "invalid_badge" for the profile's
// result display time, rounded up to the next half second, plus half a second.
//
// One login is validated at a time: a badge read while one is being validated is dropped, so two
// quick reads never log two operators in. Reads arrive only in the modes a login leads to (the
// current mode of the reader); in any other mode they are ignored without sound or message. A new
// reader profile that switches login off leaves for the screen of the current mode. UI thread only.
class LoginPageState : public PageState {
  Q_OBJECT
  // The last badge was refused and its message is still shown.
  Q_PROPERTY(bool invalid READ isInvalid NOTIFY invalidChanged)
  // The banner's prompt as a key of the tables: "present_badge_to_login" or "invalid_badge".
  Q_PROPERTY(QString promptKey READ promptKey NOTIFY invalidChanged)
  Q_PROPERTY(bool validating READ isValidating NOTIFY validatingChanged)

 public:
  static constexpr int kTickMs = 500;
  static constexpr unsigned kWaitingColor = 0xFF0E17B6;

  // Starts a periodic timer of `intervalMs` that calls `tick`; dropping the handle stops it (and
  // no tick follows). Tests give their own to step the result display through its half seconds.
  using Ticker = std::function<std::shared_ptr<void>(int intervalMs, std::function<void()> tick)>;
  // An empty one restores the real timers.
  static void setTickerForTests(Ticker ticker);

  explicit LoginPageState(QObject* parent = nullptr);
  ~LoginPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  Mode getRecordMode() const override { return Mode::login; }
  void onBadgeScan(const BadgeScanData& scan) override;

  // The base start, then the scanner sled by the profile and the reaction to new profiles. Once;
  // the QML object's completion calls it.
  void start();
  void componentComplete() override { start(); }

  // Whether a badge read is taken while the reader's current mode is `mode`.
  static bool acceptsScansIn(Mode mode);

  bool isInvalid() const { return invalid_; }
  QString promptKey() const;
  bool isValidating() const { return validating_; }
  bool resultTimerRunning() const { return resultTimer_ != nullptr; }
  int remainingDisplayMs() const { return remainingMs_; }

 Q_SIGNALS:
  void invalidChanged();
  void validatingChanged();

 private:
  static QCoro::Task<void> login(QPointer<LoginPageState> self, QString badge);
  void onProfileChanged();
  void setInvalid(bool invalid);
  void setValidating(bool validating);
  void startResultDisplayTimer();
  void cancelResultDisplayTimer();
  void onResultTick();

  bool started_ = false;
  bool invalid_ = false;
  bool validating_ = false;
  int remainingMs_ = 0;
  std::shared_ptr<void> resultTimer_;
};

}  // namespace ktr
