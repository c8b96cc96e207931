#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

namespace ktr {

// A load generator for trying a reader: at a period the operator chooses it publishes a read of
// a random badge of the local database on the badge-scan stream, of the type "TEST_DEBUG", as if
// a holder had presented it, so the page on top validates and records it like any read. Entry,
// exit and live validation take any badge; muster takes a badge in the running muster's hazard
// zones not mustered yet; every other mode takes none. Reads are dropped while scanning is
// disabled, like any read.
//
// Nothing of this build offers it to the operator: the main drawer's start/stop entry binds to
// `running` and stays hidden. One process-wide instance (QML: SendDebugActivitiesHelper); UI
// thread only.
class SendDebugActivitiesHelper : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

 public:
  static SendDebugActivitiesHelper& instance();

  // Asks for the period ("no_of_seconds_between_activities", at least 3 seconds) and starts the
  // generator; when it runs already, stops it instead.
  Q_INVOKABLE void startSendActivityTimer();
  QCoro::Task<void> start();
  Q_INVOKABLE void stopSendActivityTimer();
  bool isRunning() const { return !timer_.isNull(); }
  // The period of the running generator, in seconds; 0 when stopped.
  int periodSeconds() const;

  // One injection, as each tick runs it: the badge found for the current mode, published; empty
  // when none was (then nothing is published).
  QString injectOnce();

  // The monitored zones of the running muster, as ids separated by ","; the muster area sets it
  // at start-up. Unset: there is no muster, and a tick in muster mode injects nothing.
  void setMonitoredZones(std::function<QString()> monitoredZones) { monitoredZones_ = std::move(monitoredZones); }

  // Stopped, without monitored zones, as in a new process: for tests.
  void reset();

 Q_SIGNALS:
  void runningChanged();

 private:
  SendDebugActivitiesHelper() = default;

  QPointer<QTimer> timer_;
  std::function<QString()> monitoredZones_;
};

}  // namespace ktr
