#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>

#include <memory>
#include <optional>

#include "keltrin2/model/app_model.h"
#include "keltrin2/model/badge_scan_data.h"
#include "keltrin2/model/shared_values.h"
#include "keltrin2/model/user_info.h"
#include "ktr_server_sync/sync/update_db_result.h"
#include "vane/event_stream.h"

// The application's event streams: how screens, validators and services that do not know each
// other tell each other about changes. Each is one process-wide object, created on first use.
//
// A value reaches the subscriptions that exist when it is published, each in a turn of the event
// loop of its own after the setter has returned: there is no replay, and a subscription
// cancelled before its turn hears nothing. The few streams that keep a current value hand it out
// through a getter, never to a new subscriber. Subscribers own their subscriptions (a
// vane::EventStream<T>::Subscription, or one tied to a QObject's life).
//
// UI thread only.
namespace ktr {

// What the device credential or the device itself must do.
enum class CredentialChangeStatus { WIPE_DATA, WIPE_DATA_AFTER_NO_SYNC, CREDENTIAL_RE_AUTH, LOCK_DEVICE };

// The location service's state; this build knows only its default.
enum class GPSStatus { GPS_LOCATION_DEFAULT };

// The screen's orientation.
enum class ScreenOrientation { portrait, landscape };

// The shape every application stream shares: one instance per process and one broadcast
// stream of `T`.
template <class Derived, class T>
class AppStream {
 public:
  using Stream = vane::EventStream<T>;

  static Derived& instance() {
    static Derived stream;
    return stream;
  }

  AppStream(const AppStream&) = delete;
  AppStream& operator=(const AppStream&) = delete;

  // Ends every subscription, as a new process would start: for tests, and for the streams
  // whose owner disposes them.
  void resetSubscriptions() { stream_ = makeStream(); }

 protected:
  AppStream() : stream_(makeStream()) {}
  ~AppStream() = default;

  Stream& stream() { return *stream_; }
  void publish(const T& value) { stream_->add(value); }

 private:
  static std::unique_ptr<Stream> makeStream() {
    return std::make_unique<Stream>(/*keepsLastValue=*/false, Stream::Delivery::queued);
  }

  std::unique_ptr<Stream> stream_;
};

// A flag stream whose current value lives in a preference: a change is stored and published,
// setting the value it already has does neither. The stored value is read on first use once the
// preferences are loaded (false when never stored); until then the flag reads false.
//
// When the stream is made, its stored value is read and published without waiting, in a later
// turn of the event loop, so those who subscribe as they make it hear it, false too. A stream
// made before the preferences are loaded has no stored value to publish.
template <class Derived>
class PersistedFlagStream : public AppStream<Derived, bool> {
 public:
  bool currentValue() const;
  // Ends every subscription and reads the stored value again, as a new process: for tests.
  void reset();

 protected:
  explicit PersistedFlagStream(QString key);
  void setFlag(bool value);

 private:
  void ensureLoaded() const;
  void publishStoredValue();

  QString key_;
  mutable bool loaded_ = false;
  mutable bool current_ = false;
  // A publication the stream asked for before a reset is dropped.
  quint64 generation_ = 0;
};

// The activity log was emptied (the demo reset, the operator's clearing of the log): the lists
// that show it read it again.
class ActivityLogClearedStream : public AppStream<ActivityLogClearedStream, bool> {
 public:
  void setCleared() { publish(true); }
  Stream& activityLogClearedStream() { return stream(); }

 private:
  friend AppStream;
  ActivityLogClearedStream() = default;
};

class BadgeScanStream : public AppStream<BadgeScanStream, BadgeScanData> {
 public:
  // Publishes a read, unless badge scanning is disabled (ScanDisabledStream): then the read is
  // dropped for good, not delivered once scanning is enabled again.
  void setBadgeData(const BadgeScanData& data);
  Stream& badgeScanStream() { return stream(); }

 private:
  friend AppStream;
  BadgeScanStream() = default;
};

// Why a badge read was not handed to a screen.
enum class ReadRefusal {
  // A PIN or password had the keyboard: the read was kept out of it.
  secretBeingTyped,
  // A dialog was open over the screen.
  dialogOpen,
  // Nothing on screen takes badges now (a list or a settings page is on top).
  screenTakesNoReads,
  // The screen is still busy with the read before.
  currentNotFinished,
  // The screen shows the result of a group that was just submitted; the next group starts once it
  // has gone.
  groupResultShowing,
  // The group the read was made for was closed (cancelled, or its result ended) before the read's
  // check ended; the list on screen is another group's.
  groupClosed,
};

// A read the keyboard wedge saw but did not publish, with the reason; the page base tells the
// operator (ReadRefusals). The read is never delivered to a screen.
struct RefusedRead {
  BadgeScanData read;
  ReadRefusal reason = ReadRefusal::screenTakesNoReads;
};

class RefusedReadStream : public AppStream<RefusedReadStream, RefusedRead> {
 public:
  void refuse(const BadgeScanData& read, ReadRefusal reason) { publish({read, reason}); }
  Stream& refusedReadStream() { return stream(); }

 private:
  friend AppStream;
  RefusedReadStream() = default;
};

class DeviceCredentialChangeStream : public AppStream<DeviceCredentialChangeStream, CredentialChangeStatus> {
 public:
  void onCredentialChanged(CredentialChangeStatus status) { publish(status); }
  Stream& credentialChangedSteam() { return stream(); }

 private:
  friend AppStream;
  DeviceCredentialChangeStream() = default;
};

// The time difference to the server, as the server status check reports it.
class DeviceTimeUpdateStream : public AppStream<DeviceTimeUpdateStream, qint64> {
 public:
  void setTimeDifference(qint64 difference) { publish(difference); }
  Stream& deviceTimeUpdateStream() { return stream(); }

 private:
  friend AppStream;
  DeviceTimeUpdateStream() = default;
};

// The current door id, after every change of the current door.
class DoorChangeStream : public AppStream<DoorChangeStream, qint64> {
 public:
  void setDoorId(qint64 doorId) { publish(doorId); }
  Stream& doorChangeStream() { return stream(); }

 private:
  friend AppStream;
  DoorChangeStream() = default;
};

class DrawerUpdateStream : public AppStream<DrawerUpdateStream, DrawerMode> {
 public:
  // Makes `mode` the drawer mode of the Model, then publishes it.
  void setDrawerMode(DrawerMode mode);
  Stream& drawerUpdateStream() { return stream(); }

 private:
  friend AppStream;
  DrawerUpdateStream() = default;
};

// The location service's status; it keeps its current value, GPS_LOCATION_DEFAULT from the start.
class GPSStatusStream : public AppStream<GPSStatusStream, GPSStatus> {
 public:
  GPSStatus currentStatus() const { return current_; }
  Stream& gpsStatusStream() { return stream(); }
  // Ends every subscription.
  void dispose() { resetSubscriptions(); }

 private:
  friend AppStream;
  GPSStatusStream() = default;
  GPSStatus current_ = GPSStatus::GPS_LOCATION_DEFAULT;
};

// The scanner sled's connection event, as JSON text.
class GrabbaConnectionStream : public AppStream<GrabbaConnectionStream, QString> {
 public:
  void setSledConnectionText(const QString& text) { publish(text); }
  Stream& grabbaConnectionStatusStream() { return stream(); }

 private:
  friend AppStream;
  GrabbaConnectionStream() = default;
};

class MultiUsersCountStream : public AppStream<MultiUsersCountStream, MultiUsersStatus> {
 public:
  void setMultiUsersStatus(const MultiUsersStatus& status) { publish(status); }
  Stream& multiUsersCountStream() { return stream(); }

 private:
  friend AppStream;
  MultiUsersCountStream() = default;
};

// The muster sites, or their zones, changed (an empty list asks for a full reload).
class MusterSiteChangeStream : public AppStream<MusterSiteChangeStream, QList<MusterSites>> {
 public:
  void setStatus(const QList<MusterSites>& sites) { publish(sites); }
  Stream& musterSiteChangeStream() { return stream(); }

 private:
  friend AppStream;
  MusterSiteChangeStream() = default;
};

// The id of a user scanned at the muster.
class MusterUserScannedStream : public AppStream<MusterUserScannedStream, qint64> {
 public:
  void setScannedUser(qint64 userId) { publish(userId); }
  Stream& musterUserScannedStream() { return stream(); }

 private:
  friend AppStream;
  MusterUserScannedStream() = default;
};

// The monitored muster zones changed; the value is always true.
class MusterZoneChangeStream : public AppStream<MusterZoneChangeStream, bool> {
 public:
  void setStatus() { publish(true); }
  Stream& musterZoneChangeStream() { return stream(); }

 private:
  friend AppStream;
  MusterZoneChangeStream() = default;
};

// Whether the last-sync notice is due; kept in the preference `notify_last_sync_state`.
class NotifyLastSyncStream : public PersistedFlagStream<NotifyLastSyncStream> {
 public:
  void setNotifyLastSyncState(bool notify) { setFlag(notify); }
  bool notifyLastSyncState() const { return currentValue(); }
  Stream& notifyLastSyncStream() { return stream(); }
  // Ends every subscription.
  void dispose() { resetSubscriptions(); }

 private:
  friend AppStream;
  NotifyLastSyncStream();
};

// The screen's orientation; nothing on the desktop publishes it.
class OrientationStream : public AppStream<OrientationStream, ScreenOrientation> {
 public:
  Stream& orientationStream() { return stream(); }

 private:
  friend AppStream;
  OrientationStream() = default;
};

// Whether badge scanning is disabled; kept in the preference `scan_disabled_state`. Its current
// value is the flag that the badge-scan stream, the page base and the banner consult.
class ScanDisabledStream : public PersistedFlagStream<ScanDisabledStream> {
 public:
  void setScanState(bool disabled) { setFlag(disabled); }
  bool isScanDisabled() const { return currentValue(); }
  Stream& scanDisabledStream() { return stream(); }

 private:
  friend AppStream;
  ScanDisabledStream();
};

// The last validated user's picture and gender.
class ScannedUserImageStream : public AppStream<ScannedUserImageStream, ScannedUserData> {
 public:
  // A missing picture is published as an empty one.
  void setUserImage(const std::optional<QByteArray>& picture, qint64 gender);
  Stream& scannedUserImageStream() { return stream(); }

 private:
  friend AppStream;
  ScannedUserImageStream() = default;
};

// The tables one finished synchronisation changed.
class TablesUpdatedStream : public AppStream<TablesUpdatedStream, QList<UpdateDBResult>> {
 public:
  void setTablesUpdated(const QList<UpdateDBResult>& results) { publish(results); }
  Stream& tablesUpdatedStream() { return stream(); }
  // Whether a synchronisation's results name the table `table`.
  static bool includes(const QList<UpdateDBResult>& results, QLatin1String table) {
    return std::any_of(results.cbegin(), results.cend(),
                       [table](const UpdateDBResult& result) { return result.tableName == table; });
  }

 private:
  friend AppStream;
  TablesUpdatedStream() = default;
};

// A user chosen from a list.
class UserSelectedStream : public AppStream<UserSelectedStream, UserInfo> {
 public:
  void setSelectedUser(const UserInfo& user) { publish(user); }
  Stream& userSelectedStream() { return stream(); }

 private:
  friend AppStream;
  UserSelectedStream() = default;
};

// The current zone id, after the verification zone changed.
class ZoneChangeStream : public AppStream<ZoneChangeStream, qint64> {
 public:
  void setCurrentZone(qint64 zoneId) { publish(zoneId); }
  Stream& zoneChangeStream() { return stream(); }

 private:
  friend AppStream;
  ZoneChangeStream() = default;
};

// Every stream as a new process has it: no subscriptions, the kept values read again. For tests.
void resetAppStreams();

}  // namespace ktr
