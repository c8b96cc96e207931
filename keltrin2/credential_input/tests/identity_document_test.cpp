// The identity-document component and the machine-readable-zone scanner, through their channels:
// on this desktop nothing answers (licence text yields no fields, the error callback runs once);
// with a component that answers, the fields, the strict rules and the expiry, the badge numbers,
// and every field of an answer checked before use.

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"

#include <chrono>

#include "keltrin2/credential_input/identity_document_service.h"
#include "keltrin2/credential_input/multi_scan_service.h"
#include "keltrin2/credential_input/testing/fake_credential_inputs.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::run;
using credential_testing::FakeDocumentComponent;
using credential_testing::FakeMrzComponent;

using ktr::s;
// Scripts the answers of fake components, runs the parser or the scanner to its end with run(),
// and compares what comes back. parse() keeps two outcomes apart: an empty result without a reason
// means the text was no document, an empty result with a reason means a licence that could not be
// read. A fake has to exist before the call it answers, and its answers are used up in the order
// they were queued. The channels and the scanner are shared by the whole process, so the fixture
// resets them around each test.
QString documentText(const char* key) { return AppLocalizations::translate(QString::fromLatin1(key)); }

class IdentityDocumentTest : public app_testing::AppDatabaseTest {
 protected:
  // The base fixture goes up first and comes down last. The resets sit inside it, so a channel or
  // scanner state left by an earlier test cannot answer in this one.
  void SetUp() override {
    AppDatabaseTest::SetUp();
    PlatformChannels::resetForTests();
    MultiScanService::instance().reset();
  }
  void TearDown() override {
    PlatformChannels::resetForTests();
    MultiScanService::instance().reset();
    AppDatabaseTest::TearDown();
  }

  // tryParse, with the reasons its error callback was given.
  std::optional<IdentityDocument> parse(const QString& text, QStringList* reasons) {
    // run() returns the finished value, so the list behind the captured pointer is still alive
    // whenever the callback adds a reason.
    return run(IdentityDocumentService::tryParse(text, [reasons](QString reason) { *reasons << reason; }));
  }

  // Keys are spelt as the component sends them, mostly with a capital first letter. Tests
  // overwrite single entries of this map; it has no validationDescription, so a test that needs
  // one adds it.
  static QVariantMap licence() {
    return {{s("LicenseNumber"), s("D123-456")}, {s("FirstName"), s("Ada")},  {s("MiddleName"), s("King")},
            {s("LastName"), s("Byron")},         {s("IssuedBy"), s("ca")},    {s("Address1"), s("1 Main St")},
            {s("City"), s("Sacramento")},        {s("PostalCode"), s("95814")}, {s("ExpirationDate"), s("2031-05-01")},
            {s("isValid"), true}};
  }
};

// Only the first character after leading blanks counts: "  @\nANSI" is licence data, while "12@34"
// is not, although it contains the sign.
TEST_F(IdentityDocumentTest, LicenceDataIsTextThatStartsWithAnAtOrPercentSign) {
  EXPECT_TRUE(IdentityDocumentService::isDriverLicenseData(s("  @\nANSI 636014")));
  EXPECT_TRUE(IdentityDocumentService::isDriverLicenseData(s("%CASACRAMENTO^BYRON$ADA^")));
  EXPECT_FALSE(IdentityDocumentService::isDriverLicenseData(s("12@34")));
  EXPECT_FALSE(IdentityDocumentService::isDriverLicenseData(QString()));

  // Plain badge text must come back empty and silent, so that a caller can go on treating it as an
  // ordinary badge.
  QStringList reasons;
  EXPECT_FALSE(parse(s("4242"), &reasons));
  EXPECT_TRUE(reasons.isEmpty()) << "other text is no document and no error";
}

TEST_F(IdentityDocumentTest, OnTheDesktopLicenceTextYieldsNoFieldsAndOneError) {
  QStringList reasons;
  EXPECT_FALSE(parse(s("@ANSI 636014 DAQD123"), &reasons));
  EXPECT_EQ(reasons, QStringList{documentText("feature_not_supported_on_desktop")});

  // The parser used directly, without tryParse: init() ends normally with no component there and
  // leaves connected false, and the failed check leaves the fields empty.
  DriverLicenseParser parser;
  run(parser.init());
  EXPECT_FALSE(parser.connected);
  EXPECT_FALSE(run(parser.checkValidLicenseNumber(s("@ANSI"))));
  EXPECT_TRUE(parser.licenseNumber.isEmpty());
  EXPECT_TRUE(parser.firstName.isEmpty());
  EXPECT_FALSE(parser.isValid);
}

TEST_F(IdentityDocumentTest, AnsweringComponentGivesTheBadgeNumberAndTheFieldMap) {
  FakeDocumentComponent component;
  component.answer(licence());
  QStringList reasons;
  // Blanks around the text and quotes inside it, to show below that the blanks are removed before
  // the component is called and the quotes are not.
  const std::optional<IdentityDocument> document = parse(s("  @ANSI 636014 \"DAQD123\" "), &reasons);
  ASSERT_TRUE(document);
  EXPECT_TRUE(reasons.isEmpty());
  // The badge number is the issuer in capitals followed by the licence number: "ca" and "D123-456"
  // give "CAD123-456". The field map below keeps the issuer as it was sent, "ca", under both
  // issuedBy and state.
  EXPECT_EQ(document->badgeNumber, s("CAD123-456"));
  // First and middle name are joined with a blank: "Ada" and "King".
  EXPECT_EQ(document->fields.value(s("firstName")), s("Ada King"));
  EXPECT_EQ(document->fields.value(s("lastName")), s("Byron"));
  EXPECT_EQ(document->fields.value(s("issuedBy")), s("ca"));
  EXPECT_EQ(document->fields.value(s("state")), s("ca"));
  EXPECT_EQ(document->fields.value(s("zip")), s("95814"));
  EXPECT_EQ(document->fields.value(s("postalCode")), s("95814"));
  EXPECT_EQ(document->fields.value(s("expirationDate")), s("2031-05-01"));
  EXPECT_EQ(document->fields.value(s("isValid")), s("true"));
  EXPECT_EQ(document->fields.value(s("errorString")), QString());
  // The component got the trimmed text and the strict flag of the preferences.
  ASSERT_EQ(component.calls.size(), 1u);
  EXPECT_EQ(component.calls.front().method, s("parse"));
  const QVariantMap arguments = component.calls.front().arguments.toMap();
  EXPECT_EQ(arguments.value(s("trackString")).toString(), s("@ANSI 636014 \"DAQD123\""));
  // Compared as a QVariant and not through toBool(), so a missing "strict" entry would fail here
  // instead of passing as false.
  EXPECT_EQ(arguments.value(s("strict")), QVariant(false));
}

TEST_F(IdentityDocumentTest, QuotesAreRemovedFromTheBadgeNumber) {
  FakeDocumentComponent component;
  QVariantMap answer = licence();
  // Both kinds of quote go: O'N"1 becomes ON1, and with the issuer in front CAON1.
  answer[s("LicenseNumber")] = s("O'N\"1");
  component.answer(answer);
  QStringList reasons;
  EXPECT_EQ(parse(s("@x"), &reasons)->badgeNumber, s("CAON1"));
}

TEST_F(IdentityDocumentTest, ThePresenterLooksKeysUpAsWrittenThenWithTheFirstLetterLoweredOrRaised) {
  // Only the first letter is varied, so FIRSTNAME is not found. A key that is present with a null
  // value ends the search: the "Second" under firstName is not taken. A number turns into text,
  // while a list or a map reads as empty.
  struct Case {
    QVariantMap map;
    QString firstName;
  } cases[] = {
      {{{s("FirstName"), s("Exact")}}, s("Exact")},
      {{{s("firstName"), s("Lower")}}, s("Lower")},
      {{{s("FIRSTNAME"), s("Capitals")}}, QString()},
      {{{s("FirstName"), QVariant()}, {s("firstName"), s("Second")}}, QString()},
      {{{s("FirstName"), 42}}, s("42")},
      {{{s("FirstName"), QVariantList{s("a")}}}, QString()},
      {{{s("FirstName"), QVariantMap{{s("a"), 1}}}}, QString()},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(IdentityCardPresenter(test.map).firstName(), test.firstName) << test.map.firstKey().toStdString();
  }
  EXPECT_EQ(IdentityCardPresenter({{s("licenseNumber"), s("L1")}}).licenseNumber(), s("L1"));
}

TEST_F(IdentityDocumentTest, StrictReadingJudgesTheExpiryAndTheComponentsVerdict) {
  // Switches on the strict reading; the same preference reaches the component as its strict flag,
  // checked at the end of the loop.
  run(prefs().setBool(s("validate_scanned_ids"), true));
  // A fixed time keeps each date of the table on its intended side of the expiry, whatever day the
  // test runs.
  app_testing::fixClock(QDateTime(QDate(2030, 6, 1), QTime(12, 0)));
  struct Case {
    const char* name;
    // Slashed dates are month first. 06/02/2030 is 2 June, a day after the fixed clock; read day
    // first it would be 6 February and already expired, and that case would fail.
    QVariant expiration;
    // Only a real boolean false counts against the licence. An empty verdict, or the text "false",
    // leaves the decision to the date.
    QVariant componentValid;
    QVariant description;
    bool valid;
    // The expiry comes first and the component's description follows after a comma. An invalid
    // verdict without a description gives "Invalid License".
    QString error;
  } cases[] = {
      {"unexpired, valid", s("2031-05-01"), true, {}, true, {}},
      // The clock stands at noon: a licence is expired on its expiry day, unless it names a later hour.
      {"expiring today", s("2030-06-01"), true, {}, false, s("Users License Expired")},
      {"expiring today, American", s("06/01/2030"), true, {}, false, s("Users License Expired")},
      {"expiring tonight", s("2030-06-01T18:00:00"), true, {}, true, {}},
      {"expiring tomorrow", s("06/02/2030"), true, {}, true, {}},
      {"expired, called valid", s("05/01/2029"), true, {}, false, s("Users License Expired")},
      {"expired, called invalid", s("2029-05-01T00:00:00"), false, s("Bad barcode"), false,
       s("Users License Expired, Bad barcode")},
      {"unexpired, invalid without description", s("2031-05-01"), false, {}, false, s("Invalid License")},
      {"no verdict", s("2031-05-01"), QVariant(), {}, true, {}},
      {"a verdict that is no yes or no", s("2031-05-01"), s("false"), {}, true, {}},
  };
  for (const Case& test : cases) {
    // A new component for each case, so calls.front() below is this case's call and not the first
    // one of the table.
    FakeDocumentComponent component;
    QVariantMap answer = licence();
    answer[s("ExpirationDate")] = test.expiration;
    answer[s("isValid")] = test.componentValid;
    // Without a description the key is left out altogether, not sent empty.
    if (test.description.isValid()) answer[s("validationDescription")] = test.description;
    component.answer(answer);
    QStringList reasons;
    const std::optional<IdentityDocument> document = parse(s("@x"), &reasons);
    ASSERT_TRUE(document) << test.name;
    EXPECT_EQ(document->fields.value(s("isValid")), test.valid ? s("true") : s("false")) << test.name;
    EXPECT_EQ(document->fields.value(s("errorString")), test.error) << test.name;
    EXPECT_EQ(component.calls.front().arguments.toMap().value(s("strict")), QVariant(true));
  }
}

TEST_F(IdentityDocumentTest, AnUnreadableExpiryIsReportedAndTheLicenceStaysReadable) {
  run(prefs().setBool(s("validate_scanned_ids"), true));
  FakeDocumentComponent component;
  QVariantMap answer = licence();
  // February has no 31st day, so this cannot become a date. The parser keeps the text as it came,
  // and even with strict reading on, the licence stays valid.
  answer[s("ExpirationDate")] = s("31.02.2029");
  component.answer(answer);
  DriverLicenseParser parser;
  run(parser.init());
  ASSERT_TRUE(run(parser.checkValidLicenseNumber(s("@x"))));
  EXPECT_FALSE(parser.expirationDate);
  EXPECT_EQ(parser.expirationDateText, s("31.02.2029"));
  EXPECT_TRUE(parser.isValid);
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  // Checked first because last() must not be called on an empty list.
  ASSERT_FALSE(reports.isEmpty());
  EXPECT_EQ(reports.last().context, s("badge_scan"));
  EXPECT_FALSE(reports.last().message.contains(s("31.02"))) << "the date itself is not reported";
}

TEST_F(IdentityDocumentTest, AComponentThatFailsOrAnswersNothingUsableReadsNoLicence) {
  struct Case {
    const char* name;
    // Each script queues one outcome on a fresh component. All four must end alike, with no
    // document and exactly one reason, even the map that has a first name but no licence number.
    std::function<void(FakeDocumentComponent&)> script;
  } cases[] = {
      {"a platform error", [](FakeDocumentComponent& c) { c.fail(s("no reader")); }},
      {"a null answer", [](FakeDocumentComponent& c) { c.answer(QVariant()); }},
      {"a text answer", [](FakeDocumentComponent& c) { c.answer(s("LicenseNumber=1")); }},
      {"a map without a number", [](FakeDocumentComponent& c) { c.answer(QVariantMap{{s("FirstName"), s("A")}}); }},
  };
  for (const Case& test : cases) {
    FakeDocumentComponent component;
    test.script(component);
    QStringList reasons;
    EXPECT_FALSE(parse(s("@x"), &reasons)) << test.name;
    EXPECT_EQ(reasons, QStringList{documentText("license_not_read")}) << test.name;
  }
}

TEST_F(IdentityDocumentTest, TheMrzBadgeNumberIsTheStateAndTheDocumentNumber) {
  // Both parts are trimmed and raised to capitals: "d " and " c01x00t6f" give "DC01X00T6F".
  MrzScanResult result = MrzScanResult::fromMap({{s("issuingState"), s("d ")}, {s("documentNumber"), s(" c01x00t6f")}});
  EXPECT_EQ(result.formattedBadgeNumber(), s("DC01X00T6F"));
  EXPECT_TRUE(result.hasData());
  // A blank document number gives an empty badge number, not the bare state "D". The other way
  // round, a missing state leaves just the number, "X1".
  result = MrzScanResult::fromMap({{s("issuingState"), s("D")}, {s("documentNumber"), s("  ")}});
  EXPECT_EQ(result.formattedBadgeNumber(), QString());
  result = MrzScanResult::fromMap({{s("documentNumber"), s("x1")}});
  EXPECT_EQ(result.formattedBadgeNumber(), s("X1"));
  // A gender alone does not count as data, a first name does.
  EXPECT_FALSE(MrzScanResult::fromMap({{s("gender"), s("F")}}).hasData());
  EXPECT_TRUE(MrzScanResult::fromMap({{s("firstName"), s("Ada")}}).hasData());
}

TEST_F(IdentityDocumentTest, StartScanReadsTheComponentsAnswer) {
  // Six outcomes are queued here and used up by the six startScan() calls below, so the order of
  // the two lists must stay the same.
  FakeMrzComponent component;
  component.answer(QVariantMap{{s("success"), false}, {s("error"), s("cancelled")}});
  component.answer(QVariantMap{{s("success"), true}});
  component.answer(QVariantMap{{s("success"), true}, {s("mrz"), QVariantMap{{s("documentNumber"), s("C01")}}}});
  component.answer(QVariantMap{{s("success"), false}, {s("error"), s("glare")}});
  component.answer(QVariant());
  component.fail(s("camera busy"));

  // Cancelling gives no result at all, while the "glare" failure further down gives a result with
  // success false and its reason, which a caller can show.
  EXPECT_FALSE(run(MultiScanService::instance().startScan())) << "a cancelled scan is none";
  const std::optional<MultiScanResult> withoutMrz = run(MultiScanService::instance().startScan());
  ASSERT_TRUE(withoutMrz);
  EXPECT_TRUE(withoutMrz->success);
  EXPECT_FALSE(withoutMrz->hasMrzData());
  const std::optional<MultiScanResult> withMrz = run(MultiScanService::instance().startScan());
  // Both conditions guard the next line, which reads through the scan result and its optional mrz
  // part.
  ASSERT_TRUE(withMrz && withMrz->hasMrzData());
  EXPECT_EQ(withMrz->mrz->documentNumber, s("C01"));
  const std::optional<MultiScanResult> failed = run(MultiScanService::instance().startScan());
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->error, s("glare"));
  EXPECT_FALSE(run(MultiScanService::instance().startScan())) << "a null answer";
  EXPECT_FALSE(run(MultiScanService::instance().startScan())) << "a platform error";
  // Six calls recorded: the cancelled, the failed and the null answers did not keep the scanner
  // from asking the component again.
  EXPECT_EQ(component.methods(), QStringList(6, s("startScan")));
}

TEST_F(IdentityDocumentTest, AScanThatNeverEndsIsGivenUp) {
  FakeMrzComponent component;
  // The component takes the call but does not reply, so only the 30 ms timeout can end the scan;
  // without it run() would not return.
  component.holdAnswers = true;
  MultiScanService::instance().setTimeout(std::chrono::milliseconds(30));
  EXPECT_FALSE(run(MultiScanService::instance().startScan()));
}

TEST_F(IdentityDocumentTest, WithoutAComponentTheScannerIsNeverReady) {
  // No fake is made here. The scan has to end at once with nothing rather than wait for a
  // component that is not there.
  EXPECT_FALSE(MultiScanService::instance().isInitialized());
  EXPECT_FALSE(run(MultiScanService::instance().startScan()));
}

}  // namespace
}  // namespace ktr
