#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/base/page_mixins.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/multi_user/multi_user_rows_model.h"
#include "keltrin2/model/multi_user_records.h"
#include "keltrin2/model/vehicle_model.h"

namespace ktr {

// The group screen's state (MultiUserEntryExitPage): the operator scans everyone who passes
// together; each read is validated on the spot, silently, and joins the list with its own
// result (newest on top, under a vehicle's driver); then the group is submitted, denied or
// abandoned. The group's result shows for the profile's display time, and the screen empties
// again. A plain group ("/mode/multi-user_entry_exit") follows the shared entry/exit direction;
// a vehicle group starts from the vehicle screen with its driver, who stays on top and cannot be
// removed, and leaves for the entry/exit screen once it is done.
//
// The screen goes empty -> building -> (confirming) -> result -> empty. One submission at a
// time: while one is written the buttons and the list are held, and reads during the result are
// refused without being validated; a validation still running when the group is submitted or
// cleared adds nothing, and its read is refused. UI thread only.
class MultiUserEntryExitPageState : public PageState, protected EntryExitMixin {
  Q_OBJECT
  // Set before the state starts (the route's page property): Mode as a number, multiEntry for a
  // plain group, vehicleEntry or vehicleExit for a vehicle's.
  Q_PROPERTY(int groupMode READ groupMode WRITE setGroupMode)
  Q_PROPERTY(bool vehicleGroup READ isVehicleMode NOTIFY changed)
  Q_PROPERTY(bool entryDirection READ entryDirection NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // The rows in display order, with the roles "name", "idLine", "gridIdLine", "statusText",
  // "showStatus", "foreground", "background", "picture", "gender", "isDriver" and "badgeNo".
  Q_PROPERTY(QObject* rows READ rowsModel CONSTANT)
  // Each with a signal of its own: a row joining changes nothing else on the screen, and every
  // row's delegate reads highlightIndex, which would otherwise be read again at every change.
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(int highlightIndex READ highlightIndex NOTIFY highlightIndexChanged)
  // The group's status (ValidationStatus as a number) and whether it was submitted.
  Q_PROPERTY(int groupStatus READ groupStatusValue NOTIFY changed)
  Q_PROPERTY(bool validated READ validated NOTIFY changed)
  // A submission is being written: every button waits.
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  // The confirmation on screen: "deny", "cancel" or "" for none.
  Q_PROPERTY(QString confirmation READ confirmation NOTIFY changed)
  // The group banner's bands ({"text", "foreground", "background", "fontSize"}) and the footer.
  Q_PROPERTY(QVariantList bannerBands READ bannerBands NOTIFY changed)
  Q_PROPERTY(QString accessTimeText READ accessTimeText NOTIFY changed)
  Q_PROPERTY(QColor groupForeground READ groupForeground NOTIFY changed)
  Q_PROPERTY(QColor groupBackground READ groupBackground NOTIFY changed)
  // The vehicle card of a vehicle group (its colours: the background at alpha 160).
  Q_PROPERTY(bool hasVehicle READ hasVehicle NOTIFY changed)
  Q_PROPERTY(QString licensePlate READ licensePlate NOTIFY changed)
  Q_PROPERTY(QString vehicleTypeName READ vehicleTypeName NOTIFY changed)
  Q_PROPERTY(QString companyName READ companyName NOTIFY changed)
  Q_PROPERTY(QColor vehicleForeground READ vehicleForeground NOTIFY changed)
  Q_PROPERTY(QColor vehicleBackground READ vehicleBackground NOTIFY changed)
  // The mode banner of the empty screen.
  Q_PROPERTY(QString bannerLogo READ bannerLogo NOTIFY changed)
  Q_PROPERTY(bool useCustomLogo READ useCustomLogo NOTIFY changed)
  Q_PROPERTY(QString customLogo READ customLogo NOTIFY changed)
  Q_PROPERTY(int logoHeight READ logoHeight NOTIFY changed)

 public:
  // The screen's buttons, and the confirmation buttons' answers.
  enum class ButtonTag { none, submit, back, cancel, cancelled, deny, denied };
  Q_ENUM(ButtonTag)

  static constexpr int kCountdownStepMs = 500;
  static constexpr int kBlinkMs = 250;

  explicit MultiUserEntryExitPageState(QObject* parent = nullptr);
  ~MultiUserEntryExitPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  // multiEntry or multiExit by the shared direction, for plain and vehicle groups alike.
  Mode getRecordMode() const override;
  void onBadgeScan(const BadgeScanData& scan) override;
  // The door and direction-lock entries while the group is being built; none after.
  QList<DrawerTile> getDrawerTiles() const override;
  void tapDrawerTile(const QString& id) override { EntryExitMixin::tapDrawerTile(id); }

  int groupMode() const { return int(mode()); }
  void setGroupMode(int mode) { setMode(Mode(mode)); }
  // The vehicle to use instead of the route's, with its driver's validation; before start().
  void setVehicle(VehicleModel vehicle, std::optional<UserActivityObject> driver);
  // Starts the page base, listens for picked users and profiles, and in a vehicle group adds
  // the driver.
  void start();
  void componentComplete() override { start(); }

  // --- the group --------------------------------------------------------------------------------

  // Validates a read silently and adds its row; nothing when the validation gives no result, or
  // the group was submitted or cleared meanwhile. A badge read (`read`) that its group's
  // submission or end overtook is refused aloud: its holder is in no group on screen.
  QCoro::Task<void> addUserToList(QString badge, qint64 userId, bool searched,
                                  std::optional<BadgeScanData> read = std::nullopt);
  // Adds a row unless its badge is already listed (letter case ignored; an empty badge is never
  // a duplicate), whose row then blinks. Gives the number of rows.
  qsizetype addUserItem(const MultiUserItem& row);
  // The group's count and whether everyone is granted, for the app bar.
  void updateListCount();
  // A swipe: the row goes, and a snack bar offers to put it back. Not the driver's, not after
  // the submission.
  Q_INVOKABLE void removeUser(int index);
  // The snack bar's undo: the row back where it was (the place clamped to the list), unless the
  // group was submitted meanwhile or the badge was scanned again.
  void undoRemove(const MultiUserItem& row, int index);

  // A button of the screen (ButtonTag as a number).
  Q_INVOKABLE void onButtonPressed(int tag);
  // The app bar's back arrow of a vehicle group.
  Q_INVOKABLE void onBackPressed();
  // A tap on the empty screen's banner: toggles the direction while the list is empty.
  Q_INVOKABLE void tapBanner();
  // A tap on the group view: after a submission the result ends at once.
  Q_INVOKABLE void handleTapOnScreen();

  // Decides and records the group (once); the result countdown starts.
  QCoro::Task<void> validateMultiUsers(bool denyAllUsers = false);
  // The group's validation mode: the vehicle's, else the direction's multi-user mode.
  Mode getModeForValidation() const;
  void setMultiUsersValidationStatus(const MultiUsersValidationStatus& status);
  // The empty screen again (a vehicle group leaves for the entry/exit screen).
  void backToMainPage();

  // --- what the screen shows ----------------------------------------------------------------

  bool isVehicleMode() const { return mode() == Mode::vehicleEntry || mode() == Mode::vehicleExit; }
  bool entryDirection() const;
  QString title() const;
  const QList<MultiUserItem>& items() const { return rows_; }
  QObject* rowsModel() { return &rowsModel_; }
  // The rows as the views show them, each a map of the roles above.
  QVariantList rowList() const;
  int count() const { return int(rows_.size()); }
  int highlightIndex() const { return highlightIndex_; }
  const MultiUsersValidationStatus& groupStatus() const { return status_; }
  int groupStatusValue() const { return int(status_.validationStatus); }
  bool validated() const { return status_.validationStatus != ValidationStatus::NOT_VALIDATED; }
  bool submitting() const { return submitting_; }
  ButtonTag pressedButton() const { return pressedButton_; }
  QString confirmation() const;
  QVariantList bannerBands() const;
  QString accessTimeText() const { return status_.getAccessTime(); }
  QColor groupForeground() const;
  QColor groupBackground() const;
  bool hasVehicle() const { return vehicle_.has_value(); }
  const std::optional<VehicleModel>& vehicle() const { return vehicle_; }
  QString licensePlate() const { return vehicle_ ? vehicle_->licensePlate : QString(); }
  QString vehicleTypeName() const { return vehicle_ ? vehicle_->vehicleTypeName : QString(); }
  QString companyName() const { return vehicle_ ? vehicle_->companyName : QString(); }
  QColor vehicleForeground() const;
  QColor vehicleBackground() const;
  QString bannerLogo() const;
  bool useCustomLogo() const { return readerProfile().useLogoFile(); }
  QString customLogo() const { return readerProfile().logoFile(); }
  int logoHeight() const { return int(readerProfile().logoHeight()); }

  // The result countdown's tick (kCountdownStepMs of display time each); tests shorten it.
  void setCountdownInterval(int milliseconds) { countdownInterval_ = milliseconds; }
  // The ticks the last countdown ran, the one that ended it included.
  int countdownTicks() const { return countdownTicks_; }
  bool countdownRunning() const { return countdown_ != nullptr; }

 Q_SIGNALS:
  void countChanged();
  void highlightIndexChanged();

 protected:
  // One member's check: their status only, nothing played, shown or recorded.
  virtual QCoro::Task<std::optional<UserActivityObject>> checkMember(QString badge, qint64 userId, bool searched);

 private:
  void onProfile();
  void addDriverToList(const std::optional<UserActivityObject>& activity);
  void highlightItem(int index);
  void startTimer();
  void cancelTimer();
  void onCountdownTick();
  void backToEntryExitMode();
  bool hasDriverRow() const;
  // The name line of a row: the driver's prefixed.
  QString userName(const MultiUserItem& row) const;
  QVariantMap rowData(const MultiUserItem& row) const;
  // Every row drawn again (a new status, another profile).
  void refreshRows();

  QList<MultiUserItem> rows_;
  MultiUsersValidationStatus status_;
  int highlightIndex_ = -1;
  quint64 highlightGeneration_ = 0;
  bool confirmationShown_ = false;
  ButtonTag pressedButton_ = ButtonTag::none;
  std::optional<VehicleModel> vehicle_;
  std::optional<UserActivityObject> givenDriver_;
  bool vehicleGiven_ = false;
  bool submitting_ = false;
  // Counts the group's lives: a validation that ends in another life adds nothing.
  quint64 generation_ = 0;
  qint64 resultDisplayTime_ = 0;
  qint64 remainingTime_ = 0;
  int countdownInterval_ = kCountdownStepMs;
  int countdownTicks_ = 0;
  QPointer<QTimer> countdown_;
  MultiUserRowsModel rowsModel_;
};

}  // namespace ktr
