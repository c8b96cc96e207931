/*
 * Backs the page of a tour's incidents: construction hands the list its repository and the current
 * upload worker, and each later change signal hands it the worker again.
 */
#include "keltrin2/incident_media/reported_incidents_page_state.h"

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/incident_media/incident_media_uploads.h"
#include "keltrin2/navigation/navigator.h"

namespace ktr {

// The id comes from the navigator's current argument, so construct this while the page's own
// request is current; an argument that is no number gives 0.
ReportedIncidentsPageState::ReportedIncidentsPageState(QObject* parent)
    : QObject(parent), tourRouteId_(Navigator::instance().currentArgument().toLongLong()) {
  IncidentMediaUploads& uploads = IncidentMediaUploads::instance();
  auto repository = std::make_shared<gt::IncidentRepository>(std::make_shared<gt::KtrDatabaseAdapter>(database_helper::server()));
  // The worker is null here while none runs.
  list_.configure(tourRouteId_, std::move(repository), uploads.worker(), uploads.languageCode());
  // The worker may start or stop while the page is open.
  connect(&uploads, &IncidentMediaUploads::changed, this, [this] { list_.setWorker(IncidentMediaUploads::instance().worker()); });
}

// Looked up at each call, with no copy kept here.
QString ReportedIncidentsPageState::title() const {
  return gt::GuardTourStrings::get(IncidentMediaUploads::instance().languageCode(), QStringLiteral("gt_reported_incidents"));
}

void ReportedIncidentsPageState::back() { Navigator::instance().pop(); }

}  // namespace ktr
