// The drawer menus' states on a real database and preferences: the log-off, the main drawer
// following the profile, the mode list and its choices, the demo drawer's reset.

#include <gtest/gtest.h>

#include "keltrin2/base/password_validator.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/menus/drawer_menus.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {
namespace {

using app_testing::processEvents;
using app_testing::run;

using ktr::s;

// The arguments of each emission of one signal, for as long as it lives.
class Emissions {
 public:
  // The lambda takes a signal with any number of arguments and stores them as one QVariantList, so
  // each argument type must convert to QVariant. A signal without arguments adds an empty list and
  // still counts.
  template <class Sender, class Signal>
  Emissions(Sender* sender, Signal signal) {
    QObject::connect(sender, signal, &context_, [this](auto... values) { seen_.append(QVariantList{QVariant(values)...}); });
  }
  int count() const { return int(seen_.size()); }
  // Valid only once count() is above zero, since QList::first() needs an element; callers check
  // the count with ASSERT before reading it.
  const QVariantList& first() const { return seen_.first(); }

 private:
  // Context object of the connection. Its destruction disconnects the lambda, which captures this,
  // so a sender that outlives the Emissions cannot call into a dead object.
  QObject context_;
  QList<QVariantList> seen_;
};

class DrawerMenusTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    ReaderProfileChangeStream::instance().reset();
    // A new fake for each test, so the toasts, dialogs and password requests it records start
    // empty. It is installed before a test builds a menu.
    ui_ = std::make_shared<ui_testing::FakeUiServices>();
    UiServices::install(ui_);
    for (const QString& screen : screens()) Navigator::registerScreen(screen, QUrl(s("qrc:/test/x.qml")));
  }
  void TearDown() override {
    // Dialogs left open are answered, so that work waiting on them can end. The loop also reaches
    // dialogs a test has already answered, as the log-off one, so answer() must accept a second
    // call. The events are then processed while the screens are still registered.
    for (std::size_t i = 0; i < ui_->dialogs.size(); ++i) ui_->answer(i, DialogChoice::dismissed);
    processEvents();
    for (const QString& screen : screens()) Navigator::unregisterScreen(screen);
    // The operator and the profile stream are process-wide and outlive the fixture. Without these
    // resets the next test could start with somebody logged in.
    LoginUserModel::current().reset();
    ReaderProfileChangeStream::instance().reset();
    StartupWorldTest::TearDown();
  }
  // SetUp and TearDown both walk this list, which keeps registrations paired. A test that opens
  // another screen registers and unregisters it itself, as is done for ActivityHistoryPage.
  static QStringList screens() {
    return {s("EntryExitPage"), s("MusterPage"), s("EventsSelectionPage"), s("LoginPage"), s("SettingsPage")};
  }
  // The QVariant's type picks the preference setter: true is stored as a bool, anything else as
  // its string, so an int 5 would be stored as "5". This writes the preference only; a menu that
  // already exists hears of it through publishProfile().
  static void setProfile(const char* key, const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
      run(prefs().setBool(s(key), value.toBool()));
    } else {
      run(prefs().setString(s(key), value.toString()));
    }
  }
  // Announces the change on the stream, then runs the event loop so that listening menus have
  // rebuilt their entries by the time this returns.
  static void publishProfile() {
    ReaderProfileChangeStream::instance().setStatus();
    processEvents();
  }
  // Keeps the order of the entries, so comparing the result with a whole list checks the order
  // too. An entry without an id gives an empty string rather than being dropped.
  static QStringList ids(const QVariantList& entries) {
    QStringList found;
    for (const QVariant& entry : entries) found << entry.toMap().value(s("id")).toString();
    return found;
  }

  std::shared_ptr<ui_testing::FakeUiServices> ui_;
};

// With no operator there is nobody to log out: the call must end in a toast, leaving the route as
// it was and the queue empty.
TEST_F(DrawerMenusTest, LogOffWithoutAnOperatorOnlySaysSo) {
  LoginUserModel::current().reset();
  Navigator::instance().resetTo(routes::kEntryExit);
  run(logOffUser(false));
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("error_on_log_off")});
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
}

TEST_F(DrawerMenusTest, LogOffQueuesTheOperatorsLogoutAndOpensTheLogin) {
  LoginUserModel::current() = LoginUserModel{42, s("9001")};
  Navigator::instance().resetTo(routes::kEntryExit);
  // The order of the two values matters below: rows are read by id, so row 0 belongs to true and
  // carries the guard parameter, while row 1 belongs to false and has no content. The operator is
  // set again in each round because the log-off clears it.
  for (const bool guardLog : {true, false}) {
    LoginUserModel::current() = LoginUserModel{42, s("9001")};
    run(logOffUser(guardLog));
    EXPECT_FALSE(LoginUserModel::current().has_value());
    EXPECT_EQ(Model::instance().drawerMode, DrawerMode::login);
    EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/login")});
  }
  const DbRows queued = select(s("SELECT request, badge_no, user_id, message_content FROM activity_queue ORDER BY id"));
  ASSERT_EQ(queued.size(), 2);
  EXPECT_EQ(queued.at(0).value(s("request")).toString(), s("LOGOUT"));
  EXPECT_EQ(queued.at(0).value(s("badge_no")).toString(), s("9001"));
  EXPECT_EQ(queued.at(0).value(s("user_id")).toLongLong(), 42);
  EXPECT_EQ(queued.at(0).value(s("message_content")).toString(), s("&activity_on_guard_log_in_out=true"));
  EXPECT_EQ(queued.at(1).value(s("message_content")).toString(), QString());
}

TEST_F(DrawerMenusTest, TheMainDrawerFollowsEveryProfileChange) {
  setProfile("disable_login", true);
  MainDrawerMenuState menu;
  menu.setMode(int(Mode::entry));
  EXPECT_EQ(ids(menu.headEntries()), QStringList{s("switch_mode")});
  EXPECT_FALSE(ids(menu.tailEntries()).contains(s("current_occupants")));
  // The menu already exists here, so the new entry can appear only if the menu reacts to the
  // published change.
  setProfile("occupancy_view", true);
  publishProfile();
  EXPECT_TRUE(ids(menu.tailEntries()).contains(s("current_occupants")));
  // Each entry is titled by its key; the embedding status keeps its English title.
  setProfile("zkteco_enabled", true);
  run(prefs().setString(s("server_type"), s("MERIDOX")));
  publishProfile();
  for (const QVariant& entry : menu.tailEntries()) {
    const QVariantMap map = entry.toMap();
    if (map.value(s("id")) == s("current_occupants")) {
      EXPECT_EQ(map.value(s("titleKey")).toString(), s("current_occupants"));
    }
    if (map.value(s("id")) == s("embedding_status")) {
      EXPECT_EQ(AppLocalizations::translate(map.value(s("titleKey")).toString()), s("Embedding Status"));
    }
  }
  // The loop above checks an entry only if it finds one, and would pass with none. This line
  // proves that the embedding status was there to be checked.
  EXPECT_TRUE(ids(menu.tailEntries()).contains(s("embedding_status")));
  // "switch_mode" turns the drawer into the mode list.
  menu.activate(s("switch_mode"));
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::modes);
}

TEST_F(DrawerMenusTest, SettingsAsksItsPasswordAndClosesTheDrawerOnlyWhenGranted) {
  setProfile("disable_login", true);
  setProfile("need_pass_settings", true);
  setProfile("pass_settings", s("2468"));
  Navigator::instance().resetTo(routes::kEntryExit);
  MainDrawerMenuState menu;
  Emissions closed(&menu, &MainDrawerMenuState::closeRequested);
  // The fake answers with this entry, which differs from pass_settings, so the first attempt is
  // refused. The matching entry is supplied before the second attempt.
  ui_->passwordEntries = {s("1111")};
  menu.activate(s("settings"));
  // Lets the password question run to its end; without it the two checks below could pass merely
  // because nothing had happened yet.
  processEvents();
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));
  ui_->passwordEntries = {s("2468")};
  menu.activate(s("settings"));
  ASSERT_TRUE(keltrin::testing::spinUntil([] { return Navigator::instance().currentRoute() == s("/settings"); }, 5000));
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(ui_->passwordRequests.size(), 2);
}

// A password dialog that stays open until the test answers it.
class HeldPasswordUi : public ui_testing::FakeUiServices {
 public:
  // The promise is started at once, so its future is already running when askPassword() awaits it.
  HeldPasswordUi() { answer_.start(); }
  // The message is recorded before the coroutine suspends, so a test can see that the question is
  // open. The coroutine then waits on the future until grant() finishes it. One promise backs the
  // object, so it serves a single answer and each case needs a new instance.
  QCoro::Task<bool> askPassword(PasswordRequest request) override {
    passwordRequests << request.message;
    QFuture<bool> answer = answer_.future();
    co_return co_await answer;
  }
  void grant() {
    // The result has to be added before finish(), because a finished promise takes no more
    // results.
    answer_.addResult(true);
    answer_.finish();
  }

 private:
  QPromise<bool> answer_;
};

// The menu that asked is destroyed while its question is still waiting. Opening the settings must
// therefore not depend on the menu being alive when the answer arrives.
TEST_F(DrawerMenusTest, ADrawerReplacedWhileItsPasswordIsAskedStillOpensTheSettingsItsSetNamed) {
  struct Case {
    const char* name;
    bool disableLogin;
    QStringList stack;  // pushed over the page, or in its place when nobody may log in yet
  };
  for (const Case& c : {Case{"login disabled", true, {s("/mode/entry_exit"), s("/settings")}},
                        Case{"nobody logged in", false, {s("/settings")}}}) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<HeldPasswordUi>();
    UiServices::install(held);
    setProfile("disable_login", c.disableLogin);
    setProfile("need_pass_settings", true);
    setProfile("pass_settings", s("2468"));
    // Brings the second case back from the settings left by the first; otherwise the wait for that
    // route would succeed at once.
    Navigator::instance().resetTo(routes::kEntryExit);
    auto menu = std::make_unique<MainDrawerMenuState>();
    menu->activate(s("settings"));
    processEvents();
    ASSERT_EQ(held->passwordRequests.size(), 1);
    // The drawer goes (a change of drawer) while the dialog is open.
    menu.reset();
    held->grant();
    ASSERT_TRUE(keltrin::testing::spinUntil([] { return Navigator::instance().currentRoute() == s("/settings"); }, 5000));
    EXPECT_EQ(Navigator::instance().routeStack(), c.stack);
  }
  // Puts the fixture's own fake back in place of the last held one, before TearDown runs.
  UiServices::install(ui_);
}

TEST_F(DrawerMenusTest, ChoosingTheCurrentModeOnlyClosesTheDrawer) {
  setProfile("enable_entry_exit", true);
  setProfile("enable_musters", true);
  setProfile("need_pass_muster", true);
  setProfile("pass_muster", s("5"));
  ui_->passwordEntries = {s("5")};
  Navigator::instance().resetTo(routes::kEntryExit);
  SwitchModeDrawerMenuState modes;
  modes.setMode(int(Mode::entry));
  // The rows are not ready when setMode() returns; the list leaves "loading" only once events are
  // processed.
  EXPECT_EQ(modes.listState(), s("loading"));
  processEvents();
  ASSERT_EQ(modes.listState(), s("list"));
  ASSERT_EQ(modes.rows().size(), 2);
  EXPECT_TRUE(modes.rows().at(0).toMap().value(s("selected")).toBool());
  Emissions closed(&modes, &SwitchModeDrawerMenuState::closeRequested);
  // The mode is the one already set, so the menu just emits closeRequested, with no password
  // question. The count of one request after the muster choice below confirms that only the other
  // mode asks.
  run(modes.onModeSelected(Mode::entry));
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(ui_->passwordRequests.isEmpty());

  // Another mode: its screen replaces the page once its password is granted.
  run(modes.onModeSelected(Mode::muster));
  EXPECT_EQ(modes.selectedMode(), Mode::muster);
  EXPECT_EQ(ui_->passwordRequests.size(), 1);
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/mode/muster")});
}

TEST_F(DrawerMenusTest, ChoosingEventsResetsTheEventAndARefusedPasswordKeepsThePage) {
  setProfile("enable_entry_exit", true);
  setProfile("enable_events", true);
  setProfile("enable_musters", true);
  setProfile("need_pass_muster", true);
  setProfile("pass_muster", s("777"));
  Navigator::instance().resetTo(routes::kEntryExit);
  Model::instance().currentEventsInfo.id = 12;
  Model::instance().currentEventsInfo.name = s("Gala");
  SwitchModeDrawerMenuState modes;
  modes.setMode(int(Mode::entry));
  processEvents();
  ui_->passwordEntries = {s("000")};
  run(modes.onModeSelected(Mode::muster));
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));
  // The refused row stays selected.
  EXPECT_EQ(modes.selectedMode(), Mode::muster);
  EXPECT_EQ(Model::instance().currentEventsInfo.id, 12);

  // Events has no password set here, so the choice goes through. It clears the chosen event, from
  // id 12 to -1 with an empty name, whereas the refused muster choice left it alone.
  run(modes.onModeSelected(Mode::events));
  EXPECT_EQ(Model::instance().currentEventsInfo.id, -1);
  EXPECT_EQ(Model::instance().currentEventsInfo.name, QString());
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/mode/events_selection")});
}

TEST_F(DrawerMenusTest, TheModeListFollowsTheProfileAndLeavesTheMainDrawerBehind) {
  setProfile("enable_entry_exit", true);
  setProfile("enable_musters", true);
  {
    // The inner scope ends the menu's life before the last check, because its destruction is what
    // returns the drawer to main.
    SwitchModeDrawerMenuState modes;
    modes.setMode(int(Mode::entry));
    processEvents();
    ASSERT_EQ(modes.rows().size(), 2);
    setProfile("enable_musters", false);
    publishProfile();
    ASSERT_EQ(modes.rows().size(), 1);
    EXPECT_EQ(modes.rows().first().toMap().value(s("route")).toString(), s("/mode/entry_exit"));
    // Puts the drawer on the mode list first, so that finding main after the scope says something
    // about the menu's destruction.
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::modes);
    processEvents();
  }
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);
}

TEST_F(DrawerMenusTest, TheDemoDrawerKeepsTheProfileItOpenedWithAndOpensTheLogWithoutPassword) {
  setProfile("activity_view", true);
  setProfile("need_pass_activity", true);
  setProfile("pass_activity", s("1"));
  DemoModeDrawerMenuState demo;
  // Changed and published after the demo menu was built: the entries below must not gain
  // current_occupants, unlike those of the main drawer.
  setProfile("occupancy_view", true);
  publishProfile();
  EXPECT_EQ(ids(demo.entries()), QStringList({s("activity_log"), s("choose_language"), s("reset_demo_data"),
                                              s("exit_demo_mode")}));
  Emissions closed(&demo, &DemoModeDrawerMenuState::closeRequested);
  Emissions reset(&demo, &DemoModeDrawerMenuState::resetRequested);
  Navigator::registerScreen(s("ActivityHistoryPage"), QUrl(s("qrc:/test/x.qml")));
  demo.activate(s("activity_log"));
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(ui_->passwordRequests.isEmpty());
  EXPECT_EQ(Navigator::instance().screenStack().last(), s("ActivityHistoryPage"));
  Navigator::unregisterScreen(s("ActivityHistoryPage"));
  // Only asks for the reset by emitting resetRequested; the deletion itself belongs to
  // confirmReset(), tested next.
  demo.activate(s("reset_demo_data"));
  EXPECT_EQ(reset.count(), 1);
}

TEST_F(DrawerMenusTest, TheDemoResetForgetsTheDemoActivities) {
  DatabaseFfi& demo = enterDemoMode();
  demo_mode_utils::createTemporaryTableForDemoMode();
  demo.insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("badge_no"), s("1001")}});
  // Proves the row exists before the reset, so the empty result at the end cannot come from a
  // failed insert.
  ASSERT_EQ(demo.rawQuery(s("SELECT id FROM activity_log")).size(), 1);
  DemoModeDrawerMenuState menu;
  Emissions done(&menu, &DemoModeDrawerMenuState::resetDone);
  menu.confirmReset();
  ASSERT_EQ(done.count(), 1);
  EXPECT_TRUE(done.first().first().toBool());
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_log")).isEmpty());
}

TEST_F(DrawerMenusTest, LogOffAsksFirstAndLogsTheOperatorOffOnYes) {
  // Here the guard flag comes from the profile rather than from a direct logOffUser() argument,
  // and it must reach the queued message in the same form.
  setProfile("activity_on_guard_log_in_out", true);
  LoginUserModel::current() = LoginUserModel{7, s("4242")};
  Navigator::instance().resetTo(routes::kEntryExit);
  MainDrawerMenuState menu;
  ASSERT_TRUE(ids(menu.tailEntries()).contains(s("log_off")));
  menu.activate(s("log_off"));
  processEvents();
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs.front().content.title, AppLocalizations::translate("log_off"));
  EXPECT_EQ(ui_->dialogs.front().content.message, AppLocalizations::translate("log_off_message"));
  EXPECT_EQ(ui_->dialogs.front().content.textPositive, AppLocalizations::translate("yes"));
  ui_->answer(0, DialogChoice::positive);
  ASSERT_TRUE(keltrin::testing::spinUntil([] { return Navigator::instance().currentRoute() == s("/login"); }, 5000));
  const DbRows queued = select(s("SELECT message_content FROM activity_queue WHERE request = 'LOGOUT'"));
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().value(s("message_content")).toString(), s("&activity_on_guard_log_in_out=true"));
}

TEST_F(DrawerMenusTest, APendingCertificateLeadsTheDrawerWithItsHostAndPort) {
  run(ServerDetails::instance().setServerData(s("1.0"), s("guid"), s("127.0.0.1"), 8443, s("https"), false));
  MainDrawerMenuState quiet;
  EXPECT_FALSE(ids(quiet.headEntries()).contains(s("certificate")));
  run(prefs().setString(cert_utils::certStateKey(s("127.0.0.1"), 8443, s("pending")), s("1")));
  // A second menu is built after the pending mark is stored under the key for this host, port and
  // state. The certificate entry must come first in its head entries, with host and port joined by
  // a colon as subtitle.
  MainDrawerMenuState menu;
  ASSERT_FALSE(menu.headEntries().isEmpty());
  const QVariantMap entry = menu.headEntries().first().toMap();
  EXPECT_EQ(entry.value(s("id")).toString(), s("certificate"));
  EXPECT_EQ(entry.value(s("titleKey")).toString(), s("certificate_changed"));
  EXPECT_EQ(entry.value(s("subtitle")).toString(), s("127.0.0.1:8443"));
}

}  // namespace
}  // namespace ktr
