// The camera flows of the scan options on a real database with the program's own hooks: the
// filters, the barcode flow with a fake camera (cancel, invalid, licence with or without a badge,
// the name look-up first) routed by mode, the machine-readable-zone flow with a fake component,
// the name look-up flow and its chooser, and the camera pages.

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/credential_input/camera_pages.h"
#include "keltrin2/credential_input/credential_input_qml.h"
#include "keltrin2/credential_input/name_disambiguation_page_state.h"
#include "keltrin2/credential_input/name_lookup_flow.h"
#include "keltrin2/credential_input/scan_options.h"
#include "keltrin2/credential_input/testing/fake_credential_inputs.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using credential_testing::FakeCamera;
using credential_testing::FakeDocumentComponent;
using credential_testing::FakeMrzComponent;
using page_testing::processEvents;
using page_testing::run;

using ktr::s;
// Runs each flow to its end and judges it by what the operator would notice. A test queues texts
// in the fake camera or answers in a fake component, opens the page of a mode, runs the flow, then
// reads the toasts, the dialogs, the screen stack and the argument of the top screen. Whether a
// read counts as known depends on the one user and two badges that SetUp stores. Camera, hooks and
// look-up queries are set for the whole process, so they must be in place before a flow starts and
// are taken out in TearDown.
QString flowText(const char* key) { return AppLocalizations::translate(QString::fromLatin1(key)); }

// The company is fixed at 7, which the look-up test expects to find again in the validated user's
// data.
NameLookupUser person(qint64 id, const char* first, const char* last, const char* employeeNo = "",
                      const char* badge = "") {
  return NameLookupUser{id, s(first), s(last), s(employeeNo), s(badge), 7};
}

// The world shared by the flow, chooser and camera page tests: a database with one badge holder, a
// camera that hands out queued texts, and the screens the flows can open.
class ScanFlowsTest : public page_testing::PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    PlatformChannels::resetForTests();
    MultiScanService::instance().reset();
    GrabbaListener::instance().reset();
    // Registered under test addresses so that the navigator can put these pages on its stack by
    // name. Tests that need a page's behaviour build its state object themselves.
    for (const char* screen : {"NameDisambiguationPage", "BarcodeScannerPage", "OCRScanPage"}) {
      Navigator::registerScreen(s(screen), QUrl(s("qrc:/test/") + s(screen) + s(".qml")));
    }
    connectCredentialInputHooks();
    camera_ = std::make_shared<FakeCamera>();
    CameraDevice::install(camera_);
    insert(s("users"), {{s("id"), 11}, {s("first_name"), s("Ada")}, {s("last_name"), s("Byron")}});
    // The badge that licence("D123", ...) leads to, issuer CA and number D123. The next one is
    // what the travel document with state D and number C01X00T6F leads to. Changing either turns
    // known holders into unknown ones in the tests below.
    insert(s("badges"), {{s("id"), 21}, {s("user_id"), 11}, {s("badge_no"), s("CAD123")}});
    insert(s("badges"), {{s("id"), 22}, {s("user_id"), 11}, {s("badge_no"), s("DC01X00T6F")}});
  }
  void TearDown() override {
    // Several tests install queries that capture their own local variables by reference. Those are
    // gone by now, so the queries must not survive into the next test.
    name_lookup::setQueriesForTests({}, {});
    CameraDevice::install(nullptr);
    for (const char* screen : {"NameDisambiguationPage", "BarcodeScannerPage", "OCRScanPage"}) {
      Navigator::unregisterScreen(s(screen));
    }
    GrabbaListener::instance().reset();
    MultiScanService::instance().reset();
    PlatformChannels::resetForTests();
    PageTestWorld::TearDown();
  }

  // A profile setting as a synchronisation stores it.
  void setProfile(const char* key, const QVariant& value) {
    // Booleans are stored as booleans and any other value as its text, so a number given here
    // would end up as a string preference.
    if (value.typeId() == QMetaType::Bool) {
      run(prefs().setBool(s(key), value.toBool()));
    } else {
      run(prefs().setString(s(key), value.toString()));
    }
  }

  // The issuer is fixed at CA, so the badge number a test has to expect is CA plus the number:
  // "D999" becomes CAD999, which has no badge in the database.
  static QVariantMap licence(const char* number, const char* first, const char* last) {
    return {{s("LicenseNumber"), s(number)}, {s("FirstName"), s(first)}, {s("LastName"), s(last)},
            {s("IssuedBy"), s("CA")}};
  }

  // Starts again from the single page of the mode. Tests with several cases call it for each one,
  // since a flow may have replaced the page or put another on top.
  void openModePage(Mode mode) { openPage(mode, BadgeScanHandlingMode::handleInBase); }

  // Held here as well as by CameraDevice, so a test can queue texts and read the scanned modes
  // after the installation.
  std::shared_ptr<FakeCamera> camera_;
};

TEST_F(ScanFlowsTest, TheFiltersKeepTheirMatchesAndAddPrefixAndSuffix) {
  // The matches are joined without a gap: in "ab12cd345e6" the digits 12, 345 and 6 give 123456,
  // and prefix and suffix make it P-123456-S. The anchor case would give ABEF if ^ also matched
  // after a line break; AB shows that it does not. "([0-9]" lacks its closing bracket, is no valid
  // pattern and so filters nothing.
  struct Case {
    const char* name;
    RegexType type;
    QVariantMap profile;
    QString text;
    QString expected;
  } cases[] = {
      {"no filter", RegexType::barcode, {}, s("AB12"), s("AB12")},
      {"digits joined, then prefix and suffix", RegexType::barcode,
       {{s("barcode_regex"), s("[0-9]+")}, {s("barcode_prefix"), s("P-")}, {s("barcode_postfix"), s("-S")}},
       s("ab12cd345e6"), s("P-123456-S")},
      {"nothing matched: empty, no prefix", RegexType::barcode,
       {{s("barcode_regex"), s("[0-9]+")}, {s("barcode_prefix"), s("P-")}}, s("abc"), QString()},
      {"anchors bind the whole text", RegexType::barcode, {{s("barcode_regex"), s("^[A-Z]{2}")}}, s("ABCD\nEF"),
       s("AB")},
      {"case-sensitive", RegexType::barcode, {{s("barcode_regex"), s("[a-z]")}}, s("aBc"), s("ac")},
      {"a bad pattern leaves the text", RegexType::barcode, {{s("barcode_regex"), s("([0-9]")}}, s("x1"), s("x1")},
      {"OCR: the first line only", RegexType::ocr,
       {{s("ocr_read_single_line"), true}, {s("ocr_prefix"), s("<")}, {s("ocr_postfix"), s(">")}}, s("12 34\n56"),
       s("<12 34>")},
      {"OCR: the character filter", RegexType::ocr, {{s("ocr_character_type_regex"), s("\\d")}}, s("a1\nb2"),
       s("12")},
      {"OCR: nothing matched", RegexType::ocr,
       {{s("ocr_character_type_regex"), s("\\d")}, {s("ocr_prefix"), s("<")}}, s("ab"), QString()},
      {"bad data: quotes go", RegexType::badData, {}, s("O'Ne\"il"), s("ONeil")},
  };
  for (const Case& test : cases) {
    // The preferences outlast a case. Without clearing them, the "P-" of an early case would turn
    // up in the results of later ones.
    for (const char* key : {"barcode_regex", "barcode_prefix", "barcode_postfix", "ocr_character_type_regex",
                            "ocr_prefix", "ocr_postfix"}) {
      setProfile(key, QString());
    }
    setProfile("ocr_read_single_line", false);
    // Iterators, because a plain range loop over the map would give the values without their keys.
    for (auto it = test.profile.cbegin(); it != test.profile.cend(); ++it) {
      setProfile(it.key().toLatin1().constData(), it.value());
    }
    EXPECT_EQ(scan_options::applyRegexFilter(test.text, test.type), test.expected) << test.name;
  }
}

TEST_F(ScanFlowsTest, VehicleMultiScanIsAnEntryAndExitSetting) {
  setProfile("enable_vehicle_multi_scan", true);
  EXPECT_TRUE(scan_options::isVehicleMultiScanEnabled(Mode::entry));
  EXPECT_TRUE(scan_options::isVehicleMultiScanEnabled(Mode::exit));
  // Muster stays off even with the setting on, so the result depends on the mode as well as on the
  // preference.
  EXPECT_FALSE(scan_options::isVehicleMultiScanEnabled(Mode::muster));
  setProfile("enable_vehicle_multi_scan", false);
  EXPECT_FALSE(scan_options::isVehicleMultiScanEnabled(Mode::entry));
}

TEST_F(ScanFlowsTest, WithoutACameraTheBarcodeButtonOnlySaysSo) {
  // Takes out the camera that SetUp installed.
  CameraDevice::install(nullptr);
  openModePage(Mode::entry);
  run(base_utils::doBarcodeScan(Mode::entry));
  EXPECT_EQ(ui_->toasts, QStringList{flowText("feature_not_supported_on_desktop")});
  // The page stays alone on the stack: the scanner page is not opened first and then closed again.
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
}

TEST_F(ScanFlowsTest, ACancelledScanDoesNothing) {
  openModePage(Mode::entry);
  // Two ways of cancelling: an empty text, and the "-1" that the barcode page gives back when it
  // is closed without a scan.
  camera_->texts = {QString(), s("-1")};
  run(base_utils::doBarcodeScan(Mode::entry));
  run(base_utils::doBarcodeScan(Mode::entry));
  // Both scans did reach the camera, so the quiet outcome comes from the texts and not from a flow
  // that stopped earlier.
  EXPECT_EQ(camera_->scannedModes, (QList<Mode>{Mode::entry, Mode::entry}));
  EXPECT_TRUE(ui_->toasts.isEmpty());
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
}

TEST_F(ScanFlowsTest, ABarcodeIsRoutedByTheModeOfItsScreen) {
  struct Case {
    Mode mode;
    // 4242 belongs to no stored badge. The validating modes replace the page with the validation
    // screen, which takes the read even so; visitor mode puts the registration on top of the page;
    // enrollment and settings, with no form open, leave the stack as it was.
    QStringList screens;
  } cases[] = {
      {Mode::entry, {s("UserValidationPage")}},
      {Mode::muster, {s("UserValidationPage")}},
      {Mode::verification, {s("UserValidationPage")}},
      {Mode::ondrelStandalone, {s("UserValidationPage")}},
      {Mode::visitor, {s("EntryExitPage"), s("VisitorEnrollPage")}},
      {Mode::enrollment, {s("EntryExitPage")}},
      {Mode::settings, {s("EntryExitPage")}},
  };
  for (const Case& test : cases) {
    openModePage(test.mode);
    camera_->texts = {s("4242")};
    run(base_utils::doBarcodeScan(test.mode));
    EXPECT_EQ(screenStack(), test.screens) << toString(test.mode).toStdString();
    // The last screen decides which argument can be read: the validation screen carries the whole
    // read and its mode, the visitor registration only the mode.
    if (test.screens.last() == s("UserValidationPage")) {
      const ValidationScreenArguments arguments = validationArguments();
      ASSERT_TRUE(arguments.badgeScanData);
      EXPECT_EQ(arguments.badgeScanData->badgeType, s("camera_barcode"));
      EXPECT_EQ(arguments.badgeScanData->badgeData, s("4242"));
      EXPECT_FALSE(arguments.badgeScanData->isError);
      EXPECT_EQ(arguments.mode, test.mode);
    }
    if (test.screens.last() == s("VisitorEnrollPage")) {
      EXPECT_EQ(Navigator::instance().currentArgument().value<Mode>(), Mode::visitor);
    }
  }
}

TEST_F(ScanFlowsTest, InTheLoginModeTheReadGoesToTheBadgeStream) {
  openModePage(Mode::login);
  QList<BadgeScanData> published;
  // Listening starts before the scan, so the read cannot be published without being noticed.
  auto subscription = BadgeScanStream::instance().badgeScanStream().listen(
      [&published](const BadgeScanData& read) { published << read; });
  camera_->texts = {s("77")};
  run(base_utils::doBarcodeScan(Mode::login));
  // Lets the event loop deliver whatever is still queued before the reads are counted.
  processEvents();
  ASSERT_EQ(published.size(), 1);
  EXPECT_EQ(published.first().badgeData, s("77"));
  EXPECT_EQ(published.first().badgeType, s("camera_barcode"));
}

// An open form of each kind, recording what it was handed.
class RecordingForms : public QObject, public EnrollmentForm, public VisitorEnrollForm {
 public:
  // Keeps the flag next to the read, because the enrollment form must be told to take the raw
  // data.
  void setBadgeData(const BadgeScanData& read, bool takeRawData) override {
    enrolled << read;
    tookRawData = takeRawData;
  }
  void submitEnrollment() override {}
  void onBadgeScan(const BadgeScanData& read) override { visited << read; }
  QList<BadgeScanData> enrolled;
  QList<BadgeScanData> visited;
  // Starts as false, so a true at the end can only have come from the flow.
  bool tookRawData = false;
};

TEST_F(ScanFlowsTest, AnOpenFormTakesTheReadInsteadOfASecondForm) {
  RecordingForms forms;
  // Both forms are announced before the scans. The flow looks for an open form first, and without
  // one the visitor read would open the registration page.
  OpenForms::enrollmentPageKey().attach(&forms, &forms);
  OpenForms::visitorEnrollPageKey().attach(&forms, &forms);
  openModePage(Mode::visitor);
  camera_->texts = {s("55"), s("56")};
  run(base_utils::doBarcodeScan(Mode::visitor));
  run(base_utils::doBarcodeScan(Mode::enrollment));
  // Detached before the first check: a failing ASSERT leaves the function at once, and the
  // process-wide keys would then still point at a local object that no longer exists.
  OpenForms::enrollmentPageKey().detach(&forms);
  OpenForms::visitorEnrollPageKey().detach(&forms);
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")}) << "no second form";
  ASSERT_EQ(forms.visited.size(), 1);
  EXPECT_EQ(forms.visited.first().badgeData, s("55"));
  ASSERT_EQ(forms.enrolled.size(), 1);
  EXPECT_EQ(forms.enrolled.first().badgeData, s("56"));
  EXPECT_TRUE(forms.tookRawData);
}

TEST_F(ScanFlowsTest, AnInvalidBarcodeStillReachesTheValidationScreenAsAnErrorRead) {
  // The message ends with the text as filtered, not as scanned: "1'2" passes without a filter,
  // gets its prefix and shows as P1'2. It is the quote that makes it invalid.
  struct Case {
    QString regex;
    QString text;
    QString errorText;
  } cases[] = {
      // Nothing matched: the prefix is not added to the empty outcome.
      {s("[0-9]+"), s("abc"), s("Invalid badge data ")},
      {QString(), s("1'2"), s("Invalid badge data P1'2")},
  };
  // Set once and kept for both cases; only the filter changes in the loop, and the null string of
  // the second case clears it.
  setProfile("barcode_prefix", s("P"));
  for (const Case& test : cases) {
    setProfile("barcode_regex", test.regex);
    openModePage(Mode::entry);
    camera_->texts = {test.text};
    run(base_utils::doBarcodeScan(Mode::entry));
    ASSERT_EQ(screenStack(), QStringList{s("UserValidationPage")});
    const BadgeScanData read = *validationArguments().badgeScanData;
    EXPECT_TRUE(read.isError);
    // An error read carries the type "BARCODE", while a good one from the same camera carries
    // "camera_barcode". Code that tells reads apart by type meets both.
    EXPECT_EQ(read.badgeType, s("BARCODE"));
    EXPECT_EQ(read.errorText, test.errorText);
    EXPECT_FALSE(read.extraData);
  }
}

TEST_F(ScanFlowsTest, ALicenceGoesToVisitorRegistrationWithoutABadgeAndCarriesItsFieldsWithOne) {
  FakeDocumentComponent component;
  // Answers and camera texts are queued in the same order. The first licence gives CAD999,
  // unknown, and leads to the registration; the second gives CAD123, Ada's stored badge, and leads
  // to validation.
  component.answer(licence("D999", "Vera", "Quinn"));
  component.answer(licence("D123", "Ada", "Byron"));
  openModePage(Mode::entry);
  camera_->texts = {s("@ANSI vera"), s("@ANSI ada")};

  run(base_utils::doBarcodeScan(Mode::entry));
  ASSERT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("VisitorEnrollPage")}));

  // The first scan left the registration on top, so the page is opened again before the second.
  openModePage(Mode::entry);
  run(base_utils::doBarcodeScan(Mode::entry));
  ASSERT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  const BadgeScanData read = *validationArguments().badgeScanData;
  EXPECT_EQ(read.badgeData, s("CAD123"));
  ASSERT_TRUE(read.extraData);
  EXPECT_EQ(read.extraData->value(s("firstName")), s("Ada"));
  // The fields keep the bare licence number D123, while the badge data above has the issuer in
  // front, CAD123.
  EXPECT_EQ(read.extraData->value(s("licenseNumber")), s("D123"));
}

TEST_F(ScanFlowsTest, AnUnreadableLicenceShowsTheParsersErrorAndEnds) {
  openModePage(Mode::entry);
  // The percent sign marks the text as licence data, and no component is there to read it. The
  // flow must stop at the error and not fall back to treating "%track" as a plain barcode.
  camera_->texts = {s("%track")};
  run(base_utils::doBarcodeScan(Mode::entry));
  EXPECT_EQ(ui_->toasts, QStringList{flowText("feature_not_supported_on_desktop")});
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
}

TEST_F(ScanFlowsTest, WithNameLookUpOnALicenceHolderIsFoundByNameEvenWhenTheBadgeExists) {
  setProfile("enable_name_based_lookup", true);
  FakeDocumentComponent component;
  // The licence leads to the stored badge CAD123, so the ordinary badge routing would work too.
  // That makes the missing badge read below a proof that the name look-up goes first.
  component.answer(licence("D123", " Ada ", "Byron"));
  QStringList asked;
  name_lookup::setQueriesForTests(
      [&asked](QString first, QString last) -> QCoro::Task<QList<NameLookupUser>> {
        // Records what the flow asks for, which shows that the blanks around " Ada " are removed
        // before the query.
        asked << first << last;
        co_return QList<NameLookupUser>{person(11, "Ada", "Byron", "E-11", "CAD123")};
      },
      {});
  openModePage(Mode::exit);
  camera_->texts = {s("@ANSI")};
  run(base_utils::doBarcodeScan(Mode::exit));
  EXPECT_EQ(asked, (QStringList{s("Ada"), s("Byron")})) << "the names trimmed";
  ASSERT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  const ValidationScreenArguments arguments = validationArguments();
  EXPECT_FALSE(arguments.badgeScanData) << "not the badge routing";
  // A single match goes straight to validation as a user instead of a badge read: number and
  // company are carried over, the picture is still to be looked up, and the screen is told to
  // submit by itself.
  ASSERT_TRUE(arguments.userInfo);
  EXPECT_EQ(arguments.userInfo->id, 11);
  EXPECT_EQ(arguments.userInfo->employeeNo, s("E-11"));
  EXPECT_EQ(arguments.userInfo->companyId, 7);
  EXPECT_TRUE(arguments.userInfo->bNeedPictureLookup);
  EXPECT_TRUE(arguments.autoSubmitForUserInfo);
  EXPECT_EQ(arguments.mode, Mode::exit);
}

TEST_F(ScanFlowsTest, TheMrzFlowAnswersEachOutcome) {
  openModePage(Mode::entry);
  // Runs before any fake component exists, so the flow can only report that the scanner is not
  // ready.
  run(base_utils::doMultiScan(Mode::entry));
  EXPECT_EQ(ui_->toasts, QStringList{flowText("mrz_scanner_not_initialized")});

  // Cancelling and a success without data stay silent, while a failure shows its own reason or,
  // lacking one, the general text. The known document is trimmed, raised to capitals and joined to
  // DC01X00T6F, a stored badge. Z9 has no state, stays Z9, matches nothing and leads to the
  // registration.
  struct Case {
    const char* name;
    QVariant answer;
    QStringList toasts;
    QStringList screens;
  } cases[] = {
      {"cancelled", QVariantMap{{s("success"), false}, {s("error"), s("cancelled")}}, {}, {s("EntryExitPage")}},
      {"failed with a reason", QVariantMap{{s("success"), false}, {s("error"), s("glare")}}, {s("glare")},
       {s("EntryExitPage")}},
      {"failed without one", QVariantMap{{s("success"), false}}, {flowText("mrz_scan_failed")}, {s("EntryExitPage")}},
      {"no data", QVariantMap{{s("success"), true}}, {}, {s("EntryExitPage")}},
      {"no document number", QVariantMap{{s("success"), true}, {s("mrz"), QVariantMap{{s("fullName"), s("A B")}}}},
       {flowText("mrz_no_document_number")}, {s("EntryExitPage")}},
      {"a known document", QVariantMap{{s("success"), true},
                                       {s("mrz"), QVariantMap{{s("documentNumber"), s(" c01x00t6f")},
                                                              {s("issuingState"), s("d ")},
                                                              {s("firstName"), s("Ada")}}}},
       {}, {s("UserValidationPage")}},
      {"an unknown document", QVariantMap{{s("success"), true},
                                          {s("mrz"), QVariantMap{{s("documentNumber"), s("Z9")},
                                                                 {s("lastName"), s("Quinn")}}}},
       {}, {s("EntryExitPage"), s("VisitorEnrollPage")}},
  };
  for (const Case& test : cases) {
    // A component per case, with one answer each, so a case cannot use up the answer of another.
    FakeMrzComponent component;
    component.answer(test.answer);
    // The toasts add up over the whole test; without this the first message would still be in each
    // later comparison.
    ui_->toasts.clear();
    openModePage(Mode::entry);
    run(base_utils::doMultiScan(Mode::entry));
    EXPECT_EQ(ui_->toasts, test.toasts) << test.name;
    EXPECT_EQ(screenStack(), test.screens) << test.name;
  }
}

TEST_F(ScanFlowsTest, AKnownMrzDocumentIsValidatedWithItsMap) {
  FakeMrzComponent component;
  component.answer(QVariantMap{{s("success"), true},
                               {s("mrz"), QVariantMap{{s("documentNumber"), s("C01X00T6F")},
                                                      {s("issuingState"), s("D")},
                                                      {s("nationality"), s("DEU")}}}});
  openModePage(Mode::muster);
  run(base_utils::doMultiScan(Mode::muster));
  ASSERT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  const BadgeScanData read = *validationArguments().badgeScanData;
  EXPECT_EQ(read.badgeType, s("MRZ"));
  // The badge data has the state in front of the number, while the map keeps them apart as
  // licenseNumber and state. Further fields of the document, such as the nationality, travel along
  // in the map.
  EXPECT_EQ(read.badgeData, s("DC01X00T6F"));
  EXPECT_EQ(read.extraData->value(s("scanSource")), s("mrz"));
  EXPECT_EQ(read.extraData->value(s("licenseNumber")), s("C01X00T6F"));
  EXPECT_EQ(read.extraData->value(s("state")), s("D"));
  EXPECT_EQ(read.extraData->value(s("nationality")), s("DEU"));
}

// --- The name look-up --------------------------------------------------------------------------

TEST_F(ScanFlowsTest, TheNameLookUpGoesOnByTheNumberOfCandidates) {
  // Captured by reference below, so assigning to it changes what the next look-up finds without
  // installing the query again.
  QList<NameLookupUser> answer;
  name_lookup::setQueriesForTests(
      [&answer](QString, QString) -> QCoro::Task<QList<NameLookupUser>> {
        // A copy: a task moves from what it is given to return.
        co_return QList<NameLookupUser>(answer);
      }, {});

  // With both names empty there is nothing to search for, so the flow ends with a toast. One name
  // is enough, as the next call with only "Ann" shows.
  run(name_lookup::handleNameBasedLookup(QString(), QString(), Mode::entry));
  EXPECT_EQ(ui_->toasts, QStringList{flowText("name_lookup_no_name")});

  // Several: the chooser, with every candidate.
  answer = {person(1, "Ann", "Lee"), person(2, "Anna", "Lee")};
  openModePage(Mode::entry);
  run(name_lookup::handleNameBasedLookup(s("Ann"), QString(), Mode::entry));
  ASSERT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("NameDisambiguationPage")}));
  const auto arguments = Navigator::instance().currentArgument().value<NameDisambiguationArguments>();
  // The chooser gets the complete list in the order of the query; it does not search again when it
  // opens.
  EXPECT_EQ(arguments.candidates, answer);
  EXPECT_EQ(arguments.firstName, s("Ann"));

  // None: the not-registered dialog, "search all" first (the dialog lays its negative button out
  // first); "scan again" leaves the screen as it is.
  answer.clear();
  openModePage(Mode::entry);
  // Queued before the flow starts, since the flow waits for the answer as soon as its dialog
  // appears.
  ui_->queuedChoices.push_back(DialogChoice::positive);
  run(name_lookup::handleNameBasedLookup(s("Vera"), s("Quinn "), Mode::entry));
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs[0].content.title, flowText("name_lookup_not_registered"));
  // The trailing blank of "Quinn " is gone, and the quoted name stands after an empty line, so the
  // operator sees exactly what was searched.
  EXPECT_EQ(ui_->dialogs[0].content.message, flowText("name_lookup_no_matches") + s("\n\n\"Vera Quinn\""));
  EXPECT_EQ(ui_->dialogs[0].content.textNegative, flowText("name_lookup_search_all"));
  EXPECT_EQ(ui_->dialogs[0].content.textPositive, flowText("name_lookup_scan_again"));
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
}

TEST_F(ScanFlowsTest, SearchingAllFromTheDialogValidatesTheChosenUserInTheFlowsMode) {
  // The first query, by name, finds nobody, which brings up the dialog. The second, the search
  // over all users, is not needed until the chooser is open.
  name_lookup::setQueriesForTests([](QString, QString) -> QCoro::Task<QList<NameLookupUser>> { co_return {}; }, {});
  openModePage(Mode::verification);
  // The negative button is "search all", so this choice opens a chooser without candidates instead
  // of ending the flow.
  ui_->queuedChoices.push_back(DialogChoice::negative);
  run(name_lookup::handleNameBasedLookup(s("Vera"), QString(), Mode::verification));
  ASSERT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("NameDisambiguationPage")}));
  const auto arguments = Navigator::instance().currentArgument().value<NameDisambiguationArguments>();
  EXPECT_TRUE(arguments.candidates.isEmpty());

  NameDisambiguationPageState chooser;
  // Takes its candidates and mode from the navigator's current argument, so it has to run while
  // the chooser page is on top.
  chooser.start();
  EXPECT_EQ(chooser.count(), 0);
  EXPECT_TRUE(chooser.userRows().isEmpty());
  name_lookup::setQueriesForTests({}, [](QString) -> QCoro::Task<QList<NameLookupUser>> {
    co_return QList<NameLookupUser>{person(5, "Vera", "Quinn")};
  });
  chooser.searchAll();
  // searchAll() starts the query without handing back anything to wait for. Processing the events
  // lets its result arrive before it is counted.
  processEvents();
  ASSERT_EQ(chooser.count(), 1);
  // Choosing closes the chooser and the page under it and leaves only validation, in the
  // verification mode that the flow started with and handed on through the chooser's arguments.
  chooser.choose(0);
  ASSERT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  EXPECT_EQ(validationArguments().userInfo->id, 5);
  EXPECT_EQ(validationArguments().mode, Mode::verification);
}

// Whatever the answer (none, one, several), it opens nothing over the page the operator went to.
TEST_F(ScanFlowsTest, NothingOpensOnceTheOperatorHasLeftTheScreen) {
  // The three counts stand for the three ways on: none would open the dialog, one the validation
  // screen, two the chooser.
  for (qsizetype found : {0, 1, 2}) {
    // Holds the answer back until the test releases it. It is shared between the test, which
    // fulfils it, and the query, which waits for its future.
    auto promise = std::make_shared<QPromise<QList<NameLookupUser>>>();
    promise->start();
    name_lookup::setQueriesForTests(
        [promise](QString, QString) -> QCoro::Task<QList<NameLookupUser>> { co_return co_await promise->future(); },
        {});
    openModePage(Mode::entry);
    // The task begins to run at the call and stops at the unanswered query. It is kept so that it
    // can be finished further down, after the page has changed.
    QCoro::Task<void> looking = name_lookup::handleNameBasedLookup(s("Ann"), s("Lee"), Mode::entry);
    // The operator leaves for another screen meanwhile.
    Navigator::instance().reset(ScreenRequest{s("SettingsPage"), {}, {}});
    QList<NameLookupUser> answer;
    for (qsizetype i = 0; i < found; ++i) answer << person(i + 1, "Ann", "Lee");
    // The answer arrives only now, with the settings page showing, so the flow has to compare the
    // screen again after its wait and not just before it.
    promise->addResult(answer);
    promise->finish();
    run(std::move(looking));
    EXPECT_TRUE(ui_->dialogs.empty()) << found;
    EXPECT_EQ(screenStack(), QStringList{s("SettingsPage")}) << found;
  }
}

TEST_F(ScanFlowsTest, AFailingLookUpIsReportedAndEndsTheFlow) {
  name_lookup::setQueriesForTests(
      [](QString, QString) -> QCoro::Task<QList<NameLookupUser>> {
        throw std::runtime_error("database is locked");
        // Not reached, but the co_return makes the lambda a coroutine. The exception then travels
        // inside the task and appears where the flow waits for it, as with a real query, instead
        // of leaving the call itself.
        co_return {};
      },
      {});
  openModePage(Mode::entry);
  run(name_lookup::handleNameBasedLookup(s("Ann"), s("Lee"), Mode::entry));
  EXPECT_EQ(ui_->toasts, QStringList{flowText("name_lookup_failed")});
  // A failed query must not look like an empty one: the not-registered dialog would tell the
  // operator that the person is unknown.
  EXPECT_TRUE(ui_->dialogs.empty());
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
  EXPECT_FALSE(ErrorReportingService::instance().recentReports().isEmpty());
}

TEST_F(ScanFlowsTest, TheRealLookUpFindsTheHolderInTheDatabase) {
  openModePage(Mode::entry);
  // No query is installed in this test, so the name goes to the database, where SetUp stored Ada
  // Byron as user 11.
  run(name_lookup::handleNameBasedLookup(s("Ada"), s("Byron"), Mode::entry));
  ASSERT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  EXPECT_EQ(validationArguments().userInfo->id, 11);
}

// --- The chooser -------------------------------------------------------------------------------

class ChooserTest : public ScanFlowsTest {
 protected:
  // The order matters: openChooser() puts the page and its arguments on the navigator, and only
  // then can start() read them. The reference returned points into chooser_, so a second call
  // would leave it dangling.
  NameDisambiguationPageState& open(QList<NameLookupUser> candidates) {
    openModePage(Mode::entry);
    name_lookup::openChooser(s("Sean"), s("O'Neil"), candidates, Mode::entry);
    chooser_ = std::make_unique<NameDisambiguationPageState>();
    chooser_->start();
    return *chooser_;
  }
  // The rows that remain after the filter, in the order shown, so a comparison checks the
  // selection and the order together.
  static QStringList names(const NameDisambiguationPageState& chooser) {
    QStringList listed;
    for (const NameLookupUser& user : chooser.listedUsers()) listed << user.fullName();
    return listed;
  }
  // Owned by the fixture, so the state stays alive after open() returns, and also after the test
  // has closed the page.
  std::unique_ptr<NameDisambiguationPageState> chooser_;
};

TEST_F(ChooserTest, TheFilterIgnoresCaseMarksAndLooksAtNamesNumbersAndBadges) {
  // The third person has the curly apostrophe U+2019 and an address in the place of the employee
  // number, to cover both a second kind of mark and a text full of marks.
  NameDisambiguationPageState& chooser =
      open({person(1, "Sean", "O'Neil", "E-7"), person(2, "Sean", "Smith Jones", "", "B-900"),
            person(3, "Shawn", "O\u2019Neill", "mail@example.com")});
  EXPECT_EQ(chooser.scannedName(), s("Sean O'Neil"));
  struct Case {
    QString filter;
    QStringList listed;
  } cases[] = {
      {s("o'neil"), {s("Sean O'Neil"), s("Shawn O\u2019Neill")}},
      {s("O NEIL"), {s("Sean O'Neil"), s("Shawn O\u2019Neill")}},
      {s("Smith-Jones"), {s("Sean Smith Jones")}},
      {s("b-900"), {s("Sean Smith Jones")}},
      {s("e.7"), {s("Sean O'Neil")}},
      {s("example.com"), {s("Shawn O\u2019Neill")}},
      {s("zz"), {}},
      {s("   "), {s("Sean O'Neil"), s("Sean Smith Jones"), s("Shawn O\u2019Neill")}},
  };
  for (const Case& test : cases) {
    chooser.setFilterText(test.filter);
    EXPECT_EQ(names(chooser), test.listed) << test.filter.toStdString();
    EXPECT_EQ(chooser.count(), 3) << "the matches' count stays";
  }
}

TEST_F(ChooserTest, SearchAllListsItsOwnResultsCountsThemAndClearsTheFilter) {
  NameDisambiguationPageState& chooser = open({person(1, "Sean", "O'Neil")});
  QStringList searched;
  name_lookup::setQueriesForTests({}, [&searched](QString text) -> QCoro::Task<QList<NameLookupUser>> {
    searched << text;
    co_return QList<NameLookupUser>{person(1, "Sean", "O'Neil"), person(4, "Sean", "Park"), person(5, "Neil", "Ode")};
  });
  // Set before the search to show two things: the search clears it, and the text searched is the
  // scanned name "Sean O'Neil", not the filter "sean".
  chooser.setFilterText(s("sean"));
  chooser.searchAll();
  processEvents();
  EXPECT_EQ(searched, QStringList{s("Sean O'Neil")});
  EXPECT_TRUE(chooser.searchAllMode());
  EXPECT_EQ(chooser.filterText(), QString());
  EXPECT_EQ(chooser.count(), 3);
  chooser.setFilterText(s("park"));
  // Of the three results only Sean Park is left. This differs from the list of matches, where the
  // count stays the same under a filter.
  EXPECT_EQ(chooser.count(), 1) << "the search's count follows the filter";
  // Returns to the one original candidate. The filter must go too, or "park" would still hide Sean
  // O'Neil.
  chooser.backToMatches();
  EXPECT_FALSE(chooser.searchAllMode());
  EXPECT_EQ(chooser.filterText(), QString());
  EXPECT_EQ(names(chooser), QStringList{s("Sean O'Neil")});
}

TEST_F(ChooserTest, ASearchThatAnswersAfterTheScreenClosedIsIgnored) {
  NameDisambiguationPageState& chooser = open({person(1, "Sean", "O'Neil")});
  // Keeps the search open until the test answers it, so that the page can be closed in between.
  auto promise = std::make_shared<QPromise<QList<NameLookupUser>>>();
  promise->start();
  name_lookup::setQueriesForTests({}, [promise](QString) -> QCoro::Task<QList<NameLookupUser>> {
    co_return co_await promise->future();
  });
  chooser.searchAll();
  // The page is gone from the stack but the state object still lives in the fixture. The late
  // answer therefore reaches a valid object, which has to notice by itself that it was closed.
  chooser.close();
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
  promise->addResult(QList<NameLookupUser>{person(9, "Late", "Answer")});
  promise->finish();
  processEvents();
  // Neither the mode nor the list has changed, so the late result was dropped as a whole.
  EXPECT_FALSE(chooser.searchAllMode());
  EXPECT_EQ(names(chooser), QStringList{s("Sean O'Neil")});
}

TEST_F(ChooserTest, ScanAgainClosesWithoutAChoice) {
  NameDisambiguationPageState& chooser = open({person(1, "Sean", "O'Neil"), person(2, "Sean", "Park")});
  // Two candidates are open and none is taken: closing leads back to the page below, whereas a
  // choice would have replaced it with validation.
  chooser.close();
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
}

// --- The camera pages ----------------------------------------------------------------------------

TEST_F(ScanFlowsTest, TheBarcodePageOpenedWithoutAModeClosesWithMinusOne) {
  openModePage(Mode::settings);
  // The result is kept because it is how the opener learns the outcome: it is done only after the
  // page closes, and its value is the scanned text.
  const std::shared_ptr<PageResult> result =
      Navigator::instance().push(ScreenRequest{s("BarcodeScannerPage"), {}, {}}, QString(routes::kBarcode));
  ASSERT_TRUE(result);
  BarcodeScannerPageState page;
  page.start();
  EXPECT_FALSE(page.openedWithMode());
  EXPECT_EQ(page.getRecordMode(), Mode::settings);
  page.close();
  ASSERT_TRUE(result->isDone());
  // The same "-1" that the barcode flow takes as a cancelled scan, so closing the page by hand has
  // no further effect there.
  EXPECT_EQ(result->value().toString(), s("-1"));
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
}

TEST_F(ScanFlowsTest, TheBarcodePageOpenedWithAModeReturnsToThatModesScreen) {
  openModePage(Mode::verification);
  // The mode handed over, entry, differs on purpose from that of the page below, verification, to
  // show which of the two the scanner page follows.
  Navigator::instance().push(ScreenRequest{s("BarcodeScannerPage"), {}, QVariant::fromValue(Mode::entry)},
                             QString(routes::kBarcode));
  BarcodeScannerPageState page;
  page.start();
  EXPECT_EQ(page.getRecordMode(), Mode::entry);
  page.close();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));
  // One page is left: closing does not just uncover the page below, it starts the stack again with
  // the screen of the mode that was handed over.
  EXPECT_EQ(Navigator::instance().depth(), 1);
}

}  // namespace
}  // namespace ktr
