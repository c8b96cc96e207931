#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vane {
class Messenger;
}

namespace corvitag {

// The platform's companion-device pairing, which native code outside the system provides.
class CrvBlePlatform {
 public:
  virtual ~CrvBlePlatform() = default;
  // The reader the user paired, as {"macAddress", "name"}; empty when none.
  virtual QCoro::Task<QVariantMap> associate(QString serviceUuid) = 0;
  // Every reader paired so far, each as {"macAddress", "name"}.
  virtual QCoro::Task<QList<QVariantMap>> getAssociatedDevices() = 0;
};

// The pairing over the named channel "com.quillbrook.corvitag_ble/companion". A channel nothing
// handles (this desktop) fails each call with its "not implemented" answer.
class MethodChannelCrvBle final : public CrvBlePlatform {
 public:
  static constexpr const char* kChannel = "com.quillbrook.corvitag_ble/companion";

  // The messenger of the engine running at the time of each call.
  explicit MethodChannelCrvBle(std::function<vane::Messenger&()> messenger);

  QCoro::Task<QVariantMap> associate(QString serviceUuid) override;
  QCoro::Task<QList<QVariantMap>> getAssociatedDevices() override;

 private:
  std::function<vane::Messenger&()> messenger_;
};

}  // namespace corvitag
