#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/base/page_state.h"

#include <QWebSocket>

namespace ktr {

// The screen a managed reader shows while its enrolment waits for an administrator (route
// "/approval_waiting"). It may first register the device as pending, then learns the decision
// from the approval socket or by polling, and on approval stores the issued credential and reader
// id and hands over to reader setup, which connects the reader. The operator can only wait.
//
// Its enrolment (server address, registration token, GUID, poll interval and time-out in seconds,
// whether to register first) is the argument of its page: the token never reaches QML. A message
// about another device is ignored; the server's data_update_freq counts in minutes, as the
// command polling reads it; one poll runs at a time; the approval is stored before the screen
// leaves. A denial is not acted on: the screen keeps waiting. UI thread only.
class ApprovalWaitingPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

 public:
  static constexpr int kToastRepeatMs = 3000;

  explicit ApprovalWaitingPageState(QObject* parent = nullptr);
  ~ApprovalWaitingPageState() override;

  Mode getRecordMode() const override { return Mode::none; }
  // No reading screen lies behind this one until the reader is set up.
  const char* noReadsRefusalKey() const override { return "read_refused_reader_not_set_up"; }

  // The enrolment; read from the page's argument when not given before start().
  void configure(const QVariantMap& enrolment);
  // Starts waiting once (the QML object's completion calls it).
  Q_INVOKABLE void start();
  void componentComplete() override;

  QString statusText() const { return statusText_; }
  bool isApproved() const { return approved_; }
  bool isPolling() const { return polling_; }
  bool hasSocket() const { return socket_ != nullptr; }
  int pollIntervalMs() const { return pollIntervalMs_; }
  std::optional<qint64> readerIdHint() const { return readerIdHint_; }

  // The clock of the toasts' repetition rule (milliseconds); tests set their own.
  static void setClockForTests(std::function<qint64()> clock);

 Q_SIGNALS:
  void statusTextChanged();

 private:
  using Self = QPointer<ApprovalWaitingPageState>;
  enum class Registration { failed, immediatelyApproved, pending };

  void setStatus(const QString& text);
  void hydrateTransportHints();
  void startPolling();
  void pollTick();
  void onWsMessage(const QString& text);
  void onWsEnded();
  void closeSocket();
  void leaveFor(const QString& route);

  static QCoro::Task<void> run(Self self);
  static QCoro::Task<Registration> registerPending(Self self);
  static QCoro::Task<bool> startApprovalWebSocket(Self self);
  static QCoro::Task<void> pollOnce(Self self);
  static QCoro::Task<void> onApproved(Self self, QString credential, qint64 readerId);

  QString serverUrl_;
  QString registrationToken_;
  QString guid_;
  int pollIntervalMs_ = 3000;
  int timeoutMs_ = 180000;
  bool registerFirst_ = false;
  bool configured_ = false;
  bool started_ = false;

  std::unique_ptr<QWebSocket> socket_;
  QTimer pollTimer_;
  QTimer timeoutTimer_;
  bool approved_ = false;
  QString statusText_;
  std::optional<qint64> readerIdHint_;
  bool useSocket_ = true;
  QString lastToastText_;
  std::optional<qint64> lastToastAtMs_;
  bool polling_ = false;
  bool pollInFlight_ = false;
};

}  // namespace ktr
