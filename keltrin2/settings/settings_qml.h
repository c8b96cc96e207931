#pragma once

namespace ktr {

// The settings' screens: their state types under `Keltrin` 1.0 and their pages made known to the
// Navigator: the language screen, the settings screen and the error log. Idempotent.
void registerSettingsScreens();

}  // namespace ktr
