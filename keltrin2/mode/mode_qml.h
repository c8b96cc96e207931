#pragma once

namespace ktr {

// The mode screens' state types under `Keltrin` 1.0 and their pages made known to the
// Navigator: the entry/exit screen, the door list, the deferred door chooser and the vehicle
// screen. Idempotent.
void registerModeScreens();

}  // namespace ktr
