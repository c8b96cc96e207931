#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "corvitag_ble/models/ble_device_info.h"
#include "corvitag_ble/models/reader_states.h"
#include "corvitag_ble/utils/ble_clock.h"

namespace corvitag {

class BleGateway;
class BleProviderContainer;

// The readers connected before, newest first, at most ten and each once. Kept in the
// preference "previously_connected_devices", one "name|id|service UUIDs as JSON" per reader; a
// name may hold a "|" of its own. UI thread only.
class DeviceHistoryNotifier : public QObject {
  Q_OBJECT
  // Each a BleDeviceInfo.
  Q_PROPERTY(QVariantList devices READ devicesForQml NOTIFY stateChanged)

 public:
  static constexpr int kMaxEntries = 10;

  DeviceHistoryNotifier();

  const QList<BleDeviceInfo>& state() const { return state_; }
  // Puts the reader first, dropping its older entry and what falls beyond ten.
  void saveDevice(const BleDeviceInfo& reader);

  // The stored text of a reader, and the reader of a stored text (none when it has no name, id
  // and list parts).
  static QString entryFor(const BleDeviceInfo& reader);
  static std::optional<BleDeviceInfo> readerOf(const QString& entry);

 Q_SIGNALS:
  void stateChanged();

 private:
  void load();
  QVariantList devicesForQml() const;

  QList<BleDeviceInfo> state_;
};

// The reader's battery as it reports it. UI thread only.
class BatteryNotifier : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasLevel READ hasLevel NOTIFY stateChanged)
  // Percent; -1 when the reader reported none in time; meaningless without hasLevel.
  Q_PROPERTY(int level READ levelOrZero NOTIFY stateChanged)
  Q_PROPERTY(bool isCharging READ isCharging NOTIFY stateChanged)
  Q_PROPERTY(bool isPowerGood READ isPowerGood NOTIFY stateChanged)

 public:
  explicit BatteryNotifier(BleGateway& gateway);

  const BatteryState& state() const { return state_; }
  bool hasLevel() const { return state_.level.has_value(); }
  int levelOrZero() const { return state_.level.value_or(0); }
  bool isCharging() const { return state_.isCharging; }
  bool isPowerGood() const { return state_.isPowerGood; }

  // No level, neither charging nor power good.
  void clear();
  // The reader reports no level: -1.
  void setUnavailable();

 Q_SIGNALS:
  void stateChanged();

 private:
  void setState(BatteryState state);
  BatteryState state_;
};

// The last text read from a badge. UI thread only.
class TagDataNotifier : public QObject {
  Q_OBJECT
  // Outside text: shown as plain text only.
  Q_PROPERTY(QString text READ text NOTIFY stateChanged)
  Q_PROPERTY(qint64 receivedAtMs READ receivedAtMs NOTIFY stateChanged)

 public:
  TagDataNotifier(BleGateway& gateway, std::shared_ptr<BleClock> clock);

  const TagData& state() const { return state_; }
  QString text() const { return state_.text; }
  qint64 receivedAtMs() const { return state_.receivedAtMs; }

 Q_SIGNALS:
  void stateChanged();

 private:
  std::shared_ptr<BleClock> clock_;
  TagData state_;
};

// The firmware transfer's progress. UI thread only.
class FileTransferNotifier : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isUploading READ isUploading NOTIFY stateChanged)
  Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
  // Screens show Tr.t(statusKey).arg(statusArgument); statusText is the English.
  Q_PROPERTY(QString statusKey READ statusKey NOTIFY stateChanged)
  Q_PROPERTY(QString statusArgument READ statusArgument NOTIFY stateChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)

 public:
  explicit FileTransferNotifier(BleProviderContainer& container);

  const FileTransferState& state() const { return state_; }
  bool isUploading() const { return state_.isUploading; }
  double progress() const { return state_.progress; }
  QString statusKey() const { return state_.status.key; }
  QString statusArgument() const { return state_.status.argument; }
  QString statusText() const { return state_.status.key.isEmpty() ? QString() : state_.status.english(); }

  // True when the reader accepted the whole image. False at once, the state unchanged, while no
  // reader is connected.
  QCoro::Task<bool> uploadFile(QString path);
  // Stops the running upload before its next chunk; its uploadFile then gives false.
  void cancelUpload();

 Q_SIGNALS:
  void stateChanged();

 private:
  void setState(FileTransferState state);

  BleProviderContainer& container_;
  FileTransferState state_;
};

}  // namespace corvitag
