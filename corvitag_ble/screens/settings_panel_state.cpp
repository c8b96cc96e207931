/*
 * Moves a reader's settings between the container's holders and the cards that edit them.
 * fetchAll() clears the holders, pings the reader and reads one setting after another; each holder
 * then signals its card, which copies the value or reads it on demand. Edits go the other way
 * through the settings service or a holder's set call, and reportOutcome() tells the operator how
 * it ended. Requests run as detached coroutines, so after a wait they test a weak pointer before
 * touching their card. Pass and disconnection counters keep an overtaken read from changing the
 * panel's flags.
 */
#include "corvitag_ble/screens/settings_panel_state.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvitag_ble/gateway/ble_gateway.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/settings_providers.h"
#include "corvitag_ble/settings/settings_service.h"
#include "corvitag_ble/utils/ble_async.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "corvitag_ble/utils/text_literal.h"

namespace corvitag {

namespace {

using corvitag::s;

// Takes the holder as a member function pointer so that it is looked up after the container has
// been tested. A sequence of these calls therefore runs out harmlessly once the container is
// disposed: each remaining one returns at once. The failure is swallowed so that one unreadable
// setting does not keep the following ones from being read.
template <class Notifier>
QCoro::Task<void> fetchIgnoringFailure(QPointer<BleProviderContainer> scope, Notifier& (BleProviderContainer::*holder)()) {
  if (!scope || scope->isDisposed()) co_return;
  try {
    co_await (scope.data()->*holder)().fetch();
  } catch (...) {
    // Each holder keeps its own failure.
  }
}

}  // namespace

// --- The panel -----------------------------------------------------------------------------------

void DeviceSettingsPanelState::setLoading(bool loading) {
  loading_ = loading;
  Q_EMIT loadingChanged();
}

// Puts the six holders that fetchAll() reads back to empty, so values of an earlier reader are not
// shown as those of the present one.
void DeviceSettingsPanelState::clearAllSettings() {
  BleProviderContainer* scope = container();
  if (!scope || scope->isDisposed()) return;
  scope->deviceInfo().clear();
  scope->deviceName().clear();
  scope->colorPalette().clear();
  scope->feedbackMode().clear();
  scope->sleepConfig().clear();
  scope->serialConfig().clear();
}

// passes_ marks the pass that owns the flags. If pass 5 is waiting when a reconnection starts pass
// 6, pass 5 wakes, finds 5 is not 6 and leaves without touching loading_, which pass 6 will clear
// itself. Without that test the older pass would end the loading display too early.
QCoro::Task<void> DeviceSettingsPanelState::fetchAll() {
  if (!isConnected()) co_return;
  const QPointer<DeviceSettingsPanelState> self(this);
  const QPointer<BleProviderContainer> scope(container());
  // Compared at the end, because failed reads are ignored and a pass would otherwise look
  // complete. With 2 before and one loss of the reader during the pass, the counter stands at 3
  // and fetched_ becomes false.
  const quint64 disconnectsBefore = disconnects_;
  const quint64 pass = ++passes_;
  setLoading(true);
  clearAllSettings();
  scope->settingsService().start();
  const bool answers = co_await scope->settingsService().ping();
  // A newer pass (the reader came back meanwhile) owns the flags now.
  if (!self || pass != passes_) co_return;
  // A reader that does not answer the ping is not asked for the six settings. fetched_ is left as
  // it was.
  if (!answers) {
    showError("ble_settings_unsupported");
    setLoading(false);
    co_return;
  }
  // One at a time: each read has ended, well or badly, before the next is sent.
  co_await fetchIgnoringFailure(scope, &BleProviderContainer::deviceInfo);
  co_await fetchIgnoringFailure(scope, &BleProviderContainer::deviceName);
  co_await fetchIgnoringFailure(scope, &BleProviderContainer::colorPalette);
  co_await fetchIgnoringFailure(scope, &BleProviderContainer::feedbackMode);
  co_await fetchIgnoringFailure(scope, &BleProviderContainer::sleepConfig);
  co_await fetchIgnoringFailure(scope, &BleProviderContainer::serialConfig);
  if (!self || pass != passes_) co_return;
  // A pass cut short by a disconnection read nothing worth keeping.
  fetched_ = disconnects_ == disconnectsBefore;
  setLoading(false);
}

void DeviceSettingsPanelState::refresh() { detachTask(fetchAll(), s("DeviceSettingsPanel.fetchAll")); }

// Acts on the two edges of the connection. Losing the reader empties the holders and counts the
// loss for a pass still waiting; gaining one starts a read unless fetched_ says the values are
// already there.
void DeviceSettingsPanelState::onConnectionChanged(bool wasConnected) {
  if (wasConnected && !isConnected()) {
    clearAllSettings();
    fetched_ = false;
    ++disconnects_;
    // loading_ is not changed here; what listeners have to read again is fetched_.
    Q_EMIT loadingChanged();
  } else if (!wasConnected && isConnected() && !fetched_) {
    refresh();
  }
}

// --- Feedback ------------------------------------------------------------------------------------

void FeedbackCardState::onContainerSet() {
  // The old holder is let go before the new one is followed. The value is then taken once by hand,
  // since one loaded before this subscription sends no signal for it.
  QObject::disconnect(subscription_);
  subscription_ = connect(&container()->feedbackMode(), &SettingsNotifierBase::stateChanged, this,
                          &FeedbackCardState::takeFromProvider);
  takeFromProvider();
}

// A state in another phase, or without a value, leaves the card's fields as they were, so the
// editor does not jump while a read is running.
void FeedbackCardState::takeFromProvider() {
  const LoadState<int>& state = container()->feedbackMode().state();
  if (state.phase() == LoadPhase::data && state.value()) takeFlags(*state.value());
}

// Each bit is one switch: 0x05 turns buzzer and vibration on, LED and serial echo off. Higher bits
// are not kept, and brightness_ is not part of the flags.
void FeedbackCardState::takeFlags(int flags) {
  buzzer_ = flags & 0x01;
  led_ = flags & 0x02;
  vibrate_ = flags & 0x04;
  serialEcho_ = flags & 0x08;
  Q_EMIT valuesChanged();
}

// applying_ lets one request run at a time; a second call returns at once. It is cleared after a
// failed request too, because reportOutcome() turns the failure into a message instead of
// throwing.
QCoro::Task<void> FeedbackCardState::apply() {
  if (!isConnected() || applying_) co_return;
  const QPointer<FeedbackCardState> self(this);
  applying_ = true;
  Q_EMIT applyingChanged();
  // The brightness is rounded to the nearest whole number, not cut off: 127.6 is sent as 128.
  QCoro::Task<void> request = container()->settingsService().setFeedback(flags(), int(std::lround(brightness_)));
  co_await reportOutcome(std::move(request), "ble_feedback_applied");
  if (!self) co_return;
  applying_ = false;
  Q_EMIT applyingChanged();
}

void FeedbackCardState::startApply() { detachTask(apply(), s("FeedbackCard.apply")); }

// --- Sleep ---------------------------------------------------------------------------------------

void SleepCardState::onContainerSet() {
  QObject::disconnect(subscription_);
  subscription_ = connect(&container()->sleepConfig(), &SettingsNotifierBase::stateChanged, this,
                          &SleepCardState::takeFromProvider);
  takeFromProvider();
}

void SleepCardState::takeFromProvider() {
  const LoadState<SleepConfig>& state = container()->sleepConfig().state();
  // Without a loaded value the four fields keep what they hold, including edits not yet applied.
  if (state.phase() != LoadPhase::data || !state.value()) return;
  idleTimeout_ = state.value()->idleTimeoutSeconds;
  deepSleep_ = state.value()->deepSleep;
  wakeOnButton_ = state.value()->wakeOnButton;
  wakeOnBle_ = state.value()->wakeOnBle;
  Q_EMIT valuesChanged();
}

QCoro::Task<void> SleepCardState::apply() {
  if (!isConnected() || applying_) co_return;
  const QPointer<SleepCardState> self(this);
  applying_ = true;
  Q_EMIT flagsChanged();
  QCoro::Task<void> request = container()->sleepConfig().setConfig(config());
  co_await reportOutcome(std::move(request), "ble_sleep_applied");
  if (!self) co_return;
  applying_ = false;
  Q_EMIT flagsChanged();
}

// Guarded by its own flag, so applying the sleep settings and sending the reader to sleep do not
// block each other. Both flags are announced through flagsChanged.
QCoro::Task<void> SleepCardState::sleepNow() {
  if (!isConnected() || sleepRequested_) co_return;
  const QPointer<SleepCardState> self(this);
  sleepRequested_ = true;
  Q_EMIT flagsChanged();
  QCoro::Task<void> request = container()->settingsService().sleepNow();
  co_await reportOutcome(std::move(request), "ble_device_sleeping");
  if (!self) co_return;
  sleepRequested_ = false;
  Q_EMIT flagsChanged();
}

void SleepCardState::startApply() { detachTask(apply(), s("SleepCard.apply")); }
void SleepCardState::startSleepNow() { detachTask(sleepNow(), s("SleepCard.sleepNow")); }

// --- Serial configuration ------------------------------------------------------------------------

QVariantMap SerialConfigCardState::editorValues() const {
  // What the editor starts from while no configuration has been read. The order is baud rate, data
  // bits, parity, stop bits, flow control, the same as startSave() fills.
  SerialConfig config{115200, 8, 0, 1, 0};
  if (container() && !container()->isDisposed()) {
    if (const auto& value = container()->serialConfig().state().value()) config = *value;
  }
  return {{s("baudRate"), config.baudRate},
          {s("dataBits"), config.dataBits},
          {s("parity"), config.parity},
          {s("stopBits"), config.stopBits},
          {s("flowControl"), config.flowControl}};
}

// Rates are listed in rising order. A current rate of 14400 is added and sorted in between 9600
// and 19200; 115200 is there already and leaves the list as it is.
QVariantList SerialConfigCardState::baudRates(uint current) {
  QList<uint> rates{9600, 19200, 38400, 57600, 115200, 230400, 460800};
  // The reader's own rate is offered as it is, so the list shows what Save will send.
  if (!rates.contains(current)) {
    rates << current;
    std::sort(rates.begin(), rates.end());
  }
  QVariantList entries;
  for (const uint rate : rates) entries << rate;
  return entries;
}

// Builds the short notation from the first letter of the parity's name: 8 data bits, a name
// beginning with N and 1 stop bit give "8N1". The temporary configuration exists just to ask for
// that name.
QString SerialConfigCardState::formatOf(int dataBits, int parity, int stopBits) {
  SerialConfig config;
  config.parity = parity;
  return QString::number(dataBits) + config.parityName().left(1) + QString::number(stopBits);
}

// The configuration is taken by value because startSave() returns while this may still be waiting.
// Nothing of the card is touched after the wait, so no weak pointer is needed here;
// reportOutcome() keeps its own.
QCoro::Task<void> SerialConfigCardState::save(SerialConfig config) {
  if (!container() || container()->isDisposed()) co_return;
  QCoro::Task<void> request = container()->serialConfig().setConfig(config);
  co_await reportOutcome(std::move(request), "ble_serial_config_updated");
}

void SerialConfigCardState::startSave(const QVariantMap& values) {
  // A key that is missing or not a number becomes 0 and is sent as such, so the caller has to pass
  // all five values under the names editorValues() uses.
  const SerialConfig config{values.value(s("baudRate")).toUInt(), values.value(s("dataBits")).toInt(),
                            values.value(s("parity")).toInt(), values.value(s("stopBits")).toInt(),
                            values.value(s("flowControl")).toInt()};
  detachTask(save(config), s("SerialConfigCard.save"));
}

// --- Device information --------------------------------------------------------------------------

QString DeviceInfoCardState::capsDescription(int flags) {
  // The position in this array is the bit number, so the order must not change, and the loop's
  // bound of 6 has to follow its length. Bits from 6 upwards are not named.
  static const char* const names[] = {"Frag", "CRC", "Serial", "Color", "Sleep", "NVS"};
  QStringList present;
  for (int bit = 0; bit < 6; ++bit) {
    if (flags & (1 << bit)) present << s(names[bit]);
  }
  return present.isEmpty() ? s("None") : present.join(s(", "));
}

// Shows the raw value in at least four hexadecimal digits beside the names. 0x2B has bits 0, 1, 3
// and 5 set and gives "0x002B  (Frag, CRC, Color, NVS)".
QString DeviceInfoCardState::capabilitiesText(int flags) {
  return s("0x") + QString::number(flags, 16).toUpper().rightJustified(4, u'0') + s("  (") + capsDescription(flags) +
         s(")");
}

void DeviceInfoCardState::onContainerSet() {
  QObject::disconnect(subscription_);
  subscription_ = connect(&container()->deviceInfo(), &SettingsNotifierBase::stateChanged, this, [this] {
    const LoadState<DeviceInfo>& state = container()->deviceInfo().state();
    // The version is asked for when device information has arrived, and attempted_ keeps later
    // changes of that information from asking again.
    if (!attempted_ && state.phase() == LoadPhase::data && state.value()) startQuery();
  });
}

// Sends one command byte and gathers the serial text that follows until a line break or the time
// limit. version_ is emptied at the start, so after an empty answer or a failure there is none
// rather than an old one.
QCoro::Task<void> DeviceInfoCardState::queryReaderVersion() {
  if (!isConnected() || querying_) co_return;
  const QPointer<DeviceInfoCardState> self(this);
  const QPointer<BleProviderContainer> scope(container());
  querying_ = true;
  attempted_ = true;
  version_.reset();
  Q_EMIT changed();
  // Shared with the handler and the timer's callback, which both write to state that must not
  // belong to the card: it can be destroyed while this waits.
  auto buffer = std::make_shared<QString>();
  const std::shared_ptr<Signal> lineEnded = Signal::create();
  QMetaObject::Connection subscription;
  try {
    SettingsService& service = scope->settingsService();
    BleGateway& gateway = scope->bleGateway();
    // Listening starts before the command is sent, else a quick answer could be missed. An answer
    // may come in pieces, so the line break is looked for in all the text gathered so far.
    subscription = connect(&gateway, &BleGateway::serialRxTextReceived, this, [buffer, lineEnded](const QString& text) {
      *buffer += text;
      if (buffer->contains(u'\r') || buffer->contains(u'\n')) lineEnded->complete(Done{});
    });
    co_await service.serialTx(QByteArray(1, 'v'));
    // Running out of time is an answer too: whatever came by then.
    const std::unique_ptr<BleClock::Timer> timer =
        scope->environment().clock->startTimer(kVersionWaitMs, [lineEnded] { lineEnded->complete(Done{}); });
    co_await lineEnded->wait();
  } catch (...) {
    // After a failure the partial text is thrown away, whereas a timeout keeps what has come.
    buffer->clear();
  }
  // Done before the test for the card, since the handler must go on each way out.
  QObject::disconnect(subscription);
  if (!self) co_return;
  const QString text = buffer->trimmed();
  if (!text.isEmpty()) version_ = text;
  querying_ = false;
  Q_EMIT changed();
}

void DeviceInfoCardState::startQuery() { detachTask(queryReaderVersion(), s("DeviceInfoCard.queryReaderVersion")); }

void DeviceInfoCardState::refresh() {
  if (!container() || container()->isDisposed()) return;
  detachTask(container()->deviceInfo().fetch(), s("DeviceInfoCard.refresh"));
  // Cleared before asking again. If no reader is connected, the query returns before setting the
  // flag, and the next device information to arrive starts it instead.
  attempted_ = false;
  startQuery();
}

// --- Device name ---------------------------------------------------------------------------------

QCoro::Task<void> DeviceNameCardState::save(QString name) {
  if (!container() || container()->isDisposed()) co_return;
  // Spaces at either end are removed before sending: "  Gate 3 " goes out as "Gate 3".
  QCoro::Task<void> request = container()->deviceName().setName(name.trimmed());
  co_await reportOutcome(std::move(request), "ble_name_updated");
}

void DeviceNameCardState::startSave(const QString& name) { detachTask(save(name), s("DeviceNameCard.save")); }

// --- LED colours ---------------------------------------------------------------------------------

QList<ColorSlot> ColorPaletteCardState::chipSlots(const std::optional<ColorPalette>& palette) {
  // The result has one entry for each id from gatt to custom7, in that order, whatever the reader
  // sent. Slots it left out get kMissingChannel in all three colours, ids outside the range are
  // dropped, and of two slots with the same id the later one counts.
  QHash<int, ColorSlot> byId;
  if (palette) {
    for (const ColorSlot& slot : palette->slotList) byId.insert(slot.slotId, slot);
  }
  QList<ColorSlot> chips;
  for (int id = int(ColorSlotId::gatt); id <= int(ColorSlotId::custom7); ++id) {
    chips << byId.value(id, ColorSlot{id, kMissingChannel, kMissingChannel, kMissingChannel});
  }
  return chips;
}

QVariantList ColorPaletteCardState::chips() const {
  QVariantList list;
  if (!container() || container()->isDisposed()) return list;
  // With no palette loaded this still yields the full row of chips, each with missing channels.
  for (const ColorSlot& slot : chipSlots(container()->colorPalette().state().value())) {
    list << QVariantMap{{s("slotId"), slot.slotId},
                        {s("labelKey"), titleKeyOf(slot.slotId)},
                        {s("red"), slot.red},
                        {s("green"), slot.green},
                        {s("blue"), slot.blue}};
  }
  return list;
}

QString ColorPaletteCardState::titleKeyOf(int slotId) {
  const std::optional<ColorSlotId> id = color_slot_id::fromId(slotId);
  return id ? color_slot_id::labelKey(*id) : QString();
}

void ColorPaletteCardState::onContainerSet() {
  QObject::disconnect(subscription_);
  // The holder's signal is passed straight on, because the card keeps no colours of its own:
  // chips() reads them from the holder each time.
  subscription_ = connect(&container()->colorPalette(), &SettingsNotifierBase::stateChanged, this,
                          &ColorPaletteCardState::chipsChanged);
  Q_EMIT chipsChanged();
}

QCoro::Task<void> ColorPaletteCardState::applyColor(ColorSlot slot) {
  if (!container() || container()->isDisposed()) co_return;
  QCoro::Task<void> request = container()->colorPalette().setColor(slot);
  co_await reportOutcome(std::move(request), "ble_color_updated");
}

void ColorPaletteCardState::startApplyColor(int slotId, int red, int green, int blue) {
  detachTask(applyColor(ColorSlot{slotId, red, green, blue}), s("ColorPaletteCard.setColor"));
}

// Runs without reportOutcome(), so this card shows no message about how the reading ended.
void ColorPaletteCardState::reload() {
  if (container() && !container()->isDisposed()) detachTask(container()->colorPalette().fetch(), s("ColorPaletteCard.reload"));
}

void ColorPaletteCardState::resetColors() {
  if (container() && !container()->isDisposed()) {
    detachTask(container()->colorPalette().resetColors(), s("ColorPaletteCard.resetColors"));
  }
}

// --- Persistence ---------------------------------------------------------------------------------

QCoro::Task<void> PersistenceCardState::refreshAllProviders() {
  const QPointer<BleProviderContainer> scope(container());
  if (!scope || scope->isDisposed()) co_return;
  // All five on their way together; the service matches each answer to its request.
  std::vector<QCoro::Task<void>> reads;
  reads.push_back(fetchIgnoringFailure(scope, &BleProviderContainer::deviceName));
  reads.push_back(fetchIgnoringFailure(scope, &BleProviderContainer::colorPalette));
  reads.push_back(fetchIgnoringFailure(scope, &BleProviderContainer::feedbackMode));
  reads.push_back(fetchIgnoringFailure(scope, &BleProviderContainer::sleepConfig));
  reads.push_back(fetchIgnoringFailure(scope, &BleProviderContainer::serialConfig));
  // The tasks were started when they were created, so awaiting them in turn takes about as long as
  // the slowest, not the sum. None of them throws, so the loop reaches the last one.
  for (QCoro::Task<void>& read : reads) co_await read;
}

// Saving changes no value shown, so nothing is read again. Loading defaults and the factory reset
// do change them, and the cards are refreshed before success is announced. A failed read during
// that refresh does not turn the action into a failure, because fetchIgnoringFailure() keeps it
// back.
QCoro::Task<void> PersistenceCardState::doAction(Action action) {
  const QPointer<PersistenceCardState> self(this);
  const QPointer<BleProviderContainer> scope(container());
  if (!scope || scope->isDisposed()) co_return;
  try {
    SettingsService& service = scope->settingsService();
    switch (action) {
      case Action::save:
        co_await service.saveSettings();
        break;
      case Action::loadDefaults:
        co_await service.loadDefaults();
        co_await refreshAllProviders();
        break;
      case Action::factoryReset:
        co_await service.factoryReset();
        co_await refreshAllProviders();
        break;
    }
  } catch (...) {
    if (self) showFailure(std::current_exception());
    co_return;
  }
  if (!self) co_return;
  showMessage(action == Action::save           ? "ble_settings_saved"
              : action == Action::loadDefaults ? "ble_defaults_loaded"
                                               : "ble_factory_reset_complete");
}

void PersistenceCardState::run(Action action) { detachTask(doAction(action), s("PersistenceCard.doAction")); }

}  // namespace corvitag
