#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "guard_tour_feature/presentation/media_upload_status_banner_state.h"
#include "guard_tour_feature/services/incident_media_outbox_worker.h"

namespace ktr {

// The incident media outbox's upload worker of the application: over the main database (never
// the demo database, whose incidents stay local by design) and the server link. It runs while
// the reader is in guard-tour mode; the tour screen may instead make one of its own for the time
// it is open (createWorker). QML reads it as the singleton IncidentMedia.
class IncidentMediaUploads : public QObject {
  Q_OBJECT
  // The running worker as an OutboxWorkerHandle; null while none runs.
  Q_PROPERTY(QObject* worker READ workerHandle NOTIFY changed)
  // The language of the guard-tour texts: the application's.
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY changed)

 public:
  static IncidentMediaUploads& instance();

  // A new, stopped worker over the main database and the server link.
  static std::shared_ptr<gt::IncidentMediaOutboxWorker> createWorker();

  // Starts the worker when `routes` (the decided first route, or the page stack's) hold the
  // guard-tour screen, in demo mode too; stops it otherwise.
  void follow(const QStringList& routes);
  // Nothing while the main database is not open yet.
  void start();
  void stop();
  bool isRunning() const { return worker_ != nullptr; }
  const std::shared_ptr<gt::IncidentMediaOutboxWorker>& worker() const { return worker_; }
  QObject* workerHandle() const { return handle_; }
  QString languageCode() const;

  // Stops and forgets the worker, as in a new process.
  void reset();

 Q_SIGNALS:
  void changed();

 private:
  IncidentMediaUploads();

  std::shared_ptr<gt::IncidentMediaOutboxWorker> worker_;
  gt::OutboxWorkerHandle* handle_ = nullptr;
};

// The package's QML types, the singleton IncidentMedia, and the ReportedIncidentsPage and
// VideoTrimmerScreen screens.
void registerIncidentMediaComponents();

}  // namespace ktr
