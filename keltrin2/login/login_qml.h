#pragma once

namespace ktr {

// Registers the operator login, the lock screen and the credential entry with QML and the
// Navigator.
void registerLoginScreens();

}  // namespace ktr
