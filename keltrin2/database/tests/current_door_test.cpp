// The reader's current door and verification zone, on a real database and preference store.

#include <gtest/gtest.h>

#include "keltrin2/database/current_location.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

class CurrentDoorTest : public app_testing::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    insert(s("zones"), {{s("id"), 1}, {s("name"), s("Street")}});
    insert(s("zones"), {{s("id"), 2}, {s("name"), s("Lobby")}});
    insert(s("doors"), {{s("id"), 7}, {s("name"), s("Main Gate")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
    insert(s("doors"), {{s("id"), 8}, {s("name"), s("Dock")}});
  }

  // The preference store as the next run of the program reads it from its file.
  void restartPreferences() {
    ASSERT_TRUE(run(prefs().flush()));
    prefs().reset();
    prefs().setCollaborators({folder_.filePath(s("prefs.json")), secureStore_});
    run(prefs().init());
  }

  static qint64 rowsIn(DatabaseInterface& database, const QString& table) {
    return DatabaseInterface::firstIntValue(database.rawQuery(s("SELECT COUNT(*) FROM ") + table)).value_or(-1);
  }
};

TEST_F(CurrentDoorTest, WithoutAStoredDoorTheProfilesDoorStandsIn) {
  run(prefs().setInt(s("door_id"), 8));
  EXPECT_EQ(getCurrentDoorId(), 8);
  run(prefs().setInt(s("current_door_id"), 0));
  EXPECT_EQ(getCurrentDoorId(), 8);
  run(prefs().setInt(s("current_door_id"), 7));
  EXPECT_EQ(getCurrentDoorId(), 7);

  const KTRDoor door = getCurrentDoor();
  EXPECT_EQ(door.id, 7);
  EXPECT_EQ(door.name, s("Main Gate"));
  EXPECT_EQ(door.z1id, 1);
  EXPECT_EQ(door.z1name, s("Street"));
  EXPECT_EQ(door.z2id, 2);
  EXPECT_EQ(door.z2name, s("Lobby"));

  run(prefs().setInt(s("current_door_id"), 99));
  EXPECT_EQ(getCurrentDoor(), KTRDoor());
}

TEST_F(CurrentDoorTest, ChangingTheDoorStoresItAndQueuesTheChangeInTheReadersDirection) {
  Model::instance().readerDirectionIsEntry = false;
  run(setCurrentDoor(KTRDoor(8, s("Dock"))));
  EXPECT_EQ(prefs().getInt(s("current_door_id")), 8);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Dock"));

  const DbRows queued = select(s("SELECT request, door_id, status, message_content, enter_exit FROM activity_queue"));
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued[0].value(s("request")).toString(), s("UPDATE_READER"));
  EXPECT_EQ(queued[0].value(s("door_id")).toLongLong(), 8);
  EXPECT_EQ(queued[0].value(s("status")).toString(), s("99"));
  EXPECT_EQ(queued[0].value(s("message_content")).toString(), s("Door Changed: Dock"));
  EXPECT_EQ(queued[0].value(s("enter_exit")).toLongLong(), 0);  // exit
  EXPECT_EQ(rowsIn(db(), s("activity_log")), 1);
}

TEST_F(CurrentDoorTest, InDemoModeTheChangeGoesIntoTheDemoHistoryOnly) {
  DatabaseFfi& demo = enterDemoMode();
  run(setCurrentDoor(KTRDoor(7, s("Main Gate"))));
  EXPECT_EQ(prefs().getInt(s("current_door_id")), 7);
  EXPECT_EQ(rowsIn(db(), s("activity_queue")), 0);
  EXPECT_EQ(rowsIn(db(), s("activity_log")), 0);
  EXPECT_EQ(rowsIn(demo, s("activity_queue")), 0);
  const DbRows logged = demo.rawQuery(s("SELECT request, door_id, status, message_content, timestamp FROM activity_log"));
  ASSERT_EQ(logged.size(), 1);
  EXPECT_EQ(logged[0].value(s("request")).toString(), s("UPDATE_READER"));
  EXPECT_EQ(logged[0].value(s("message_content")).toString(), s("Door Changed: Main Gate"));
  EXPECT_TRUE(logged[0].value(s("timestamp")).toString().endsWith(QLatin1Char('Z')));
}

TEST_F(CurrentDoorTest, ADoorFromTheServerBecomesCurrentOnceWithoutAReport) {
  run(prefs().setInt(s("current_door_id"), 8));
  EXPECT_EQ(run(reconcileDoorFromReaderProfile(7)), 7);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Main Gate"));
  EXPECT_EQ(prefs().getInt(s("last_known_server_door_id")), 7);

  // The operator picks another door; the server keeps sending 7, which is no longer news.
  run(prefs().setInt(s("current_door_id"), 8));
  EXPECT_EQ(run(reconcileDoorFromReaderProfile(7)), 8);
  // A door the database does not know becomes current without a name.
  EXPECT_EQ(run(reconcileDoorFromReaderProfile(42)), 42);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Main Gate"));
  EXPECT_EQ(run(reconcileDoorFromReaderProfile(0)), 42);
  EXPECT_EQ(rowsIn(db(), s("activity_queue")), 0);
}

TEST_F(CurrentDoorTest, VerificationZoneIsThePreferencesChoice) {
  insert(s("zones"), {{s("id"), 5}, {s("name"), s("Vault")}});
  EXPECT_EQ(getCurrentVerificationZoneId(), -1);
  EXPECT_FALSE(getCurrentVerificationZone().has_value());
  setCurrentVerificationZoneId(5);
  EXPECT_EQ(getCurrentVerificationZoneId(), 5);
  EXPECT_EQ(getCurrentVerificationZone(), (KTRZone{5, s("Vault")}));
  setCurrentVerificationZoneId(0);
  EXPECT_FALSE(getCurrentVerificationZone().has_value());
}

// The door list stores the chosen door, then announces it; the current-door line re-reads the
// door when told, and the next run of the program starts with it.
TEST_F(CurrentDoorTest, AChosenDoorIsAnnouncedAndSurvivesARestart) {
  QList<KTRDoor> heard;
  auto line = DoorChangeStream::instance().doorChangeStream().listen([&](qint64 doorId) {
    EXPECT_EQ(getCurrentDoorId(), doorId);
    heard << getCurrentDoor();
  });
  run(setCurrentDoor(KTRDoor(7, s("Main Gate"))));
  DoorChangeStream::instance().setDoorId(7);
  app_testing::processEvents();
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0].name, s("Main Gate"));
  EXPECT_EQ(heard[0].z2name, s("Lobby"));

  restartPreferences();
  EXPECT_EQ(getCurrentDoorId(), 7);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Main Gate"));
}

// The page base reconciles the profile's door and announces the result.
TEST_F(CurrentDoorTest, TheServersDoorIsAnnouncedAndRememberedAcrossARestart) {
  QList<qint64> heard;
  auto line = DoorChangeStream::instance().doorChangeStream().listen([&](qint64 doorId) { heard << doorId; });
  DoorChangeStream::instance().setDoorId(run(reconcileDoorFromReaderProfile(8)));
  app_testing::processEvents();
  EXPECT_EQ(heard, QList<qint64>{8});

  // The server still names door 8 after a restart: the operator's later choice of 7 stays.
  run(prefs().setInt(s("current_door_id"), 7));
  restartPreferences();
  EXPECT_EQ(run(reconcileDoorFromReaderProfile(8)), 7);
  EXPECT_EQ(getCurrentDoor().name, s("Main Gate"));
}

// The zone list stores the zone without waiting for the file, then announces it; the zone line
// finds it at once, and it is on disk for the next run.
TEST_F(CurrentDoorTest, AChosenVerificationZoneIsAnnouncedAndSurvivesARestart) {
  insert(s("zones"), {{s("id"), 5}, {s("name"), s("Vault")}});
  QList<std::optional<KTRZone>> heard;
  auto line = ZoneChangeStream::instance().zoneChangeStream().listen([&](qint64) {
    heard << getCurrentVerificationZone();
  });
  setCurrentVerificationZoneId(5);
  ZoneChangeStream::instance().setCurrentZone(5);
  app_testing::processEvents();
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0], (KTRZone{5, s("Vault")}));

  restartPreferences();
  EXPECT_EQ(getCurrentVerificationZoneId(), 5);
  // A zone deleted by a synchronisation is no zone, whatever the preference says.
  db().execute(s("DELETE FROM zones WHERE id = 5"));
  EXPECT_FALSE(getCurrentVerificationZone().has_value());
}

}  // namespace
}  // namespace ktr
