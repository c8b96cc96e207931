/*
 * Decides what the reader's side drawers list and carries out what a tapped entry asks for. The
 * functions in drawer_rules turn a reader profile and a few facts into ordered lists; the state
 * classes gather those facts, shape the lists into maps for the view and emit a signal when a list
 * changes. A tap comes back as an entry id, or as a row index in the mode list, and leads to
 * navigation, a dialog or a detached coroutine, often behind a password. Such a coroutine can
 * outlive the state that started it, so what it needs after a wait is copied first or reached
 * through a QPointer.
 */
#include "keltrin2/menus/drawer_menus.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

#include <exception>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/frame_rules.h"
#include "keltrin2/base/password_validator.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_requests.h"

Q_LOGGING_CATEGORY(lcDrawerMenus, "keltrin.menus")

namespace ktr {

namespace {

// The subscription moves to the heap behind a shared_ptr<void>, so its holder need not name the
// stream's type; the pointer still remembers how to destroy the real object. The listeners passed
// in here capture `this`, so the result belongs in a member of that same object.
std::shared_ptr<void> keepProfileSubscription(std::function<void(const ReaderProfileModel&)> listener) {
  using Subscription = vane::EventStream<ReaderProfileModel>::Subscription;
  return std::make_shared<Subscription>(
      ReaderProfileChangeStream::instance().readerProfileChangeStream().listen(std::move(listener)));
}

// The password of `type`, then the action when it is granted.
QCoro::Task<bool> gate(PasswordValidationType type) {
  QCoro::Task<bool> asking = PasswordValidator::validatePassword(type);
  co_return co_await std::move(asking);
}

// Shared by the main drawer, which asks for a password first, and the demo drawer, which does not.
// The mode travels as an int inside the argument map, so the page has to read it back as one.
void pushActivityHistory() {
  Navigator::instance().push(
      ScreenRequest{s("ActivityHistoryPage"), {{s("showEndDrawer"), false}, {s("mode"), int(Mode::none)}}, {}});
}
void pushOccupancy() {
  Navigator::instance().push(ScreenRequest{s("OccupancyViewPage"), {{s("isEmbedded"), false}}, {}});
}

}  // namespace

// --- Rules ------------------------------------------------------------------------------------

namespace drawer_rules {

// Guard tour and checkpoint keep log-off reachable even where login is disabled. With disableLogin
// set and somebody logged in, Mode::guardTour gives true and Mode::entry gives false; with nobody
// logged in the answer is false in every mode.
bool logOffVisible(const ReaderProfileModel& profile, bool loggedIn, Mode mode) {
  return loggedIn && (!profile.disableLogin() || mode == Mode::guardTour || mode == Mode::checkpoint);
}

// Yields at most one way out. Demo mode gets none here because demoDrawerEntries has an exit of
// its own. While kiosk mode is active, enableQuitting does not count: only a usable exit password
// brings up an entry, and without one the drawer offers no exit.
std::optional<QString> exitEntry(const ReaderProfileModel& profile, bool demoMode, bool kioskModeActive) {
  if (demoMode) return std::nullopt;
  // Either password is enough. With needPassExitApp on, an empty passExitApp and a filled
  // setupPassword, this is true; with both empty it is false, and so it is whenever
  // needPassExitApp is off.
  const bool exitCredential =
      profile.needPassExitApp() && (!profile.passExitApp().isEmpty() || !profile.setupPassword().isEmpty());
  if (!kioskModeActive && profile.enableQuitting()) return s("exit");
  if (kioskModeActive && exitCredential) return s("exit_kiosk_mode");
  return std::nullopt;
}

// Builds one of three sets: the short one for a reader that still waits for a login, the head
// alone for the activity log view, or the full one. Entries keep the order in which they are
// appended, so moving a line moves the entry on screen.
DrawerEntries mainDrawerEntries(const ReaderProfileModel& profile, const MainDrawerFacts& facts) {
  DrawerEntries entries;
  // Placed before the branches so that a pending certificate shows in all three sets, also before
  // anyone has logged in.
  if (facts.certificatePending) entries.head << s("certificate");
  const bool manualSync = frame_rules::isManualSyncEnabled(facts.mode, profile.disableManualServerSync());
  const std::optional<QString> exit = exitEntry(profile, facts.demoMode, facts.kioskModeActive);
  // Login is required and nobody is logged in, so neither mode switching nor the views are
  // offered. Outside demo mode, with manual sync allowed, quitting enabled and no kiosk mode, the
  // tail is settings, update_from_server, exit.
  if (!profile.disableLogin() && !facts.loggedIn) {
    if (!facts.demoMode) entries.tail << s("settings");
    if (manualSync) entries.tail << s("update_from_server");
    if (exit) entries.tail << *exit;
    return entries;
  }
  entries.head << s("switch_mode");
  if (facts.isActivityLogView) return entries;
  if (!facts.demoMode) entries.tail << s("settings");
  if (profile.activityView()) entries.tail << s("activity_log");
  if (profile.occupancyView()) entries.tail << s("current_occupants");
  // An exact, case-sensitive comparison. If rebuild could not read the server type, the text is
  // empty and the entry stays out.
  if (facts.serverType == s("MERIDOX") && profile.facialRecognitionEnabled()) entries.tail << s("embedding_status");
  if (logOffVisible(profile, facts.loggedIn, facts.mode)) entries.tail << s("log_off");
  if (manualSync) entries.tail << s("update_from_server");
  if (profile.enableExternalDevicesSetup()) entries.tail << s("connect_external_devices");
  if (exit) entries.tail << *exit;
  return entries;
}

// Gives host and port, with the port filled in when the address leaves it out: host "door" becomes
// "door:443" under https and "door:80" under any other scheme, while an explicit 8443 is kept. A
// bare "door" without a scheme parses as a path, has no host and gives nullopt.
std::optional<QString> certificateAuthority(const QString& serverUrl) {
  const QUrl url(serverUrl, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const int port = url.port(url.scheme().toLower() == s("https") ? 443 : 80);
  return url.host() + s(":") + QString::number(port);
}

// Lists the enabled modes with their title and route. Titles are translated during the call, so
// they stay in that language until the list is built again.
QList<QPair<Mode, NavigatorRoute>> getModes(const ReaderProfileModel& profile) {
  struct Row {
    bool enabled;
    Mode mode;
    const char* title;
    QLatin1String route;
  };
  // The order of these rows is the order of the mode list, and so also the meaning of the index
  // passed to SwitchModeDrawerMenuState::choose. A new mode needs its profile switch, title key
  // and route here to become selectable.
  const Row rows[] = {
      {profile.enableAutoEntryExit(), Mode::autoEntryExit, "auto_entry_exit_mode", routes::kAutoEntryExit},
      {profile.enableEntryExit(), Mode::entry, "entry_exit_mode", routes::kEntryExit},
      {profile.enableMusters(), Mode::muster, "muster_mode", routes::kMuster},
      {profile.enableVerification(), Mode::verification, "verification_mode", routes::kVerification},
      {profile.enableEvents(), Mode::events, "events_mode", routes::kEventsSelection},
      {profile.ondrelAccess(), Mode::ondrel, "ondrel_mode", routes::kOndrel},
      {profile.enableMultiUserEntryExit(), Mode::multiEntry, "multi_entry_exit_mode", routes::kMultiUserEntryExit},
      {profile.enableEnrollment(), Mode::enrollment, "enroll_mode", routes::kEnrollment},
      {profile.enableLiveValidation(), Mode::liveValidationEntry, "live_validation_mode", routes::kLiveValidation},
      {profile.enableGuardTour(), Mode::guardTour, "guard_tour_mode", routes::kGuardTour},
      {profile.enableCheckpoint(), Mode::checkpoint, "checkpoint_mode", routes::kCheckpoint},
  };
  QList<QPair<Mode, NavigatorRoute>> modes;
  for (const Row& row : rows) {
    if (row.enabled)
      modes.append({row.mode, NavigatorRoute{AppLocalizations::translate(row.title), QString(row.route)}});
  }
  return modes;
}

// Only the two views depend on the profile; language, reset and exit are present in every demo
// drawer.
QStringList demoDrawerEntries(const ReaderProfileModel& profile) {
  QStringList entries;
  if (profile.activityView()) entries << s("activity_log");
  if (profile.occupancyView()) entries << s("current_occupants");
  entries << s("choose_language") << s("reset_demo_data") << s("exit_demo_mode");
  return entries;
}

}  // namespace drawer_rules

// --- Log-off ----------------------------------------------------------------------------------

QCoro::Task<void> logOffUser(bool guardLogFlag) {
  // Taken into a local before the wait, since the request needs the operator's badge and user id,
  // and logoutUser runs only at the end. With nobody logged in, a toast is shown and nothing is
  // queued.
  const std::optional<LoginUserModel> operatorModel = LoginUserModel::current();
  if (!operatorModel) {
    UiServices::current().showToast(AppLocalizations::translate("error_on_log_off"));
    co_return;
  }
  LogoutServerRequest request(operatorModel->badgeNo, getCurrentDoorId(), QString(),
                              guardLogFlag ? s("&activity_on_guard_log_in_out=true") : QString(), operatorModel->userId);
  QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
  // The logout request is queued before the user is logged out here. If queueing throws, the
  // coroutine ends at this point and logoutUser is not reached.
  co_await std::move(queueing);
  navigation::logoutUser();
}

// --- The main drawer --------------------------------------------------------------------------

MainDrawerMenuState::MainDrawerMenuState(QObject* parent) : QObject(parent) {
  rebuild();
  // The published profile is ignored: rebuild makes a fresh ReaderProfileModel and gathers the
  // other facts again as well. The call above has already filled the lists, so they do not wait
  // for a first event.
  subscription_ = keepProfileSubscription([this](const ReaderProfileModel&) { rebuild(); });
}

MainDrawerMenuState::~MainDrawerMenuState() = default;

// The mode matters to the log_off and update_from_server entries, hence the rebuild. Setting the
// same mode again returns early and emits no signal.
void MainDrawerMenuState::setMode(int mode) {
  if (Mode(mode) == mode_) return;
  mode_ = Mode(mode);
  rebuild();
}

void MainDrawerMenuState::setActivityLogView(bool value) {
  if (value == activityLogView_) return;
  activityLogView_ = value;
  rebuild();
}

// More than a query: when a certificate is pending, it also applies the override for the server's
// address, and does so on every rebuild. A failed lookup is reported and counts as not pending, so
// the rest of the drawer can still be built.
bool MainDrawerMenuState::certificatePending() const {
  try {
    const QString baseUrl = ServerDetails::instance().getServerUrl();
    if (baseUrl.isEmpty() || !CertPinningHelper::hasPendingForBaseUrlSync(baseUrl)) return false;
    // Has its own try so that a failed override is reported without hiding the entry; the result
    // is still true. Without it, the outer catch would turn the failure into false.
    try {
      CertPinningHelper::applyOverrideForBaseUrl(baseUrl);
    } catch (...) {
      ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("cert_pinning"),
                                              s("Failed to apply cert override for pending cert"));
    }
    return true;
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("cert_pinning"),
                                              s("Failed to build cert pinning menu item"));
    return false;
  }
}

// Gathers a new snapshot of profile and facts, derives the ids from it and turns them into maps.
// The signal comes last, so whoever reads the lists in answer to it finds both complete.
void MainDrawerMenuState::rebuild() {
  profile_ = ReaderProfileModel();
  drawer_rules::MainDrawerFacts facts;
  facts.loggedIn = LoginUserModel::isLoggedIn();
  facts.demoMode = DemoModeState::current().isEnabled();
  facts.isActivityLogView = activityLogView_;
  facts.mode = mode_;
  // A failed read leaves serverType empty, which costs only the embedding_status entry instead of
  // the whole drawer.
  try {
    facts.serverType = PreferenceHelper::instance().getString(s("server_type"));
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("ui"),
                                              s("Failed to check facialRecognitionEnabled"));
  }
  facts.kioskModeActive = KioskHelper::isKioskModeActive();
  facts.certificatePending = certificatePending();
  entries_ = drawer_rules::mainDrawerEntries(profile_, facts);
  head_.clear();
  tail_.clear();
  for (const QString& id : entries_.head) head_ << entryMap(id);
  for (const QString& id : entries_.tail) tail_ << entryMap(id);
  Q_EMIT entriesChanged();
}

// Each entry carries the same keys, with empty text where it has no colour or subtitle, so the
// view need not test for missing ones. An id absent from the icon table gets an empty icon name.
QVariantMap MainDrawerMenuState::entryMap(const QString& id) const {
  static const QHash<QString, QString> icons = {
      {s("certificate"), s("warning")},     {s("switch_mode"), s("switch_mode")},
      {s("settings"), s("settings")},       {s("activity_log"), s("history")},
      {s("current_occupants"), s("people")}, {s("embedding_status"), s("face_recognition")},
      {s("log_off"), s("logout")},          {s("update_from_server"), s("downloading")},
      {s("connect_external_devices"), s("reader")}, {s("exit"), s("exit_app")},
      {s("exit_kiosk_mode"), s("lock_open")},
  };
  QVariantMap entry{{s("id"), id}, {s("icon"), icons.value(id)}, {s("color"), QString()}, {s("subtitle"), QString()}};
  if (id == s("certificate")) {
    entry.insert(s("titleKey"), s("certificate_changed"));
    entry.insert(s("color"), s("#FFC107"));
    // Shows which server the warning is about. An address without a host leaves the subtitle
    // empty.
    const std::optional<QString> authority =
        drawer_rules::certificateAuthority(ServerDetails::instance().getServerUrl());
    entry.insert(s("subtitle"), authority.value_or(QString()));
  } else {
    // Translated where it is shown, so that a change of language shows at once ("Embedding
    // Status" reads the same in every table).
    entry.insert(s("titleKey"), id);
  }
  return entry;
}

// Dispatches by id, and an id without a branch does nothing. Detached work is still running when
// this returns, so the caller learns no outcome. Entries that go through gateThen close the drawer
// only once the password is granted, while embedding_status closes it at once.
void MainDrawerMenuState::activate(const QString& id) {
  if (id == s("switch_mode")) {
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::modes);
  } else if (id == s("settings")) {
    detach(gateThen(int(PasswordValidationType::SETTINGS), id));
  } else if (id == s("activity_log")) {
    detach(gateThen(int(PasswordValidationType::ACTIVITY_LOG), id));
  } else if (id == s("current_occupants")) {
    detach(gateThen(int(PasswordValidationType::OCCUPANCY_VIEW), id));
  } else if (id == s("embedding_status")) {
    Q_EMIT closeRequested();
    Navigator::instance().push(ScreenRequest{s("EmbeddingStatusPage"), {}, {}});
  } else if (id == s("log_off")) {
    detach(confirmLogOff());
  } else if (id == s("update_from_server")) {
    detach(SyncManager::instance().updateData());
  } else if (id == s("exit")) {
    detach(base_utils::exitKeltrin());
  } else if (id == s("exit_kiosk_mode")) {
    detach(exitKioskMode());
  } else if (id == s("certificate")) {
    detach(trustCertificate());
  }
  // "connect_external_devices" has nothing to open on this reader.
}

// `id` is taken by value because the coroutine is suspended during the password prompt, when a
// reference to the caller's string could already dangle. The type arrives as an int and is cast
// back for the gate.
QCoro::Task<void> MainDrawerMenuState::gateThen(int type, QString id) {
  const QPointer<MainDrawerMenuState> self(this);
  // Which of the drawer's sets was tapped decides how settings open, so it is read now: a profile
  // push or a change of drawer can destroy this state while the password is asked, and the action
  // still runs then. After the wait, nothing of `this` is touched but through `self`.
  const bool loginSet = !profile_.disableLogin() && !LoginUserModel::isLoggedIn();
  QCoro::Task<bool> asking = gate(PasswordValidationType(type));
  const bool granted = co_await std::move(asking);
  if (!granted) co_return;
  // The drawer is asked to close before the new page is pushed. If this state is gone there is
  // nothing to close, and the navigation below goes ahead all the same.
  if (self) Q_EMIT self->closeRequested();
  if (id == s("settings")) {
    if (loginSet) {
      navigation::navigateToSettings(false);
    } else {
      Navigator::instance().pushNamed(routes::kSettings);
    }
  } else if (id == s("activity_log")) {
    pushActivityHistory();
  } else if (id == s("current_occupants")) {
    pushOccupancy();
  }
}

// The dialog's choice is not used; logging off happens in the callback for the positive button.
// That callback captures a copy of the guard flag and not `this`, so it works even if the drawer
// is destroyed while the dialog is open.
QCoro::Task<void> MainDrawerMenuState::confirmLogOff() {
  const bool guardLog = profile_.activityOnGuardLogInOut();
  QCoro::Task<DialogChoice> asking = CustomAlertDialog::instance().showConfirmationDialog(
      AppLocalizations::translate("log_off"), AppLocalizations::translate("log_off_message"),
      [guardLog] {
        qCInfo(lcDrawerMenus).noquote() << "LogOff Keltrin - onPositiveButtonClick";
        detach(logOffUser(guardLog));
      },
      AppLocalizations::translate("yes"));
  co_await std::move(asking);
}

// Probes the server, shows the operator what it presented, and pins on consent. The address is
// read once, so the probe and the authority shown in the question concern the same server even if
// the setting changes meanwhile.
QCoro::Task<void> MainDrawerMenuState::trustCertificate() {
  const QPointer<MainDrawerMenuState> self(this);
  const QString baseUrl = ServerDetails::instance().getServerUrl();
  QCoro::Task<std::optional<CertProbeResult>> probing = CertPinningHelper::probe(baseUrl);
  const std::optional<CertProbeResult> probe = co_await std::move(probing);
  if (!probe) co_return;
  CertConfirmationRequest request;
  request.authority = drawer_rules::certificateAuthority(baseUrl).value_or(QString());
  request.issuerDn = probe->issuerDn;
  request.subjectDn = probe->subjectDn;
  request.presentedSha1 = probe->presentedSha1;
  QCoro::Task<bool> confirming = CertPinningHelper::confirmAndPinFromAlert(request);
  const bool pinned = co_await std::move(confirming);
  // A pinned certificate can change the answer of certificatePending, so the entries are worked
  // out again. This touches members after two waits and therefore goes through `self`.
  if (pinned && self) self->rebuild();
}

// Uses no member after the password wait, so it needs no QPointer to survive the drawer's
// destruction.
QCoro::Task<void> MainDrawerMenuState::exitKioskMode() {
  QCoro::Task<bool> asking = gate(PasswordValidationType::EXIT);
  const bool granted = co_await std::move(asking);
  if (!granted) co_return;
  // No kiosk mode can be left on this reader: it reports "failed" while none is active.
  UiServices::current().showToast(KioskHelper::isKioskModeActive()
                                      ? AppLocalizations::translate("kiosk_mode_deactivated")
                                      : AppLocalizations::translate("failed"));
}

// --- The mode list ----------------------------------------------------------------------------

SwitchModeDrawerMenuState::SwitchModeDrawerMenuState(QObject* parent) : QObject(parent) {
  // The list is made once the drawer is shown (its first profile read), and again on every
  // profile published while it is.
  QMetaObject::invokeMethod(
      this, [this] { build(ReaderProfileModel()); }, Qt::QueuedConnection);
  // Builds from the profile that was published, unlike the main drawer, which makes a new one.
  subscription_ = keepProfileSubscription([this](const ReaderProfileModel& profile) { build(profile); });
}

SwitchModeDrawerMenuState::~SwitchModeDrawerMenuState() {
  // Releases the listener while the members that build writes to still exist; they are destroyed
  // only after this body has run.
  subscription_.reset();
  // The next drawer opened is the main one; nobody is told.
  Model::instance().drawerMode = DrawerMode::main;
}

// Until a choice is made the selection follows the mode: entry, then muster, selects muster. Once
// onModeSelected has set chosen_, a later call changes only currentMode_.
void SwitchModeDrawerMenuState::setMode(int mode) {
  currentMode_ = Mode(mode);
  // The current mode is the selected one until the operator chooses.
  if (!chosen_) selectedMode_ = currentMode_;
  Q_EMIT changed();
}

// Ends the loading state whether or not the list could be made. A failure drops the previous list
// too, so stale modes cannot be chosen after it.
void SwitchModeDrawerMenuState::build(const ReaderProfileModel& profile) {
  try {
    modeMap_ = drawer_rules::getModes(profile);
  } catch (...) {
    modeMap_.reset();
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("ui"),
                                              s("Failed to load modes"));
  }
  loading_ = false;
  Q_EMIT changed();
}

// "empty" means that building the list failed. A profile with no mode enabled still has a map,
// with no items, and reports "list".
QString SwitchModeDrawerMenuState::listState() const {
  if (loading_) return s("loading");
  if (!modeMap_) return s("empty");
  return s("list");
}

// Rows come out in the order of modeMap_, so a row's position is the index that choose expects.
QVariantList SwitchModeDrawerMenuState::rows() const {
  QVariantList rows;
  if (!modeMap_) return rows;
  for (const auto& [mode, route] : *modeMap_) {
    rows << QVariantMap{{s("mode"), int(mode)},
                        {s("title"), route.title},
                        {s("route"), route.routeName},
                        {s("selected"), mode == selectedMode_}};
  }
  return rows;
}

// The index comes from the view and may not fit the present list, so it is checked: with three
// modes, 0 to 2 pass and -1 or 3 are ignored. The mode itself is handed on, so a rebuild during
// the password prompt cannot change which one was meant.
void SwitchModeDrawerMenuState::choose(int index) {
  if (!modeMap_ || index < 0 || index >= modeMap_->size()) return;
  detach(onModeSelected(modeMap_->at(index).first));
}

QCoro::Task<void> SwitchModeDrawerMenuState::onModeSelected(Mode mode) {
  const QPointer<SwitchModeDrawerMenuState> self(this);
  chosen_ = true;
  selectedMode_ = mode;
  Q_EMIT changed();
  // Choosing the mode already in use just closes the drawer; no password is asked and the screen
  // is not reset.
  if (mode == currentMode_) {
    Q_EMIT closeRequested();
    co_return;
  }
  // Looked up before the wait, because a new profile can replace modeMap_ or the drawer can be
  // destroyed while the password is asked. After the wait only this local is used, and if it is
  // empty no navigation takes place.
  QString route;
  for (const auto& [listed, entry] : modeMap_.value_or(QList<QPair<Mode, NavigatorRoute>>{})) {
    if (listed == mode) route = entry.routeName;
  }
  if (mode == Mode::events) Model::instance().currentEventsInfo = EventsInfo{};
  QCoro::Task<bool> asking = gate(PasswordValidator::getPasswordValidationTypeFromMode(mode));
  const bool granted = co_await std::move(asking);
  if (!granted || route.isEmpty()) co_return;
  // The chosen mode's screen is the only page: a switch made from a page over the mode's screen
  // (the activity log, the occupants) would leave the old mode's screen beneath, still mounted and
  // still reading badges of its own, once for every such switch.
  Navigator::instance().resetTo(route);
}

// --- The demo drawer --------------------------------------------------------------------------

DemoModeDrawerMenuState::DemoModeDrawerMenuState(QObject* parent) : QObject(parent) {}

// Computed anew on every call. The maps have the main drawer's keys plus "danger", which is true
// only for exit_demo_mode.
QVariantList DemoModeDrawerMenuState::entries() const {
  static const QHash<QString, QString> icons = {
      {s("activity_log"), s("history")},     {s("current_occupants"), s("people")},
      {s("choose_language"), s("language")}, {s("reset_demo_data"), s("refresh")},
      {s("exit_demo_mode"), s("exit_app")},
  };
  QVariantList entries;
  for (const QString& id : drawer_rules::demoDrawerEntries(profile_)) {
    const bool exit = id == s("exit_demo_mode");
    entries << QVariantMap{{s("id"), id},
                           {s("titleKey"), id},
                           {s("icon"), icons.value(id)},
                           {s("color"), QString()},
                           {s("danger"), exit},
                           {s("subtitle"), QString()}};
  }
  return entries;
}

// No branch here asks for a password, unlike the main drawer. Resetting the data only emits
// resetRequested; the reset itself runs when confirmReset is called.
void DemoModeDrawerMenuState::activate(const QString& id) {
  if (id == s("switch_mode")) {
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::modes);
  } else if (id == s("activity_log")) {
    Q_EMIT closeRequested();
    pushActivityHistory();
  } else if (id == s("current_occupants")) {
    Q_EMIT closeRequested();
    pushOccupancy();
  } else if (id == s("choose_language")) {
    Q_EMIT closeRequested();
    Navigator::instance().pushNamed(routes::kChooseLanguage);
  } else if (id == s("reset_demo_data")) {
    Q_EMIT resetRequested();
  } else if (id == s("exit_demo_mode")) {
    detach(confirmExit());
  }
}

// Reports the outcome through resetDone: true after the reset, false after an exception, which is
// logged and does not reach the caller.
void DemoModeDrawerMenuState::confirmReset() {
  qCInfo(lcDrawerMenus).noquote() << "Reset Keltrin Demo Data - onConfirmClick";
  try {
    demo_mode_utils::resetDemoModeData();
    Q_EMIT resetDone(true);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("demo_mode"),
                                            s("Failed to reset demo data"));
    Q_EMIT resetDone(false);
  }
}

// Leaving demo mode happens in the positive button's callback, and the returned choice is not
// used. The callback captures nothing, so it does not depend on this drawer still existing.
QCoro::Task<void> DemoModeDrawerMenuState::confirmExit() {
  QCoro::Task<DialogChoice> asking = CustomAlertDialog::instance().showConfirmationDialog(
      AppLocalizations::translate("exit_demo_mode"), AppLocalizations::translate("exit_demo_mode_message"),
      [] {
        qCInfo(lcDrawerMenus).noquote() << "Exit Keltrin Demo - onPositiveButtonClick";
        detach(demo_mode_utils::exitDemoMode());
      },
      AppLocalizations::translate("exit").toUpper());
  co_await std::move(asking);
}

}  // namespace ktr
