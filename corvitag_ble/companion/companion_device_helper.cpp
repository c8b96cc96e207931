/*
 * Turns the loosely typed maps of the platform's pairing calls into BleDeviceInfo values. Both
 * methods await one platform call, then read the address and the name as text; without an address
 * there is no device, while a missing name is replaced by the default.
 */
#include "corvitag_ble/companion/companion_device_helper.h"

#include "corvitag_ble/gateway/reader_gatt.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "corvitag_ble/utils/text_literal.h"

namespace corvitag {

namespace {

using corvitag::s;

// The text of a value that is one; empty for anything else.
QString textOf(const QVariant& value) { return value.typeId() == QMetaType::QString ? value.toString() : QString(); }

}  // namespace

CompanionDeviceHelper::CompanionDeviceHelper(std::shared_ptr<CrvBlePlatform> platform) : platform_(std::move(platform)) {}

QCoro::Task<std::optional<BleDeviceInfo>> CompanionDeviceHelper::discoverAndAssociate() {
  // The coroutine keeps its own share of the platform, so the helper may be destroyed while the
  // call is suspended; no member is touched after this.
  const std::shared_ptr<CrvBlePlatform> platform = platform_;
  QVariantMap result;
  try {
    result = co_await platform->associate(reader_gatt::serviceUuid());
  } catch (...) {
    CrashLogger::instance().recordError(s("CompanionDeviceHelper.associate"), std::current_exception());
    co_return std::nullopt;
  }
  // A missing key gives an invalid QVariant, which textOf turns into empty text, so the empty map
  // of a pairing without a result ends as nullopt.
  const QString mac = textOf(result.value(s("macAddress")));
  if (mac.isEmpty()) co_return std::nullopt;
  const QString name = textOf(result.value(s("name")));
  co_return BleDeviceInfo{name.isEmpty() ? s(kDefaultName) : name, mac, {reader_gatt::serviceUuid()}, -50};
}

QCoro::Task<QList<BleDeviceInfo>> CompanionDeviceHelper::getAssociatedDevices() {
  const std::shared_ptr<CrvBlePlatform> platform = platform_;
  QList<QVariantMap> entries;
  try {
    entries = co_await platform->getAssociatedDevices();
  } catch (...) {
    CrashLogger::instance().recordError(s("CompanionDeviceHelper.getAssociatedDevices"), std::current_exception());
    co_return {};
  }
  QList<BleDeviceInfo> devices;
  for (const QVariantMap& entry : entries) {
    const QString mac = textOf(entry.value(s("macAddress")));
    // One entry without an address costs only itself: of three entries with one such, two devices
    // remain, in the platform's order.
    if (mac.isEmpty()) continue;
    const QString name = textOf(entry.value(s("name")));
    devices << BleDeviceInfo{name.isEmpty() ? s(kDefaultName) : name, mac, {reader_gatt::serviceUuid()}, -100};
  }
  co_return devices;
}

}  // namespace corvitag
