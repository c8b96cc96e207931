/*
 * Carries the pairing calls over a method channel and turns the answers into maps. Both methods go
 * through invoke, which either yields the answer's value or throws, so a failed call never looks
 * like an empty result.
 */
#include "corvitag_ble/companion/crv_ble_platform.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

#include "corvitag_ble/utils/text_literal.h"
#include "vane/messenger.h"

namespace corvitag {

namespace {

using corvitag::s;

// The messenger is a reference and is used only before the co_await; the method name is held by
// value because the failure text needs it after the wait.
QCoro::Task<QVariant> invoke(vane::Messenger& messenger, QString method, QVariant arguments) {
  QFuture<vane::MethodResponse> call =
      messenger.invokeMethod(s(MethodChannelCrvBle::kChannel), vane::ChannelEnd::Application, {method, arguments});
  const vane::MethodResponse response = co_await call;
  if (response.isSuccess()) co_return response.value;
  // An error answer with code "denied" and message "no" reads "denied: no".
  const QString reason = response.isNotImplemented()
                             ? QString(s("No implementation found for method ") + method + s(" on channel ") +
                                       s(MethodChannelCrvBle::kChannel))
                             : QString(response.errorCode + s(": ") + response.errorMessage);
  throw std::runtime_error(reason.toStdString());
}

}  // namespace

MethodChannelCrvBle::MethodChannelCrvBle(std::function<vane::Messenger&()> messenger) : messenger_(std::move(messenger)) {}

QCoro::Task<QVariantMap> MethodChannelCrvBle::associate(QString serviceUuid) {
  const QVariantMap arguments{{s("serviceUuid"), serviceUuid}, {s("deviceName"), QVariant()}};
  const QVariant result = co_await invoke(messenger_(), s("associate"), arguments);
  co_return result.toMap();
}

QCoro::Task<QList<QVariantMap>> MethodChannelCrvBle::getAssociatedDevices() {
  const QVariant none;
  const QVariant result = co_await invoke(messenger_(), s("getAssociatedDevices"), none);
  QList<QVariantMap> devices;
  // An answer that is no list gives no devices; an entry that is no map stays as an empty one.
  for (const QVariant& entry : result.toList()) devices << entry.toMap();
  co_return devices;
}

}  // namespace corvitag
