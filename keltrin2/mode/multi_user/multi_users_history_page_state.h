#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/model/validation_status.h"
#include "keltrin2/model/vehicle_model.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/ui_kit/validation_colors.h"

namespace ktr {

// A recorded group passage shown again (MultiUsersHistoryPage), opened from the activity history
// with the group's rows: who passed together, each person's outcome, the group's, the vehicle of
// a vehicle group, and the time. The outcome is read from what each person's activity told the
// server: a group in which some passed and some did not shows both counts; a denied group whose
// verified members were refused with it shows as denied. A tap anywhere returns to the history.
//
// The rows come from the route unless a test gave them before the state starts. UI thread only.
class MultiUsersHistoryPageState : public PageState {
  Q_OBJECT
  // {"name", "lines", "statusText", "foreground", "background", "picture", "userId", "gender",
  // "lookUpPicture"} per person, in the history's order.
  Q_PROPERTY(QVariantList rows READ rowList NOTIFY changed)
  Q_PROPERTY(QVariantList bannerBands READ bannerBands NOTIFY changed)
  Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
  Q_PROPERTY(QColor groupForeground READ groupForeground NOTIFY changed)
  Q_PROPERTY(QColor groupBackground READ groupBackground NOTIFY changed)
  Q_PROPERTY(bool hasVehicle READ hasVehicle NOTIFY changed)
  Q_PROPERTY(QString licensePlate READ licensePlate NOTIFY changed)
  Q_PROPERTY(QString vehicleTypeName READ vehicleTypeName NOTIFY changed)
  Q_PROPERTY(QString companyName READ companyName NOTIFY changed)

 public:
  explicit MultiUsersHistoryPageState(QObject* parent = nullptr);

  // A record shown again, not a scanning screen: its frame is that of a settings page (no scan
  // options or search in the app bar), while the page mode is the group's (multiEntry, multiExit,
  // vehicleEntry or vehicleExit).
  Mode getRecordMode() const override { return Mode::settings; }
  Mode mode() const override { return groupMode_; }

  // The group to show instead of the route's; before start().
  void setArguments(MultiUserHistoryArguments arguments);
  void start();
  void componentComplete() override { start(); }

  // A tap on the body: back to the history.
  Q_INVOKABLE void close();

  // The group's outcome as shown: partly allowed when some passed and some did not.
  ValidationStatus displayedStatus() const;
  bool isVehicleGroup() const { return groupMode_ == Mode::vehicleEntry || groupMode_ == Mode::vehicleExit; }
  const QList<UserInfo>& users() const { return users_; }
  ColorPair listItemColors(const UserInfo& user) const;
  QString statusLine(const UserInfo& user) const;

  QVariantList rowList() const;
  QVariantList bannerBands() const;
  QString timeText() const { return arguments_.timestampFormatted; }
  QColor groupForeground() const;
  QColor groupBackground() const;
  bool hasVehicle() const { return isVehicleGroup() && arguments_.vehicleModel.has_value(); }
  QString licensePlate() const { return hasVehicle() ? arguments_.vehicleModel->licensePlate : QString(); }
  QString vehicleTypeName() const { return hasVehicle() ? arguments_.vehicleModel->vehicleTypeName : QString(); }
  QString companyName() const { return hasVehicle() ? arguments_.vehicleModel->companyName : QString(); }

 private:
  // The reason a refused person's message names, without the group's and the vehicle's prefix.
  QString refusalReason(const QString& message) const;

  MultiUserHistoryArguments arguments_;
  bool argumentsGiven_ = false;
  Mode groupMode_ = Mode::multiEntry;
  QList<UserInfo> users_;
};

}  // namespace ktr
