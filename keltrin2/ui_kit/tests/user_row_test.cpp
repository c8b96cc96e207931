/*
 * Checks which name and lines a user row shows for each kind of list. Every check goes through
 * row(), which passes the current profile, the sample user and the list type to
 * kit_rules::userRowContent, so a change to the profile or the user shows in the next call.
 * Settings pile up within a test, which makes the order of the setters part of what is tested: a
 * later one often has to win over an earlier one that is still on.
 */
#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/ui_kit/kit_rules.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {
namespace {

class UserRowTest : public app_testing::AppDatabaseTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp, where the base class does its work;
  // setting it in SetUp after the base call would be too late.
  UserRowTest() { loadDatabaseOnSetUp_ = false; }
  void SetUp() override {
    AppDatabaseTest::SetUp();
    AppLocalizations::instance().reset();
    profileHolder.emplace();
    user.sFullNameLF = QStringLiteral("Doe, Jane");
    user.sFullNameFL = QStringLiteral("Jane Doe");
    user.badgeNo = QStringLiteral("100234");
    // This one field feeds two different lines: it is shown as the employee number or, under
    // name-based look-up, as the e-mail.
    user.employeeNo = QStringLiteral("jane@example.com");
    user.timestampFormatted = QStringLiteral("08:12");
    user.zoneName = QStringLiteral("Warehouse");
    user.lastSeenTimestamp = QStringLiteral("07:55");
    user.lastSeenReaderName = QStringLiteral("Gate 3");
  }
  // Needs the profile that SetUp creates, so it cannot be used from the constructor.
  UserRowContent row(KtrListType type) const { return kit_rules::userRowContent(*profileHolder, user, type); }

  std::optional<ReaderProfileModel> profileHolder;  // read once the store is loaded
  ReaderProfileModel& profile() { return *profileHolder; }
  UserInfo user;
};

TEST_F(UserRowTest, TheIdentifierLinePrefersEmailThenEmployeeNumberThenBadge) {
  EXPECT_EQ(row(KtrListType::userSearch).lines, QStringList{QStringLiteral("Badge #: 100234")});
  EXPECT_EQ(row(KtrListType::userSearch).name, QStringLiteral("DOE, JANE"));
  profile().setDisplayEmployeeNoInstead(true);
  EXPECT_EQ(row(KtrListType::userSearch).lines, QStringList{QStringLiteral("Employee #: jane@example.com")});
  // The employee number setting is still on, so this shows that the name-based look-up takes
  // precedence over it.
  profile().setEnableNameBasedLookup(true);
  EXPECT_EQ(row(KtrListType::userSearch).lines, QStringList{QStringLiteral("Email: jane@example.com")});
  profile().setFirstNameFirst(true);
  EXPECT_EQ(row(KtrListType::userSearch).name, QStringLiteral("JANE DOE"));
}

// An identifier without a value (a vehicle has no e-mail under a name look-up) leaves its line
// out rather than showing the label alone.
TEST_F(UserRowTest, AnIdentifierWithoutAValueHasNoLine) {
  user.isVehicle = true;
  user.employeeNo.clear();
  for (const KtrListType type : {KtrListType::userSearch, KtrListType::multiUserItem}) {
    profile().setEnableNameBasedLookup(true);
    EXPECT_EQ(row(type).lines, QStringList()) << int(type);
    profile().setEnableNameBasedLookup(false);
    // The badge number is still set here, yet the row stays without a line: an empty employee
    // number does not fall back to the badge. The badge shows only with both settings off.
    profile().setDisplayEmployeeNoInstead(true);
    EXPECT_EQ(row(type).lines, QStringList()) << int(type);
    profile().setDisplayEmployeeNoInstead(false);
    EXPECT_EQ(row(type).lines, QStringList{QStringLiteral("Badge #: 100234")}) << int(type);
    user.badgeNo.clear();
    EXPECT_EQ(row(type).lines, QStringList()) << int(type);
    // Put back for the next list type, whose badge check needs it.
    user.badgeNo = QStringLiteral("100234");
  }
}

TEST_F(UserRowTest, MusterRowsShowTimesAndZonesOrTheCustomLine) {
  EXPECT_EQ(row(KtrListType::musterScanned).lines, (QStringList{QStringLiteral("08:12"), QStringLiteral("Warehouse")}));
  EXPECT_EQ(row(KtrListType::musterMissing).lines, (QStringList{QStringLiteral("08:12"), QStringLiteral("Warehouse")}));
  // Replaces both lines of a missing user: the time 08:12 gives way to 07:55 and the zone to the
  // last reader.
  profile().setShowAndSortByLastReaderScan(true);
  EXPECT_EQ(row(KtrListType::musterMissing).lines, (QStringList{QStringLiteral("07:55"), QStringLiteral("Gate 3")}));

  // A display text without the profile's custom list statement keeps the name lines.
  user.sMusterCustomListDisplay = QStringLiteral("First aider");
  EXPECT_TRUE(row(KtrListType::musterMissing).customLine.isEmpty());
  profile().setMusterCustomListSql(QStringLiteral("SELECT role FROM users WHERE id = ?"));
  struct Case {
    const char* size;
    double expected;
  };
  // An empty or unreadable size gives 18, while blanks around a number are ignored, so " 30 "
  // counts as 30. Each pass also checks that the custom line takes the place of the name.
  for (const Case sizes : {Case{"", 18}, Case{"big", 18}, Case{"24.5", 24.5}, Case{" 30 ", 30}}) {
    profile().setMusterCustomListSize(QString::fromLatin1(sizes.size));
    const UserRowContent custom = row(KtrListType::musterMissing);
    EXPECT_EQ(custom.customLine, QStringLiteral("First aider"));
    EXPECT_TRUE(custom.name.isEmpty());
    EXPECT_EQ(custom.customLineSize, sizes.expected) << sizes.size;
  }
}

TEST_F(UserRowTest, MultiUserRowsNameTheDriverAndCustomRowsShowNothingOfTheirOwn) {
  user.isDriver = true;
  // The prefix goes in front of the upper-case name, and such a row is not to have its name
  // shortened.
  const UserRowContent driver = row(KtrListType::multiUserItem);
  EXPECT_EQ(driver.name, QStringLiteral("DRIVER: DOE, JANE"));
  EXPECT_FALSE(driver.elideName);
  const UserRowContent custom = row(KtrListType::customItems);
  EXPECT_TRUE(custom.name.isEmpty());
  EXPECT_TRUE(custom.lines.isEmpty());
}

}  // namespace
}  // namespace ktr
