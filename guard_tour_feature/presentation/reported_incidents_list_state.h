#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <memory>

#include "guard_tour_feature/data/models/incident_model.h"
#include "guard_tour_feature/presentation/media_upload_status_banner_state.h"
#include "guard_tour_feature/repository/incident_repository.h"

namespace gt {

// How a card sums up its media (first matching case).
enum class IncidentMediaSummaryCase { allUploaded, failed, queued, uploading };

struct IncidentMediaSummary {
  IncidentMediaSummaryCase kind = IncidentMediaSummaryCase::queued;
  int total = 0;
  int uploaded = 0;
  int failed = 0;
  int uploading = 0;
  int orphaned = 0;
};

// The incidents reported during one tour with the upload state of their media: the state behind
// ReportedIncidentsList.qml. It reads through the repository, reloads on every snapshot of the
// worker and after every action, and never uploads itself: retry, cancel and remove change the
// outbox row or the private file and leave the upload to the worker.
//
// Loads read the local database synchronously on the UI thread, so two never interleave; each
// replaces the whole content. Every action is caught, logged and followed by a reload.
class ReportedIncidentsListState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
  // One map per incident, newest first (see cardOf for its keys).
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY changed)

 public:
  explicit ReportedIncidentsListState(QObject* parent = nullptr);

  // The tour route whose incidents are listed, the repository they are read through and the
  // worker to follow (none: no stream, no nudges).
  void configure(qint64 tourRouteId, std::shared_ptr<IncidentRepository> repository,
                 std::shared_ptr<IncidentMediaOutboxWorker> worker, const QString& languageCode);
  void setWorker(std::shared_ptr<IncidentMediaOutboxWorker> worker);

  bool isLoading() const { return loading_; }
  QVariantList cards() const;
  QString languageCode() const { return languageCode_; }
  const QList<IncidentModel>& incidents() const { return incidents_; }

  Q_INVOKABLE void reload();
  Q_INVOKABLE void toggleExpanded(const QString& cardKey);
  Q_INVOKABLE void retryMedia(const QString& mediaSfid);
  Q_INVOKABLE void retryAllFailed(const QString& incidentSfid);
  Q_INVOKABLE void cancelMedia(const QString& mediaSfid);
  Q_INVOKABLE void clearLocalFile(const QString& mediaSfid);
  Q_INVOKABLE QString text(const QString& key) const;

  static IncidentMediaSummary summarize(const QList<IncidentMediaOutboxModel>& rows);
  // "h:mm AM" in local time; the text itself when it does not read as a time.
  static QString formatTime(const QString& text);
  // "1023 B", "1.5 KB", "1.0 MB".
  static QString formatBytes(qint64 bytes);

 Q_SIGNALS:
  void changed();

 private:
  QVariantMap cardOf(const IncidentModel& incident) const;
  QVariantMap rowOf(const IncidentMediaOutboxModel& row) const;
  const IncidentMediaOutboxModel* findRow(const QString& mediaSfid) const;
  void act(const char* name, const std::function<void()>& action);
  void nudgeWorker();

  qint64 tourRouteId_ = 0;
  std::shared_ptr<IncidentRepository> repository_;
  std::shared_ptr<IncidentMediaOutboxWorker> worker_;
  vane::EventStream<OutboxStatusSnapshot>::Subscription subscription_;
  QString languageCode_ = QStringLiteral("en");
  bool loading_ = true;
  QList<IncidentModel> incidents_;
  QHash<qint64, QList<IncidentMediaOutboxModel>> media_;
  QSet<QString> expanded_;
};

}  // namespace gt
