// The initial validations: decoding the read, choosing the look-up, and what the record and the
// validator hold afterwards.

#include <gtest/gtest.h>

#include <functional>

#include "keltrin2/validation/tests/validation_test_world.h"

namespace ktr {
namespace {

using namespace validation_testing;

// A 26-bit card of the built-in formats: badge 4567 of facility 123.
const char* const kCard4567 = "0x1A00F623AE";

// The holders are chosen so that a wrong look-up finds the wrong person and not merely nobody: two
// share a badge number, one has no badge, and one badge has no holder.
class HolderLookupTest : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    // Grace: badge 4567 of facility 1; Edsger: the same number at facility 123; Alan: no badge
    // at all, in partition 3.
    insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Grace")}, {s("last_name"), s("Hopper")},
                        {s("employee_no"), s("E-2")}, {s("gender"), s("1")}, {s("host_id"), 1}});
    // The card kCard4567 carries facility 123, not Grace's 1, so finding her with it proves that
    // the facility was left out of the look-up.
    insert(s("badges"), {{s("id"), 200}, {s("user_id"), 2}, {s("badge_no"), s("4567")}, {s("facility_code"), s("1")},
                         {s("pin_exempt"), 0}});
    insert(s("users"), {{s("id"), 4}, {s("first_name"), s("Edsger")}, {s("last_name"), s("Dijkstra")}});
    insert(s("badges"), {{s("id"), 400}, {s("user_id"), 4}, {s("badge_no"), s("4567")}, {s("facility_code"), s("123")}});
    // Alan has both a host id and the mark of a user created here, which lets a test show which of
    // the two wins.
    insert(s("users"), {{s("id"), 3}, {s("first_name"), s("Alan")}, {s("last_name"), s("Turing")},
                        {s("partition_id"), 3}, {s("created_locally"), 1}, {s("host_id"), 2}});
    // A badge without a holder.
    insert(s("badges"), {{s("id"), 900}, {s("badge_no"), s("ORPHAN")}});
  }
};

TEST_F(HolderLookupTest, TheLookUpFollowsTheProfileAndTheSearch) {
  struct Case {
    const char* name;
    QString raw;
    qint64 searchedUser;  // -1: scanned
    bool byFacility;
    const char* barcodeColumn;
    qint64 userId;
    qint64 badgeId;
    const char* badgeNo;
  };
  // One card shows the choice: by number alone kCard4567 gives user 2 with badge 200, and with the
  // facility it gives user 4 with badge 400. A searched user goes before both the facility and the
  // configured column.
  const Case cases[] = {
      {"text read, any case", s("ada-1001"), -1, false, "", kAda, kAdaBadge, "ada-1001"},
      {"card read by number", s(kCard4567), -1, false, "", 2, 200, "4567"},
      {"card read by number and facility", s(kCard4567), -1, true, "", 4, 400, "4567"},
      {"by a users column", s("E-2"), -1, false, "employee_no", 2, 200, "E-2"},
      {"a column name with a semicolon", s("E-2"), -1, false, "employee_no;x", -1, -1, "E-2"},
      {"a column name with a blank", s("E-2"), -1, false, "employee no", -1, -1, "E-2"},
      {"unknown badge", s("NOBODY"), -1, false, "", -1, -1, "NOBODY"},
      {"a badge without a holder", s("ORPHAN"), -1, false, "", -1, -1, "ORPHAN"},
      {"NONE scanned", s("NONE"), -1, false, "", -1, -1, ""},
      {"NONE with a searched user", s("none"), 2, false, "", 2, 200, ""},
      {"searched with a badge: by badge whatever the profile", s(kCard4567), 2, true, "employee_no", 2, 200, "4567"},
      {"searched without a badge number: by id", QString(), 2, false, "", 2, 200, ""},
      {"the decoder's -1 is not a number", s("-1"), -1, false, "", -1, -1, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The profile is built anew for each case, so the facility switch or column of one case does
    // not reach the next.
    ReaderProfileModel readerProfile = profile();
    readerProfile.setLookupUserByBadgeAndFacility(c.byFacility);
    readerProfile.setBarcodeLookupField(s(c.barcodeColumn));
    BaseValidation validator;
    lookUp(validator, c.raw, readerProfile, Mode::entry, c.searchedUser, c.searchedUser != -1);
    EXPECT_EQ(validator.uao.userId, c.userId);
    EXPECT_EQ(validator.iBadgeID, c.badgeId);
    // The number kept is the one that was read, not the one stored: "ada-1001" stays in small
    // letters, and a read matched by employee_no leaves "E-2" here although badge 200 has the
    // number 4567.
    EXPECT_EQ(validator.sBadgeNo, s(c.badgeNo));
    EXPECT_EQ(validator.uao.badgeNo, s(c.badgeNo));
    if (c.userId == -1) {
      EXPECT_EQ(validator.uao.accessStatus, AccessStatus::unknownUser);
      EXPECT_EQ(validator.uao.firstName + validator.uao.lastName, s("UserUnknown"));
      EXPECT_EQ(validator.iUserID, c.searchedUser) << "a holder not found keeps the caller's id";
    } else {
      // A holder found is not yet a holder admitted; the look-up leaves the access status open for
      // the later checks.
      EXPECT_EQ(validator.uao.accessStatus, AccessStatus::notDefined);
      EXPECT_EQ(validator.iUserID, c.userId);
    }
  }
}

TEST_F(HolderLookupTest, TheRecordTakesTheHoldersValues) {
  BaseValidation validator;
  lookUp(validator, s("4567"), profile());
  const UserActivityObject& record = validator.uao;
  // The read was the bare number 4567 with no facility in it, and the result matches the facility
  // code of Grace's badge row.
  EXPECT_EQ(validator.wip->iResultFacilityCode(), 1);
  EXPECT_EQ(record.firstName, s("Grace"));
  EXPECT_EQ(record.lastName, s("Hopper"));
  EXPECT_EQ(record.employeeNo, s("E-2"));
  // The gender is inserted as the text "1" and has to arrive in the record as a number.
  EXPECT_EQ(record.gender, 1);
  EXPECT_EQ(record.hostId, 1);
  EXPECT_FALSE(record.bCreatedLocally);
  EXPECT_FALSE(record.bPinExempt);
  EXPECT_EQ(record.pin, QString());

  // Alan, found by id: no badge, so no PIN and exempt from it; a user created here has no host.
  setPartition(3);
  BaseValidation alan;
  // With no badge data to read, the id 3 alone leads to the user, and the partition has to be 3
  // for Alan to be visible at all.
  lookUp(alan, QString(), profile(), Mode::entry, 3, true);
  EXPECT_EQ(alan.uao.userId, 3);
  EXPECT_EQ(alan.uao.badgeId, -1);
  EXPECT_EQ(alan.iBadgeID, -1);
  EXPECT_TRUE(alan.uao.bPinExempt);
  EXPECT_TRUE(alan.uao.bCreatedLocally);
  // Alan's row does hold host id 2, but the mark of a user created here takes precedence and the
  // record gets -1.
  EXPECT_EQ(alan.uao.hostId, -1);
}

TEST_F(HolderLookupTest, AnInvalidBadgeIsFoundAndCarriesItsReason) {
  execute("UPDATE badges SET invalid = 'Reported lost' WHERE id = ?", {kAdaBadge});
  BaseValidation validator;
  // The look-up does not refuse an invalid badge. It finds the holder and puts the reason in
  // sInvalid, so the refusal can name both.
  lookUp(validator, s(kAdaBadgeNo), profile());
  EXPECT_EQ(validator.uao.userId, kAda);
  EXPECT_EQ(validator.sInvalid, s("Reported lost"));
}

TEST_F(HolderLookupTest, EveryLookUpKeepsToTheChosenPartition) {
  // Ada and Grace are moved to partition 3 because the four look-ups below each lead to one of
  // them.
  execute("UPDATE users SET partition_id = 3 WHERE id IN (1, 2)");
  struct LookUp {
    const char* name;
    std::function<DbRows(BaseValidation&)> run;
  };
  // The look-ups are called directly, since each has a query of its own and one that left out the
  // partition would show people of another.
  const LookUp lookUps[] = {
      {"by badge number", [](BaseValidation& v) { return v.findUserRowFromBadgeNumber(s(kAdaBadgeNo)); }},
      {"by badge and facility",
       [](BaseValidation& v) { return v.findUserRowFromBadgeNumberAndFacilityCode(s("4567"), s("1")); }},
      {"by user id", [](BaseValidation& v) { return v.findUserRowFromUserId(s("2")); }},
      {"by a users column", [](BaseValidation& v) { return v.findUserRowByBarcodeField(s("E-2"), s("employee_no")); }},
  };
  for (const LookUp& lookUp : lookUps) {
    SCOPED_TRACE(lookUp.name);
    BaseValidation validator;
    setPartition(3);
    EXPECT_EQ(lookUp.run(validator).size(), 1);
    setPartition(4);
    EXPECT_TRUE(lookUp.run(validator).isEmpty());
    // Partition 0 means no restriction: the users of partition 3 are found again.
    setPartition(0);
    EXPECT_EQ(lookUp.run(validator).size(), 1);
  }
}

TEST_F(HolderLookupTest, AConfiguredColumnIsAnIdentifierNeverSql) {
  BaseValidation validator;
  // Passes the pattern but is no column: the look-up fails instead of comparing with a text.
  EXPECT_THROW(validator.findUserRowByBarcodeField(s("E-2"), s("no_such_column")), DatabaseException);
  // Would select every user as SQL; as a name it is refused before any query.
  EXPECT_TRUE(validator.findUserRowByBarcodeField(s("x"), s("1=1 OR employee_no")).isEmpty());
  // The double quote would end a quoted name and the two dashes would turn the rest of the query
  // into a comment, so the name is refused and the result is empty.
  EXPECT_TRUE(validator.findUserRowByBarcodeField(s("x"), s("id\"--")).isEmpty());
}

TEST_F(HolderLookupTest, DatesOfTheHolder) {
  execute("UPDATE users SET start_date = NULL, end_date = '' WHERE id = ?", {kAda});
  execute("UPDATE badges SET activation_date = '2024-03-01 08:30:00', expiration_date = NULL WHERE id = ?",
          {kAdaBadge});
  ReaderProfileModel readerProfile = profile();
  BaseValidation validator;
  lookUp(validator, s(kAdaBadgeNo), readerProfile);
  // Absent: long ago; empty: far ahead.
  EXPECT_EQ(validator.dStartDate.date(), QDate(1900, 1, 1));
  EXPECT_EQ(validator.dEndDate.date(), QDate(2199, 1, 1));
  EXPECT_EQ(validator.dActivationDate, QDateTime(QDate(2024, 3, 1), QTime(8, 30), Qt::UTC));
  // The expiration is NULL like the start date, yet it comes out far ahead. The default depends on
  // the end of the period it stands for, so a missing limit leaves the badge valid instead of
  // shutting it out.
  EXPECT_EQ(validator.dExpirationDate, QDateTime(QDate(2199, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(AutoEntryExitTest, ExitFromTheDoorsZoneTwoElseEntry) {
  KTRDoor door(5, QStringLiteral("Lab door"));
  door.z1id = 1;
  door.z2id = 2;
  KTRDoor withoutZoneTwo(6, QStringLiteral("Gate"));
  withoutZoneTwo.z1id = 1;
  struct Case {
    qint64 currentZone;
    // This is a reference, so both doors have to be declared before the table and outlive it.
    const KTRDoor& door;
    Mode mode;
  };
  // A holder in zone 2 of the first door leaves and one in zone 1 enters. The zone -1 means no
  // known zone, and at a door without a zone two it must not count as a match, or a newcomer would
  // be taken for someone leaving.
  const Case cases[] = {
      {2, door, Mode::exit},           {1, door, Mode::entry}, {-1, door, Mode::entry},
      {-1, withoutZoneTwo, Mode::entry}, {1, withoutZoneTwo, Mode::entry},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseValidation::autoEntryExitMode(c.currentZone, c.door), c.mode) << c.currentZone << " " << c.door.id;
  }
}

TEST_F(HolderLookupTest, PreparationTakesTheReaderAndTheDoor) {
  BaseValidation entry;
  entry.prepare(s("raw"), -1, Mode::entry);
  EXPECT_EQ(entry.iReaderID, kOwnReader);
  EXPECT_EQ(entry.iDoorID, kDoor);
  EXPECT_EQ(entry.sRawBadgeData, s("raw"));
  BaseValidation verification;
  verification.prepare(s("raw"), 7, Mode::verification);
  // A verification takes place at no door, so the door id stays -1 while the caller's user id is
  // taken over as given.
  EXPECT_EQ(verification.iDoorID, -1);
  EXPECT_EQ(verification.iUserID, 7);
  // The reader's own id comes from this preference. When it is missing, preparation goes on with
  // -1 and does not fail.
  run(prefs().remove(s("server_device_id")));
  BaseValidation unknownReader;
  unknownReader.prepare(s("raw"), -1, Mode::entry);
  EXPECT_EQ(unknownReader.iReaderID, -1);
}

}  // namespace
}  // namespace ktr
