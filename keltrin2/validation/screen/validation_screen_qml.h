#pragma once

namespace ktr {

// The validation result screen's state type under `Keltrin` 1.0 and its page made known to the
// Navigator. Idempotent.
void registerValidationScreen();

}  // namespace ktr
