#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/server/server_status.h"

namespace vane {
class Connectivity;
}

namespace ktr {

// Asks the server's utc_time every few seconds and decides from the answer whether the reader is
// connected, whether its clock agrees with the server's, whether its credential has expired and
// whether the server withdrew it. Results go to the callbacks given to `run`.
//
// States: idle (no timer), running (periodic timer), mismatch-stopped (a certificate mismatch
// is active; nothing restarts the checks until it is cleared).
// UI thread only.
class ServerStatusService {
 public:
  struct Callbacks {
    std::function<void()> onRequireCredentialReAuth;
    std::function<void(ServerStatus)> onServerStatusChanged;
    std::function<void(qint64 serverTimeMsSinceEpoch)> onServerTimeDifference;
    std::function<void()> onWipeData;
  };

  static ServerStatusService& instance();

  // Keeps the callbacks and restarts.
  void run(Callbacks callbacks);
  // Starts the timer with the stored interval unless one runs, the interval is 0 or less, or a
  // certificate mismatch is active.
  void restart();
  void stop();
  bool isRunning() const;
  // The interval of the running timer, in seconds.
  qint64 intervalSeconds() const;

  // Stops the checks until clearCertificateMismatch, and reports DISCONNECTED.
  void handleCertificateMismatch();
  void clearCertificateMismatch();
  bool isCertificateMismatchActive() const;

  // The platform's connectivity report (start-up gives the engine's plugin).
  void setConnectivity(std::shared_ptr<vane::Connectivity> connectivity);
  // True when the platform reports a mobile, Wi-Fi or Ethernet connection; false without a report.
  bool checkInternetConnection() const;

  // One status check, as a tick runs it. Public so that tests can run a check without waiting
  // for the timer.
  QCoro::Task<void> checkServer();

  // Stops the timer and forgets callbacks, interval and mismatch, as in a new process.
  void reset();

 private:
  ServerStatusService();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ktr
