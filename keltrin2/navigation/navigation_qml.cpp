/*
 * Hands the navigation types to QML; the initialiser of a function-local static does the
 * registering, so a second call finds it done.
 */
#include "keltrin2/navigation/navigation_qml.h"

#include "keltrin2/common/qml_singleton.h"
#include "keltrin2/navigation/gesture_guard.h"
#include "keltrin2/navigation/navigator.h"

namespace ktr {

void registerNavigationQmlTypes() {
  static const bool registered = [] {
    registerProcessSingleton<Navigator>("Keltrin", "Navigator");
    registerGestureGuardQmlType();
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace ktr
