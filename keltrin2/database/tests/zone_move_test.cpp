// A person's move between zones and the zone counters change together or not at all, even when
// the process dies in the middle of a move.

#include <gtest/gtest.h>

#include <random>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/test_support/crash_victim.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

constexpr int kPeople = 12;
constexpr int kZones = 4;

class ZoneMoveCrashTest : public app_testing::AppDatabaseTest {
 protected:
  // Zones whose counter differs from the number of people whose last zone they are.
  static QStringList inconsistentZones() {
    QStringList zones;
    for (const DbRow& row : select(s("SELECT zones.id, zones.zone_occupancy, "
                                     "(SELECT COUNT(*) FROM users_last_zone WHERE zone_id = zones.id) AS people "
                                     "FROM zones ORDER BY zones.id"))) {
      if (row.value(s("zone_occupancy")).toLongLong() != row.value(s("people")).toLongLong()) {
        zones << s("zone %1: counter %2, people %3")
                     .arg(row.value(s("id")).toLongLong())
                     .arg(row.value(s("zone_occupancy")).toLongLong())
                     .arg(row.value(s("people")).toLongLong());
      }
    }
    return zones;
  }
};

TEST_F(ZoneMoveCrashTest, KilledMidMoveLeavesTheCountersMatchingThePeople) {
  for (int zone = 1; zone <= kZones; ++zone) insert(s("zones"), {{s("id"), zone}, {s("zone_occupancy"), 0}});
  const QString password = run(retrievePassword(*secureStore_, s("db_password"), true));
  DatabaseUtils::instance().reset();  // the helper owns the file while it runs

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> runTimeMs(2, 40);
  for (int round = 0; round < 12; ++round) {
    // Killed at a moment of its own each round, in the middle of whatever move it is making.
    const auto failure = app_testing::runAndKill(
        s(KELTRIN_ZONE_MOVE_HELPER_PATH),
        {programData_.path(), password, QString::number(kPeople), QString::number(kZones)},
        static_cast<unsigned long>(runTimeMs(random)));
    ASSERT_FALSE(failure) << *failure;
  }

  DatabaseUtils::instance().setCollaborators({secureStore_, {}});
  loadDatabase();
  EXPECT_EQ(select(s("PRAGMA integrity_check"))[0].value(s("integrity_check")).toString(), s("ok"));
  EXPECT_GT(select(s("SELECT 1 FROM users_last_zone")).size(), 0);
  EXPECT_TRUE(inconsistentZones().isEmpty()) << inconsistentZones().join(s("; ")).toStdString();
}

}  // namespace
}  // namespace ktr
