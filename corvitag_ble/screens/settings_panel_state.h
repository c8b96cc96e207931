#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

#include "corvitag_ble/screens/screen_support.h"
#include "corvitag_ble/settings/settings_records.h"

// The device settings panel and its cards. Each card's QML makes its own state, so a card made
// anew starts from its first values again.
namespace corvitag {

// The panel: reads every settings group when it opens and when the reader connects again.
class DeviceSettingsPanelState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(bool fetched READ fetched NOTIFY loadingChanged)

 public:
  explicit DeviceSettingsPanelState(QObject* parent = nullptr) : BleScreenState(parent) {}

  bool loading() const { return loading_; }
  bool fetched() const { return fetched_; }

  // The fetch pass: clear, start the service, ping, then the six groups one after the other.
  QCoro::Task<void> fetchAll();
  // After the first frame, and by pull-to-refresh.
  Q_INVOKABLE void refresh();
  void clearAllSettings();

 Q_SIGNALS:
  void loadingChanged();

 protected:
  void onConnectionChanged(bool wasConnected) override;

 private:
  void setLoading(bool loading);

  bool loading_ = false;
  bool fetched_ = false;
  // Counts disconnections: a pass that saw one leaves "fetched" clear, so the next connection
  // reads again.
  quint64 disconnects_ = 0;
  // Counts passes started: only the latest one sets the flags when it ends.
  quint64 passes_ = 0;
};

// The feedback card: four switches and the brightness, sent by Apply.
class FeedbackCardState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(bool buzzer MEMBER buzzer_ NOTIFY valuesChanged)
  Q_PROPERTY(bool led MEMBER led_ NOTIFY valuesChanged)
  Q_PROPERTY(bool vibrate MEMBER vibrate_ NOTIFY valuesChanged)
  Q_PROPERTY(bool serialEcho MEMBER serialEcho_ NOTIFY valuesChanged)
  Q_PROPERTY(double brightness MEMBER brightness_ NOTIFY valuesChanged)
  Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)

 public:
  explicit FeedbackCardState(QObject* parent = nullptr) : BleScreenState(parent) {}

  bool applying() const { return applying_; }
  int flags() const { return int(buzzer_) + 2 * int(led_) + 4 * int(vibrate_) + 8 * int(serialEcho_); }
  QCoro::Task<void> apply();
  Q_INVOKABLE void startApply();
  // The switches from the reader's flags (bits 0 to 3); the brightness stays.
  void takeFlags(int flags);

 Q_SIGNALS:
  void valuesChanged();
  void applyingChanged();

 protected:
  void onContainerSet() override;

 private:
  void takeFromProvider();

  bool buzzer_ = false;
  bool led_ = true;
  bool vibrate_ = false;
  bool serialEcho_ = false;
  double brightness_ = 50;
  bool applying_ = false;
  QMetaObject::Connection subscription_;
};

// The sleep card: the idle timeout and three switches, Apply and Sleep Now.
class SleepCardState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(int idleTimeout MEMBER idleTimeout_ NOTIFY valuesChanged)
  Q_PROPERTY(bool deepSleep MEMBER deepSleep_ NOTIFY valuesChanged)
  Q_PROPERTY(bool wakeOnButton MEMBER wakeOnButton_ NOTIFY valuesChanged)
  Q_PROPERTY(bool wakeOnBle MEMBER wakeOnBle_ NOTIFY valuesChanged)
  Q_PROPERTY(bool applying READ applying NOTIFY flagsChanged)
  Q_PROPERTY(bool sleepRequested READ sleepRequested NOTIFY flagsChanged)

 public:
  static constexpr int kMaxIdleSlider = 600;

  explicit SleepCardState(QObject* parent = nullptr) : BleScreenState(parent) {}

  bool applying() const { return applying_; }
  bool sleepRequested() const { return sleepRequested_; }
  SleepConfig config() const { return SleepConfig{idleTimeout_, deepSleep_, wakeOnButton_, wakeOnBle_}; }
  QCoro::Task<void> apply();
  QCoro::Task<void> sleepNow();
  Q_INVOKABLE void startApply();
  Q_INVOKABLE void startSleepNow();

 Q_SIGNALS:
  void valuesChanged();
  void flagsChanged();

 protected:
  void onContainerSet() override;

 private:
  void takeFromProvider();

  int idleTimeout_ = 60;
  bool deepSleep_ = false;
  bool wakeOnButton_ = true;
  bool wakeOnBle_ = true;
  bool applying_ = false;
  bool sleepRequested_ = false;
  QMetaObject::Connection subscription_;
};

// The serial configuration card and its editor.
class SerialConfigCardState : public BleScreenState {
  Q_OBJECT

 public:
  explicit SerialConfigCardState(QObject* parent = nullptr) : BleScreenState(parent) {}

  // The editor's first values: the reader's, else 115200 8N1 without flow control.
  Q_INVOKABLE QVariantMap editorValues() const;
  // The baud rates offered, with `current` among them when the reader reported another.
  Q_INVOKABLE static QVariantList baudRates(uint current);
  // "8N1"
  Q_INVOKABLE static QString formatOf(int dataBits, int parity, int stopBits);
  QCoro::Task<void> save(SerialConfig config);
  // Save of the editor (which has closed): {baudRate, dataBits, parity, stopBits, flowControl}.
  Q_INVOKABLE void startSave(const QVariantMap& values);
};

// The device information card with the reader's own firmware version, asked over its serial port.
class DeviceInfoCardState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(bool querying READ querying NOTIFY changed)
  Q_PROPERTY(bool hasVersion READ hasVersion NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)

 public:
  // How long the reader has to answer the version query.
  static constexpr qint64 kVersionWaitMs = 3000;

  explicit DeviceInfoCardState(QObject* parent = nullptr) : BleScreenState(parent) {}

  bool querying() const { return querying_; }
  bool attempted() const { return attempted_; }
  bool hasVersion() const { return version_.has_value(); }
  QString versionText() const { return version_.value_or(QString()); }

  // The capability names joined by ", ", or "None".
  static QString capsDescription(int flags);
  // "0x0021  (Frag, NVS)"
  Q_INVOKABLE static QString capabilitiesText(int flags);
  QCoro::Task<void> queryReaderVersion();
  Q_INVOKABLE void startQuery();
  // The refresh button: the information read again and the version asked again.
  Q_INVOKABLE void refresh();

 Q_SIGNALS:
  void changed();

 protected:
  void onContainerSet() override;

 private:
  bool querying_ = false;
  bool attempted_ = false;
  std::optional<QString> version_;
  QMetaObject::Connection subscription_;
};

// The device name card's editor.
class DeviceNameCardState : public BleScreenState {
  Q_OBJECT
 public:
  explicit DeviceNameCardState(QObject* parent = nullptr) : BleScreenState(parent) {}
  QCoro::Task<void> save(QString name);
  Q_INVOKABLE void startSave(const QString& name);
};

// The LED colour card: sixteen chips, the colour picker's Apply, the reset.
class ColorPaletteCardState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)

 public:
  // The grey of a slot the reader did not report.
  static constexpr int kMissingChannel = 80;

  explicit ColorPaletteCardState(QObject* parent = nullptr) : BleScreenState(parent) {}

  // One per slot id in chip order: {slotId, labelKey, red, green, blue}.
  static QList<ColorSlot> chipSlots(const std::optional<ColorPalette>& palette);
  QVariantList chips() const;
  // "Slot <id>" for an id that is none of the sixteen; else the slot's label key.
  Q_INVOKABLE static QString titleKeyOf(int slotId);
  QCoro::Task<void> applyColor(ColorSlot slot);
  Q_INVOKABLE void startApplyColor(int slotId, int red, int green, int blue);
  Q_INVOKABLE void reload();
  Q_INVOKABLE void resetColors();

 Q_SIGNALS:
  void chipsChanged();

 protected:
  void onContainerSet() override;

 private:
  QMetaObject::Connection subscription_;
};

// The persistence card: save to flash, load defaults, factory reset.
class PersistenceCardState : public BleScreenState {
  Q_OBJECT
 public:
  enum class Action { save, loadDefaults, factoryReset };

  explicit PersistenceCardState(QObject* parent = nullptr) : BleScreenState(parent) {}

  // The request, then for the resets the five groups read again; then the row's message.
  QCoro::Task<void> doAction(Action action);
  // The rows' actions, confirmed where the row asks for it.
  Q_INVOKABLE void saveSettings() { run(Action::save); }
  Q_INVOKABLE void loadDefaults() { run(Action::loadDefaults); }
  Q_INVOKABLE void factoryReset() { run(Action::factoryReset); }
  void run(Action action);
  QCoro::Task<void> refreshAllProviders();
};

}  // namespace corvitag
