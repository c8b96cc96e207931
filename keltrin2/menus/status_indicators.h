#pragma once

#include <QColor>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/server/server_status.h"

namespace ktr {

class ReaderProfileModel;

namespace indicator_rules {

// The connection indicator's icon ("idle", "disconnected", "uploading", "downloading") and its
// colour.
struct ConnectionLook {
  QString icon;
  QColor color;
  // A disconnection inside the profile's offline buffer: the buffer timer is to start.
  bool startsBuffer = false;
  friend bool operator==(const ConnectionLook&, const ConnectionLook&) = default;
};
// The colours of the profile's custom connection colours, when it uses them.
struct ConnectionColors {
  QColor connected;
  QColor disconnected;
  QColor offlineBuffer;
};
ConnectionLook connectionLook(ServerStatus status, const std::optional<ConnectionColors>& customColors,
                              qint64 offlineBufferSeconds, bool bufferElapsed);
// An icon's own colour (the indicators' icons are drawn in one colour).
QColor ownColor(const QString& icon);

// The GPS icon's colour.
QColor gpsColor(GPSStatus status, bool doorsFollowGps);

// The Bluetooth band: "connected", "disconnected" or "" (none), and its text.
QString bleBand(bool connected, const QString& corvitagPreference, const QString& noneSelectedPreference);

}  // namespace indicator_rules

// The connection of the Bluetooth LE badge reader, as the drawer's band follows it: the start-up
// installs the program's ConnectionProvider behind it (BleReaderLink). Without one the band reads
// "disconnected".
class BleReaderConnection : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool connected() const = 0;
  // The battery in percent, once known (while connected).
  virtual std::optional<int> batteryLevel() const = 0;
  virtual bool charging() const = 0;

  static std::shared_ptr<BleReaderConnection> current();
  static void install(std::shared_ptr<BleReaderConnection> connection);

 Q_SIGNALS:
  void changed();
};

// The number of activities waiting for upload, one for every connection indicator of the
// process. The database keeps the count beside the queue (one row read, however long the reader
// has been offline); the indicators of one turn of the event loop (the page shown for a read and
// the page it replaced have one each) still share one read. UI thread only.
class WaitingActivityCount {
 public:
  static WaitingActivityCount& instance();
  // The last count, none before the first.
  std::optional<int> lastCount() const { return count_; }
  // The count as of this turn of the event loop: counted now unless it was counted in this turn.
  int current();
  // The next indicator counts before it shows a number (tests with a database of their own).
  void forget();

 private:
  std::optional<int> count_;
  bool countedThisTurn_ = false;
};

// The link to the server (ConnectionStatusWidget.qml): icon, colour, the count of activities
// waiting for upload, and a tap for a manual synchronisation. An indicator built while a count is
// known shows that count and counts again on the next turn of the event loop: a page is drawn
// without a scan of the queue on its way (the result page is built for every read). UI thread
// only.
class ConnectionStatusState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY changed)
  Q_PROPERTY(qreal iconSize READ iconSize NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(QColor iconColor READ iconColor NOTIFY changed)
  Q_PROPERTY(int waitingCount READ waitingCount NOTIFY changed)

 public:
  // Starts a one-shot timer of `ms` that runs `fire`; dropping the handle cancels it.
  using TimerFactory = std::function<std::shared_ptr<void>(int ms, std::function<void()> fire)>;
  // Tests give their own timers; an empty one restores the real ones.
  static void setTimerFactoryForTests(TimerFactory factory);

  explicit ConnectionStatusState(QObject* parent = nullptr);
  ~ConnectionStatusState() override;

  QSizeF size() const { return size_; }
  void setSize(const QSizeF& size);
  qreal iconSize() const;
  QString icon() const { return look_.icon; }
  QColor iconColor() const { return look_.color; }
  int waitingCount() const { return waitingCount_; }
  bool bufferTimerRunning() const { return timerRunning_; }

  Q_INVOKABLE void tap();
  // Builds the look again from the current status, profile and queue.
  void rebuild();

 Q_SIGNALS:
  void changed();

 private:
  // The icon and its colour for the current status and profile.
  indicator_rules::ConnectionLook lookNow() const;
  void startBufferTimer(qint64 seconds);
  // One rebuild on the next turn of the event loop for any number of announcements in this one.
  void scheduleRebuild();

  QSizeF size_;
  // The stream's latest status (its last value before the first).
  ServerStatus status_ = ServerStatus::DISCONNECTED;
  indicator_rules::ConnectionLook look_;
  int waitingCount_ = 0;
  bool bufferElapsed_ = false;
  bool timerRunning_ = false;
  bool rebuildScheduled_ = false;
  std::shared_ptr<void> timer_;
  std::shared_ptr<void> subscription_;
};

// The Bluetooth LE reader's band at the foot of the main drawer (BleStatusBar.qml).
class BleStatusBarState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString band READ band NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool batteryVisible READ batteryVisible NOTIFY changed)
  Q_PROPERTY(int batteryLevel READ batteryLevel NOTIFY changed)
  Q_PROPERTY(bool charging READ charging NOTIFY changed)

 public:
  explicit BleStatusBarState(QObject* parent = nullptr);
  QString band() const;
  QString text() const;
  bool batteryVisible() const;
  int batteryLevel() const;
  bool charging() const;

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<BleReaderConnection> connection_;
  QString corvitag_;
  QString noneSelected_;
};

// The GPS icon of the options bar (GpsStatusWidget.qml): its colour follows GPSStatusStream.
class GpsStatusState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor iconColor READ iconColor NOTIFY changed)

 public:
  explicit GpsStatusState(QObject* parent = nullptr);
  QColor iconColor() const;

 Q_SIGNALS:
  void changed();

 private:
  GPSStatus status_;
  std::shared_ptr<void> subscription_;
};

}  // namespace ktr
