// The page base: which page a badge read reaches and what the base makes of it (the dispatch by
// handling and record mode, the identity documents, deferred entry/exit), one read at a time;
// the page's size, snack bars and entry/exit toggle.

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/model/ktr_zone.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr::page_testing {
namespace {

using namespace std::chrono_literals;

using ktr::s;

// A deferred entry/exit validator whose first half answers what the test says, after `delay`,
// or fails.
class FakeDeferredValidator : public DeferredEntryExitValidator {
 public:
  // Stands in for the look-up of a badge: records the read, waits, then fails or answers. The
  // fields are read during the call, so a test can change them between two reads.
  QCoro::Task<std::optional<UserActivityObject>> validateBadgeBasic(QString rawBadgeData, qint64 userId,
                                                                    bool bSearched) override {
    // Recorded before the wait, so a look-up that is still running already shows in `calls`, and a
    // dropped read can be told from a slow one.
    calls << rawBadgeData;
    // The base has the badge text alone and no chosen user, hence -1 and false. This must be an
    // EXPECT, because a fatal ASSERT contains a plain return, which a coroutine does not allow.
    EXPECT_EQ(userId, -1);
    EXPECT_FALSE(bSearched);
    if (delay > 0ms) co_await QCoro::sleepFor(delay);
    // Thrown after the wait, so with a delay the error reaches the page in a later turn of the
    // event loop, when the scan that caused it has long returned.
    if (fails) throw std::runtime_error("holder look-up failed");
    // An empty answer tells the page that there is nothing to open; the row "deferredLogout"
    // expects the mode page to stay.
    co_return answer;
  }
  // The page base runs only the first half; the door chooser and the result screen the rest.
  QCoro::Task<UserActivityObject> completeValidationWithDoor(UserActivityObject activity, KTRDoor, Mode) override {
    // Reports a failure without ending the test, then hands the activity back unchanged because
    // the coroutine still has to return one.
    ADD_FAILURE() << "the page base completed a deferred validation";
    co_return activity;
  }
  QCoro::Task<UserActivityObject> processPinValidation(UserActivityObject activity, QString) override {
    ADD_FAILURE() << "the page base answered a PIN";
    co_return activity;
  }
  bool checkUserZonePermission(qint64, qint64) override { return false; }

  QStringList calls;
  std::optional<UserActivityObject> answer;
  std::chrono::milliseconds delay{0};
  bool fails = false;
};

// The badge number is fixed, so the activity carries 4711 even when a test scans 4712. Tests tell
// answers apart by their status.
UserActivityObject activity(bool allowed, ValidationStatus status) {
  UserActivityObject result;
  result.bAccessAllowed = allowed;
  result.validationStatus = status;
  result.badgeNo = s("4711");
  return result;
}

// Adds the deferred entry/exit validator to the page fixture. It stays unused until a test calls
// useDeferredValidator(), and the modes it was asked for collect in `deferredModes`.
class PageStateTest : public PageTestWorld {
 protected:
  // Call it before the page opens. The hook returns the same object on each call, so what a test
  // sets on `validator` also holds for later reads, and the pointer can be compared with the one
  // passed to the next screen.
  void useDeferredValidator() {
    PageHooks::instance().makeDeferredValidation = [this](Mode mode) {
      deferredModes << mode;
      return validator;
    };
  }

  // Shared ownership, because the page and the arguments of the door chooser hold the validator
  // too, and a look-up may still be running when its page is gone.
  std::shared_ptr<FakeDeferredValidator> validator = std::make_shared<FakeDeferredValidator>();
  QList<Mode> deferredModes;
};

// --- The dispatch table ---------------------------------------------------------------------------

struct DispatchRow {
  const char* name;
  BadgeScanHandlingMode handling;
  // The mode in which reads are recorded. The page's own mode is entry in all rows, so a
  // difference between rows comes from this value and the handling.
  Mode recordMode;
  int zone;  // the verification zone: 0 none chosen, 1 chosen, 2 chosen but deleted since
  bool deferredEntryExit;                       // the profile's enableDeferredEntryExit
  // `{}` and std::nullopt both mean no answer. In rows that do not reach the validator the value
  // plays no part.
  std::optional<UserActivityObject> firstHalf;  // the deferred validator's answer
  QStringList expectedStack;
  // False also for the deferred rows that end on the result screen: there it shows a finished
  // activity instead of working on the read.
  bool expectValidationOfRead;  // the result screen runs on the read itself
  QStringList expectedSnackBars;
};

class DispatchTest : public PageStateTest, public ::testing::WithParamInterface<DispatchRow> {};

TEST_P(DispatchTest, ReadsGoWhereTheirPageAndRecordModeSay) {
  const DispatchRow& row = GetParam();
  // The zone row is inserted for 1 alone, while the next line stores id 7 for 1 and 2. With 2 the
  // chosen id therefore matches no row, as if the zone had been deleted after it was chosen.
  if (row.zone == 1) insert(s("zones"), {{s("id"), 7}, {s("name"), s("Vault")}});
  if (row.zone != 0) setCurrentVerificationZoneId(7);
  run(prefs().setBool(s("enable_deferred_entry_exit"), row.deferredEntryExit));
  validator->answer = row.firstHalf;
  useDeferredValidator();
  SamplePageState& page = openPage(Mode::entry, row.handling, row.recordMode);

  // The spaces are part of the test: the result screen must get the read as it came, " 4711 ",
  // while the deferred validator must get "4711".
  scan(s(" 4711 "));

  EXPECT_EQ(screenStack(), row.expectedStack);
  EXPECT_EQ(ui_->snackBars, row.expectedSnackBars);
  // The flag must be clear after each outcome, a dropped read included, or the page would refuse
  // the next read.
  EXPECT_FALSE(page.processingScan());
  // No row lets the page take its reads itself, so nothing may arrive in the page's own handler.
  EXPECT_TRUE(page.childScans.isEmpty());
  if (row.expectValidationOfRead) {
    const ValidationScreenArguments arguments = validationArguments();
    ASSERT_TRUE(arguments.badgeScanData.has_value());
    EXPECT_EQ(arguments.badgeScanData->badgeData, s(" 4711 "));
    EXPECT_EQ(arguments.mode, row.recordMode);
    // Without a finished activity in the arguments, the result screen has to run the validation on
    // the read.
    EXPECT_FALSE(arguments.userActivityObject.has_value());
  }
  // The profile switch alone is not enough. "autoEntryExit" has it on, but its record mode is
  // neither entry nor exit, so the validator must not be called and the read goes straight to the
  // result screen.
  const bool deferred = row.deferredEntryExit && (row.recordMode == Mode::entry || row.recordMode == Mode::exit) &&
                        row.handling == BadgeScanHandlingMode::handleInBase;
  // Comparing the whole list also catches a second call for the same read.
  EXPECT_EQ(validator->calls, deferred ? QStringList{s("4711")} : QStringList());
  if (deferred) {
    EXPECT_EQ(deferredModes, QList<Mode>{row.recordMode});
  }
}

const QStringList kModePage{s("EntryExitPage")};
// In place means that the result screen replaced the mode page, so one screen is left; on top
// means that the mode page is still underneath and a pop returns to it.
const QStringList kResultInPlace{s("UserValidationPage")};
const QStringList kResultOnTop{s("EntryExitPage"), s("UserValidationPage")};
const QStringList kDoorChooserOnTop{s("EntryExitPage"), s("DeferredDoorSelectorPage")};

// `zone` is an int, so the rows that write false or true for it mean 0 and 1; the deleted zone
// needs the 2. The "Dropped" rows expect no screen and no message, whereas a verification without
// a usable zone tells the operator to set one.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchTest,
    ::testing::Values(
        DispatchRow{"disabled", BadgeScanHandlingMode::disabled, Mode::entry, false, false, {}, kModePage, false, {}},
        DispatchRow{
            "entry", BadgeScanHandlingMode::handleInBase, Mode::entry, false, false, {}, kResultInPlace, true, {}},
        DispatchRow{
            "exit", BadgeScanHandlingMode::handleInBase, Mode::exit, false, false, {}, kResultInPlace, true, {}},
        DispatchRow{"autoEntryExit",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::autoEntryExit,
                    false,
                    true,
                    {},
                    kResultInPlace,
                    true,
                    {}},
        DispatchRow{
            "muster", BadgeScanHandlingMode::handleInBase, Mode::muster, false, false, {}, kResultInPlace, true, {}},
        DispatchRow{
            "events", BadgeScanHandlingMode::handleInBase, Mode::events, false, false, {}, kResultInPlace, true, {}},
        DispatchRow{"verificationWithoutZone",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::verification,
                    false,
                    false,
                    {},
                    kModePage,
                    false,
                    {s("Please set the zone first")}},
        DispatchRow{"verificationWithDeletedZone",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::verification,
                    2,
                    false,
                    {},
                    kModePage,
                    false,
                    {s("Please set the zone first")}},
        DispatchRow{"verificationWithZone",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::verification,
                    true,
                    false,
                    {},
                    kResultInPlace,
                    true,
                    {}},
        DispatchRow{"deferredUnknown",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::entry,
                    false,
                    true,
                    activity(false, ValidationStatus::ACCESS_USER_NOT_FOUND),
                    kResultOnTop,
                    false,
                    {}},
        DispatchRow{"deferredRefused",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::exit,
                    false,
                    true,
                    activity(false, ValidationStatus::ACCESS_DENIED),
                    kResultOnTop,
                    false,
                    {}},
        DispatchRow{"deferredKnown",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::entry,
                    false,
                    true,
                    activity(true, ValidationStatus::DEFERRED_ZONE_SELECTION),
                    kDoorChooserOnTop,
                    false,
                    {}},
        DispatchRow{"deferredLogout",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::entry,
                    false,
                    true,
                    std::nullopt,
                    kModePage,
                    false,
                    {}},
        DispatchRow{
            "loginDropped", BadgeScanHandlingMode::handleInBase, Mode::login, false, false, {}, kModePage, false, {}},
        DispatchRow{"settingsDropped",
                    BadgeScanHandlingMode::handleInBase,
                    Mode::settings,
                    false,
                    false,
                    {},
                    kModePage,
                    false,
                    {}},
        DispatchRow{
            "noneDropped", BadgeScanHandlingMode::handleInBase, Mode::none, false, false, {}, kModePage, false, {}}),
    [](const ::testing::TestParamInfo<DispatchRow>& param) { return std::string(param.param.name); });

// Two reads on one page with different answers: an allowed holder goes on to the door chooser, an
// unknown one to the result screen, and both screens get the activity the first half produced.
TEST_F(PageStateTest, DeferredResultsCarryTheFirstHalfToTheNextScreen) {
  run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  validator->answer = activity(true, ValidationStatus::DEFERRED_ZONE_SELECTION);
  useDeferredValidator();
  // No record mode is given, so the page's own mode, exit, is what the chooser must receive.
  openPage(Mode::exit, BadgeScanHandlingMode::handleInBase);
  scan(s("4711"));
  // QVariant::value() returns a default-constructed object when the stored type differs, so a
  // wrong argument type shows up as failed comparisons below, not as an exception.
  const auto chooser = Navigator::instance().currentArgument().value<DeferredDoorSelectorArguments>();
  EXPECT_EQ(chooser.mode, Mode::exit);
  // The same object, not an equal one: the chooser continues the validation on the validator that
  // ran the first half.
  EXPECT_EQ(chooser.validation, validator);
  EXPECT_EQ(chooser.userActivityObject.validationStatus, ValidationStatus::DEFERRED_ZONE_SELECTION);

  // An unknown holder's result screen shows the finished first half.
  Navigator::instance().pop();
  validator->answer = activity(false, ValidationStatus::ACCESS_USER_NOT_FOUND);
  scan(s("4712"));
  ASSERT_EQ(screenStack(), kResultOnTop);
  ASSERT_TRUE(validationArguments().userActivityObject.has_value());
  EXPECT_EQ(validationArguments().userActivityObject->validationStatus, ValidationStatus::ACCESS_USER_NOT_FOUND);
}

TEST_F(PageStateTest, APageTakingReadsItselfGetsEveryReadThatReachesIt) {
  // With handleInChild the base passes the read on and opens no screen, so two reads in a row both
  // arrive, in order, and the stack stays as it was.
  SamplePageState& page = openPage(Mode::login, BadgeScanHandlingMode::handleInChild);
  scan(s("1"));
  scan(s("2"));
  ASSERT_EQ(page.childScans.size(), 2);
  EXPECT_EQ(page.childScans[0].badgeData, s("1"));
  EXPECT_EQ(page.childScans[1].badgeData, s("2"));
  EXPECT_EQ(screenStack(), kModePage);
}

TEST_F(PageStateTest, APageThatTakesNoReadsDoesNotEvenListen) {
  SamplePageState& quiet = openPage(Mode::settings, BadgeScanHandlingMode::disabled);
  // Five subscriptions, and the badge stream is not among them. The comparison covers the order of
  // the names too.
  EXPECT_EQ(quiet.subscriptionNames(),
            QStringList({s("credential"), s("deviceTime"), s("disableScan"), s("notifyLastSync"), s("readerProfile")}));
  EXPECT_EQ(BadgeScanStream::instance().badgeScanStream().listenerCount(), 0u);
  SamplePageState& listening = openPage(Mode::entry, BadgeScanHandlingMode::handleInChild, std::nullopt, true);
  EXPECT_TRUE(listening.subscriptionNames().contains(s("badgeScanStream")));
  // The first page is still live underneath but adds no listener, so the count is 1 and not 2.
  EXPECT_EQ(BadgeScanStream::instance().badgeScanStream().listenerCount(), 1u);
  listening.dispose();
  // dispose() must end all subscriptions, not just the one for badge reads, or events would still
  // reach a page that is finished.
  EXPECT_TRUE(listening.subscriptionNames().isEmpty());
  EXPECT_EQ(BadgeScanStream::instance().badgeScanStream().listenerCount(), 0u);
}

// Both pages listen to the same stream and handle reads themselves, so being on top is what
// decides which one gets a read.
TEST_F(PageStateTest, AReadReachesOnlyTheTopPage) {
  SamplePageState& muster = openPage(Mode::muster, BadgeScanHandlingMode::handleInChild);
  SamplePageState& result = openPage(Mode::settings, BadgeScanHandlingMode::handleInChild, std::nullopt, true);
  scan(s("1"));
  EXPECT_TRUE(muster.childScans.isEmpty());
  EXPECT_EQ(result.childScans.size(), 1);
  EXPECT_FALSE(muster.isTopOfNavigator());
  // A covered page stays mounted. It must refuse reads because it is not on top, which is a
  // different check from whether it still exists.
  EXPECT_TRUE(muster.isMounted());

  // Back on top once the page over it went.
  Navigator::instance().pop();
  // The fixture still holds the state of the popped page, so `result` can be read here and below.
  EXPECT_FALSE(result.isMounted());
  scan(s("2"));
  EXPECT_EQ(muster.childScans.size(), 1);
  EXPECT_EQ(result.childScans.size(), 1);
}

TEST_F(PageStateTest, AReadOfAPageReplacedMeanwhileIsDropped) {
  SamplePageState& page = openPage(Mode::muster, BadgeScanHandlingMode::handleInBase);
  // Published while the page is up, delivered after it made way for another.
  BadgeScanStream::instance().setBadgeData({.badgeData = s("1")});
  // Has to follow the publication without a turn of the event loop in between; otherwise the read
  // would arrive while the first page is still up and the test would show nothing.
  Navigator::instance().replace({s("SettingsPage"), {}, {}}, QString(routes::kSettings));
  processEvents();
  EXPECT_FALSE(page.isMounted());
  EXPECT_EQ(screenStack(), QStringList{s("SettingsPage")});
}

TEST_F(PageStateTest, TheContinuousFingerprintScanHoldsEveryReadBack) {
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::handleInChild);
  // The controller is shared by the whole process, so the flag has to be cleared again before the
  // test ends.
  FingerprintContinuousScanController::instance().suppressBadgeScans = true;
  scan(s("1"));
  EXPECT_TRUE(page.childScans.isEmpty());
  FingerprintContinuousScanController::instance().suppressBadgeScans = false;
  scan(s("2"));
  // One scan and not two: the read that was held back is lost, not kept for delivery once the
  // suppression ends.
  EXPECT_EQ(page.childScans.size(), 1);
}

// --- One read at a time ---------------------------------------------------------------------------

TEST_F(PageStateTest, ASecondReadDuringASlowLookUpIsDroppedAndTheFlagClearsAfterAFailure) {
  run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  // The look-up waits 80 ms and then throws. The first read must still be waiting when the second
  // one arrives, so scan() has to return well before that time is up.
  validator->delay = 80ms;
  validator->fails = true;
  useDeferredValidator();
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  // The service is a singleton and may hold reports from earlier tests, so the check below counts
  // from this number and not from zero.
  const qsizetype reportsBefore = ErrorReportingService::instance().recentReports().size();

  scan(s("first"));
  EXPECT_TRUE(page.processingScan());
  scan(s("second"));  // arrives while the first one's look-up runs
  // Waits for the flag instead of a fixed time. A flag that stayed set after the exception would
  // end the test here and would block later reads.
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return !page.processingScan(); }));
  EXPECT_EQ(validator->calls, QStringList{s("first")});
  // The failure went to the guarded zone, after the flag was cleared.
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  // Checked with ASSERT because last() must not be called on an empty list.
  ASSERT_EQ(reports.size(), reportsBefore + 1);
  EXPECT_EQ(reports.last().context, s("uncaught"));
  EXPECT_EQ(reports.last().message, s("Uncaught error: holder look-up failed"));

  // The next read is handled again.
  validator->fails = false;
  validator->delay = 0ms;
  validator->answer = activity(true, ValidationStatus::DEFERRED_ZONE_SELECTION);
  scan(s("third"));
  // "second" is missing, so the read was dropped for good and not queued behind the first one.
  EXPECT_EQ(validator->calls, QStringList({s("first"), s("third")}));
  EXPECT_EQ(screenStack(), kDoorChooserOnTop);
  EXPECT_FALSE(page.processingScan());
}

// The answer would normally open the door chooser, so an unchanged stack shows that the page, once
// gone, no longer acts on it.
TEST_F(PageStateTest, APageThatGoesDuringItsLookUpOpensNothingAfterwards) {
  run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  validator->delay = 50ms;
  validator->answer = activity(true, ValidationStatus::DEFERRED_ZONE_SELECTION);
  useDeferredValidator();
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  scan(s("4711"));
  // The page's state goes while the look-up runs.
  pages_.clear();
  // Gives the navigator a known stack of one page, so a screen opened late would stand out.
  Navigator::instance().resetTo(routes::kSettings);
  // 120 ms outlasts the 50 ms of the look-up, so its answer has come back before the stack is
  // checked.
  keltrin::testing::spinFor(120);
  EXPECT_EQ(screenStack(), QStringList{s("SettingsPage")});
}

// --- Identity documents ---------------------------------------------------------------------------

class IdentityDocumentTest : public PageStateTest {
 protected:
  // Adds a parser that returns whatever a test puts in `parse`, and a name look-up that records
  // its arguments. The parser hook is what sets this fixture apart for licence reads: without it
  // the page reports them as not supported.
  void SetUp() override {
    PageStateTest::SetUp();
    PageHooks::instance().parseIdentityDocument = [this](QString text) -> QCoro::Task<IdentityDocumentParse> {
      parsed << text;
      co_return parse;
    };
    PageHooks::instance().handleNameBasedLookup = [this](QString first, QString last, Mode mode) -> QCoro::Task<void> {
      // The three parts are joined so that one string comparison covers them, for instance
      // "Ada|Lovelace|Mode.verification".
      lookUps << (first + u'|' + last + u'|' + toString(mode));
      co_return;
    };
  }

  // The spaces around the first name are deliberate: the registration must get the field as it was
  // read, the name look-up without them.
  QMap<QString, QString> licence() const {
    return {{s("firstName"), s(" Ada ")},
            {s("lastName"), s("Lovelace")},
            {s("licenseNumber"), s("D1234")},
            {s("state"), s("CA")}};
  }

  IdentityDocumentParse parse;
  QStringList parsed;
  QStringList lookUps;
};

TEST_F(IdentityDocumentTest, ALicenceOfAnUnknownBadgeOpensTheVisitorRegistrationWithItsFields) {
  // In this data the document's badge number CAD1234 is the state CA followed by the licence
  // number D1234. No badge row is inserted, so the number is unknown.
  parse.document = IdentityDocument{s("CAD1234"), licence()};
  // With record mode none an ordinary read is dropped, as the row "noneDropped" shows, but a
  // licence still leads to the registration.
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase, Mode::none);
  QObject context;
  QList<QVariantMap> pushes;
  // The navigator outlives the test; the connection is tied to `context` so that it ends with it
  // and the lambda is not called later with a dangling reference to `pushes`.
  QObject::connect(&Navigator::instance(), &Navigator::pushRequested, &context,
                   [&pushes](const QUrl&, const QVariantMap& properties) { pushes << properties; });

  scan(s("  @ANSI 636014040002DL"));

  // The leading spaces are gone before the parser sees the text, so a licence is recognised even
  // when blanks come before its "@".
  EXPECT_EQ(parsed, QStringList{s("@ANSI 636014040002DL")});
  EXPECT_EQ(screenStack(), QStringList({s("EntryExitPage"), s("VisitorEnrollPage")}));
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kVisitor));
  // A page without a record mode registers visitors for entry.
  EXPECT_EQ(Navigator::instance().currentArgument().value<Mode>(), Mode::entry);
  ASSERT_EQ(pushes.size(), 1);
  const QVariantMap initialData = pushes[0].value(s("initialData")).toMap();
  EXPECT_EQ(initialData.value(s("licenseNumber")).toString(), s("D1234"));
  EXPECT_EQ(initialData.value(s("firstName")).toString(), s(" Ada "));
  EXPECT_EQ(initialData.value(s("state")).toString(), s("CA"));
  EXPECT_TRUE(lookUps.isEmpty());
}

TEST_F(IdentityDocumentTest, ALicenceOfAKnownBadgeIsValidatedByTheNumberItStandsFor) {
  // The one difference from the unknown licence: a badge row with the document's number exists, so
  // the page validates instead of registering a visitor.
  insert(s("badges"), {{s("id"), 1}, {s("user_id"), 5}, {s("badge_no"), s("CAD1234")}});
  parse.document = IdentityDocument{s("CAD1234"), licence()};
  openPage(Mode::muster, BadgeScanHandlingMode::handleInBase);
  // A read that starts with "%" is treated as a document as well, not just one that starts with
  // "@".
  scan(s("%CAD1234?"));
  EXPECT_EQ(screenStack(), kResultInPlace);
  const ValidationScreenArguments arguments = validationArguments();
  ASSERT_TRUE(arguments.badgeScanData.has_value());
  // The number from the document replaces the raw text "%CAD1234?", and the licence fields travel
  // along as extra data.
  EXPECT_EQ(arguments.badgeScanData->badgeData, s("CAD1234"));
  EXPECT_EQ(arguments.badgeScanData->extraData, licence());
  EXPECT_EQ(arguments.mode, Mode::muster);
}

// With the preference on, a document that has a name goes to the look-up hook and opens no screen
// itself; without a name it falls back to the search by badge number.
TEST_F(IdentityDocumentTest, WithNameLookUpOnANamedDocumentIsLookedUpByName) {
  run(prefs().setBool(s("enable_name_based_lookup"), true));
  parse.document = IdentityDocument{s("CAD1234"), licence()};
  openPage(Mode::verification, BadgeScanHandlingMode::handleInBase);
  scan(s("@licence"));
  EXPECT_EQ(lookUps, QStringList{s("Ada|Lovelace|Mode.verification")});
  EXPECT_EQ(screenStack(), kModePage);

  // A document without a name goes on as without the look-up: an unknown badge, the visitor page.
  parse.document = IdentityDocument{s("XX1"), {{s("licenseNumber"), s("1")}, {s("firstName"), s("  ")}}};
  scan(s("@licence"));
  // Still 1 from the first document, so the unnamed one did not reach the name look-up.
  EXPECT_EQ(lookUps.size(), 1);
  EXPECT_EQ(screenStack(), QStringList({s("EntryExitPage"), s("VisitorEnrollPage")}));
}

TEST_F(IdentityDocumentTest, FieldsOfTheReadMakeItADocumentWithoutParsing) {
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  // The read already brings its fields, so the parser is skipped although one is installed. The
  // number matches no badge row, which leads to the visitor registration.
  scan(s("NOT-A-BADGE"), QMap<QString, QString>{{s("firstName"), s("Grace")}});
  EXPECT_TRUE(parsed.isEmpty());
  EXPECT_EQ(screenStack(), QStringList({s("EntryExitPage"), s("VisitorEnrollPage")}));
  EXPECT_EQ(Navigator::instance().currentArgument().value<Mode>(), Mode::entry);
}

TEST_F(IdentityDocumentTest, AFailedParseShowsTheParsersMessageAndValidatesNothing) {
  // The parser reports failure through this text and no document. The page shows the text as it
  // is, and the raw read must not be validated as a badge number.
  parse.errorText = s("License number not found");
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  scan(s("@garbled"));
  EXPECT_EQ(ui_->toasts, QStringList{s("License number not found")});
  EXPECT_EQ(screenStack(), kModePage);
}

// Uses the plain page fixture, which installs no licence parser.
TEST_F(PageStateTest, WithoutALicenceParserTheDesktopSaysItCannotReadLicences) {
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  scan(s("@ANSI"));
  EXPECT_EQ(ui_->toasts, QStringList{s("This feature is not supported on the desktop")});
  EXPECT_EQ(screenStack(), kModePage);
}

// --- The page's own services -----------------------------------------------------------------------

TEST_F(PageStateTest, ASquareScreenIsPortrait) {
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::disabled);
  const SignalCount sizes(&page, &PageState::sizeChanged);
  page.setSize({800, 600});
  EXPECT_TRUE(page.isLandscape());
  // Landscape needs a width greater than the height, so 600 by 600 already counts as portrait.
  page.setSize({600, 600});
  EXPECT_FALSE(page.isLandscape());
  page.setSize({600, 800});
  EXPECT_FALSE(page.isLandscape());
  // The third change keeps the orientation at portrait but still signals: the signal follows the
  // size, not the orientation.
  EXPECT_EQ(sizes.count(), 3);
}

TEST_F(PageStateTest, ASnackBarReplacesThePagesLastAndGoesWithThePage) {
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::disabled);
  bool undone = false;
  page.showSnackBar(s("first"));
  page.showSnackBar(s("second"), {.backgroundColor = Qt::red,
                                  .actionLabel = s("UNDO"),
                                  .actionColor = Qt::yellow,
                                  .onAction = [&undone] { undone = true; }});
  EXPECT_EQ(ui_->snackBars, QStringList({s("first"), s("second")}));
  // The fake numbers the snack bars from 1, so showing "second" has closed number 1, and dispose()
  // below closes number 2.
  EXPECT_EQ(ui_->closedSnackBars, QList<int>{1});
  ASSERT_EQ(ui_->snackBarRequests.size(), 2u);
  EXPECT_EQ(ui_->snackBarRequests[1].backgroundColor, QColor(Qt::red));
  EXPECT_EQ(ui_->snackBarRequests[1].actionLabel, s("UNDO"));
  // The test calls the stored action itself, as a press on UNDO would, to check that the page
  // passed it on.
  ui_->snackBarRequests[1].onAction();
  EXPECT_TRUE(undone);
  page.dispose();
  EXPECT_EQ(ui_->closedSnackBars, QList<int>({1, 2}));
}

TEST_F(PageStateTest, TheLastSyncNoticeAndTheScanSwitchReachThePageWhileItIsUp) {
  PageHooks::instance().timeSinceLastSync = [] { return s("Last sync 3 hours ago"); };
  processEvents();  // past the flags' publication of their stored values
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::disabled);
  const SignalCount notices(&page, &PageState::notifyLastSyncChanged);
  const SignalCount scanSwitch(&page, &PageState::scanDisabledChanged);
  EXPECT_FALSE(page.notifyLastSync());
  NotifyLastSyncStream::instance().setNotifyLastSyncState(true);
  ScanDisabledStream::instance().setScanState(true);
  // Both values reach the page through the event loop, so its properties are checked after this
  // call.
  processEvents();
  EXPECT_TRUE(page.notifyLastSync());
  EXPECT_EQ(page.lastSyncText(), s("Last sync 3 hours ago"));
  EXPECT_TRUE(page.scanDisabled());
  NotifyLastSyncStream::instance().setNotifyLastSyncState(false);
  processEvents();
  EXPECT_FALSE(page.notifyLastSync());
  // Two notices, one for true and one for false. The scan switch below was changed once and never
  // set back, so it signals once.
  EXPECT_EQ(notices.count(), 2);
  EXPECT_EQ(scanSwitch.count(), 1);
}

TEST_F(PageStateTest, AppUpdatesAreNotOfferedOnThisPlatform) {
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::disabled);
  page.checkAppUpdate();
  EXPECT_EQ(ui_->toasts, QStringList{s("Updates within the application are not supported on this platform")});
}

// --- The entry/exit toggle -------------------------------------------------------------------------

struct ToggleRow {
  const char* name;
  Mode pageMode;
  bool locked;
  bool isLiveValidation;
  bool isMultiEntry;
  // The mode after one toggle; in the locked rows it equals `pageMode`.
  Mode afterOne;
};

class ToggleTest : public PageStateTest, public ::testing::WithParamInterface<ToggleRow> {};

TEST_P(ToggleTest, TheToggleFlipsDirectionAndModeUnlessLocked) {
  const ToggleRow& row = GetParam();
  Model& model = Model::instance();
  // The model is shared by the whole process, so the test sets the direction, the lock and the
  // mode itself instead of relying on what an earlier test left.
  model.readerDirectionIsEntry = true;
  model.readerDirectionLocked = row.locked;
  model.currentMode = row.pageMode;
  SamplePageState& page = openPage(row.pageMode, BadgeScanHandlingMode::disabled);
  const SignalCount modes(&page, &PageState::modeChanged);

  // The direction and the two flags pick the new mode, not the page's current one:
  // "multiBeatsLive" starts at plain entry and lands on multiExit.
  page.tryToggleMode(row.isLiveValidation, row.isMultiEntry);
  EXPECT_EQ(page.mode(), row.afterOne);
  EXPECT_EQ(model.currentMode, row.afterOne);
  // The direction started as true. A locked reader keeps true and an unlocked one turns to false,
  // so after one toggle it equals `locked`.
  EXPECT_EQ(model.readerDirectionIsEntry, row.locked);
  EXPECT_EQ(modes.count(), row.locked ? 0 : 1);

  // Twice: back where it started.
  page.tryToggleMode(row.isLiveValidation, row.isMultiEntry);
  EXPECT_EQ(model.readerDirectionIsEntry, true);
  if (!row.locked) {
    // Checks just that the mode moved on, since a row may start outside the pair of modes its
    // flags select. The exact return is tested with the plain modes further down.
    EXPECT_NE(page.mode(), row.afterOne);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ToggleTest,
    ::testing::Values(ToggleRow{"plain", Mode::entry, false, false, false, Mode::exit},
                      ToggleRow{"locked", Mode::entry, true, false, false, Mode::entry},
                      ToggleRow{"lockedMulti", Mode::multiEntry, true, false, true, Mode::multiEntry},
                      ToggleRow{"multiUser", Mode::multiEntry, false, false, true, Mode::multiExit},
                      ToggleRow{"liveValidation", Mode::liveValidationEntry, false, true, false,
                                Mode::liveValidationExit},
                      // Both asked: the multi-user modes win.
                      ToggleRow{"multiBeatsLive", Mode::entry, false, true, true, Mode::multiExit}),
    [](const ::testing::TestParamInfo<ToggleRow>& param) { return std::string(param.param.name); });

TEST_F(PageStateTest, TwoTogglesReturnToTheFirstDirectionAndMode) {
  Model::instance().readerDirectionIsEntry = true;
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::disabled);
  // Without arguments the toggle uses the plain pair, so the mode goes from entry to exit and with
  // the second call back to entry.
  page.tryToggleMode();
  page.tryToggleMode();
  EXPECT_EQ(page.mode(), Mode::entry);
  EXPECT_EQ(Model::instance().currentMode, Mode::entry);
  EXPECT_TRUE(Model::instance().readerDirectionIsEntry);
}

}  // namespace
}  // namespace ktr::page_testing
