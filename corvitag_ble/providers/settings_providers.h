#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "corvitag_ble/settings/settings_records.h"
#include "corvitag_ble/settings/settings_service.h"
#include "corvitag_ble/utils/crash_logger.h"

// What the application knows of the connected reader's settings: one holder per group, each
// with a load state, reading and writing only through the container's settings service, which
// it takes afresh for each operation. Holders live as long as the container, so what was read
// survives a screen closed and opened again.
namespace corvitag {

class BleProviderContainer;

enum class LoadPhase { data, loading, error };

// Loading (no value); data, whose value may be absent (nothing read yet, cleared, or a group the
// reader keeps write-only); or error, with the failure and no value.
template <class T>
class LoadState {
 public:
  static LoadState data(std::optional<T> value = std::nullopt) { return LoadState(LoadPhase::data, std::move(value), {}); }
  static LoadState loading() { return LoadState(LoadPhase::loading, std::nullopt, {}); }
  static LoadState failure(std::exception_ptr error) { return LoadState(LoadPhase::error, std::nullopt, std::move(error)); }

  LoadPhase phase() const { return phase_; }
  bool isLoading() const { return phase_ == LoadPhase::loading; }
  bool hasError() const { return phase_ == LoadPhase::error; }
  // Present only for data with a value.
  const std::optional<T>& value() const { return value_; }
  std::exception_ptr error() const { return error_; }
  QString errorText() const { return error_ ? corvitag::errorText(error_) : QString(); }

 private:
  LoadState(LoadPhase phase, std::optional<T> value, std::exception_ptr error)
      : phase_(phase), value_(std::move(value)), error_(std::move(error)) {}

  LoadPhase phase_;
  std::optional<T> value_;
  std::exception_ptr error_;
};

// What a screen binds to, for every group.
class SettingsNotifierBase : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
  // The failure's text: the opcode and the reader's status, a time-out, a short answer.
  Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
  Q_PROPERTY(bool hasValue READ hasValue NOTIFY stateChanged)
  // The record (a gadget with its fields as properties), the flags or the name.
  Q_PROPERTY(QVariant value READ valueForQml NOTIFY stateChanged)

 public:
  explicit SettingsNotifierBase(BleProviderContainer& container) : container_(container) {}

  virtual bool isLoading() const = 0;
  virtual bool hasError() const = 0;
  virtual QString errorText() const = 0;
  virtual bool hasValue() const = 0;
  virtual QVariant valueForQml() const = 0;

 Q_SIGNALS:
  void stateChanged();

 protected:
  // The container's settings service as it is now.
  SettingsService& service();

 private:
  BleProviderContainer& container_;
};

template <class T>
class SettingsNotifier : public SettingsNotifierBase {
 public:
  const LoadState<T>& state() const { return state_; }
  bool isLoading() const override { return state_.isLoading(); }
  bool hasError() const override { return state_.hasError(); }
  QString errorText() const override { return state_.errorText(); }
  bool hasValue() const override { return state_.value().has_value(); }
  QVariant valueForQml() const override {
    return state_.value() ? QVariant::fromValue(*state_.value()) : QVariant();
  }

  // Reads the group from the reader; never fails to its caller: a failure ends in the error state.
  QCoro::Task<void> fetch() {
    const QPointer<SettingsNotifierBase> self(this);
    setState(LoadState<T>::loading());
    try {
      T value = co_await read(service());
      if (self) setState(LoadState<T>::data(std::move(value)));
    } catch (const SettingsException& failure) {
      if (self) setState(readsAsWriteOnly(failure) ? LoadState<T>::data() : LoadState<T>::failure(std::current_exception()));
    } catch (...) {
      if (self) setState(LoadState<T>::failure(std::current_exception()));
    }
  }
  // Forgets what was read; nothing is sent.
  void clear() { setState(LoadState<T>::data()); }

 protected:
  explicit SettingsNotifier(BleProviderContainer& container) : SettingsNotifierBase(container) {}

  // The service's read of this group.
  virtual QCoro::Task<T> read(SettingsService& service) = 0;
  // Whether the reader's refusal means it keeps the group write-only.
  virtual bool readsAsWriteOnly(const SettingsException&) const { return false; }

  void setState(LoadState<T> state) {
    state_ = std::move(state);
    Q_EMIT stateChanged();
  }

  // Sends `value` through `send`; the state then holds it, or the failure, which is thrown on.
  QCoro::Task<void> write(std::function<QCoro::Task<void>(SettingsService&)> send, T value) {
    const QPointer<SettingsNotifierBase> self(this);
    try {
      co_await send(service());
    } catch (...) {
      if (self) setState(LoadState<T>::failure(std::current_exception()));
      throw;
    }
    if (self) setState(LoadState<T>::data(std::move(value)));
  }

 private:
  LoadState<T> state_ = LoadState<T>::data();
};

class SerialConfigNotifier final : public SettingsNotifier<SerialConfig> {
  Q_OBJECT
 public:
  explicit SerialConfigNotifier(BleProviderContainer& container) : SettingsNotifier(container) {}
  QCoro::Task<void> setConfig(SerialConfig config);

 protected:
  QCoro::Task<SerialConfig> read(SettingsService& service) override { return service.getSerialConfig(); }
  // A reader whose serial settings cannot be read says so with invalidParam or unsupported.
  bool readsAsWriteOnly(const SettingsException& failure) const override;
};

class SleepConfigNotifier final : public SettingsNotifier<SleepConfig> {
  Q_OBJECT
 public:
  explicit SleepConfigNotifier(BleProviderContainer& container) : SettingsNotifier(container) {}
  QCoro::Task<void> setConfig(SleepConfig config);

 protected:
  QCoro::Task<SleepConfig> read(SettingsService& service) override { return service.getSleepConfig(); }
};

// The feedback flags (bit 0 buzzer, 1 LED, 2 vibrate, 3 serial echo); written through the
// service's setFeedback with the brightness.
class FeedbackModeNotifier final : public SettingsNotifier<int> {
  Q_OBJECT
 public:
  explicit FeedbackModeNotifier(BleProviderContainer& container) : SettingsNotifier(container) {}

 protected:
  QCoro::Task<int> read(SettingsService& service) override { return service.getFeedbackMode(); }
};

class ColorPaletteNotifier final : public SettingsNotifier<ColorPalette> {
  Q_OBJECT
 public:
  explicit ColorPaletteNotifier(BleProviderContainer& container) : SettingsNotifier(container) {}
  // Writes the slot, then reads the palette back; a failed read-back ends in the error state
  // without failing this. A failed write is thrown.
  QCoro::Task<void> setColor(ColorSlot slot);
  // The reader's own colours again, then the palette read back; a failure is kept in the state
  // and not thrown.
  QCoro::Task<void> resetColors();

 protected:
  QCoro::Task<ColorPalette> read(SettingsService& service) override { return service.getPalette(); }
};

// Outside text: shown as plain text only.
class DeviceNameNotifier final : public SettingsNotifier<QString> {
  Q_OBJECT
 public:
  explicit DeviceNameNotifier(BleProviderContainer& container) : SettingsNotifier(container) {}
  // The name as the caller trimmed it; more than 32 bytes of UTF-8 fail before anything is sent.
  QCoro::Task<void> setName(QString name);

 protected:
  QCoro::Task<QString> read(SettingsService& service) override { return service.getDeviceName(); }
};

class DeviceInfoNotifier final : public SettingsNotifier<DeviceInfo> {
  Q_OBJECT
 public:
  explicit DeviceInfoNotifier(BleProviderContainer& container) : SettingsNotifier(container) {}

 protected:
  QCoro::Task<DeviceInfo> read(SettingsService& service) override { return service.getDeviceInfo(); }
};

}  // namespace corvitag
