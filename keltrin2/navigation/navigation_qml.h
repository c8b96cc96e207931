#pragma once

namespace ktr {

// Makes the Navigator known to QML under `Keltrin` 1.0 as the singleton `Navigator` (pages go
// back with Navigator.pop()). Idempotent.
void registerNavigationQmlTypes();

}  // namespace ktr
