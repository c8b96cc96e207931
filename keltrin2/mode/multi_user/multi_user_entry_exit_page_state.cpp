/*
 * Collects badge reads and picked users into one group, has the group decided as a whole and
 * empties or leaves the screen after the result. A read goes through onBadgeScan, addUserToList
 * and checkMember to addUserItem, which writes it to rows_ (the members) and rowsModel_ (their
 * drawn form) at the same index. onButtonPressed leads to validateMultiUsers, whose outcome sets
 * status_ and starts the countdown that ends in backToMainPage. Two members guard the suspended
 * coroutines: submitting_ holds back the screen's handlers while a group is written, and
 * generation_ tells a finished check whether its group is still the one being built. start() has
 * to run before reads are expected.
 */
#include "keltrin2/mode/multi_user/multi_user_entry_exit_page_state.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/read_refusals.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/multi_user/multi_user_utils.h"
#include "keltrin2/mode/multi_user/multi_user_validation.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {
namespace {

QString text(const char* key) { return AppLocalizations::translate(key); }

// Out of 255, so the vehicle card's background is about 63 percent opaque.
constexpr int kGroupBackgroundAlpha = 160;
// The undo action's colour on the snack bar.
const QColor kLightGreen(0x8B, 0xC3, 0x4A);

// Letter case is ignored, so "ab12" and "AB12" are one badge. A row with an empty badge matches
// nothing, which lets several people without a badge number stand in one list.
bool sameBadge(const MultiUserItem& row, const QString& badge) {
  return !row.badgeNo.isEmpty() && row.badgeNo.toLower() == badge.toLower();
}

}  // namespace

MultiUserEntryExitPageState::MultiUserEntryExitPageState(QObject* parent)
    : PageState(Mode::multiEntry, parent), EntryExitMixin(static_cast<PageState&>(*this)) {
  // Read once here; onProfile() does not touch it, so a profile that changes later leaves this
  // screen's display time as it was.
  resultDisplayTime_ = ReaderProfileModel().resultDisplayTime();
}

MultiUserEntryExitPageState::~MultiUserEntryExitPageState() { cancelTimer(); }

Mode MultiUserEntryExitPageState::getRecordMode() const {
  return Model::instance().readerDirectionIsEntry ? Mode::multiEntry : Mode::multiExit;
}

QList<DrawerTile> MultiUserEntryExitPageState::getDrawerTiles() const {
  if (validated()) return {};
  return EntryExitMixin::getDrawerTiles(readerProfile());
}

// vehicleGiven_ is what makes start() ignore the route's argument, and it is set even when the
// driver is empty: the group then simply begins without a driver row.
void MultiUserEntryExitPageState::setVehicle(VehicleModel vehicle, std::optional<UserActivityObject> driver) {
  vehicle_ = std::move(vehicle);
  givenDriver_ = std::move(driver);
  vehicleGiven_ = true;
}

void MultiUserEntryExitPageState::start() {
  // Once mounted, a second call, for instance start() by hand and then componentComplete(), must
  // not connect the profile signal and the user stream again, or each picked user would be handled
  // twice.
  if (isMounted()) return;
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  connect(this, &PageState::readerProfileChanged, this, &MultiUserEntryExitPageState::onProfile);
  // A user picked in the search joins like a read badge.
  UserSelectedStream::instance().userSelectedStream().listen(this, [this](const UserInfo& user) {
    if (!isMounted()) return;
    // No scan goes along with a picked user, so if the group is submitted during the check the
    // pick is dropped without a refusal.
    detach(addUserToList(user.badgeNo, user.id, true));
  });
  initState();
  // The reader reads in a group mode: a vehicle group's passengers are read like a plain group's
  // people (the vehicle modes take no reads), in the direction's group mode.
  Model::instance().currentMode = isVehicleMode() ? getRecordMode() : mode();
  // The driver is added only to an empty list. Without a driver in either source addDriverToList()
  // does nothing, and the passengers then start at the top row.
  if (isVehicleMode() && rows_.isEmpty()) {
    if (!vehicleGiven_) {
      const QVariant argument = Navigator::instance().currentArgument();
      if (argument.canConvert<VehicleEntryExitArgs>()) {
        const VehicleEntryExitArgs passage = argument.value<VehicleEntryExitArgs>();
        vehicle_ = passage.vehicleModel;
        givenDriver_ = passage.userActivityObject;
      }
    }
    addDriverToList(givenDriver_);
  }
  // Publishes the starting count to the app bar; an empty group counts as all granted.
  updateListCount();
  rebuild();
}

void MultiUserEntryExitPageState::onProfile() {
  if (!isMounted()) return;
  const ReaderProfileModel& profile = readerProfile();
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(profile.enableGrabba()));
  // With exit mode disabled the shared direction is forced back to entry. A vehicle group keeps
  // its own mode, because isVehicleMode() and the validation mode are derived from it; only the
  // reader's current mode changes.
  if (profile.disableExitMode()) {
    Model& model = Model::instance();
    model.readerDirectionIsEntry = true;
    if (!isVehicleMode()) setMode(Mode::multiEntry);
    model.currentMode = Mode::multiEntry;
  }
  // Names and number lines depend on the profile, so the drawn rows are made again from the
  // unchanged rows_.
  refreshRows();
  rebuild();
}

void MultiUserEntryExitPageState::onBadgeScan(const BadgeScanData& scan) {
  // The group on screen is decided and goes with its result: the badge would be lost with it.
  if (validated() || submitting_) {
    ReadRefusals::refuse(scan, ReadRefusal::groupResultShowing);
    return;
  }
  // The scan is passed along as well as its badge, so that addUserToList() can still refuse this
  // very read if the group is submitted while the check runs.
  detach(addUserToList(scan.badgeData, -1, false, scan));
}

QCoro::Task<std::optional<UserActivityObject>> MultiUserEntryExitPageState::checkMember(QString badge, qint64 userId,
                                                                                         bool searched) {
  // Each member is checked as a single person, in entry or exit mode, also in a vehicle group. The
  // group modes come in only at the submission.
  const Mode direction = Model::instance().readerDirectionIsEntry ? Mode::entry : Mode::exit;
  EntryExitValidation validation(direction);
  QCoro::Task<std::optional<UserActivityObject>> validating =
      validation.validateBadge(std::move(badge), userId, {.bProcessUserResult = false, .bSearched = searched});
  // Awaited here instead of handing the task back, because validation is a local of this coroutine
  // and has to live until its check has finished.
  co_return co_await std::move(validating);
}

QCoro::Task<void> MultiUserEntryExitPageState::addUserToList(QString badge, qint64 userId, bool searched,
                                                             std::optional<BadgeScanData> read) {
  // The group on screen is decided: a read now would only be lost with it.
  if (validated() || submitting_) co_return;
  // Submitting and clearing both advance generation_. A read taken at 4 whose group is submitted
  // meanwhile comes back to find 5 and is not added.
  const quint64 generation = generation_;
  const QPointer<MultiUserEntryExitPageState> self(this);
  std::optional<UserActivityObject> activity;
  try {
    QCoro::Task<std::optional<UserActivityObject>> checking = checkMember(std::move(badge), userId, searched);
    activity = co_await std::move(checking);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("validation"),
                                            s("A member of a group could not be validated"));
    ToastHelper::showToast(AppLocalizations::translate("validation_failed_try_again"));
    co_return;
  }
  // self is tested first: the page may have been destroyed during the await, and isMounted() would
  // then read a dead object.
  if (!self || !isMounted() || !activity) co_return;
  // A door's tag moved the reader to its door; it is nobody to let through.
  if (activity->validationStatus == ValidationStatus::DOOR_CHANGED) co_return;
  if (generation != generation_) {
    // The group it was read for was submitted, or has gone, while it was checked: the holder is
    // in neither that group nor the next, and is read again once the operator knows.
    if (read) {
      // The reason depends on the moment the check ends: while a group is being written or its
      // result shows it is groupResultShowing, otherwise groupClosed.
      ReadRefusals::refuse(*read, validated() || submitting_ ? ReadRefusal::groupResultShowing
                                                             : ReadRefusal::groupClosed);
    }
    co_return;
  }
  addUserItem(getScannedUserItem(*activity));
  updateListCount();
}

// The search covers the driver's row too, so scanning the driver again makes that row blink and
// adds no passenger.
qsizetype MultiUserEntryExitPageState::addUserItem(const MultiUserItem& row) {
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (sameBadge(rows_[i], row.badgeNo)) {
      highlightItem(int(i));
      return rows_.size();
    }
  }
  // The newest on top, under the driver.
  const qsizetype position = row.isDriver ? 0 : (hasDriverRow() ? 1 : 0);
  // With driver D on top, scanning A and then B gives D, B, A. Both lists take the row at the same
  // position; removeUser() later uses one index for both, so they must never drift apart.
  rows_.insert(position, row);
  rowsModel_.insert(position, rowData(row));
  // The list's model tells the views; the screen around them changes only with the count.
  Q_EMIT countChanged();
  return rows_.size();
}

bool MultiUserEntryExitPageState::hasDriverRow() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const MultiUserItem& row) { return row.isDriver; });
}

void MultiUserEntryExitPageState::addDriverToList(const std::optional<UserActivityObject>& activity) {
  if (!activity) return;
  // The vehicle is handed over with the group at the submission, so the driver's id has to be in
  // it by then.
  if (vehicle_) vehicle_->driverId = activity->userId;
  MultiUserItem row = getScannedUserItem(*activity);
  // Set before the row is added, since addUserItem() places the row and userName() prefixes its
  // name by this flag.
  row.isDriver = true;
  addUserItem(row);
  updateListCount();
}

void MultiUserEntryExitPageState::highlightItem(int index) {
  highlightIndex_ = index;
  // Each blink gets its own number so that an older timer cannot cut a newer one short. With
  // duplicates at 0 and 100 ms, the timer at 250 ms finds 2 instead of 1 and does nothing, and the
  // one at 350 ms ends the highlight.
  const quint64 blink = ++highlightGeneration_;
  Q_EMIT highlightIndexChanged();
  QTimer::singleShot(kBlinkMs, this, [this, blink] {
    if (blink != highlightGeneration_) return;
    highlightIndex_ = -1;
    if (isMounted()) Q_EMIT highlightIndexChanged();
  });
}

void MultiUserEntryExitPageState::updateListCount() {
  const bool allGranted = std::all_of(rows_.begin(), rows_.end(),
                                      [](const MultiUserItem& row) { return isGrantedStatus(row.validationStatus); });
  MultiUsersCountStream::instance().setMultiUsersStatus({allGranted, qint64(rows_.size())});
  Q_EMIT countChanged();
}

void MultiUserEntryExitPageState::removeUser(int index) {
  // The range tests come before rows_[index] is read, so their order matters.
  if (validated() || submitting_ || index < 0 || index >= rows_.size() || rows_[index].isDriver) return;
  const MultiUserItem removed = rows_.takeAt(index);
  rowsModel_.remove(index);
  updateListCount();
  rebuild();
  const QPointer<MultiUserEntryExitPageState> self(this);
  SnackBarOptions options;
  options.actionLabel = text("undo").toUpper();
  options.actionColor = kLightGreen;
  // Holds a copy of the row and a guarded pointer, as the snack bar's action may be pressed when
  // the page no longer exists.
  options.onAction = [self, removed, index] {
    if (self) self->undoRemove(removed, index);
  };
  const QString name = validation_utils::getUserName(&removed.userActivityObject, readerProfile(), true);
  showSnackBar(name + QLatin1Char(' ') + text("removed_from_list"), options);
}

void MultiUserEntryExitPageState::undoRemove(const MultiUserItem& row, int index) {
  if (!isMounted() || validated() || submitting_) return;
  if (std::any_of(rows_.begin(), rows_.end(), [&row](const MultiUserItem& listed) { return sameBadge(listed, row.badgeNo); })) {
    return;
  }
  const qsizetype first = hasDriverRow() ? 1 : 0;
  // The list may have shrunk since the swipe: index 3 with two rows left gives position 2, the
  // end. The lower bound keeps the row under the driver, and it cannot exceed the size because a
  // driver row means at least one row.
  const qsizetype position = std::clamp<qsizetype>(index, first, rows_.size());
  rows_.insert(position, row);
  rowsModel_.insert(position, rowData(row));
  updateListCount();
  rebuild();
}

void MultiUserEntryExitPageState::onButtonPressed(int tag) {
  if (submitting_) return;
  const auto button = ButtonTag(tag);
  // Stored before the switch because confirmation() tells a deny from a cancel by it. Deny and
  // cancel only open the question; denied and cancelled are the answers that act.
  pressedButton_ = button;
  switch (button) {
    case ButtonTag::submit:
      detach(validateMultiUsers(false));
      break;
    case ButtonTag::deny:
    case ButtonTag::cancel:
      confirmationShown_ = true;
      break;
    case ButtonTag::back:
      confirmationShown_ = false;
      break;
    case ButtonTag::cancelled:
      confirmationShown_ = false;
      backToMainPage();
      break;
    case ButtonTag::denied:
      confirmationShown_ = false;
      detach(validateMultiUsers(true));
      break;
    case ButtonTag::none:
      break;
  }
  rebuild();
}

void MultiUserEntryExitPageState::onBackPressed() {
  if (!isVehicleMode()) return;
  if (validated()) {
    backToEntryExitMode();
    return;
  }
  // Before the result, the arrow first asks for confirmation, and a second press closes the
  // question again. Neither leaves the screen.
  onButtonPressed(int(confirmationShown_ ? ButtonTag::back : ButtonTag::cancel));
}

void MultiUserEntryExitPageState::tapBanner() {
  if (!rows_.isEmpty() || readerProfile().disableExitMode()) return;
  tryToggleMode(false, true);
  rebuild();
}

void MultiUserEntryExitPageState::handleTapOnScreen() {
  if (validated() && !submitting_) backToMainPage();
}

Mode MultiUserEntryExitPageState::getModeForValidation() const {
  // Differs from getRecordMode() for a vehicle group, which is validated in its vehicle mode
  // though its reads use the multi-user one.
  if (isVehicleMode()) return mode();
  return Model::instance().readerDirectionIsEntry ? Mode::multiEntry : Mode::multiExit;
}

QCoro::Task<void> MultiUserEntryExitPageState::validateMultiUsers(bool denyAllUsers) {
  // One submission per group. An empty group is submitted too: it passes, with nobody to record.
  if (submitting_ || validated()) co_return;
  // Set before the first co_await, so a second press finds it. Until it is cleared, the screen's
  // handlers leave rows_ alone while the group is being decided.
  submitting_ = true;
  // Checks still running belong to the undecided group; from here on their results are not added.
  ++generation_;
  // A late undo must not bring a row back into a decided group.
  closeSnackBar();
  rebuild();
  const QPointer<MultiUserEntryExitPageState> self(this);
  const auto validation = std::make_unique<MultiUserValidation>(getModeForValidation());
  MultiUsersValidationStatus outcome;
  try {
    QCoro::Task<MultiUsersValidationStatus> deciding =
        validation->validateMultiUsers(rows_, denyAllUsers, isVehicleMode() ? vehicle_ : std::nullopt);
    outcome = co_await std::move(deciding);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("validation"),
                                            s("A group could not be validated"));
    ToastHelper::showToast(AppLocalizations::translate("validation_failed_try_again"));
    // After a failure the rows and the undecided status remain, so the operator can submit the
    // same group again.
    if (self) {
      submitting_ = false;
      rebuild();
    }
    co_return;
  }
  if (!self) co_return;
  submitting_ = false;
  // The validation's own member rows replace the scanned ones, before the status is set, because
  // refreshRows() draws from rows_.
  rows_ = validation->members();
  setMultiUsersValidationStatus(outcome);
}

void MultiUserEntryExitPageState::setMultiUsersValidationStatus(const MultiUsersValidationStatus& status) {
  // Stored first: rowData() takes colours and status texts from status_, so refreshing earlier
  // would draw the rows as undecided.
  status_ = status;
  refreshRows();
  updateListCount();
  startTimer();
  rebuild();
}

void MultiUserEntryExitPageState::startTimer() {
  cancelTimer();
  remainingTime_ = resultDisplayTime_;
  countdownTicks_ = 0;
  countdown_ = new QTimer(this);
  connect(countdown_, &QTimer::timeout, this, &MultiUserEntryExitPageState::onCountdownTick);
  countdown_->start(countdownInterval_);
}

void MultiUserEntryExitPageState::cancelTimer() {
  // Deferred deletion, since onCountdownTick() calls this from within the timer's own timeout
  // signal.
  if (countdown_) countdown_->deleteLater();
  countdown_ = nullptr;
}

void MultiUserEntryExitPageState::onCountdownTick() {
  ++countdownTicks_;
  // The tick that uses up the time does not end the result; the next one does. A display time of
  // 3000 takes six ticks to reach 0 and ends on the seventh, 3.5 seconds at the default interval.
  // A time of 0 ends on the first tick.
  if (remainingTime_ > 0) {
    remainingTime_ -= kCountdownStepMs;
    return;
  }
  cancelTimer();
  if (isMounted()) backToMainPage();
}

void MultiUserEntryExitPageState::backToMainPage() {
  status_ = {};
  cancelTimer();
  // A check begun before this point must not put its person into the next group.
  ++generation_;
  // A vehicle group leaves the page, so its rows are not cleared; only a plain group is emptied
  // for reuse.
  if (isVehicleMode()) {
    backToEntryExitMode();
    return;
  }
  pressedButton_ = ButtonTag::none;
  confirmationShown_ = false;
  rows_.clear();
  rowsModel_.setRows({});
  updateListCount();
  rebuild();
}

void MultiUserEntryExitPageState::backToEntryExitMode() {
  navigateWhenReturned([] { Navigator::instance().resetTo(routes::kEntryExit); });
}

// --- what the screen shows ------------------------------------------------------------------

bool MultiUserEntryExitPageState::entryDirection() const { return Model::instance().readerDirectionIsEntry; }

QString MultiUserEntryExitPageState::title() const {
  if (isVehicleMode()) return text(mode() == Mode::vehicleEntry ? "vehicle_entry" : "vehicle_exit");
  return text(entryDirection() ? "multi_user_entry" : "multi_user_exit");
}

QString MultiUserEntryExitPageState::confirmation() const {
  if (!confirmationShown_) return {};
  return pressedButton_ == ButtonTag::deny ? s("deny") : s("cancel");
}

QString MultiUserEntryExitPageState::userName(const MultiUserItem& row) const {
  const QString name = validation_utils::getUserName(&row.userActivityObject, readerProfile(), true);
  return row.isDriver && isVehicleMode() ? text("driver_") + name : name;
}

// The keys must match MultiUserRowsModel::roleNamesInOrder(), by which the model looks them up; a
// key missing here reaches the delegates as an empty value.
QVariantMap MultiUserEntryExitPageState::rowData(const MultiUserItem& row) const {
  const bool employeeNumber = readerProfile().displayEmployeeNoInstead();
  const UserActivityObject& activity = row.userActivityObject;
  const ColorPair colors = multi_user_utils::getMultiUserListItemColors(row, status_);
  const QString idLine = employeeNumber ? QString(text("employee_number_") + s("   ") + activity.employeeNo)
                                        : QString(text("badge_no_") + s(" ") + row.badgeNo);
  const QString gridIdLine = employeeNumber ? QString(text("emp_#") + s("  ") + activity.employeeNo)
                                            : QString(text("badge__") + s("  ") + row.badgeNo);
  // Shown only when neither the person nor the group is granted. A denied person shows a status
  // while the group is being built, but not once the group as a whole is granted.
  const bool showStatus = row.validationStatus != ValidationStatus::ACCESS_GRANTED &&
                          status_.validationStatus != ValidationStatus::ACCESS_GRANTED;
  return {{s("name"), userName(row)},
          {s("idLine"), idLine},
          {s("gridIdLine"), gridIdLine},
          {s("statusText"), multi_user_utils::getValidationStatusForListItem(row, status_)},
          {s("showStatus"), showStatus},
          {s("foreground"), colors.foreground},
          {s("background"), colors.background},
          {s("picture"), row.userImage ? QVariant(*row.userImage) : QVariant()},
          {s("gender"), activity.gender},
          {s("isDriver"), row.isDriver},
          {s("badgeNo"), row.badgeNo}};
}

void MultiUserEntryExitPageState::refreshRows() {
  QList<QVariantMap> shown;
  shown.reserve(rows_.size());
  for (const MultiUserItem& row : rows_) shown << rowData(row);
  // With an unchanged number of rows the model reports only those that differ, so this can follow
  // each status or profile change without the views being rebuilt.
  rowsModel_.setRows(std::move(shown));
}

QVariantList MultiUserEntryExitPageState::rowList() const {
  QVariantList list;
  for (const QVariantMap& row : rowsModel_.rows()) list << row;
  return list;
}

QVariantList MultiUserEntryExitPageState::bannerBands() const {
  if (!validated()) return {};
  return multi_user_utils::bandsToVariant(multi_user_utils::getValidationStatusTextWidget(status_, rows_));
}

QColor MultiUserEntryExitPageState::groupForeground() const {
  return multi_user_utils::getMultiUserValidationStatusColors(status_).foreground;
}

QColor MultiUserEntryExitPageState::groupBackground() const {
  return multi_user_utils::getMultiUserValidationStatusColors(status_).background;
}

QColor MultiUserEntryExitPageState::vehicleForeground() const {
  // Until the group is decided the card has the valid colours, then it takes the group's;
  // vehicleBackground() chooses in the same way.
  return validated() ? groupForeground() : visual::getValidColorPair().foreground;
}

QColor MultiUserEntryExitPageState::vehicleBackground() const {
  QColor background = validated() ? groupBackground() : visual::getValidColorPair().background;
  background.setAlpha(kGroupBackgroundAlpha);
  return background;
}

QString MultiUserEntryExitPageState::bannerLogo() const {
  return entryDirection() ? s("multi_user_entry.png") : s("multi_user_exit.png");
}

}  // namespace ktr
