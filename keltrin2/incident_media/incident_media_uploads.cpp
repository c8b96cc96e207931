#include "keltrin2/incident_media/incident_media_uploads.h"

#include <QQmlEngine>
#include <QUrl>

#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "guard_tour_feature/data/adapters/ktr_network_adapter.h"
#include "guard_tour_feature/presentation/guard_tour_qml.h"
#include "keltrin2/common/qml_singleton.h"
#include "keltrin2/incident_media/reported_incidents_page_state.h"
#include "keltrin2/incident_media/video_trimmer_screen_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/database/database_utils.h"
#include "keltrin2/common/guarded_zone.h"

static void initIncidentMediaResources() { Q_INIT_RESOURCE(incident_media); }

namespace ktr {
namespace {

// The main database as the package sees it, looked up at every statement: a reset of the
// reader's data replaces the handle, and the worker outlives such a reset.
class MainGuardTourDatabase final : public gt::GuardTourDatabaseInterface {
 public:
  using GuardTourDatabaseInterface::rawQuery;
  gt::GuardTourRows query(gt::SqlText table, const QueryOptions& options) override {
    return adapter().query(table, options);
  }
  gt::GuardTourRows rawQuery(const gt::SqlStatement& sql, const QVariantList& arguments) override {
    return adapter().rawQuery(sql, arguments);
  }
  int update(gt::SqlText table, const gt::GuardTourRow& values, gt::SqlText where,
             const QVariantList& whereArgs) override {
    return adapter().update(table, values, where, whereArgs);
  }
  qint64 insert(gt::SqlText table, const gt::GuardTourRow& values) override { return adapter().insert(table, values); }

 private:
  static gt::KtrDatabaseAdapter adapter() { return gt::KtrDatabaseAdapter(DatabaseUtils::instance().server()); }
};

}  // namespace

IncidentMediaUploads::IncidentMediaUploads() {
  // The banner's and the lists' texts follow the operator's language.
  connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, &IncidentMediaUploads::changed);
}

IncidentMediaUploads& IncidentMediaUploads::instance() {
  static IncidentMediaUploads uploads;
  return uploads;
}

std::shared_ptr<gt::IncidentMediaOutboxWorker> IncidentMediaUploads::createWorker() {
  return gt::IncidentMediaOutboxWorker::create(std::make_shared<MainGuardTourDatabase>(),
                                               std::make_shared<gt::KtrGuardTourNetworkAdapter>());
}

QString IncidentMediaUploads::languageCode() const { return AppLocalizations::instance().languageCode(); }

void IncidentMediaUploads::follow(const QStringList& routes) {
  // Also in demo mode: the demo's incidents and their media stay in the demo database, which the
  // worker never reads, while media a guard reported before the reader went into demo mode are
  // still sent from the main database.
  if (routes.contains(routes::kGuardTour)) {
    start();
  } else {
    stop();
  }
}

void IncidentMediaUploads::start() {
  // The worker reads nothing but the main database, which demo mode opens only once the first
  // screen is drawn: until then it waits, without a round failing for want of it every 15
  // seconds. The start-up follows the routes again once that database is open.
  if (!DatabaseUtils::instance().isLoaded()) return;
  if (worker_) {
    // A worker that stopped by itself (its database was closed under it) starts again.
    if (worker_->isStopped()) detach(worker_->start());
    return;
  }
  worker_ = createWorker();
  handle_ = new gt::OutboxWorkerHandle(worker_, this);
  // The banner and the lists follow the worker before its first snapshot.
  Q_EMIT changed();
  detach(worker_->start());
}

void IncidentMediaUploads::stop() {
  if (!worker_) return;
  worker_->dispose();
  worker_.reset();
  // QML may still hold the handle this turn; it goes once the bindings have moved on.
  handle_->deleteLater();
  handle_ = nullptr;
  Q_EMIT changed();
}

void IncidentMediaUploads::reset() { stop(); }

void registerIncidentMediaComponents() {
  static const bool registered = [] {
    initIncidentMediaResources();
    gt::registerGuardTourQmlTypes();
    registerProcessSingleton<IncidentMediaUploads>("Keltrin", "IncidentMedia");
    qmlRegisterType<ReportedIncidentsPageState>("Keltrin", 1, 0, "ReportedIncidentsPageState");
    qmlRegisterType<VideoTrimmerScreenState>("Keltrin", 1, 0, "VideoTrimmerScreenState");
    return true;
  }();
  Q_UNUSED(registered);
  Navigator::registerScreen(QStringLiteral("ReportedIncidentsPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/incident_media/ReportedIncidentsPage.qml")));
  Navigator::registerScreen(QStringLiteral("VideoTrimmerScreen"),
                            QUrl(QStringLiteral("qrc:/keltrin/incident_media/VideoTrimmerScreen.qml")));
}

}  // namespace ktr
