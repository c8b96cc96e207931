/*
 * Turns the gateway's signals and the stored preference into states that screens bind to. Battery
 * reports and badge reads arrive as signals and go into state_ at once; the history is written to
 * the preference and read back by load(); an upload is a coroutine that moves its state from
 * preparing through progress to completed or failed. History, battery and transfer stay silent
 * when nothing changed.
 */
#include "corvitag_ble/providers/reader_notifiers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <cmath>

#include "corvitag_ble/gateway/ble_gateway.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/utils/corvitag_ble_pref.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "corvitag_ble/utils/text_literal.h"

namespace corvitag {

namespace {

using corvitag::s;

}  // namespace

// --- Device history -----------------------------------------------------------------------------

DeviceHistoryNotifier::DeviceHistoryNotifier() { load(); }

// A reader named "Desk|2" with id "A1" and the one UUID "180F" becomes Desk|2|A1|["180F"].
QString DeviceHistoryNotifier::entryFor(const BleDeviceInfo& reader) {
  const QJsonArray uuids = QJsonArray::fromStringList(reader.serviceUuids);
  return reader.name + u'|' + reader.id + u'|' + QString::fromUtf8(QJsonDocument(uuids).toJson(QJsonDocument::Compact));
}

std::optional<BleDeviceInfo> DeviceHistoryNotifier::readerOf(const QString& entry) {
  // From the right: the id and the list hold no "|", a reader's name may.
  const qsizetype last = entry.lastIndexOf(u'|');
  // Without a bar last is -1. A bar at 0 must end here too: the next search would start from -1,
  // which Qt takes as the last character, and could find the same bar again.
  if (last <= 0) return std::nullopt;
  const qsizetype middle = entry.lastIndexOf(u'|', last - 1);
  if (middle < 0) return std::nullopt;
  BleDeviceInfo reader;
  // For Desk|2|A1|["180F"] last is 9 and middle 6, so the name is the first 6 characters,
  // "Desk|2", and the id the 2 from position 7, "A1".
  reader.name = entry.left(middle);
  reader.id = entry.mid(middle + 1, last - middle - 1);
  // A list that does not parse gives a document that is no array: the reader is kept, without
  // UUIDs.
  const QJsonDocument uuids = QJsonDocument::fromJson(entry.mid(last + 1).toUtf8());
  if (uuids.isArray()) {
    for (const QJsonValue& uuid : uuids.array()) {
      if (uuid.isString()) reader.serviceUuids << uuid.toString();
    }
  }
  // The signal strength is not stored, so each restored reader gets this fixed value, and load()
  // leaves it out of its comparison.
  reader.rssi = -100;
  return reader;
}

void DeviceHistoryNotifier::load() {
  QList<BleDeviceInfo> readers;
  try {
    for (const QString& entry : CorvitagBLEPref::getStringList()) {
      // An entry that cannot be split is skipped; the others still load.
      if (const std::optional<BleDeviceInfo> reader = readerOf(entry)) readers << *reader;
    }
  } catch (...) {
    CrashLogger::instance().recordError(s("DeviceHistoryNotifier.load"), std::current_exception());
    return;
  }
  if (readers.size() == state_.size() &&
      std::equal(readers.begin(), readers.end(), state_.begin(), [](const BleDeviceInfo& a, const BleDeviceInfo& b) {
        return a.id == b.id && a.name == b.name && a.serviceUuids == b.serviceUuids;
      })) {
    return;
  }
  state_ = readers;
  Q_EMIT stateChanged();
}

void DeviceHistoryNotifier::saveDevice(const BleDeviceInfo& reader) {
  try {
    QStringList entries = CorvitagBLEPref::getStringList();
    // Matched by id alone, so a reader that was renamed replaces its older entry. Entries that
    // readerOf cannot split stay and count towards the limit.
    entries.removeIf([&reader](const QString& entry) {
      const std::optional<BleDeviceInfo> stored = readerOf(entry);
      return stored && stored->id == reader.id;
    });
    entries.prepend(entryFor(reader));
    // With ten entries stored, a new id makes eleven and the last, the oldest, is cut; a known id
    // makes nine, then ten again.
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
    CorvitagBLEPref::saveStringList(entries);
  } catch (...) {
    CrashLogger::instance().recordError(s("DeviceHistoryNotifier.saveDevice"), std::current_exception());
    return;
  }
  // The state is taken from the preference again, so it changes only after the save went through
  // without an exception.
  load();
}

QVariantList DeviceHistoryNotifier::devicesForQml() const {
  QVariantList devices;
  for (const BleDeviceInfo& reader : state_) devices << QVariant::fromValue(reader);
  return devices;
}

// --- Battery ------------------------------------------------------------------------------------

BatteryNotifier::BatteryNotifier(BleGateway& gateway) {
  // Level and charging status arrive separately; each handler changes its own fields in a copy and
  // leaves the rest as last reported.
  connect(&gateway, &BleGateway::batteryLevelReceived, this, [this](int percent) {
    BatteryState next = state_;
    next.level = percent;
    setState(next);
  });
  connect(&gateway, &BleGateway::batteryStatusReceived, this, [this](const BatteryStatus& status) {
    BatteryState next = state_;
    next.isCharging = status.isCharging;
    next.isPowerGood = status.isPowerGood;
    setState(next);
  });
}

void BatteryNotifier::clear() { setState(BatteryState{}); }

// Unlike after clear(), hasLevel() is true here, with -1 as the level.
void BatteryNotifier::setUnavailable() { setState(BatteryState{-1, false, false}); }

void BatteryNotifier::setState(BatteryState state) {
  if (state == state_) return;
  state_ = state;
  Q_EMIT stateChanged();
}

// --- Tag data -----------------------------------------------------------------------------------

TagDataNotifier::TagDataNotifier(BleGateway& gateway, std::shared_ptr<BleClock> clock) : clock_(std::move(clock)) {
  connect(&gateway, &BleGateway::gattValueReceived, this, [this](const QString& text) {
    state_ = TagData{text, clock_->nowMs()};
    // Every read counts, the same badge again too.
    Q_EMIT stateChanged();
  });
}

// --- File transfer ------------------------------------------------------------------------------

FileTransferNotifier::FileTransferNotifier(BleProviderContainer& container) : container_(container) {}

void FileTransferNotifier::setState(FileTransferState state) {
  if (state == state_) return;
  state_ = std::move(state);
  Q_EMIT stateChanged();
}

// Only passes the request on; the state changes when the running uploadFile comes back from its
// wait.
void FileTransferNotifier::cancelUpload() { container_.bleGateway().cancelUpload(); }

QCoro::Task<bool> FileTransferNotifier::uploadFile(QString path) {
  // The notifier may be destroyed while the upload is awaited, so self is checked before members
  // are used again.
  const QPointer<FileTransferNotifier> self(this);
  if (!container_.connectionNotifier().isConnected()) co_return false;
  setState(FileTransferState{true, 0.0, OperatorText{textKey("ble_upload_preparing"), {}}});
  // Stays empty until progress is reported. The callback holds it by reference, so it may run only
  // while this coroutine's frame exists.
  std::optional<double> last;
  try {
    const QPointer<BleGateway> gateway(&container_.bleGateway());
    const auto onProgress = [this, self, &last](double progress) {
      last = progress;
      if (!self) return;
      // Whole percent, not lowered by the double's rounding (0.29 is 28.999...).
      const int percent = int(std::floor(progress * 100.0 + 1e-9));
      // Rounded down, so 0.999 still shows 99.
      setState(FileTransferState{state_.isUploading, progress,
                                 OperatorText{textKey("ble_upload_progress"), QString::number(percent)}});
    };
    co_await gateway->uploadFile(path, onProgress);
  } catch (...) {
    CrashLogger::instance().recordError(s("FileTransferNotifier.uploadFile"), std::current_exception());
    if (!self) co_return false;
    // The progress stays where the upload stopped.
    setState(FileTransferState{false, state_.progress,
                               OperatorText{textKey("ble_upload_failed_with"), errorText(std::current_exception())}});
    co_return false;
  }
  if (!self) co_return false;
  // A return without an exception is not yet success: if the last report was 0.6, or there was
  // none, the upload counts as failed.
  const bool complete = last.value_or(0.0) >= 1.0;
  setState(FileTransferState{false, state_.progress,
                             OperatorText{textKey(complete ? "ble_upload_completed" : "ble_upload_failed"), {}}});
  co_return complete;
}

}  // namespace corvitag
