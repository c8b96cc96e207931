#pragma once

#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc.h"
#include "guard_tour_feature/bloc/incident/incident_bloc_override.h"
#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/repository/guard_tour_repository.h"
#include "guard_tour_feature/repository/incident_repository.h"
#include "vane/event_stream.h"

namespace ktr {

// What a guard-tour mode page hands to the pages it opens (the active tour, the point options):
// its state machine, shared and never closed by them, its settings as they are now and as they
// change, and, for the options page, the scan being decided.
struct GuardTourScreenContext {
  std::shared_ptr<gt::GuardTourBloc> bloc;
  // The tour tables, as the state machine reads them (the active tour's map reads its map view).
  std::shared_ptr<gt::GuardTourRepository> repository;
  std::shared_ptr<gt::IncidentRepository> incidentRepository;
  std::shared_ptr<gt::IncidentBlocOverride> incidentHook;
  gt::GuardTourConfig config;
  // Each new config of the mode page.
  std::shared_ptr<vane::EventStream<gt::GuardTourConfig>> configChanges;
  std::optional<qint64> tourId;
  QString tourName;
  qint64 checkpointId = 0;
  QString checkpointName;
  // Reloads the tour list.
  std::function<void()> onToursChanged;
};

using GuardTourScreenArgument = std::shared_ptr<GuardTourScreenContext>;

// Timers of the guard-tour pages, replaceable so a test steps time instead of waiting for it: a
// timer runs `fire` after `intervalMs` (again and again when `repeat`) until its handle goes.
class GuardTourTimers {
 public:
  using Factory = std::function<std::shared_ptr<void>(int intervalMs, bool repeat, std::function<void()> fire)>;
  static std::shared_ptr<void> start(int intervalMs, bool repeat, std::function<void()> fire);
  // An empty one restores the real timers.
  static void setFactoryForTests(Factory factory);
};

}  // namespace ktr

Q_DECLARE_METATYPE(ktr::GuardTourScreenArgument)
