// The route table and the rules that turn the reader profile, the current mode and a route name
// into a route or a mode, on real preferences and a real database.

#include <gtest/gtest.h>

#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/test_support/startup_test_support.h"

namespace ktr {
namespace {

using app_testing::run;

// Fixture that writes the two inputs the start-up route is worked out from: the startup_mode
// preference and the "Default" row of reader_profiles. The RouteManager functions are static, so
// the tests read their outcome from the return value or from the shared Model singleton, which is
// why tests that look at the model put it in a known state before the call.
class RouteManagerTest : public app_testing::StartupWorldTest {
 protected:
  void setStartupMode(const QString& mode) { run(prefs().setString(QStringLiteral("startup_mode"), mode)); }
  // Takes a QVariant so that a row with a null mode can be stored, which is a different case from
  // having no row. The id is fixed at 1, so a test that calls this repeatedly clears the table in
  // between.
  void setDefaultProfileMode(const QVariant& mode) {
    insert(QStringLiteral("reader_profiles"), {{QStringLiteral("id"), 1},
                                               {QStringLiteral("name"), QStringLiteral("Default")},
                                               {QStringLiteral("startup_mode"), mode}});
  }
};

TEST_F(RouteManagerTest, TheTableHoldsTheTwentyFiveRoutesAndNothingElse) {
  const QStringList names = RouteManager::routeNames();
  // The modes' and settings' 25, then the incident form's pages.
  const qsizetype incidentPages = names.size() - names.indexOf(QString(routes::kChooseLanguage)) - 1;
  // The subtraction leaves the index of kChooseLanguage plus one, so this pins that route as the
  // last of the first block. With 30 names and the route at index 24, incidentPages is 5 and 30 -
  // 5 = 25. If the route were absent, indexOf would give -1 and the difference would be 0.
  ASSERT_EQ(names.size() - incidentPages, 25);
  EXPECT_EQ(names.first(), QString(routes::kSetup));
  EXPECT_EQ(names.at(24), QString(routes::kChooseLanguage));
  for (const QString& name : names.mid(25)) EXPECT_TRUE(name.startsWith(QStringLiteral("/incident/"))) << name.toStdString();
  // The loop above also passes on an empty tail, so one incident page is asked for by name.
  EXPECT_TRUE(names.contains(QString(routes::kIncidentVideoTrimmer)));
  // A set drops duplicates, so equal sizes mean that no route name is listed twice.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
  // Near misses of real routes: a missing "/mode" prefix, a login variant and a trailing slash.
  // The lookup takes exact names and does no normalising.
  for (const QString& name : {QStringLiteral("/"), QStringLiteral(""), QStringLiteral("/guard_tour"),
                              QStringLiteral("/mode/guard_tour_login"), QStringLiteral("/mode/entry_exit/")}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(RouteManager::getRouteFromName(name).has_value());
  }
  EXPECT_EQ(RouteManager::getRouteFromName(routes::kChooseLanguage)->screen, QStringLiteral("LanguageSelectionPage"));
  EXPECT_EQ(RouteManager::getRouteFromName(routes::kIncidentVideoTrimmer)->screen, QStringLiteral("VideoTrimmerScreen"));
  // The mode travels to the page as a plain int. Multi-user entry and exit share this route, and
  // the table opens it in the entry direction.
  EXPECT_EQ(RouteManager::getRouteFromName(routes::kMultiUserEntryExit)->properties.value(QStringLiteral("mode")),
            QVariant(int(Mode::multiEntry)));
  // The route argument reaches the page.
  EXPECT_EQ(RouteManager::getRouteFromName(routes::kSettings, 7)->argument, QVariant(7));
}

TEST_F(RouteManagerTest, StartupModesMapToTheirRoutes) {
  struct Case {
    const char* mode;
    const char* route;
  };
  // Seventeen modes lead to fifteen routes: ENTRY and EXIT share one screen, as do GUARD_TOUR and
  // GUARD_TOUR_LOGIN. The route alone therefore can't tell entry from exit; the reader's direction
  // is set separately, as the next test checks.
  const Case cases[] = {
      {"AUTO_ENTRY_EXIT", "/mode/auto_entry_exit"}, {"ENTRY", "/mode/entry_exit"},
      {"EXIT", "/mode/entry_exit"},                 {"MUSTER", "/mode/muster"},
      {"EVENTS", "/mode/events_selection"},         {"ENROLLMENT", "/mode/enrollment"},
      {"MULTI_USER", "/mode/multi-user_entry_exit"}, {"VERIFICATION", "/mode/verification"},
      {"LIVE_VALIDATION", "/mode/live_validation"}, {"ONDREL", "/mode/ondrel"},
      {"GUARD_TOUR", "/mode/guard_tour"},           {"GUARD_TOUR_LOGIN", "/mode/guard_tour"},
      {"READER_SETUP", "/setup"},                   {"LOGIN", "/login"},
      {"CREDENTIAL_VALIDATION", "/credential_validation"}, {"LOCK_SCREEN", "/lock_screen"},
      {"CHOOSE_LANGUAGE", "/choose_language"},
  };
  // Ties the table to the cases below: a start-up mode added to one and not the other fails here.
  ASSERT_EQ(RouteManager::ktrInitialRoutes().size(), 17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(RouteManager::initialRouteOf(QString::fromLatin1(c.mode)), QString::fromLatin1(c.route));
    // Every start-up route is a route of the table.
    EXPECT_TRUE(RouteManager::isRoute(QString::fromLatin1(c.route)));
  }
  // The lookup is case-sensitive, and an unknown mode gives an empty string rather than a default
  // route.
  EXPECT_EQ(RouteManager::initialRouteOf(QStringLiteral("entry")), QString());
}

TEST_F(RouteManagerTest, InitialRouteFromTheProfileAndTheDirection) {
  struct Case {
    const char* profileMode;
    QVariant defaultProfileMode;  // the local "Default" profile's mode; invalid: no such row
    const char* route;
    std::optional<bool> direction;  // the reader's direction afterwards; none: left as it was
  };
  // The profile's own mode wins, and the "Default" row counts only when that mode is empty. An
  // unknown mode is treated differently by source: from the profile it opens entry/exit, from the
  // row it opens setup, and both leave the direction alone. Of the known modes here, only EXIT
  // turns the direction to false; even MUSTER sets it to true.
  const Case cases[] = {
      {"EXIT", {}, "/mode/entry_exit", false},
      {"ENTRY", {}, "/mode/entry_exit", true},
      {"MUSTER", {}, "/mode/muster", true},
      {"GUARD_TOUR_LOGIN", {}, "/mode/guard_tour", true},
      {"SOMETHING_NEW", {}, "/mode/entry_exit", std::nullopt},
      {"", QStringLiteral("VERIFICATION"), "/mode/verification", true},
      {"", QStringLiteral("EXIT"), "/mode/entry_exit", false},
      {"", QStringLiteral("NOT_A_MODE"), "/setup", std::nullopt},
      // Without a usable default the database answers READER_SETUP, a start-up mode like any other.
      {"", QVariant(QMetaType::fromType<QString>()), "/setup", true},
      {"", {}, "/setup", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profileMode) + " / " + c.defaultProfileMode.toString().toStdString());
    // The rows outlive one pass of the loop, so the previous case's default would otherwise answer
    // for this one.
    db().remove(QStringLiteral("reader_profiles"));
    // A null string is still a valid QVariant, so that case inserts a row with a null mode; only
    // the `{}` cases go without a row.
    if (c.defaultProfileMode.isValid()) setDefaultProfileMode(c.defaultProfileMode);
    setStartupMode(QString::fromLatin1(c.profileMode));
    // Opposite of what is expected, so a change shows.
    Model::instance().readerDirectionIsEntry = c.direction ? !*c.direction : false;
    // Where no change is expected the direction starts as false. For SOMETHING_NEW, code that
    // handled the mode like ENTRY would set it to true and fail the check below.
    const bool before = Model::instance().readerDirectionIsEntry;

    EXPECT_EQ(run(RouteManager::getInitialRouteFromDb()), QString::fromLatin1(c.route));
    EXPECT_EQ(Model::instance().readerDirectionIsEntry, c.direction.value_or(before));
  }
}

TEST_F(RouteManagerTest, HomeRouteOfEachMode) {
  // MUSTER makes the fallback recognisable: its route differs from the entry/exit route that an
  // unknown profile mode would give.
  setStartupMode(QStringLiteral("MUSTER"));
  // Mode::ondrel belongs to the fallback group although ONDREL has a start-up route of its own, so
  // returning home from it depends on the profile.
  const QList<QPair<Mode, QString>> cases = {
      {Mode::entry, routes::kEntryExit},
      {Mode::exit, routes::kEntryExit},
      {Mode::autoEntryExit, routes::kAutoEntryExit},
      {Mode::verification, routes::kVerification},
      {Mode::muster, routes::kMuster},
      {Mode::events, routes::kEventsSelection},
      {Mode::enrollment, routes::kEnrollment},
      {Mode::multiEntry, routes::kMultiUserEntryExit},
      {Mode::multiExit, routes::kMultiUserEntryExit},
      {Mode::liveValidationEntry, routes::kLiveValidation},
      {Mode::liveValidationExit, routes::kLiveValidation},
      {Mode::guardTour, routes::kGuardTour},
      {Mode::checkpoint, routes::kCheckpoint},
      // Modes without a home page of their own start where the profile starts.
      {Mode::settings, routes::kMuster},
      {Mode::none, routes::kMuster},
      {Mode::ondrel, routes::kMuster},
  };
  for (const auto& [mode, route] : cases) {
    SCOPED_TRACE(toString(mode).toStdString());
    EXPECT_EQ(run(RouteManager::getRouteFromCurrentMode(mode)), route);
  }
}

TEST_F(RouteManagerTest, TheModeFromARouteTakesTheFirstFragmentItHolds) {
  // The order of the fragment checks matters because the names overlap: the multi-user and auto
  // routes both contain "entry_exit". Were that fragment tried first, both would end up as
  // Mode::entry.
  const QList<QPair<QString, Mode>> cases = {
      {QStringLiteral("/mode/multi-user_entry_exit"), Mode::multiEntry},
      {QStringLiteral("/mode/auto_entry_exit"), Mode::autoEntryExit},
      {QStringLiteral("/mode/entry_exit"), Mode::entry},
      {QStringLiteral("/mode/muster"), Mode::muster},
      {QStringLiteral("/mode/events_selection"), Mode::events},
      {QStringLiteral("/mode/enrollment"), Mode::enrollment},
      {QStringLiteral("/mode/verification"), Mode::verification},
      {QStringLiteral("/mode/live_validation"), Mode::liveValidationEntry},
      {QStringLiteral("/mode/guard_tour"), Mode::guardTour},
      {QStringLiteral("/mode/checkpoint"), Mode::checkpoint},
  };
  for (const auto& [route, mode] : cases) {
    SCOPED_TRACE(route.toStdString());
    // Mode::search is not the expected result of any case, so a call that set nothing can't pass
    // on the mode left by the previous one.
    Model::instance().currentMode = Mode::search;
    RouteManager::setCurrentModeFromRoute(route);
    EXPECT_EQ(Model::instance().currentMode, mode);
  }
  // A route without a known fragment leaves the current mode as it was instead of resetting it to
  // none. That holds for "/mode/ondrel" too, despite its "/mode/" prefix.
  for (const QString& route : {QStringLiteral("/login"), QStringLiteral("/settings"), QStringLiteral("/mode/ondrel"),
                               QStringLiteral("/mode/visitor"), QStringLiteral("")}) {
    SCOPED_TRACE(route.toStdString());
    Model::instance().currentMode = Mode::search;
    RouteManager::setCurrentModeFromRoute(route);
    EXPECT_EQ(Model::instance().currentMode, Mode::search);
  }
}

TEST_F(RouteManagerTest, ApprovalWaitingReadsItsEnrolmentOrFallsBackToSetup) {
  // Each call looks the route up again, because the screen is chosen from the preference stored at
  // that moment.
  auto page = [] { return *RouteManager::getRouteFromName(routes::kApprovalWaiting); };
  EXPECT_EQ(page().screen, QStringLiteral("ReaderSetupPage"));

  run(prefs().setString(QStringLiteral("PENDING_APPROVAL_CTX"),
                        QStringLiteral(R"({"server_url":"https://srv:30000","registration_token":"t0k","guid":7})")));
  const ScreenRequest waiting = page();
  EXPECT_EQ(waiting.screen, QStringLiteral("ApprovalWaitingPage"));
  // The token stays out of the page's QML properties.
  EXPECT_TRUE(waiting.properties.isEmpty());
  const QVariantMap enrolment = waiting.argument.toMap();
  EXPECT_EQ(enrolment.value(QStringLiteral("serverUrl")), QVariant(QStringLiteral("https://srv:30000")));
  EXPECT_EQ(enrolment.value(QStringLiteral("registrationToken")), QVariant(QStringLiteral("t0k")));
  // The guid was stored as the JSON number 7 and reaches the page as text.
  EXPECT_EQ(enrolment.value(QStringLiteral("guid")), QVariant(QStringLiteral("7")));
  // The stored JSON has no interval, timeout or registerFirst, so these three are the defaults
  // filled in for the page.
  EXPECT_EQ(enrolment.value(QStringLiteral("pollIntervalSeconds")), QVariant(3));
  EXPECT_EQ(enrolment.value(QStringLiteral("timeoutSeconds")), QVariant(180));
  EXPECT_EQ(enrolment.value(QStringLiteral("registerFirst")), QVariant(false));

  // The first text is not JSON at all; the second parses but is an array, not an object. Both must
  // count as corrupt.
  for (const QString& corrupt : {QStringLiteral("{not json"), QStringLiteral("[1,2]")}) {
    SCOPED_TRACE(corrupt.toStdString());
    run(prefs().setString(QStringLiteral("PENDING_APPROVAL_CTX"), corrupt));
    // Counted just before the lookup, since reports pile up over the loop. The size check after it
    // asks for exactly one new report and also guards the calls to last().
    const qsizetype reportsBefore = ErrorReportingService::instance().recentReports().size();
    EXPECT_EQ(page().screen, QStringLiteral("ReaderSetupPage"));
    const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
    ASSERT_EQ(reports.size(), reportsBefore + 1);
    EXPECT_EQ(reports.last().context, QStringLiteral("ui"));
    EXPECT_EQ(reports.last().message, QStringLiteral("Failed to parse PENDING_APPROVAL_CTX JSON — corrupted route state"));
  }
}

TEST_F(RouteManagerTest, DecidedNamesWithoutAPageOpenGuardTourOrSetup) {
  // The first test shows that the table refuses these two names, so they have to be translated
  // before a lookup. Other names without a page, the empty one included, end at setup, while a
  // real route such as kLogin passes through unchanged.
  EXPECT_EQ(RouteManager::routeForDecidedName(QStringLiteral("/guard_tour")), QString(routes::kGuardTour));
  EXPECT_EQ(RouteManager::routeForDecidedName(QStringLiteral("/mode/guard_tour_login")), QString(routes::kGuardTour));
  EXPECT_EQ(RouteManager::routeForDecidedName(QStringLiteral("/")), QString(routes::kSetup));
  EXPECT_EQ(RouteManager::routeForDecidedName(QString()), QString(routes::kSetup));
  EXPECT_EQ(RouteManager::routeForDecidedName(QString(routes::kLogin)), QString(routes::kLogin));
}

}  // namespace
}  // namespace ktr
