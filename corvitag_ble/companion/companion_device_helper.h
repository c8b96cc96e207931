#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "corvitag_ble/companion/crv_ble_platform.h"
#include "corvitag_ble/models/ble_device_info.h"

namespace corvitag {

// Pairing a reader through the platform's companion-device dialog, and the readers paired so far.
// Never throws: failures go to CrashLogger and end as nothing or an empty list.
class CompanionDeviceHelper {
 public:
  static constexpr const char* kDefaultName = "CRV Reader";

  explicit CompanionDeviceHelper(std::shared_ptr<CrvBlePlatform> platform);

  QCoro::Task<std::optional<BleDeviceInfo>> discoverAndAssociate();
  QCoro::Task<QList<BleDeviceInfo>> getAssociatedDevices();

 private:
  std::shared_ptr<CrvBlePlatform> platform_;
};

}  // namespace corvitag
