#include "keltrin2/navigation/navigation_qml.h"

#include <QQmlEngine>

#include "keltrin2/navigation/navigator.h"

namespace ktr {

void registerNavigationQmlTypes() {
  static const bool registered = [] {
    qmlRegisterSingletonType<Navigator>("Keltrin", 1, 0, "Navigator", [](QQmlEngine*, QJSEngine*) -> QObject* {
      Navigator* navigator = &Navigator::instance();
      // The process keeps it; no engine may delete it.
      QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
      return navigator;
    });
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace ktr
