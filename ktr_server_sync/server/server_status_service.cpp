#include "ktr_server_sync/server/server_status_service.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/websocket_hooks.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

// A reply whose body does not carry a readable server time.
class MalformedServerTime : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server writes its clock as "yyyy-MM-dd HH:mm:ss" with or without ".SSS"; a fraction of any
// length is read as a fraction of a second and kept to the millisecond.
QDateTime parseServerTimeUtc(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) throw MalformedServerTime("server time does not match its pattern");
  int milliseconds = 0;
  if (match.hasCaptured(7)) {
    const QString fraction = QString(match.captured(7) + QStringLiteral("00")).left(3);
    milliseconds = fraction.toInt();
  }
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
  if (!date.isValid() || !time.isValid()) throw MalformedServerTime("server time out of range");
  return QDateTime(date, time, QTimeZone::utc());
}

// The server clock in a `utc_time` body such as "Time: 2024-05-01 10:20:30.123<br>": the text
// between the first ":" and the first "<" after the third one.
QDateTime serverTimeFromBody(const QString& body) {
  const QStringList parts = body.split(QLatin1Char(':'));
  if (parts.size() < 4) throw MalformedServerTime("server time body has fewer than three colons");
  const QString& seconds = parts.at(3);
  const qsizetype tag = seconds.indexOf(QLatin1Char('<'));
  const QString secondsPart = tag < 0 ? seconds : seconds.left(tag);
  const QString text = QString(parts.at(1) + QLatin1Char(':') + parts.at(2) + QLatin1Char(':') + secondsPart).trimmed();
  return parseServerTimeUtc(text);
}

// Store writes whose result nobody waits for still run to their end; a failure only reaches the
// console.
void startDetached(QCoro::Task<bool> write, const char* what) {
  [](QCoro::Task<bool> pending, const char* label) -> QCoro::Task<void> {
    try {
      if (!co_await std::move(pending)) {
        qCWarning(lcServer).noquote() << "ServerStatusService - could not store" << label;
      }
    } catch (const std::exception& error) {
      qCWarning(lcServer).noquote() << "ServerStatusService - could not store" << label << ":" << error.what();
    } catch (...) {
      qCWarning(lcServer).noquote() << "ServerStatusService - could not store" << label;
    }
  }(std::move(write), what);
}

// The interval in the store, or the default while the store is not open yet.
qint64 storedInterval() {
  try {
    return ServerDetails::instance().getServerConnectionCheckTimeInterval();
  } catch (const std::exception&) {
    return ServerDetails::kDefaultConnectionCheckInterval;
  }
}

}  // namespace

struct ServerStatusService::State {
  QPointer<QTimer> timer;
  qint64 intervalSeconds = ServerDetails::kDefaultConnectionCheckInterval;
  bool intervalRead = false;
  Callbacks callbacks;
  bool certificateMismatch = false;
  std::shared_ptr<vane::Connectivity> connectivity;
  // Bumped by reset: a check that was running then belongs to an earlier world and must not
  // call the callbacks of the new one.
  quint64 generation = 0;

  ~State() { delete timer.data(); }

  // Cancels the timer; it is deleted later because this may run inside its own tick.
  void dropTimer() {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
    timer.clear();
  }

  // A periodic timer with `intervalSeconds`, none when that is 0 or less.
  void restartTimer(ServerStatusService& service) {
    dropTimer();
    if (intervalSeconds <= 0) return;
    // Owned by the application when there is one, so it never outlives the event loop.
    auto* next = new QTimer(QCoreApplication::instance());
    next->setInterval(std::chrono::seconds(intervalSeconds));
    QObject::connect(next, &QTimer::timeout, next, [this, &service, next] { onTick(service, next); });
    timer = next;
    next->start();
  }

  void onTick(ServerStatusService& service, QTimer* ticking) {
    qCInfo(lcServer).noquote() << "[" + QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                                      "] Running periodic ServerStatusService";
    if (timer != ticking) {
      ticking->stop();
      ticking->deleteLater();
      return;
    }
    // Not awaited: a slow check may still run when the next tick starts another. The task frees
    // itself when it ends, and checkServer lets no exception out.
    service.checkServer();
  }
};

ServerStatusService::ServerStatusService() : state_(std::make_unique<State>()) {}

ServerStatusService& ServerStatusService::instance() {
  static ServerStatusService service;
  return service;
}

void ServerStatusService::reset() {
  state_->dropTimer();
  const quint64 generation = state_->generation + 1;
  state_ = std::make_unique<State>();
  state_->generation = generation;
}

void ServerStatusService::run(Callbacks callbacks) {
  state_->callbacks = std::move(callbacks);
  restart();
}

void ServerStatusService::restart() {
  if (state_->certificateMismatch) {
    qCInfo(lcServer).noquote() << "ServerStatusService - restart ignored (certificate mismatch active)";
    return;
  }
  if (isRunning()) return;
  state_->intervalSeconds = storedInterval();
  state_->intervalRead = true;
  state_->restartTimer(*this);
}

void ServerStatusService::stop() {
  if (!state_->timer) return;
  state_->dropTimer();
  qCInfo(lcServer).noquote() << "ServerStatusService - stopped";
}

bool ServerStatusService::isRunning() const { return state_->timer && state_->timer->isActive(); }

qint64 ServerStatusService::intervalSeconds() const {
  return state_->intervalRead ? state_->intervalSeconds : storedInterval();
}

void ServerStatusService::handleCertificateMismatch() {
  if (state_->certificateMismatch) {
    qCInfo(lcServer).noquote() << "ServerStatusService - certificate mismatch already active";
    return;
  }
  state_->certificateMismatch = true;
  stop();
  const auto onStatus = state_->callbacks.onServerStatusChanged;
  if (onStatus) {
    try {
      onStatus(ServerStatus::DISCONNECTED);
    } catch (...) {
      // The mismatch stands whatever a listener does with the news.
    }
  }
  try {
    ServerStatusStream::instance().setServerStatus(ServerStatus::DISCONNECTED);
  } catch (...) {
    // Likewise for the stream's listeners.
  }
}

void ServerStatusService::clearCertificateMismatch() {
  if (!state_->certificateMismatch) return;
  state_->certificateMismatch = false;
  restart();
}

bool ServerStatusService::isCertificateMismatchActive() const { return state_->certificateMismatch; }

void ServerStatusService::setConnectivity(std::shared_ptr<vane::Connectivity> connectivity) {
  state_->connectivity = std::move(connectivity);
}

bool ServerStatusService::checkInternetConnection() const {
  return state_->connectivity && state_->connectivity->isOnline();
}

namespace {

// Reports without letting a listener's failure go further: the check has already failed.
void reportQuietly(const std::function<void(ServerStatus)>& onStatus, ServerStatus status) {
  if (!onStatus) return;
  try {
    onStatus(status);
  } catch (...) {
    // Nothing further to tell anyone: the next tick reports again.
  }
}

}  // namespace

QCoro::Task<void> ServerStatusService::checkServer() {
  // 1. Nothing to report to.
  if (!state_->callbacks.onServerStatusChanged || !state_->callbacks.onServerTimeDifference) {
    qCInfo(lcServer).noquote() << "ServerStatusService - Callbacks not initialized (LateError), skipping check.";
    co_return;
  }
  const quint64 generation = state_->generation;
  // A copy: a listener that calls `run` again must not destroy the function it is running in.
  Callbacks callbacks = state_->callbacks;

  try {
    // 2. The interval follows the store; a change costs this tick its check.
    const qint64 interval = ServerDetails::instance().getServerConnectionCheckTimeInterval();
    const qint64 inUse = intervalSeconds();
    if (interval != inUse) {
      qCInfo(lcServer).noquote() << "Interval changed from " + QString::number(inUse) + " to " +
                                        QString::number(interval) + ", restarting timer...";
      state_->intervalSeconds = interval;
      state_->intervalRead = true;
      if (interval <= 0) {
        stop();
      } else if (isRunning()) {
        // Only a running service has a timer to move: a check started by hand must not start
        // one, least of all while a certificate mismatch holds the checks.
        state_->restartTimer(*this);
      }
      co_return;
    }

    // 3. Ask the server, timing the round trip.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    const ServerResponse response = co_await ServerChecker::instance().getServerResponse();
    const qint64 t1 = QDateTime::currentMSecsSinceEpoch();
    // A reset while the request ran (tests build a new world) leaves this check without an owner.
    if (state_->generation != generation) co_return;
    callbacks = state_->callbacks;
    if (!callbacks.onServerStatusChanged || !callbacks.onServerTimeDifference) co_return;

    // 4. A certificate the reader does not accept: stop everything until it is resolved.
    if (response.statusCode == 495) {
      qCWarning(lcServer).noquote()
          << "ServerStatusService - certificate mismatch detected by checker; stopping services";
      handleCertificateMismatch();
      try {
        co_await WebSocketHooks::runHandleCertificateMismatch();
      } catch (...) {
        // The stream's own trouble; nothing more for the status service to do.
      }
      co_return;
    }

    // 5. The server read its clock about half-way through the round trip.
    const qint64 halfRequestMs = qAbs(t0 - t1) / 2;

    // 6.
    if (response.statusCode != 200) {
      callbacks.onServerStatusChanged(ServerStatus::DISCONNECTED);
      co_return;
    }

    // 7. The server withdrew the credential. Over plain http anyone on the path can say so, so
    // the host goes to the console to trace an unexpected wipe. Never the body.
    if (response.body.contains(QStringLiteral("invalid credential"))) {
      qCWarning(lcServer).noquote() << "ServerStatusService - WIPE_DEVICE";
      qCWarning(lcServer).noquote() << "ServerStatusService - wipe requested by the server at " +
                                           QUrl(ServerDetails::instance().getServerUrl()).host();
      if (callbacks.onWipeData) callbacks.onWipeData();
      co_return;
    }

    // 8. The server's clock.
    const qint64 serverMs = serverTimeFromBody(response.body).toMSecsSinceEpoch() + halfRequestMs;

    // 9. Clock agreement.
    auto& details = ServerDetails::instance();
    const qint64 difference = serverMs - QDateTime::currentMSecsSinceEpoch();
    const bool clockAgrees = qAbs(difference) <= details.getMaxTimeDifferenceMs();
    if (clockAgrees) {
      callbacks.onServerStatusChanged(ServerStatus::CONNECTED);
    } else {
      callbacks.onServerTimeDifference(serverMs);
      callbacks.onServerStatusChanged(ServerStatus::DISCONNECTED);
    }

    // 10. Credential expiry. A clock out of tolerance keeps the reader DISCONNECTED: a credential
    // that is still valid must not report it connected again within the same check.
    const qint64 reAuthMinutes = details.getReAuthTime();
    if (reAuthMinutes > 0) {
      const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
      const qint64 lastAuthMs = details.getLastAuthTime();
      // The last authentication counts in whole seconds.
      const qint64 sinceMs = lastAuthMs >= 1 ? nowMs - (lastAuthMs - lastAuthMs % 1000) : 0;
      const qint64 minutes = sinceMs / 60000;  // truncated toward zero
      if (qAbs(minutes) < reAuthMinutes) {
        if (clockAgrees) callbacks.onServerStatusChanged(ServerStatus::CONNECTED);
      } else {
        qCInfo(lcServer).noquote() << "ServerStatusService - CREDENTIAL_RE_AUTH";
        startDetached(details.clearDeviceCredential(), "the cleared credential");
        startDetached(details.setCredentialReAuth(true), "invalid_credentials");
        if (callbacks.onRequireCredentialReAuth) callbacks.onRequireCredentialReAuth();
        callbacks.onServerStatusChanged(ServerStatus::DISCONNECTED);
      }
    }

    // 11.
    startDetached(details.setLastSyncedTime(QDateTime::currentMSecsSinceEpoch()), "the last synced time");
  } catch (const MalformedServerTime&) {
    // 12. Any failure leaves the reader disconnected until the next tick.
    qCWarning(lcServer).noquote() << "ServerStatusService - FormatException";
    reportQuietly(callbacks.onServerStatusChanged, ServerStatus::DISCONNECTED);
  } catch (const std::exception& error) {
    qCWarning(lcServer).noquote() << "ServerStatusService - Unknown Exception: " +
                                         redactSecrets(QString::fromUtf8(error.what()));
    reportQuietly(callbacks.onServerStatusChanged, ServerStatus::DISCONNECTED);
  } catch (...) {
    qCWarning(lcServer).noquote() << "ServerStatusService - Unknown Exception: unknown error";
    reportQuietly(callbacks.onServerStatusChanged, ServerStatus::DISCONNECTED);
  }
}

}  // namespace ktr
