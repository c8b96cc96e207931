// Every statement of a decision is a search by key: none scans a table that grows with the
// people, badges, memberships and activities of a site. The statements are the ones a full
// decision really runs, recorded on their way to the database, then planned with their own
// arguments.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <memory>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/validation/event_validation.h"
#include "keltrin2/validation/tests/validation_test_world.h"

namespace ktr {
namespace {

using namespace validation_testing;

// Swaps the application's database for one that notes raw SQL with its arguments, runs real
// validation calls through it, then has SQLite explain what was noted. The swap is made by
// installing a demo mode whose database is the recorder; the recorder forwards to the fixture's
// database, so the calls still see real rows and can reach their later queries. The order matters:
// rows and preferences first, then install, the calls, install(nullptr), and only then the plans.
// Each test runs once for partition 0 and once for partition 3.
struct Statement {
  QString sql;
  DbArgs arguments;
};

// Passes everything to the database underneath and notes each statement with its arguments.
class RecordingDatabase final : public DatabaseInterface {
 public:
  explicit RecordingDatabase(DatabaseInterface& inner) : inner_(inner) {}
  QList<Statement> statements;

  DbRows rawQuery(const QString& sql, const DbArgs& arguments) override {
    note(sql, arguments);
    return inner_.rawQuery(sql, arguments);
  }
  DbRows queryOnly(const QString& sql, const DbArgs& arguments) override {
    note(sql, arguments);
    return inner_.queryOnly(sql, arguments);
  }
  // Inserts are forwarded without a note, so they are neither planned nor counted among the
  // statements.
  qint64 rawInsert(const QString& sql, const DbArgs& arguments) override { return inner_.rawInsert(sql, arguments); }
  int rawUpdate(const QString& sql, const DbArgs& arguments) override {
    note(sql, arguments);
    return inner_.rawUpdate(sql, arguments);
  }
  int rawDelete(const QString& sql, const DbArgs& arguments) override {
    note(sql, arguments);
    return inner_.rawDelete(sql, arguments);
  }
  // Calls that name a table instead of giving SQL are passed on without a note, as there is no
  // statement text at this point to explain. The same goes for insert, update and remove below.
  DbRows query(const QString& table, const QStringList& columns, const QString& where,
               const DbArgs& whereArgs) override {
    return inner_.query(table, columns, where, whereArgs);
  }
  qint64 insert(const QString& table, const DbRow& values) override { return inner_.insert(table, values); }
  int update(const QString& table, const DbRow& values, const QString& where, const DbArgs& whereArgs) override {
    return inner_.update(table, values, where, whereArgs);
  }
  int remove(const QString& table, const QString& where, const DbArgs& whereArgs) override {
    return inner_.remove(table, where, whereArgs);
  }
  void execute(const QString& sql) override { inner_.execute(sql); }
  // The batch handed out is the inner database's own, so whatever runs through it bypasses note().
  // Bulk inserts behave alike.
  std::unique_ptr<BatchInterface> batch() override { return inner_.batch(); }
  std::unique_ptr<BulkInsertInterface> bulkInsert(const QString& table, const QStringList& columns,
                                                  DbConflictAlgorithm conflictAlgorithm) override {
    return inner_.bulkInsert(table, columns, conflictAlgorithm);
  }
  // The action gets a Recorder in place of the real transaction, so statements inside it land in
  // the same list, in call order. The Recorder lives on the stack for the length of the action,
  // which must not keep the reference afterwards. Beginning and ending the transaction stays with
  // the inner database.
  void transaction(const std::function<void(TransactionInterface&)>& action) override {
    inner_.transaction([&](TransactionInterface& transaction) {
      Recorder recorder(*this, transaction);
      action(recorder);
    });
  }
  bool inTransaction() override { return inner_.inTransaction(); }
  // Opening and closing do nothing here: the fixture's database is already in use and belongs to
  // the fixture, which still needs it for planning after the calls.
  QCoro::Task<void> open(CreateHook, UpgradeHook, DbParams) override { co_return; }
  bool databaseExists(const QString& path) override { return inner_.databaseExists(path); }
  void close() override {}

 private:
  class Recorder final : public TransactionInterface {
   public:
    Recorder(RecordingDatabase& owner, TransactionInterface& inner) : owner_(owner), inner_(inner) {}
    DbRows rawQuery(const QString& sql, const DbArgs& arguments) override {
      owner_.note(sql, arguments);
      return inner_.rawQuery(sql, arguments);
    }
    int rawUpdate(const QString& sql, const DbArgs& arguments) override {
      owner_.note(sql, arguments);
      return inner_.rawUpdate(sql, arguments);
    }

   private:
    RecordingDatabase& owner_;
    TransactionInterface& inner_;
  };

  // Repeats are kept in the order they ran; the first test skips them when it plans.
  void note(const QString& sql, const DbArgs& arguments) { statements.append({sql, arguments}); }

  // Not owned: the inner database must outlive the recorder.
  DatabaseInterface& inner_;
};

// The application's database reached through the recorder, as demo mode reaches its own.
class RecordingDemoMode final : public DemoModeState {
 public:
  explicit RecordingDemoMode(DatabaseInterface& inner) : database_(inner) {}
  // Reports demo mode as on from the moment of installing, without waiting for determine() or
  // openDatabase(); the recorder is ready once the constructor is done.
  bool isEnabled() const override { return true; }
  // Points into this object, so it is valid only while the demo mode lives. The tests hold their
  // own shared pointer, which lets them read the statements after uninstalling it.
  DatabaseInterface* database() override { return &database_; }
  QCoro::Task<bool> determine() override { co_return true; }
  QCoro::Task<void> openDatabase() override { co_return; }
  RecordingDatabase& recorder() { return database_; }

 private:
  RecordingDatabase database_;
};

// Tables that stay small whatever the site's size, a scan of one is a few pages; and the one
// row a SELECT of sub-queries stands on (SCAN CONSTANT ROW), which is no table.
const QSet<QString> kSmallTables = {s("doors"), s("CONSTANT")};

// The parameter is the partition handed to setPartition: 0 or 3.
class QueryPlanTest : public ValidationTest, public ::testing::WithParamInterface<qint64> {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    insert(s("groups_zones"), {{s("group_id"), kGroup}, {s("zone_id"), kLab}, {s("timezone_id"), 60}});
    insert(s("users_zones"), {{s("user_id"), kAda}, {s("zone_id"), kLobby}, {s("timezone_id"), 60}});
    insert(s("groups_readers"), {{s("group_id"), kGroup}, {s("reader_id"), kOwnReader}, {s("timezone_id"), 60}});
    insert(s("groups_readers"), {{s("group_id"), kGroup}, {s("reader_id"), kEntryReader}, {s("timezone_id"), 60}});
    // Schedule 60 hangs on the group's zone, Ada's zone and both readers, but it covers only
    // Wednesday from 20:00 to 23:00. Schedule 61 below covers 08:00 to 17:00 of the same weekday
    // and is tied to Ada alone.
    insert(s("timezones"), {{s("id"), 60}, {s("name"), s("Nights")}, {s("enable_date_ranges"), 1}});
    insert(s("timezone_intervals"), {{s("timezone_id"), 60}, {s("start_time"), s("2000-01-01 20:00:00")},
                                     {s("end_time"), s("2000-01-01 23:00:00")}, {s("wednesday"), 1}});
    insert(s("timezone_dates"), {{s("timezone_id"), 60}, {s("start_date"), s("2024-01-01 00:00:00")},
                                 {s("end_date"), s("2024-12-31 00:00:00")}});
    // Only Ada's own schedule holds now: the time rule asks every other one first.
    insert(s("timezones"), {{s("id"), 61}, {s("name"), s("Office")}});
    insert(s("timezone_intervals"), {{s("timezone_id"), 61}, {s("start_time"), s("2000-01-01 08:00:00")},
                                     {s("end_time"), s("2000-01-01 17:00:00")}, {s("wednesday"), 1}});
    insert(s("timezones_users"), {{s("user_id"), kAda}, {s("timezone_id"), 61}});
    insert(s("holidays"), {{s("id"), 30}, {s("start_date"), s("2024-01-01 00:00:00")},
                           {s("end_date"), s("2024-01-02 00:00:00")}});
    insert(s("groups_holidays"), {{s("group_id"), kGroup}, {s("holiday_id"), 30}});
    insert(s("udfs"), {{s("id"), 7}, {s("name"), s("Induction")}});
    // Field 7 serves twice: the check_udf_expiry_fields preference lists it, and the profile's
    // check-date field names it as UDF7. Its date at the end of 2030 lies far beyond the others
    // here, so neither use turns the decision into a refusal.
    insert(s("users_udfs"), {{s("user_id"), kAda}, {s("udf_id"), 7}, {s("value"), s("12/31/2030 11:59:00 PM")}});
    insert(s("users_last_zone"), {{s("user_id"), kAda}, {s("zone_id"), kLobby},
                                  {s("current_zone_timestamp"), s("2024-03-13 08:00:00")}});
    // A limit gives the occupancy rule something to count against, and 100 leaves room for Ada.
    execute("UPDATE zones SET max_occupancy = 100");
    // Matches the parameter 3, so the users are found with one partition chosen as well as with
    // all of them.
    execute("UPDATE users SET partition_id = 3");
    run(prefs().setString(s("check_udf_expiry_fields"), s("7;8")));
    setPartition(GetParam());
  }
};

TEST_P(QueryPlanTest, EveryStatementOfADecisionSearchesByKey) {
  auto demo = std::make_shared<RecordingDemoMode>(db());
  RecordingDatabase& recorder = demo->recorder();
  DemoModeState::install(demo);

  // A decision with every rule switched on, the checks around it and the move that follows a
  // grant. The time rule has to go all the way to the user's own schedules.
  const QString methods =
      s("user_start_end_date;badge_activation_expiration_date;zones;readers;door_reader;group_user_expiration_date;"
        "holidays;times;time_warnings;facility_codes(12);check_date;zone_max_occupancy;user_access_count;"
        "pin_check;pin_uses_reader_setting");
  const QString counting = s(R"({"enabled":true,"access_type":2,"max_access_count":5})");
  ReaderProfileModel readerProfile = profile();
  readerProfile.setVerificationMethods(methods);
  readerProfile.setCheckDateField(s("Induction (UDF7)"));
  BaseValidation validator;
  // Must come first: it fills in the user, the door and the record that the later calls read.
  lookUp(validator, s(kAdaBadgeNo), readerProfile);
  ASSERT_EQ(validator.uao.userId, kAda);
  // The two zones are set by hand: the one Ada was last recorded in and the one on the door's z2id
  // side. Whether they are equal is what the anti-passback call below is told.
  validator.iCurrentZoneID = database_helper::findUserZoneID(validator.iUserID);
  validator.uao.zoneId = database_helper::findDoorByID(validator.iDoorID).z2id;
  ValidationConfig config = BaseValidation::getValidationConfig(readerProfile);
  config.antiPassBackEnabled = true;
  config.hardAntiPassBackInterval = 5;
  validator.processAntiPassBackValidation(validator.uao, config,
                                          database_helper::findLastActivityTime(validator.iUserID),
                                          validator.iCurrentZoneID == validator.uao.zoneId);
  validator.verifyUserPermission(methods, Mode::entry, 12, readerProfile, counting, {});
  // Stops the test on a refusal, because rules after the refusing one might not have run and their
  // statements would be absent from the list.
  ASSERT_EQ(validator.uao.accessStatus, AccessStatus::accessGranted) << name(validator.uao.accessStatus).toStdString();
  validator.finishPermissionCheck(readerProfile, methods);
  validator.uao.doorId = validator.iDoorID;
  validator.isCheckingPinForUserAndDoor(validator.uao, methods);
  validator.processUserAccessCountValidation(validator.uao, counting);
  database_helper::updateUsersLastZone(validator.iUserID, validator.uao.zoneId);
  // The other look-ups, permissions and checks a scan can take.
  validator.findUserRowFromBadgeNumberAndFacilityCode(s(kAdaBadgeNo), s("12"));
  validator.findUserRowFromUserId(s("1"));
  validator.findUserRowByBarcodeField(s("E-1"), s("employee_no"));
  validator.userHasPermissionForReader(kAda, kOwnReader);
  validator.userHasPermissionForVehicleType(kAda, 3);
  validator.checkUserAccessCount(kAda, counting);
  validator.getDoorNameFromBadgeScanAndSetID();
  validator.checkIsVehicleScan(s("TRK-1"));
  validator.getUserFingerPrints(kAda);
  // An event's rules (every membership asked, Ada is on no list), and a badge login's.
  EventValidation event;
  event.prepare(s(kAdaBadgeNo), -1, Mode::events);
  event.userHasPermissionForEvent(kAda, 7);
  event.getEventLastTimestamp(kAda, 7);
  event.getEventMaxScanValidation(7);
  event.getEventCurrentScanCount(7);
  // Both values of the flag are tried, so the SQL that either one leads to gets planned.
  database_helper::checkUserLogin(kAda, true);
  database_helper::checkUserLogin(kAda, false);
  database_helper::isUserHandHeldAdmin(kAda);
  // Uninstalled before planning, so the EXPLAIN queries stay out of the list that is being walked.
  DemoModeState::install(nullptr);

  QStringList planned;
  int searches = 0;
  // Captures the first word after SCAN: "SCAN doors" gives doors, "SCAN CONSTANT ROW" gives
  // CONSTANT. A scan along an index also begins with SCAN, so walking a large table's whole index
  // fails too.
  static const QRegularExpression scanOf(s(R"(^SCAN (\w+))"));
  for (const Statement& statement : recorder.statements) {
    // Compared by text alone: a statement that ran several times is planned once, with the
    // arguments of its first run.
    if (planned.contains(statement.sql)) continue;
    planned << statement.sql;
    QStringList plan;
    for (const DbRow& row : select(s("EXPLAIN QUERY PLAN ") + statement.sql, statement.arguments)) {
      plan << row.value(s("detail")).toString();
    }
    for (const QString& step : plan) {
      if (step.startsWith(QLatin1String("SEARCH"))) ++searches;
      const QRegularExpressionMatch scan = scanOf.match(step);
      // Steps that are not scans pass. The message prints the statement with its full plan, which
      // is why the plan is collected before its steps are checked.
      EXPECT_TRUE(!scan.hasMatch() || kSmallTables.contains(scan.captured(1)))
          << statement.sql.toStdString() << "\n  " << plan.join(s("\n  ")).toStdString();
    }
  }
  // The decision really ran its statements: the look-up, the rules and the checks.
  EXPECT_GE(planned.size(), 30) << planned.join(s("\n")).toStdString();
  // Each fragment must occur in exactly one distinct statement. None means that the look-up never
  // ran; two means that the fragment no longer singles it out. Rewording one of these queries
  // means changing its fragment here.
  for (const char* table : {"FROM user_access_count", "FROM users_last_zone WHERE zone_id", "FROM udfs u",
                            "FROM users_udfs WHERE", "FROM timezones_users", "JOIN events_users",
                            "JOIN events_companies", "JOIN events_groups", "FROM event_activities WHERE user_id",
                            "COUNT(DISTINCT user_id) FROM event_activities", "FROM events WHERE id",
                            "allows_reader_login", "roles.can_login", "SELECT is_admin"}) {
    EXPECT_EQ(planned.filter(s(table)).size(), 1) << table;
  }
  // A total, not a check of each statement: one with three searches makes up for two with none.
  EXPECT_GE(searches, planned.size());
}

// SQLite reports a temporary B-tree in the plan when it has to sort rows itself instead of reading
// them in the order of an index or key.
TEST_P(QueryPlanTest, TheEventListReadsAPageInTheOrderOfItsKey) {
  auto demo = std::make_shared<RecordingDemoMode>(db());
  DemoModeState::install(demo);
  database_helper::getEvents(2);
  DemoModeState::install(nullptr);
  // The list must come from a single statement, and first() below needs one to exist.
  ASSERT_EQ(demo->recorder().statements.size(), 1);
  const Statement& page = demo->recorder().statements.first();
  QStringList plan;
  for (const DbRow& row : select(s("EXPLAIN QUERY PLAN ") + page.sql, page.arguments)) {
    plan << row.value(s("detail")).toString();
  }
  // The list walks the events by their key, which a page of them needs; it never sorts them all.
  EXPECT_FALSE(plan.join(s("\n")).contains(s("TEMP B-TREE"))) << plan.join(s("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Partitions, QueryPlanTest, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<qint64>& param) {
                           // These become the ends of the test names, where GoogleTest accepts no
                           // spaces or punctuation and needs each name to be unique.
                           return std::string(param.param == 0 ? "AllPartitions" : "OnePartition");
                         });

}  // namespace
}  // namespace ktr
