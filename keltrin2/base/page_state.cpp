/*
 * Runs one page's state from initState() to dispose(): the page subscribes to the application
 * streams, turns their events into Qt signals for its QML, and lets go of them all when it ends. A
 * badge read passes dispatchBadgeScan(), which checks the page's place on the Navigator, then goes
 * to the page's own handler or through the base coroutines towards a result, visitor or
 * door-choice screen. Pages share the reader's current mode through Model, so a page that takes it
 * over remembers what to give back and to whom. Coroutines may outlive the page, hence the
 * QPointer checks after they resume.
 */
#include "keltrin2/base/page_state.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QVariantMap>

#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/frame_rules.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/base/page_reactions.h"
#include "keltrin2/base/panic_alert_settings.h"
#include "keltrin2/base/read_refusals.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcPage)

namespace {

// Keeps an event stream's subscription under a name; dropping the handle cancels it.
template <class T>
std::shared_ptr<void> keep(typename vane::EventStream<T>::Subscription subscription) {
  // The shared_ptr<void> hides the event type but remembers how to destroy the real Subscription,
  // so handles of different streams can sit in one map and still cancel correctly.
  return std::make_shared<typename vane::EventStream<T>::Subscription>(std::move(subscription));
}

// Looks only at the first character after trimming: " @ABC" and "%ABC" count as licence text,
// "12345" and an empty read do not.
bool isDriverLicenseData(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.startsWith(u'@') || trimmed.startsWith(u'%');
}

// Takes the text by value because the coroutine can suspend after the caller's string has gone.
// Without a parser hook the result holds no document, only the error text that the badge handling
// shows as a toast.
QCoro::Task<IdentityDocumentParse> parseIdentityDocument(QString text) {
  if (const auto& parse = PageHooks::instance().parseIdentityDocument) {
    QCoro::Task<IdentityDocumentParse> parsing = parse(std::move(text));
    IdentityDocumentParse parsed = co_await std::move(parsing);
    co_return parsed;
  }
  co_return IdentityDocumentParse{std::nullopt, AppLocalizations::translate("feature_not_supported_on_desktop")};
}

QVariantMap toVariantMap(const QMap<QString, QString>& fields) {
  QVariantMap map;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) map.insert(it.key(), it.value());
  return map;
}

// Modes in which a new profile's default door is reconciled with the reader's. The others, among
// them autoEntryExit, verification and muster, leave the door as it is.
bool followsDoorOfProfile(Mode mode) {
  switch (mode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::multiEntry:
    case Mode::multiExit:
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
      return true;
    default:
      return false;
  }
}

// Publishes the id that the reconciliation returns, which need not be the server's id passed in.
QCoro::Task<void> reconcileDoor(qint64 serverDoorId) {
  QCoro::Task<qint64> reconciling = reconcileDoorFromReaderProfile(serverDoorId);
  const qint64 doorId = co_await std::move(reconciling);
  DoorChangeStream::instance().setDoorId(doorId);
}

}  // namespace

QVariantMap DrawerTile::toVariant() const {
  return {{s("id"), id}, {s("text"), text}, {s("icon"), icon}, {s("checkable"), checkable}, {s("checked"), checked}};
}

// Subscribes to nothing yet: initState() calls virtual methods such as badgeScanHandlingMode(),
// which would not reach the derived page's overrides from this constructor.
PageState::PageState(Mode mode, QObject* parent) : QObject(parent), mode_(mode) {}

// The derived part of the page is already destroyed here, so dispose() must not rely on an
// override.
PageState::~PageState() { dispose(); }

QCoro::Task<void> PageState::updateDeviceTime() { co_return; }

void PageState::initState() {
  if (started_ || disposed_) return;
  started_ = true;
  // Taken once, before any stream can call back, because the top page may be another one later.
  // With key 0 the page still counts as mounted but never as the top one, so the base hands it no
  // badge reads.
  pageKey_ = Navigator::instance().currentPageKey();
  readerProfile_ = ReaderProfileModel();

  // The last scanned user's picture, as the frame shows it, once the page is up.
  if (mode() != Mode::ondrelStandalone) {
    // The timer has the page as its context, so the call is dropped if the page is destroyed
    // before the event loop runs again.
    QTimer::singleShot(0, this, [] {
      if (database_helper::isDatabaseInitialized()) database_helper::getLastScannedUserImage();
    });
  }

  // The handle from PageReactions lives in the same map as the stream subscriptions, so clearing
  // the map in dispose() also takes this page off the list of live pages.
  subscriptions_.insert(s("credential"), PageReactions::instance().attach(this));
  subscriptions_.insert(
      s("readerProfile"),
      keep<ReaderProfileModel>(ReaderProfileChangeStream::instance().readerProfileChangeStream().listen(
          [this](const ReaderProfileModel& profile) { onReaderProfile(profile); })));
  subscriptions_.insert(s("deviceTime"),
                        keep<qint64>(DeviceTimeUpdateStream::instance().deviceTimeUpdateStream().listen(
                            [this](qint64) { detach(updateDeviceTime()); })));
  subscriptions_.insert(s("disableScan"),
                        keep<bool>(ScanDisabledStream::instance().scanDisabledStream().listen([this](bool) {
                          if (isMounted()) Q_EMIT scanDisabledChanged();
                        })));
  subscriptions_.insert(s("notifyLastSync"),
                        keep<bool>(NotifyLastSyncStream::instance().notifyLastSyncStream().listen([this](bool) {
                          if (isMounted()) Q_EMIT notifyLastSyncChanged();
                        })));
  // Asked once, at the start: a page that answers `disabled` now gets no badge stream even if its
  // answer changes later. The dispatch asks again for each read, so a change away from the
  // starting answer is still respected there.
  if (badgeScanHandlingMode() != BadgeScanHandlingMode::disabled) {
    subscriptions_.insert(s("badgeScanStream"),
                          keep<BadgeScanData>(BadgeScanStream::instance().badgeScanStream().listen(
                              [this](const BadgeScanData& scan) { dispatchBadgeScan(scan); })));
  }
}

// The flag goes up first, so that whatever the following steps set off finds the page unmounted
// and a repeated call returns at once. The reader mode is given back last, from the page's own
// fields, which do not depend on the cleared subscriptions.
void PageState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  subscriptions_.clear();
  closeSnackBar();
  giveReaderModeBack();
}

// Looks for a page that has left the stack but has not yet given its mode back. Example: page A
// held `none` over `entry` and was just replaced; the current mode is still `none`, yet the answer
// is `entry`, so the replacing page remembers `entry` rather than A's temporary mode.
Mode PageState::readerModeOfStack() {
  const Mode current = Model::instance().currentMode;
  for (const PageState* page : PageReactions::instance().pages()) {
    if (page->heldReaderMode_ == current && page->started_ && !page->disposed_ && page->pageKey_ != 0 &&
        !Navigator::instance().containsPage(page->pageKey_)) {
      return page->modeBeforeHold_;
    }
  }
  return current;
}

// Only the first call records the earlier mode and the two page keys. A later call while the hold
// lasts changes the held mode alone; recording again would save this page's own mode as the one to
// return to.
void PageState::holdReaderMode(Mode mode) {
  Model& model = Model::instance();
  if (!heldReaderMode_) {
    modeBeforeHold_ = readerModeOfStack();
    // Called as the page is made, before it starts: the Navigator's top page is this one then
    // (or the page it is part of).
    Navigator& navigator = Navigator::instance();
    // pageKey_ is still 0 when a page calls this before initState(), so the Navigator's top page
    // stands in for it.
    pageAtHold_ = pageKey_ != 0 ? pageKey_ : navigator.currentPageKey();
    pageUnderHold_ = navigator.pageKeyBelow(pageAtHold_);
  }
  heldReaderMode_ = mode;
  model.currentMode = mode;
  if (stackWatch_) return;
  // The page leaves the stack before its QML goes: the mode comes back at that moment, so a
  // badge presented right after Back is read.
  stackWatch_ = connect(&Navigator::instance(), &Navigator::changed, this, [this] {
    if (started_ && pageKey_ != 0 && !Navigator::instance().containsPage(pageKey_)) giveReaderModeBack();
  });
}

// Can be reached twice, from the Navigator's signal and from dispose(). Both the connection and
// the held mode are emptied on the first pass, so the second finds nothing to restore, even when
// the first decided to leave the current mode alone.
void PageState::giveReaderModeBack() {
  if (stackWatch_) disconnect(std::exchange(stackWatch_, {}));
  const std::optional<Mode> held = std::exchange(heldReaderMode_, std::nullopt);
  if (!held) return;
  Model& model = Model::instance();
  // A page that came since set the mode it reads in: that one stays.
  if (model.currentMode != *held) return;
  // Only the page this one was opened over gets its mode back (or the page this one was part of,
  // when it is thrown away there): a page that took this one's place (Settings replacing a list)
  // may have set the very same mode, and keeps it. An emptied stack gets it back too, so that a
  // badge presented while the window is built again waits for its first page.
  const quint64 top = Navigator::instance().currentPageKey();
  // Example: the hold was taken at page 7, opened over page 5. With 5 or 7 on top, or an empty
  // stack (0), the mode is restored; with page 9 on top it is not.
  if (top != 0 && top != pageUnderHold_ && top != pageAtHold_) return;
  model.currentMode = modeBeforeHold_;
}

void PageState::setLeadsWithDrawer(bool leads) {
  if (leads == leadsWithDrawer_) return;
  leadsWithDrawer_ = leads;
  Q_EMIT leadsWithDrawerChanged();
}

// The lambda carries a copy of the page key and is queued on the application object, so it touches
// no member of a page destroyed in the meantime. The key is compared when the lambda runs, not
// when it is queued.
void PageState::navigateWhenReturned(std::function<void()> navigate) const {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [key = pageKey_, navigate = std::move(navigate)] {
        if (Navigator::instance().currentPageKey() == key) navigate();
      },
      Qt::QueuedConnection);
}

bool PageState::isMounted() const {
  if (!started_ || disposed_) return false;
  return pageKey_ == 0 || Navigator::instance().containsPage(pageKey_);
}

bool PageState::isTopOfNavigator() const { return pageKey_ != 0 && Navigator::instance().currentPageKey() == pageKey_; }

QStringList PageState::subscriptionNames() const {
  QStringList names = subscriptions_.keys();
  names.sort();
  return names;
}

// The orientation is worked out before the signal, because `landscape` is announced through
// sizeChanged too and QML reads it again at once.
void PageState::setSize(const QSizeF& size) {
  if (size == size_) return;
  size_ = size;
  orientation_ = frame_rules::orientationOf(size.width(), size.height());
  Q_EMIT sizeChanged();
}

bool PageState::scanDisabled() const { return ScanDisabledStream::instance().isScanDisabled(); }

bool PageState::notifyLastSync() const { return NotifyLastSyncStream::instance().notifyLastSyncState(); }

QString PageState::lastSyncText() const {
  const auto& text = PageHooks::instance().timeSinceLastSync;
  return text ? text() : QString();
}

QVariantList PageState::drawerTileList() const {
  QVariantList tiles;
  for (const DrawerTile& tile : getDrawerTiles()) tiles << tile.toVariant();
  return tiles;
}

// Two signals are needed: modeChanged refreshes pageMode and recordMode, while `changed` refreshes
// the drawer tiles and the alarm button.
void PageState::setMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  Q_EMIT modeChanged();
  Q_EMIT changed();
}

void PageState::showSnackBar(const QString& message, const SnackBarOptions& options) {
  UiServices& ui = UiServices::current();
  // The snack bar this page opened last goes first, then whatever shows: the new one replaces both.
  if (snackBarId_ != 0) ui.closeSnackBar(std::exchange(snackBarId_, 0));
  // The id is kept so that closeSnackBar() can later close this bar in particular; 0 stands for
  // none.
  snackBarId_ =
      ui.openSnackBar({message, options.backgroundColor, options.actionLabel, options.actionColor, options.onAction,
                       options.durationMs});
}

void PageState::closeSnackBar() {
  if (snackBarId_ != 0) UiServices::current().closeSnackBar(std::exchange(snackBarId_, 0));
}

QString PageState::presentBadgeText(bool isMultiUser) const {
  return base_utils::getPresentBadgeText(readerProfile_, isMultiUser);
}

void PageState::checkAppUpdate() { ToastHelper::showToast(AppLocalizations::translate("app_update_not_supported")); }

void PageState::toggleOccupancyView() {
  occupancyView_ = !occupancyView_;
  Q_EMIT occupancyViewChanged();
  Q_EMIT changed();
}

bool PageState::alarmButtonShown() const { return panic_alert::onScreenPanicAlertButtonEnabled(readerProfile_); }

void PageState::pressAlarm(int bannerMode) { detach(panic_alert::sendPanicAlert(Mode(bannerMode))); }

QCoro::Task<void> PageState::gotToCredentialValidation() {
  QCoro::Task<void> going = PageReactions::instance().gotToCredentialValidation();
  co_await std::move(going);
}

void PageState::onReaderProfile(const ReaderProfileModel& profile) {
  // Stored before the signals, since the scan prompts and the alarm button are computed from
  // readerProfile_ when QML reads them again.
  readerProfile_ = profile;
  Q_EMIT readerProfileChanged();
  Q_EMIT changed();
  // The login redirect is PageReactions' (once for all pages); the rest is each page's.
  const Mode pageMode = mode();
  // Pages in these two modes have refreshed what they show by now, but follow neither the
  // profile's door nor its partition.
  if (pageMode == Mode::none || pageMode == Mode::readerSetup) return;
  if (followsDoorOfProfile(pageMode)) detach(reconcileDoor(profile.defaultDoorID()));
  if (profile.partitionIdChanged()) onPartitionChanged(profile.selectedPartitionId());
}

// --- Badge reads ---------------------------------------------------------------------------------

void PageState::dispatchBadgeScan(const BadgeScanData& scan) {
  // Several live pages may listen to the badge stream at once; this test lets only the one on top
  // act, so a single badge is not handled by the pages beneath it as well.
  if (!isMounted() || !isTopOfNavigator() || FingerprintContinuousScanController::instance().suppressBadgeScans) {
    return;
  }
  // Refused aloud by ReadRefusals.
  if (!takesReads()) return;
  switch (badgeScanHandlingMode()) {
    case BadgeScanHandlingMode::handleInChild:
      onBadgeScan(scan);
      return;
    case BadgeScanHandlingMode::handleInBase:
      // A failure is reported by the guarded zone, after the flag was cleared.
      detach(handleBadgeScanInBase(scan));
      return;
    case BadgeScanHandlingMode::disabled:
      return;
  }
}

void PageState::setProcessingScan(bool processing) {
  if (processing == processingScan_) return;
  processingScan_ = processing;
  Q_EMIT processingScanChanged();
}

QCoro::Task<void> PageState::handleBadgeScanInBase(BadgeScanData scan) {
  // Nothing suspends between this test and setting the flag, so on the UI thread two reads cannot
  // both get past it.
  if (processingScan_) {
    qCInfo(lcPage).noquote() << "_handleBadgeScanInBase skipped: already processing a scan";
    ReadRefusals::refuse(scan, ReadRefusal::currentNotFinished);
    co_return;
  }
  setProcessingScan(true);
  // Cleared however the handling ends, unless the page went meanwhile.
  const QPointer<PageState> self(this);
  const auto clear = qScopeGuard([self] {
    if (self) self->setProcessingScan(false);
  });
  // Once this is awaited the page may be gone, so anything added after it must go through `self`,
  // as the guard above does.
  QCoro::Task<void> handling = handleBadgeScanInBaseInternal(std::move(scan));
  co_await std::move(handling);
}

// Works in stages: recognise an identity document and swap its raw text for the document's number,
// send unknown holders to the name lookup or visitor page, then apply the checks of the record
// mode. Each early co_return ends the read without the validation screen at the bottom.
QCoro::Task<void> PageState::handleBadgeScanInBaseInternal(BadgeScanData scan) {
  const QPointer<PageState> self(this);
  QString badge = scan.badgeData.trimmed();
  QMap<QString, QString> fields = scan.extraData.value_or(QMap<QString, QString>());
  // Either field means the read arrived with its document already parsed, so its text is not
  // parsed again.
  bool identityDocument = fields.contains(s("licenseNumber")) || fields.contains(s("firstName"));
  if (!identityDocument && isDriverLicenseData(badge)) {
    QCoro::Task<IdentityDocumentParse> parsing = parseIdentityDocument(badge);
    const IdentityDocumentParse parsed = co_await std::move(parsing);
    // `self` has to be tested first: isMounted() reads members, which is not allowed once the page
    // has been destroyed during the parse.
    if (!self || !isMounted()) co_return;
    if (!parsed.document) {
      ToastHelper::showToast(parsed.errorText);
      co_return;
    }
    badge = parsed.document->badgeNumber;
    fields = parsed.document->fields;
    identityDocument = true;
    // The holder is looked up by the number the document stands for, not by the raw licence
    // text, which no badge carries.
    scan.badgeData = badge;
    scan.extraData = fields;
  }

  const Mode recordMode = getRecordMode();
  if (identityDocument) {
    // A page that records under `none` still needs a direction for the name lookup and the visitor
    // page, so `entry` stands in. The switch further down goes by recordMode itself.
    const Mode documentMode = recordMode == Mode::none ? Mode::entry : recordMode;
    const QString firstName = fields.value(s("firstName")).trimmed();
    const QString lastName = fields.value(s("lastName")).trimmed();
    // One non-empty name is enough. When this path is taken the document's number is not looked up
    // at all, and the read ends here.
    if (readerProfile_.enableNameBasedLookup() && (!firstName.isEmpty() || !lastName.isEmpty())) {
      QCoro::Task<void> lookingUp = base_utils::handleNameBasedLookup(firstName, lastName, documentMode);
      co_await std::move(lookingUp);
      co_return;
    }
    if (!database_helper::checkBadgeExits(badge)) {
      // The document's number: its length only.
      qCInfo(lcPage).noquote() << s("BaseState: DL Badge of %1 characters not found in DB. Redirecting to Visitor Page.")
                                      .arg(badge.size());
      navigation::navigateToVisitorEnroll(documentMode, toVariantMap(fields));
      co_return;
    }
  }

  // Modes that break out go on to the validation screen. Entry and exit leave earlier when the
  // profile defers them, and a mode not listed ends the read without a screen.
  switch (recordMode) {
    case Mode::verification:
      // A stored zone that a synchronisation deleted is no zone either.
      if (!getCurrentVerificationZone()) {
        ReadRefusals::logRefusal(scan, QLatin1String("no verification zone is set"));
        showSnackBar(AppLocalizations::translate("please_set_zone_first"));
        co_return;
      }
      break;
    case Mode::entry:
    case Mode::exit:
      if (readerProfile_.enableDeferredEntryExit()) {
        QCoro::Task<void> deferred = handleDeferredValidation(badge, recordMode);
        co_await std::move(deferred);
        co_return;
      }
      break;
    case Mode::autoEntryExit:
    case Mode::muster:
    case Mode::events:
      break;
    default:
      co_return;
  }
  navigation::navigateToValidation(scan, std::nullopt, recordMode, {.replace = true});
}

QCoro::Task<void> PageState::handleDeferredValidation(QString badge, Mode recordMode) {
  const QPointer<PageState> self(this);
  const auto& make = PageHooks::instance().makeDeferredValidation;
  // Shared ownership matters here: the coroutine needs the validator across its suspension, and
  // the door selector opened at the end receives the same object.
  const std::shared_ptr<DeferredEntryExitValidator> validation = make ? make(recordMode) : nullptr;
  if (!validation) {
    qCWarning(lcPage).noquote()
        << "Deferred entry/exit validation is not part of this build; the read is not validated";
    co_return;
  }
  QCoro::Task<std::optional<UserActivityObject>> firstHalf = validation->validateBadgeBasic(badge, -1, false);
  const std::optional<UserActivityObject> activity = co_await std::move(firstHalf);
  // The read logged the operator out, or the page went meanwhile: nothing more.
  if (!activity || !self || !isMounted()) co_return;
  // A refusal goes straight to the result, since choosing a door would serve no purpose. The
  // status is tested as well, so an unknown user takes this path whatever the access flag says.
  if (!activity->bAccessAllowed || activity->validationStatus == ValidationStatus::ACCESS_USER_NOT_FOUND) {
    navigation::navigateToValidationResult(*activity, /*replace=*/false);
    co_return;
  }
  // Access is allowed so far, and the door is still to be chosen: the selector gets the activity,
  // the validator and the record mode, and this coroutine ends without waiting for the choice.
  Navigator::instance().push(
      ScreenRequest{s("DeferredDoorSelectorPage"),
                    {},
                    QVariant::fromValue(DeferredDoorSelectorArguments{*activity, validation, recordMode})});
}

}  // namespace ktr
