// A person's move between zones and the zone counters change together or not at all, even when
// the process dies in the middle of a move.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <future>
#include <random>
#include <thread>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/test_support/crash_victim.h"
#include "ktr_server_sync/database/database_ffi.h"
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

// A move recorded while another connection of the same file writes (the synchronisation's, with
// the people of a site) waits for that write and is kept, whether it is a transaction of its
// own or one of a group's records.
struct BesideAWriter {
  const char* name;
  std::function<void(qint64 person, qint64 zone)> record;
};

class ZoneMoveBesideAWriterTest : public app_testing::AppDatabaseTest,
                                  public ::testing::WithParamInterface<BesideAWriter> {};

TEST_P(ZoneMoveBesideAWriterTest, TheMoveWaitsForTheWriterAndIsKept) {
  constexpr qint64 kPerson = 7;
  for (int zone = 1; zone <= 2; ++zone) insert(s("zones"), {{s("id"), zone}, {s("zone_occupancy"), 0}});
  database_helper::updateUsersLastZone(kPerson, 1);

  // The other connection holds its write until this thread has waited for it at least once, or
  // has given up without waiting (then the move is already lost).
  std::atomic<bool> recorded = false;
  std::promise<void> holding;
  const DatabaseFfi::SiblingSpec spec = DatabaseUtils::instance().workerConnectionSpec();
  std::thread writer([&] {
    std::unique_ptr<DatabaseFfi> other = DatabaseFfi::openSibling(spec);
    other->execute(s("BEGIN IMMEDIATE"));
    other->rawInsert(s("INSERT INTO users (id, first_name) VALUES (?, ?)"), {900001, s("Synchronised")});
    const quint64 waitsBefore = SqliteConnection::lockWaits();
    holding.set_value();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SqliteConnection::lockWaits() == waitsBefore && !recorded && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other->execute(s("COMMIT"));
  });
  holding.get_future().wait();
  GetParam().record(kPerson, 2);
  recorded = true;
  writer.join();

  const auto number = [](const QString& sql, const DbArgs& arguments = {}) -> std::optional<qint64> {
    const DbRows rows = select(sql, arguments);
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().values().value(0).toLongLong();
  };
  EXPECT_EQ(number(s("SELECT zone_id FROM users_last_zone WHERE user_id = ?"), {kPerson}), 2);
  EXPECT_EQ(number(s("SELECT zone_occupancy FROM zones WHERE id = 1")), 0);
  EXPECT_EQ(number(s("SELECT zone_occupancy FROM zones WHERE id = 2")), 1);
  // The other connection's write is there too.
  EXPECT_EQ(select(s("SELECT 1 FROM users WHERE id = 900001")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, ZoneMoveBesideAWriterTest,
    ::testing::Values(BesideAWriter{"Alone", [](qint64 person, qint64 zone) {
                                      database_helper::updateUsersLastZone(person, zone);
                                    }},
                      BesideAWriter{"AmongAGroupsRecords",
                                    [](qint64 person, qint64 zone) {
                                      database_helper::WriteTransaction writes;
                                      database_helper::updateUsersLastZone(person, zone);
                                      writes.commit();
                                    }}),
    [](const ::testing::TestParamInfo<BesideAWriter>& entry) { return std::string(entry.param.name); });

}  // namespace
}  // namespace ktr
