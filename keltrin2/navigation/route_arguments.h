#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/model/badge_scan_data.h"
#include "keltrin2/model/deferred_entry_exit_validator.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/model/validation_status.h"
#include "keltrin2/model/vehicle_model.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// The route argument of the validation result screen and of the live-validation result screen.
struct ValidationScreenArguments {
  std::optional<BadgeScanData> badgeScanData;  // the read to validate
  std::optional<UserInfo> userInfo;            // a user already chosen (search, name look-up)
  Mode mode = Mode::none;
  bool isFromMainActivityLog = false;
  // The user shows as already validated; only the visitor registration sets it.
  bool isPreValidated = false;
  bool autoSubmitForUserInfo = false;
  // The calling page's entry/exit toggle (live validation).
  std::function<void()> onToggleMode;
  bool bSearchedUser = false;
  // A finished validation to show.
  std::optional<UserActivityObject> userActivityObject;
  // The validator of a deferred entry/exit whose finished validation asks for the PIN: it takes
  // the PIN the holder types.
  std::shared_ptr<DeferredEntryExitValidator> deferredValidation;
  bool returnToScanner = false;
};

// The route argument of the vehicle screens: the vehicle and the driver's granted validation.
struct VehicleEntryExitArgs {
  VehicleModel vehicleModel;
  std::optional<UserActivityObject> userActivityObject;
};

// The route argument of the multi-user history page.
struct MultiUserHistoryArguments {
  QList<UserInfo> items;
  Mode mode = Mode::none;
  QString timestampFormatted;
  ValidationStatus validationStatus = ValidationStatus::NOT_VALIDATED;
  std::optional<VehicleModel> vehicleModel;
};

// The route argument of the deferred door chooser: the first half's activity, the validator that
// completes it with the chosen door, and the mode of the read.
struct DeferredDoorSelectorArguments {
  UserActivityObject userActivityObject;
  std::shared_ptr<DeferredEntryExitValidator> validation;
  Mode mode = Mode::none;
};

}  // namespace ktr

Q_DECLARE_METATYPE(ktr::ValidationScreenArguments)
Q_DECLARE_METATYPE(ktr::DeferredDoorSelectorArguments)
Q_DECLARE_METATYPE(ktr::VehicleEntryExitArgs)
Q_DECLARE_METATYPE(ktr::MultiUserHistoryArguments)
