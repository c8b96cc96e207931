/*
 * Registers the package's C++ classes with the QML engine as module "GuardTour" 1.0 and links in
 * its compiled resources. Both public functions go through one resource initialiser, so a host
 * that needs only the QML files can skip the type registration.
 */
#include "guard_tour_feature/presentation/guard_tour_qml.h"

#include <QtGlobal>
#include <QtQml>

#include "guard_tour_feature/presentation/guard_tour_map_pins.h"
#include "guard_tour_feature/presentation/incident_details_page_state.h"
#include "guard_tour_feature/presentation/media_thumbnail.h"
#include "guard_tour_feature/presentation/media_upload_status_banner_state.h"
#include "guard_tour_feature/presentation/reported_incidents_list_state.h"
#include "guard_tour_feature/presentation/video_trimmer_state.h"

// Q_INIT_RESOURCE has to be used outside any namespace, hence this global helper that the
// functions in gt call.
static void initPresentationResources() { Q_INIT_RESOURCE(presentation); }

namespace gt {

void initGuardTourQmlResources() { initPresentationResources(); }

void registerGuardTourQmlTypes() {
  // The initialiser of a local static runs once, even when first calls overlap; later calls skip
  // the whole registration.
  static const bool registered = [] {
    initPresentationResources();
    qmlRegisterType<MediaUploadStatusBannerState>("GuardTour", 1, 0, "MediaUploadStatusBannerState");
    qmlRegisterType<MediaThumbnail>("GuardTour", 1, 0, "MediaThumbnail");
    qmlRegisterType<MessagePinItem>("GuardTour", 1, 0, "MessagePin");
    qmlRegisterType<MapImageItem>("GuardTour", 1, 0, "MapImage");
    // QML can name an uncreatable type and use its properties, but instantiating it fails with the
    // given text.
    qmlRegisterUncreatableType<ReportedIncidentsListState>("GuardTour", 1, 0, "ReportedIncidentsListState",
                                                           QStringLiteral("made by the host's page"));
    qmlRegisterUncreatableType<IncidentDetailsPageState>("GuardTour", 1, 0, "IncidentDetailsPageState",
                                                         QStringLiteral("made by the form's opener"));
    qmlRegisterUncreatableType<VideoTrimmerState>("GuardTour", 1, 0, "VideoTrimmerState",
                                                  QStringLiteral("made by the host's page"));
    qmlRegisterUncreatableType<OutboxWorkerHandle>("GuardTour", 1, 0, "OutboxWorkerHandle",
                                                   QStringLiteral("made by the host"));
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace gt
