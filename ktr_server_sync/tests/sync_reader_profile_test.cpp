/*
 * Tests the copy of a reader's row, its profile's row and the profile's Base64-encoded JSON
 * settings from the database into the preferences, and the announcement of the resulting model.
 * The fixture resets the process-wide singletons for each test and points them at a temporary
 * folder and an in-memory secure store. Typically a test loads the database, inserts a reader with
 * its profile, stores a GUID as this device's, runs the copy and examines preferences, log lines
 * and announced models. The card keys are written even when the settings then prove broken, while
 * a model is announced only after a complete copy.
 */
#include "ktr_server_sync/sync/sync_reader_profile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/log_capture.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using namespace Qt::Literals::StringLiterals;

const DbParams kProfileDbParams{u"keltrin_db.db3"_s, 19, u"db_password"_s};
// SetUp puts this GUID into the build secrets, and the demo copy then looks for a reader that has
// it.
const QString kDemoGuid = u"0123456789abcdef"_s;
const QString kLobbyGuid = u"aa11bb22cc33dd44"_s;
constexpr qint64 kLobbyProfile = 10;
constexpr qint64 kLobbyReader = 7;
const QString kProfileCategory = u"keltrin.reader_profile"_s;

using keltrin::testing::run;

// These all return process-wide instances, so whatever a test leaves in them reaches the next one
// unless SetUp and TearDown reset it.
PreferenceHelper& prefs() { return PreferenceHelper::instance(); }
ServerDetails& details() { return ServerDetails::instance(); }
DatabaseUtils& database() { return DatabaseUtils::instance(); }
SyncReaderProfile& sync() { return SyncReaderProfile::instance(); }
ReaderProfileChangeStream& changes() { return ReaderProfileChangeStream::instance(); }

// Called without options, toBase64 uses the standard alphabet with padding. The copy insists on
// that form: it refuses the URL-safe alphabet and missing padding.
QString base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// The value stored under `key` with its kind: "absent", "bool:true", "int:4000", "double:15.0" or
// "text:...". The kinds are told apart through the getters' conversions: getBool takes only "1"
// of the digit texts as true, so a number is told from its text unless it is 0 or 1 (or 0.0);
// the tables avoid those where the kind matters.
QString stored(const QString& key) {
  // Asking contains first keeps a missing key apart from a stored empty text, which comes out as
  // "text:" with nothing after it.
  if (!prefs().contains(key)) return u"absent"_s;
  const QString text = prefs().getString(key);
  // A stored bool and the text "true" read alike through getString; the number that getInt gives
  // for them tells them apart.
  if ((text == u"true"_s && prefs().getInt(key) == 1) || (text == u"false"_s && prefs().getInt(key) == 0)) {
    return u"bool:"_s + text;
  }
  bool isInteger = false;
  const qint64 integer = text.toLongLong(&isInteger);
  // For the integer 4000 getBool gives true, which agrees with 4000 != 0. For the text "12"
  // getBool gives false, which disagrees, so it falls through to "text:12". The check for a blank
  // is needed because toLongLong ignores blanks around the digits.
  if (isInteger && !text.contains(u' ') && prefs().getBool(key) == (integer != 0)) return u"int:"_s + text;
  bool isDouble = false;
  const double number = text.toDouble(&isDouble);
  // A double is expected to print with a point, as in "15.0". Without that condition a text of
  // digits such as "0" or "12" would be considered here again.
  if (isDouble && text.contains(u'.') && prefs().getBool(key) == (number != 0.0)) return u"double:"_s + text;
  return u"text:"_s + text;
}

using keltrin::testing::LogCapture;

// The copy over a real database in a program-data folder of the test's own (created with the
// full schema on `loadDatabase`), a real preference file and a secure store in memory. Every
// announced model is kept, with the store's card key at that moment.
class SyncReaderProfileTest : public ::testing::Test {
 protected:
  // Holds the model together with the card key read from the preferences during the announcement,
  // so a test can tell whether both came from the same copy.
  struct Announcement {
    ReaderProfileModel model;
    QString mifareKeyA;
  };

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // Kept for TearDown, because the environment outlives the test.
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", QDir(folder_.path()).filePath(u"ProgramData"_s).toUtf8());
    previousSecrets_ = BuildSecrets::current();
    // Only the demo GUID is replaced; the board key stays the one that was set before.
    BuildSecrets::setForTesting({previousSecrets_.defaultBoardKey, kDemoGuid});

    database().reset();
    database().setCollaborators({store_, {}});
    details().reset();
    prefs().reset();
    // The preferences must have their file and their store before the server details get them,
    // because init() already runs on top of them.
    prefs().setCollaborators({QDir(folder_.path()).filePath(u"prefs/preferences.json"_s), store_});
    details().setPreferenceHelper(prefs());
    run(details().init());
    sync().reset();
    changes().reset();
    // Subscribing has to come after the reset of the stream, since a reset ends every
    // subscription. The listener runs before setStatus returns, so the card key it reads is the
    // one stored at the moment of the announcement.
    subscription_ = changes().readerProfileChangeStream().listen([this](const ReaderProfileModel& model) {
      announced_.append({model, prefs().getString(u"mifare_key_a"_s)});
    });
  }

  void TearDown() override {
    // The listener captures this fixture, so it is detached before anything else is taken down.
    subscription_.cancel();
    // Lifts a write failure that a test may have arranged, so that the flush below can store what
    // is pending.
    store_->setFailWritesOf({});
    run(prefs().flush());
    sync().reset();
    changes().reset();
    details().reset();
    prefs().reset();
    database().reset();
    BuildSecrets::setForTesting(previousSecrets_);
    qputenv("ProgramData", previousProgramData_);
  }

  // Not part of SetUp, because some tests need a database that has not been loaded.
  static void loadDatabase() { run(database().load(kProfileDbParams, {})); }

  // The settings go into the column exactly as given. Callers encode them, which lets a test store
  // NULL or a broken text as well.
  static void insertProfile(qint64 id, const QString& name, const QVariant& jsonSettings, const DbRow& more = {}) {
    DbRow row{{u"id"_s, id}, {u"name"_s, name}, {u"json_settings"_s, jsonSettings}};
    for (qsizetype i = 0; i < more.size(); ++i) row.insert(more.columns().at(i), more.values().at(i));
    database().server().insert(u"reader_profiles"_s, row);
  }

  // The door is set to 3 because the copy needs an integer there; with NULL it ends in an error.
  static void insertReader(qint64 id, const QString& guid, qint64 profileId, const DbRow& more = {}) {
    DbRow row{{u"id"_s, id}, {u"guid"_s, guid}, {u"profile_id"_s, profileId}, {u"door_id"_s, 3}};
    for (qsizetype i = 0; i < more.size(); ++i) row.insert(more.columns().at(i), more.values().at(i));
    database().server().insert(u"readers"_s, row);
  }

  static void setJson(qint64 profileId, const QVariant& jsonSettings) {
    database().server().rawUpdate(u"UPDATE reader_profiles SET json_settings = ? WHERE id = ?"_s,
                                  {jsonSettings, profileId});
  }

  static void setGuid(const QString& guid) { ASSERT_TRUE(run(details().setServerDeviceGUID(guid))); }
  // A value that is not a text is stored as an integer, so this helper cannot set up a bool or a
  // double.
  static void set(const QString& key, const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
      run(prefs().setString(key, value.toString()));
    } else {
      run(prefs().setInt(key, value.toLongLong()));
    }
  }
  static void remove(const QStringList& keys) {
    for (const QString& key : keys) run(prefs().remove(key));
  }

  // The lobby reader and its profile, with a value of its own in every column the copy reads.
  static void arrangeLobby(const QByteArray& json) {
    // Neither websocket_port here nor ondrel_success below is given a value. The 30002 and the 2
    // that tests expect for them are what the tables supply.
    insertProfile(kLobbyProfile, u"Lobby"_s, base64(json),
                  {{u"mifare_key_a"_s, u"A1A1A1A1A1A1"_s},
                   {u"mifare_key_b"_s, u"B2B2B2B2B2B2"_s},
                   {u"mifare_settings"_s, u"sector=4"_s},
                   {u"muster_site_id"_s, 4},
                   {u"mustering_site_zone_name"_s, u"North yard"_s},
                   {u"mustering_site_zones"_s, u"2,5"_s},
                   {u"websocket_ssl"_s, 1},
                   {u"wiegand_file_b64"_s, u"V0lFR0FORA=="_s}});
    insertReader(kLobbyReader, kLobbyGuid, kLobbyProfile,
                 {{u"name"_s, u"Front door"_s},
                  {u"mdm_profile_id"_s, 5},
                  {u"ondrel_ip"_s, u"10.0.0.9"_s},
                  {u"ondrel_port"_s, 8080},
                  {u"ondrel_key"_s, u"Bk-1111-secret"_s},
                  {u"ondrel_response_type"_s, u"json"_s},
                  {u"ondrel_relay_sense"_s, 1},
                  {u"ondrel_debug"_s, 0},
                  {u"ondrel_enqueue_requests"_s, 1}});
  }

  // Waits until the task has finished and lets its exception out, so a test can check results on
  // the next line or catch what the copy threw.
  static void copy() { run(sync().extractReaderProfileSettings()); }

  QTemporaryDir folder_;
  QByteArray previousProgramData_;
  BuildSecrets previousSecrets_;
  std::shared_ptr<vane::MemorySecureStore> store_ = std::make_shared<vane::MemorySecureStore>();
  vane::EventStream<ReaderProfileModel>::Subscription subscription_;
  QList<Announcement> announced_;
  LogCapture log_{kProfileCategory};
};

// The kind comes from the JSON value, except that a text under certain names is converted. A text
// for an integer name that does not parse gives -1, one for a double name gives 0.0, and one for a
// flag name is true only if it is "1". So "true" as a text gives false, while the JSON value true
// gives true.
TEST_F(SyncReaderProfileTest, EachMemberIsStoredByTheKindOfItsValueAndItsName) {
  struct Case {
    const char* member;  // the JSON member, as the server writes it
    QString key;
    QString expected;
    QString line = {};  // the copy's console line about it, if any
  };
  // The two members for error_reporting_settings show the difference that quoting makes: an object
  // is not stored and is reported in the log, but the same object written inside a JSON text is
  // stored as that text. A list is stored as text, with the quotes around its entries gone.
  const Case cases[] = {
      {R"("websocket_port": 443)", u"websocket_port"_s, u"int:443"_s},  // the column holds 30002
      {R"("result_display_time": "4000")", u"result_display_time"_s, u"int:4000"_s},
      {R"("result_display_time": "abc")", u"result_display_time"_s, u"int:-1"_s},
      {R"("result_display_time": 2500)", u"result_display_time"_s, u"int:2500"_s},
      {R"("mustering_group_id": "-7")", u"mustering_group_id"_s, u"int:-7"_s},
      {R"("data_update_freq": 15)", u"data_update_freq"_s, u"double:15.0"_s},
      {R"("data_update_freq": "2.5")", u"data_update_freq"_s, u"double:2.5"_s},
      {R"("rfid_smoothing_coefficient": "often")", u"rfid_smoothing_coefficient"_s, u"double:0.0"_s},
      {R"("first_name_first": "1")", u"first_name_first"_s, u"bool:true"_s},
      {R"("first_name_first": "0")", u"first_name_first"_s, u"bool:false"_s},
      {R"("first_name_first": "true")", u"first_name_first"_s, u"bool:false"_s},
      {R"("first_name_first": true)", u"first_name_first"_s, u"bool:true"_s},
      {R"("last_name_first": "2")", u"last_name_first"_s, u"bool:false"_s},
      {R"("enable_musters": false)", u"enable_musters"_s, u"bool:false"_s},
      // A name in none of the lists keeps its text, digits or not.
      {R"("startup_mode": "MUSTER")", u"startup_mode"_s, u"text:MUSTER"_s},
      {R"("text_size": "12")", u"text_size"_s, u"text:12"_s},
      // A number written with a fraction or an exponent is a double, whole or not.
      {R"("max_users_on_grid": 2.5)", u"max_users_on_grid"_s, u"double:2.5"_s},
      {R"("difference_ratio": 2.0)", u"difference_ratio"_s, u"double:2.0"_s},
      {R"("scan_window": 1e3)", u"scan_window"_s, u"double:1000.0"_s},
      {R"("visitor_badge_types": ["a", "b"])", u"visitor_badge_types"_s, u"text:[a, b]"_s},
      {R"("mixed_list": [1, 2.5, true, null, "x y", [3, []], {"k": 1}])", u"mixed_list"_s,
       u"text:[1, 2.5, true, null, x y, [3, []], {k: 1}]"_s},
      {R"("empty_list": [])", u"empty_list"_s, u"text:[]"_s},
      {R"("error_reporting_settings": {"enabled": true})", u"error_reporting_settings"_s, u"absent"_s,
       u"Unsaved value error_reporting_settings object"_s},
      {R"("error_reporting_settings": "{\"enabled\": true}")", u"error_reporting_settings"_s,
       uR"(text:{"enabled": true})"_s},
      {R"("logo_file": null)", u"logo_file"_s, u"absent"_s, u"Unsaved value logo_file null"_s},
  };
  loadDatabase();
  arrangeLobby("{}");
  setGuid(kLobbyGuid);
  qsizetype announcements = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Several cases share a key. Without the removal, a value left by an earlier case could pass
    // for the result of this one, above all where "absent" is expected.
    remove({c.key});
    log_.clear();
    setJson(kLobbyProfile, base64(QByteArray("{") + c.member + "}"));
    copy();
    EXPECT_EQ(stored(c.key), c.expected);
    // Compares the whole list, so a case without a line also proves that nothing was reported as
    // unsaved.
    EXPECT_EQ(log_.linesStartingWith(u"Unsaved value"_s), c.line.isEmpty() ? QStringList() : QStringList{c.line});
    // Each copy announces exactly one model, even when its only member could not be stored.
    EXPECT_EQ(announced_.size(), ++announcements);
  }
}

// Copies twice over the same rows. The first object has none of the listed settings, so the values
// come from the columns; the second carries its own, which must win over both the columns and the
// values already stored.
TEST_F(SyncReaderProfileTest, TheRowFillsWhatTheObjectLacksAndTheObjectWins) {
  struct Case {
    QString key;
    QString fromRow;
    QString fromObject;
  };
  // The kind does not always follow the column: ondrel_port is 8080 as a number in the row but is
  // stored as a text. The three mifare entries stay the same because the second object has no such
  // members. The last key has no column here: it is -1 until the object sends max_activity_size,
  // whose 500 is stored under this other name.
  const Case cases[] = {
      {u"reader_name"_s, u"text:Front door"_s, u"text:Side door"_s},
      {u"rp_name"_s, u"text:Lobby"_s, u"text:Night"_s},
      {u"profile_id"_s, u"int:10"_s, u"int:11"_s},
      {u"muster_site_id"_s, u"int:4"_s, u"int:9"_s},
      {u"mustering_site_zone_name"_s, u"text:North yard"_s, u"text:South"_s},
      {u"mustering_site_zones"_s, u"text:2,5"_s, u"text:7"_s},
      {u"websocket_port"_s, u"int:30002"_s, u"int:443"_s},
      {u"websocket_ssl"_s, u"bool:true"_s, u"bool:false"_s},
      {u"door_id"_s, u"int:3"_s, u"int:8"_s},
      {u"wiegand_file_b64"_s, u"text:V0lFR0FORA=="_s, u"text:TkVX"_s},
      {u"ondrel_ip"_s, u"text:10.0.0.9"_s, u"text:10.0.0.10"_s},
      {u"ondrel_port"_s, u"text:8080"_s, u"text:81"_s},
      {u"ondrel_key"_s, u"text:Bk-1111-secret"_s, u"text:Bk-2222-secret"_s},
      {u"ondrel_success"_s, u"text:2"_s, u"text:3"_s},
      {u"ondrel_response_type"_s, u"text:json"_s, u"text:plain"_s},
      {u"ondrel_relay_sense"_s, u"bool:true"_s, u"bool:false"_s},
      {u"ondrel_debug"_s, u"bool:false"_s, u"bool:true"_s},
      {u"ondrel_enqueue_requests"_s, u"bool:true"_s, u"bool:false"_s},
      {u"mdm_profile_id"_s, u"int:5"_s, u"int:6"_s},
      {u"mifare_key_a"_s, u"text:A1A1A1A1A1A1"_s, u"text:A1A1A1A1A1A1"_s},
      {u"mifare_key_b"_s, u"text:B2B2B2B2B2B2"_s, u"text:B2B2B2B2B2B2"_s},
      {u"mifare_settings"_s, u"text:sector=4"_s, u"text:sector=4"_s},
      {u"server_max_activity_sync_size"_s, u"int:-1"_s, u"int:500"_s},
  };
  loadDatabase();
  arrangeLobby(R"({"startup_mode": "ENTRY"})");
  setGuid(kLobbyGuid);
  copy();
  for (const Case& c : cases) EXPECT_EQ(stored(c.key), c.fromRow) << c.key.toStdString();

  setJson(kLobbyProfile, base64(R"({"reader_name": "Side door", "rp_name": "Night", "profile_id": 11,
      "muster_site_id": 9, "mustering_site_zone_name": "South", "mustering_site_zones": "7",
      "websocket_port": 443, "websocket_ssl": false, "door_id": 8, "wiegand_file_b64": "TkVX",
      "ondrel_ip": "10.0.0.10", "ondrel_port": "81", "ondrel_key": "Bk-2222-secret", "ondrel_success": "3",
      "ondrel_response_type": "plain", "ondrel_relay_sense": false, "ondrel_debug": true,
      "ondrel_enqueue_requests": false, "mdm_profile_id": 6, "max_activity_size": 500})"));
  copy();
  for (const Case& c : cases) EXPECT_EQ(stored(c.key), c.fromObject) << c.key.toStdString();
  // One announcement for each of the two copies.
  EXPECT_EQ(announced_.size(), 2);
}

// The flags taken from the row are true only for the number 1, not for any other number.
TEST_F(SyncReaderProfileTest, FlagsFromTheRowAreTrueOnlyForTheNumberOne) {
  const struct {
    QVariant column;
    QString stored;
  } cases[] = {
      {qint64{1}, u"bool:true"_s}, {1.0, u"bool:true"_s},        {qint64{2}, u"bool:false"_s},
      {qint64{-1}, u"bool:false"_s}, {qint64{0}, u"bool:false"_s}, {u"true"_s, u"bool:false"_s},
  };
  loadDatabase();
  arrangeLobby("{}");
  setGuid(kLobbyGuid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column.toString().toStdString());
    // No WHERE is needed, as the lobby profile and the lobby reader are the only rows.
    database().server().rawUpdate(u"UPDATE reader_profiles SET websocket_ssl = ?"_s, {c.column});
    database().server().rawUpdate(
        u"UPDATE readers SET ondrel_relay_sense = ?, ondrel_debug = ?, ondrel_enqueue_requests = ?"_s,
        {c.column, c.column, c.column});
    copy();
    for (const QString& key :
         {u"websocket_ssl"_s, u"ondrel_relay_sense"_s, u"ondrel_debug"_s, u"ondrel_enqueue_requests"_s}) {
      EXPECT_EQ(stored(key), c.stored) << key.toStdString();
    }
  }
}

// A NULL in these text columns still writes the key, with an empty text. The text "none" in
// mdm_profile_id becomes -1 and the copy goes on, whereas a door that is not an integer ends it.
TEST_F(SyncReaderProfileTest, EmptyBoardColumnsGiveEmptyTextsAndAMissingMdmProfileGivesMinusOne) {
  loadDatabase();
  arrangeLobby("{}");
  database().server().rawUpdate(u"UPDATE readers SET ondrel_ip = NULL, ondrel_port = NULL, ondrel_key = NULL, "
                                u"ondrel_success = NULL, ondrel_response_type = NULL, mdm_profile_id = ?"_s,
                                {u"none"_s});
  database().server().rawUpdate(u"UPDATE reader_profiles SET mifare_key_a = NULL"_s, {});
  setGuid(kLobbyGuid);
  copy();
  for (const QString& key : {u"ondrel_ip"_s, u"ondrel_port"_s, u"ondrel_key"_s, u"ondrel_success"_s,
                             u"ondrel_response_type"_s, u"mifare_key_a"_s}) {
    EXPECT_EQ(stored(key), u"text:"_s) << key.toStdString();
  }
  EXPECT_EQ(stored(u"mdm_profile_id"_s), u"int:-1"_s);
  // The announcement shows that the copy ran to its end in spite of the empty columns.
  EXPECT_EQ(announced_.size(), 1);
}

// Each flag tells whether the new value differs from the one stored before the copy, so the
// comparison has to happen before the new value is written. The Wiegand flag is written in every
// case because the row supplies a file when the object has none; the other two flags appear only
// when the object has their member.
TEST_F(SyncReaderProfileTest, UpdatedFlagsCompareTheNewValuesWithTheStoredOnes) {
  struct Case {
    const char* label;
    QList<std::pair<QString, QVariant>> before;
    QString wiegandColumn;
    QByteArray json;
    QString wiegandUpdated;
    QString musterSqlUpdated;
    QString partitionChanged;
  };
  const QString absent = u"absent"_s;
  const QString yes = u"bool:true"_s;
  const QString no = u"bool:false"_s;
  // In "Wiegand member as stored" the column differs from the stored file but the member equals
  // it, and the flag is false: the value that wins is the one compared. A text that was never
  // stored counts as empty, so an empty muster list is no change, whereas a first partition of 3
  // is one.
  const Case cases[] = {
      {"Wiegand column as stored", {{u"wiegand_file_b64"_s, u"V0lF"_s}}, u"V0lF"_s, "{}", no, absent, absent},
      {"Wiegand column changed", {{u"wiegand_file_b64"_s, u"V0lF"_s}}, u"TkVX"_s, "{}", yes, absent, absent},
      {"empty Wiegand column, none stored", {}, u""_s, "{}", no, absent, absent},
      {"Wiegand member as stored", {{u"wiegand_file_b64"_s, u"V0lF"_s}}, u"WFhY"_s,
       R"({"wiegand_file_b64": "V0lF"})", no, absent, absent},
      {"Wiegand member changed", {{u"wiegand_file_b64"_s, u"V0lF"_s}}, u"V0lF"_s,
       R"({"wiegand_file_b64": "TkVX"})", yes, absent, absent},
      {"muster list first sent", {}, u""_s, R"({"muster_custom_list_sql": "SELECT 1"})", no, yes, absent},
      {"muster list as stored", {{u"muster_custom_list_sql"_s, u"SELECT 1"_s}}, u""_s,
       R"({"muster_custom_list_sql": "SELECT 1"})", no, no, absent},
      {"empty muster list, none stored", {}, u""_s, R"({"muster_custom_list_sql": ""})", no, no, absent},
      {"partition first chosen", {}, u""_s, R"({"selected_partition_id": 3})", no, absent, yes},
      {"partition as stored", {{u"selected_partition_id"_s, qint64{3}}}, u""_s, R"({"selected_partition_id": 3})", no,
       absent, no},
      {"partition changed", {{u"selected_partition_id"_s, qint64{3}}}, u""_s, R"({"selected_partition_id": 4})", no,
       absent, yes},
  };
  loadDatabase();
  arrangeLobby("{}");
  setGuid(kLobbyGuid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both the values and the flags go, since the previous case has left its own. A flag that this
    // copy does not write must read as absent.
    remove({u"wiegand_file_b64"_s, u"wiegand_file_b64_updated"_s, u"muster_custom_list_sql"_s,
            u"muster_custom_list_sql_updated"_s, u"selected_partition_id"_s, u"partition_id_changed"_s});
    for (const auto& [key, value] : c.before) set(key, value);
    // Column and object change in one statement, so that each copy sees exactly the pair its case
    // describes.
    database().server().rawUpdate(u"UPDATE reader_profiles SET wiegand_file_b64 = ?, json_settings = ?"_s,
                                  {c.wiegandColumn, base64(c.json)});
    copy();
    EXPECT_EQ(stored(u"wiegand_file_b64_updated"_s), c.wiegandUpdated);
    EXPECT_EQ(stored(u"muster_custom_list_sql_updated"_s), c.musterSqlUpdated);
    EXPECT_EQ(stored(u"partition_id_changed"_s), c.partitionChanged);
  }
  // The last case stored its partition.
  EXPECT_EQ(stored(u"selected_partition_id"_s), u"int:4"_s);
}

TEST_F(SyncReaderProfileTest, MembersAreStoredInTheServersOrder) {
  loadDatabase();
  arrangeLobby("{}");
  setGuid(kLobbyGuid);
  // A member named like a derived flag is stored in its place among the others: before the
  // Wiegand file it is overwritten by the comparison, after it it stands.
  const std::pair<QByteArray, QString> cases[] = {
      {R"({"wiegand_file_b64_updated": false, "wiegand_file_b64": "TkVX"})", u"bool:true"_s},
      {R"({"wiegand_file_b64": "TkVX", "wiegand_file_b64_updated": true})", u"bool:true"_s},
      {R"({"wiegand_file_b64": "V0lF", "wiegand_file_b64_updated": true})", u"bool:true"_s},
      {R"({"wiegand_file_b64_updated": true, "wiegand_file_b64": "V0lF"})", u"bool:false"_s},
  };
  // The stored file is set back to V0lF before each copy. In the first case the new file TkVX
  // differs, so the comparison writes true over the member's false. In the third the file is
  // unchanged and gives false, but the member comes later and its true stands. In the last the
  // order is reversed, and false remains.
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json.toStdString());
    set(u"wiegand_file_b64"_s, u"V0lF"_s);
    setJson(kLobbyProfile, base64(json));
    copy();
    EXPECT_EQ(stored(u"wiegand_file_b64_updated"_s), expected);
  }

  log_.clear();
  // The escaped name must be reported in its decoded form, "bad". The repeated "zeta" is reported
  // once, at its first place, and the lines follow the order of the text; sorted by name they
  // would begin with "alpha".
  setJson(kLobbyProfile, base64(R"({"zeta": null, "b\u0061d": {}, "alpha": null, "zeta": null})"));
  copy();
  EXPECT_EQ(log_.linesStartingWith(u"Unsaved value"_s),
            QStringList({u"Unsaved value zeta null"_s, u"Unsaved value bad object"_s, u"Unsaved value alpha null"_s}));
}

// The settings fail at different stages: Base64, UTF-8, JSON, the kind of the JSON value, and
// finally a column or a store write. Each failure must end the copy with one log line and no
// announcement, and which keys have changed shows how far it got.
TEST_F(SyncReaderProfileTest, ABrokenSettingsTextEndsTheCopyAfterTheCardKeys) {
  struct Case {
    const char* label;
    QVariant jsonSettings;  // the column's value
    QString error;
    bool mdmProfileStored = false;  // the failure comes after step 5
    // Runs just before the copy, to damage a row or to make a write of the store fail. It may be
    // empty.
    std::function<void(vane::MemorySecureStore&)> arrange = {};
  };
  const QString valid = base64(R"({"startup_mode": "MUSTER"})");
  // In the UTF-8 cases, c3 must be followed by a continuation byte and 28 is none, e2 82 are the
  // first two of three bytes, and ed a0 80 would encode a surrogate. The second of them follows a
  // complete object, so the encoding of the whole text is checked. A bare number is reported as
  // invalid JSON, but a list is valid JSON of the wrong kind.
  const Case cases[] = {
      {"a character outside Base64", u"eyJh*IjoxfQ=="_s, u"json_settings is not valid Base64"_s},
      {"Base64 without its padding", u"eyJhIjoxfQ"_s, u"json_settings is not valid Base64"_s},
      {"padding inside the text", u"eyJhIjoxfQ==eyJh"_s, u"json_settings is not valid Base64"_s},
      {"the URL-safe alphabet", u"-_8="_s, u"json_settings is not valid Base64"_s},
      {"a line break", u"eyJhIjox\nfQ=="_s, u"json_settings is not valid Base64"_s},
      {"a byte that is not UTF-8", base64("{\"a\": \"\xc3\x28\"}"), u"json_settings is not valid UTF-8"_s},
      {"UTF-8 cut short", base64("{\"a\": 1}\xe2\x82"), u"json_settings is not valid UTF-8"_s},
      {"an encoded surrogate", base64("{\"a\": \"\xed\xa0\x80\"}"), u"json_settings is not valid UTF-8"_s},
      {"broken JSON", base64(R"({"a":)"), u"json_settings is not valid JSON"_s},
      {"a JSON number", base64("42"), u"json_settings is not valid JSON"_s},
      {"a JSON list", base64(R"([{"startup_mode": "MUSTER"}])"), u"json_settings is not a JSON object"_s},
      {"NULL", QVariant(), u"json_settings is not a text"_s},
      {"a reader without a door", valid, u"column door_id is not an integer"_s, true,
       [](vane::MemorySecureStore&) { database().server().rawUpdate(u"UPDATE readers SET door_id = NULL"_s, {}); }},
      {"a card key that cannot be stored", valid, u"mifare_key_b could not be stored"_s, false,
       [](vane::MemorySecureStore& store) { store.setFailWritesOf(u"preference.mifare_key_b"_s); }},
  };
  loadDatabase();
  setGuid(kLobbyGuid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows are rebuilt for each case, because an arrangement may have altered them; the case
    // without a door sets its column to NULL.
    database().server().execute(u"DELETE FROM readers"_s);
    database().server().execute(u"DELETE FROM reader_profiles"_s);
    arrangeLobby("{}");
    setJson(kLobbyProfile, c.jsonSettings);
    // Has to come before the old card keys are set, or a failure left from another case would hit
    // those writes. The old values are there to show which keys the copy has overwritten.
    store_->setFailWritesOf({});
    set(u"mifare_key_a"_s, u"old-a"_s);
    set(u"mifare_key_b"_s, u"old-b"_s);
    set(u"mifare_settings"_s, u"old-settings"_s);
    remove({u"mdm_profile_id"_s, u"startup_mode"_s, u"reader_name"_s});
    // Comes after the old card keys are in place, since the last case makes any further write of
    // mifare_key_b fail.
    if (c.arrange) c.arrange(*store_);
    log_.clear();

    // Errors in the settings, the columns or the store end up in the log, not in an exception.
    copy();  // completes normally

    // One line, whose error names what was wrong (and, for JSON, the parser's finding).
    const QStringList failures = log_.linesStartingWith(u"getJsonSettings Exception: "_s);
    ASSERT_EQ(failures.size(), 1) << log_.lines.join(u'\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith(u"getJsonSettings Exception: "_s + c.error)) << failures[0].toStdString();
    EXPECT_TRUE(announced_.isEmpty());
    // The card keys written before the failure keep their new values.
    EXPECT_EQ(stored(u"mifare_key_a"_s), u"text:A1A1A1A1A1A1"_s);
    // The keys are written in the order a, b, settings. When b fails, a is already new and the
    // settings are never reached, so they keep their old text.
    if (c.error.startsWith(u"mifare_key_b"_s)) {
      EXPECT_EQ(stored(u"mifare_settings"_s), u"text:old-settings"_s);
    } else {
      EXPECT_EQ(stored(u"mifare_key_b"_s), u"text:B2B2B2B2B2B2"_s);
      EXPECT_EQ(stored(u"mifare_settings"_s), u"text:sector=4"_s);
    }
    // Only the case with the missing door gets past the decoding of the settings, so only there is
    // mdm_profile_id written.
    EXPECT_EQ(prefs().contains(u"mdm_profile_id"_s), c.mdmProfileStored);
    EXPECT_EQ(stored(u"startup_mode"_s), u"absent"_s);
  }
}

// An empty text is neither an error nor an empty object. With "{}" the columns of the row are
// copied and a model is announced; here the copy stops after the card keys, with a line in the
// log.
TEST_F(SyncReaderProfileTest, AnEmptySettingsTextWritesOnlyTheCardKeys) {
  loadDatabase();
  arrangeLobby("{}");
  setJson(kLobbyProfile, u""_s);
  setGuid(kLobbyGuid);
  copy();
  EXPECT_EQ(stored(u"mifare_key_a"_s), u"text:A1A1A1A1A1A1"_s);
  EXPECT_EQ(stored(u"mifare_key_b"_s), u"text:B2B2B2B2B2B2"_s);
  EXPECT_EQ(stored(u"mifare_settings"_s), u"text:sector=4"_s);
  // These would come from the rows or from a default and need no member of the object, yet they
  // must not be written either.
  for (const QString& key : {u"mdm_profile_id"_s, u"reader_name"_s, u"door_id"_s, u"server_max_activity_sync_size"_s}) {
    EXPECT_EQ(stored(key), u"absent"_s) << key.toStdString();
  }
  EXPECT_TRUE(log_.lines.contains(u"json_settings is empty"_s));
  EXPECT_TRUE(announced_.isEmpty());
}

// The stored GUID is trimmed and then looked for inside the readers' GUIDs without regard to case.
// An empty one would be contained in every GUID and so match any reader, which is why it is
// refused.
TEST_F(SyncReaderProfileTest, TheStoredGuidMatchesAsTextContainedInTheReadersGuid) {
  struct Case {
    const char* label;
    std::optional<QString> storedGuid;  // nothing: never stored
    QList<std::pair<QString, qint64>> readers;  // GUID, profile
    QString copied;                              // the profile's name; empty: none
    bool emptyGuid = false;
  };
  // The cases with special characters offer a reader that would match if the character had its
  // meaning in an SQL pattern. With _ as a wildcard, abc_def would also find abcXdef, the first
  // reader; getting P2 proves that only the second one matched.
  const Case cases[] = {
      {"contained, any case", u"C0FFEE"_s, {{u"00c0ffee11"_s, 1}}, u"P1"_s},
      {"surrounding blanks", u"  c0ffee\t"_s, {{u"00c0ffee11"_s, 1}}, u"P1"_s},
      {"another reader's GUID", u"deadbeef"_s, {{u"00c0ffee11"_s, 1}}, {}},
      {"% is a character", u"abc%def"_s, {{u"abc1def"_s, 1}}, {}},
      {"_ is a character", u"abc_def"_s, {{u"abcXdef"_s, 1}, {u"zzabc_defzz"_s, 2}}, u"P2"_s},
      {"\\ is a character", u"a\\b"_s, {{u"ab"_s, 1}, {u"xa\\by"_s, 2}}, u"P2"_s},
      {"empty", u""_s, {{u"00c0ffee11"_s, 1}}, {}, true},
      {"blank", u"   "_s, {{u"00c0ffee11"_s, 1}}, {}, true},
      {"never stored", std::nullopt, {{u"00c0ffee11"_s, 1}}, {}, true},
  };
  loadDatabase();
  insertProfile(1, u"P1"_s, base64(R"({"startup_mode": "P1"})"), {{u"mifare_key_a"_s, u"K1"_s}});
  insertProfile(2, u"P2"_s, base64(R"({"startup_mode": "P2"})"), {{u"mifare_key_a"_s, u"K2"_s}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    database().server().execute(u"DELETE FROM readers"_s);
    qint64 id = 1;
    for (const auto& [guid, profile] : c.readers) insertReader(id++, guid, profile);
    // This also removes the stored GUID, so it must come before setGuid. The case "never stored"
    // then runs without any GUID.
    run(prefs().clear());
    if (c.storedGuid) setGuid(*c.storedGuid);
    announced_.clear();
    log_.clear();

    copy();

    // Without a matching reader not even the card keys are written, unlike in a copy whose
    // settings are broken.
    if (c.copied.isEmpty()) {
      EXPECT_EQ(stored(u"mifare_key_a"_s), u"absent"_s);
      EXPECT_EQ(stored(u"rp_name"_s), u"absent"_s);
      EXPECT_TRUE(announced_.isEmpty());
      EXPECT_TRUE(log_.lines.contains(u"error in extractReaderProfile- empty query result"_s));
    } else {
      EXPECT_EQ(stored(u"rp_name"_s), u"text:"_s + c.copied);
      EXPECT_EQ(announced_.size(), 1);
    }
    // Logged in addition to the empty query result, and only where no usable GUID is stored. A
    // GUID that merely matches no reader must not produce this line.
    EXPECT_EQ(log_.lines.contains(u"The stored device GUID is empty: no reader profile is copied"_s), c.emptyGuid);
  }
}

// Using a database that is not loaded is the failure that does leave the copy as an exception,
// where broken settings are only logged.
TEST_F(SyncReaderProfileTest, BeforeTheDatabaseIsLoadedTheCopyFailsAndWritesNothing) {
  setGuid(kLobbyGuid);
  try {
    copy();
    // Reached only if nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "the copy did not fail";
  } catch (const DatabaseNotInitialized& error) {
    EXPECT_STREQ(error.what(), "Database has not been initialized.");
  }
  for (const QString& key : {u"mifare_key_a"_s, u"mifare_settings"_s, u"reader_name"_s, u"mdm_profile_id"_s}) {
    EXPECT_FALSE(prefs().contains(key)) << key.toStdString();
  }
  EXPECT_TRUE(announced_.isEmpty());

  // The gate is open again: a copy after the load runs.
  loadDatabase();
  arrangeLobby("{}");
  // Copies run one at a time, so a copy that threw without giving up its turn would leave this one
  // waiting.
  copy();
  EXPECT_EQ(announced_.size(), 1);
}

// The demo copy finds its reader by the GUID in the build secrets, not by the stored one. It also
// stores that reader's id and GUID as this device's, here 42 and the demo GUID.
TEST_F(SyncReaderProfileTest, TheDemoCopyMakesTheDemoReaderThisDevice) {
  const QString path = QDir(folder_.path()).filePath(u"demo.db3"_s);
  DatabaseFfi demo(path, {}, false, *store_);
  // Creates the tables with the same function the application has for them, so the rows below fit
  // the real columns.
  demo.openForTesting(CipherScheme::Plain, 19, &TableHelper::createTables);
  demo.insert(u"reader_profiles"_s, {{u"id"_s, 3}, {u"name"_s, u"Demo"_s},
                                     {u"json_settings"_s, base64(R"({"startup_mode": "ENTRY"})")}});
  demo.insert(u"readers"_s, {{u"id"_s, 42}, {u"guid"_s, kDemoGuid}, {u"profile_id"_s, 3}, {u"door_id"_s, 1}});

  // The main database is not even loaded: the copy reads the handle it is given.
  run(sync().extractDemoModeReaderProfile(demo));
  EXPECT_EQ(details().getReaderId(), 42);
  EXPECT_EQ(details().getDeviceId(), kDemoGuid);
  EXPECT_EQ(stored(u"rp_name"_s), u"text:Demo"_s);
  EXPECT_EQ(stored(u"startup_mode"_s), u"text:ENTRY"_s);
  EXPECT_TRUE(log_.lines.contains(u"Extracting Demo Mode Reader Profile Data........"_s));
  EXPECT_EQ(announced_.size(), 1);

  // A demo database without the demo reader copies nothing.
  demo.execute(u"DELETE FROM readers"_s);
  // Clears what the first run stored, so that the checks below speak only of the second run.
  run(prefs().clear());
  log_.clear();
  run(sync().extractDemoModeReaderProfile(demo));
  EXPECT_TRUE(log_.lines.contains(u"error in extractDemoModeReaderProfile - empty query result"_s));
  // The device's identity may be written only once the demo reader has been found; otherwise a
  // failed run would leave the device with a GUID that has no reader.
  EXPECT_FALSE(prefs().contains(u"server_device_id"_s));
  EXPECT_FALSE(prefs().contains(u"rp_name"_s));
  EXPECT_EQ(announced_.size(), 1);
  demo.close();
}

// The tasks start before either is waited for, with the GUID changed in between. Each copy must
// take all its values from one profile and announce them before the other one writes.
TEST_F(SyncReaderProfileTest, TwoCopiesStartedTogetherRunOneAfterTheOther) {
  loadDatabase();
  // only_first exists in this profile alone. It shows at the end that a copy overwrites keys but
  // does not remove those it has no value for.
  insertProfile(1, u"First"_s, base64(R"({"startup_mode": "FIRST", "result_display_time": "1000", "only_first": "x"})"),
                {{u"mifare_key_a"_s, u"KEY-FIRST"_s}, {u"mifare_key_b"_s, u"B-FIRST"_s}});
  insertProfile(2, u"Second"_s, base64(R"({"startup_mode": "SECOND", "result_display_time": "2000"})"),
                {{u"mifare_key_a"_s, u"KEY-SECOND"_s}, {u"mifare_key_b"_s, u"B-SECOND"_s}});
  insertReader(1, u"aaaa0000aaaa0000"_s, 1);
  insertReader(2, u"bbbb0000bbbb0000"_s, 2);
  setGuid(u"aaaa0000aaaa0000"_s);

  // The first copy runs until it waits for its first card key to reach the disk; the second is
  // asked for meanwhile, as a synchronisation may ask during the start-up refresh.
  QCoro::Task<void> first = sync().extractReaderProfileSettings();
  // Not handed to run, which would wait for the write and could let the first copy go on before
  // the second is asked for. The first has already chosen its reader by now, so the change affects
  // only the second.
  prefs().setString(QString(server_keys::kDeviceGuid), u"bbbb0000bbbb0000"_s);
  QCoro::Task<void> second = sync().extractReaderProfileSettings();
  // The tasks are parameters and not captures: parameters live in the coroutine's own frame, while
  // captures would be gone with the temporary lambda once it is suspended.
  run([](QCoro::Task<void> a, QCoro::Task<void> b) -> QCoro::Task<void> {
    co_await a;
    co_await b;
  }(std::move(first), std::move(second)));

  ASSERT_EQ(announced_.size(), 2);
  EXPECT_EQ(announced_[0].model.startupMode(), u"FIRST"_s);
  EXPECT_EQ(announced_[0].model.resultDisplayTime(), 1000);
  // The key was read during the announcement. If the copies overlapped, the second one's key could
  // already stand beside the first one's model.
  EXPECT_EQ(announced_[0].mifareKeyA, u"KEY-FIRST"_s);
  EXPECT_EQ(announced_[1].model.startupMode(), u"SECOND"_s);
  EXPECT_EQ(announced_[1].model.resultDisplayTime(), 2000);
  EXPECT_EQ(announced_[1].mifareKeyA, u"KEY-SECOND"_s);
  // What remains in the preferences belongs to the copy that was asked for last.
  EXPECT_EQ(stored(u"mifare_key_a"_s), u"text:KEY-SECOND"_s);
  EXPECT_EQ(stored(u"mifare_key_b"_s), u"text:B-SECOND"_s);
  EXPECT_EQ(stored(u"rp_name"_s), u"text:Second"_s);
  EXPECT_EQ(stored(u"result_display_time"_s), u"int:2000"_s);
  // A key the second profile does not carry keeps the first one's value.
  EXPECT_EQ(stored(u"only_first"_s), u"text:x"_s);
}

TEST_F(SyncReaderProfileTest, TheAnnouncedModelHoldsWhatTheCopyStored) {
  loadDatabase();
  // The members arrive in mixed forms, a number as text, a flag as "1" and an integer for a
  // double, so the model is checked after their conversion.
  arrangeLobby(R"({"result_display_time": "4000", "first_name_first": "1", "data_update_freq": 15,
                   "selected_partition_id": 3, "pass_settings": "P4ss-settings-secret"})");
  setGuid(kLobbyGuid);
  copy();
  ASSERT_EQ(announced_.size(), 1);
  const ReaderProfileModel& model = announced_[0].model;
  EXPECT_EQ(model.resultDisplayTime(), 4000);
  EXPECT_TRUE(model.firstNameFirst());
  EXPECT_EQ(model.dataUpdateFrequency(), 15.0);
  EXPECT_EQ(model.selectedPartitionId(), 3);
  // No partition was stored before this copy, so the first one counts as a change. The same holds
  // for the Wiegand file below.
  EXPECT_TRUE(model.partitionIdChanged());
  EXPECT_EQ(model.defaultDoorID(), 3);
  EXPECT_TRUE(model.webSocketSsl());
  EXPECT_TRUE(model.isWiegandFileB64Updated());
  EXPECT_EQ(model.ondrelKey(), u"Bk-1111-secret"_s);
  EXPECT_EQ(model.passSettings(), u"P4ss-settings-secret"_s);
  EXPECT_EQ(model.musteringSiteZoneName(), u"North yard"_s);
  // Every other field too: the model was built after the last write.
  const ReaderProfileModel now = ReaderProfileModel::initialData();
  // Reads each field through its entry in fields(), so a field that is added to that list is
  // compared without a change here. A difference would mean that something was written after the
  // model had been built.
  for (const ReaderProfileModel::FieldInfo& field : ReaderProfileModel::fields()) {
    EXPECT_EQ(field.read(model), field.read(now)) << field.name.toStdString();
  }
}

// The texts cover the ways a setting comes in: card keys from the profile's row, the board key
// from the reader's row, and members of the object as a text, in a list and in a nested object.
TEST_F(SyncReaderProfileTest, NoSettingValueReachesTheLog) {
  const QStringList secrets = {u"A1A1A1A1A1A1"_s, u"B2B2B2B2B2B2"_s, u"Bk-1111-secret"_s, u"P4ss-settings-secret"_s,
                               u"S3tup-secret"_s, u"Bk-2222-secret"_s};
  loadDatabase();
  // The nested object is the delicate one, because it is not stored and gets a log line; that line
  // may name the member but not show its content.
  arrangeLobby(R"({"pass_settings": "P4ss-settings-secret", "setup_password": "S3tup-secret",
                   "pass_list": ["P4ss-settings-secret"], "pass_object": {"p": "S3tup-secret"}})");
  setGuid(kLobbyGuid);
  copy();
  // A failing copy, too, with secrets in the broken text.
  setJson(kLobbyProfile, base64(R"({"ondrel_key": "Bk-2222-secret", "pass_settings": )"));
  copy();
  // Makes sure the second copy really failed and logged its error. Otherwise the loop below would
  // say nothing about the error text.
  EXPECT_FALSE(log_.linesStartingWith(u"getJsonSettings Exception: "_s).isEmpty());
  for (const QString& line : log_.allLines) {
    for (const QString& secret : secrets) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }
}

// Adds nothing to the fixture; the separate name only groups the tests of the stream, which use
// the same setup and the listener that fills announced_.
class ReaderProfileChangeStreamTest : public SyncReaderProfileTest {};

TEST_F(ReaderProfileChangeStreamTest, AListenerHearsOnlyOfModelsAnnouncedAfterItSubscribed) {
  // No database is needed here: setStatus builds its model from the preferences alone.
  run(prefs().setInt(u"result_display_time"_s, 1500));
  changes().setStatus();
  QList<qint64> late;
  // The handle is kept in a variable so that the test can ask it at the end whether it is still
  // active.
  auto lateSubscription = changes().readerProfileChangeStream().listen(
      [&late](const ReaderProfileModel& model) { late.append(model.resultDisplayTime()); });
  EXPECT_TRUE(late.isEmpty());  // no value is kept for newcomers

  run(prefs().setInt(u"result_display_time"_s, 2500));
  changes().setStatus();
  // The second listener has only the later value, while the one subscribed in SetUp has received
  // both.
  EXPECT_EQ(late, QList<qint64>{2500});
  ASSERT_EQ(announced_.size(), 2);
  EXPECT_EQ(announced_[0].model.resultDisplayTime(), 1500);  // built when announced, from the store

  // A reset ends every subscription.
  changes().reset();
  // Announcing again with nobody subscribed must be harmless, and neither list may grow.
  changes().setStatus();
  EXPECT_EQ(late, QList<qint64>{2500});
  EXPECT_EQ(announced_.size(), 2);
  EXPECT_FALSE(lateSubscription.active());
}

}  // namespace
}  // namespace ktr
