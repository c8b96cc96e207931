#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/core/interfaces/guard_tour_preferences.h"
#include "guard_tour_feature/data/models/incident_media_records.h"

namespace gt {
class IncidentMediaOutboxWorker;
}

namespace ktr {

// The incident media outbox's upload worker, as the tour screen drives it: started when the
// screen opens, nudged after each join, disposed with the screen.
class IncidentOutboxWorker {
 public:
  virtual ~IncidentOutboxWorker() = default;
  virtual void start() = 0;
  virtual void processNow() = 0;
  // Stops the worker's timer; nothing runs afterwards.
  virtual void dispose() = 0;
};

// What the guard-tour screens take from the incident media side of the application. The media
// area sets these when it registers at start-up; until then a tour runs without a worker and an
// incident's media cannot be queued (no form offers media yet).
struct GuardTourMediaHooks {
  // A worker over the main database (never the demo database); none: no worker.
  std::function<std::shared_ptr<IncidentOutboxWorker>()> makeOutboxWorker;
  // The upload worker running now, whose progress the tour's incident list follows; none while
  // none runs.
  std::function<std::shared_ptr<gt::IncidentMediaOutboxWorker>()> runningWorker;
  // Queues the payloads of the incident `incidentSfid` (16 hexadecimal digits) in the outbox of
  // `database`, with the snowflake node of this reader, together with the rest of the report:
  // once every medium that can be queued has its copy, the outbox rows are written and
  // `queueReport` (when given) queues the report itself. Either all of it is queued or none: when
  // `queueReport` fails, the rows and copies go again and the failure passes on, and the payloads'
  // files stay for another attempt. Completes once everything is queued, so that a report is
  // announced only after that.
  std::function<QCoro::Task<void>(QString incidentSfid, QList<gt::IncidentMediaAttachmentPayload> media,
                                  std::shared_ptr<gt::GuardTourDatabaseInterface> database, qint64 node,
                                  std::function<QCoro::Task<void>()> queueReport)>
      queueMedia;

  static GuardTourMediaHooks& instance() {
    static GuardTourMediaHooks hooks;
    return hooks;
  }
};

// The package's preference store over the application's (PreferenceHelper); integer values only,
// as the package keeps only its snowflake sequence there.
class AppGuardTourPreferences final : public gt::GuardTourPreferences {
 public:
  std::optional<qint64> getInt(const QString& key) const override;
  void setInt(const QString& key, qint64 value) override;
};

}  // namespace ktr
