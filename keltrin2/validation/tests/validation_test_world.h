#pragma once

// A small site on a real encrypted database for the validation tests: one door between a lobby
// and a lab, three readers, one group, one holder with one badge, a clock fixed on a Wednesday
// morning, and a test-process time zone of the test's choice; optionally the result sounds
// recorded.

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/test_support/scoped_time_zone.h"
#include "keltrin2/validation/base_validation.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "vane/platform_services.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ktr::validation_testing {

using ktr::s;
using app_testing::run;

// Rows and statements of the main database, for the cases of a table that set their site up
// outside a fixture.
inline void addRow(const char* table, const DbRow& row) { DatabaseUtils::instance().server().insert(s(table), row); }
inline void runSql(const char* sql, const DbArgs& arguments = {}) {
  DatabaseUtils::instance().server().rawUpdate(s(sql), arguments);
}

using app_testing::ScopedTimeZone;

using app_testing::RecordingPlayer;

// The ids of the site.
inline constexpr qint64 kLobby = 1;      // zone 1 of the door
inline constexpr qint64 kLab = 2;        // zone 2 of the door
inline constexpr qint64 kDoor = 5;
inline constexpr qint64 kEntryReader = 7;  // the door's external readers
inline constexpr qint64 kExitReader = 8;
inline constexpr qint64 kOwnReader = 9;  // this reader
inline constexpr qint64 kGroup = 10;
inline constexpr qint64 kAda = 1;  // the holder
inline constexpr qint64 kAdaBadge = 100;
inline const char* const kAdaBadgeNo = "ADA-1001";

inline void setMethods(const char* methods) {
  run(PreferenceHelper::instance().setString(s("verification_methods"), s(methods)));
}
// Ada was last seen in `zone`, as the zone rules read it.
inline void putAdaIn(qint64 zone) {
  runSql("INSERT INTO users_last_zone (user_id, zone_id, current_zone_timestamp) VALUES (?, ?, ?)",
         {kAda, zone, s("2024-03-13 09:00:00")});
}

class ValidationTest : public app_testing::AppDatabaseTest {
 protected:
  // A test that needs its own time zone sets it before the world is built.
  explicit ValidationTest(const char* timeZone = "UTC0") : zone_(timeZone) {}

  void SetUp() override {
    app_testing::AppDatabaseTest::SetUp();
    WiegandFormatFactory::reset();
    LoginUserModel::current().reset();
    run(prefs().setInt(s("server_device_id"), kOwnReader));
    run(prefs().setInt(s("current_door_id"), kDoor));
    setNow(QDateTime(QDate(2024, 3, 13), QTime(10, 0)));  // a Wednesday

    insert(s("zones"), {{s("id"), kLobby}, {s("name"), s("Lobby")}});
    insert(s("zones"), {{s("id"), kLab}, {s("name"), s("Lab")}});
    insert(s("doors"), {{s("id"), kDoor},
                        {s("name"), s("Lab door")},
                        {s("zone_1_id"), kLobby},
                        {s("zone_2_id"), kLab},
                        {s("external_entry_reader_id"), kEntryReader},
                        {s("external_exit_reader_id"), kExitReader}});
    for (const qint64 reader : {kEntryReader, kExitReader, kOwnReader}) {
      insert(s("readers"), {{s("id"), reader}, {s("name"), s("Reader %1").arg(reader)}});
    }
    insert(s("groups"), {{s("id"), kGroup}, {s("name"), s("Staff")}});
    insert(s("users"), {{s("id"), kAda},
                        {s("first_name"), s("Ada")},
                        {s("last_name"), s("Lovelace")},
                        {s("employee_no"), s("E-1")},
                        {s("start_date"), s("2020-01-01 00:00:00")},
                        {s("end_date"), s("1900-01-01 00:00:00")}});
    insert(s("badges"), {{s("id"), kAdaBadge},
                         {s("user_id"), kAda},
                         {s("badge_no"), s(kAdaBadgeNo)},
                         {s("pin"), s("4321")},
                         {s("activation_date"), s("2020-01-01 00:00:00")},
                         {s("expiration_date"), s("2199-01-01 00:00:00")}});
    insert(s("groups_users"), {{s("group_id"), kGroup}, {s("user_id"), kAda}});
  }

  void TearDown() override {
    LoginUserModel::current().reset();
    WiegandFormatFactory::reset();
    app_testing::AppDatabaseTest::TearDown();
  }

  // The present moment, in the test process's local time.
  void setNow(const QDateTime& localNow) {
    now_ = QDateTime(localNow.date(), localNow.time(), Qt::LocalTime);
    app_testing::fixClock(now_);
  }
  const QDateTime& now() const { return now_; }
  // A stored time text ("yyyy-MM-dd HH:mm:ss") of a local moment.
  static QString stored(const QDateTime& local) { return local.toString(s("yyyy-MM-dd HH:mm:ss")); }
  // The same in UTC, as zone changes are stamped.
  static QString storedUtc(const QDateTime& moment) { return moment.toUTC().toString(s("yyyy-MM-dd HH:mm:ss")); }

  // The reader profile as the preferences hold it now.
  static ReaderProfileModel profile() { return ReaderProfileModel(); }

  // A validator prepared for `raw` in `mode` whose holder has been looked up.
  template <class Validator = BaseValidation>
  static void lookUp(Validator& validator, const QString& raw, const ReaderProfileModel& readerProfile,
                     Mode mode = Mode::entry, qint64 userId = -1, bool searched = false) {
    validator.prepare(raw, userId, mode);
    validator.processInitialValidations(raw, readerProfile, searched);
  }

  static void execute(const char* sql, const DbArgs& arguments = {}) { db().rawUpdate(s(sql), arguments); }

 private:
  ScopedTimeZone zone_;
  QDateTime now_;
};

// The same world with the result sounds recorded instead of played: the sound files asked for,
// by name, in sounds(). The reader's sounds are 1 "success.wav", 2 "failure.wav", 3 "error.wav"
// and 4 (an exit's) "failure.wav", so that an exit that played 4 would show.
class SoundingValidationTest : public ValidationTest {
 public:
  static constexpr const char* kGranted = "success.wav";
  static constexpr const char* kDenied = "failure.wav";
  static constexpr const char* kWarning = "error.wav";

 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    PlatformPlugins::replace<vane::AudioPlayer>(player);
    AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
    run(prefs().setString(s("reader_validation_sounds"), s("1;2;3;2")));
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
  }
  void TearDown() override {
    ValidationSounds::instance().reset();
    MediaPlayer::instance().reset();
    AppAssets::setFolder(QString());
    ValidationTest::TearDown();
  }

  // The sounds played so far, once the queued ones have started.
  QStringList sounds() {
    app_testing::processEvents();
    return player->played;
  }

  std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
};

// The result sounds, for tables of cases set up outside a fixture.
inline const char* const kGranted = SoundingValidationTest::kGranted;
inline const char* const kDenied = SoundingValidationTest::kDenied;
inline const char* const kWarning = SoundingValidationTest::kWarning;

}  // namespace ktr::validation_testing
