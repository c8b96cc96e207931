#pragma once

namespace ktr {

// Makes the Navigator known to QML under `Keltrin` 1.0 as the singleton `Navigator` (pages go
// back with Navigator.pop()), with the window's GestureGuard. Idempotent.
void registerNavigationQmlTypes();

}  // namespace ktr
