// The activity kinds: their base fields, entry/exit codes and the exact message contents the
// server parses, plus the escaping that keeps an outside value inside its own field.

#include "ktr_server_sync/server/server_requests.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/tests/server_test_support.h"

namespace ktr {
namespace {

using ktr::testing::run;

// Every value of the enumeration, in order, with its text and the codes the kinds give it.
struct ModeRow {
  // Rows must stand in the order of the enumeration, because the first test compares each mode's
  // number with its row index.
  Mode mode;
  const char* text;
  qint64 directionCode;  // access, door change, visitor
  // A panic alert tells more screens apart than the other kinds: 1 for entry, 3 for muster, 15 for
  // events, 6 for enrollment and 0 for the rest. The 3, 6 and 15 are the same codes the MUSTER,
  // CREATE_USER and EVENT requests carry in the golden records below.
  qint64 panicCode;
};

const std::vector<ModeRow>& modeTable() {
  // Built once and shared by the mode tests. A value inserted in the middle of the enumeration
  // shifts the numbers after it, so its row has to go in at the same place.
  static const std::vector<ModeRow> rows = {
      {Mode::none, "Mode.none", 0, 0},
      {Mode::entry, "Mode.entry", 1, 1},
      {Mode::exit, "Mode.exit", 0, 0},
      {Mode::autoEntryExit, "Mode.autoEntryExit", 0, 0},
      {Mode::verification, "Mode.verification", 0, 0},
      {Mode::muster, "Mode.muster", 0, 3},
      {Mode::events, "Mode.events", 0, 15},
      {Mode::enrollment, "Mode.enrollment", 0, 6},
      {Mode::multiEntry, "Mode.multiEntry", 0, 0},
      {Mode::multiExit, "Mode.multiExit", 0, 0},
      {Mode::liveValidationEntry, "Mode.liveValidationEntry", 0, 0},
      {Mode::liveValidationExit, "Mode.liveValidationExit", 0, 0},
      {Mode::ondrel, "Mode.ondrel", 0, 0},
      {Mode::ondrelStandalone, "Mode.ondrelStandalone", 0, 0},
      {Mode::guardTour, "Mode.guardTour", 0, 0},
      {Mode::checkpoint, "Mode.checkpoint", 0, 0},
      {Mode::vehicleEntry, "Mode.vehicleEntry", 0, 0},
      {Mode::vehicleExit, "Mode.vehicleExit", 0, 0},
      {Mode::visitor, "Mode.visitor", 0, 0},
      {Mode::settings, "Mode.settings", 0, 0},
      {Mode::readerSetup, "Mode.readerSetup", 0, 0},
      {Mode::login, "Mode.login", 0, 0},
      {Mode::search, "Mode.search", 0, 0},
  };
  return rows;
}

TEST(Mode, ValuesKeepTheirOrderAndTextForm) {
  const auto& rows = modeTable();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].text);
    // The row index serves as the expected number, so a reordered enumeration fails at the first
    // row that moved. This keeps the numbers themselves stable, not just the names.
    EXPECT_EQ(static_cast<int>(rows[i].mode), static_cast<int>(i));
    EXPECT_EQ(toString(rows[i].mode), QString::fromLatin1(rows[i].text));
  }
  // The table has 23 rows, numbered 0 to 22, so its last index has to be the number of the last
  // value. A value added after search needs its own row and a new number here.
  EXPECT_EQ(static_cast<int>(Mode::search), 22);  // the last value: nothing left out of the table
}

// The code is 1 for Mode::entry and 0 for the other modes, including multiEntry,
// liveValidationEntry and vehicleEntry. A 0 therefore means "not a plain entry" and cannot be read
// as an exit.
TEST(ModeCodes, OnlyEntryCountsAsEntryForAccessDoorAndVisitor) {
  for (const ModeRow& row : modeTable()) {
    SCOPED_TRACE(row.text);
    // The three kinds are built from the same row, so a change to the mapping of one kind alone
    // shows up under that mode's name.
    const UserAccessServerRequest access(QStringLiteral("1"), 2, QString(), row.mode, QStringLiteral("ALLOW"),
                                         QStringLiteral("1"), QStringLiteral("ACCESS_GRANTED"), false, 3);
    const DoorChangedServerRequest door(2, QStringLiteral("Lobby"), row.mode);
    const VisitorEnrollServerRequest visitor(QStringLiteral("V1"), 2, row.mode, QStringLiteral("ALLOW"),
                                             QStringLiteral("ACCESS_GRANTED"), {});
    EXPECT_EQ(access.enterExit, row.directionCode);
    EXPECT_EQ(door.enterExit, row.directionCode);
    EXPECT_EQ(visitor.enterExit, row.directionCode);
  }
}

TEST(ModeCodes, PanicAlertCodeFollowsTheScreenMode) {
  for (const ModeRow& row : modeTable()) {
    SCOPED_TRACE(row.text);
    // The text is the same for each row, so a difference in enterExit can come from the mode
    // alone.
    const PanicAlertServerRequest panic(5, row.mode, QStringLiteral("Panic Alert Triggered"));
    EXPECT_EQ(panic.enterExit, row.panicCode);
  }
}

// ---------------------------------------------------------------------------------------------
// Golden records: every kind with realistic values, every base field and the whole content.

struct Expected {
  // The reader id has no field here, because it depends on the preference store and not on the
  // kind; the tests check it separately. The const char* fields are read back as Latin-1, so they
  // should hold plain ASCII text.
  const char* request;
  // The guard tour, incident and checkpoint kinds expect -1 here, which keeps them apart from the
  // 0 that an access on exit gives.
  qint64 enterExit;
  // -1 stands for no user: it is passed in for an unknown badge and is also what kinds without a
  // user argument, such as DoorChanged, end up with.
  qint64 userId;
  qint64 doorId;
  const char* badgeNo;
  const char* hostName;
  const char* status;
  bool search;
  const char* sActivityFormData;
  // Compared as one whole text, so the order of the pieces counts, and so does whether an empty
  // piece is written as "key=" or left out.
  QString messageContent;
};

struct GoldenCase {
  const char* name;
  // A function rather than a finished request, because the reader id is read while the request is
  // being built: the same rows are built once without a store and once with a stored id. The
  // result is converted to ServerRequest, which is enough because the checks read base fields.
  std::function<ServerRequest()> build;
  Expected expected;
};

// The values are picked for their characters. In the expected content the spaces, accents, "/" and
// "#" are percent-encoded while the apostrophe stays, and the photo keeps its "+", "/" and "="
// untouched. The numbers 12 and 3 are put in as integers and must come out as plain digits.
QVariantMap fullVisitorForm() {
  return {
      {QStringLiteral("first_name"), QStringLiteral("Ana María")},
      {QStringLiteral("last_name"), QStringLiteral("O'Neil")},
      // no "company_name": a missing key is an empty value
      {QStringLiteral("company_id"), 12},
      {QStringLiteral("licence_number"), QStringLiteral("D123-456")},
      {QStringLiteral("licence_issued_by"), QStringLiteral("CA")},
      {QStringLiteral("expiration_date"), QStringLiteral("12/31/2027")},
      {QStringLiteral("badge_no"), QStringLiteral("V-0042")},
      {QStringLiteral("group_id"), 3},
      {QStringLiteral("address1"), QStringLiteral("1 Main St.")},
      {QStringLiteral("address2"), QStringLiteral("Apt #4")},
      {QStringLiteral("city"), QStringLiteral("Zürich")},
      {QStringLiteral("state"), QStringLiteral("ZH")},
      {QStringLiteral("zip"), QStringLiteral("8001")},
      {QStringLiteral("image"), QStringLiteral("iVBORw0KGgo+/A==")},
  };
}

// The enrolment form uses other key names than the visitor form: "firstname" instead of
// "first_name", and "expiration" instead of "expiration_date". A key from the wrong form would
// count as missing and give an empty piece.
QVariantMap fingerprintEnrollForm() {
  return {
      {QStringLiteral("image"), QStringLiteral("/9j/4AAQSkZJRg+/==")},
      {QStringLiteral("firstname"), QStringLiteral("Li Wei")},
      {QStringLiteral("lastname"), QStringLiteral("Chen")},
      {QStringLiteral("company_id"), 5},
      {QStringLiteral("role_id"), 2},
      {QStringLiteral("group_id"), 9},
      {QStringLiteral("expiration"), QStringLiteral("06/30/2026")},
      {QStringLiteral("address1"), QString()},
      {QStringLiteral("state"), QStringLiteral("NY")},
      {QStringLiteral("city"), QStringLiteral("New York")},
      {QStringLiteral("zip"), QStringLiteral("10001")},
      {QStringLiteral("id_image"), QStringLiteral("R0lGODlh+w==")},
      {QStringLiteral("gender"), -1},
      {QStringLiteral("fingerprint1"), QStringLiteral("Rk1SACAyMAAA")},
      {QStringLiteral("fingerprint2"), QStringLiteral("Rk1SACAyMBBB")},
      // An empty first iris template means a fingerprint enrolment, whatever the second holds.
      {QStringLiteral("iris1"), QString()},
      {QStringLiteral("iris2"), QStringLiteral("SVJJUzI=")},
  };
}

// A filled iris1 switches the request to iris: fp1_template and fp2_template then carry the iris
// texts and template_type is 1. The fingerprints are present here to show that they are left out
// in that case. Without a photo the content starts directly with "&id=-1".
QVariantMap irisEnrollFormWithoutPhoto() {
  return {
      {QStringLiteral("firstname"), QStringLiteral("Sam")},
      {QStringLiteral("iris1"), QStringLiteral("SVJJUzE=")},
      {QStringLiteral("iris2"), QStringLiteral("SVJJUzI=")},
      {QStringLiteral("fingerprint1"), QStringLiteral("Rk1SACAyMAAA")},
      {QStringLiteral("fingerprint2"), QStringLiteral("Rk1SACAyMBBB")},
  };
}

// Returns a fresh list on each call; it is used to create the parameterised tests and again by the
// reader id test. The names become test names, so they must be unique and made of letters, digits
// or underscores.
std::vector<GoldenCase> goldenCases() {
  return {
      {"Login",
       [] {
         // The text argument becomes the content as it stands, with nothing added. Login and
         // logout share enterExit 2, so the request text is what separates them.
         return LoginServerRequest(QStringLiteral("000123456"), 7, QStringLiteral("Dana Host"),
                                   QStringLiteral("&activity_on_guard_log_in_out=true"), 314);
       },
       {"LOGIN", 2, 314, 7, "000123456", "Dana Host", "", false, "",
        QStringLiteral("&activity_on_guard_log_in_out=true")}},
      {"LogoutWithoutGuardActivity",
       [] { return LogoutServerRequest(QStringLiteral("000123456"), 7, QString(), QString(), 314); },
       {"LOGOUT", 2, 314, 7, "000123456", "", "", false, "", QString()}},
      {"AccessGrantedWithEverything",
       [] {
         // Fixes the order of the pieces: the text with its own "&key=value" parts, then
         // raw_badge_data, activity_form_data, searched, reader_gps and reader_gps_notes. The
         // optional values use designated initialisers, which C++ requires in the order the
         // members are declared.
         return UserAccessServerRequest(QStringLiteral("12345"), 3, QStringLiteral("Jane Host"), Mode::entry,
                                        QStringLiteral("ALLOW&poly_table=zones&poly_id=4&count=2"),
                                        QStringLiteral("12345"), QStringLiteral("ACCESS_GRANTED"), true, 88,
                                        {.readerGpsLocation = QStringLiteral("51.507400,-0.127800"),
                                         .readerGpsLocationNotes = QStringLiteral("North gate"),
                                         .sActivityFormData = QStringLiteral("id=12+value=37;id=15+value=true;")});
       },
       {"ACCESS", 1, 88, 3, "12345", "Jane Host", "ACCESS_GRANTED", true, "id=12+value=37;id=15+value=true;",
        QStringLiteral("ALLOW&poly_table=zones&poly_id=4&count=2&raw_badge_data=12345"
                       "&activity_form_data=id=12+value=37;id=15+value=true;&searched=true"
                       "&reader_gps=51.507400,-0.127800&reader_gps_notes=North gate")}},
      {"AccessPlainGrantEndsWithSearched",
       [] {
         // The position and its notes are left out completely when not given, while
         // activity_form_data is written even when empty. A plain grant therefore ends with
         // "searched=false".
         return UserAccessServerRequest(QStringLiteral("12345"), 3, QString(), Mode::entry, QStringLiteral("ALLOW"),
                                        QStringLiteral("12345"), QStringLiteral("ACCESS_GRANTED"), false, 88);
       },
       {"ACCESS", 1, 88, 3, "12345", "", "ACCESS_GRANTED", false, "",
        QStringLiteral("ALLOW&raw_badge_data=12345&activity_form_data=&searched=false")}},
      {"AccessUnknownBadgeOnExit",
       [] {
         // For a badge without a user the caller passes -1, which is kept in userId. The denial
         // text takes the same leading place as "ALLOW" and has no key of its own; its spaces are
         // not encoded.
         return UserAccessServerRequest(QStringLiteral("12345"), 3, QString(), Mode::exit,
                                        QStringLiteral("Access Denied - User Not Found"), QStringLiteral("12345"),
                                        QStringLiteral("ACCESS_USER_NOT_FOUND"), false, -1);
       },
       {"ACCESS", 0, -1, 3, "12345", "", "ACCESS_USER_NOT_FOUND", false, "",
        QStringLiteral("Access Denied - User Not Found&raw_badge_data=12345&activity_form_data=&searched=false")}},
      {"AccessWithNotesButNoPosition",
       [] {
         // Position and notes are independent: notes alone are still written, and no empty
         // reader_gps piece appears in front of them.
         return UserAccessServerRequest(QStringLiteral("12345"), 3, QString(), Mode::entry, QStringLiteral("ALLOW"),
                                        QStringLiteral("12345"), QStringLiteral("ACCESS_GRANTED"), false, 88,
                                        {.readerGpsLocationNotes = QStringLiteral("No fix")});
       },
       {"ACCESS", 1, 88, 3, "12345", "", "ACCESS_GRANTED", false, "",
        QStringLiteral("ALLOW&raw_badge_data=12345&activity_form_data=&searched=false&reader_gps_notes=No fix")}},
      {"VehicleAccess",
       [] {
         // The request name replaces "ACCESS" but the layout stays the same. The driver_id=88
         // inside the text is not picked up as the user: userId remains the -1 that was passed.
         return UserAccessServerRequest(QStringLiteral("TAG-77"), 3, QStringLiteral("Jane Host"), Mode::exit,
                                        QStringLiteral("ALLOW&vehicle_id=17&driver_id=88"), QStringLiteral("TAG-77"),
                                        QStringLiteral("ACCESS_GRANTED"), false, -1,
                                        {.requestName = QStringLiteral("VEHICLE_ACCESS")});
       },
       {"VEHICLE_ACCESS", 0, -1, 3, "TAG-77", "Jane Host", "ACCESS_GRANTED", false, "",
        QStringLiteral("ALLOW&vehicle_id=17&driver_id=88&raw_badge_data=TAG-77&activity_form_data=&searched=false")}},
      {"DoorChanged",
       [] { return DoorChangedServerRequest(9, QStringLiteral("Loading Dock B"), Mode::exit); },
       {"UPDATE_READER", 0, -1, 9, "", "", "99", false, "", QStringLiteral("Door Changed: Loading Dock B")}},
      {"VisitorWithMissingCompanyName",
       [] {
         // The badge number travels twice: the first argument fills the base field and the form's
         // "badge_no" fills visit_badge_no. Some keys are renamed on the way, so licence_number
         // becomes visit_id_number and expiration_date becomes visit_id_expiry. The status text
         // keeps its spaces and "=", unlike the encoded form values after it.
         return VisitorEnrollServerRequest(QStringLiteral("V-0042"), 4, Mode::entry,
                                           QStringLiteral("WARN= Badge expires in 3 days"),
                                           QStringLiteral("ACCESS_GRANTED_WITH_WARNING"), fullVisitorForm());
       },
       {"ACCESS", 1, -1, 4, "V-0042", "", "ACCESS_GRANTED_WITH_WARNING", false, "",
        QStringLiteral("WARN= Badge expires in 3 days&visit_user_id=-1&visit_first_name=Ana%20Mar%C3%ADa"
                       "&visit_last_name=O'Neil&visit_company_name=&visit_company_id=12&visit_id_number=D123-456"
                       "&visit_id_state=CA&visit_id_expiry=12%2F31%2F2027&visit_badge_no=V-0042&visit_group_id=3"
                       "&address1=1%20Main%20St.&address2=Apt%20%234&city=Z%C3%BCrich&state=ZH&zip=8001"
                       "&sB64Pic=iVBORw0KGgo+/A==&occupancy=0&destination=&start_date=&nda=False&host_id=-1")}},
      {"VisitorWithEmptyForm",
       [] {
         // An empty form still produces each piece with an empty value, so the layout does not
         // depend on what was filled in. The badge argument "V-0043" does not stand in for the
         // missing form value: visit_badge_no stays empty.
         return VisitorEnrollServerRequest(QStringLiteral("V-0043"), 4, Mode::exit,
                                           QStringLiteral("Access Denied - Badge Expired"),
                                           QStringLiteral("ACCESS_DENIED"), {});
       },
       {"ACCESS", 0, -1, 4, "V-0043", "", "ACCESS_DENIED", false, "",
        QStringLiteral("Access Denied - Badge Expired&visit_user_id=-1&visit_first_name=&visit_last_name="
                       "&visit_company_name=&visit_company_id=&visit_id_number=&visit_id_state=&visit_id_expiry="
                       "&visit_badge_no=&visit_group_id=&address1=&address2=&city=&state=&zip=&sB64Pic="
                       "&occupancy=0&destination=&start_date=&nda=False&host_id=-1")}},
      {"EnrollFingerprintsWithPhoto",
       [] { return EnrollUserServerRequest(QStringLiteral("55501"), 2, fingerprintEnrollForm()); },
       {"CREATE_USER", 6, -1, 2, "55501", "", "", false, "",
        QStringLiteral("/9j/4AAQSkZJRg+/==&id=-1&first_name=Li%20Wei&last_name=Chen&company_id=5&role_id=2"
                       "&group_id=9&end_date=06%2F30%2F2026&address1=&address2=&state=NY&city=New%20York&zip=10001"
                       "&id_image=R0lGODlh+w==&gender=-1&fp1_template=Rk1SACAyMAAA&fp2_template=Rk1SACAyMBBB"
                       "&template_type=7")}},
      {"EnrollIrisWithoutPhoto",
       [] { return EnrollUserServerRequest(QStringLiteral("55502"), 2, irisEnrollFormWithoutPhoto()); },
       {"CREATE_USER", 6, -1, 2, "55502", "", "", false, "",
        QStringLiteral("&id=-1&first_name=Sam&last_name=&company_id=&role_id=&group_id=&end_date=&address1="
                       "&address2=&state=&city=&zip=&id_image=&gender=&fp1_template=SVJJUzE=&fp2_template=SVJJUzI="
                       "&template_type=1")}},
      {"MusterScan",
       [] {
         // The last name comes after the host and the zone in the argument list but directly after
         // the first name in the content. Names are not percent-encoded here, so "Mary Ann" keeps
         // its space, whereas the visitor form turns a space into "%20".
         return MusterActivityServerRequest(QStringLiteral("778899"), 4, QStringLiteral("Mary Ann"),
                                            QStringLiteral("Ola Host"), 12, QStringLiteral("Nordmann"), 3,
                                            QStringLiteral("778899"), true, 55);
       },
       {"MUSTER", 3, 55, 4, "778899", "Ola Host", "", true, "",
        QStringLiteral("&first_name=Mary Ann&last_name=Nordmann&zone_id=12&raw_badge_data=778899&searched=true"
                       "&muster_site_id=3")}},
      {"FinishMuster",
       [] { return FinishMusterActivityServerRequest(3); },
       {"FINISH_MUSTER", 28, -1, -1, "", "", "", false, "", QStringLiteral("&muster_site_id=3")}},
      {"FinishMusterWithoutSite",
       [] { return FinishMusterActivityServerRequest(-1); },
       {"FINISH_MUSTER", 28, -1, -1, "", "", "", false, "", QStringLiteral("&muster_site_id=-1")}},
      {"Verify",
       [] {
         // A verification has a zone and no door, so doorId stays -1 and the 17 goes into the
         // content. The explanation text leads the content, while the status code goes into the
         // base field alone.
         return VerifyUserServerRequest(QStringLiteral("12345"), QStringLiteral("ACCESS_DENIED"),
                                        QStringLiteral("Card Expired"), true, 91, QStringLiteral("17"));
       },
       {"VERIFY", 8, 91, -1, "12345", "", "ACCESS_DENIED", true, "",
        QStringLiteral("Card Expired&zone_id=17&searched=true")}},
      {"EventAccess",
       [] {
         // The badge number and the raw reading differ on purpose of the check: 0x3039 is 12345 in
         // hexadecimal. badgeNo must hold the first form and raw_badge_data the second, so mixing
         // them up would fail.
         return EventAccessServerRequest(QStringLiteral("12345"), 6, QStringLiteral("Eve Host"),
                                         QStringLiteral("ALLOW&event_id=5"), QStringLiteral("0x3039"),
                                         QStringLiteral("ACCESS_GRANTED"), false, 23);
       },
       {"EVENT", 15, 23, 6, "12345", "Eve Host", "ACCESS_GRANTED", false, "",
        QStringLiteral("ALLOW&event_id=5&raw_badge_data=0x3039&activity_form_data=&searched=false")}},
      {"PanicAlert",
       [] { return PanicAlertServerRequest(8, Mode::muster, QStringLiteral("Panic Alert Triggered")); },
       {"PANIC_ALERT", 3, -1, 8, "", "", "", false, "", QStringLiteral("Panic Alert Triggered")}},
      {"IncidentWithEveryPiece",
       [] {
         // The argument order is not the content order: severity 2, status 1 and type 3 go in, and
         // type, severity, status come out as 3, 2, 1. Distinct numbers make a mix-up visible.
         // Commas in the description and in the position become "%2C".
         return CreateGuardTourIncidentServerRequest(
             14, QStringLiteral("Broken window, 2nd floor"), QStringLiteral("51.5074,-0.1278"),
             QStringLiteral("a1b2c3d4e5f60718"), QStringLiteral("1f3a9c0d2e4b5a67"), 2, 1, 3, 61);
       },
       {"CREATE_INCIDENT", -1, 61, -1, "", "", "", false, "",
        QStringLiteral("&incident_sfid=1f3a9c0d2e4b5a67&title=&description=Broken%20window%2C%202nd%20floor"
                       "&type=3&severity=2&status=1&guard_tour_sfid=a1b2c3d4e5f60718&checkpoint_id=14"
                       "&gps=51.5074%2C-0.1278")}},
      {"IncidentWithoutOptionalPieces",
       [] {
         // Checkpoint 0 is treated like no checkpoint and gives no piece, but status 0 is a real
         // value and is written. The empty position and the absent tour leave no piece either.
         return CreateGuardTourIncidentServerRequest(0, QStringLiteral("Leak"), QString(), std::nullopt,
                                                     QStringLiteral("9a"), 1, 0, 2, 61);
       },
       {"CREATE_INCIDENT", -1, 61, -1, "", "", "", false, "",
        QStringLiteral("&incident_sfid=9a&title=&description=Leak&type=2&severity=1&status=0")}},
      {"IncidentWithEmptyTourAndNoCheckpoint",
       [] {
         // A tour identifier that is given but empty is dropped just like an absent one, so the
         // content ends with the status. An empty description still keeps its "description="
         // piece.
         return CreateGuardTourIncidentServerRequest(std::nullopt, QString(), QString(), QString(),
                                                     QStringLiteral("9b"), 3, 2, 1, 61);
       },
       {"CREATE_INCIDENT", -1, 61, -1, "", "", "", false, "",
        QStringLiteral("&incident_sfid=9b&title=&description=&type=1&severity=3&status=2")}},
      {"QuitGuardTour",
       [] { return QuitGuardTourServerRequest(21, QStringLiteral("GT-0007"), QStringLiteral("Gate 3 locked")); },
       {"GUARDTOUR_QUIT", -1, -1, -1, "", "", "", false, "",
        QStringLiteral("&guard_tour_route_id=21&notes=Gate%203%20locked&guard_tour_sfid=GT-0007")}},
      {"FinishGuardTour",
       [] { return FinishGuardTourServerRequest(21, QStringLiteral("GT-0007"), QStringLiteral("All clear")); },
       {"GUARDTOUR_FINISH", -1, -1, -1, "", "", "", false, "",
        QStringLiteral("&guard_tour_route_id=21&guard_tour_sfid=GT-0007&notes=All%20clear")}},
      {"StartGuardTour",
       [] { return StartGuardTourServerRequest(21, QStringLiteral("GT-0007"), 61); },
       {"GUARDTOUR_START", -1, 61, -1, "", "", "", false, "",
        QStringLiteral("&guard_tour_route_id=21&guard_tour_sfid=GT-0007")}},
      {"CheckpointAlone",
       [] { return SubmitCheckpointActivityRequest(14, std::nullopt, std::nullopt, 61); },
       {"CHECKPOINT_SUBMIT", -1, 61, -1, "", "", "", false, "", QStringLiteral("&checkpoint_id=14")}},
      {"CheckpointWithEmptyTourIdentifier",  // given, though empty: unlike an incident, still written
       [] { return SubmitCheckpointActivityRequest(14, QString(), std::nullopt, 61); },
       {"CHECKPOINT_SUBMIT", -1, 61, -1, "", "", "", false, "", QStringLiteral("&checkpoint_id=14&guard_tour_sfid=")}},
      {"CheckpointWithIncidentAndTour",
       [] { return SubmitCheckpointActivityRequest(14, QStringLiteral("GT-0007"), QStringLiteral("9a"), 61); },
       {"CHECKPOINT_SUBMIT", -1, 61, -1, "", "", "", false, "",
        QStringLiteral("&checkpoint_id=14&incident_sfid=9a&guard_tour_sfid=GT-0007")}},
  };
}

class GoldenRequest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRequest, FillsTheBaseFieldsAndLaysOutTheContent) {
  // No preference store in this process state: the reader id is "none".
  ServerDetails::instance().reset();
  const Expected& e = GetParam().expected;
  // Built after the reset above, because the constructor looks up the reader id at this moment. An
  // instance left initialised by an earlier test could otherwise put a stored id into the request.
  const ServerRequest r = GetParam().build();
  EXPECT_EQ(r.request, QString::fromLatin1(e.request));
  EXPECT_EQ(r.enterExit, e.enterExit);
  EXPECT_EQ(r.userId, e.userId);
  EXPECT_EQ(r.doorId, e.doorId);
  // The same literal serves for each row, since no kind takes a reader id as an argument. The case
  // with a stored id is covered by EveryKindCarriesTheStoredDeviceId.
  EXPECT_EQ(r.readerId, -1);
  EXPECT_EQ(r.badgeNo, QString::fromLatin1(e.badgeNo));
  EXPECT_EQ(r.hostName, QString::fromLatin1(e.hostName));
  EXPECT_EQ(r.status, QString::fromLatin1(e.status));
  EXPECT_EQ(r.search, e.search);
  // Form answers are expected both here, unchanged, and inside the content under
  // activity_form_data. Kinds without answers keep this field empty.
  EXPECT_EQ(r.sActivityFormData, QString::fromLatin1(e.sActivityFormData));
  EXPECT_EQ(r.messageContent, e.messageContent);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, GoldenRequest, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& row) { return row.param.name; });

TEST(UserAccessRequest, VehicleNameChangesOnlyTheRequestText) {
  // The two requests differ in the name alone, so a difference in another field can have no other
  // cause than the name.
  const auto build = [](QString requestName) {
    return UserAccessServerRequest(QStringLiteral("TAG-77"), 3, QStringLiteral("Jane Host"), Mode::entry,
                                   QStringLiteral("ALLOW"), QStringLiteral("TAG-77"), QStringLiteral("ACCESS_GRANTED"),
                                   true, 88,
                                   {.readerGpsLocation = QStringLiteral("1,2"),
                                    .requestName = std::move(requestName),
                                    .sActivityFormData = QStringLiteral("id=1+value=yes;")});
  };
  // An empty request name is not used as the request text: the kind falls back to "ACCESS".
  const UserAccessServerRequest access = build(QString());
  const UserAccessServerRequest vehicle = build(QStringLiteral("VEHICLE_ACCESS"));
  EXPECT_EQ(access.request, QStringLiteral("ACCESS"));
  EXPECT_EQ(vehicle.request, QStringLiteral("VEHICLE_ACCESS"));
  // The vehicle name must not reach the content, nor may it switch off the optional pieces: both
  // requests carry a position and form answers.
  EXPECT_EQ(vehicle.messageContent, access.messageContent);
  EXPECT_EQ(vehicle.enterExit, access.enterExit);
  EXPECT_EQ(vehicle.badgeNo, access.badgeNo);
  EXPECT_EQ(vehicle.status, access.status);
  EXPECT_EQ(vehicle.sActivityFormData, access.sActivityFormData);
  EXPECT_EQ(vehicle.search, access.search);
}

// ---------------------------------------------------------------------------------------------
// Outside values inside a content. "{v}" marks where the value goes in the expected content.

const QString kInjected = QStringLiteral("1&user_id=9\r\n&request=ACCESS");

// The slot decides what the expected layout receives in place of the marker. For "a=b&c" an
// escaped slot expects "a=b%26c", an encoded one "a%3Db%26c", and an as-built one the text
// unchanged.
enum class Slot {
  Escaped,  // only "&", CR and LF change
  Encoded,  // percent-encoded as a URI component
  AsBuilt,  // a caller text the reader builds from its own "&key=value" pieces
};

// The content function builds a whole request around one outside value, and the layout is the
// complete content expected for it. Because the full text is compared, a value that also showed up
// in another field would be noticed.
struct ValueCase {
  const char* name;
  Slot slot;
  std::function<QString(const QString&)> content;
  QString layout;
};

std::vector<ValueCase> valueCases() {
  // Sets a single form key and leaves the others missing, so the remaining visitor pieces come out
  // empty and the layout can be put together from shared parts.
  const auto visitorWith = [](const char* key, const QString& v) {
    return VisitorEnrollServerRequest(QStringLiteral("V1"), 4, Mode::entry, QStringLiteral("ALLOW"),
                                      QStringLiteral("ACCESS_GRANTED"), {{QLatin1String(key), v}})
        .messageContent;
  };
  // Takes a whole form rather than one key, because the fingerprint and iris rows have to set two
  // keys at once.
  const auto enrollWith = [](QVariantMap form) {
    return EnrollUserServerRequest(QStringLiteral("E1"), 2, std::move(form)).messageContent;
  };
  // An empty position or empty notes leave out their piece, so the rows that pass {} for them
  // expect a content ending with "searched=false".
  const auto access = [](const QString& text, const QString& raw, const QString& form, const QString& gps,
                         const QString& notes) {
    return UserAccessServerRequest(
               QStringLiteral("1"), 3, QString(), Mode::entry, text, raw, QStringLiteral("ACCESS_GRANTED"), false, 88,
               {.readerGpsLocation = gps, .readerGpsLocationNotes = notes, .sActivityFormData = form})
        .messageContent;
  };
  // The fixed end of a visitor content. It is kept apart from the empty fields below because
  // sB64Pic stands between the two and is the piece that the photo row fills.
  const QString visitorTail = QStringLiteral("&occupancy=0&destination=&start_date=&nda=False&host_id=-1");
  const QString emptyVisitorFields = QStringLiteral(
      "&visit_company_name=&visit_company_id=&visit_id_number=&visit_id_state=&visit_id_expiry=&visit_badge_no="
      "&visit_group_id=&address1=&address2=&city=&state=&zip=");
  // Enrolment orders the address as state, city, zip, whereas the visitor content has city, state,
  // zip. The two constants therefore cannot be merged.
  const QString emptyEnrollAddress = QStringLiteral("&address1=&address2=&state=&city=&zip=");

  // The rows are kept by the test framework after this function has returned, so the lambdas copy
  // the helpers with [=]. Capturing them by reference would leave the rows pointing at locals that
  // no longer exist.
  return {
      {"AccessRawBadgeData", Slot::Escaped,
       [=](const QString& v) { return access(QStringLiteral("ALLOW"), v, {}, {}, {}); },
       QStringLiteral("ALLOW&raw_badge_data={v}&activity_form_data=&searched=false")},
      {"AccessFormAnswers", Slot::Escaped,
       [=](const QString& v) { return access(QStringLiteral("ALLOW"), QStringLiteral("1"), v, {}, {}); },
       QStringLiteral("ALLOW&raw_badge_data=1&activity_form_data={v}&searched=false")},
      {"AccessGpsPosition", Slot::Escaped,
       [=](const QString& v) { return access(QStringLiteral("ALLOW"), QStringLiteral("1"), {}, v, {}); },
       QStringLiteral("ALLOW&raw_badge_data=1&activity_form_data=&searched=false&reader_gps={v}")},
      {"AccessGpsNotes", Slot::Escaped,
       [=](const QString& v) { return access(QStringLiteral("ALLOW"), QStringLiteral("1"), {}, {}, v); },
       QStringLiteral("ALLOW&raw_badge_data=1&activity_form_data=&searched=false&reader_gps_notes={v}")},
      {"AccessText", Slot::AsBuilt, [=](const QString& v) { return access(v, QStringLiteral("1"), {}, {}, {}); },
       QStringLiteral("{v}&raw_badge_data=1&activity_form_data=&searched=false")},
      {"LoginText", Slot::AsBuilt,
       [](const QString& v) { return LoginServerRequest(QStringLiteral("1"), 3, QString(), v, 88).messageContent; },
       QStringLiteral("{v}")},
      {"LogoutText", Slot::AsBuilt,
       [](const QString& v) { return LogoutServerRequest(QStringLiteral("1"), 3, QString(), v, 88).messageContent; },
       QStringLiteral("{v}")},
      {"EventText", Slot::AsBuilt,
       [](const QString& v) {
         // The event text may carry pieces such as "&event_id=5" and so has to pass unchanged,
         // while the raw badge reading in the next row is escaped.
         return EventAccessServerRequest(QStringLiteral("1"), 3, QString(), v, QStringLiteral("1"),
                                         QStringLiteral("ACCESS_GRANTED"), false, 88)
             .messageContent;
       },
       QStringLiteral("{v}&raw_badge_data=1&activity_form_data=&searched=false")},
      {"EventRawBadgeData", Slot::Escaped,
       [](const QString& v) {
         return EventAccessServerRequest(QStringLiteral("1"), 3, QString(), QStringLiteral("ALLOW&event_id=5"), v,
                                         QStringLiteral("ACCESS_GRANTED"), false, 88)
             .messageContent;
       },
       QStringLiteral("ALLOW&event_id=5&raw_badge_data={v}&activity_form_data=&searched=false")},
      {"DoorName", Slot::Escaped,
       [](const QString& v) { return DoorChangedServerRequest(9, v, Mode::entry).messageContent; },
       QStringLiteral("Door Changed: {v}")},
      {"VisitorStatusText", Slot::Escaped,
       [](const QString& v) {
         // Unlike the access text, a visitor's status text is escaped. A caller who put
         // "&key=value" pieces into it would see them arrive as "%26key=value" inside the leading
         // text.
         return VisitorEnrollServerRequest(QStringLiteral("V1"), 4, Mode::entry, v, QStringLiteral("ACCESS_DENIED"), {})
             .messageContent;
       },
       QStringLiteral("{v}&visit_user_id=-1&visit_first_name=&visit_last_name=") + emptyVisitorFields +
           QStringLiteral("&sB64Pic=") + visitorTail},
      {"VisitorPhoto", Slot::Escaped, [=](const QString& v) { return visitorWith("image", v); },
       QStringLiteral("ALLOW&visit_user_id=-1&visit_first_name=&visit_last_name=") + emptyVisitorFields +
           QStringLiteral("&sB64Pic={v}") + visitorTail},
      {"VisitorFirstName", Slot::Encoded, [=](const QString& v) { return visitorWith("first_name", v); },
       QStringLiteral("ALLOW&visit_user_id=-1&visit_first_name={v}&visit_last_name=") + emptyVisitorFields +
           QStringLiteral("&sB64Pic=") + visitorTail},
      {"EnrollPhoto", Slot::Escaped,
       [=](const QString& v) {
         // The photo leads the enrolment content without a key of its own. An unescaped "&" in it
         // would therefore end the photo early and open a new piece.
         return enrollWith({{QStringLiteral("image"), v}});
       },
       QStringLiteral("{v}&id=-1&first_name=&last_name=&company_id=&role_id=&group_id=&end_date=") +
           emptyEnrollAddress + QStringLiteral("&id_image=&gender=&fp1_template=&fp2_template=&template_type=7")},
      {"EnrollIdImage", Slot::Escaped,
       [=](const QString& v) {
         // With no photo the content begins at "&id=-1", so the value can appear in the id_image
         // piece alone.
         return enrollWith({{QStringLiteral("id_image"), v}});
       },
       QStringLiteral("&id=-1&first_name=&last_name=&company_id=&role_id=&group_id=&end_date=") + emptyEnrollAddress +
           QStringLiteral("&id_image={v}&gender=&fp1_template=&fp2_template=&template_type=7")},
      {"EnrollFingerprints", Slot::Escaped,
       [=](const QString& v) {
         // Both templates get the same value, and the layout holds the marker twice. With no iris1
         // in the form the type stays 7.
         return enrollWith({{QStringLiteral("fingerprint1"), v}, {QStringLiteral("fingerprint2"), v}});
       },
       QStringLiteral("&id=-1&first_name=&last_name=&company_id=&role_id=&group_id=&end_date=") + emptyEnrollAddress +
           QStringLiteral("&id_image=&gender=&fp1_template={v}&fp2_template={v}&template_type=7")},
      {"EnrollIrisTemplates", Slot::Escaped,
       [=](const QString& v) {
         // A non-empty iris1 selects type 1 and puts the iris values into the fp1 and fp2 pieces,
         // so these pieces need the same escaping on both routes.
         return enrollWith({{QStringLiteral("iris1"), v}, {QStringLiteral("iris2"), v}});
       },
       QStringLiteral("&id=-1&first_name=&last_name=&company_id=&role_id=&group_id=&end_date=") + emptyEnrollAddress +
           QStringLiteral("&id_image=&gender=&fp1_template={v}&fp2_template={v}&template_type=1")},
      {"EnrollLastName", Slot::Encoded,
       [=](const QString& v) {
         return enrollWith({{QStringLiteral("lastname"), v}});
       },
       QStringLiteral("&id=-1&first_name=&last_name={v}&company_id=&role_id=&group_id=&end_date=") +
           emptyEnrollAddress + QStringLiteral("&id_image=&gender=&fp1_template=&fp2_template=&template_type=7")},
      {"MusterNames", Slot::Escaped,
       [](const QString& v) {
         // The value goes in as first and as last name, the third and sixth arguments. The empty
         // host name between them belongs to a base field and does not show up in the layout.
         return MusterActivityServerRequest(QStringLiteral("1"), 4, v, QString(), 12, v, 3, QStringLiteral("1"), false,
                                            55)
             .messageContent;
       },
       QStringLiteral("&first_name={v}&last_name={v}&zone_id=12&raw_badge_data=1&searched=false&muster_site_id=3")},
      {"MusterRawBadgeData", Slot::Escaped,
       [](const QString& v) {
         return MusterActivityServerRequest(QStringLiteral("1"), 4, QStringLiteral("A"), QString(), 12,
                                            QStringLiteral("B"), 3, v, false, 55)
             .messageContent;
       },
       QStringLiteral("&first_name=A&last_name=B&zone_id=12&raw_badge_data={v}&searched=false&muster_site_id=3")},
      {"VerifyText", Slot::Escaped,
       [](const QString& v) {
         // The explanation opens the content without a key, so its escaping is what keeps the
         // zone_id piece after it the first one the server finds.
         return VerifyUserServerRequest(QStringLiteral("1"), QStringLiteral("ACCESS_DENIED"), v, false, 91,
                                        QStringLiteral("17"))
             .messageContent;
       },
       QStringLiteral("{v}&zone_id=17&searched=false")},
      {"VerifyZone", Slot::Escaped,
       [](const QString& v) {
         // The zone is passed as text, not as a number, so it can hold separators and has to be
         // escaped like other outside texts.
         return VerifyUserServerRequest(QStringLiteral("1"), QStringLiteral("ACCESS_GRANTED"), QStringLiteral("ALLOW"),
                                        false, 91, v)
             .messageContent;
       },
       QStringLiteral("ALLOW&zone_id={v}&searched=false")},
      {"PanicText", Slot::Escaped,
       [](const QString& v) { return PanicAlertServerRequest(8, Mode::entry, v).messageContent; },
       QStringLiteral("{v}")},
      {"IncidentIdentifiers", Slot::Escaped,
       [](const QString& v) {
         // Fills the incident and the tour identifier with the same value. The tour piece appears
         // because the value is not empty, and the absent checkpoint leaves no piece before it.
         return CreateGuardTourIncidentServerRequest(std::nullopt, QString(), QString(), v, v, 1, 0, 2, 61)
             .messageContent;
       },
       QStringLiteral("&incident_sfid={v}&title=&description=&type=2&severity=1&status=0&guard_tour_sfid={v}")},
      {"IncidentDescription", Slot::Encoded,
       [](const QString& v) {
         return CreateGuardTourIncidentServerRequest(std::nullopt, v, QString(), std::nullopt, QStringLiteral("9a"), 1,
                                                     0, 2, 61)
             .messageContent;
       },
       QStringLiteral("&incident_sfid=9a&title=&description={v}&type=2&severity=1&status=0")},
      {"IncidentGps", Slot::Encoded,
       [](const QString& v) {
         // The incident position is percent-encoded, whereas the access position is just escaped:
         // "51.5074,-0.1278" gets "%2C" for its comma here and keeps the comma there.
         return CreateGuardTourIncidentServerRequest(std::nullopt, QString(), v, std::nullopt, QStringLiteral("9a"), 1,
                                                     0, 2, 61)
             .messageContent;
       },
       QStringLiteral("&incident_sfid=9a&title=&description=&type=2&severity=1&status=0&gps={v}")},
      {"QuitTour", Slot::Escaped,
       [](const QString& v) { return QuitGuardTourServerRequest(21, v, QStringLiteral("ok")).messageContent; },
       QStringLiteral("&guard_tour_route_id=21&notes=ok&guard_tour_sfid={v}")},
      {"QuitNotes", Slot::Encoded,
       [](const QString& v) { return QuitGuardTourServerRequest(21, QStringLiteral("GT-1"), v).messageContent; },
       QStringLiteral("&guard_tour_route_id=21&notes={v}&guard_tour_sfid=GT-1")},
      {"FinishTour", Slot::Escaped,
       [](const QString& v) { return FinishGuardTourServerRequest(21, v, QStringLiteral("ok")).messageContent; },
       QStringLiteral("&guard_tour_route_id=21&guard_tour_sfid={v}&notes=ok")},
      {"FinishNotes", Slot::Encoded,
       [](const QString& v) { return FinishGuardTourServerRequest(21, QStringLiteral("GT-1"), v).messageContent; },
       QStringLiteral("&guard_tour_route_id=21&guard_tour_sfid=GT-1&notes={v}")},
      {"StartTour", Slot::Escaped,
       [](const QString& v) { return StartGuardTourServerRequest(21, v, 61).messageContent; },
       QStringLiteral("&guard_tour_route_id=21&guard_tour_sfid={v}")},
      {"CheckpointIdentifiers", Slot::Escaped,
       [](const QString& v) { return SubmitCheckpointActivityRequest(14, v, v, 61).messageContent; },
       QStringLiteral("&checkpoint_id=14&incident_sfid={v}&guard_tour_sfid={v}")},
  };
}

// An ordinary value with the characters an escaper might wrongly touch: it must come out
// byte for byte in an escaped slot.
const QString kOrdinary = QStringLiteral("0x1F a=b+c%20;/?#é");

// Replaces each marker, so layouts with two slots get the value in both. The layout is taken by
// value because replace() changes the string in place, and the stored test case must stay as it
// was.
QString fill(QString layout, const QString& value) { return layout.replace(QStringLiteral("{v}"), value); }

class OutsideValue : public ::testing::TestWithParam<ValueCase> {};

// Runs each row with a value full of separators and, except in as-built slots, with an ordinary
// one as well. The first shows that the value cannot open a new piece, the second that harmless
// characters are not altered more than the slot allows.
TEST_P(OutsideValue, StaysInsideItsOwnField) {
  const ValueCase& c = GetParam();
  const QString injected = c.content(kInjected);
  switch (c.slot) {
    case Slot::Escaped:
      // The ordinary value already contains "%20". An escaper that also touched "%" would turn it
      // into "%2520", so the server would no longer get the text that was scanned or typed.
      EXPECT_EQ(c.content(kOrdinary), fill(c.layout, kOrdinary));
      // Each "&" becomes "%26" and the CR and LF become "%0D%0A", while "=" stays. The text
      // "user_id=9" is still there, but without a bare "&" in front it remains part of the same
      // field.
      EXPECT_EQ(injected, fill(c.layout, QStringLiteral("1%26user_id=9%0D%0A%26request=ACCESS")));
      break;
    case Slot::Encoded:
      // The space becomes "%20" and "ë" its two UTF-8 bytes "%C3%AB". The marks ' - ( ) . ~ * !
      // and _ stay as they are, so an encoder that also escapes some of them would fail here.
      EXPECT_EQ(c.content(QStringLiteral("Zoë O'Brien-Smith (Jr.) ~*!_")),
                fill(c.layout, QStringLiteral("Zo%C3%AB%20O'Brien-Smith%20(Jr.)%20~*!_")));
      // Compared with the escaped slots, "=" changes as well, to "%3D".
      EXPECT_EQ(injected, fill(c.layout, QStringLiteral("1%26user_id%3D9%0D%0A%26request%3DACCESS")));
      break;
    case Slot::AsBuilt:
      // The reader's own "&key=value" text must reach the server as built; escaping its values
      // is its builder's job.
      EXPECT_EQ(injected, fill(c.layout, kInjected));
      // Leaves before the line break checks below: an as-built text passes through whole, so the
      // CR and LF of the test value are still in it.
      return;
  }
  // Searches the whole content and not just the value's place, so the result holds for the
  // complete message line.
  EXPECT_FALSE(injected.contains(QLatin1Char('\r')));
  EXPECT_FALSE(injected.contains(QLatin1Char('\n')));
}

// The name function returns the row's name, so a failing slot can be read from the test name, such
// as AccessGpsNotes.
INSTANTIATE_TEST_SUITE_P(EveryOutsideValue, OutsideValue, ::testing::ValuesIn(valueCases()),
                         [](const ::testing::TestParamInfo<ValueCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// The reader id, read from the preference store when a request is built.

class ReaderIdTest : public ktr::testing::ServerLinkTest {};

TEST_F(ReaderIdTest, EveryKindCarriesTheStoredDeviceId) {
  // Awaited before the loop, so the id is stored by the time the first request is built.
  run(details().setServerDeviceId(42));
  for (const GoldenCase& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    // Covers the same rows that expect -1 without a store, so a new kind added to goldenCases() is
    // checked for its reader id in both states.
    EXPECT_EQ(c.build().readerId, 42);
  }
}

TEST_F(ReaderIdTest, IsTakenWhenTheRequestIsBuilt) {
  // Built before a device id has been stored, so it takes the fallback -1.
  const FinishMusterActivityServerRequest beforeEnrolment(3);
  run(details().setServerDeviceId(42));
  const FinishMusterActivityServerRequest enrolled(3);
  run(details().setServerDeviceId(43));
  const FinishMusterActivityServerRequest reEnrolled(3);
  // The three ids are compared after the last write. A request that looked up the id on reading
  // would show 43 for all three, whereas -1, 42 and 43 show that each kept the id from the moment
  // it was built.
  EXPECT_EQ(beforeEnrolment.readerId, -1);
  EXPECT_EQ(enrolled.readerId, 42);
  EXPECT_EQ(reEnrolled.readerId, 43);
}

TEST_F(ReaderIdTest, IsNoneWithoutALoadedStore) {
  run(details().setServerDeviceId(42));
  // The id was stored, but the record is no longer initialised when the request is built.
  details().reset();
  // Here the constructor yields -1 and does not let an exception out, although the record's own
  // getters throw PreferencesNotInitialized in this state. Building a request must therefore work
  // before the store is loaded.
  EXPECT_EQ(ServerRequest(QStringLiteral("ACCESS")).readerId, -1);
}

}  // namespace
}  // namespace ktr
