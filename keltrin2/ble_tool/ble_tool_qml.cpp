#include "keltrin2/ble_tool/ble_tool_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "corvitag_ble/providers/connection_provider.h"
#include "corvitag_ble/screens/screen_support.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initBleToolResources() { Q_INIT_RESOURCE(ble_tool); }

namespace ktr {

BleToolScope& BleToolScope::instance() {
  static BleToolScope scope;
  return scope;
}

void BleToolScope::install(corvitag::ConnectionProvider* provider) {
  BleToolScope& scope = instance();
  scope.provider_ = provider;
  Q_EMIT scope.containerChanged();
}

corvitag::BleProviderContainer* BleToolScope::container() const {
  return provider_ ? provider_->bleProviderScope() : nullptr;
}

void registerBleToolScreens() {
  static const bool registered = [] {
    initBleToolResources();
    corvitag::registerScreenTypes();
    qmlRegisterSingletonType<BleToolScope>("Keltrin", 1, 0, "BleToolScope", [](QQmlEngine*, QJSEngine*) -> QObject* {
      QQmlEngine::setObjectOwnership(&BleToolScope::instance(), QQmlEngine::CppOwnership);
      return &BleToolScope::instance();
    });
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("DashboardScreen"), QUrl(QStringLiteral("qrc:/keltrin/ble_tool/DashboardScreen.qml")));
}

}  // namespace ktr
