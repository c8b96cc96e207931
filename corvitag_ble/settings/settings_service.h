#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "corvitag_ble/models/ble_models.h"
#include "corvitag_ble/settings/settings_codec.h"
#include "corvitag_ble/settings/settings_records.h"
#include "corvitag_ble/utils/ble_async.h"
#include "corvitag_ble/utils/ble_clock.h"

namespace corvitag {

class BleGateway;

// The reader answered a request with a failure status. A status code outside the table is a
// failure too, with no status of the table.
class SettingsException : public std::runtime_error {
 public:
  SettingsException(SettingsOpcode opcode, int statusCode);
  SettingsOpcode opcode() const { return opcode_; }
  std::optional<SettingsStatus> status() const { return settings_status::fromCode(statusCode_); }
  int statusCode() const { return statusCode_; }
  // "SettingsException(setSleep: Parameter out of range)"
  QString toString() const { return QString::fromStdString(what()); }

 private:
  SettingsOpcode opcode_;
  int statusCode_;
};

// The service was disposed of while a request waited.
class SettingsServiceDisposed : public std::logic_error {
 public:
  SettingsServiceDisposed() : std::logic_error("SettingsService disposed") {}
};

// The reader's settings as awaitable operations over the settings frame. Requests and responses
// meet by sequence number (0 to 255, wrapping); each request waits 5 seconds at most for its
// response, then fails with a BleTimeoutError "<op> timed out (seq=N)". A response with a failure
// status fails with SettingsException. Frames that answer no waiting request (a late response,
// the reader's serial output) are published on frameReceived. UI thread only.
class SettingsService : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kTimeoutMs = 5000;
  static constexpr int kMaxNameBytes = 32;

  SettingsService(BleGateway& gateway, std::shared_ptr<BleClock> clock, QObject* parent = nullptr);
  ~SettingsService() override;

  // Listens to the reader's settings notifications (again, when called again).
  void start();
  // Stops listening, closes the frame stream and fails every waiting request with
  // "SettingsService disposed".
  void dispose();
  bool isDisposed() const { return disposed_; }

  // True only for an ok answer; false for any other answer or failure.
  QCoro::Task<bool> ping();
  QCoro::Task<DeviceInfo> getDeviceInfo();
  QCoro::Task<QString> getDeviceName();
  // At most 32 bytes of UTF-8; std::invalid_argument before anything is sent otherwise.
  QCoro::Task<void> setDeviceName(QString name);
  QCoro::Task<int> getFeedbackMode();
  // Brightness in percent, clamped to 0..100.
  QCoro::Task<void> setFeedback(int flags, int brightness);
  QCoro::Task<ColorPalette> getPalette();
  QCoro::Task<void> setColor(ColorSlot slot);
  QCoro::Task<void> resetColors();
  QCoro::Task<SleepConfig> getSleepConfig();
  QCoro::Task<void> setSleepConfig(SleepConfig config);
  QCoro::Task<void> sleepNow();
  QCoro::Task<SerialConfig> getSerialConfig();
  QCoro::Task<void> setSerialConfig(SerialConfig config);
  QCoro::Task<void> saveSettings();
  QCoro::Task<void> loadDefaults();
  QCoro::Task<void> factoryReset();
  // Bytes for the reader's serial port, cut into frames of what the link carries.
  QCoro::Task<void> serialTx(QByteArray bytes);
  // An access decision for the reader to show.
  QCoro::Task<void> sendAccessFeedback(AccessFeedback result);

 Q_SIGNALS:
  // The frame stream.
  void frameReceived(const corvitag::SettingsFrame& frame);
  void frameStreamClosed();

 private:
  using Pending = Completer<SettingsFrame>;

  int nextSequence();
  QCoro::Task<SettingsFrame> sendCommand(SettingsOpcode opcode, QByteArray payload = {});
  QCoro::Task<SettingsFrame> awaitResponse(std::shared_ptr<Pending> pending, int sequence, QString timeoutMessage);
  // Checks the response's status and gives its payload.
  QCoro::Task<QByteArray> request(SettingsOpcode opcode, QByteArray payload = {});
  static void checkStatus(const SettingsFrame& frame);
  void onFeedbackNotify(const QByteArray& bytes);
  void dispatchFrame(const SettingsFrame& frame);

  QPointer<BleGateway> gateway_;
  std::shared_ptr<BleClock> clock_;
  int sequence_ = 0;
  QHash<int, std::shared_ptr<Pending>> pending_;
  FragmentAssembler assembler_;
  QMetaObject::Connection subscription_;
  bool disposed_ = false;
};

}  // namespace corvitag

