/*
 * Reads the local activity log page by page into lists of records and hands them to QML as maps,
 * once as a list, once as a grid of cards, and drives the settings page that hosts the list. The
 * list and the grid each keep their own `logs_`, `page_` and `hasMore_`: a load reads one page
 * with readPage, merges it with appendUnique and emits `changed()`, and rows() or cards() then
 * builds its maps from `logs_`. Reads run synchronously, so the loading flags mainly stop calls
 * that come back in through a signal handler. Emptying the log from the list reaches the grid
 * through ActivityLogClearedStream, and the grid also reads again when its page returns to the top
 * of the navigator.
 */
#include "keltrin2/activity_history/activity_history_state.h"

#include <QLocale>
#include <QPointer>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/app_database_log.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

// The record's message up to its first "&".
UserInfo withShortMessage(UserInfo record) {
  // A message can carry parameters after its text: "ALLOW&vehicle_id=70&driver_id=2" becomes
  // "ALLOW". Without an "&" the index is -1 and the message stays whole.
  const qsizetype cut = record.message.indexOf(QLatin1Char('&'));
  if (cut >= 0) record.message = record.message.left(cut);
  return record;
}

}  // namespace

// --- the list ----------------------------------------------------------------------------------

ActivityHistoryState::ActivityHistoryState(QObject* parent) : QObject(parent) {
  // The first page once the creator has set the mode and the drawer form.
  QMetaObject::invokeMethod(
      this, [this] { if (!started_) reload(); }, Qt::QueuedConnection);
}

// Before the first load the mode is just stored, since the load queued by the constructor will
// read it. Afterwards a change reads page 1 again, and `mode_` has to be set before that because
// loadPage and logType depend on it.
void ActivityHistoryState::setModeValue(int mode) {
  if (int(mode_) == mode) return;
  mode_ = Mode(mode);
  if (started_) reload();
  Q_EMIT changed();
}

void ActivityHistoryState::setInDrawer(bool inDrawer) {
  if (inDrawer_ == inDrawer) return;
  inDrawer_ = inDrawer;
  Q_EMIT changed();
}

// The queue comes before the mode: with `showQueued_` set, even event mode lists the queue.
LogHistoryType ActivityHistoryState::logType() const {
  if (showQueued_) return LogHistoryType::activityQueued;
  return mode_ == Mode::events ? LogHistoryType::eventsHistory : LogHistoryType::activityHistory;
}

QString ActivityHistoryState::title() const {
  return AppLocalizations::translate(showQueued_ ? "queued_activities" : "activity_log");
}

// Built anew at each read, with the profile taken at the last reload, so a changed setting shows
// after the next one.
QVariantList ActivityHistoryState::rows() const {
  QVariantList rows;
  for (const UserInfo& record : logs_) rows << activity_history::listRow(record, profile_);
  return rows;
}

// On failure `page_`, `hasMore_` and `logs_` keep their values and only the error text is set. A
// failed page 3 therefore leaves `page_` at 2, and the next request is for page 3 again.
void ActivityHistoryState::loadPage(int page) {
  // Looked up at each load, so the list follows the event that is current at that moment; -1
  // stands for no event.
  const qint64 eventId = mode_ == Mode::events ? Model::instance().currentEventsInfo.id : -1;
  QList<UserInfo> records;
  try {
    records = activity_history::readPage(page, logType(), eventId, profile_.maxScanHistoryCount());
  } catch (const std::exception& error) {
    errorText_ = AppLocalizations::translate("error_") + s(" ") + QString::fromUtf8(error.what());
    ErrorReportingService::instance().warning(error, std::nullopt, s("database"), s("Activity history failed"));
    return;
  }
  errorText_.clear();
  page_ = page;
  // Counted before duplicates are dropped, so repeated rows cannot end the paging early. With 45
  // activities the pages hold 30 and 15, and the second ends it; with exactly 30 an empty second
  // page does.
  hasMore_ = records.size() >= activity_history::kPageSize;
  // The old rows go only after the read has succeeded, so a failed reload does not blank the list.
  if (page == 1) logs_.clear();
  activity_history::appendUnique(logs_, records);
}

// Setting `started_` turns the constructor's queued load into a no-op and lets later mode changes
// reload. The profile is built again so that the page is read and shown with the present settings,
// the row cap among them.
void ActivityHistoryState::reload() {
  started_ = true;
  profile_ = ReaderProfileModel();
  loading_ = true;
  Q_EMIT changed();
  loadPage(1);
  loading_ = false;
  Q_EMIT changed();
}

// A standing error blocks this too; otherwise each scroll to the end would repeat a read that has
// just failed. Only retry or a successful load lifts it.
void ActivityHistoryState::reachedEnd() {
  if (loading_ || loadingMore_ || !hasMore_ || !errorText_.isEmpty()) return;
  loadingMore_ = true;
  Q_EMIT changed();
  // `page_` is not advanced here: loadPage does that once the rows are in.
  loadPage(page_ + 1);
  // Cleared whatever happened, so a failed page can be asked for again.
  loadingMore_ = false;
  Q_EMIT changed();
}

// An empty list means there is no page to continue from, so it starts over at page 1; otherwise
// the page after the last one loaded is requested.
void ActivityHistoryState::retry() {
  if (logs_.isEmpty()) {
    reload();
    return;
  }
  // Has to come first, because reachedEnd returns at once while an error text is set.
  errorText_.clear();
  reachedEnd();
}

// The flag flips before the reload, which takes its log type from it. The reload also emits
// `changed()`, which renews the title.
void ActivityHistoryState::toggleQueued() {
  Q_EMIT closeDrawerRequested();
  showQueued_ = !showQueued_;
  reload();
}

void ActivityHistoryState::clearLogs() { detach(clearLogsAsync()); }

QCoro::Task<void> ActivityHistoryState::clearLogsAsync() {
  // The dialog can stay open longer than this object lives. The pointer turns null when the object
  // is destroyed, and is tested after the wait before any member is touched.
  const QPointer<ActivityHistoryState> self(this);
  if (database_helper::isActivityLogsEmpty()) {
    UiServices::current().showToast(AppLocalizations::translate("activity_log_is_empty"));
    co_return;
  }
  bool cleared = false;
  // The callback writes to `cleared` by reference. That holds because the variable lives in the
  // coroutine's frame, which is kept while the coroutine waits for the answer.
  QCoro::Task<DialogChoice> asking = CustomAlertDialog::instance().showConfirmationDialog(
      AppLocalizations::translate("clear_log_dialog_title"), AppLocalizations::translate("clear_log_dialog_message"),
      [&cleared] { cleared = database_helper::clearActivityLogs(); });
  co_await std::move(asking);
  if (!self) co_return;
  // Stays false when the callback did not run or the deletion reported failure; the rows are then
  // left as they are.
  if (cleared) {
    logs_.clear();
    page_ = 1;
    hasMore_ = false;
    Q_EMIT changed();
    // Tells the grids, which listen from their constructor, to read again from page 1.
    ActivityLogClearedStream::instance().setCleared();
  }
  // Reached after a refusal as well, but not when the log was empty, as that case has already
  // returned.
  Q_EMIT closeDrawerRequested();
}

// An index outside the list is ignored. The record is copied before the drawer signal goes out, so
// a handler that changes `logs_` cannot affect what is opened.
void ActivityHistoryState::openDetails(int index) {
  if (index < 0 || index >= logs_.size()) return;
  const UserInfo record = withShortMessage(logs_.at(index));
  if (inDrawer_) Q_EMIT closeDrawerRequested();
  const Mode mode = activity_history::modeOfCode(record.enter_exit);
  if (!activity_history::isGroupCode(record.enter_exit) && !activity_history::isVehicleCode(record.enter_exit)) {
    UserInfo user = record;
    user.bFromActivityLog = true;
    navigation::navigateToValidation(std::nullopt, user, mode, {.isFromMainActivityLog = true});
    return;
  }
  // Both the members and the vehicle come from the database. If either read throws, a warning is
  // reported and no screen opens.
  try {
    const activity_history::GroupPassage passage = activity_history::readGroupPassage(record);
    std::optional<VehicleModel> vehicle;
    if (activity_history::isVehicleCode(record.enter_exit)) {
      vehicle = database_helper::getVehicleDetailsByField(s("id"), record.vehicleId);
    }
    navigation::navigateToMultiUsersHistory(passage.members, mode, record.timestampFormatted, passage.verdict,
                                            vehicle);
  } catch (const std::exception& error) {
    ErrorReportingService::instance().warning(error, std::nullopt, s("database"), s("Activity details failed"));
  }
}

// --- the grid ----------------------------------------------------------------------------------

ActivityHistoryGridState::ActivityHistoryGridState(QObject* parent) : QObject(parent) {
  // Queued so that the creator can set the mode first. It is skipped when an earlier load has
  // already brought rows.
  QMetaObject::invokeMethod(
      this, [this] { if (logs_.isEmpty() && page_ == 1) load(); }, Qt::QueuedConnection);
  // The grid keeps what it read while new activities arrive, but cards of deleted activities
  // would offer details that no longer exist.
  ActivityLogClearedStream::instance().activityLogClearedStream().listen(this, [this](bool) { reloadFromStart(); });
  // What was recorded while another page covered the grid's (a result, the door chooser, a
  // search) is on the grid when its page shows again, whichever way the operator came back.
  hostPageKey_ = Navigator::instance().currentPageKey();
  connect(&Navigator::instance(), &Navigator::changed, this, &ActivityHistoryGridState::followNavigator);
}

// A key of 0 means there was no page to follow. For a push, then a pop: the push sets `covered_`,
// and the pop finds the page on top with `covered_` still set, which counts as coming back. The
// read is queued, and checks the top page again in case another one has covered it meanwhile.
void ActivityHistoryGridState::followNavigator() {
  if (hostPageKey_ == 0) return;
  const bool onTop = Navigator::instance().currentPageKey() == hostPageKey_;
  // Must be worked out before the next line overwrites `covered_`.
  const bool cameBack = onTop && covered_;
  covered_ = !onTop;
  if (!cameBack) return;
  // Once the stack has its new shape: the navigator is still telling its other listeners.
  QMetaObject::invokeMethod(
      this, [this] { if (Navigator::instance().currentPageKey() == hostPageKey_) reloadFromStart(); },
      Qt::QueuedConnection);
}

// The old cards stay until load has read page 1, so a failed read leaves them in place.
void ActivityHistoryGridState::reloadFromStart() {
  page_ = 1;
  hasMore_ = true;
  load();
}

// Unlike the list, the grid does not read here; the new mode counts from the next load.
void ActivityHistoryGridState::setModeValue(int mode) {
  if (int(mode_) == mode) return;
  mode_ = Mode(mode);
  // The event is fixed at this point, so later loads keep to it even if the current event changes.
  // It has to be set in the model before the mode is.
  if (mode_ == Mode::events) eventId_ = Model::instance().currentEventsInfo.id;
  Q_EMIT changed();
}

QVariantMap ActivityHistoryGridState::card(const UserInfo& record, const ReaderProfileModel& profile) {
  const Mode mode = activity_history::modeOfCode(record.enter_exit);
  QDateTime time;
  if (record.dTimestamp && record.dTimestamp->isValid()) {
    // A record of 2024-12-31 23:30 UTC shows as 12:30:00 AM on Jan 01, 2025 in a zone one hour
    // ahead.
    time = record.dTimestamp->toLocalTime();
  } else {
    ErrorReportingService::instance().error(
        std::runtime_error("unreadable activity timestamp"), std::nullopt, s("sync"),
        QStringLiteral("Failed to parse activity timestamp \u2014 data quality issue from server"));
    time = Clock::now();
  }
  QString badge;
  if (activity_history::isGroupCode(record.enter_exit) || activity_history::isVehicleCode(record.enter_exit)) {
    // A passage of several people is judged as the group was: its members' own statuses stay
    // those of their reads even when the group was refused.
    badge = record.hasValidAccess() ? s("granted") : s("denied");
  } else {
    // A status not named here, such as GROUP_ACCESS_DENIED on a single entry, leaves the badge
    // empty.
    switch (record.validationStatus) {
      case ValidationStatus::ACCESS_GRANTED:
      case ValidationStatus::VISITOR_ENTRY:
      case ValidationStatus::ACCESS_GRANTED_WITH_WARNING:
        badge = s("granted");
        break;
      case ValidationStatus::ACCESS_USER_NOT_FOUND:
        badge = s("unknown");
        break;
      case ValidationStatus::ACCESS_DENIED:
        badge = s("denied");
        break;
      default:
        break;
    }
  }
  // A door change is no passage of a person: it replaces the name and takes away the badge and the
  // direction mark.
  const bool doorChanged = record.validationStatus == ValidationStatus::DOOR_CHANGED;
  // In the operator's language: its month names, day-period markers and digits.
  const QLocale locale = AppLocalizations::instance().locale();
  return {{s("name"),
           doorChanged ? AppLocalizations::translate("door_changed") : activity_history::displayName(record, profile)},
          {s("time"), locale.toString(time, s("hh:mm:ss AP"))},
          {s("date"), locale.toString(time, s("MMM dd, yyyy"))},
          // An admission to an event, and a vehicle's way in, are entries too.
          {s("entry"),
           mode == Mode::entry || mode == Mode::multiEntry || mode == Mode::vehicleEntry || mode == Mode::events},
          {s("showDirection"), !doorChanged && mode != Mode::verification},
          {s("verification"), mode == Mode::verification},
          {s("badge"), doorChanged ? QString() : badge},
          {s("doorChanged"), doorChanged},
          {s("picture"), record.userImage},
          {s("gender"), record.gender},
          {s("isVehicle"), record.isVehicle || activity_history::isVehicleCode(record.enter_exit)}};
}

QVariantList ActivityHistoryGridState::cards() const {
  QVariantList cards;
  for (const UserInfo& record : logs_) cards << card(record, profile_);
  return cards;
}

// `changed()` is emitted while `isLoading_` is set, so a handler that asks for more rows returns
// here instead of starting a nested read.
void ActivityHistoryGridState::load() {
  if (isLoading_) return;
  isLoading_ = true;
  profile_ = ReaderProfileModel();
  Q_EMIT changed();
  try {
    // The event screen's grid shows the scans of its event, as its end drawer does.
    const LogHistoryType type = mode_ == Mode::events ? LogHistoryType::eventsHistory : LogHistoryType::activityHistory;
    const QList<UserInfo> records =
        activity_history::readPage(page_, type, eventId_, profile_.maxScanHistoryCount());
    hasMore_ = records.size() >= activity_history::kPageSize;
    // Cleared only once the new page has been read, so the cards survive a failure.
    if (page_ == 1) logs_.clear();
    activity_history::appendUnique(logs_, records);
  } catch (const std::exception& error) {
    // The page is asked for again at the next scroll to the end.
    if (page_ > 1) --page_;
    ErrorReportingService::instance().warning(error, std::nullopt, s("database"), s("Activity grid failed"));
  }
  isLoading_ = false;
  Q_EMIT changed();
}

void ActivityHistoryGridState::reachedEnd() {
  if (isLoading_ || !hasMore_) return;
  // Raised before the read, unlike in the list, which is why load takes it back on failure: from
  // page 2 a failed page 3 returns to 2, and the next scroll asks for 3.
  ++page_;
  load();
}

QUrl ActivityHistoryGridState::singleViewComponent() const {
  return Navigator::screenComponent(s("UserValidationPage")).value_or(QUrl());
}

// Gives an empty map for an index outside the grid. Vehicle passages take the single view here,
// whereas the list opens them in the multi-user history.
QVariantMap ActivityHistoryGridState::details(int index) const {
  if (index < 0 || index >= logs_.size()) return {};
  const UserInfo record = withShortMessage(logs_.at(index));
  const Mode mode = activity_history::modeOfCode(record.enter_exit);
  // The validation screen's page shows one record as the history opens it.
  const auto singleView = [](UserInfo user, Mode shownMode) {
    user.bFromActivityLog = true;
    ValidationScreenArguments arguments;
    arguments.userInfo = std::move(user);
    arguments.mode = shownMode;
    arguments.isFromMainActivityLog = true;
    return QVariant::fromValue(arguments);
  };
  // The single view is filled in first, so a group whose members cannot be read still opens as one
  // record. "group" turns true only after the members have been collected.
  QVariantMap result{{s("group"), false}, {s("view"), singleView(record, mode)}};
  if (mode != Mode::multiEntry && mode != Mode::multiExit) return result;
  try {
    const activity_history::GroupPassage passage = activity_history::readGroupPassage(record);
    QVariantList members;
    for (const UserInfo& member : passage.members) {
      members << QVariantMap{{s("name"), QString(member.firstName + s(" ") + member.lastName)},
                             {s("badge"), member.badgeNo},
                             {s("picture"), member.userImage},
                             {s("view"), singleView(member, mode)}};
    }
    const bool granted = passage.verdict == ValidationStatus::ACCESS_GRANTED;
    result.insert(s("group"), true);
    result.insert(s("granted"), granted);
    result.insert(s("title"),
                  AppLocalizations::translate(granted ? "multi_user_access_granted" : "multi_user_access_denied"));
    result.insert(s("groupTime"), QString(AppLocalizations::translate("time_") + s(" ") + record.timestampFormatted));
    result.insert(s("members"), members);
  } catch (const std::exception& error) {
    ErrorReportingService::instance().warning(error, std::nullopt, s("database"), s("Activity details failed"));
  }
  return result;
}

}  // namespace ktr

namespace ktr {

ActivityHistoryPageState::ActivityHistoryPageState(QObject* parent) : PageState(Mode::settings, parent) {
  holdReaderMode(Mode::settings);
}

// The old list is disconnected first, so that its changes no longer reach this page. Null is
// accepted, and the QPointer also turns null if the list is destroyed.
void ActivityHistoryPageState::setHistory(ActivityHistoryState* history) {
  if (history_ == history) return;
  if (history_) disconnect(history_, nullptr, this, nullptr);
  history_ = history;
  // The tiles depend on the list's queue flag, so a change in the list counts as a change of the
  // page.
  if (history_) connect(history_, &ActivityHistoryState::changed, this, &PageState::changed);
  Q_EMIT historyChanged();
  rebuild();
}

// The first tile names the view it leads to, not the one shown. With no list set, the tiles are
// those of the log view.
QList<DrawerTile> ActivityHistoryPageState::getDrawerTiles() const {
  const bool queued = history_ && history_->showQueued();
  QList<DrawerTile> tiles;
  tiles << DrawerTile{QStringLiteral("history_queue"),
                      AppLocalizations::translate(queued ? "activity_log" : "queued_activities"),
                      QStringLiteral("uploading")};
  if (!queued) {
    tiles << DrawerTile{QStringLiteral("history_clear"), AppLocalizations::translate("clear_logs"),
                        QStringLiteral("delete")};
  }
  return tiles;
}

// The ids are the ones given in getDrawerTiles and must be kept in step with it; any other id does
// nothing.
void ActivityHistoryPageState::tapDrawerTile(const QString& id) {
  if (!history_) return;
  if (id == QStringLiteral("history_queue")) {
    history_->toggleQueued();
  } else if (id == QStringLiteral("history_clear")) {
    history_->clearLogs();
  }
}

}  // namespace ktr
