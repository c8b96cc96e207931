// UserInfo::setUser: the rows of the lists and histories, read in the fixed order of its steps.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <optional>
#include <string>

#include "keltrin2/model/user_info.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

using ktr::s;

// Local time is Eastern (UTC-5, UTC-4 in summer) while a test runs.
class EasternTime {
 public:
  // Saves the old zone in the initializer, before the body overwrites it. In this notation the 5
  // means five hours behind UTC, and the rules put summer time between the second Sunday of March
  // and the first Sunday of November.
  EasternTime() : previous_(qgetenv("TZ")) { qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0"); }
  ~EasternTime() { qputenv("TZ", previous_); }
  // A copy would restore the zone a second time when destroyed, possibly while a test still relies
  // on Eastern time.
  EasternTime(const EasternTime&) = delete;
  EasternTime& operator=(const EasternTime&) = delete;

 private:
  QByteArray previous_;
};

// Reads the row into a new object, so nothing from an earlier row can hide a missing default. The
// test for a second row calls `setUser` itself for that reason.
UserInfo userOf(const DbRow& row) {
  UserInfo user;
  user.setUser(row);
  return user;
}

TEST(UserInfoTest, FacilityCodeThatIsMissingOrNotANumberIsOne) {
  EXPECT_EQ(userOf({}).facilityCode, 1);
  EXPECT_EQ(userOf({{s("facility_code"), s("abc")}}).facilityCode, 1);
  // The text "-1" is a number, yet it also gives the default code 1.
  EXPECT_EQ(userOf({{s("facility_code"), s("-1")}}).facilityCode, 1);
  EXPECT_EQ(userOf({{s("facility_code"), s("12")}}).facilityCode, 12);
  // The code is accepted both as text, like "12" above, and as an integer.
  EXPECT_EQ(userOf({{s("facility_code"), 7}}).facilityCode, 7);
}

TEST(UserInfoTest, PlainRowFillsTheFieldsAndTheFullNames) {
  // The row mixes kinds on purpose: the employee number is an integer that must come out as text,
  // while the company id is a text that must come out as a number.
  const UserInfo user = userOf({{s("user_id"), 42},
                                {s("first_name"), s("Ada")},
                                {s("last_name"), s("Lovelace")},
                                {s("badge_no"), s("AB12")},
                                {s("employee_no"), 1001},
                                {s("zone_id"), 3},
                                {s("zone_name"), s("Lobby")},
                                {s("company_id"), s("9")},
                                {s("gender"), 1},
                                {s("status"), 1},
                                {s("need_picture_lookup"), 1},
                                {s("picture"), QByteArray("\x89PNG", 4)},
                                {s("group_count"), 3},
                                {s("muster_custom_list_display"), s("Floor 2")}});
  EXPECT_EQ(user.id, 42);
  EXPECT_EQ(user.sFullNameFL, s("Ada Lovelace"));
  EXPECT_EQ(user.sFullNameLF, s("Lovelace, Ada"));
  EXPECT_EQ(user.badgeNo, s("AB12"));
  EXPECT_EQ(user.employeeNo, s("1001"));
  EXPECT_EQ(user.zoneId, 3);
  EXPECT_EQ(user.zoneName, s("Lobby"));
  EXPECT_EQ(user.companyId, 9);
  EXPECT_EQ(user.gender, 1);
  // The `status` column is what sets `isMustered`; the row has no column of that name.
  EXPECT_TRUE(user.isMustered);
  EXPECT_TRUE(user.bNeedPictureLookup);
  // The length 4 is given explicitly, and the comparison covers the byte above the ASCII range, so
  // the picture must pass through unchanged.
  EXPECT_EQ(user.userImage, QByteArray("\x89PNG", 4));
  EXPECT_EQ(user.groupCount, 3);
  EXPECT_EQ(user.sMusterCustomListDisplay, s("Floor 2"));
  // The row has no `enter_exit`, and -1 stands for no code, because 0 is a code that other rows
  // really carry.
  EXPECT_EQ(user.enter_exit, -1);

  const UserInfo empty = userOf({});
  EXPECT_EQ(empty.id, -1);
  EXPECT_EQ(empty.zoneId, -1);
  EXPECT_EQ(empty.gender, -1);
  EXPECT_EQ(empty.companyId, -1);
  EXPECT_TRUE(empty.userImage.isEmpty());
}

// One row and what `setUser` must derive from it. The three results are checked together because
// the kind of row decides all of them at once.
struct MessageCase {
  const char* name;
  DbRow row;
  ValidationStatus status;
  const char* message;
  qint64 enterExit;
};

class UserInfoMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(UserInfoMessageTest, StatusAndMessageFollowTheRowKind) {
  const MessageCase& c = GetParam();
  const UserInfo user = userOf(c.row);
  EXPECT_EQ(user.validationStatus, c.status);
  EXPECT_EQ(user.message, s(c.message));
  EXPECT_EQ(user.enter_exit, c.enterExit);
}

// An event status takes precedence: it sets the code to 15, even over a stored 0, and its text
// with "&" added becomes the message. Case does not matter when it is matched, but the original
// spelling is kept. Status "99" is a door change, whose "Door Changed: " is reworded to "Door
// Changed to ". Code 6 means enrolled even when the row says ACCESS_DENIED. Code 22 cuts the
// message at the first "&", while code 8 keeps it whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, UserInfoMessageTest,
    ::testing::Values(
        MessageCase{"GrantedByName",
                    {{s("validation_status"), s("ACCESS_GRANTED")}, {s("enter_exit"), 0}, {s("message"), s("ALLOW")}},
                    ValidationStatus::ACCESS_GRANTED,
                    "ALLOW",
                    0},
        MessageCase{"UnknownNameKeepsNotValidated",
                    {{s("validation_status"), s("SOMETHING_ELSE")}, {s("enter_exit"), 1}},
                    ValidationStatus::NOT_VALIDATED,
                    "",
                    1},
        MessageCase{"DoorChange",
                    {{s("validation_status"), s("99")}, {s("message"), s("Door Changed: Main Gate")}},
                    ValidationStatus::DOOR_CHANGED,
                    "Door Changed to Main Gate",
                    -1},
        MessageCase{"EventStatusInAnyCase",
                    {{s("event_validation_status"), s("maximum USERS Entered")}, {s("enter_exit"), 0}},
                    ValidationStatus::ACCESS_DENIED,
                    "maximum USERS Entered&",
                    15},
        MessageCase{"EventAllow", {{s("event_validation_status"), s("Allow")}}, ValidationStatus::ACCESS_GRANTED,
                    "Allow&", 15},
        MessageCase{"EventUserNotFound", {{s("event_validation_status"), s("User Not Found")}},
                    ValidationStatus::ACCESS_USER_NOT_FOUND, "User Not Found&", 15},
        MessageCase{"EventOtherText", {{s("event_validation_status"), s("Pending")}}, ValidationStatus::NOT_VALIDATED,
                    "Pending&", 15},
        MessageCase{"EnrolmentWhateverItsStatus",
                    {{s("validation_status"), s("ACCESS_DENIED")}, {s("enter_exit"), 6}, {s("message"), s("x")}},
                    ValidationStatus::USER_ENROLLED,
                    "x",
                    6},
        MessageCase{"GroupPassageShowsItsTextOnly",
                    {{s("enter_exit"), 22}, {s("message"), s("Granted&group=4&count=2")}},
                    ValidationStatus::NOT_VALIDATED,
                    "Granted",
                    22},
        MessageCase{"OtherCodeKeepsItsMessage",
                    {{s("enter_exit"), 8}, {s("message"), s("Muster&site=1")}},
                    ValidationStatus::NOT_VALIDATED,
                    "Muster&site=1",
                    8}),
    [](const ::testing::TestParamInfo<MessageCase>& param) { return std::string(param.param.name); });

TEST(UserInfoTest, VehiclePassageReadsTheVehicleFromItsMessage) {
  // A vehicle passage carries its details as parameters after the text in the message column. They
  // are split off and percent-decoded, so "AB%201" becomes "AB 1", and only the part before the
  // first "&" stays as the message.
  const UserInfo user = userOf({{s("enter_exit"), 43},
                                {s("message"), s("Vehicle Entry&vehicle_id=12&is_vehicle=1&license_plate=AB%201&is_driver=0")}});
  EXPECT_EQ(user.vehicleId, 12);
  EXPECT_TRUE(user.isVehicle);
  EXPECT_EQ(user.licensePlate, s("AB 1"));
  EXPECT_FALSE(user.isDriver);
  EXPECT_EQ(user.message, s("Vehicle Entry"));

  const UserInfo driver =
      userOf({{s("enter_exit"), 44}, {s("message"), s("Exit&vehicle_id=x&is_driver=1")}, {s("is_vehicle"), 1}});
  // The id "x" is not a number, so it falls back to -1 while the other parameters are still read.
  EXPECT_EQ(driver.vehicleId, -1);
  EXPECT_FALSE(driver.isVehicle);  // the message decides for a vehicle passage
  EXPECT_TRUE(driver.isDriver);
  EXPECT_EQ(driver.message, s("Exit"));
}

// The queue writes the vehicle's values into the history row percent-encoded; reading the row
// back gives every plate as it was typed.
TEST(UserInfoTest, VehiclePlateWithReservedCharactersSurvivesTheHistoryRow) {
  // Each plate holds characters that would break the message if written raw: "&" and "=" divide
  // parameters, "%" starts an escape and "+" can be taken for a space. The last plate adds a
  // letter outside ASCII.
  for (const char* plate : {"A&B 1", "50%+OFF", "K=9/Ü"}) {
    UserAccessServerRequest request(s("T-7"), 3, {}, Mode::vehicleEntry, s("ALLOW"), s("T-7"), s("ACCESS_GRANTED"),
                                    false, -1);
    // Builds the history row with the same code that writes it for the queue, so writer and reader
    // are tested against each other and not against a hand-written message.
    const DbRow logRow = ServerEnqueueRequests::logRow(
        ServerEnqueueRequests::queueRow(request, s("2024-05-01 13:27:00.000Z")),
        {.enterExitForActivityLog = 43,
         .extraMessageContentForActivityLog = {{s("vehicle_id"), s("12")},
                                               {s("is_vehicle"), s("1")},
                                               {s("license_plate"), s(plate)},
                                               {s("is_driver"), s("1")}}});
    // Only the code and the message are passed on, which proves that the vehicle's values survive
    // inside the message text alone.
    const UserInfo user = userOf({{s("enter_exit"), logRow.value(s("enter_exit"))},
                                  {s("message"), logRow.value(s("message_content"))}});
    EXPECT_EQ(user.licensePlate, s(plate)) << plate;
    EXPECT_EQ(user.vehicleId, 12);
    EXPECT_TRUE(user.isDriver);
    // The verdict comes back without the parameters that were added to it.
    EXPECT_EQ(user.message, s("ALLOW"));
  }
}

TEST(UserInfoTest, VisitorIsKnownByItsMessage) {
  // The parameter `visit_user_id` in the message is what marks a visitor, here on an ordinary
  // passage with code 0.
  EXPECT_TRUE(userOf({{s("enter_exit"), 0}, {s("message"), s("ALLOW&visit_user_id=5")}}).isVisitor);
  EXPECT_FALSE(userOf({{s("enter_exit"), 0}, {s("message"), s("ALLOW")}}).isVisitor);
}

TEST(UserInfoTest, ASecondRowStartsFromTheDefaultsOfTheResetFields) {
  UserInfo user;
  // The first row moves the fields checked below away from their defaults, all but
  // `bFromActivityLog`; otherwise the second call could pass without resetting anything.
  user.setUser({{s("enter_exit"), 43},
                {s("message"), s("V&vehicle_id=1&is_vehicle=1&license_plate=P&is_driver=1&visit_user_id=2")},
                {s("group_count"), 2},
                {s("id_expiration_date"), s("2030-01-01")}});
  ASSERT_TRUE(user.isVehicle);
  // Set by hand, because it must be cleared by the next `setUser` even though the first row did
  // not set it. A caller that needs the flag has to set it after reading the row.
  user.bFromActivityLog = true;
  // This row names none of the earlier columns, so each default found below comes from the reset
  // and not from a value in the row.
  user.setUser({{s("enter_exit"), 0}});
  EXPECT_FALSE(user.isVehicle);
  EXPECT_FALSE(user.isDriver);
  EXPECT_FALSE(user.isVisitor);
  EXPECT_FALSE(user.bFromActivityLog);
  EXPECT_EQ(user.vehicleId, -1);
  EXPECT_EQ(user.groupCount, -1);
  EXPECT_TRUE(user.licensePlate.isEmpty());
  EXPECT_TRUE(user.idExpirationDate.isEmpty());
}

TEST(UserInfoTest, StoredUtcTimesAreShownInLocalTime) {
  // Must come before the row is read, since the local text is produced during `setUser`. It stays
  // alive to the end of the test and then restores the zone.
  EasternTime eastern;
  // The two times use different stored forms: one without a zone mark, which is still taken as
  // UTC, and one with milliseconds and a "Z".
  const UserInfo user = userOf({{s("timestamp"), s("2024-05-01 13:27:05")},
                                {s("last_seen_timestamp"), s("2024-01-15 03:04:00.123Z")}});
  // May is in summer time, four hours behind UTC, so 13:27:05 becomes 09:27:05 AM.
  EXPECT_EQ(user.timestampFormatted, s("05/01/2024 09:27:05 AM"));
  ASSERT_TRUE(user.dTimestamp.has_value());
  // The stored moment is compared in UTC, which shows that only the display was shifted and not
  // the instant itself.
  EXPECT_EQ(user.dTimestamp->toUTC(), QDateTime(QDate(2024, 5, 1), QTime(13, 27, 5), Qt::UTC));
  // Winter: five hours behind, on the day before.
  EXPECT_EQ(user.lastSeenTimestamp, s("01/14/2024 10:04:00 PM"));
  ASSERT_TRUE(user.dLastSeenTimestamp.has_value());
}

TEST(UserInfoTest, EmptyOrUnreadableTimeGivesNoFormattedTime) {
  // An empty time is treated like one that cannot be read: no text and no date value.
  const UserInfo empty = userOf({{s("timestamp"), s("")}});
  EXPECT_TRUE(empty.timestampFormatted.isEmpty());
  EXPECT_FALSE(empty.dTimestamp.has_value());

  UserInfo user = userOf({{s("timestamp"), s("2024-05-01 13:27:05")}});
  ASSERT_TRUE(user.dTimestamp.has_value());
  // The user already holds a valid time here. An unreadable one must clear both the text and the
  // date value, or the old time would be shown for the new entry.
  user.setTimeStamp(s("yesterday"));
  EXPECT_TRUE(user.timestampFormatted.isEmpty());
  EXPECT_FALSE(user.dTimestamp.has_value());
}

TEST(UserInfoTest, AnActivityCountsAsGrantedWhenItsMessageBeginsWithItsVerdict) {
  struct Case {
    const char* message;
    bool granted;
  };
  // Upper and lower case and a leading space make no difference, and "WARN=" counts as granted
  // because the holder passed with a warning. An empty message is not a grant.
  for (const Case& c : {Case{"ALLOW", true}, Case{"allow", true}, Case{"WARN=  Badge expires soon", true},
                        Case{" ALLOW", true}, Case{"Access Denied", false}, Case{"User Not Found", false},
                        // Denials that mention the word later are still denials.
                        Case{"Not Allowed on Holidays", false}, Case{"Exceeded Allowed Access Count", false},
                        Case{"Group Access Denied - Not Allowed on Holidays", false}, Case{"", false}}) {
    // Only the message is set, so the status stays at its default and cannot influence the answer.
    UserInfo user;
    user.message = s(c.message);
    EXPECT_EQ(user.hasValidAccess(), c.granted) << c.message;
  }
}

}  // namespace
}  // namespace ktr
