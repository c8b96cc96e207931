// The validation result screen's state: which read it validates (once), the display time counted
// in ticks, what a tap and the back arrow do, the reads that arrive meanwhile, and the result
// view's lines and colours. The validator is a stand-in the test controls, except where the
// real validators of a mode run on the test's database (the event, verification and muster
// validators, the event's logout question and override).

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/services/fingerprint_listener.h"
#include "keltrin2/services/testing/held_fingerprint_scanner.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/ui_kit/theme.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "keltrin2/validation/screen/questionnaire_state.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"
#include "keltrin2/validation/screen/validation_result_view.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using page_testing::PageTestWorld;
using page_testing::processEvents;
using page_testing::run;
using Request = UserValidationPageState::ValidationRequest;

using ktr::s;

// Builds a finished activity for one fixed holder, so results differ just in status and mode. Of
// the statuses only ACCESS_DENIED gets accessDenied; the others, for example VERIFY_USER_PIN or
// ACCESS_USER_NOT_FOUND, carry accessGranted, so a test that needs a more exact access status sets
// it afterwards. The user name holds a line break between first and last name.
UserActivityObject decided(ValidationStatus status, Mode mode = Mode::entry) {
  UserActivityObject activity;
  activity.mode = mode;
  activity.userId = 1;
  activity.firstName = s("Ada");
  activity.lastName = s("Lovelace");
  activity.userName = s("Ada\nLovelace");
  activity.badgeNo = s("1001");
  activity.employeeNo = s("E-1");
  activity.validationStatus = status;
  activity.accessStatus = status == ValidationStatus::ACCESS_DENIED ? AccessStatus::accessDenied
                                                                   : AccessStatus::accessGranted;
  return activity;
}

// The arguments of the screen, field by field (the record has members without initializers).
struct Args {
  ValidationScreenArguments value;
  // The setters return the object itself so that calls can be chained, and the conversion operator
  // below hands the finished record to whatever takes ValidationScreenArguments. A field that is
  // not set here keeps what the record's own initialization gives it.
  Args& mode(Mode m) { value.mode = m; return *this; }
  Args& scan(const BadgeScanData& scan) { value.badgeScanData = scan; return *this; }
  Args& user(const UserInfo& user) { value.userInfo = user; return *this; }
  Args& finished(const UserActivityObject& activity) { value.userActivityObject = activity; return *this; }
  Args& preValidated() { value.isPreValidated = true; return *this; }
  Args& autoSubmit() { value.autoSubmitForUserInfo = true; return *this; }
  Args& fromHistory() { value.isFromMainActivityLog = true; return *this; }
  operator ValidationScreenArguments() const { return value; }
};

// The badge type matters as much as the data: "1ToNFP" changes the display time and the badge
// line. The default stands for an ordinary read.
BadgeScanData read(const char* badge, const char* type = "raw_keyboard_input") {
  return {.badgeType = s(type), .badgeData = s(badge)};
}

// Gives the tests a fake validator and a screen state to drive by hand. A test sets answer,
// holdNext or failWith before it opens the screen, then looks at requests to see what the state
// asked for and at the state to see what it made of the answer. Ticks are called directly, so no
// test waits for real time to pass.
class UserValidationPageTest : public PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    // The lambda captures this fixture, so it must not outlive it; TearDown puts an empty function
    // back for that reason.
    UserValidationPageState::setValidatorForTests([this](Request request) { return fakeValidation(request); });
  }
  void TearDown() override {
    // A validation the test left waiting ends before the world goes.
    if (pending_) {
      // An empty result lets the suspended validation run to its end. The result has to go in
      // before finish(), because a finished promise takes no more results.
      pending_->addResult(std::nullopt);
      pending_->finish();
    }
    // The order matters here: the resumed validation gets its turn in the event loop while its
    // state still exists, then the states are destroyed, then the fake is removed, and the world
    // they all use goes last.
    processEvents();
    states_.clear();
    UserValidationPageState::setValidatorForTests({});
    PageTestWorld::TearDown();
  }

  // Stands in for a mode's validator. The request is recorded first, so a validation that fails or
  // is held still counts in requests. After that it throws, waits or answers, in that order of
  // precedence. The request is taken by value and so lives in the coroutine itself across the
  // wait.
  QCoro::Task<std::optional<UserActivityObject>> fakeValidation(Request request) {
    requests.push_back(request);
    if (failWith) throw std::runtime_error(failWith);
    if (holdNext) {
      // Holding is good for one request: the flag is cleared before the wait, so a second
      // validation started meanwhile would be answered at once and show up in requests.
      holdNext = false;
      pending_ = std::make_shared<QPromise<std::optional<UserActivityObject>>>();
      pending_->start();
      // The local future shares the promise's state, so the wait stays valid when release() takes
      // the promise out of pending_ and destroys it.
      QFuture<std::optional<UserActivityObject>> future = pending_->future();
      co_return co_await future;
    }
    co_return answer;
  }
  // Answers the held validation and lets the state take the result in. It needs a validation that
  // is waiting, since the promise is used without a check. Taking it out of pending_ first keeps
  // TearDown from finishing the same promise a second time.
  void release(std::optional<UserActivityObject> result) {
    auto promise = std::exchange(pending_, nullptr);
    promise->addResult(std::move(result));
    promise->finish();
    processEvents();
  }

  // Opens the result screen over the entry/exit page, as the page base does for a read, and
  // starts its state.
  UserValidationPageState& open(ValidationScreenArguments arguments) {
    // The stack is reset and its one entry replaced, so the result screen ends up alone on the
    // stack, and leaving has to open a page, not uncover one. The state gets no arguments by a
    // direct call here; they travel in the navigator's entry, which therefore has to be in place
    // before start().
    Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
    Navigator::instance().replace({s("UserValidationPage"), {}, QVariant::fromValue(arguments)},
                                  QString(routes::kUserValidation));
    auto state = std::make_unique<UserValidationPageState>();
    state->start();
    // States are kept behind pointers, so a reference returned earlier stays valid when a later
    // open() makes the vector grow. Several states may therefore be alive within one test.
    states_.push_back(std::move(state));
    processEvents();
    return *states_.back();
  }
  UserValidationPageState& openForRead(const BadgeScanData& scan, Mode mode = Mode::entry) {
    return open(Args().scan(scan).mode(mode));
  }

  // Ticks until the screen asks to leave; the number of ticks, or -1 after `limit`.
  static int ticksUntilLeave(UserValidationPageState& state, int limit = 40) {
    // The count includes the tick that asks to leave, so a screen with no time left gives 1. The
    // limit lies well above the longest expected count, 11, and turns a screen that never leaves
    // into a -1 and not an endless loop. A leave request made before the first tick would also
    // count as 1.
    for (int tick = 1; tick <= limit; ++tick) {
      state.displayTick();
      if (state.leaveRequests() > 0) return tick;
    }
    return -1;
  }

  // What the state asked the validator, in order. Its size is how the tests prove that a read was
  // validated once, or not at all.
  std::vector<Request> requests;
  // What the fake returns for a request that is neither failed nor held. It is read when the
  // validation runs, so it has to be set before the screen is opened.
  std::optional<UserActivityObject> answer = decided(ValidationStatus::ACCESS_GRANTED);
  bool holdNext = false;
  // When set, the fake throws a std::runtime_error with this text and does not answer.
  const char* failWith = nullptr;

 private:
  // Set just while a validation is held; TearDown takes a non-null value as a validation still to
  // be ended.
  std::shared_ptr<QPromise<std::optional<UserActivityObject>>> pending_;
  std::vector<std::unique_ptr<UserValidationPageState>> states_;
};

// --- the display time ---------------------------------------------------------------------------

struct DisplayTimeCase {
  // Used as the suffix of the generated test name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  qint64 profileTime;
  const char* badgeType;
  Mode mode;
  int ticks;  // 500 ms each
};

class DisplayTimeTest : public UserValidationPageTest, public ::testing::WithParamInterface<DisplayTimeCase> {};

// The expected count is the time in half seconds, rounded up, plus the tick that finds nothing
// left. For 2000 ms four ticks use up the time and the fifth leaves; 1800 ms also fills four ticks
// and gives 5; zero or a negative time leaves at the first tick.
TEST_P(DisplayTimeTest, TheScreenLeavesAtTheFirstTickWithNothingLeft) {
  const DisplayTimeCase& c = GetParam();
  // The preference has to be stored before the screen is opened, because the display time starts
  // with the result.
  run(prefs().setInt(s("result_display_time"), c.profileTime));
  answer = decided(ValidationStatus::ACCESS_GRANTED, c.mode);
  UserValidationPageState& state = openForRead(read("1001", c.badgeType), c.mode);
  ASSERT_EQ(state.resultState(), s("result"));
  ASSERT_TRUE(state.displayTimerRunning());
  EXPECT_EQ(ticksUntilLeave(state), c.ticks);
  EXPECT_FALSE(state.displayTimerRunning());
}

// The last two cases show times that do not come from the profile: a "1ToNFP" read gives 5 ticks,
// as 2000 ms would, although the profile says 9000, and the standalone board gives 11, as 5000 ms
// would, although the profile says 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayTimeTest,
    ::testing::Values(DisplayTimeCase{"TwoSeconds", 2000, "raw_keyboard_input", Mode::entry, 5},
                      DisplayTimeCase{"RoundedUp", 1800, "raw_keyboard_input", Mode::entry, 5},
                      DisplayTimeCase{"Nothing", 0, "raw_keyboard_input", Mode::entry, 1},
                      DisplayTimeCase{"Negative", -300, "raw_keyboard_input", Mode::exit, 1},
                      DisplayTimeCase{"FingerprintLookupWhateverTheProfile", 9000, "1ToNFP", Mode::entry, 5},
                      DisplayTimeCase{"StandaloneBoard", 1000, "raw_keyboard_input", Mode::ondrelStandalone, 11}),
    [](const ::testing::TestParamInfo<DisplayTimeCase>& param) { return std::string(param.param.name); });

// Leaving has two steps: the tick counts the request, and the navigation runs later from the event
// loop. Navigating inside the tick would take the page away while its state is still running. The
// page returned to follows the mode in the arguments: open() began with the entry/exit page, yet
// the automatic one is expected.
TEST_F(UserValidationPageTest, LeavingReturnsToTheModesPageOnceTheHandlerHasReturned) {
  run(prefs().setInt(s("result_display_time"), 0));
  UserValidationPageState& state = openForRead(read("1001"), Mode::autoEntryExit);
  EXPECT_EQ(ticksUntilLeave(state), 1);
  // Nothing left yet: the state that asked is still on the stack.
  EXPECT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kAutoEntryExit));
}

// These three results wait for an answer, so a running clock would close the screen under the
// operator.
TEST_F(UserValidationPageTest, AResultWaitingForTheOperatorHasNoDisplayTime) {
  for (const ValidationStatus status :
       {ValidationStatus::VERIFY_USER_PIN, ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED}) {
    answer = decided(status);
    UserValidationPageState& state = openForRead(read("1001"));
    EXPECT_EQ(state.resultState(), s("result"));
    EXPECT_FALSE(state.displayTimerRunning()) << int(status);
    EXPECT_EQ(state.content(), status == ValidationStatus::VERIFY_USER_PIN ? s("pin") : s("questionnaire"));
    EXPECT_EQ(state.questionnaireRequired(), status == ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED);
  }
  answer = decided(ValidationStatus::ACCESS_DENIED);
  // It is the reader logout status that turns a refusal into the logout question; an ordinary
  // ACCESS_DENIED is shown with its display time running.
  answer->readerLogoutStatus = ReaderLogoutStatus::CONFIRM_READER_LOGOUT;
  UserValidationPageState& logout = openForRead(read("1001"));
  EXPECT_EQ(logout.content(), s("logout"));
  EXPECT_FALSE(logout.displayTimerRunning());
}

// --- which read is validated, and how often -------------------------------------------------------

TEST_F(UserValidationPageTest, TheReadIsHandedToTheValidatorOnceWithItsExpiryAndMode) {
  BadgeScanData scan = read("1001");
  scan.extraData = QMap<QString, QString>{{s("expirationDate"), s("2030-01-31")}};
  UserValidationPageState& state = openForRead(scan, Mode::exit);
  // Rebuild causes: a new profile, a size change.
  ReaderProfileChangeStream::instance().setStatus();
  // Together with the profile change above, this makes the state rebuild after its read was
  // validated. One request must remain, since a second validation would record the same passage
  // twice.
  state.setSize(QSizeF(800, 600));
  processEvents();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].mode, Mode::exit);
  EXPECT_EQ(requests[0].badgeData, s("1001"));
  // A plain read names no user, which the request expresses as -1; a chosen user's id appears in
  // this field in the tests further down.
  EXPECT_EQ(requests[0].userId, -1);
  // The expiry date travels in the read's extra data under "expirationDate" and arrives in the
  // request as the same text, not parsed into a date.
  EXPECT_EQ(requests[0].idExpirationDate, std::optional<QString>(s("2030-01-31")));
  EXPECT_FALSE(requests[0].randomDirection);
  EXPECT_TRUE(requests[0].enqueueServerRequest);
  EXPECT_EQ(state.dataState(), ValidationDataType::VALIDATED);

  openForRead(read("1002", "TEST_DEBUG"), Mode::autoEntryExit);
  ASSERT_EQ(requests.size(), 2u);
  // The direction is random for a "TEST_DEBUG" read in the automatic mode, while the ordinary read
  // in exit mode above leaves it off.
  EXPECT_TRUE(requests[1].randomDirection);
}

// The late read replaces the screen's arguments and marks them as new data, but starts no
// validation, and finishing the first one does not catch up on it. The result shown belongs to
// 1001, although the arguments already say 2002. Anyone changing this must keep the running
// validation's result apart from the current arguments.
TEST_F(UserValidationPageTest, AReadThatArrivesWhileAnotherIsValidatedIsDropped) {
  holdNext = true;
  UserValidationPageState& state = openForRead(read("1001"));
  ASSERT_EQ(state.resultState(), s("waiting"));
  ASSERT_TRUE(state.processing());

  state.onBadgeScan(read("2002"));
  processEvents();
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(state.dataState(), ValidationDataType::NEW_DATA);
  EXPECT_EQ(state.arguments().badgeScanData->badgeData, s("2002"));

  release(decided(ValidationStatus::ACCESS_GRANTED));
  EXPECT_FALSE(state.processing());
  EXPECT_EQ(state.result()->badgeNo, s("1001"));
  EXPECT_TRUE(state.displayTimerRunning());
  // Still one request: the dropped read is not kept in a queue for when the screen becomes free.
  EXPECT_EQ(requests.size(), 1u);

  // Once the screen is free, the next read is validated, and the display time starts anew.
  state.displayTick();
  state.onBadgeScan(read("3003"));
  processEvents();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].badgeData, s("3003"));
}

// A read marked as an error is turned into a NO_BADGE_DATA result by the state itself, without
// asking the validator. The read's own error text becomes the warning title, and the screen leaves
// on its own after the display time.
TEST_F(UserValidationPageTest, AFailedReadIsShownWithItsTextAndTheErrorSound) {
  UserValidationPageState& state =
      openForRead({.badgeType = s("raw_keyboard_input"), .isError = true, .errorText = s("Card not read")});
  EXPECT_TRUE(requests.empty());
  ASSERT_EQ(state.resultState(), s("result"));
  EXPECT_EQ(state.result()->validationStatus, ValidationStatus::NO_BADGE_DATA);
  const QVariantMap view = state.view();
  EXPECT_EQ(view.value(s("kind")).toString(), s("warning"));
  EXPECT_EQ(view.value(s("warningTitle")).toString(), s("Card not read"));
  // The number is alpha, red, green, blue, which is the order QColor::fromRgba takes despite its
  // name.
  EXPECT_EQ(view.value(s("background")).value<QColor>(), QColor::fromRgba(0xFFFFBF46));
  EXPECT_TRUE(state.displayTimerRunning());
}

// Follows the scanner's states: "checking" while it is asked, "notReady" with a text on refusal or
// failure, and an empty state once it is ready. The read is held back until that last state, so
// requests stays empty through both unsuccessful attempts.
TEST_F(UserValidationPageTest, ABiometricReadWaitsForTheScannersAnswerAndIsValidatedOnlyWhenItIsReady) {
  auto scanner = std::make_shared<ktr::testing::HeldFingerprintScanner>();
  // The scanner must be installed before the screen is opened, because the state asks it on start.
  // The guard below removes it even when an ASSERT returns early, so the next test does not find
  // it.
  FingerprintListener::install(scanner);
  const auto uninstall = qScopeGuard([] { FingerprintListener::install(nullptr); });

  UserValidationPageState& state = openForRead(read("1001,AABBCC"), Mode::entry);
  EXPECT_EQ(state.scannerState(), s("checking")) << "undetermined while the scanner is asked";
  EXPECT_EQ(scanner->initialisations, 1);
  scanner->answer(false);
  EXPECT_EQ(state.scannerState(), s("notReady"));
  EXPECT_EQ(state.scannerErrorText(), AppLocalizations::translate("fingerprint_scanner_not_supported"));
  // "try_again" asks again; a scanner that fails to start says why.
  state.retryScanner();
  EXPECT_EQ(state.scannerState(), s("checking"));
  // The retry clears the old error text at once, so that the reason of the earlier attempt does
  // not stand beside the new check.
  EXPECT_TRUE(state.scannerErrorText().isEmpty());
  scanner->fail("dock unplugged");
  EXPECT_EQ(state.scannerState(), s("notReady"));
  EXPECT_EQ(state.scannerErrorText(), AppLocalizations::translate("fingerprint_scanner_init_error") + s(": dock unplugged"));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(scanner->initialisations, 2);
  EXPECT_EQ(state.scannerCancelText(), validation_utils::toTitleCase(AppLocalizations::translate("cancel")));

  // A scanner that is ready lets the read through, and is released when the screen goes (its page
  // ends the state, which deletes itself).
  auto* ready = new UserValidationPageState();
  ready->setArguments(Args().scan(read("1002,DDEEFF")).mode(Mode::entry));
  ready->start();
  processEvents();
  EXPECT_EQ(ready->scannerState(), s("checking"));
  scanner->answer(true);
  EXPECT_EQ(ready->scannerState(), QString());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].badgeData, s("1002,DDEEFF"));
  EXPECT_EQ(ready->resultState(), s("result"));
  EXPECT_EQ(scanner->stops, 0);
  // The scanner is stopped at the end of the screen and not when the read is validated: the count
  // of stops is still 0 with the result already shown.
  ready->end();
  EXPECT_EQ(scanner->stops, 1);
  // Delivers the pending deferred deletion here, while the scanner is still installed. Processing
  // events alone does not reliably run deferred deletions outside an event loop. The pointer must
  // not be used after this line.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With no scanner installed the check answers at once that fingerprints are not supported, so the
// read is blocked before the validator is asked. The blocked screen still takes new reads: a plain
// badge clears the scanner state and is validated.
TEST_F(UserValidationPageTest, ABiometricReadNeverReachesAValidatorOnThisPlatform) {
  UserValidationPageState& state = openForRead(read("1001,AABBCC"), Mode::entry);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(state.scannerState(), s("notReady"));
  EXPECT_EQ(state.scannerErrorText(), AppLocalizations::translate("fingerprint_scanner_not_supported"));
  // "try_again" checks again, with the same answer.
  state.retryScanner();
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(state.scannerState(), s("notReady"));
  // A plain read on the scanner's screen is validated as any read.
  state.onBadgeScan(read("2002"));
  processEvents();
  EXPECT_EQ(state.scannerState(), QString());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].badgeData, s("2002"));

  // A read counts as biometric by what follows the comma: "1001,AABB" does, "1001" without a comma
  // does not. The mode is part of the decision, as the board cases below show.
  EXPECT_TRUE(UserValidationPageState::hasBiometricData(s("1001,AABB"), Mode::entry));
  EXPECT_FALSE(UserValidationPageState::hasBiometricData(s("1001"), Mode::entry));
  // In the board modes a PIN template after the comma is no fingerprint.
  EXPECT_FALSE(UserValidationPageState::hasBiometricData(s("1001,021234"), Mode::ondrel));
  EXPECT_TRUE(UserValidationPageState::hasBiometricData(s("1001,05AA"), Mode::ondrelStandalone));
}

// An exception from the validator ends in the "error" state with its text, and processing is
// switched off again. Were the flag left on, later reads would be dropped as if a validation were
// still running. No display time runs, so the message stays.
TEST_F(UserValidationPageTest, AValidatorFailureIsShownAndFreesTheScreen) {
  failWith = "database is locked";
  UserValidationPageState& state = openForRead(read("1001"));
  EXPECT_EQ(state.resultState(), s("error"));
  EXPECT_TRUE(state.errorText().startsWith(AppLocalizations::translate("error_")));
  EXPECT_TRUE(state.errorText().contains(s("database is locked")));
  EXPECT_FALSE(state.processing());
  EXPECT_FALSE(state.displayTimerRunning());
}

TEST_F(UserValidationPageTest, AModeWithoutAValidatorHasNoResultAndStays) {
  // Without the fake the state looks for the real validator of its mode. Enrollment has none, and
  // the outcome is "none", neither a result nor an error: no clock starts and a tap does not
  // leave.
  UserValidationPageState::setValidatorForTests({});
  UserValidationPageState& state = openForRead(read("1001"), Mode::enrollment);
  EXPECT_EQ(state.resultState(), s("none"));
  EXPECT_FALSE(state.displayTimerRunning());
  state.tapResult();
  EXPECT_EQ(state.leaveRequests(), 0);
}

// --- the validators of the event, verification and muster modes, on the test's database ---------

class ModeValidatorOnScreenTest : public UserValidationPageTest {
 protected:
  // Sets up two holders for the real validators. Ada, badge 1001, is in group 10, which event 7
  // admits. Grace, badge 2002, is in no group, so the event refuses her. The end time lies far
  // ahead so that the event is still open whenever the test runs.
  void SetUp() override {
    UserValidationPageTest::SetUp();
    UserValidationPageState::setValidatorForTests({});
    insert(s("zones"), {{s("id"), 2}, {s("name"), s("Lab")}});
    insert(s("groups"), {{s("id"), 10}, {s("name"), s("Staff")}});
    insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
    insert(s("badges"), {{s("id"), 100}, {s("user_id"), 1}, {s("badge_no"), s("1001")}});
    insert(s("groups_users"), {{s("group_id"), 10}, {s("user_id"), 1}});
    insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Grace")}, {s("last_name"), s("Hopper")}});
    insert(s("badges"), {{s("id"), 200}, {s("user_id"), 2}, {s("badge_no"), s("2002")}});
    insert(s("events"), {{s("id"), 7}, {s("name"), s("Gala")}, {s("end_time"), s("2199-01-01 00:00:00")}});
    insert(s("events_groups"), {{s("event_id"), 7}, {s("group_id"), 10}});
    // The event validator needs a current event as well as the rows. The model is shared by the
    // whole process, so TearDown resets it and the next test does not start inside this event.
    Model::instance().currentEventsInfo = EventsInfo{.id = 7, .name = s("Gala")};
  }
  void TearDown() override {
    Model::instance().reset();
    UserValidationPageTest::TearDown();
  }
  // Counts the rows that meet a condition written as SQL text; the default "1" is true for each
  // row. A count gives one row even for an empty table, so taking the first row is sound as long
  // as the query itself succeeds.
  static qint64 rowsOf(const char* table, const char* condition = "1") {
    return select(s("SELECT COUNT(*) AS n FROM %1 WHERE %2").arg(s(table), s(condition))).first().value(s("n")).toLongLong();
  }
};

TEST_F(ModeValidatorOnScreenTest, TheEventVerificationAndMusterModesDecideWithTheirValidators) {
  // The verification mode decides for the zone where the reader stands, so a zone from the table
  // above is chosen first.
  setCurrentVerificationZoneId(2);
  struct Case {
    Mode mode;
    const char* table;    // where the read is recorded
    const char* request;  // the activity it is reported as
  };
  for (const Case& c : {Case{Mode::events, "event_activities", "EVENT"}, Case{Mode::verification, nullptr, "VERIFY"},
                        Case{Mode::muster, "muster_activities", "MUSTER"}}) {
    SCOPED_TRACE(int(c.mode));
    UserValidationPageState& state = openForRead(read("1001"), c.mode);
    ASSERT_EQ(state.resultState(), s("result"));
    EXPECT_EQ(state.result()->validationStatus, ValidationStatus::ACCESS_GRANTED);
    EXPECT_EQ(state.result()->mode, c.mode);
    EXPECT_TRUE(state.displayTimerRunning());
    // Verification has no table of its own in this test, so its null table name skips the count
    // and only the queued request is checked.
    if (c.table) {
      EXPECT_EQ(rowsOf(c.table), 1);
    }
    // The text made for the condition lives until the end of this statement, which is long enough
    // for the query. Each mode reports under its own request name, so the earlier rounds of the
    // loop do not add to the count.
    EXPECT_EQ(rowsOf("activity_queue", qPrintable(s("request = '%1'").arg(s(c.request)))), 1);
  }
}

// The question comes up because the badge read belongs to the user who is logged in, and the
// profile asks for confirmation. Nothing is recorded while it is open; the answer decides whether
// the read goes on as an event passage or becomes a logout.
TEST_F(ModeValidatorOnScreenTest, TheLogoutQuestionGoesOnWithTheReadOrLogsOutWithItsActivity) {
  run(prefs().setBool(s("confirm_reader_logout"), true));
  LoginUserModel::current() = LoginUserModel{.userId = 1, .badgeNo = s("1001")};

  UserValidationPageState& staying = openForRead(read("1001"), Mode::events);
  ASSERT_EQ(staying.content(), s("logout"));
  EXPECT_FALSE(staying.displayTimerRunning());
  EXPECT_EQ(rowsOf("event_activities"), 0);
  staying.chooseLogout(false);
  // A second answer before the first has been worked off must have no effect, or the passage would
  // be recorded twice; the counts of 1 below prove it.
  staying.chooseLogout(false);
  processEvents();
  EXPECT_EQ(staying.content(), s("view"));
  EXPECT_EQ(staying.result()->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_TRUE(staying.displayTimerRunning());
  EXPECT_EQ(rowsOf("event_activities"), 1);
  EXPECT_EQ(rowsOf("activity_queue", "request = 'EVENT'"), 1);

  UserValidationPageState& leaving = openForRead(read("1001"), Mode::events);
  ASSERT_EQ(leaving.content(), s("logout"));
  leaving.chooseLogout(true);
  processEvents();
  EXPECT_EQ(rowsOf("activity_queue", "request = 'LOGOUT'"), 1);
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(screenStack(), QStringList{s("LoginPage")});
  // The count is still the one from the first read: choosing to log out queues a LOGOUT activity
  // but records no passage at the event.
  EXPECT_EQ(rowsOf("event_activities"), 1);
}

// Grace's badge is known but not on the event's list, the kind of refusal that can be overridden
// here. Afterwards both decisions stand in the table, one refused row and one valid row, and the
// queue holds a single granted request.
TEST_F(ModeValidatorOnScreenTest, AllowAccessAdmitsARefusedHolderOnceAndTheDisplayTimeGoesOn) {
  run(prefs().setBool(s("override_denied_access_in_events"), true));
  run(prefs().setInt(s("result_display_time"), 5000));
  UserValidationPageState& state = openForRead(read("2002"), Mode::events);
  ASSERT_EQ(state.result()->accessStatus, AccessStatus::notOnEventList);
  ASSERT_EQ(state.view().value(s("options")).toString(), s("allowAccess"));
  // One tick is used up before the override, so that the time left differs from a full display
  // time. The comparison at the end would then notice a clock that was started anew.
  state.displayTick();
  const int left = state.displayTimeLeft();

  // Two calls before the event loop runs cover a double tap while the override is under way, and
  // the third, after it has finished, covers a tap on a result that is already granted. One valid
  // row may come out of the three.
  state.allowAccess();
  state.allowAccess();
  processEvents();
  state.allowAccess();
  processEvents();
  EXPECT_EQ(state.result()->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(state.view().value(s("options")).toString(), s("bar"));
  EXPECT_EQ(rowsOf("event_activities", "valid = 1"), 1);
  EXPECT_EQ(rowsOf("event_activities", "invalid_reason = 'Access Denied'"), 1);
  EXPECT_EQ(rowsOf("activity_queue", "request = 'EVENT' AND status = 'ACCESS_GRANTED'"), 1);
  EXPECT_TRUE(state.displayTimerRunning());
  EXPECT_EQ(state.displayTimeLeft(), left);

  // Without the profile's leave, a refusal offers nothing to override.
  run(prefs().setBool(s("override_denied_access_in_events"), false));
  UserValidationPageState& plain = openForRead(read("2002"), Mode::events);
  plain.allowAccess();
  processEvents();
  EXPECT_EQ(plain.result()->validationStatus, ValidationStatus::ACCESS_DENIED);
  // The one valid row is from the first half: with the preference off, calling the override
  // directly admits nobody, so the rule does not depend on the button being hidden.
  EXPECT_EQ(rowsOf("event_activities", "valid = 1"), 1);
}

// --- taps, the back arrow, users and finished results -------------------------------------------

TEST_F(UserValidationPageTest, ATapLeavesOnlyOnceAResultIsShown) {
  holdNext = true;
  UserValidationPageState& state = openForRead(read("1001"));
  state.tapResult();  // on the spinner
  EXPECT_EQ(state.leaveRequests(), 0);
  release(decided(ValidationStatus::ACCESS_DENIED));
  state.tapResult();
  EXPECT_EQ(state.leaveRequests(), 1);
  processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));
}

// The PIN card, the logout choice and the questionnaire wait for their answer: a tap beside them
// would abandon the read unrecorded.
TEST_F(UserValidationPageTest, ATapBesideAQuestionForTheOperatorDoesNotLeave) {
  UserActivityObject logout = decided(ValidationStatus::ACCESS_DENIED);
  logout.readerLogoutStatus = ReaderLogoutStatus::CONFIRM_READER_LOGOUT;
  // Goes through the three results that wait for the operator. The check that the content is not
  // "view" makes sure that a question is really on the screen before the tap is tried. The route
  // is compared after the events have run, because a leave would take effect just then.
  for (const UserActivityObject& waiting : {decided(ValidationStatus::VERIFY_USER_PIN),
                                            decided(ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED), logout}) {
    answer = waiting;
    UserValidationPageState& state = openForRead(read("1018"));
    ASSERT_NE(state.content(), s("view"));
    state.tapResult();
    processEvents();
    EXPECT_EQ(state.leaveRequests(), 0) << state.content().toStdString();
    EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kUserValidation)) << state.content().toStdString();
  }
}

// A user picked from a search is first shown as NOT_VALIDATED with a submit button, and neither
// clock nor tap closes the screen. Submitting builds the request from the user record, badge 1007
// and id 7, and marks it as searched.
TEST_F(UserValidationPageTest, AChosenUserIsShownUntilSubmittedThenValidatedAsSearched) {
  UserInfo user;
  user.id = 7;
  user.firstName = s("Grace");
  user.lastName = s("Hopper");
  user.badgeNo = s("1007");
  UserValidationPageState& state = open(Args().user(user).mode(Mode::entry));
  EXPECT_TRUE(requests.empty());
  ASSERT_EQ(state.resultState(), s("result"));
  EXPECT_EQ(state.result()->validationStatus, ValidationStatus::NOT_VALIDATED);
  EXPECT_TRUE(state.view().value(s("submitVisible")).toBool());
  EXPECT_FALSE(state.displayTimerRunning());
  state.tapResult();
  EXPECT_EQ(state.leaveRequests(), 0);

  state.submitUser();
  processEvents();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].badgeData, s("1007"));
  EXPECT_EQ(requests[0].userId, 7);
  EXPECT_TRUE(requests[0].searched);
  EXPECT_TRUE(state.displayTimerRunning());
}

// Both calls validate without a press on submit. They differ in the pre-validated flag alone,
// which switches off the request to the server, so that a visitor already decided is not reported
// twice.
TEST_F(UserValidationPageTest, AnAutoSubmittedVisitorDecidedBeforeIsNotQueuedAgain) {
  UserInfo user;
  user.id = 9;
  user.badgeNo = s("1009");
  open(Args().user(user).mode(Mode::entry).preValidated().autoSubmit());
  open(Args().user(user).mode(Mode::entry).autoSubmit());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].enqueueServerRequest);
  EXPECT_TRUE(requests[1].enqueueServerRequest);
}

// A finished activity goes straight to the display without a validation. With no read, user or
// result in the arguments there is nothing to show, so the screen asks to leave during start,
// before a tick or tap.
TEST_F(UserValidationPageTest, AFinishedResultIsOnlyShownAndNoneLeavesAtOnce) {
  UserValidationPageState& shown = open(Args().mode(Mode::entry).finished(decided(ValidationStatus::ACCESS_DENIED)));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(shown.resultState(), s("result"));
  EXPECT_TRUE(shown.displayTimerRunning());

  UserValidationPageState& empty = open(Args().mode(Mode::entry));
  EXPECT_EQ(empty.leaveRequests(), 1);
}

// The validator of a deferred entry/exit, whose second half asked for the PIN.
class PinTakingValidator : public DeferredEntryExitValidator {
 public:
  // This and the other two plain overrides complete the interface; the test looks at
  // processPinValidation alone.
  QCoro::Task<std::optional<UserActivityObject>> validateBadgeBasic(QString, qint64, bool) override {
    co_return std::nullopt;
  }
  QCoro::Task<UserActivityObject> completeValidationWithDoor(UserActivityObject activity, KTRDoor, Mode) override {
    co_return activity;
  }
  // Notes the PIN and grants without checking it, so the test can tell that the PIN reached this
  // object and that its answer became the result.
  QCoro::Task<UserActivityObject> processPinValidation(UserActivityObject activity, QString pin) override {
    pins << pin;
    activity.validationStatus = ValidationStatus::ACCESS_GRANTED;
    co_return activity;
  }
  bool checkUserZonePermission(qint64, qint64) override { return true; }

  QStringList pins;
};

// The PIN must go to the validator that came with the arguments, not to the one the screen would
// pick for the mode. The result arrives as VERIFY_USER_PIN and waits, and the display time starts
// when the validator's answer replaces it.
TEST_F(UserValidationPageTest, ADeferredPassageAskingForThePinWaitsAndHandsItToItsValidator) {
  auto validator = std::make_shared<PinTakingValidator>();
  Args arguments = Args().mode(Mode::entry).finished(decided(ValidationStatus::VERIFY_USER_PIN));
  // The arguments share ownership of the validator, and the test keeps its own pointer to read the
  // collected PINs afterwards.
  arguments.value.deferredValidation = validator;
  UserValidationPageState& state = open(arguments);
  EXPECT_EQ(state.content(), s("pin"));
  EXPECT_FALSE(state.displayTimerRunning()) << "the holder types the PIN without a clock running";

  state.submitPin(s("1234"));
  processEvents();
  EXPECT_EQ(validator->pins, QStringList{s("1234")});
  // The screen's own entry/exit validator would have recorded the answer itself.
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
  ASSERT_TRUE(state.result().has_value());
  EXPECT_EQ(state.result()->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_TRUE(state.displayTimerRunning());
}

TEST_F(UserValidationPageTest, FromTheActivityHistoryThereIsNoTapAndLeavingPops) {
  Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
  UserActivityObject stored = decided(ValidationStatus::ACCESS_GRANTED);
  stored.bFromActivityLog = true;
  // The screen is pushed here and not put in place of the entry/exit page, so that page stays
  // underneath and back() has something to pop to.
  Navigator::instance().push({s("UserValidationPage"), {}, {}});
  UserValidationPageState state;
  state.setArguments(Args().mode(Mode::entry).fromHistory().finished(stored));
  state.start();
  processEvents();
  EXPECT_TRUE(state.fromHistory());
  state.tapResult();
  EXPECT_EQ(state.leaveRequests(), 0);
  EXPECT_EQ(state.title(), AppLocalizations::translate("activity_log"));
  state.back();
  processEvents();
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
}

// A recorded group or vehicle passage opened from the history, as the activity grid opens it:
// a refusal is drawn in the invalid pair with its status line, whatever the row's own status
// (a member who passed alone keeps ACCESS_GRANTED under the group's refusal; the vehicle's row
// holds the group's GROUP_ACCESS_DENIED); a grant keeps the valid pair. A vehicle's record is
// named by its plate, granted or refused.
TEST_F(UserValidationPageTest, ARecordedRefusalOfAGroupOrVehicleIsShownAsARefusal) {
  // One row per recorded passage: the code is the stored enter_exit value, the message is the
  // stored text, and a null status line means that no status title is expected.
  const struct {
    const char* why;
    qint64 code;
    Mode mode;
    const char* status;
    const char* message;
    bool refused;
    const char* statusLine;
  } cases[] = {
      {"refused member", 22, Mode::multiEntry, "ACCESS_GRANTED", "Group Access Denied - Verified User", true,
       "entry_denied"},
      {"refused member, leaving", 23, Mode::multiExit, "ACCESS_DENIED", "Group Access Denied - Not Allowed on Holidays",
       true, "exit_denied"},
      {"refused vehicle", 43, Mode::vehicleEntry, "GROUP_ACCESS_DENIED",
       "Vehicle Entry Denied Group Access Denied&vehicle_id=3&driver_id=1&is_vehicle=1&license_plate=KD-482-LX", true,
       "entry_denied"},
      {"granted member", 22, Mode::multiEntry, "ACCESS_GRANTED", "ALLOW", false, nullptr},
      {"granted vehicle", 43, Mode::vehicleEntry, "ACCESS_GRANTED",
       "ALLOW&vehicle_id=3&driver_id=1&is_vehicle=1&license_plate=KD-482-LX", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    UserInfo record;
    record.setUser({{s("user_id"), 7},
                    {s("first_name"), s("Ava")},
                    {s("last_name"), s("Stone")},
                    {s("badge_no"), s("7001")},
                    {s("enter_exit"), c.code},
                    {s("validation_status"), s(c.status)},
                    {s("message"), s(c.message)},
                    {s("timestamp"), s("2024-05-02 08:00:00")}});
    // Cuts the message at the first '&', so "ALLOW&vehicle_id=3&..." becomes "ALLOW". This has to
    // come after setUser, which needs the whole text: the plate occurs nowhere else in the record,
    // and the view is expected to show it.
    record.message = record.message.section(QLatin1Char('&'), 0, 0);
    record.bFromActivityLog = true;
    UserValidationPageState state;
    state.setEmbeddedArguments(QVariant::fromValue(ValidationScreenArguments(Args().mode(c.mode).fromHistory().user(record))));
    state.start();
    processEvents();
    ASSERT_EQ(state.resultState(), s("result"));
    const QVariantMap view = state.view();
    ASSERT_TRUE(state.result().has_value());
    // The expected pair is computed from the state's own result, so that whatever the colour
    // functions read from the activity is the same on both sides of the comparison.
    const ColorPair pair =
        c.refused ? visual::getInvalidColorPair(&*state.result()) : visual::getValidColorPair(&*state.result());
    EXPECT_EQ(view.value(s("background")).value<QColor>(), pair.background);
    EXPECT_EQ(view.value(s("foreground")).value<QColor>(), pair.foreground);
    EXPECT_EQ(view.value(s("statusTitle")).toString(),
              c.statusLine ? AppLocalizations::translate(c.statusLine) : QString());
    // A vehicle's record is the vehicle: its plate for a name, the car for a picture.
    const bool vehicle = c.code == 43;
    // Tests both directions at once: the plate must appear for a vehicle and must not for a
    // person, and the line below does the same in reverse for the driver's name.
    EXPECT_EQ(view.value(s("nameText")).toString().contains(s("KD-482-LX")), vehicle)
        << view.value(s("nameText")).toString().toStdString();
    EXPECT_EQ(view.value(s("nameText")).toString().contains(s("Ava")), !vehicle);
    EXPECT_EQ(view.value(s("placeholder")).toString(),
              vehicle ? s("assets/images/car.png") : s("assets/images/unknown_user.png"));
  }
}

// --- the result view -------------------------------------------------------------------------

class ResultViewTest : public PageTestWorld {};

// Four statuses have fixed backgrounds with black text. The others take their colours from the
// shared pairs, and the test compares with those functions instead of repeating their numbers. A
// visitor's entry looks like a grant, and an unknown badge has a pair of its own, apart from a
// denial.
TEST_F(ResultViewTest, ColoursFollowTheStatus) {
  const struct {
    ValidationStatus status;
    QRgb background;
  } fixed[] = {{ValidationStatus::NO_BADGE_DATA, 0xFFFFBF46},
               {ValidationStatus::USER_ENROLLED, 0xFF00BFFF},
               {ValidationStatus::DOOR_CHANGED, 0xFFFF8A5F},
               {ValidationStatus::NOT_VALIDATED, 0xFFE0E0E0}};
  for (const auto& c : fixed) {
    const auto [background, foreground] = validation_result_view::colorsOf(decided(c.status));
    EXPECT_EQ(background, QColor::fromRgba(c.background)) << int(c.status);
    EXPECT_EQ(foreground, QColor(Qt::black));
  }
  const UserActivityObject granted = decided(ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(validation_result_view::colorsOf(granted).first, visual::getValidColorPair(&granted).background);
  EXPECT_EQ(validation_result_view::colorsOf(decided(ValidationStatus::VISITOR_ENTRY)).first,
            visual::getValidColorPair(&granted).background);
  const UserActivityObject denied = decided(ValidationStatus::ACCESS_DENIED);
  EXPECT_EQ(validation_result_view::colorsOf(denied).first, visual::getInvalidColorPair(&denied).background);
  EXPECT_EQ(validation_result_view::colorsOf(decided(ValidationStatus::ACCESS_USER_NOT_FOUND)).first,
            visual::getUnknownUserColorPair().background);
  EXPECT_EQ(validation_result_view::colorsOf(decided(ValidationStatus::ACCESS_GRANTED_WITH_WARNING)).second,
            visual::getWarningColorPair().foreground);
  // Without this line the comparisons above would also pass if the valid and the invalid pair were
  // the same colour.
  EXPECT_NE(validation_result_view::colorsOf(granted).first, validation_result_view::colorsOf(denied).first);
}

// Follows the order in which the reason is chosen. A custom invalid badge shows its own stored
// reason, other denials the localized access status, and a warning its date message or else its
// general message. A questionnaire message comes before these.
TEST_F(ResultViewTest, TheReasonLineOfADenialAndOfAWarning) {
  ReaderProfileModel profile;
  validation_result_view::ScreenFacts facts{.dataState = ValidationDataType::VALIDATED};

  UserActivityObject lost = decided(ValidationStatus::ACCESS_DENIED);
  lost.accessStatus = AccessStatus::customInvalidBadge;
  lost.invalidReason = s("Reported lost");
  ValidationResultView view = validation_result_view::describe(lost, profile, facts);
  EXPECT_TRUE(view.reasonVisible);
  EXPECT_EQ(view.reasonText, s("Reported lost"));

  UserActivityObject denied = decided(ValidationStatus::ACCESS_DENIED);
  denied.accessStatus = AccessStatus::antiPassbackViolation;
  EXPECT_EQ(validation_result_view::describe(denied, profile, facts).reasonText,
            localized(AccessStatus::antiPassbackViolation));

  UserActivityObject warned = decided(ValidationStatus::ACCESS_GRANTED_WITH_WARNING);
  // The spaces at both ends are there on purpose: the text is trimmed and joined to the prefix
  // with one space, so " Badge expires soon " loses its trailing space and does not gain a second
  // leading one.
  warned.checkDateMessage = s(" Badge expires soon ");
  EXPECT_EQ(validation_result_view::describe(warned, profile, facts).reasonText,
            AppLocalizations::translate("warning_") + s(" Badge expires soon"));
  // With the date message empty the general message takes its place, with the same prefix.
  warned.checkDateMessage.clear();
  warned.message = s("Check the visitor pass");
  EXPECT_EQ(validation_result_view::describe(warned, profile, facts).reasonText,
            AppLocalizations::translate("warning_") + s(" Check the visitor pass"));

  // A grant outside the warning has no reason line; the questionnaire's text takes any line.
  EXPECT_FALSE(validation_result_view::describe(decided(ValidationStatus::ACCESS_GRANTED), profile, facts).reasonVisible);
  // The same activity showed the passback text before; setting the questionnaire's message is
  // enough to replace it.
  denied.questionnaireMessage = s("Answered no to question 2");
  EXPECT_EQ(validation_result_view::describe(denied, profile, facts).reasonText, s("Answered no to question 2"));

  // From the history: the stored message without the access-denied text.
  UserActivityObject stored = decided(ValidationStatus::ACCESS_DENIED);
  stored.bFromActivityLog = true;
  // The part before the reason is dropped, since the screen already says that access was denied;
  // what remains equals the localized passback text.
  stored.message = s("Access Denied - Anti-Passback Violation");
  EXPECT_EQ(validation_result_view::describe(stored, profile, facts).reasonText,
            localized(AccessStatus::antiPassbackViolation));
}

TEST_F(ResultViewTest, TheNameAndBadgeLinesAreSizedByTheirLengthOrTheProfile) {
  validation_result_view::ScreenFacts facts{.dataState = ValidationDataType::VALIDATED};
  UserActivityObject granted = decided(ValidationStatus::ACCESS_GRANTED);
  ReaderProfileModel profile;
  ValidationResultView view = validation_result_view::describe(granted, profile, facts);
  // The short name and the four-character badge number get the full sizes, the base for the
  // reduced ones below.
  EXPECT_EQ(view.nameSize, 36);
  EXPECT_EQ(view.badgeSize, 30);

  // Longer than 18: six smaller.
  granted.userName = s("Maximiliane Theresa\nMüller-Lüdenscheidt");
  // Nineteen characters, one over the limit, so the badge line goes from 30 to 24. Both lines of
  // the name above are nineteen characters too, and the name goes from 36 to 30.
  granted.badgeNo = s("0123456789012345678");
  view = validation_result_view::describe(granted, profile, facts);
  EXPECT_EQ(view.nameSize, 30);
  EXPECT_EQ(view.badgeSize, 24);

  // The profile's own size, whatever the length.
  run(prefs().setBool(s("use_text_size"), true));
  run(prefs().setInt(s("text_size"), 44));
  // A new profile model is passed after the preferences were changed. The long texts are kept,
  // which shows that the profile's 44 is not reduced by six.
  view = validation_result_view::describe(granted, ReaderProfileModel(), facts);
  EXPECT_EQ(view.nameSize, 44);
  EXPECT_EQ(view.badgeSize, 44);
}

// The steps build on one another, as the same profile gains settings along the way. The employee
// number replaces the badge number, and the custom display replaces the employee number although
// that setting is still on.
TEST_F(ResultViewTest, TheBadgeLineFollowsTheProfile) {
  validation_result_view::ScreenFacts facts{.dataState = ValidationDataType::VALIDATED};
  const UserActivityObject granted = decided(ValidationStatus::ACCESS_GRANTED);
  ReaderProfileModel profile;
  EXPECT_EQ(validation_result_view::describe(granted, profile, facts).badgeText,
            validation_utils::getDisplayBadgeNumber(s("1001")));

  profile.setDisplayEmployeeNoInstead(true);
  EXPECT_EQ(validation_result_view::describe(granted, profile, facts).badgeText,
            validation_utils::getDisplayBadgeNumber(s("E-1")));
  UserActivityObject noNumber = granted;
  // A missing employee number gives the display form of an empty text; the line does not fall back
  // to the badge number 1001.
  noNumber.employeeNo.clear();
  EXPECT_EQ(validation_result_view::describe(noNumber, profile, facts).badgeText,
            validation_utils::getDisplayBadgeNumber(QString()));

  profile.setCustomDisplaySql2Enabled(true);
  // The custom display is on but the activity has no text for it, so the line is hidden and does
  // not return to a number.
  EXPECT_FALSE(validation_result_view::describe(granted, profile, facts).badgeVisible);
  UserActivityObject custom = granted;
  custom.customDisplay2 = s("Floor 3");
  const ValidationResultView shown = validation_result_view::describe(custom, profile, facts);
  EXPECT_TRUE(shown.badgeVisible);
  EXPECT_EQ(shown.badgeText, s("Floor 3"));
  EXPECT_TRUE(shown.badgeSizedByLength);

  // An unknown badge keeps its own name and number whatever the custom displays say.
  profile.setCustomDisplaySql1Enabled(true);
  UserActivityObject unknown = decided(ValidationStatus::ACCESS_USER_NOT_FOUND);
  unknown.customDisplay1 = s("should not show");
  const ValidationResultView unknownView = validation_result_view::describe(unknown, profile, facts);
  EXPECT_EQ(unknownView.nameText, unknown.userName);
  EXPECT_TRUE(unknownView.badgeVisible);

  // An unknown fingerprint has no badge line; a hidden number none at all.
  facts.readBadgeType = s("1ToNFP");
  EXPECT_FALSE(validation_result_view::describe(unknown, profile, facts).badgeVisible);
  ReaderProfileModel hidden;
  hidden.setHideBadgeNo(true);
  EXPECT_FALSE(validation_result_view::describe(granted, hidden, {}).badgeVisible);
}

TEST_F(ResultViewTest, OptionsCompanyMessageAndPhoto) {
  ReaderProfileModel profile;
  profile.setOverrideDeniedAccessInEvents(true);
  profile.setDisplayImages(true);
  profile.setEnableSmallImage(true);
  profile.setSmallImageSize(120);
  // The company colours are given as text with unquoted keys. Company 4 has one message for a
  // grant and one for a denial, and the activities below choose between them by their company id
  // and status.
  profile.setCompanyValidationColors(s("[{company_id: 4, granted_message: Welcome, denied_message: See reception}]"));
  const validation_result_view::ScreenFacts validated{.dataState = ValidationDataType::VALIDATED};

  UserActivityObject denied = decided(ValidationStatus::ACCESS_DENIED, Mode::events);
  denied.companyId = 4;
  ValidationResultView view = validation_result_view::describe(denied, profile, validated);
  EXPECT_EQ(view.options, s("allowAccess"));
  EXPECT_EQ(view.companyMessage, s("See reception"));
  EXPECT_TRUE(view.photoVisible);
  EXPECT_EQ(view.photoSize, 120);
  EXPECT_EQ(view.placeholder, s("assets/images/unknown_user.png"));

  UserActivityObject unknown = decided(ValidationStatus::ACCESS_USER_NOT_FOUND, Mode::events);
  view = validation_result_view::describe(unknown, profile, validated);
  // The profile and mode are the same as for the denial above, but an unknown badge has no holder
  // to admit, so the override is not offered.
  EXPECT_EQ(view.options, s("bar"));
  EXPECT_FALSE(view.whiteOptionIcons);

  UserActivityObject granted = decided(ValidationStatus::ACCESS_GRANTED);
  granted.companyId = 4;
  granted.isVehicle = true;
  view = validation_result_view::describe(granted, profile, validated);
  EXPECT_EQ(view.companyMessage, s("Welcome"));
  EXPECT_EQ(view.placeholder, s("assets/images/car.png"));
  // Before a result is validated: no company message, the default photo size.
  view = validation_result_view::describe(granted, profile, {});
  EXPECT_TRUE(view.companyMessage.isEmpty());
  EXPECT_EQ(view.photoSize, 0);
  // Default facts mean that the result is not validated yet, so no options are offered, even
  // though this profile and activity would otherwise show a company message and a sized photo.
  EXPECT_EQ(view.options, s("none"));
}

}  // namespace
}  // namespace ktr

namespace ktr {
namespace {

// The questionnaire's own state: its questions from the profile, kept answers across a reload,
// its dialogs, and one verdict.
class QuestionnaireStateTest : public page_testing::PageTestWorld {
 protected:
  // Three questions in the order of the profile's list. The first two are required and are
  // answered in the tests with a text and a yes or no; the third is optional and comes with its
  // answer "Viewed" already filled in.
  void SetUp() override {
    PageTestWorld::SetUp();
    run(prefs().setString(s("form_fields_displayed"), s("1;2;3")));
    field(1, "Temperature", 4, 1);
    field(2, "Fit", 5, 1);
    field(3, "Read this", 7, 0);
  }
  // The prompt starts out equal to the name, so a later change of the prompt alone is enough to
  // recognize questions that were read again.
  static void field(int id, const char* name, int type, int required) {
    insert(s("activity_form_fields"), {{s("id"), id},
                                       {s("name"), s(name)},
                                       {s("prompt"), s(name)},
                                       {s("input_field_type"), type},
                                       {s("is_required"), required}});
  }
};

TEST_F(QuestionnaireStateTest, TypedTextSurvivesAReloadAndOnlyOneVerdictIsReported) {
  QuestionnaireState questionnaire;
  QList<QuestionnaireResult> verdicts;
  QObject::connect(&questionnaire, &QuestionnaireState::finished,
                   [&verdicts](const QuestionnaireResult& result) { verdicts << result; });
  // Until the questions are read there is nothing to answer, and a submission passes nobody.
  EXPECT_EQ(questionnaire.listState(), s("loading"));
  questionnaire.submit();
  EXPECT_TRUE(verdicts.isEmpty());
  // The questions are read asynchronously, so the test runs the event loop until the list is
  // there, for at most 5000 ms.
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return questionnaire.listState() == s("list"); }, 5000));
  ASSERT_EQ(questionnaire.questionList().size(), 3);
  EXPECT_EQ(questionnaire.questionList().at(2).answer.toString(), s("Viewed"));

  questionnaire.setText(1, s("36.5"));
  questionnaire.submit();
  EXPECT_TRUE(verdicts.isEmpty());
  // The temperature is answered by now, so the missing one that is named is the second question; a
  // rejected submission reports no verdict and can be repeated.
  EXPECT_EQ(ui_->toasts.last(), s("Fit is required"));

  // A synchronisation changes the questions: typed text stays, the other answers start afresh.
  questionnaire.setAnswer(2, true);
  db().rawUpdate(s("UPDATE activity_form_fields SET prompt = 'Fit to work?' WHERE id = 2"), {});
  // Announces the changed table, as a synchronisation would. The wait below asks for the new
  // prompt as well as the "list" state, since that state alone already holds before the reload has
  // begun.
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("activity_form_fields"))});
  ASSERT_TRUE(keltrin::testing::spinUntil(
      [&] { return questionnaire.listState() == s("list") && questionnaire.questionList().at(1).prompt != s("Fit"); },
      5000));
  EXPECT_EQ(questionnaire.questions().at(0).toMap().value(s("text")).toString(), s("36.5"));
  EXPECT_EQ(questionnaire.questionList().at(1).prompt, s("Fit to work?"));
  // The yes given before the reload is gone, so this required question has to be answered again
  // under its new wording.
  EXPECT_EQ(questionnaire.questionList().at(1).answer.toString(), QString());

  // "No" to the deny and skip questions changes nothing.
  questionnaire.askDeny(2);
  EXPECT_EQ(questionnaire.denyAsked(), 2);
  questionnaire.answerDeny(false);
  questionnaire.askSkip();
  questionnaire.answerSkip(false);
  EXPECT_TRUE(verdicts.isEmpty());

  // "No" is an answer too: false satisfies the required question, and an empty value does not.
  questionnaire.setAnswer(2, false);
  questionnaire.submit();
  // The second submission must not report again, because whoever listens would record the same
  // form twice.
  questionnaire.submit();
  ASSERT_EQ(verdicts.size(), 1);
  EXPECT_TRUE(verdicts.first().isValid);
  // One "id=N+value=V;" entry per question in the profile's order, with the typed text, the false
  // and the prefilled "Viewed".
  EXPECT_EQ(verdicts.first().formData, s("id=1+value=36.5;id=2+value=false;id=3+value=Viewed;"));
}

// A profile that asks two thousand questions gets them all: the read does not fail, so the
// holder answers them rather than passing on an empty form.
TEST_F(QuestionnaireStateTest, TwoThousandQuestionsAreAllAsked) {
  // The recursion counts from 4 to 2000 and adds 1997 optional questions to the three from SetUp,
  // which makes 2000 with ids that have no gap.
  db().rawUpdate(s("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                   "INSERT INTO activity_form_fields (id, name, prompt, input_field_type, is_required) "
                   "SELECT i, 'note ' || i, 'Note ' || i, 7, 0 FROM n"),
                 {});
  QStringList ids;
  for (int id = 1; id <= 2000; ++id) ids << QString::number(id);
  run(prefs().setString(s("form_fields_displayed"), ids.join(QLatin1Char(';'))));
  QuestionnaireState questionnaire;
  QList<QuestionnaireResult> verdicts;
  QObject::connect(&questionnaire, &QuestionnaireState::finished,
                   [&verdicts](const QuestionnaireResult& result) { verdicts << result; });
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return questionnaire.listState() != s("loading"); }, 5000));
  EXPECT_EQ(questionnaire.listState(), s("list"));
  ASSERT_EQ(questionnaire.questionList().size(), 2000);

  // The long list does not loosen the rules: the first required question is still missing, so the
  // form is turned back with its name.
  questionnaire.submit();
  EXPECT_TRUE(verdicts.isEmpty());
  EXPECT_EQ(ui_->toasts.last(), s("Temperature is required"));
  questionnaire.setText(1, s("36.5"));
  questionnaire.setAnswer(2, true);
  questionnaire.submit();
  ASSERT_EQ(verdicts.size(), 1);
  EXPECT_TRUE(verdicts.first().isValid);
  // The start shows the typed answers followed by prefilled ones, and the check of the end shows
  // that the form reaches question 2000 and was not cut off.
  EXPECT_TRUE(verdicts.first().formData.startsWith(s("id=1+value=36.5;id=2+value=true;id=3+value=Viewed;id=4+value=Viewed;")));
  EXPECT_TRUE(verdicts.first().formData.endsWith(s("id=2000+value=Viewed;")));
}

// The questionnaire's page, as the result screen shows it, over a real state: a progress
// indicator while the questions are read, then the questions (a text to read in bold), the
// failure of the read in red, or "no data available" when the profile's questions are none
// there are. A failed read, like no question, leaves nothing to answer: a submission passes.
TEST_F(QuestionnaireStateTest, ThePageShowsTheReadItsQuestionsItsFailureOrThatThereAreNone) {
  keltrin::testing::useApplicationStyle();
  registerApplicationQmlTypes();
  AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
  const auto restoreAssets = qScopeGuard([] { AppAssets::setFolder(QString()); });
  // The failed read's diagnostic line is expected.
  expectQueryFailures();
  struct Case {
    // The fields are the case's label for the trace, the profile's list of ids, whether the table
    // is taken away, the object name of the item that must be visible, and the state expected
    // after the read.
    const char* name;
    const char* fields;
    bool tableGone;
    const char* shown;
    const char* state;
  };
  const Case cases[] = {
      {"questions", "1;2;3", false, "question_3", "list"},
      {"none of the ids", "8;9", false, "questionnaireNoData", "empty"},
      {"a failed read", "1;2;3", true, "questionnaireError", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(prefs().setString(s("form_fields_displayed"), s(c.fields)));
    // Renaming the table makes the read fail with a real database error. The guard names it back
    // at the end of the round, even after a failed ASSERT, and since it is declared before the
    // page and its state it runs after both are gone.
    if (c.tableGone) db().rawUpdate(s("ALTER TABLE activity_form_fields RENAME TO activity_form_fields_gone"), {});
    const auto restoreTable = qScopeGuard([&c] {
      if (c.tableGone) db().rawUpdate(s("ALTER TABLE activity_form_fields_gone RENAME TO activity_form_fields"), {});
    });
    QQmlEngine engine;
    addUiKitImageProviders(engine);
    // Collects what the QML engine complains about while the page is built and changes; the end of
    // the round turns each entry into a failure, so a broken binding is noticed although the page
    // still appears.
    QList<QQmlError> warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& w) { warnings << w; });
    // The page holds a bare pointer to this state, so the state is declared first and is destroyed
    // after the page and the component.
    QuestionnaireState questionnaire;
    QList<QuestionnaireResult> verdicts;
    QObject::connect(&questionnaire, &QuestionnaireState::finished,
                     [&verdicts](const QuestionnaireResult& result) { verdicts << result; });
    QQmlComponent component(&engine, QUrl(s("qrc:/keltrin/validation/QuestionnairePage.qml")));
    // The caller owns the created object. A component with errors gives a null object, which the
    // ASSERT below reports together with the component's own message.
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{s("questionnaire"), QVariant::fromValue<QObject*>(&questionnaire)}, {s("width"), 600}, {s("height"), 900}}));
    auto* page = qobject_cast<QQuickItem*>(made.get());
    ASSERT_NE(page, nullptr) << component.errorString().toStdString();
    // Looks for an item by its object name and requires it to be visible, since items for the
    // other states may exist in the page while hidden.
    const auto shownItem = [page](const char* name) -> QQuickItem* {
      QList<QQuickItem*> items;
      keltrin::testing::collectItems(page, items);
      for (QQuickItem* item : items) {
        if (item->objectName() == QLatin1String(name) && item->isVisible()) return item;
      }
      return nullptr;
    };
    // This has to be checked before the event loop runs, because the read may be finished after
    // the first wait and the indicator gone.
    EXPECT_NE(shownItem("questionnaireLoading"), nullptr) << "no progress indicator while the questions are read";
    ASSERT_TRUE(keltrin::testing::spinUntil([&] { return questionnaire.listState() != s("loading"); }, 5000));
    // Gives the page a further turn to follow the state's change before its items are examined.
    processEvents();
    EXPECT_EQ(questionnaire.listState(), s(c.state));
    EXPECT_EQ(shownItem("questionnaireLoading"), nullptr);
    QQuickItem* shown = shownItem(c.shown);
    ASSERT_NE(shown, nullptr) << c.shown;
    for (const char* other : {"questionnaireNoData", "questionnaireError", "question_1"}) {
      // In the list case question_1 belongs on the page as well as the question_3 being looked
      // for, so it is left out of the check. The no-data and error items must then be hidden, and
      // in the other two cases so must whichever of the three was not expected.
      const bool asked = QLatin1String(other) == QLatin1String(c.shown) ||
                         (s(c.state) == s("list") && QLatin1String(other) == QLatin1String("question_1"));
      if (!asked) {
        EXPECT_EQ(shownItem(other), nullptr) << other;
      }
    }
    if (s(c.state) == s("list")) {
      // The text to read, in bold.
      QQuickItem* prompt = keltrin::testing::findItem(shown, s("requiredLabelText"));
      ASSERT_NE(prompt, nullptr);
      EXPECT_EQ(prompt->property("text").toString(), s("Read this"));
      EXPECT_TRUE(prompt->property("font").value<QFont>().bold());
    } else if (s(c.state) == s("error")) {
      const QString text = shown->property("text").toString();
      EXPECT_TRUE(text.startsWith(AppLocalizations::translate("error_") + s(" "))) << text.toStdString();
      // The text carries the database's own message, which is recognized by the name of the
      // missing table.
      EXPECT_TRUE(text.contains(s("activity_form_fields"))) << text.toStdString();
      EXPECT_EQ(shown->property("color").value<QColor>(), Theme().property("red").value<QColor>());
    } else {
      EXPECT_EQ(shown->property("text").toString(), AppLocalizations::translate("no_data_available"));
    }
    if (s(c.state) != s("list")) {
      // With no questions to answer one submission is enough: a single valid verdict comes out,
      // with empty form data. The list case is left out because its required questions would turn
      // it back.
      questionnaire.submit();
      ASSERT_EQ(verdicts.size(), 1);
      EXPECT_TRUE(verdicts.first().isValid);
      EXPECT_EQ(verdicts.first().formData, QString());
    }
    for (const QQmlError& warning : warnings) ADD_FAILURE() << warning.toString().toStdString();
  }
}

}  // namespace
}  // namespace ktr
