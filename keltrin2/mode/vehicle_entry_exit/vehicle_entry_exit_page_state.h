#pragma once

#include <QColor>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_provider.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/vehicle_model.h"
#include "keltrin2/navigation/route_arguments.h"

namespace ktr {

// The vehicle screen (VehicleEntryExitPage): opened once a vehicle's tag was read and judged, it
// shows the vehicle with its judgement and waits for the driver's badge, or a driver picked in
// the user search. The driver is validated for the vehicle's type without anything being
// recorded, and the provider decides what follows (the group screen, or the refused passage
// recorded and its result shown), each of which takes this screen's place. The operator may
// abandon the vehicle: the back arrow asks for a confirmation, whose button returns to the
// entry/exit screen with nothing recorded.
//
// One driver is decided at a time: a read that arrives while one is being decided is dropped.
// The vehicle comes from the route unless a test gave it before the state starts. UI thread only.
class VehicleEntryExitPageState : public PageState {
  Q_OBJECT
  // Set before the state starts (the route's page property): the direction, Mode as a number.
  Q_PROPERTY(int vehicleMode READ vehicleMode WRITE setVehicleMode)
  Q_PROPERTY(bool entry READ entry NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // The judgement's colours: the text's, and the background's at alpha 160.
  Q_PROPERTY(QColor foregroundColor READ foregroundColor NOTIFY changed)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString reasonText READ reasonText NOTIFY changed)
  Q_PROPERTY(QString licensePlate READ licensePlate NOTIFY changed)
  Q_PROPERTY(QString vehicleTypeName READ vehicleTypeName NOTIFY changed)
  Q_PROPERTY(QString companyName READ companyName NOTIFY changed)
  // The landscape banner's built-in logo and the profile's own.
  Q_PROPERTY(QString bannerLogo READ bannerLogo NOTIFY changed)
  Q_PROPERTY(bool useCustomLogo READ useCustomLogo NOTIFY changed)
  Q_PROPERTY(QString customLogo READ customLogo NOTIFY changed)
  Q_PROPERTY(int logoHeight READ logoHeight NOTIFY changed)
  // The cancel confirmation is on screen.
  Q_PROPERTY(bool confirmationShown READ confirmationShown NOTIFY confirmationShownChanged)

 public:
  explicit VehicleEntryExitPageState(QObject* parent = nullptr);

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  // vehicleEntry on entry, vehicleExit on exit.
  Mode getRecordMode() const override;
  void onBadgeScan(const BadgeScanData& scan) override;

  int vehicleMode() const { return int(mode()); }
  void setVehicleMode(int mode) { setMode(Mode(mode)); }
  // The vehicle to use instead of the route's; before the state starts.
  void setVehicle(VehicleModel vehicle);
  // Starts the page base and listens for picked users.
  void start();
  void componentComplete() override { start(); }

  const VehicleModel& vehicle() const { return vehicle_; }
  const std::optional<UserActivityObject>& driverActivity() const { return driverActivity_; }
  bool entry() const { return mode() == Mode::entry; }
  QString title() const;
  QColor foregroundColor() const;
  QColor backgroundColor() const;
  QString statusText() const;
  QString reasonText() const;
  QString licensePlate() const { return vehicle_.licensePlate; }
  QString vehicleTypeName() const { return vehicle_.vehicleTypeName; }
  QString companyName() const { return vehicle_.companyName; }
  QString bannerLogo() const;
  bool useCustomLogo() const { return readerProfile().useLogoFile(); }
  QString customLogo() const { return readerProfile().logoFile(); }
  int logoHeight() const { return int(readerProfile().logoHeight()); }
  bool confirmationShown() const { return confirmationShown_; }
  // A driver is being decided.
  bool busy() const { return busy_; }

  // The driver's read: validated for the vehicle's type, then handed to the provider.
  QCoro::Task<void> validateBadgeScan(BadgeScanData scan, Mode mode);
  // The back arrow: shows or hides the cancel confirmation.
  Q_INVOKABLE void onBackPressed();
  // The confirmation's button: the entry/exit screen as the only page.
  Q_INVOKABLE void confirmCancel();

 Q_SIGNALS:
  void confirmationShownChanged();

 private:
  VehicleModel vehicle_;
  bool vehicleGiven_ = false;
  bool confirmationShown_ = false;
  bool busy_ = false;
  bool passageDecided_ = false;
  std::optional<UserActivityObject> driverActivity_;
  VehicleEntryExitProvider provider_;
};

}  // namespace ktr
