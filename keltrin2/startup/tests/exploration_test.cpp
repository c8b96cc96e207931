// The program walked as a person who presses everything would (explorer.h): started from its own
// wiring (runStartup, the program's QML in its window) as each kind of reader, in landscape and
// in portrait, then taken through random steps from a seed while its rules are checked after
// each one. A broken rule fails the walk with its step list, replayable from the seed.
//
// CI walks a fixed seed per reader; by hand (`make explore`) KELTRIN_EXPLORE_SEED,
// KELTRIN_EXPLORE_STEPS and KELTRIN_EXPLORE_SECONDS choose the seed and how long a walk goes on.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "keltrin2/mode/tests/live_site.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/setup/reader_setup_page_state.h"
#include "keltrin2/startup/tests/explorer.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/login_site.h"
#include "tools/sim_server/sim_server.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using Profile = keltrin::sim::ListsEndpoint::Profile;
using Site = keltrin::sim::ListsEndpoint::Site;
using ktr::s;

enum class Reader { demo, login, lockScreen, deferred, questionnaire, autoEntryExit, guardTour, setUpLogin };

struct Walk {
  Reader reader;
  bool portrait;
  quint64 seed;
  int steps;
};

const char* readerName(Reader reader) {
  switch (reader) {
    case Reader::demo: return "demo";
    case Reader::login: return "login";
    case Reader::lockScreen: return "lock";
    case Reader::deferred: return "deferred";
    case Reader::questionnaire: return "questionnaire";
    case Reader::autoEntryExit: return "auto";
    case Reader::guardTour: return "tour";
    case Reader::setUpLogin: return "setup";
  }
  return "?";
}

void PrintTo(const Walk& walk, std::ostream* out) {
  *out << readerName(walk.reader) << (walk.portrait ? " portrait" : " landscape") << " seed " << walk.seed << ", "
       << walk.steps << " steps";
}

std::string walkName(const testing::TestParamInfo<Walk>& info) {
  return std::string(readerName(info.param.reader)) + (info.param.portrait ? "_portrait" : "_landscape");
}

constexpr char kCredential[] = "explore-credential";
constexpr char kDoorPassword[] = "2468";

using keltrin::sim::AlwaysOnline;
using keltrin::sim::kEmployeeBadge;
using keltrin::sim::kSupervisorBadge;

// What a walk reads on the login site: its operator, its employee, two holders, an unknown badge.
void readLoginSite(explore::WalkSetup& setup) {
  setup.badges = {s(kSupervisorBadge), s(kEmployeeBadge), s(Site::kHolders[0].badge), s(Site::kHolders[2].badge),
                  s("999999")};
  setup.knownBadge = s(Site::kHolders[0].badge);
  setup.operatorBadge = s(kSupervisorBadge);
  setup.pin = s(Site::kPin);
}

class ExploreTest : public app_testing::ProgramWindowTest, public testing::WithParamInterface<Walk> {
 protected:
  void TearDown() override {
    if (simStarted_) {
      app_testing::run(PostDataToServer::instance().postNow());
      waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    }
    uploads_.reset();
    lists_.reset();
    readerSetup_.reset();
    ReaderSetupPageState::resetCollaborators();
    sim_.stop();
    ProgramWindowTest::TearDown();
  }

  // The program started as `reader`, up to its first screen; what the walk knows of it.
  explore::WalkSetup start(Reader reader) {
    explore::WalkSetup setup;
    setup.name = QString::fromLatin1(readerName(reader)) + (GetParam().portrait ? s("/portrait") : s("/landscape"));
    // Each would end the walk rather than test a screen: the program's exit, leaving demo mode
    // and the settings' data reset, which both make a reader to be set up afresh (the set-up
    // reader is a walk of its own).
    setup.avoid = {s("drawerEntry_exit"), s("row_reset_data")};
    const bool demo = reader == Reader::demo || reader == Reader::deferred || reader == Reader::autoEntryExit ||
                      reader == Reader::guardTour;
    if (demo) {
      useTheBuildsDemoDatabaseKey();
      // The demo site's people (demo_seed.sql): granted, not found, a PIN, a vehicle and its
      // group, refused (a lost badge, no right here), the security officer who leads tours.
      setup.badges = {s("1001"), s("1002"), s("5555"), s("1018"), s("7001"), s("1010"), s("1008"), s("1020")};
      // On a tour its checkpoints are read (the demo's tours, demo_seed.sql).
      if (reader == Reader::guardTour) setup.badges << s("CP01") << s("CP02") << s("CP03");
      setup.knownBadge = s("1020");
      setup.operatorBadge = s("1020");
      setup.pin = s("1234");
      setup.checkpoint = s("CP01");
      if (reader == Reader::deferred) {
        setup.deferred = true;
        app_testing::run(prefs().setBool(s("enable_deferred_entry_exit"), true));
      }

      if (reader == Reader::autoEntryExit) {
        // The door and zone lists behind their passwords.
        setup.doorPassword = s(kDoorPassword);
        app_testing::run(prefs().setBool(s("need_pass_set_door"), true));
        app_testing::run(prefs().setString(s("pass_set_door"), s(kDoorPassword)));
        app_testing::run(prefs().setBool(s("need_pass_set_zone"), true));
        app_testing::run(prefs().setString(s("pass_set_zone"), s(kDoorPassword)));
      }
      app_testing::run(runStartup(environment_));
      if (reader == Reader::autoEntryExit || reader == Reader::guardTour) {
        // The demo profile's automatic entry/exit or its guard tours, chosen in the side drawer's
        // mode list.
        const char* autoRow = reader == Reader::guardTour ? "modeRow_/mode/guard_tour" : "modeRow_/mode/auto_entry_exit";
        const QString route = s(autoRow).mid(8);
        EXPECT_TRUE(waitUntil([this] { return showing("drawerButton"); }, 30000));
        EXPECT_TRUE(tap("drawerButton"));
        EXPECT_TRUE(waitUntil([this] { return showing("drawerEntry_switch_mode"); }, 10000));
        EXPECT_TRUE(tap("drawerEntry_switch_mode"));
        EXPECT_TRUE(waitUntil([this, autoRow] { return showing(autoRow); }, 10000)) << "no automatic entry/exit";
        EXPECT_TRUE(tap(autoRow));
        EXPECT_TRUE(waitUntil([&route] { return Navigator::instance().currentRoute() == route; }, 20000));
      }
    } else if (reader == Reader::setUpLogin) {
      startSetUpOnItsSetupScreen(setup);
    } else {
      keltrin::sim::SimServer::Options options;
      options.digestPrefix = BuildSecrets::current().digestPrefix;
      options.deviceCredential = s(kCredential);
      EXPECT_TRUE(sim_.start(options));
      simStarted_ = true;
      uploads_ = std::make_unique<keltrin::sim::ActivitiesEndpoint>(sim_);
      lists_ = keltrin::sim::serveLoginSite(sim_, reader == Reader::questionnaire ? Profile::questionnaire
                                                                                  : Profile::operatorLogin);
      environment_.connectivity = std::make_shared<AlwaysOnline>();
      app_testing::run(ServerDetails::instance().setServerData(s("1.0"), s("guid-explore"), s("127.0.0.1"), sim_.port(),
                                                               s("http"), false));
      app_testing::run(ServerDetails::instance().setServerDeviceId(live_site::kReader));
      app_testing::run(ServerDetails::instance().setDeviceCredential(s(kCredential)));
      const bool login = reader != Reader::questionnaire;
      setUpReader(s("ENTRY"), login);
      if (reader == Reader::lockScreen) app_testing::run(prefs().setBool(s("lock_screen"), true));
      setup.loginProfile = login;
      readLoginSite(setup);
      app_testing::run(runStartup(environment_));
      app_testing::run(SyncManager::instance().callAllListsUpdate(true));
      EXPECT_TRUE(waitUntil(
          [] { return !SyncCoordinator::instance().syncInProgress() && !prefs().getString(s("rp_name")).isEmpty(); },
          30000))
          << "no synchronised profile";
    }
    EXPECT_TRUE(waitUntil([] { return Navigator::instance().depth() > 0; }, 30000)) << "no first screen";
    return setup;
  }

  // A fresh reader, neither in demo mode nor set up, set up on its setup screen by legacy login
  // against the simulator, whose profile asks for an operator: the walk starts on the screen the
  // enrolment leads to.
  void startSetUpOnItsSetupScreen(explore::WalkSetup& setup) {
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    ASSERT_TRUE(sim_.start(options));
    simStarted_ = true;
    readerSetup_ = std::make_unique<keltrin::sim::ReaderSetupEndpoint>(sim_);
    readerSetup_->setIssued(s("issued-explore"), live_site::kReader);
    uploads_ = std::make_unique<keltrin::sim::ActivitiesEndpoint>(sim_);
    lists_ = keltrin::sim::serveLoginSite(sim_);
    environment_.connectivity = std::make_shared<AlwaysOnline>();
    app_testing::run(prefs().setBool(s("is_demo_mode"), false));
    setup.loginProfile = true;
    readLoginSite(setup);
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("readerSetupPage"); }, 30000)) << "no setup screen";
    // The form as a person fills it in: legacy login, the server, HTTP, a login and password.
    const auto tick = [this](const char* name) {
      QQuickItem* box = item(name);
      return box && QMetaObject::invokeMethod(box, "toggle") && QMetaObject::invokeMethod(box, "toggled");
    };
    const auto typeInto = [this](const char* name, const QString& value) {
      QQuickItem* field = item(name);
      return field && field->setProperty("text", value) && QMetaObject::invokeMethod(field, "textEdited");
    };
    ASSERT_TRUE(tick("legacyLoginBox"));
    ASSERT_TRUE(waitUntil([this] { return showing("connectButton") && showing("ipAddressField"); }));
    ASSERT_TRUE(typeInto("ipAddressField", s("127.0.0.1")));
    ASSERT_TRUE(tick("useHttpsBox"));
    ASSERT_TRUE(typeInto("httpPortField", QString::number(sim_.port())));
    ASSERT_TRUE(typeInto("loginField", s("9001")));
    ASSERT_TRUE(typeInto("passwordField", s("secret")));
    ASSERT_TRUE(tap("connectButton"));
    ASSERT_TRUE(waitUntil(
        [this] {
          return !showing("readerSetupPage") && Navigator::instance().depth() > 0 &&
                 !SyncCoordinator::instance().syncInProgress() && !prefs().getString(s("rp_name")).isEmpty();
        },
        60000))
        << "the setup did not lead to a screen: " << Navigator::instance().screenStack().join(s(",")).toStdString();
  }

  keltrin::sim::SimServer sim_;
  bool simStarted_ = false;
  std::unique_ptr<keltrin::sim::ReaderSetupEndpoint> readerSetup_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
  std::unique_ptr<keltrin::sim::ActivitiesEndpoint> uploads_;
};

qint64 environmentNumber(const char* name, qint64 otherwise) {
  bool ok = false;
  const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
  return ok ? value : otherwise;
}

TEST_P(ExploreTest, Walk) {
  const Walk& walk = GetParam();
  if (walk.portrait) view_->resize(720, 1280);
  explore::WalkSetup setup = start(walk.reader);
  if (HasFailure()) return;
  explore::WalkOptions options;
  options.seed = quint64(environmentNumber("KELTRIN_EXPLORE_SEED", qint64(walk.seed)));
  const qint64 seconds = environmentNumber("KELTRIN_EXPLORE_SECONDS", 0);
  options.steps = int(environmentNumber("KELTRIN_EXPLORE_STEPS", seconds > 0 ? 1000000 : walk.steps));
  options.deadlineMs = seconds * 1000;
  options.printSteps = true;
  options.keepGoing = qEnvironmentVariableIsSet("KELTRIN_EXPLORE_KEEP_GOING");
  explore::Explorer explorer(*view_, setup, options);
  const explore::WalkSummary summary = explorer.walk();
  std::cout << "explore summary " << setup.name.toStdString() << " seed " << options.seed << ": "
            << summary.text().toStdString() << std::endl;
  for (const QString& failure : summary.failures) std::cout << "explore finding: " << failure.toStdString() << std::endl;
  EXPECT_TRUE(summary.failure.isEmpty()) << summary.failure.toStdString() << "\nreplay: KELTRIN_EXPLORE_SEED="
                                         << options.seed << " KELTRIN_EXPLORE_STEPS=" << summary.steps
                                         << "; the steps:\n"
                                         << summary.stepList.join(u'\n').toStdString();
}

// One seed per reader and orientation, and steps enough to reach the screens behind the side
// drawer and a result's icons, within the suite's time.
INSTANTIATE_TEST_SUITE_P(Readers, ExploreTest,
                         testing::Values(Walk{Reader::demo, false, 1, 40}, Walk{Reader::demo, true, 2005, 40},
                                         Walk{Reader::login, false, 3, 30}, Walk{Reader::login, true, 4, 30},
                                         Walk{Reader::lockScreen, false, 5, 30}, Walk{Reader::lockScreen, true, 6, 30},
                                         Walk{Reader::deferred, false, 3001, 30}, Walk{Reader::deferred, true, 8, 30},
                                         Walk{Reader::questionnaire, false, 9, 30},
                                         Walk{Reader::questionnaire, true, 10, 30},
                                         Walk{Reader::autoEntryExit, false, 1304, 30},
                                         Walk{Reader::autoEntryExit, true, 12, 30},
                                         Walk{Reader::guardTour, false, 15, 30},
                                         Walk{Reader::guardTour, true, 16, 30},
                                         Walk{Reader::setUpLogin, false, 13, 30},
                                         Walk{Reader::setUpLogin, true, 14, 30}),
                         walkName);

}  // namespace
}  // namespace ktr
