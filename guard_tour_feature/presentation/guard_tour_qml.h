#pragma once

namespace gt {

// Makes the package's QML (under qrc:/guard_tour_feature/) available to an engine: a static
// library's resources reach the program only when something references them. Idempotent.
void initGuardTourQmlResources();

// Makes the package's QML types (module "GuardTour" 1.0: MediaUploadStatusBannerState, and the
// uncreatable ReportedIncidentsListState and OutboxWorkerHandle) known to every engine, and its
// QML available. Idempotent.
void registerGuardTourQmlTypes();

}  // namespace gt
