// The plain records built from rows, and the process-wide Model.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "keltrin2/common/clock.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/base_model.h"
#include "keltrin2/model/events_info.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/vehicle_model.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using ktr::s;

TEST(RecordsTest, DoorFromARowTakesMissingValuesAsNone) {
  // The expected door sets only the first zone, so the comparison also proves that the absent
  // second zone keeps its defaults.
  KTRDoor expected(4, s("Gate"));
  expected.z1id = 1;
  expected.z1name = s("Out");
  EXPECT_EQ(KTRDoor::fromMap({{s("id"), 4}, {s("name"), s("Gate")}, {s("z1id"), 1}, {s("z1name"), s("Out")}}), expected);
  // A row without any column gives the same door as the default constructor, and id -1 marks it as
  // no door.
  const KTRDoor none = KTRDoor::fromMap({});
  EXPECT_EQ(none, KTRDoor());
  EXPECT_EQ(none.id, -1);
  EXPECT_EQ(none.z2id, -1);
  const KTRDoor byHand(9, s("Dock"));
  EXPECT_EQ(byHand.z1id, -1);
  EXPECT_EQ(byHand.z2id, -1);
}

TEST(RecordsTest, ZoneAndPickerItemsFromRows) {
  // A zone id stored as text is still read as a number, and the extra `zone_outside` column has no
  // effect on the record.
  EXPECT_EQ(KTRZone::fromMap({{s("id"), s("7")}, {s("name"), s("Lab")}, {s("zone_outside"), 1}}),
            (KTRZone{7, s("Lab")}));
  // An id that is not a number becomes -1 and does not throw, unlike the event and vehicle records
  // further down.
  EXPECT_EQ(KTRZone::fromMap({{s("id"), s("x")}}), (KTRZone{-1, {}}));
  // Picker items keep their id as text, so the integer 5 becomes "5".
  EXPECT_EQ(BaseModel::fromMap({{s("id"), 5}, {s("name"), s("Staff")}}), (BaseModel{s("5"), s("Staff")}));
  EXPECT_EQ(BaseModel::fromMap({{s("id"), 5}}), (BaseModel{s("5"), {}}));
}

TEST(RecordsTest, ValidationRecordStartsEmptyAndWarnsOnlyWithAText) {
  UserActivityObject activity;
  EXPECT_EQ(activity.mode, Mode::none);
  EXPECT_EQ(activity.userId, -1);
  EXPECT_EQ(activity.zoneId, -1);
  EXPECT_EQ(activity.accessStatus, AccessStatus::notDefined);
  EXPECT_EQ(activity.validationStatus, ValidationStatus::NOT_VALIDATED);
  EXPECT_EQ(activity.readerLogoutStatus, ReaderLogoutStatus::NONE);
  // The picture starts as no value at all, which is different from an empty picture.
  EXPECT_FALSE(activity.picture.has_value());
  EXPECT_FALSE(activity.bHasWarning());
  // Blank characters alone are no warning, so a message made of spaces and tabs must not raise
  // one.
  activity.checkDateMessage = s("  \t");
  EXPECT_FALSE(activity.bHasWarning());
  activity.checkDateMessage = s("Soft anti-passback");
  EXPECT_TRUE(activity.bHasWarning());
}

TEST(RecordsTest, ValidationStatusNamesReadBack) {
  for (const ValidationStatus status :
       {ValidationStatus::NOT_VALIDATED, ValidationStatus::DOOR_CHANGED, ValidationStatus::DEFERRED_ZONE_SELECTION}) {
    // Going from status to name and back catches a name that the two directions spell differently.
    EXPECT_EQ(validationStatusFromName(name(status)), status);
  }
  EXPECT_EQ(name(ValidationStatus::ACCESS_GRANTED_WITH_WARNING), s("ACCESS_GRANTED_WITH_WARNING"));
  // The lookup is case sensitive: the lower-case spelling gives no value, so callers must handle
  // an empty optional.
  EXPECT_FALSE(validationStatusFromName(s("access_granted")).has_value());
}

// Fixes the time zone and the current time, because whether an event has ended, and how its times
// are shown, depends on both. Each is process-wide state, so `TearDown` undoes them for the tests
// that follow.
class EventsInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old zone has to be saved before the next line overwrites it.
    previousTz_ = qgetenv("TZ");
    qputenv("TZ", "UTC0");
    // Noon on 1 May 2024 lies before the end of the "Gala" event and after that of the April
    // event, which separates the two cases below.
    Clock::setSource([] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC); });
  }
  void TearDown() override {
    Clock::setSource({});
    qputenv("TZ", previousTz_);
  }
  QByteArray previousTz_;
};

TEST_F(EventsInfoTest, AnEventNotEndedShowsItsTimesForPeople) {
  const EventsInfo event = EventsInfo::fromMap({{s("id"), 3},
                                                {s("name"), s("Gala")},
                                                {s("single_scan_enabled"), 1},
                                                {s("start_time"), s("2024-05-01 18:00:00")},
                                                {s("end_time"), s("2024-05-01 23:30:00")}});
  EXPECT_EQ(event.id, 3);
  EXPECT_TRUE(event.singleScanEnabled);
  // With the zone set to UTC the hour does not shift, so 18:00 shows as 06:00 PM and only the
  // layout changes.
  EXPECT_EQ(event.startTime, s("05-01-2024 06:00:00 PM"));
  EXPECT_EQ(event.endTime, s("05-01-2024 11:30:00 PM"));

  const EventsInfo ended = EventsInfo::fromMap(
      {{s("id"), 4}, {s("start_time"), s("2024-04-01 18:00:00")}, {s("end_time"), s("2024-04-01 23:00:00")}});
  // This event ended a month before the fixed clock, so its time stays in the stored form.
  EXPECT_EQ(ended.startTime, s("2024-04-01 18:00:00"));
  EXPECT_FALSE(ended.singleScanEnabled);
}

TEST_F(EventsInfoTest, ARowOfTheWrongKindFails) {
  // The text "3" is refused here although a zone accepts "7" as its id: events use strict reading.
  EXPECT_THROW(EventsInfo::fromMap({{s("id"), s("3")}}), std::invalid_argument);
  // The id is valid, so the failure comes from times that cannot be read as dates.
  EXPECT_THROW(EventsInfo::fromMap({{s("id"), 3}, {s("start_time"), s("soon")}, {s("end_time"), s("later")}}),
               std::invalid_argument);
  // Absent columns are not of the wrong kind, so an empty row gives the default event without an
  // exception.
  EXPECT_EQ(EventsInfo::fromMap({}), EventsInfo());
}

TEST(RecordsTest, AVehicleNeedsItsIdsAndReadsANullTextAsEmpty) {
  const DbRow row{{s("vehicle_id"), 12},           {s("vehicle_type_id"), 2},        {s("vehicle_license_plate"), s("AB 1")},
                  {s("vehicles_tag_no"), s("T-12")}, {s("vehicle_status"), s("")},   {s("company_name"), s("Acme")},
                  {s("vehicle_type_name"), s("Van")}};
  const VehicleModel vehicle = VehicleModel::fromMap(row);
  EXPECT_EQ(vehicle.vehicleId, 12);
  EXPECT_EQ(vehicle.tagNo, s("T-12"));
  // The row has no driver column, and the vehicle is still accepted with driver id -1.
  EXPECT_EQ(vehicle.driverId, -1);
  EXPECT_EQ(vehicle.accessStatus, AccessStatus::notDefined);
  // A plate or a type name the server left NULL is no reason to miss the vehicle.
  for (const char* text : {"vehicle_type_name", "vehicle_license_plate", "company_name"}) {
    // Works on a copy, so each round has exactly one NULL column and the others stay filled.
    DbRow withNull = row;
    withNull.insert(s(text), QVariant());
    EXPECT_NO_THROW(VehicleModel::fromMap(withNull)) << text;
  }
  DbRow withoutTypeName = row;
  // Inserting under an existing key replaces its value, and an invalid variant reads as NULL.
  withoutTypeName.insert(s("vehicle_type_name"), QVariant());
  EXPECT_EQ(VehicleModel::fromMap(withoutTypeName).vehicleTypeName, QString());
  // Without its ids, or with a number where a text belongs, the row is no vehicle.
  for (const char* id : {"vehicle_id", "vehicle_type_id"}) {
    DbRow withoutId = row;
    withoutId.insert(s(id), QVariant());
    EXPECT_THROW(VehicleModel::fromMap(withoutId), std::invalid_argument) << id;
  }
  DbRow numberPlate = row;
  numberPlate.insert(s("vehicle_license_plate"), 17);
  // The plate 17 is not converted to "17"; a strict text column holding a number rejects the whole
  // row.
  EXPECT_THROW(VehicleModel::fromMap(numberPlate), std::invalid_argument);
}

TEST(RecordsTest, ClosingTheWorkersStopsRecognitionFirstAndSwallowsAFailure) {
  Model& model = Model::instance();
  // The model is one instance for the whole process, so anything an earlier test left in it is
  // cleared first.
  model.reset();
  std::vector<std::string> calls;
  // The hooks are given by position, recognition and then conversion. They hold a reference to the
  // local `calls`, so they must not run after this test ends.
  model.setWorkerHooks({[&] { calls.push_back("recognition"); }, [&] { calls.push_back("conversion"); }});
  model.closeIsolates();
  EXPECT_EQ(calls, (std::vector<std::string>{"recognition", "conversion"}));

  model.setWorkerHooks({[] { throw std::runtime_error("worker gone"); }, [&] { calls.push_back("never"); }});
  EXPECT_NO_THROW(model.closeIsolates());
  // The count stays at the 2 calls from the first close: when the first hook throws, the second is
  // not run, and the exception does not reach the caller.
  EXPECT_EQ(calls.size(), 2U);
  model.reset();
  EXPECT_EQ(model.musterListType, MusterListType::missing);
  EXPECT_EQ(model.drawerMode, DrawerMode::main);
  EXPECT_EQ(model.currentEventsInfo.id, -1);
}

}  // namespace
}  // namespace ktr
