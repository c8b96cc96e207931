#pragma once

namespace ktr {

// Registers the reader setup screen with QML and the Navigator.
void registerSetupScreens();

}  // namespace ktr
