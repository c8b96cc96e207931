#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QWebSocket>

#include "ktr_server_sync/server/websocket_service.h"

namespace ktr {

// The enrolment approval without a screen, which the native device-management side runs in the
// background: it finds the enrolment, registers the device as pending once per enrolment (with
// the managed-device flag on), listens on the approval socket, reconnects 5 s after the socket
// failed, and commits the decision. An approval stores the complete server settings, the
// credential and the pending-connect record, then asks the native side to launch the
// application; a denial is recorded. A message about another device is ignored: the device's own
// GUID is the one committed. UI thread only.
class MdmHeadlessApprovalRouter : public QObject {
  Q_OBJECT

 public:
  enum class RegistrationOutcome { failed, immediatelyApproved, pending };

  struct Collaborators {
    std::chrono::milliseconds reconnectDelay{5000};
    // Asks the native side to launch the application; throws when it cannot. Empty: the bridge's.
    std::function<QCoro::Task<void>()> launchApprovedApp;
  };

  static MdmHeadlessApprovalRouter& instance();
  void setCollaborators(Collaborators collaborators);
  // Stops listening and forgets everything, as in a new process.
  void reset();

  QCoro::Task<void> init();
  // True when the listener runs, was running or starting already, or the device was approved at
  // once; false without a complete enrolment or when the start failed (a reconnect follows).
  QCoro::Task<bool> startApprovalListener(QString guid, QString registrationToken, QString serverUrl,
                                          std::optional<int> websocketPort, std::optional<bool> websocketSsl);
  QCoro::Task<void> stopApprovalListener();

  // The enrolment: from the arguments when all three are given, else from PENDING_APPROVAL_CTX;
  // keys "server_url", "guid", "registration_token", "do_registration_first" and optionally
  // "register_path".
  static std::optional<QMap<QString, QString>> resolveApprovalContext(const QString& guid,
                                                                      const QString& registrationToken,
                                                                      const QString& serverUrl);

  bool isInitialised() const { return initialised_; }
  bool isListening() const { return channel_ != nullptr; }
  bool isStopped() const { return stopped_; }
  bool isReconnectPending() const { return reconnectTimer_.isActive(); }

 private:
  MdmHeadlessApprovalRouter();
  QCoro::Task<RegistrationOutcome> registerPendingIfNeeded(QString guid, QString registerPath,
                                                           QString registrationToken, QString serverUrl);
  QCoro::Task<void> openSocket(QString guid, QString registrationToken, QString serverUrl,
                               std::optional<int> websocketPort, std::optional<bool> websocketSsl);
  void onSocketEnded(std::optional<int> websocketPort, std::optional<bool> websocketSsl);
  void dropChannel();
  void cancelAttempt();
  QCoro::Task<void> handleApprovalMessage(QString serverUrl, QString guid, QString text);
  QCoro::Task<void> commitApproved(QString credential, QString guid, qint64 readerId, QString serverUrl);
  QCoro::Task<void> commitDenied(std::optional<QString> denialReason, QString guid, QString serverUrl);
  void scheduleReconnect(std::optional<int> websocketPort, std::optional<bool> websocketSsl);

  Collaborators collaborators_;
  std::unique_ptr<QWebSocket> channel_;
  std::shared_ptr<WebSocketService::ConnectAttempt> attempt_;  // the connection under way
  QTimer reconnectTimer_;
  std::optional<int> reconnectPort_;
  std::optional<bool> reconnectSsl_;
  QString serverUrl_;
  QString guid_;
  QString registrationToken_;
  QString contextKey_;
  bool registered_ = false;
  bool stopped_ = false;
  bool starting_ = false;
  bool initialised_ = false;
  quint64 generation_ = 0;  // counts resets: a start begun before one ends without a trace
};

}  // namespace ktr
