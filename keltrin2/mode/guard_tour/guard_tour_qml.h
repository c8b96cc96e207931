#pragma once

namespace ktr {

// Registers the guard-tour pages (the two mode pages, the active tour, the point options) with
// the Navigator and their states, the package's colour set and toast with QML. Idempotent.
void registerGuardTourScreens();

}  // namespace ktr
