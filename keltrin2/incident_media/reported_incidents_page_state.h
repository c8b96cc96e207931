#pragma once

#include <QObject>

#include "guard_tour_feature/presentation/reported_incidents_list_state.h"

namespace ktr {

// The page of a tour's reported incidents: opened by screen name ("ReportedIncidentsPage") with
// the tour route's id as its argument. Its list reads the database in use (the demo database in
// demo mode) and follows the application's upload worker while one runs.
class ReportedIncidentsPageState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* list READ list CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)

 public:
  explicit ReportedIncidentsPageState(QObject* parent = nullptr);

  QObject* list() { return &list_; }
  QString title() const;
  qint64 tourRouteId() const { return tourRouteId_; }
  Q_INVOKABLE void back();

 private:
  qint64 tourRouteId_ = 0;
  gt::ReportedIncidentsListState list_;
};

}  // namespace ktr
