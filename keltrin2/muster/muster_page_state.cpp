/*
 * Drives the muster screen: stream events, the operator's gestures and orientation changes go into
 * one MusterViewModel, and its changed signal comes back here to update the zones and the view.
 * The constructor wires the models, componentComplete sets the reader's mode and title, and start
 * subscribes and loads the lists one event loop turn later. A swipe to safe removes the row at
 * once but records the scan when its timer runs out, unless undo comes first; the destructor
 * records the marks still waiting. Recording is a detached coroutine that does not need the
 * screen.
 */
#include "keltrin2/muster/muster_page_state.h"

#include <QColor>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/ui_kit/kit_rules.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "keltrin2/validation/muster_validation.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"

namespace ktr {

// Defined in muster_helper.cpp, so both files log under the same category.
Q_DECLARE_LOGGING_CATEGORY(lcMuster)

namespace {

// Counts recordings still under way across all muster pages; it is no page member because a
// recording can outlive its page.
int& scansRunning() {
  static int running = 0;
  return running;
}

// Records the muster scan of a person marked safe by hand, as a read of their badge found by the
// operator; the validator publishes the person on MusterUserScannedStream. Owns its validator, so
// it runs to its end whether or not the screen is still there.
QCoro::Task<void> recordHandMarkedScan(UserInfo record) {
  // A QCoro task starts at once, so the count is already up when the caller gets control back.
  // Catching the exception below lets the count fall again after a failed recording.
  ++scansRunning();
  MusterValidation validation(Mode::muster);
  try {
    // The record was taken by value and lives in the coroutine's frame, so the row it came from
    // may vanish during this wait.
    co_await validation.validateBadge(record.badgeNo, record.id);
  } catch (const std::exception& error) {
    FileLogger::instance().severe(s("Error recording a muster scan"), QString::fromUtf8(error.what()));
  }
  --scansRunning();
}

// The zones page shows no list of people and so maps to none. The return after the switch serves a
// value outside the enumeration.
MusterListType listTypeOf(MusterPageState::Page page) {
  switch (page) {
    case MusterPageState::missing:
      return MusterListType::missing;
    case MusterPageState::scanned:
      return MusterListType::scanned;
    case MusterPageState::zones:
      return MusterListType::none;
    case MusterPageState::both:
      return MusterListType::both;
  }
  return MusterListType::missing;
}

// Erasing the type to shared_ptr<void> lets subscriptions of different event types share one map,
// and releasing the pointer still destroys the real Subscription. The handler's exceptions are
// logged here and do not reach the stream that delivers the event. The error text is kept as a
// pointer, so pass a literal or something that outlives the subscription.
template <class T, class Handler>
std::shared_ptr<void> subscribe(vane::EventStream<T>& stream, const char* errorText, Handler handler) {
  return std::make_shared<typename vane::EventStream<T>::Subscription>(
      stream.listen([errorText, handler = std::move(handler)](const T& value) {
        try {
          handler(value);
        } catch (const std::exception& error) {
          FileLogger::instance().severe(s(errorText), QString::fromUtf8(error.what()));
          qCWarning(lcMuster).noquote() << s(errorText) + s(": ") + QString::fromUtf8(error.what());
        }
      }));
}

}  // namespace

MusterPageState::MusterPageState(QObject* parent)
    : PageState(Mode::muster, parent),
      viewModel_(new MusterViewModel(this)),
      zoneSelection_(new ZoneSelectionState(this)) {
  // Done before the changed signal is connected, so clearing cannot call back into a page still
  // being built.
  viewModel_->clearAllRecordsSilently();
  Model::instance().musterListType = MusterListType::missing;
  // The callback reads the profile each time a row is drawn, which is why onReaderProfile only has
  // to refresh the two models.
  viewModel_->missingModel()->setRowContent([this](const UserInfo& user) {
    return kit_rules::userRowContent(readerProfile(), user, KtrListType::musterMissing);
  });
  viewModel_->scannedModel()->setRowContent([this](const UserInfo& user) {
    return kit_rules::userRowContent(readerProfile(), user, KtrListType::musterScanned);
  });
  connect(viewModel_, &MusterViewModel::changed, this, &MusterPageState::onViewModelChanged);
  connect(this, &PageState::sizeChanged, this, &MusterPageState::onOrientation);
  connect(this, &PageState::readerProfileChanged, this, &MusterPageState::onReaderProfile);
  title_ = AppLocalizations::translate("all_zones");
}

MusterPageState::~MusterPageState() {
  // Ended first, so that a scan published by the recordings started below no longer reaches this
  // page's handlers.
  subscriptions_.clear();
  // A person swiped to safe moments before the screen went is still recorded.
  for (PendingMark& mark : pendingMarks_) {
    delete mark.timer;
    detach(recordHandMarkedScan(mark.record));
  }
  pendingMarks_.clear();
  // The zone selection is a child object and still exists here; QObject deletes it after this
  // body. This is the last chance to save a waiting zone change.
  zoneSelection_->flush();
}

int MusterPageState::musterScansRunning() { return scansRunning(); }

void MusterPageState::componentComplete() {
  PageState::componentComplete();
  // The reader reads in muster mode from the moment its screen is up, whatever the page it
  // replaced had put it in (a list opened from the menu holds the settings mode).
  Model::instance().currentMode = Mode::muster;
  // Gives the first frame its title, before the lists are loaded.
  setMusterSite();
  // After the first frame, as the page is shown.
  QTimer::singleShot(0, this, &MusterPageState::start);
}

void MusterPageState::start() {
  // The flag keeps a second call from subscribing and loading again; a page no longer mounted does
  // neither.
  if (started_ || !isMounted()) return;
  started_ = true;
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  // The title is read again because no site listener existed until now, so a change since
  // componentComplete would have gone unseen.
  setMusterSite();
  // Subscribed before the lists load, so a change announced during loading is not missed.
  setupStreamListeners();
  setupMuster();
}

// The handlers capture this, so the subscriptions must not outlive the page: the destructor clears
// the map, and the orientation subscription ends with its member.
void MusterPageState::setupStreamListeners() {
  subscriptions_.insert(
      s("tablesUpdated"),
      subscribe(TablesUpdatedStream::instance().tablesUpdatedStream(), "TablesUpdatedStream error",
                [this](const QList<UpdateDBResult>& results) {
                  QStringList tables;
                  for (const UpdateDBResult& result : results) tables << result.tableName;
                  qCInfo(lcMuster).noquote() << s("TablesUpdatedStream......... updatedTableList ") +
                                                    tables.join(s(", "));
                  viewModel_->updateMusterLists(results);
                }));
  subscriptions_.insert(s("userUpdate"),
                        subscribe(MusterUserScannedStream::instance().musterUserScannedStream(),
                                  "MusterUserScannedStream error", [this](qint64 userId) {
                                    // No recount of its own: handleUserScanned recounts at once.
                                    viewModel_->removeMissingUser(userId);
                                    viewModel_->handleUserScanned(userId);
                                  }));
  subscriptions_.insert(
      s("musterZoneChange"),
      subscribe(MusterZoneChangeStream::instance().musterZoneChangeStream(), "MusterZoneChangeStream error",
                [this](bool) { viewModel_->handleMusterZoneChange(); }));
  subscriptions_.insert(s("musterSiteChange"),
                        subscribe(MusterSiteChangeStream::instance().musterSiteChangeStream(),
                                  "MusterSiteChangeStream error", [this](const QList<MusterSites>&) {
                                    // The title is read from the stored site, not from the event's
                                    // list, which names every site and not the one in effect.
                                    setMusterSite();
                                    viewModel_->handleMusterSiteChange();
                                  }));
  subscriptions_.insert(s("readerProfileChange"),
                        subscribe(ReaderProfileChangeStream::instance().readerProfileChangeStream(),
                                  "ReaderProfileChangeStream error", [this](const ReaderProfileModel& profile) {
                                    // Only a changed custom query needs the lists handled again;
                                    // other profile changes reach the rows through
                                    // onReaderProfile.
                                    if (profile.musterCustomListSqlUpdated()) viewModel_->handleCustomListSqlUpdate();
                                    GrabbaListener::instance().set(
                                        base_utils::checkGrabbaStatus(profile.enableGrabba()));
                                  }));
  // The tab bar's rule: an orientation announced anew shows both lists, or the missing list.
  orientationSubscription_ =
      subscribe(OrientationStream::instance().orientationStream(), "OrientationStream error",
                [this](ScreenOrientation orientation) {
                  // A repeated orientation is ignored, so an operator who has since opened the
                  // zones page is not sent back to a list. The first announcement finds no earlier
                  // value and always selects a page.
                  if (announcedOrientation_ && *announcedOrientation_ == orientation) return;
                  announcedOrientation_ = orientation;
                  selectPage(orientation == ScreenOrientation::landscape ? both : missing);
                });
}

void MusterPageState::onPartitionChanged(qint64 partitionId) {
  qCInfo(lcMuster).noquote() << s("onPartitionChanged : ") + QString::number(partitionId);
  // The lists are set up again for the new partition while the subscriptions stay as they are.
  setupMuster();
}

// A failure is logged and ends here, because start runs from a timer and Qt does not support
// exceptions leaving a slot. The page stays up and its listeners keep working.
void MusterPageState::setupMuster() {
  try {
    viewModel_->setupMuster();
  } catch (const std::exception& error) {
    FileLogger::instance().severe(s("Error setting up muster"), QString::fromUtf8(error.what()));
    qCWarning(lcMuster).noquote() << s("Error setting up muster : ") + QString::fromUtf8(error.what());
  }
}

void MusterPageState::setMusterSite() {
  // Demo mode comes before an assigned site, so the demo title shows even when a site is stored.
  if (DemoModeState::current().isEnabled()) {
    title_ = AppLocalizations::translate("keltrin_demo");
  } else if (MusterHelper::isMusterSiteAssigned()) {
    title_ = AppLocalizations::translate("site_") + MusterHelper::getMusterSiteName();
  } else {
    title_ = AppLocalizations::translate("all_zones");
  }
  Q_EMIT titleChanged();
}

void MusterPageState::removeUserFromMissingList(qint64 userId) {
  // Counts are renewed only when the user really was in the missing list.
  if (viewModel_->removeMissingUser(userId)) setLabels();
}

void MusterPageState::setLabels() {
  if (isMounted()) viewModel_->updateCounts();
}

// --- pages and orientation ---------------------------------------------------------------------

void MusterPageState::setPage(Page page) {
  // Leaving the zones page saves a change of the monitored zones still waiting.
  if (currentPage_ == zones && page != zones) zoneSelection_->flush();
  // Set before the early return, so choosing the page already shown still puts the right list type
  // into the shared Model.
  Model::instance().musterListType = listTypeOf(page);
  if (page == currentPage_) return;
  currentPage_ = page;
  Q_EMIT currentPageChanged();
}

void MusterPageState::selectPage(int position) {
  // The cast needs a position inside the enumeration, and this test relies on missing being its
  // first value and both its last.
  if (position < missing || position > both) return;
  setPage(Page(position));
}

// In portrait each page has its own tab. In landscape the tabs fall into two groups: with the
// zones page open, position both gives false and any other position gives true.
bool MusterPageState::isTabCurrent(int position) const {
  if (!isLandscape()) return position == currentPage_;
  const bool personnel = currentPage_ == both;
  return position == both ? personnel : !personnel;
}

void MusterPageState::onOrientation() {
  // The size changes far more often than the orientation, so a resize that keeps the orientation
  // stops here.
  if (orientation() == lastOrientation_) return;
  lastOrientation_ = orientation();
  if (isLandscape()) {
    // The zones page fits either orientation and stays open; only the lists switch, to both in
    // landscape and to missing in portrait.
    if (currentPage_ != zones) setPage(both);
  } else if (currentPage_ == both) {
    setPage(missing);
  }
  // Sent even when the page stayed the same, because isTabCurrent also depends on the orientation.
  Q_EMIT currentPageChanged();
}

// --- what the view model changed ----------------------------------------------------------------

void MusterPageState::onViewModelChanged() {
  zoneSelection_->setCandidates(viewModel_->monitoredZones(), readerProfile().disableMusterZoneSetting());
  // Done before listsChanged, so a view that reads the muster point on that signal gets one that
  // matches the new zones.
  refreshMusterPoint();
  Q_EMIT listsChanged();
}

void MusterPageState::refreshMusterPoint() {
  const QList<KTRZone>& points = viewModel_->musterPointZones();
  // With no zones offered the page shows no muster point, but the stored id is left alone and
  // applies again once its zone returns.
  if (points.isEmpty()) {
    musterPointId_ = -1;
    return;
  }
  // With zones 4 and 9 offered, a stored 9 is kept, while a stored 7 gives way to 4, which is then
  // stored in its place.
  const qint64 stored = MusterHelper::getMusterPointId();
  for (const KTRZone& zone : points) {
    if (zone.id == stored) {
      musterPointId_ = stored;
      return;
    }
  }
  // A stored muster point that is no longer offered gives way to the first one.
  musterPointId_ = points.first().id;
  MusterHelper::saveMusterPointId(musterPointId_);
}

void MusterPageState::onReaderProfile() {
  // The records are unchanged, but names, lines and sizes are worked out from the profile as rows
  // are read, so both lists must be read again.
  viewModel_->missingModel()->refreshAll();
  viewModel_->scannedModel()->refreshAll();
  zoneSelection_->setCandidates(viewModel_->monitoredZones(), readerProfile().disableMusterZoneSetting());
  Q_EMIT listsChanged();
  rebuild();
}

int MusterPageState::customLineAlignment() const {
  return int(MusterHelper::customMusterListTextAlignment(readerProfile().musterCustomListAlignment()));
}

bool MusterPageState::swipeToMuster() const { return !isLandscape() && readerProfile().swipeToMuster(); }

QVariantList MusterPageState::musterPointZoneRows() const {
  QVariantList rows;
  for (const KTRZone& zone : viewModel_->musterPointZones()) {
    rows << QVariantMap{{s("id"), zone.id}, {s("name"), zone.name}};
  }
  return rows;
}

// The store and the member change together, so the next refreshMusterPoint finds the same choice.
// The id is not checked here; one that is not offered is replaced by the first zone at that
// refresh.
void MusterPageState::chooseMusterPoint(qint64 zoneId) {
  MusterHelper::saveMusterPointId(zoneId);
  musterPointId_ = zoneId;
  Q_EMIT listsChanged();
}

// --- the drawer ---------------------------------------------------------------------------------

QList<DrawerTile> MusterPageState::getDrawerTiles() const {
  // The ids are what tapDrawerTile compares with, so a tile renamed here must be renamed there
  // too.
  QList<DrawerTile> tiles;
  if (readerProfile().allowChangeMusterSite()) {
    tiles << DrawerTile{s("set_muster_site"), AppLocalizations::translate("set_muster_site"), s("home")};
  }
  if (readerProfile().allowFinishingMuster()) {
    tiles << DrawerTile{s("finish_muster"), AppLocalizations::translate("finish_muster"), s("check")};
  }
  return tiles;
}

void MusterPageState::tapDrawerTile(const QString& id) {
  if (id == QLatin1String("set_muster_site")) {
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::musterSites);
  } else if (id == QLatin1String("finish_muster")) {
    detach(showFinishMusterDialog());
  }
}

QCoro::Task<void> MusterPageState::showFinishMusterDialog() {
  // The page may be destroyed while the dialog is open, and a coroutine does not keep its object
  // alive. After the first wait everything goes through self.
  QPointer<MusterPageState> self(this);
  const bool demo = DemoModeState::current().isEnabled();
  // A named value: GCC 12 destroys a braced temporary handed to a coroutine twice.
  AlertDialogContent content;
  content.title = AppLocalizations::translate("finish_muster");
  content.message = AppLocalizations::translate(demo ? "demo_mode_finish_muster_message" : "finish_muster_message");
  content.textPositive = AppLocalizations::translate("yes");
  content.textNegative = AppLocalizations::translate("cancel");
  QCoro::Task<DialogChoice> asking = UiServices::current().showDialog(std::move(content), true);
  const DialogChoice choice = co_await std::move(asking);
  if (choice != DialogChoice::positive || !self) co_return;
  qCInfo(lcMuster).noquote() << s("Finish Muster - onPositiveButtonClick");
  co_await self->viewModel_->finishMuster();
  // Tested again, because finishMuster is a second wait during which the page can go.
  if (self && self->isMounted()) Q_EMIT self->closeDrawerRequested();
}

// --- the lists ----------------------------------------------------------------------------------

void MusterPageState::loadMoreMissing() {
  // The flag stops a second request that the view may make while the new rows are being added. An
  // empty list has no page to continue from; its first page comes from setting up the muster.
  if (loadingMoreMissing_ || !viewModel_->hasMoreMissing() || viewModel_->isMissingListEmpty()) return;
  loadingMoreMissing_ = true;
  viewModel_->nextMissingPage();
  viewModel_->getMissingList();
  loadingMoreMissing_ = false;
}

// Works as loadMoreMissing does, with its own flag, so loading one list does not block the other.
void MusterPageState::loadMoreScanned() {
  if (loadingMoreScanned_ || !viewModel_->hasMoreScanned() || viewModel_->isScannedListEmpty()) return;
  loadingMoreScanned_ = true;
  viewModel_->nextScannedPage();
  viewModel_->getScannedList();
  loadingMoreScanned_ = false;
}

void MusterPageState::openMissing(int index) {
  if (index < 0 || index >= viewModel_->missingRecords().size()) return;
  // A copy, because the navigation may run later, when this index can belong to someone else. The
  // copy's status is set so that the person opens as not yet validated, while openScanned asks for
  // the details.
  UserInfo user = viewModel_->missingRecords()[index];
  user.validationStatus = ValidationStatus::NOT_VALIDATED;
  navigateWhenReturned([user] { navigation::navigateToValidation(std::nullopt, user, Mode::muster); });
}

void MusterPageState::openScanned(int index) {
  if (index < 0 || index >= viewModel_->scannedRecords().size()) return;
  UserInfo user = viewModel_->scannedRecords()[index];
  user.validationStatus = ValidationStatus::DISPLAY_USER_DETAILS;
  navigateWhenReturned([user] { navigation::navigateToValidation(std::nullopt, user, Mode::muster); });
}

void MusterPageState::swipeToSafe(int index) {
  if (!isMounted() || index < 0 || index >= viewModel_->missingRecords().size()) return;
  // Copied before the removal, which would leave a reference into the list dangling.
  const UserInfo record = viewModel_->missingRecords()[index];
  viewModel_->removeMissingUserByObject(record);
  // Marks go by their own number because rows move up: swiping row 2 twice marks two people with
  // the same index. Each mark has its own timer, so several can wait at once.
  const int markId = nextMarkId_++;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(kUndoMs);
  connect(timer, &QTimer::timeout, this, [this, markId] { commitMark(markId); });
  pendingMarks_.insert(markId, PendingMark{record, index, timer});
  timer->start();
  const QString name = readerProfile().firstNameFirst() ? record.sFullNameFL : record.sFullNameLF;
  // The snack bar's undo action may be pressed after the page has gone, so it holds a guarded
  // pointer and not this.
  QPointer<MusterPageState> self(this);
  showSnackBar(name + AppLocalizations::translate("is_marked_as_safe_"),
               SnackBarOptions{{}, AppLocalizations::translate("undo"), QColor(Qt::yellow), [self, markId] {
                                 if (self) self->undoSwipe(markId);
                               }});
}

void MusterPageState::undoSwipe(int markId) {
  const auto found = pendingMarks_.find(markId);
  // The timer has already run out and the scan is being recorded, so there is nothing left to
  // undo.
  if (found == pendingMarks_.end()) return;
  const PendingMark mark = *found;
  // The mark and its timer go before the mounted test, so an undone mark is not recorded later,
  // even when the lists are no longer updated.
  pendingMarks_.erase(found);
  delete mark.timer;
  if (!isMounted()) return;
  // The person is also taken off the scanned list, so that they cannot stand in both lists once
  // the record is back at its old index.
  viewModel_->removeScannedUser(mark.record.id);
  viewModel_->insertRecordToMissingList(mark.record, mark.index);
  setLabels();
}

// Runs when the undo time is over. Erasing the mark first makes a late undo find nothing, and the
// destructor cannot record the same person a second time.
void MusterPageState::commitMark(int markId) {
  const auto found = pendingMarks_.find(markId);
  if (found == pendingMarks_.end()) return;
  const PendingMark mark = *found;
  pendingMarks_.erase(found);
  // This runs inside the timer's own timeout signal, where deleting the sender directly would pull
  // it from under Qt; undoSwipe is not called from the timer and can delete it at once.
  mark.timer->deleteLater();
  closeSnackBar();
  detach(recordHandMarkedScan(mark.record));
  setLabels();
}

// Dragging a person onto the scanned list has no undo: the scan is recorded at once, and the
// person reaches that list through MusterUserScannedStream.
void MusterPageState::dropOnScanned(int missingIndex) {
  if (!isMounted() || missingIndex < 0 || missingIndex >= viewModel_->missingRecords().size()) return;
  const UserInfo record = viewModel_->missingRecords()[missingIndex];
  viewModel_->removeMissingUserByObject(record);
  detach(recordHandMarkedScan(record));
}

}  // namespace ktr
