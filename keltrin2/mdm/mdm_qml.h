#pragma once

#include <qcoro/qcorotask.h>

namespace ktr {

// Registers the device-management screens (the approval screen) with QML and the Navigator.
void registerMdmScreens();

// Connects device management at start-up: the command router behind the reader stream's command
// frames and the native service's start before the first mode page.
void installDeviceManagement();
// The bridge's start, once per run (the start-up runs it without waiting).
QCoro::Task<void> startDeviceManagement();

}  // namespace ktr
