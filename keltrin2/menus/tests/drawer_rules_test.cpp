// The drawer menus' entries as tables of the profile, the login, demo mode and the mode.

#include <gtest/gtest.h>

#include "keltrin2/menus/drawer_menus.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using drawer_rules::DrawerEntries;
using drawer_rules::MainDrawerFacts;

using ktr::s;
// Turns plain literals into the QString lists that the entry functions return, keeping their
// order, so that an EXPECT_EQ against it checks names, count and order at once.
QStringList list(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* item : items) out << s(item);
  return out;
}

// The exit entry needs quitting enabled, so the table below starts each row from this profile. A
// row that expects no exit entry therefore proves that something else took it away: demo mode, the
// activity log's drawer, or kiosk mode without a password.
ReaderProfileModel quittingProfile() {
  ReaderProfileModel profile;
  profile.setEnableQuitting(true);
  return profile;
}

// Each row changes a fresh profile and fresh facts, then compares both halves of the menu. The
// head holds what stands first (certificate or switch_mode), the tail the rest. With login on and
// nobody logged in there is no switch_mode; a login or a disabled login brings it.
TEST(DrawerRulesTest, TheMainDrawersThreeSets) {
  struct Case {
    const char* name;
    // Takes both by reference because it edits the loop's own locals; a row with an empty body
    // tests the defaults plus quitting.
    std::function<void(ReaderProfileModel&, MainDrawerFacts&)> setUp;
    DrawerEntries expected;
  };
  const QList<Case> cases = {
      {"login on, nobody logged in", [](ReaderProfileModel&, MainDrawerFacts&) {},
       {{}, list({"settings", "update_from_server", "exit"})}},
      {"login on, nobody logged in, demo", [](ReaderProfileModel&, MainDrawerFacts& f) { f.demoMode = true; },
       {{}, list({"update_from_server"})}},
      {"login on, nobody logged in, a certificate waits",
       [](ReaderProfileModel&, MainDrawerFacts& f) { f.certificatePending = true; },
       {list({"certificate"}), list({"settings", "update_from_server", "exit"})}},
      {"the activity log's drawer", [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         p.setActivityView(true);
         // This flag outweighs the rest: the tail is empty although quitting is enabled and the
         // activity view is on.
         f.isActivityLogView = true;
       },
       {list({"switch_mode"}), {}}},
      {"login off: everything the profile enables",
       [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         p.setActivityView(true);
         p.setOccupancyView(true);
         p.setFacialRecognitionEnabled(true);
         p.setEnableExternalDevicesSetup(true);
         // The embedding status needs this server type as well as facial recognition; the row with
         // "KELTRIN" has the second without the first and loses the entry.
         f.serverType = s("MERIDOX");
         // An operator alone brings no log_off while login is off: the mode decides too, and here
         // it stays at its default. The guard tour row differs in just that and gets the entry.
         f.loggedIn = true;
       },
       {list({"switch_mode"}), list({"settings", "activity_log", "current_occupants", "embedding_status",
                                     "update_from_server", "connect_external_devices", "exit"})}},
      {"login off, guard tour with an operator: log-off",
       [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         f.loggedIn = true;
         f.mode = Mode::guardTour;
       },
       {list({"switch_mode"}), list({"settings", "log_off", "update_from_server", "exit"})}},
      {"login on, an operator logged in", [](ReaderProfileModel&, MainDrawerFacts& f) { f.loggedIn = true; },
       {list({"switch_mode"}), list({"settings", "log_off", "update_from_server", "exit"})}},
      {"another server type hides the embedding status",
       [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         p.setFacialRecognitionEnabled(true);
         f.serverType = s("KELTRIN");
       },
       {list({"switch_mode"}), list({"settings", "update_from_server", "exit"})}},
      {"live validation without manual sync",
       [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         // Drops update_from_server in this mode only because of the mode: the next row sets the
         // same flag in entry mode and keeps the entry.
         p.setDisableManualServerSync(true);
         f.mode = Mode::liveValidationExit;
       },
       {list({"switch_mode"}), list({"settings", "exit"})}},
      {"entry mode keeps manual sync",
       [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         p.setDisableManualServerSync(true);
         f.mode = Mode::entry;
       },
       {list({"switch_mode"}), list({"settings", "update_from_server", "exit"})}},
      {"kiosk mode with an exit password",
       [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         p.setNeedPassExitApp(true);
         // The password turns the kiosk's exit into exit_kiosk_mode. Without the need for one, as
         // in the last row, kiosk mode shows no exit at all, even with quitting enabled.
         p.setPassExitApp(s("4321"));
         f.kioskModeActive = true;
       },
       {list({"switch_mode"}), list({"settings", "update_from_server", "exit_kiosk_mode"})}},
      {"kiosk mode without one: no exit",
       [](ReaderProfileModel& p, MainDrawerFacts& f) {
         p.setDisableLogin(true);
         f.kioskModeActive = true;
       },
       {list({"switch_mode"}), list({"settings", "update_from_server"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that no setting of one row reaches the next.
    ReaderProfileModel profile = quittingProfile();
    MainDrawerFacts facts;
    c.setUp(profile, facts);
    const DrawerEntries entries = drawer_rules::mainDrawerEntries(profile, facts);
    EXPECT_EQ(entries.head, c.expected.head);
    EXPECT_EQ(entries.tail, c.expected.tail);
  }
}

// Calls the two rules directly. The profile gathers settings as the test goes on, so each
// expectation rests on the setters above it and their order matters.
TEST(DrawerRulesTest, LogOffAndExitEntries) {
  ReaderProfileModel profile;
  profile.setDisableLogin(true);
  // With login off, these modes hide the log-off even from a logged-in operator; checkpoint shows
  // it, but only while someone is logged in.
  for (Mode mode : {Mode::entry, Mode::muster, Mode::liveValidationEntry}) {
    EXPECT_FALSE(drawer_rules::logOffVisible(profile, true, mode));
  }
  EXPECT_TRUE(drawer_rules::logOffVisible(profile, true, Mode::checkpoint));
  EXPECT_FALSE(drawer_rules::logOffVisible(profile, false, Mode::checkpoint));

  EXPECT_EQ(drawer_rules::exitEntry(profile, false, false), std::nullopt);  // quitting not enabled
  profile.setEnableQuitting(true);
  EXPECT_EQ(drawer_rules::exitEntry(profile, false, false), s("exit"));
  // The first flag removes the entry although quitting is now enabled.
  EXPECT_EQ(drawer_rules::exitEntry(profile, true, false), std::nullopt);
  profile.setNeedPassExitApp(true);
  EXPECT_EQ(drawer_rules::exitEntry(profile, false, true), std::nullopt);  // no password set
  // The setup password is enough here: no exit password was set on this profile, while the kiosk
  // row of the table passes with an exit password alone.
  profile.setSetupPassword(s("0000"));
  EXPECT_EQ(drawer_rules::exitEntry(profile, false, true), s("exit_kiosk_mode"));
}

TEST(DrawerRulesTest, TheCertificateEntryNamesHostAndPort) {
  struct Case {
    const char* url;
    std::optional<QString> expected;
  };
  const QList<Case> cases = {
      {"https://h", s("h:443")},
      {"HTTPS://reader.example", s("reader.example:443")},
      {"http://h", s("h:80")},
      {"https://h:8443/api", s("h:8443")},
      {"", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(drawer_rules::certificateAuthority(s(c.url)), c.expected) << c.url;
}

TEST(DrawerRulesTest, TheModeListFollowsItsOwnOrder) {
  ReaderProfileModel profile;
  // Enabled in the opposite order: the list keeps its own.
  profile.setEnableMusters(true);
  profile.setEnableEntryExit(true);
  auto modes = drawer_rules::getModes(profile);
  // Stops the test on a wrong size, since at(0) and at(1) below need both rows to exist.
  ASSERT_EQ(modes.size(), 2);
  EXPECT_EQ(modes.at(0).first, Mode::entry);
  EXPECT_EQ(modes.at(0).second.routeName, s("/mode/entry_exit"));
  EXPECT_EQ(modes.at(1).first, Mode::muster);

  // Live validation is one row, its entry mode.
  ReaderProfileModel live;
  // One profile flag covers the entry and exit modes of live validation, so the list must not grow
  // to two rows.
  live.setEnableLiveValidation(true);
  modes = drawer_rules::getModes(live);
  ASSERT_EQ(modes.size(), 1);
  EXPECT_EQ(modes.first().first, Mode::liveValidationEntry);
  EXPECT_EQ(modes.first().second.routeName, s("/mode/live_validation"));

  // With all eleven flags on, the routes must come out in full and in the list's fixed order;
  // comparing them as one list catches a missing, extra or misplaced row.
  ReaderProfileModel all;
  all.setEnableAutoEntryExit(true);
  all.setEnableEntryExit(true);
  all.setEnableMusters(true);
  all.setEnableVerification(true);
  all.setEnableEvents(true);
  all.setOndrelAccess(true);
  all.setEnableMultiUserEntryExit(true);
  all.setEnableEnrollment(true);
  all.setEnableLiveValidation(true);
  all.setEnableGuardTour(true);
  all.setEnableCheckpoint(true);
  QStringList routesInOrder;
  for (const auto& [mode, route] : drawer_rules::getModes(all)) routesInOrder << route.routeName;
  EXPECT_EQ(routesInOrder,
            list({"/mode/auto_entry_exit", "/mode/entry_exit", "/mode/muster", "/mode/verification",
                  "/mode/events_selection", "/mode/ondrel", "/mode/multi-user_entry_exit", "/mode/enrollment",
                  "/mode/live_validation", "/mode/guard_tour", "/mode/checkpoint"}));
  // A default profile enables no mode, so the list is empty rather than falling back to one.
  EXPECT_TRUE(drawer_rules::getModes(ReaderProfileModel()).isEmpty());
}

// The last three entries need no setting. The activity log and the occupants depend on the same
// two profile flags as in the main drawer, and go ahead of the fixed three.
TEST(DrawerRulesTest, TheDemoDrawersEntries) {
  ReaderProfileModel profile;
  EXPECT_EQ(drawer_rules::demoDrawerEntries(profile), list({"choose_language", "reset_demo_data", "exit_demo_mode"}));
  profile.setActivityView(true);
  profile.setOccupancyView(true);
  EXPECT_EQ(drawer_rules::demoDrawerEntries(profile),
            list({"activity_log", "current_occupants", "choose_language", "reset_demo_data", "exit_demo_mode"}));
}

}  // namespace
}  // namespace ktr
