#pragma once

namespace ktr {

// The mode screens' state types under `Keltrin` 1.0 and their pages made known to the
// Navigator: the entry/exit screen, the door list, the deferred door chooser, the vehicle screen,
// the enrolment and the visitor registration and the other modes' screens. Idempotent.
void registerModeScreens();
// Points the page base's hooks at what the modes serve: the app bar's "enroll" at the open
// enrolment form. The start-up calls it.
void connectModeHooks();

}  // namespace ktr
