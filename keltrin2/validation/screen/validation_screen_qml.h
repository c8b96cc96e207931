#pragma once

namespace ktr {

// The validation result screen's state type under `Keltrin` 1.0 and its page made known to the
// Navigator, and the deferred entry/exit validator handed to the page base. Idempotent.
void registerValidationScreen();

}  // namespace ktr
