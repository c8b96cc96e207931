#pragma once

namespace ktr {

// The muster area's state types under `Keltrin` 1.0, its screen made known to the Navigator
// ("MusterPage", the route "/mode/muster") and its muster-site list as the frame's drawer
// content of the muster-sites drawer mode. Idempotent.
void registerMusterScreens();
// Points what lower layers and other areas use of mustering at the muster settings: the result
// screen's and the muster validator's site, site name, muster point and custom display text,
// and the reaction to a new reader profile (its muster site). The start-up calls it.
void connectMusterHooks();
// registerMusterScreens, then connectMusterHooks: the start-up's one call.
void installMusterArea();

}  // namespace ktr
