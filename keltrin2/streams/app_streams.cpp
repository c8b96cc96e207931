/*
 * Backs the stream setters that do more than pass a value on. The two flag streams cache a
 * preference in memory: a read loads it on demand, and a change updates the cache, then the store,
 * then the subscribers. Badge reads are published only while the scan flag is off. Resetting the
 * streams also creates those not yet made.
 */
#include "keltrin2/streams/app_streams.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {
Q_LOGGING_CATEGORY(lcStreams, "keltrin.streams")
}  // namespace

template <class Derived>
void PersistedFlagStream<Derived>::ensureLoaded() const {
  if (loaded_) return;
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  // Leaves the flag unmarked while the preferences are not loaded, so a later call tries again
  // instead of keeping the provisional false.
  if (!preferences.isInitialized()) return;
  current_ = preferences.getBoolWithDefault(key_, false);
  loaded_ = true;
}

template <class Derived>
bool PersistedFlagStream<Derived>::currentValue() const {
  ensureLoaded();
  return current_;
}

template <class Derived>
PersistedFlagStream<Derived>::PersistedFlagStream(QString key) : key_(std::move(key)) {
  publishStoredValue();
}

template <class Derived>
void PersistedFlagStream<Derived>::reset() {
  this->resetSubscriptions();
  loaded_ = false;
  current_ = false;
  ++generation_;
  publishStoredValue();
}

// Posts the read to the event loop because the constructor calls this too, before anyone can have
// subscribed to the new stream.
template <class Derived>
void PersistedFlagStream<Derived>::publishStoredValue() {
  QCoreApplication* loop = QCoreApplication::instance();
  if (loop == nullptr) return;
  // The instance lives for the whole process.
  QMetaObject::invokeMethod(
      loop,
      [this, generation = generation_] {
        // After a reset two calls can be waiting, the constructor's with generation 0 and the
        // reset's with 1; only the second matches, so the value is published once.
        if (generation != generation_ || !PreferenceHelper::instance().isInitialized()) return;
        ensureLoaded();
        this->publish(current_);
      },
      Qt::QueuedConnection);
}

template <class Derived>
void PersistedFlagStream<Derived>::setFlag(bool value) {
  // Loads before comparing: with true stored but not yet read, setting false would otherwise look
  // like no change and leave true in the store.
  ensureLoaded();
  if (value == current_) return;
  current_ = value;
  // Current at once; the store writes it to disk on its own time.
  PreferenceHelper::instance().setBool(key_, value);
  this->publish(value);
}

// The template bodies are in this file, so a further flag stream needs a line here to link.
template class PersistedFlagStream<NotifyLastSyncStream>;
template class PersistedFlagStream<ScanDisabledStream>;

NotifyLastSyncStream::NotifyLastSyncStream() : PersistedFlagStream(QStringLiteral("notify_last_sync_state")) {}

ScanDisabledStream::ScanDisabledStream() : PersistedFlagStream(QStringLiteral("scan_disabled_state")) {}

void BadgeScanStream::setBadgeData(const BadgeScanData& data) {
  if (ScanDisabledStream::instance().isScanDisabled()) {
    qCInfo(lcStreams).noquote() << QStringLiteral("Badge Scanning is disabled!!!!!!!!!!!!!!!!!!!!!!!!");
    return;
  }
  publish(data);
}

void DrawerUpdateStream::setDrawerMode(DrawerMode mode) {
  Model::instance().drawerMode = mode;
  publish(mode);
}

void ScannedUserImageStream::setUserImage(const std::optional<QByteArray>& picture, qint64 gender) {
  // The fallback is an empty array that is not null, so isNull() is false for a missing picture.
  publish({picture.value_or(QByteArray("", 0)), gender});
}

void resetAppStreams() {
  ActivityLogClearedStream::instance().resetSubscriptions();
  BadgeScanStream::instance().resetSubscriptions();
  DeviceCredentialChangeStream::instance().resetSubscriptions();
  DeviceTimeUpdateStream::instance().resetSubscriptions();
  DoorChangeStream::instance().resetSubscriptions();
  DrawerUpdateStream::instance().resetSubscriptions();
  GPSStatusStream::instance().resetSubscriptions();
  GrabbaConnectionStream::instance().resetSubscriptions();
  MultiUsersCountStream::instance().resetSubscriptions();
  MusterSiteChangeStream::instance().resetSubscriptions();
  MusterUserScannedStream::instance().resetSubscriptions();
  MusterZoneChangeStream::instance().resetSubscriptions();
  NotifyLastSyncStream::instance().reset();
  OrientationStream::instance().resetSubscriptions();
  RefusedReadStream::instance().resetSubscriptions();
  ScanDisabledStream::instance().reset();
  ScannedUserImageStream::instance().resetSubscriptions();
  TablesUpdatedStream::instance().resetSubscriptions();
  UserSelectedStream::instance().resetSubscriptions();
  ZoneChangeStream::instance().resetSubscriptions();
}

}  // namespace ktr
