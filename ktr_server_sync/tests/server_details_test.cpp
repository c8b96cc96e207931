/*
 * Tests that the server record reads and writes its values through the shared preference store,
 * with a fixed kind and fallback for each key. ServerDetails and PreferenceHelper are both reached
 * through instance(), so the fixture resets the two, points the store at a temporary file and an
 * in-memory secure store, and runs init() before a test body starts. A table of getters drives the
 * checks on fallbacks and on clear(), and two parameterised suites cover the composed address and
 * the setter and getter pairs. Restarting over the same file and secure store shows which values
 * were made permanent.
 */
#include "ktr_server_sync/server/server_details.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

namespace keys = server_keys;
using keltrin::testing::run;

// Wraps a getter's result under its own static type, so one table can hold qint64, bool and
// QString results. The type is part of the comparison: a getter changed from qint64 to int would
// no longer match its row.
template <class T>
QVariant value(T v) {
  return QVariant::fromValue(v);
}

// Kind and value together, so a qint64 5 and a text "5" do not compare equal.
std::string shown(const QVariant& v) {
  // An invalid QVariant has no type name to print, and a std::string must not be built from a null
  // pointer, so this case is answered first.
  if (!v.isValid()) return "nothing";
  // A qint64 5 becomes "qlonglong(5)" and a text 5 becomes "QString(5)". A null and an empty
  // QString both come out as "QString()", so the two count as equal here.
  return std::string(v.typeName()) + "(" + v.toString().toStdString() + ")";
}

// One row ties a getter to its key and fallback. The key is a view that owns no characters, so it
// must point at text that outlives the table; read takes a const record, so a getter has to be
// const to be listed.
struct Getter {
  const char* name;
  QLatin1String key;
  std::function<QVariant(const ServerDetails&)> read;
  QVariant fallback;
};

// Every getter with its key and the value it gives when the key is missing.
const std::vector<Getter>& getters() {
  using D = const ServerDetails&;
  // Built once on first use and then shared by the tests that loop over it. A new getter needs a
  // row here, or the fallback and clear() checks pass it by. Mind the crossed names: getDeviceId
  // reads kDeviceGuid, while getReaderId reads kDeviceId. getServerUrl has no row because it is
  // composed from three keys.
  static const std::vector<Getter> all{
      {"getUrlExtension", keys::kUrlExtension, [](D d) { return value(d.getUrlExtension()); }, value(QString())},
      {"getIpaddress", keys::kIpAddress, [](D d) { return value(d.getIpaddress()); }, value(QString())},
      {"getPort", keys::kPort, [](D d) { return value(d.getPort()); }, value(qint64{-1})},
      {"getDeviceId", keys::kDeviceGuid, [](D d) { return value(d.getDeviceId()); }, value(QString())},
      {"getReaderId", keys::kDeviceId, [](D d) { return value(d.getReaderId()); }, value(qint64{-1})},
      {"getAppVersion", keys::kAppVersion, [](D d) { return value(d.getAppVersion()); }, value(QString())},
      {"validateSsl", keys::kValidateSsl, [](D d) { return value(d.validateSsl()); }, value(false)},
      {"getReaderCredential", keys::kDeviceCredentials, [](D d) { return value(d.getReaderCredential()); },
       value(QString())},
      {"getServerVersion", keys::kServerVersion, [](D d) { return value(d.getServerVersion()); }, value(QString())},
      {"getServerType", keys::kServerType, [](D d) { return value(d.getServerType()); }, value(QString())},
      {"getSocketPort", keys::kWebSocketPort, [](D d) { return value(d.getSocketPort()); }, value(qint64{-1})},
      {"webSocketSsL", keys::kWebSocketSsl, [](D d) { return value(d.webSocketSsL()); }, value(false)},
      {"getServerConnectionCheckTimeInterval", keys::kConnectionCheckInterval,
       [](D d) { return value(d.getServerConnectionCheckTimeInterval()); }, value(qint64{5})},
      {"getMaxTimeDifferenceMs", keys::kMaxTimeDifference, [](D d) { return value(d.getMaxTimeDifferenceMs()); },
       value(qint64{120000})},
      {"getReAuthTime", keys::kReAuthTime, [](D d) { return value(d.getReAuthTime()); }, value(qint64{0})},
      {"getLastAuthTime", keys::kLastAuthTime, [](D d) { return value(d.getLastAuthTime()); }, value(qint64{-1})},
      {"isCredentialReAuth", keys::kInvalidCredentials, [](D d) { return value(d.isCredentialReAuth()); },
       value(false)},
      {"getLastSyncedTime", keys::kLastSyncedTime, [](D d) { return value(d.getLastSyncedTime()); }, value(qint64{-1})},
      {"getSyncType", keys::kSyncType, [](D d) { return value(d.getSyncType()); }, value(QString())},
      {"getMaxActivitySyncSize", keys::kMaxActivitySyncSize, [](D d) { return value(d.getMaxActivitySyncSize()); },
       value(qint64{10000})},
      {"sendBatteryLevelToServer", keys::kEnableBatteryLevelUpdate,
       [](D d) { return value(d.sendBatteryLevelToServer()); }, value(false)},
  };
  return all;
}

// The preference file test also searches for the first four characters of this text on their own,
// so that a shortened copy is noticed. Change the two together.
const QString kCredential = QStringLiteral("Cr3d-7f1c9a40-secret");

// The shared store and the record over a preference file and a secure store of the test's own;
// `restart` starts both again over the same file and secure store, as a new process would.
class ServerDetailsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the framework skip the test body, so no test runs against a folder
  // that could not be created.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    restart();
  }

  // Both instances outlive the fixture, whereas the temporary folder goes away with it. Resetting
  // them here keeps one test's record and path from reaching the next.
  void TearDown() override {
    details().reset();
    prefs().reset();
  }

  // The same path and the same secure store object are handed over again, so what was saved is
  // found again while in-memory state is dropped. No flush() is called here: a value that a test
  // expects after a restart has to have been saved by the awaited setter.
  void restart() {
    details().reset();
    prefs().reset();
    // The collaborators are set after the reset and before init(), so that loading runs against
    // this test's file and secure store.
    prefs().setCollaborators({preferenceFile(), secureStore_});
    // This one call has to make the store usable as well, because tests go on to write through
    // prefs() without initialising it themselves.
    run(details().init());
  }

  static ServerDetails& details() { return ServerDetails::instance(); }
  static PreferenceHelper& prefs() { return PreferenceHelper::instance(); }
  // The fixture does not create the "prefs" subfolder, so saving has to work when the file's
  // parent folder does not exist yet.
  QString preferenceFile() const { return QDir(folder_.path()).filePath(QStringLiteral("prefs/preferences.json")); }

  // Flushes first, so that writes still pending are in the file before it is read.
  QByteArray preferenceBytes() {
    EXPECT_TRUE(run(prefs().flush()));
    QFile file(preferenceFile());
    // A file that cannot be opened gives empty bytes, in which a search for a forbidden text finds
    // nothing. A caller checking that something is absent must therefore first check that
    // something expected is present.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Every key of the record written with a value other than its default.
  void fillEverything() {
    // This call writes six keys at once. An ASSERT that fails in this helper leaves the helper,
    // not the calling test, which carries on with the failure already recorded.
    ASSERT_TRUE(run(details().setServerData(QStringLiteral("4.2.0"), QStringLiteral("guid-1"),
                                            QStringLiteral("192.0.2.10"), 8443, QStringLiteral("https"), true)));
    ASSERT_TRUE(run(details().setServerDeviceId(42)));
    ASSERT_TRUE(run(details().setDeviceCredential(kCredential)));
    ASSERT_TRUE(run(details().setServerVersion(QStringLiteral("9.1"))));
    ASSERT_TRUE(run(details().setServerType(QStringLiteral("MERIDOX"))));
    // Writes two keys, the SSL flag and the port, and both differ from their fallbacks of false
    // and -1.
    ASSERT_TRUE(run(details().setWebSocketData(true, 30002)));
    ASSERT_TRUE(run(details().setServerConnectionCheckTimeInterval(30)));
    ASSERT_TRUE(run(details().setMaxTimeDifference(60000)));
    ASSERT_TRUE(run(details().setReAuthTime(15)));
    ASSERT_TRUE(run(details().setLastAuthTime(1700000000000)));
    ASSERT_TRUE(run(details().setCredentialReAuth(true)));
    ASSERT_TRUE(run(details().setLastSyncedTime(1700000123456)));
    ASSERT_TRUE(run(details().setSyncType(QStringLiteral("versioned_tables"))));
    ASSERT_TRUE(run(details().setMaxActivitySyncSize(500)));
    // Written straight to the store as a bool, the kind its getter reads. With true in place of
    // the fallback false, the clear() test can tell a kept value from a missing one.
    ASSERT_TRUE(run(prefs().setBool(keys::kEnableBatteryLevelUpdate, true)));
  }

  // Removes the folder and its files when the fixture is destroyed, which happens after TearDown
  // has reset both instances.
  QTemporaryDir folder_;
  // Shared with the store but also held by the fixture, so its entries survive restart() and a
  // test can look into them directly.
  std::shared_ptr<vane::MemorySecureStore> secureStore_ = std::make_shared<vane::MemorySecureStore>();
};

// Each key is checked as absent just before its getter is read, so the value that follows can come
// from the fallback alone.
TEST_F(ServerDetailsTest, FreshStoreGivesEveryDefault) {
  for (const Getter& getter : getters()) {
    SCOPED_TRACE(getter.name);
    EXPECT_FALSE(prefs().contains(getter.key));
    EXPECT_EQ(shown(getter.read(details())), shown(getter.fallback));
  }
  // With no scheme, no host and port -1 there is no address to compose, and the result is an empty
  // text rather than something like "://:-1".
  EXPECT_EQ(details().getServerUrl().toStdString(), "");
}

TEST_F(ServerDetailsTest, EverythingFailsBeforeInit) {
  // Repeats the steps of restart() up to the collaborators but leaves out init(), because the
  // state under test is the one in between.
  details().reset();
  prefs().reset();
  prefs().setCollaborators({preferenceFile(), secureStore_});
  EXPECT_FALSE(details().isInitialized());
  // A getter must throw here instead of returning its fallback; otherwise a caller could not tell
  // a store that is not loaded from a key that is not stored.
  EXPECT_THROW(details().getPort(), PreferencesNotInitialized);
  EXPECT_THROW(details().getServerConnectionCheckTimeInterval(), PreferencesNotInitialized);
  EXPECT_THROW(details().getServerUrl(), PreferencesNotInitialized);
  // Setters fail in the caller, not in a task that might never be awaited.
  EXPECT_THROW(details().setServerDeviceId(1), PreferencesNotInitialized);
  // The call is not awaited. A coroutine that threw inside its own body would keep the exception
  // in its task, and EXPECT_THROW would see nothing, so the check has to run before the coroutine
  // starts.
  EXPECT_THROW(details().setServerData(QString(), QString(), QString(), 1, QString(), false),
               PreferencesNotInitialized);
  EXPECT_THROW(details().clear(), PreferencesNotInitialized);

  run(details().init());
  EXPECT_TRUE(details().isInitialized());
  // The fallback -1 also shows that the rejected setServerData() call above, made with port 1,
  // left nothing behind to be saved later.
  EXPECT_EQ(details().getPort(), -1);
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores.
struct UrlCase {
  const char* name;
  QString scheme;
  QString host;
  std::optional<qint64> port;  // nothing: the key is not stored
  QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// UrlCase. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

// ServerDetailsTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class ServerDetailsUrlTest : public ServerDetailsTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(ServerDetailsUrlTest, ComposesOnlyACompleteAddress) {
  const UrlCase& c = GetParam();
  // The parts are written key by key through the store, not with setServerData(), because that
  // call takes a port and could not leave the key out.
  ASSERT_TRUE(run(prefs().setString(keys::kUrlExtension, c.scheme)));
  ASSERT_TRUE(run(prefs().setString(keys::kIpAddress, c.host)));
  // Without a stored port getPort() falls back to -1, so "port_missing" and "port_minus_one" must
  // both end in an empty address.
  if (c.port) {
    ASSERT_TRUE(run(prefs().setInt(keys::kPort, *c.port)));
  }

  EXPECT_EQ(details().getServerUrl().toStdString(), c.expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    ServerDetails, ServerDetailsUrlTest,
    ::testing::Values(UrlCase{"https", QStringLiteral("https"), QStringLiteral("192.0.2.10"), 8443,
                              QStringLiteral("https://192.0.2.10:8443")},
                      UrlCase{"http_host_name", QStringLiteral("http"), QStringLiteral("access.example.com"), 80,
                              QStringLiteral("http://access.example.com:80")},
                      UrlCase{"port_minus_one", QStringLiteral("https"), QStringLiteral("192.0.2.10"), -1, QString()},
                      UrlCase{"port_missing", QStringLiteral("https"), QStringLiteral("192.0.2.10"), std::nullopt,
                              QString()},
                      UrlCase{"scheme_empty", QString(), QStringLiteral("192.0.2.10"), 8443, QString()},
                      UrlCase{"host_empty", QStringLiteral("https"), QString(), 8443, QString()}),
    [](const ::testing::TestParamInfo<UrlCase>& param) { return std::string(param.param.name); });

TEST_F(ServerDetailsTest, SetServerDataWritesEachKeyWithItsKind) {
  // The arguments are application version, device GUID, host, port, scheme and certificate check.
  // Four of them are texts, so swapping two still compiles; the distinct values let the getters
  // below show where each one landed.
  ASSERT_TRUE(run(details().setServerData(QStringLiteral("4.2.0"), QStringLiteral("guid-1"),
                                          QStringLiteral("192.0.2.10"), 8443, QStringLiteral("https"), true)));

  EXPECT_EQ(details().getUrlExtension().toStdString(), "https");
  EXPECT_EQ(details().getIpaddress().toStdString(), "192.0.2.10");
  EXPECT_EQ(details().getPort(), 8443);
  EXPECT_EQ(details().getDeviceId().toStdString(), "guid-1");
  EXPECT_EQ(details().getAppVersion().toStdString(), "4.2.0");
  EXPECT_TRUE(details().validateSsl());
  EXPECT_EQ(details().getServerUrl().toStdString(), "https://192.0.2.10:8443");
  // In the file each key sits under "values" as an object whose "t" names its kind. A missing step
  // along this path yields an empty object, so kindOf() gives an empty text for an absent key and
  // the comparison fails.
  const QJsonObject stored = QJsonDocument::fromJson(preferenceBytes()).object().value(u"values").toObject();
  const auto kindOf = [&](QLatin1String key) {
    return stored.value(key).toObject().value(u"t").toString().toStdString();
  };
  // The kind is read from the file itself because a getter's result does not show how the value
  // was tagged when it was saved.
  EXPECT_EQ(kindOf(keys::kUrlExtension), "text");
  EXPECT_EQ(kindOf(keys::kIpAddress), "text");
  EXPECT_EQ(kindOf(keys::kPort), "int");
  EXPECT_EQ(kindOf(keys::kDeviceGuid), "text");
  EXPECT_EQ(kindOf(keys::kAppVersion), "text");
  EXPECT_EQ(kindOf(keys::kValidateSsl), "bool");
}

// The device-management approval registers no application version and no certificate check:
// both keys are still written, not left as they were.
TEST_F(ServerDetailsTest, SetServerDataOverwritesWithEmptyVersionAndFalseFlag) {
  // The first call stores values that differ from the fallbacks, so that the second call has
  // something to overwrite.
  ASSERT_TRUE(run(details().setServerData(QStringLiteral("4.2.0"), QStringLiteral("guid-1"),
                                          QStringLiteral("192.0.2.10"), 8443, QStringLiteral("https"), true)));
  ASSERT_TRUE(run(details().setServerData(QString(), QStringLiteral("guid-2"), QStringLiteral("198.51.100.7"), 443,
                                          QStringLiteral("http"), false)));

  // An empty version and a false flag equal the fallbacks, so the getters alone cannot tell a
  // written key from a removed one. The contains() checks make that difference.
  EXPECT_TRUE(prefs().contains(keys::kAppVersion));
  EXPECT_EQ(details().getAppVersion().toStdString(), "");
  EXPECT_TRUE(prefs().contains(keys::kValidateSsl));
  EXPECT_FALSE(details().validateSsl());
  EXPECT_EQ(details().getDeviceId().toStdString(), "guid-2");
  // Scheme and port are independent: port 443 does not turn "http" into "https".
  EXPECT_EQ(details().getServerUrl().toStdString(), "http://198.51.100.7:443");
}

// One setter paired with the getter that should read it back. The write function returns the
// setter's task, which the test awaits before reading; expected is built with value() so that its
// type matches the getter's.
struct RoundTrip {
  const char* name;
  std::function<QCoro::Task<bool>(ServerDetails&)> write;
  std::function<QVariant(const ServerDetails&)> read;
  QVariant expected;
};

void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

class ServerDetailsRoundTripTest : public ServerDetailsTest, public ::testing::WithParamInterface<RoundTrip> {};

// What a setter stores is what its getter reads, also when the value equals another key's
// fallback: a stored -1, 0 or false is a value, not a missing key.
TEST_P(ServerDetailsRoundTripTest, GetterReadsWhatTheSetterStored) {
  const RoundTrip& c = GetParam();
  ASSERT_TRUE(run(c.write(details())));
  EXPECT_EQ(shown(c.read(details())), shown(c.expected));
}

using D = ServerDetails&;
using CD = const ServerDetails&;

// The -1 and 0 rows catch a getter that treats such a number as missing: it would return 120000
// for the time difference, 5 for the check interval or 10000 for the activity size.
// setWebSocketData() writes two keys at once, so it has two rows, each reading one of them.
INSTANTIATE_TEST_SUITE_P(
    ServerDetails, ServerDetailsRoundTripTest,
    ::testing::Values(RoundTrip{"device_id", [](D d) { return d.setServerDeviceId(42); },
                                [](CD d) { return value(d.getReaderId()); }, value(qint64{42})},
                      RoundTrip{"device_guid", [](D d) { return d.setServerDeviceGUID(QStringLiteral("guid-9")); },
                                [](CD d) { return value(d.getDeviceId()); }, value(QStringLiteral("guid-9"))},
                      RoundTrip{"credential", [](D d) { return d.setDeviceCredential(kCredential); },
                                [](CD d) { return value(d.getReaderCredential()); }, value(kCredential)},
                      RoundTrip{"app_version", [](D d) { return d.setAppVersion(QStringLiteral("4.3.1")); },
                                [](CD d) { return value(d.getAppVersion()); }, value(QStringLiteral("4.3.1"))},
                      RoundTrip{"server_version", [](D d) { return d.setServerVersion(QStringLiteral("9.1")); },
                                [](CD d) { return value(d.getServerVersion()); }, value(QStringLiteral("9.1"))},
                      RoundTrip{"server_type", [](D d) { return d.setServerType(QStringLiteral("MERIDOX")); },
                                [](CD d) { return value(d.getServerType()); }, value(QStringLiteral("MERIDOX"))},
                      RoundTrip{"sync_type", [](D d) { return d.setSyncType(QStringLiteral("versioned_tables")); },
                                [](CD d) { return value(d.getSyncType()); }, value(QStringLiteral("versioned_tables"))},
                      RoundTrip{"last_synced_time", [](D d) { return d.setLastSyncedTime(1700000123456); },
                                [](CD d) { return value(d.getLastSyncedTime()); }, value(qint64{1700000123456})},
                      RoundTrip{"last_auth_time", [](D d) { return d.setLastAuthTime(1700000000000); },
                                [](CD d) { return value(d.getLastAuthTime()); }, value(qint64{1700000000000})},
                      RoundTrip{"re_auth_time", [](D d) { return d.setReAuthTime(15); },
                                [](CD d) { return value(d.getReAuthTime()); }, value(qint64{15})},
                      RoundTrip{"re_auth_time_negative", [](D d) { return d.setReAuthTime(-1); },
                                [](CD d) { return value(d.getReAuthTime()); }, value(qint64{-1})},
                      RoundTrip{"max_time_difference", [](D d) { return d.setMaxTimeDifference(60000); },
                                [](CD d) { return value(d.getMaxTimeDifferenceMs()); }, value(qint64{60000})},
                      RoundTrip{"max_time_difference_minus_one", [](D d) { return d.setMaxTimeDifference(-1); },
                                [](CD d) { return value(d.getMaxTimeDifferenceMs()); }, value(qint64{-1})},
                      RoundTrip{"check_interval_zero", [](D d) { return d.setServerConnectionCheckTimeInterval(0); },
                                [](CD d) { return value(d.getServerConnectionCheckTimeInterval()); }, value(qint64{0})},
                      RoundTrip{
                          "check_interval_minus_one", [](D d) { return d.setServerConnectionCheckTimeInterval(-1); },
                          [](CD d) { return value(d.getServerConnectionCheckTimeInterval()); }, value(qint64{-1})},
                      RoundTrip{"activity_sync_size", [](D d) { return d.setMaxActivitySyncSize(500); },
                                [](CD d) { return value(d.getMaxActivitySyncSize()); }, value(qint64{500})},
                      RoundTrip{"activity_sync_size_minus_one", [](D d) { return d.setMaxActivitySyncSize(-1); },
                                [](CD d) { return value(d.getMaxActivitySyncSize()); }, value(qint64{-1})},
                      RoundTrip{"credential_re_auth", [](D d) { return d.setCredentialReAuth(true); },
                                [](CD d) { return value(d.isCredentialReAuth()); }, value(true)},
                      RoundTrip{"web_socket_port", [](D d) { return d.setWebSocketData(true, 30002); },
                                [](CD d) { return value(d.getSocketPort()); }, value(qint64{30002})},
                      RoundTrip{"web_socket_ssl", [](D d) { return d.setWebSocketData(true, 30002); },
                                [](CD d) { return value(d.webSocketSsL()); }, value(true)}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

// Nothing is cached: a value another part of the reader writes through the store is read at once.
TEST_F(ServerDetailsTest, ReadsWhatOthersWroteThroughTheStore) {
  ASSERT_TRUE(run(prefs().setBool(keys::kEnableBatteryLevelUpdate, true)));
  // The record was initialised before this write, so reading 12 below instead of the fallback 5
  // shows that the getter goes to the store at the time of the call.
  ASSERT_TRUE(run(prefs().setInt(keys::kConnectionCheckInterval, 12)));
  EXPECT_TRUE(details().sendBatteryLevelToServer());
  EXPECT_EQ(details().getServerConnectionCheckTimeInterval(), 12);
}

// Clearing the credential stores an empty text, whereas clear() removes the key. The getter
// returns an empty text in both cases, so contains() is what separates them.
TEST_F(ServerDetailsTest, ClearDeviceCredentialKeepsTheKeyPresentAndEmpty) {
  ASSERT_TRUE(run(details().setDeviceCredential(kCredential)));
  ASSERT_TRUE(run(details().clearDeviceCredential()));

  EXPECT_TRUE(prefs().contains(keys::kDeviceCredentials));
  EXPECT_EQ(details().getReaderCredential().toStdString(), "");

  // The same two checks after a restart show that the key's presence was saved too and was not
  // just state in memory.
  restart();
  EXPECT_TRUE(prefs().contains(keys::kDeviceCredentials));
  EXPECT_EQ(details().getReaderCredential().toStdString(), "");
}

TEST_F(ServerDetailsTest, ClearRemovesTheRecordButKeepsSyncTypeAndUploadSize) {
  fillEverything();
  // A key outside the server record, used to see that clear() removes named keys rather than
  // emptying the whole store.
  ASSERT_TRUE(run(prefs().setString(QStringLiteral("current_door_id"), QStringLiteral("17"))));

  ASSERT_TRUE(run(details().clear()));

  for (const Getter& getter : getters()) {
    SCOPED_TRACE(getter.name);
    // These three keys outlast clear(). A new getter whose key clear() leaves alone has to be
    // added to this condition, or the other branch will fail for it.
    if (getter.key == keys::kSyncType || getter.key == keys::kMaxActivitySyncSize ||
        getter.key == keys::kEnableBatteryLevelUpdate) {
      EXPECT_TRUE(prefs().contains(getter.key));
      // Works because fillEverything() stored values other than the fallbacks, for example 500
      // against 10000. With an equal value this check could not tell kept from removed.
      EXPECT_NE(shown(getter.read(details())), shown(getter.fallback));
    } else {
      EXPECT_FALSE(prefs().contains(getter.key));
      EXPECT_EQ(shown(getter.read(details())), shown(getter.fallback));
    }
  }
  EXPECT_EQ(details().getSyncType().toStdString(), "versioned_tables");
  EXPECT_EQ(details().getMaxActivitySyncSize(), 500);
  // Scheme, host and port are back at their fallbacks, so no address can be composed.
  EXPECT_EQ(details().getServerUrl().toStdString(), "");
  // Only the server record goes, not the rest of the store.
  EXPECT_EQ(prefs().getString(QStringLiteral("current_door_id")).toStdString(), "17");

  // The removal reached permanent storage too.
  restart();
  EXPECT_FALSE(prefs().contains(keys::kPort));
  EXPECT_FALSE(prefs().contains(keys::kDeviceCredentials));
  EXPECT_EQ(details().getReaderCredential().toStdString(), "");
  EXPECT_EQ(details().getMaxActivitySyncSize(), 500);
}

TEST_F(ServerDetailsTest, CredentialStaysOutOfThePreferenceFileAndSurvivesARestart) {
  fillEverything();

  const QByteArray bytes = preferenceBytes();
  // Guards the two checks below: in an empty or unreadable file the credential would be absent as
  // well, and they would pass without proving anything.
  ASSERT_TRUE(bytes.contains("192.0.2.10")) << "the record is not in the preference file at all";
  EXPECT_FALSE(bytes.contains(kCredential.toUtf8()));
  EXPECT_FALSE(bytes.contains("Cr3d")) << "part of the credential reached the preference file";
  // Looks for the credential inside each entry rather than for an equal entry, so the secure store
  // may keep it within a longer text.
  const auto& secrets = secureStore_->entries();
  EXPECT_TRUE(std::any_of(secrets.cbegin(), secrets.cend(), [](const QString& v) { return v.contains(kCredential); }))
      << "the credential is not in the secure store";

  restart();
  // The file was just shown not to hold the credential, so after the restart it can only have come
  // back by way of the secure store.
  EXPECT_EQ(details().getReaderCredential().toStdString(), kCredential.toStdString());
  EXPECT_EQ(details().getServerUrl().toStdString(), "https://192.0.2.10:8443");
}

}  // namespace
}  // namespace ktr
