#pragma once

namespace ktr {

// Makes the area's compiled-in resources (the language tables, Tr.qml) available. The
// application's library carries them whole; a test executable links only what it references,
// so whatever reads them calls this first. Idempotent.
void initLocalizationResources();

}  // namespace ktr
