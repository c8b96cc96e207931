#pragma once

namespace gt {

// Makes the package's QML (under qrc:/guard_tour_feature/) available to an engine: a static
// library's resources reach the program only when something references them. Idempotent.
void initGuardTourQmlResources();

}  // namespace gt
