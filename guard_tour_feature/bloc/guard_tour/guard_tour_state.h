#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <variant>

#include "guard_tour_feature/bloc/guard_tour/scanned_map.h"

namespace gt {

// What GuardTourBloc publishes. Every state it emits reaches the listeners, also one equal to
// the one before.

struct GuardTourInitial {
  friend bool operator==(const GuardTourInitial&, const GuardTourInitial&) = default;
};
struct GuardTourLoading {
  friend bool operator==(const GuardTourLoading&, const GuardTourLoading&) = default;
};
// The active routes as map forms (GuardTourRouteModel::toJson), with the deleted ids the event
// carried.
struct GuardToursLoaded {
  QList<QVariantMap> routes;
  std::optional<QList<qint64>> deletedRouteIds;
  friend bool operator==(const GuardToursLoaded&, const GuardToursLoaded&) = default;
};
// The tour's points (CheckpointModel::toJson plus "seconds_to_next") in visiting order, the
// scanned map in the same order, and whether they must be scanned in that order.
struct GuardTourPointsLoaded {
  QList<QVariantMap> points;
  ScannedMap scannedMap;
  bool inOrder = false;
  friend bool operator==(const GuardTourPointsLoaded&, const GuardTourPointsLoaded&) = default;
};
// Every checkpoint as its map form.
struct CheckpointsLoaded {
  QList<QVariantMap> checkpoints;
  friend bool operator==(const CheckpointsLoaded&, const CheckpointsLoaded&) = default;
};
struct PointsReloaded {
  friend bool operator==(const PointsReloaded&, const PointsReloaded&) = default;
};
// The camera permission was asked: the host checks the camera and answers GrantQRPermission.
struct CheckRukkoBarcode {
  friend bool operator==(const CheckRukkoBarcode&, const CheckRukkoBarcode&) = default;
};
struct QRPermissionGranted {
  friend bool operator==(const QRPermissionGranted&, const QRPermissionGranted&) = default;
};
struct ExitedQRScanView {
  friend bool operator==(const ExitedQRScanView&, const ExitedQRScanView&) = default;
};
// The normalised scan code (the raw text when normalisation failed).
struct ScanDataSent {
  QString scanCode;
  friend bool operator==(const ScanDataSent&, const ScanDataSent&) = default;
};
struct GuardTourScanDataLoading {
  friend bool operator==(const GuardTourScanDataLoading&, const GuardTourScanDataLoading&) = default;
};
// A scan that may be confirmed. The tour name is "" in checkpoint mode, the route's name in a
// tour, and none when the route has no row.
struct CheckpointScanDataValidationSuccess {
  qint64 checkpointId = 0;
  std::optional<QString> tourName;
  QString checkpointName;
  friend bool operator==(const CheckpointScanDataValidationSuccess&,
                         const CheckpointScanDataValidationSuccess&) = default;
};
struct GuardTourScanConfirmed {
  qint64 checkpointId = 0;
  friend bool operator==(const GuardTourScanConfirmed&, const GuardTourScanConfirmed&) = default;
};
struct GuardTourScanCancelled {
  friend bool operator==(const GuardTourScanCancelled&, const GuardTourScanCancelled&) = default;
};
// Emitted by the host's hook.
struct GuardTourJoinSuccess {
  friend bool operator==(const GuardTourJoinSuccess&, const GuardTourJoinSuccess&) = default;
};
struct GuardTourFinishSuccess {
  friend bool operator==(const GuardTourFinishSuccess&, const GuardTourFinishSuccess&) = default;
};
struct GuardTourQuitSuccess {
  friend bool operator==(const GuardTourQuitSuccess&, const GuardTourQuitSuccess&) = default;
};
struct GuardTourError {
  QString message;
  friend bool operator==(const GuardTourError&, const GuardTourError&) = default;
};

using GuardTourState =
    std::variant<GuardTourInitial, GuardTourLoading, GuardToursLoaded, GuardTourPointsLoaded, CheckpointsLoaded,
                 PointsReloaded, CheckRukkoBarcode, QRPermissionGranted, ExitedQRScanView, ScanDataSent,
                 GuardTourScanDataLoading, CheckpointScanDataValidationSuccess, GuardTourScanConfirmed,
                 GuardTourScanCancelled, GuardTourJoinSuccess, GuardTourFinishSuccess, GuardTourQuitSuccess,
                 GuardTourError>;

}  // namespace gt
