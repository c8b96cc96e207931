/*
 * Turns the server status, the GPS status and the Bluetooth reader's connection into the icons,
 * colours and texts that QML binds to. The indicator_rules functions decide from their arguments
 * alone; the state objects gather those arguments and signal changes. A server status event only
 * stores the status and schedules a rebuild, which reads the shared waiting count, works out the
 * look and may start the offline buffer timer, whose firing rebuilds once more. The timer factory,
 * the installed reader connection and the waiting count are shared by the whole process.
 */
#include "keltrin2/menus/status_indicators.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <exception>

#include "corvitag_ble/utils/corvitag_ble_pref.h"
#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

namespace {

const QColor kGrey(0x9E, 0x9E, 0x9E);

ConnectionStatusState::TimerFactory& timerFactoryOverride() {
  static ConnectionStatusState::TimerFactory factory;
  return factory;
}

// The returned handle owns the timer, so dropping it deletes the QTimer and cancels the callback.
// The timer is also its own connection context, which ties the callback's life to it.
std::shared_ptr<void> startOneShot(int ms, std::function<void()> fire) {
  if (const auto& factory = timerFactoryOverride()) return factory(ms, std::move(fire));
  auto timer = std::make_shared<QTimer>();
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
  timer->start(ms);
  return timer;
}

std::shared_ptr<BleReaderConnection>& installedBle() {
  static std::shared_ptr<BleReaderConnection> connection;
  return connection;
}

}  // namespace

// --- Rules ------------------------------------------------------------------------------------

namespace indicator_rules {

QColor ownColor(const QString& icon) {
  if (icon == s("disconnected")) return QColor(0xE5, 0x39, 0x35);
  if (icon == s("uploading") || icon == s("downloading")) return QColor(0x1E, 0x88, 0xE5);
  if (icon == s("gps")) return QColor(0x1E, 0x88, 0xE5);
  return QColor(0x43, 0xA0, 0x47);  // idle: connected
}

// Example with custom colours and a buffer of 30 seconds: a disconnection first gives the "idle"
// icon in the offlineBuffer colour with startsBuffer set; with bufferElapsed true it gives the
// "disconnected" icon in the disconnected colour. A buffer of 0 gives the latter at once.
ConnectionLook connectionLook(ServerStatus status, const std::optional<ConnectionColors>& customColors,
                              qint64 offlineBufferSeconds, bool bufferElapsed) {
  const auto own = [](const char* icon) { return ConnectionLook{s(icon), ownColor(s(icon)), false}; };
  // Without custom colours the buffer plays no part: a disconnection shows immediately, and the
  // two completed states fall to "idle" by the default.
  if (!customColors) {
    switch (status) {
      case ServerStatus::DISCONNECTED:
        return own("disconnected");
      case ServerStatus::UPLOADING:
        return own("uploading");
      case ServerStatus::DOWNLOADING:
        return own("downloading");
      default:
        return own("idle");
    }
  }
  switch (status) {
    case ServerStatus::CONNECTED:
    case ServerStatus::UPLOADING_COMPLETE:
    case ServerStatus::DOWNLOADING_COMPLETE:
      return {s("idle"), customColors->connected, false};
    case ServerStatus::UPLOADING:
      // ConnectionColors has no colour for a running transfer, so both transfers keep the icon's
      // own blue.
      return own("uploading");
    case ServerStatus::DOWNLOADING:
      return own("downloading");
    case ServerStatus::DISCONNECTED:
      if (offlineBufferSeconds < 1 || bufferElapsed) return {s("disconnected"), customColors->disconnected, false};
      return {s("idle"), customColors->offlineBuffer, true};
    default:
      return own("idle");
  }
}

QColor gpsColor(GPSStatus status, bool doorsFollowGps) {
  // The cases below go by the enumerators' numeric values, so reordering GPSStatus would change
  // the colours without a compile error.
  const int position = int(status);
  if (!doorsFollowGps) return status == GPSStatus::GPS_LOCATION_DEFAULT ? kGrey : ownColor(s("gps"));
  switch (position) {
    case 0:
    case 5:
      return kGrey;
    case 2:
      return QColor(0x43, 0xA0, 0x47);
    case 3:
      return QColor(0xFB, 0x8C, 0x00);
    case 4:
      return QColor(0xE5, 0x39, 0x35);
    default:
      return Qt::black;
  }
}

QString bleBand(bool connected, const QString& corvitagPreference, const QString& noneSelectedPreference) {
  // A live connection wins over both preferences. Without one, "Yes" and an empty second
  // preference give "disconnected", while "Yes" and "yes" give no band. The comparisons are
  // case-sensitive.
  if (connected) return s("connected");
  if (corvitagPreference == s("Yes") && noneSelectedPreference != s("yes")) return s("disconnected");
  return {};
}

}  // namespace indicator_rules

// --- The Bluetooth reader's connection --------------------------------------------------------

std::shared_ptr<BleReaderConnection> BleReaderConnection::current() { return installedBle(); }

// A BleStatusBarState takes the connection in its constructor and keeps it, so an install reaches
// only bands built afterwards.
void BleReaderConnection::install(std::shared_ptr<BleReaderConnection> connection) {
  installedBle() = std::move(connection);
}

// --- The waiting count ---------------------------------------------------------------------------

WaitingActivityCount& WaitingActivityCount::instance() {
  static WaitingActivityCount count;
  return count;
}

int WaitingActivityCount::current() {
  if (countedThisTurn_ && count_) return *count_;
  try {
    count_ = int(database_helper::getActivityQueueCount());
  } catch (...) {
    // A failed read counts as 0, and that 0 is then the last known count like any other.
    count_ = 0;
  }
  // A write later in this turn announces itself, and the indicators it reaches count on the next
  // turn: this timer, started before their rebuilds, has let the count go by then.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    // Set only when an application exists, because the timer that clears it needs an event loop.
    // Without one, each call reads the database again.
    countedThisTurn_ = true;
    QTimer::singleShot(0, application, [this] { countedThisTurn_ = false; });
  }
  return *count_;
}

// Clears both fields, so lastCount() reports none and a new connection indicator takes the path
// that counts at once.
void WaitingActivityCount::forget() {
  count_.reset();
  countedThisTurn_ = false;
}

// --- The connection indicator ------------------------------------------------------------------

void ConnectionStatusState::setTimerFactoryForTests(TimerFactory factory) {
  timerFactoryOverride() = std::move(factory);
}

ConnectionStatusState::ConnectionStatusState(QObject* parent) : QObject(parent) {
  using Subscription = vane::EventStream<ServerStatus>::Subscription;
  // The shared_ptr<void> hides the subscription's type from the header but still runs its real
  // destructor on release.
  subscription_ = std::make_shared<Subscription>(
      ServerStatusStream::instance().serverStatusStream().listen([this](ServerStatus status) {
        status_ = status;
        scheduleRebuild();
      }));
  // Before the stream has carried a status, the link is taken as disconnected.
  status_ = ServerStatusStream::instance().lastStatus().value_or(ServerStatus::DISCONNECTED);
  // With a known count the first look needs no queue read: it is set here directly, and the
  // scheduled rebuild brings the fresh count and emits changed(). Without one, rebuild() counts
  // right away.
  if (const std::optional<int> known = WaitingActivityCount::instance().lastCount()) {
    waitingCount_ = *known;
    look_ = lookNow();
    if (look_.startsBuffer) startBufferTimer(ReaderProfileModel().serverOfflineDisplayBufferTime());
    scheduleRebuild();
    return;
  }
  rebuild();
}

// Both callbacks capture this, so the listener and the buffer timer are ended before the members
// they use go away.
ConnectionStatusState::~ConnectionStatusState() {
  subscription_.reset();
  timer_.reset();
}

void ConnectionStatusState::setSize(const QSizeF& size) {
  if (size == size_) return;
  size_ = size;
  Q_EMIT changed();
}

qreal ConnectionStatusState::iconSize() const {
  // The share is of the width in both cases: 800 x 400 gives 40, while 400 x 800 gives 60. A
  // square counts as upright.
  return size_.width() * (size_.width() > size_.height() ? 0.05 : 0.15);
}

void ConnectionStatusState::rebuild() {
  waitingCount_ = WaitingActivityCount::instance().current();
  look_ = lookNow();
  if (look_.startsBuffer) startBufferTimer(ReaderProfileModel().serverOfflineDisplayBufferTime());
  Q_EMIT changed();
}

// Custom colours apply only when the profile switches them on and its colour setting is not empty;
// otherwise the look comes out with the icons' own colours and no buffer.
indicator_rules::ConnectionLook ConnectionStatusState::lookNow() const {
  const ReaderProfileModel profile;
  std::optional<indicator_rules::ConnectionColors> custom;
  if (profile.useCustomColorsForServerConnectionStatus() && !profile.serverConnectionStatusColors().isEmpty()) {
    const ValidationColors& colors = ValidationColors::instance().getServerConnectionStatusColors();
    // The stored colours are packed ARGB numbers. fromRgba keeps their alpha, which the plain QRgb
    // constructor of QColor would ignore.
    custom = indicator_rules::ConnectionColors{QColor::fromRgba(QRgb(colors.serverConnectedColor)),
                                               QColor::fromRgba(QRgb(colors.serverDisconnectedColor)),
                                               QColor::fromRgba(QRgb(colors.serverOfflineBufferColor))};
  }
  return indicator_rules::connectionLook(status_, custom, profile.serverOfflineDisplayBufferTime(), bufferElapsed_);
}

// Every recorded activity announces the queue's new count: counting the queue there, once per
// row, put a scan of the whole queue on the door's path for each record (fifty for a group).
void ConnectionStatusState::scheduleRebuild() {
  if (rebuildScheduled_) return;
  rebuildScheduled_ = true;
  // With this as context, Qt drops the call if the indicator is destroyed first. The flag is
  // cleared before rebuild() so that an announcement made during it can schedule another.
  QTimer::singleShot(0, this, [this] {
    rebuildScheduled_ = false;
    rebuild();
  });
}

void ConnectionStatusState::startBufferTimer(qint64 seconds) {
  // Rebuilds during a running buffer do not restart it: with 30 seconds, a rebuild at second 10
  // still leaves the end at second 30.
  if (timerRunning_ || seconds <= 0) return;
  timerRunning_ = true;
  bufferElapsed_ = false;
  // The timer belongs to this indicator: it goes with it, and never fires into a gone one.
  timer_ = startOneShot(int(seconds * 1000), [this] {
    // Both flags are set before rebuild(): with bufferElapsed_ true the look no longer asks for
    // the buffer, so timer_ is not replaced while its own callback is running.
    timerRunning_ = false;
    bufferElapsed_ = true;
    rebuild();
  });
}

// Asks the profile at each tap whether manual synchronisation is allowed, then starts it without
// waiting for the result.
void ConnectionStatusState::tap() {
  const ReaderProfileModel profile;
  if (!base_utils::isManualSyncEnabled(profile.disableManualServerSync())) return;
  detach(SyncManager::instance().updateData());
}

// --- The Bluetooth band -----------------------------------------------------------------------

BleStatusBarState::BleStatusBarState(QObject* parent) : QObject(parent), connection_(BleReaderConnection::current()) {
  // Both preferences are read once, here. If this one fails, corvitag_ stays empty and the band
  // appears only while a reader is connected.
  try {
    corvitag_ = PreferenceHelper::instance().getString(s("CorvitagBLE"));
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("bluetooth"),
                                              s("Failed to load BLE pref"));
  }
  try {
    noneSelected_ = corvitag::CorvitagBLEPref::getString().value_or(QString());
  } catch (...) {
    // An empty value is not "yes", so a failure here does not hide the "disconnected" band.
    noneSelected_.clear();
  }
  if (connection_) connect(connection_.get(), &BleReaderConnection::changed, this, &BleStatusBarState::changed);
}

QString BleStatusBarState::band() const {
  return indicator_rules::bleBand(connection_ && connection_->connected(), corvitag_, noneSelected_);
}

QString BleStatusBarState::text() const {
  const QString shown = band();
  // The band's texts read the same in every language.
  if (shown == s("connected")) return AppLocalizations::translate("corvitag_ble_connected");
  if (shown == s("disconnected")) return AppLocalizations::translate("corvitag_ble_disconnected");
  return {};
}

bool BleStatusBarState::batteryVisible() const {
  // -1 is a reader that reports no level: there is no level to show.
  return connection_ && connection_->connected() && connection_->batteryLevel().value_or(-1) >= 0;
}

// The dereference relies on batteryVisible() having found a level of 0 or more; in all other cases
// QML gets 0.
int BleStatusBarState::batteryLevel() const { return batteryVisible() ? *connection_->batteryLevel() : 0; }

bool BleStatusBarState::charging() const { return connection_ && connection_->connected() && connection_->charging(); }

// --- The GPS icon -----------------------------------------------------------------------------

GpsStatusState::GpsStatusState(QObject* parent)
    : QObject(parent), status_(GPSStatusStream::instance().currentStatus()) {
  using Subscription = GPSStatusStream::Stream::Subscription;
  // Members are destroyed in reverse order, so subscription_ goes before the status_ its listener
  // writes.
  subscription_ = std::make_shared<Subscription>(
      GPSStatusStream::instance().gpsStatusStream().listen([this](GPSStatus status) {
        status_ = status;
        Q_EMIT changed();
      }));
}

QColor GpsStatusState::iconColor() const {
  // Whether doors follow the GPS is asked on each read of the colour and not kept here.
  return indicator_rules::gpsColor(status_, isDoorBasedOnGPSLocation());
}

}  // namespace ktr
