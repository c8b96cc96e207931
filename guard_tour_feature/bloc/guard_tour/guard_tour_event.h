#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

#include "guard_tour_feature/bloc/guard_tour/scanned_map.h"

namespace gt {

// What the tour screens ask of GuardTourBloc. A tour id is the id of a guard_tour_routes row; a
// checkpoint id the id of a checkpoints row.

// Asks the points view to reload: answered with PointsReloaded.
struct GuardTourResetEvent {};
// The tour list. After a synchronisation the host passes the route ids it deleted.
struct LoadGuardTours {
  std::optional<QList<qint64>> deletedRouteIds;
};
// The points of a tour, in the tour's order.
struct LoadGuardTourPoints {
  qint64 tourId = 0;
};
// Every checkpoint, for checkpoint mode.
struct LoadCheckpoints {};
// The QR scanner's permission steps: CheckQRPermission -> CheckRukkoBarcode -> (the host checks
// the camera) GrantQRPermission -> QRPermissionGranted; ExitQRScanView -> ExitedQRScanView.
struct CheckQRPermission {};
struct GrantQRPermission {};
struct ExitQRScanView {};
// A raw scanned text to normalise into a scan code: answered with ScanDataSent.
struct SendScanData {
  QString rawData;
};
// A scan code checked against the tour's order rules. In checkpoint mode the last three are
// none, and every registered checkpoint validates.
struct ValidateScannedData {
  QString scanCode;
  std::optional<ScannedMap> scannedMap;
  std::optional<bool> inOrder;
  std::optional<qint64> tourId;
};
// Records a validated scan through the host. No tour id in checkpoint mode; the incident id is
// the local id of an incident reported at the checkpoint.
struct ConfirmScan {
  std::optional<qint64> tourId;
  qint64 checkpointId = 0;
  std::optional<qint64> incidentId;
};
// Drops a validated scan; nothing is recorded.
struct CancelScan {
  qint64 checkpointId = 0;
};
struct JoinGuardTour {
  qint64 tourId = 0;
};
struct FinishGuardTour {
  qint64 tourId = 0;
  QString notes;
};
// `notes` is the reason for quitting.
struct QuitGuardTour {
  qint64 tourId = 0;
  QString notes;
};
// Leaves the running tour after a synchronisation ended or removed it; the host has cleared its
// own records already, so the hook is not called.
struct ExitGuardTourFromSync {};

using GuardTourEvent =
    std::variant<GuardTourResetEvent, LoadGuardTours, LoadGuardTourPoints, LoadCheckpoints, CheckQRPermission,
                 GrantQRPermission, ExitQRScanView, SendScanData, ValidateScannedData, ConfirmScan, CancelScan,
                 JoinGuardTour, FinishGuardTour, QuitGuardTour, ExitGuardTourFromSync>;

}  // namespace gt
