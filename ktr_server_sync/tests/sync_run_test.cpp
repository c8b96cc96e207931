/*
 * Runs whole synchronisations against a simulated server and checks what is sent, stored,
 * announced and left on disk. Most tests point a SyncViewModel at the server, let a SyncRecorder
 * collect its callbacks, and then compare them with the requests received, the calls that reached
 * the applier, and the database. Runs are shared through the single SyncCoordinator, so several
 * view models can wait on one pass, and a request that joins a run causes a further one. The tests
 * of that sharing depend on order: a reply is delayed or held, the test waits until the request
 * has arrived, and only then joins, cancels or resets. Waits spin until a condition holds, or for
 * a fixed time where the point is that nothing more happens.
 */
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "ktr_server_sync/tests/database_test_support.h"
#include "ktr_server_sync/tests/sync_test_support.h"
#include "tools/sim_server/sim_zip.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::sim::ListsEndpoint;
using keltrin::sim::SimReply;
using testing::PoolGate;
using testing::SyncRecorder;
using testing::SyncTest;
using testing::run;
using testing::spinFor;
using testing::spinUntil;

// What a waiting request receives when a run is cancelled with stop. A cancel without stop gives
// the cancelled request no result at all, so the tests tell the two apart by this pair against an
// empty list.
const std::pair<bool, QString> kCancelledResult{false, QStringLiteral("Cancelled")};

QString versionsOf(const QMap<QString, QString>& versions, const QString& name) { return versions.value(name, QStringLiteral("<none>")); }

// ---------------------------------------------------------------------------------------------
// Records

TEST(UpdateDBResultTest, TextFormListsTheCountsTheErrorOnlyWhenThereIsOneAndTheIds) {
  // An empty error text leaves out the ", error: ..." part, while the three id lines are printed
  // even when they have no ids. That is why "  Updated: " ends in a blank here.
  UpdateDBResult withIds(QString(), true, QStringLiteral("users"));
  withIds.inserted = {4, 5};
  withIds.deleted = {9};
  EXPECT_EQ(withIds.toString(),
            QStringLiteral("UpdateDBResult{tableName: users, success: true, updated: 0 items, inserted: 2 items, "
                           "deleted: 1 items\n  Updated: \n  Inserted: 4, 5\n  Deleted: 9}"));
  const UpdateDBResult failed(QStringLiteral("Server Version Empty"), false, QStringLiteral("badges"));
  EXPECT_EQ(failed.toString(),
            QStringLiteral("UpdateDBResult{tableName: badges, success: false, updated: 0 items, inserted: 0 items, "
                           "deleted: 0 items, error: Server Version Empty\n  Updated: \n  Inserted: \n  Deleted: }"));
  EXPECT_EQ(toString(LISTS::ALL), QStringLiteral("LISTS.ALL"));
  EXPECT_EQ(toString(LISTS::LIST_ERROR), QStringLiteral("LISTS.LIST_ERROR"));
  // One failed table is enough to turn the outcome of the whole list into LIST_ERROR, whatever the
  // others did.
  EXPECT_EQ(listsOutcome({withIds, failed}), LISTS::LIST_ERROR);
  EXPECT_EQ(listsOutcome({withIds}), LISTS::ALL);
}

TEST(UpdateDBResultTest, BootstrapTablesAreTheVersionedTablesInSchemaOrder) {
  // The expected list is built from the schema helper rather than written out, so a table added
  // there must also show up in the bootstrap list, at the same position.
  QStringList versioned;
  for (const GenericTable& table : TableHelper::versionedSyncTables()) versioned << table.tableName();
  EXPECT_EQ(versionedSyncBootstrapTables(), versioned);
  EXPECT_EQ(versionedSyncBootstrapTables().mid(0, 3),
            (QStringList{QStringLiteral("users"), QStringLiteral("readers"), QStringLiteral("badges")}));
  // These two tables are kept on the device but must stay out of the bootstrap list, since each
  // name in it becomes a version field of the request form.
  EXPECT_FALSE(versionedSyncBootstrapTables().contains(QStringLiteral("activity_queue")));
  EXPECT_FALSE(versionedSyncBootstrapTables().contains(QStringLiteral("versions")));
}

// ---------------------------------------------------------------------------------------------
// The request

class ListsRequestTest : public SyncTest {};

TEST_F(ListsRequestTest, TheFormCarriesExactlyTheFieldsOfItsSettings) {
  // On a fresh database each versioned table contributes its name with an empty value, so the text
  // starts "&users=&readers=&badges=". The two picture fields are not bootstrap tables and follow
  // after them.
  QStringList freshVersions;
  for (const QString& name : versionedSyncBootstrapTables()) freshVersions << QStringLiteral("&") + name + u'=';
  const QString seeded = freshVersions.join(QString()) + QStringLiteral("&users_pictures=&picture_embeddings=");

  struct Case {
    const char* name;
    QString syncType;
    bool battery;
    // The level the device reports; nullopt means that none is known. Cases with the setting off
    // still have 80 here, which shows that the setting keeps the field out and not a missing
    // level.
    std::optional<int> level;
    bool shaOnly;
    QString guid;
    QString expected;  // the form before its digest
  };
  // The form is compared as one string, so the order of the fields counts as much as their values:
  // versions come after r, sync_type follows users_offset, and battery_level is last before the
  // digest. Blanks around the sync type are trimmed (" full " gives "full"), whereas a blank
  // inside the guid is sent as %20.
  const Case cases[] = {
      {"versioned on a fresh database", QStringLiteral("versioned_tables"), false, 80, false, QStringLiteral("guid-test"),
       QStringLiteral("?reader_id=7&reader_guid=guid-test&r=0.25") + seeded +
           QStringLiteral("&version=1.0.0&users_offset=0&sync_type=versioned_tables")},
      {"empty sync type", QString(), false, 80, false, QStringLiteral("guid-test"),
       QStringLiteral("?reader_id=7&reader_guid=guid-test&r=0.25&version=1.0.0&users_offset=0")},
      {"another sync type, blanks", QStringLiteral(" full "), false, 80, false, QStringLiteral("guid test"),
       QStringLiteral("?reader_id=7&reader_guid=guid%20test&r=0.25&version=1.0.0&users_offset=0&sync_type=full")},
      {"battery level", QString(), true, 57, false, QStringLiteral("guid-test"),
       QStringLiteral("?reader_id=7&reader_guid=guid-test&r=0.25&version=1.0.0&users_offset=0&battery_level=57")},
      {"battery asked, none known", QString(), true, std::nullopt, false, QStringLiteral("guid-test"),
       QStringLiteral("?reader_id=7&reader_guid=guid-test&r=0.25&version=1.0.0&users_offset=0")},
      {"SHA-256 only", QString(), false, 80, true, QStringLiteral("guid-test"),
       QStringLiteral("?reader_id=7&reader_guid=guid-test&r=0.25&version=1.0.0&users_offset=0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier pass may have stored versions, and these would appear in a versioned form.
    // Emptying the table gives each case the fresh database its expected text assumes.
    DatabaseUtils::instance().server().execute(QStringLiteral("DELETE FROM versions"));
    run(details().setSyncType(c.syncType));
    run(prefs().setBool(QStringLiteral("enable_battery_level_update"), c.battery));
    run(prefs().setBool(QStringLiteral("send_only_sha256_credential"), c.shaOnly));
    run(details().setServerDeviceGUID(c.guid));
    batteryLevel_ = c.level;
    // Drops the requests of the earlier cases, so that the count of one below speaks of this case
    // alone.
    server_->clearRequests();

    SyncViewModel model;
    SyncRecorder recorder;
    syncAndWait(model, recorder);

    const auto requests = server_->requests(QStringLiteral("/all_lists"));
    ASSERT_EQ(requests.size(), 1);
    const QString body = QString::fromUtf8(requests[0].body);
    // With the SHA-256 setting on, the form ends without a credential field. The digest in the
    // header is sent in either mode and is checked for both below.
    if (c.shaOnly) {
      EXPECT_EQ(body, c.expected);
    } else {
      // The digest covers the form up to, but not including, "&credential=". A field added after
      // the digest was computed would make this comparison fail.
      EXPECT_EQ(body, c.expected + QStringLiteral("&credential=") + server_->formDigest(c.expected));
    }
    EXPECT_TRUE(server_->headerDigestValid(requests[0]));
    EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  }
}

TEST_F(ListsRequestTest, HeadersNameTheFormItsDigestAndItsLengthInBytes) {
  // A version with letters outside ASCII: a length in characters would cut the body short.
  run(details().setAppVersion(QStringLiteral("2.1-ärger")));
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);

  // The version "2.1-ärger" has 9 characters but 10 bytes in UTF-8, because the ä takes two.
  // Content-Length is therefore compared with the size of the received byte array and not with the
  // length of a string.
  const auto requests = server_->requests(QStringLiteral("/all_lists"));
  ASSERT_EQ(requests.size(), 1);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, QByteArray("POST"));
  EXPECT_EQ(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
  EXPECT_EQ(request.header("charset"), QByteArray("utf-8"));
  EXPECT_EQ(request.header("Connection").toLower(), QByteArray("close"));
  EXPECT_EQ(request.header("User-Agent"), QStringLiteral("Keltrin-Vane/2.1-ärger").toUtf8());
  EXPECT_EQ(request.header("Content-Length"), QByteArray::number(request.body.size()));
  // section(..., 0, 0) takes the text before the credential field, which is exactly the part the
  // digest was made from. The digest is computed again from the bytes that arrived, so an encoding
  // that differed between signing and sending would show.
  EXPECT_TRUE(request.body.endsWith(server_->formDigest(QString::fromUtf8(request.body).section(QStringLiteral("&credential="), 0, 0)).toUtf8()));
  // The version goes into the form as plain UTF-8, without percent encoding. The closing "&" makes
  // sure that the value was not cut off after the letter outside ASCII.
  EXPECT_TRUE(QString::fromUtf8(request.body).contains(QStringLiteral("&version=2.1-ärger&")));
  EXPECT_TRUE(server_->headerDigestValid(request));
  EXPECT_EQ(recorder.results.value(0).first, true);
}

TEST_F(ListsRequestTest, RepliesThatAreNotAnArchiveEndTheRunAsTheirKindSays) {
  // Two kinds of ending are told apart. A reply that is merely unusable gives "Connection failed"
  // and wipes nothing. A reply that says the credential is invalid gives an empty message and one
  // wipe, and it counts only as HTML or JSON with status 200; the same words as text/plain do not
  // wipe. Letter case does not matter, as "Invalid Credential" shows.
  struct Case {
    const char* name;
    int status;
    QByteArray contentType;  // empty: none at all
    QByteArray body;
    std::pair<bool, QString> result;
    // How many times the recorder must hear the request to wipe data. Zero matters as much as one
    // here, because a wipe on a maintenance page would cost the device its data.
    int wipes;
  };
  const Case cases[] = {
      {"server error", 500, "text/html", "Internal Server Error", {false, QStringLiteral("Connection failed")}, 0},
      {"no content type", 200, "", "PK", {false, QStringLiteral("Connection failed")}, 0},
      {"JSON with a charset", 200, "application/json; charset=utf-8", "{\"error\":\"Invalid credential\"}",
       {false, QStringLiteral("Connection failed")}, 0},
      {"HTML without the notice", 200, "text/html", "<html>maintenance</html>", {false, QStringLiteral("Connection failed")}, 0},
      {"another type", 200, "text/plain", "invalid credential", {false, QStringLiteral("Connection failed")}, 0},
      {"HTML invalid credential", 200, "text/html", "<p>Error: Invalid Credential</p>", {false, QString()}, 1},
      {"JSON invalid credential", 200, "application/json", "{\"message\":\"invalid credential\"}", {false, QString()}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimReply reply;
    reply.status = c.status;
    reply.body = c.body;
    if (!c.contentType.isEmpty()) reply.headers = {{"Content-Type", c.contentType}};
    // A scripted reply serves a single request. That is why the run after the loop gets the
    // endpoint's real archive although nothing is reset in between.
    server_->script(QStringLiteral("/all_lists"), reply);
    applier_->calls.clear();

    SyncViewModel model;
    SyncRecorder recorder;
    syncAndWait(model, recorder);
    EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{c.result}));
    EXPECT_EQ(recorder.wipes, c.wipes);
    // A rejected reply must end the run before the table step. An empty list of calls proves that,
    // and leftovers() shows that no working folder stays behind on these paths either.
    EXPECT_TRUE(applier_->calls.isEmpty());
    EXPECT_EQ(leftovers(), QStringList());
  }

  // And the archive itself is downloaded and applied.
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  ASSERT_EQ(applier_->calls.size(), 1);
  // The applier sees the unpacked files, so finding users.csv proves both the download and the
  // extraction.
  EXPECT_TRUE(applier_->calls[0].files.contains(QStringLiteral("users.csv")));
  EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(ListsRequestTest, AnUnreachableServerGivesConnectionFailedAndLeavesNothingBehind) {
  // Nothing listens on this port, so the exchange fails before there is a reply to judge. The
  // message is the same as for an unusable reply, and the shared flag must be cleared so that a
  // later request can start a run.
  pointAt(QStringLiteral("http"), testing::closedPort());
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{false, QStringLiteral("Connection failed")}}));
  EXPECT_EQ(leftovers(), QStringList());
  EXPECT_FALSE(SyncCoordinator::instance().syncInProgress());
}

TEST_F(ListsRequestTest, ATruncatedDownloadIsAnErrorAndChangesNoVersion) {
  run(details().setSyncType(QStringLiteral("versioned_tables")));
  // A known earlier server version makes it visible if the failed pass writes one: it must still
  // read 7.0.0 at the end.
  run(details().setServerVersion(QStringLiteral("7.0.0")));
  const ListsEndpoint::Archive archive = lists_->buildArchive({});
  SimReply cut;
  cut.body = archive.bytes;
  cut.headers = {{"Content-Type", "application/zip"}};
  // The reply stops halfway through the archive while its content type promises a zip. The failure
  // thus falls into the download or the unpacking, past the check of the reply's kind.
  cut.sendOnlyBytes = archive.bytes.size() / 2;
  server_->script(QStringLiteral("/all_lists"), cut);

  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);

  // An error after the reply was accepted gives an empty message to the callback. The reason is
  // found only in the progress text, which is why the two are checked separately.
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{false, QString()}}));
  EXPECT_TRUE(model.progressText().startsWith(QStringLiteral("Error: "))) << model.progressText().toStdString();
  EXPECT_EQ(model.progressPrint(), QStringLiteral("Handheld Sync Failed"));
  EXPECT_TRUE(applier_->calls.isEmpty());
  EXPECT_EQ(details().getServerVersion(), QStringLiteral("7.0.0"));
  // Only the seeding of the versions happened: no table has a version.
  const auto versions = DatabaseUtils::instance().getAllTableVersionsMap();
  EXPECT_FALSE(versions.isEmpty());
  // The seeding created the rows, so the map has entries, but their values must be empty. A table
  // marked with a version here would not be asked for again although its rows never arrived.
  for (auto it = versions.cbegin(); it != versions.cend(); ++it) EXPECT_EQ(it.value(), QString()) << it.key().toStdString();
  EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(ListsRequestTest, AnArchiveThatIsNotOneIsAnErrorToo) {
  SimReply junk;
  // The content type is right and only the bytes are wrong, so the reply passes the check of its
  // kind and fails when it is opened. The result therefore has an empty message and not
  // "Connection failed".
  junk.body = QByteArray(4096, 'x');
  junk.headers = {{"Content-Type", "application/zip"}};
  server_->script(QStringLiteral("/all_lists"), junk);
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{false, QString()}}));
  EXPECT_TRUE(model.progressText().startsWith(QStringLiteral("Error: ")));
  EXPECT_TRUE(applier_->calls.isEmpty());
}

TEST_F(ListsRequestTest, AReplyWithoutALengthShowsZeroBytesAsItsTotal) {
  SimReply open;
  open.body = lists_->buildArchive({}).bytes;
  open.headers = {{"Content-Type", "application/zip"}};
  open.omitContentLength = true;
  server_->script(QStringLiteral("/all_lists"), open);

  SyncViewModel model;
  QStringList figures;
  // Progress is reported through a signal and later figures replace earlier ones, so they are
  // collected from the start. Repeats of the same figure are dropped to keep the failure message
  // readable.
  QObject::connect(&model, &SyncViewModel::changed, [&] {
    if (figures.isEmpty() || figures.last() != model.progress()) figures << model.progress();
  });
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  EXPECT_EQ(recorder.results.value(0).first, true);
  // The figure reads received/total. Without a Content-Length the total is unknown and shown as "0
  // B", while the received side still reaches the full size of the archive.
  const QString expected = ServerUtils::formatBytes(open.body.size()) + QStringLiteral("/0 B");
  EXPECT_TRUE(figures.contains(expected)) << figures.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(ListsRequestTest, APassTunesTheDatabaseAndGivesBackTheSettingsItFound) {
  auto pragma = [](const char* name) {
    return DatabaseInterface::firstIntValue(
               DatabaseUtils::instance().server().rawQuery(QStringLiteral("PRAGMA ") + QLatin1String(name)))
        .value_or(-1);
  };
  // SQLite reads a negative cache_size as an amount in KiB. With -1000 the pass raises the cache
  // to 8000 KiB; with -65536 the cache is already larger, and lowering it to -8000 would slow the
  // handle down.
  struct Case {
    qint64 cacheBefore;
    qint64 cacheDuring;
  };
  // The main handle's own large cache is kept; a smaller one grows for the pass.
  for (const Case c : {Case{-65536, -65536}, Case{-1000, -8000}}) {
    SCOPED_TRACE(c.cacheBefore);
    DatabaseUtils::instance().server().execute(QStringLiteral("PRAGMA cache_size = ") + QString::number(c.cacheBefore));
    // FILE is neither the default of SQLite (0) nor the value used during the pass (2). Reading 1
    // afterwards proves that the old setting was put back and not merely reset.
    DatabaseUtils::instance().server().execute(QStringLiteral("PRAGMA temp_store = FILE"));
    qint64 cacheDuring = 0;
    qint64 tempStoreDuring = 0;
    // The hook runs while the applier works, which is the moment when the tuned settings must be
    // in force. After the pass they are already restored.
    applier_->inspect = [&](const SyncPassContent&) {
      cacheDuring = pragma("cache_size");
      tempStoreDuring = pragma("temp_store");
    };
    SyncViewModel model;
    SyncRecorder recorder;
    syncAndWait(model, recorder);
    EXPECT_EQ(cacheDuring, c.cacheDuring);
    EXPECT_EQ(tempStoreDuring, 2);  // MEMORY
    EXPECT_EQ(pragma("cache_size"), c.cacheBefore);
    EXPECT_EQ(pragma("temp_store"), 1);  // FILE, as it was
  }
}

TEST_F(ListsRequestTest, AReplaceDatabaseNoticeEndsTheRunWithAnEmptyServerVersion) {
  run(details().setServerVersion(QStringLiteral("7.0.0")));
  SimReply replace;
  // The archive holds nothing but headers.txt with the notice, and is encrypted with the test
  // credential like a normal one, so it passes through the ordinary download and extraction.
  replace.body = keltrin::sim::zipBytes({{QStringLiteral("headers.txt"), "REPLACE DATABASE", keltrin::sim::ZipEntry::Kind::file}},
                                        QByteArray(testing::kTestCredential), keltrin::sim::ZipEncryption::aes256);
  replace.headers = {{"Content-Type", "application/zip"}};
  server_->script(QStringLiteral("/all_lists"), replace);
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  // The notice counts as success with an empty version. The stored 7.0.0 is emptied too, the
  // applier is called once, and no tables are announced.
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{true, QString()}}));
  EXPECT_EQ(details().getServerVersion(), QString());
  ASSERT_EQ(applier_->calls.size(), 1);
  EXPECT_TRUE(recorder.tablesUpdated.isEmpty());
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::DOWNLOADING_COMPLETE);
}

TEST_F(ListsRequestTest, NeitherTheBodyNorADigestNorThePasswordReachesTheLog) {
  run(details().setSyncType(QStringLiteral("versioned_tables")));
  // The capture has to exist before the run starts, or the lines logged while the form is built
  // would be missed.
  keltrin::testing::LogCapture capture;
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  // A run that failed early would log little and let the check below succeed without having looked
  // at a full pass.
  ASSERT_EQ(recorder.results.value(0).first, true);

  const auto request = server_->requests(QStringLiteral("/all_lists")).value(0);
  const QString body = QString::fromUtf8(request.body);
  // The credential itself, the digest from the header, the digest from the form, and a field name
  // that stands for the form as a whole: a logged body would contain "reader_guid=" whatever the
  // device's values are.
  const QStringList secrets = {QString::fromLatin1(testing::kTestCredential),
                               QString::fromLatin1(request.header("credential_2")),
                               body.section(QStringLiteral("&credential="), 1), QStringLiteral("reader_guid=")};
  for (const QString& line : capture.allLines) {
    for (const QString& secret : secrets) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }
}

// ---------------------------------------------------------------------------------------------
// Versions and paging

class VersionRulesTest : public SyncTest {};

TEST_F(VersionRulesTest, DecideWhetherATableIsAppliedAndWhatVersionItKeeps) {
  // The refusal is what check() returns: nullopt means that the table is to be applied. Refusing
  // can still be a success, as when both versions are empty and there is nothing to do. The last
  // field matters because check() can also write to the database.
  struct Case {
    const char* name;
    QString local;  // "<none>": no row
    QString server;  // as headers.txt has it; empty: not listed
    std::optional<UpdateDBResult> refusal;
    QString versionAfterCheck;
  };
  const QString may = QStringLiteral("2024-05-01 10:00:00");
  // The local version is 2024-05-01 10:00:00 in most cases. A server time one second earlier
  // (09:59:59Z) is refused and the local version emptied, so that the next form no longer claims
  // it. An equal time is applied. If either time cannot be read, no order can be established, and
  // the table is applied as well.
  const Case cases[] = {
      {"both empty", QStringLiteral("<none>"), QString(), UpdateDBResult(QStringLiteral("Both Versions Empty"), true, "zones"), QStringLiteral("<none>")},
      {"server empty", may, QString(), UpdateDBResult(QStringLiteral("Server Version Empty"), false, "zones"), may},
      {"server older, Z", may, QStringLiteral("2024-04-30 09:00:00Z"),
       UpdateDBResult(QStringLiteral("Server Older than our version"), false, "zones"), QString()},
      {"server older, ISO form", may, QStringLiteral("2024-05-01T09:59:59Z"),
       UpdateDBResult(QStringLiteral("Server Older than our version"), false, "zones"), QString()},
      {"same time", may, QStringLiteral("2024-05-01 10:00:00Z"), std::nullopt, may},
      {"server newer", may, QStringLiteral("2024-05-02 08:00:00Z"), std::nullopt, may},
      {"nothing local", QStringLiteral("<none>"), QStringLiteral("2024-05-02 08:00:00Z"), std::nullopt, QStringLiteral("<none>")},
      {"local unreadable", QStringLiteral("yesterday"), QStringLiteral("2024-05-02 08:00:00"), std::nullopt, QStringLiteral("yesterday")},
      {"server unreadable", may, QStringLiteral("soon"), std::nullopt, may},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& database = DatabaseUtils::instance();
    database.server().execute(QStringLiteral("DELETE FROM versions"));
    if (c.local != QLatin1String("<none>")) database.setTableVersion(QStringLiteral("zones"), c.local);
    // zones_count stays in the headers even when zones itself is left out. A search that matched
    // only the beginning of a name would take the 3 for the version of zones, and the cases
    // without a server version would fail.
    const QString headers = c.server.isEmpty() ? QStringLiteral("&server_version=1&zones_count=3")
                                               : QStringLiteral("&server_version=1&zones=") + c.server + QStringLiteral("&zones_count=3");
    // The rules are handed the map of versions when they are built, so the local row has to be in
    // the database before this line.
    const SyncVersionRules rules(database.getAllTableVersionsMap(), headers);
    EXPECT_EQ(rules.check(QStringLiteral("zones")), c.refusal);
    EXPECT_EQ(versionsOf(database.getAllTableVersionsMap(), QStringLiteral("zones")), c.versionAfterCheck);
  }
}

TEST_F(VersionRulesTest, AfterApplyingTheServerVersionIsKeptWithoutZAndTheUsersCursorFollows) {
  auto& database = DatabaseUtils::instance();
  // The blanks around 1200 and the trailing Z are there on purpose: record() must store "1200" and
  // a time without the Z, so that the stored text has the form in which local versions are
  // compared and sent.
  const QString headers = QStringLiteral("&users=2024-05-02 08:00:00Z&users_count=4&users_offset= 1200 &zones=2024-05-03 09:00:00Z");
  const SyncVersionRules rules({}, headers);
  rules.record(QStringLiteral("users"), true);
  rules.record(QStringLiteral("zones"), true);
  auto versions = database.getAllTableVersionsMap();
  EXPECT_EQ(versions.value(QStringLiteral("users")), QStringLiteral("2024-05-02 08:00:00"));
  EXPECT_EQ(versions.value(QStringLiteral("users_offset")), QStringLiteral("1200"));
  EXPECT_EQ(versions.value(QStringLiteral("zones")), QStringLiteral("2024-05-03 09:00:00"));

  // Recording users as not applied empties both its version and its cursor. If the cursor stayed
  // at 1200, the next form would ask for users from there on and skip the ones before it. The
  // version of zones is left alone.
  rules.record(QStringLiteral("users"), false);
  versions = database.getAllTableVersionsMap();
  EXPECT_EQ(versions.value(QStringLiteral("users"), QStringLiteral("<none>")), QString());
  EXPECT_EQ(versions.value(QStringLiteral("users_offset"), QStringLiteral("<none>")), QString());
  EXPECT_EQ(versions.value(QStringLiteral("zones")), QStringLiteral("2024-05-03 09:00:00"));

  // A count that is blank or not a number becomes 0, and 0 means that no further page follows. An
  // unreadable header therefore ends the paging instead of repeating it.
  EXPECT_EQ(sync_headers::moreData(QStringLiteral("&more_user_data= 12 &x=1"), QStringLiteral("more_user_data")), 12);
  EXPECT_EQ(sync_headers::moreData(QStringLiteral("&more_user_data=twelve"), QStringLiteral("more_user_data")), 0);
  EXPECT_EQ(sync_headers::moreData(QStringLiteral("&more_item_data="), QStringLiteral("more_item_data")), 0);
  // Line breaks are removed, so that headers written one per line become a single string in which
  // each field begins with "&".
  EXPECT_EQ(sync_headers::normalize(QStringLiteral("&a=1\r\n&b=2\n")), QStringLiteral("&a=1&b=2"));
}

// Thirty people at twenty to a page give exactly two passes: the first brings 20 and leaves 10,
// the second brings 10 and leaves none.
class PagingTest : public SyncTest {
 protected:
  ListsEndpoint::Config listsConfig() const override {
    ListsEndpoint::Config config = SyncTest::listsConfig();
    config.people = 30;
    config.usersPerPage = 20;
    return config;
  }
};

TEST_F(PagingTest, MoreUserDataRunsAnotherPassWithTheRecordedCursorAndDeliversOneResult) {
  run(details().setSyncType(QStringLiteral("versioned_tables")));
  SyncViewModel model;
  QStringList prints;
  // Connected before the run, because the line about the remaining users is shown only between the
  // passes and is gone by the end.
  QObject::connect(&model, &SyncViewModel::changed, [&] {
    if (prints.isEmpty() || prints.last() != model.progressPrint()) prints << model.progressPrint();
  });
  SyncRecorder recorder;
  syncAndWait(model, recorder);

  // Two passes, but one result: the callback is answered once, after the last page, while the
  // updated tables are announced once for each pass.
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  const auto requests = lists_->requests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].field(QStringLiteral("users_offset")), QStringLiteral("0"));
  EXPECT_TRUE(requests[0].headers.contains(QStringLiteral("&more_user_data=10&")));
  // The second form reports the cursor twice: among the versions and in its own field.
  EXPECT_EQ(requests[1].count(QStringLiteral("users_offset")), 2);
  // The cursor of the second form is 20, the number of users already received. It comes from the
  // versions table, where the first pass recorded it.
  EXPECT_EQ(requests[1].field(QStringLiteral("users_offset")), QStringLiteral("20"));
  EXPECT_EQ(requests[1].fields.last(), qMakePair(QStringLiteral("sync_type"), QStringLiteral("versioned_tables")));
  EXPECT_TRUE(requests[1].headers.contains(QStringLiteral("&more_user_data=0&")));
  // The first pass stored the versions of the other tables, so they are current and the second
  // archive holds users alone.
  EXPECT_EQ(requests[1].tables, QStringList{QStringLiteral("users")});

  ASSERT_EQ(applier_->calls.size(), 2);
  EXPECT_EQ(applier_->calls[0].content.usersRemainingText, QStringLiteral("Users remaining"));
  // With nothing remaining the text is empty. The display is made of this text and the count, so
  // the first pass shows "Users remaining - 10".
  EXPECT_EQ(applier_->calls[1].content.usersRemainingText, QString());
  EXPECT_EQ(recorder.tablesUpdated.size(), 2);
  EXPECT_TRUE(prints.contains(QStringLiteral("Users remaining - 10\n")));
  EXPECT_EQ(model.progressText(), QStringLiteral("Downloaded"));
  EXPECT_EQ(model.progressPrint(), QStringLiteral("Handheld Sync Complete"));
  EXPECT_EQ(model.moreUserData(), 0);
  // The cursor ends at 30, the full number of people, and stays stored for later runs.
  EXPECT_EQ(DatabaseUtils::instance().getTableVersion(QStringLiteral("users_offset")), QStringLiteral("30"));

  // Everything is current now: the next run asks for nothing and is given nothing.
  SyncRecorder again;
  syncAndWait(model, again);
  EXPECT_EQ(again.results.value(0), qMakePair(true, QStringLiteral("7.4.2")));
  ASSERT_EQ(lists_->requests().size(), 3);
  EXPECT_EQ(lists_->requests()[2].tables, QStringList());

  // A table the server changed comes again, alone.
  lists_->touch(QStringLiteral("doors"));
  SyncRecorder changed;
  syncAndWait(model, changed);
  ASSERT_EQ(lists_->requests().size(), 4);
  EXPECT_EQ(lists_->requests()[3].tables, QStringList{QStringLiteral("doors")});
  EXPECT_EQ(changed.tablesUpdated, QList<QStringList>{QStringList{QStringLiteral("doors")}});
}

TEST_F(PagingTest, AFailedTableEndsTheRunWithAnErrorAfterAnnouncingTheOthers) {
  // One table fails while the rest of the same pass succeeds. The tables that were written must
  // still be announced, since their rows have changed, although the run as a whole reports
  // failure.
  applier_->failingTables = {QStringLiteral("zones")};
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{false, QString()}}));
  ASSERT_EQ(recorder.tablesUpdated.size(), 1);
  EXPECT_FALSE(recorder.tablesUpdated[0].contains(QStringLiteral("zones")));
  EXPECT_TRUE(recorder.tablesUpdated[0].contains(QStringLiteral("users")));
  EXPECT_EQ(model.progressText(), QStringLiteral("Error"));
  // No further page follows a failed one.
  EXPECT_EQ(lists_->requests().size(), 1);
}

TEST_F(PagingTest, AFailingTableStepEndsTheRunWithErrorOnUnzipping) {
  // Here the table step itself throws instead of reporting one failed table. The run must turn
  // that into an ordinary result, show its own text, and still remove the working folder.
  applier_->throwError = true;
  SyncViewModel model;
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  EXPECT_EQ(recorder.results, (QList<std::pair<bool, QString>>{{false, QString()}}));
  EXPECT_EQ(model.progressText(), QStringLiteral("Error on unzipping"));
  EXPECT_EQ(leftovers(), QStringList());
}

// ---------------------------------------------------------------------------------------------
// The simulator's data set, as the reader receives it

class SimulatorDataSetTest : public SyncTest {};

TEST_F(SimulatorDataSetTest, ArchivesCarryTheListedRowsAndPicturesInEveryForm) {
  struct Case {
    const char* name;
    keltrin::sim::ZipEncryption encryption;
    ListsEndpoint::Pictures pictures;
    bool nested;
    bool rooted = false;  // every name written from the root: "/headers.txt"
  };
  // The cases vary the encryption, the packing of the pictures, nested lists and names with a
  // leading slash. All of them must lead to the same rows and the same picture paths for the
  // reader.
  const Case cases[] = {
      {"AES, picture archives", keltrin::sim::ZipEncryption::aes256, ListsEndpoint::Pictures::archived, false},
      {"ZipCrypto, loose pictures", keltrin::sim::ZipEncryption::zipCrypto, ListsEndpoint::Pictures::loose, false},
      {"AES, nested lists", keltrin::sim::ZipEncryption::aes256, ListsEndpoint::Pictures::archived, true},
      {"AES, nested lists, names from the root", keltrin::sim::ZipEncryption::aes256,
       ListsEndpoint::Pictures::archived, true, true},
      {"ZipCrypto, loose pictures, names from the root", keltrin::sim::ZipEncryption::zipCrypto,
       ListsEndpoint::Pictures::loose, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListsEndpoint::Config config = listsConfig();
    config.people = 60;
    // Seven pictures at three to an archive do not divide evenly, so a picture archive that is
    // only partly filled is covered too.
    config.maxPictures = 7;
    config.picturesPerArchive = 3;
    config.encryption = c.encryption;
    config.pictures = c.pictures;
    config.nestLists = c.nested;
    config.rootedNames = c.rooted;
    // This endpoint answers on the fixture's server in place of the usual one, which is why the
    // row counts below are taken from it and not from lists_.
    ListsEndpoint endpoint(*server_, config);

    QMap<QString, int> rows;
    QMap<QString, QByteArray> files;
    // The CSV files have to be read while the applier holds the pass, because the working folder
    // is removed when the pass ends.
    applier_->inspect = [&](const SyncPassContent& content) {
      for (const QString& table : endpoint.tables()) {
        QFile csv(QDir(content.folder).filePath(table + QStringLiteral(".csv")));
        // A table without a file is skipped here and caught later: its count is then read as -1,
        // which matches no number in the headers.
        if (!csv.open(QIODevice::ReadOnly)) continue;
        files.insert(table, csv.readAll());
        const QList<QByteArray> lines = files[table].split('\n');
        // Blank lines are not counted and one is taken off for the column names: 61 lines with
        // text give 60 rows. A file without even that line gives -1.
        rows.insert(table, int(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& l) { return !l.trimmed().isEmpty(); })) - 1);
      }
    };
    SyncViewModel model;
    SyncRecorder recorder;
    syncAndWait(model, recorder);
    ASSERT_EQ(recorder.results.value(0), qMakePair(true, QStringLiteral("7.4.2")));
    ASSERT_EQ(applier_->calls.size(), 1);
    const SyncPassContent& content = applier_->calls.last().content;

    for (const QString& table : endpoint.tables()) {
      // The rows are compared twice, with the count the headers announce and with the endpoint's
      // own data, so a count that was wrong in both file and header would still be noticed.
      EXPECT_EQ(rows.value(table, -1), ServerUtils::parseURL(content.headers, table + QStringLiteral("_count")).toInt())
          << table.toStdString();
      EXPECT_EQ(rows.value(table), endpoint.rowCount(table)) << table.toStdString();
      EXPECT_EQ(sync_headers::serverVersion(content.headers, table), QStringLiteral("2024-05-01 10:00:00"));
    }
    EXPECT_EQ(content.images.size(), 7);
    EXPECT_TRUE(content.images.first().endsWith(QStringLiteral("images/picture/1.png")));
    EXPECT_EQ(ServerUtils::parseURL(content.headers, QStringLiteral("more_user_data")), QStringLiteral("0"));
    // The dialect: line breaks and commas as codes, commas quoted, booleans as words.
    EXPECT_TRUE(files[QStringLiteral("companies")].contains("12 Mill Road0x0AUnit 4"));
    EXPECT_TRUE(files[QStringLiteral("companies")].contains("Harbor0x2C Lane & Sons"));
    EXPECT_TRUE(files[QStringLiteral("zones")].contains("<<<[[0,0],[8,0],[8,4],[0,4]]>>>"));
    EXPECT_TRUE(files[QStringLiteral("users")].contains(",true,") && files[QStringLiteral("users")].contains(",false,"));
    EXPECT_TRUE(files[QStringLiteral("badges")].contains("1000040,40,900040"));
    // Keeps the check for a single call valid in the next case. It has to come last, because
    // content refers to an element of this list.
    applier_->calls.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// The shared run

class SyncRunTest : public SyncTest {};

TEST_F(SyncRunTest, OverlappingRequestsEachGetOneResultAndCauseExactlyOneReRun) {
  // The delay holds the run open long enough for the other requests to join it. Without it the
  // first run could be over before they are made.
  server_->setDelay(QStringLiteral("/all_lists"), 300);
  SyncViewModel background;
  SyncViewModel dialog;
  SyncRecorder first, second, third, sameInstance;
  auto starting = background.synchronizeLists(first.callbacks(), false);
  // Waiting until the request has reached the server makes sure that the later calls meet a run in
  // progress and do not start one.
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  EXPECT_TRUE(dialog.syncing());

  // Three requests while the run goes on, two of them from one instance.
  auto joining = dialog.syncTables(second.callbacks());
  auto joiningAgain = dialog.syncTables(sameInstance.callbacks());
  auto joiningLate = background.synchronizeLists(third.callbacks(), false);
  EXPECT_TRUE(SyncCoordinator::instance().resyncPending());
  // The request that started the run and the three that joined it. Each call subscribes
  // separately, so the two from the dialog count twice.
  EXPECT_EQ(SyncCoordinator::instance().subscriberCount(), 4);

  ASSERT_TRUE(spinUntil([&] { return !first.results.isEmpty(); }, 5000));
  for (SyncRecorder* recorder : {&first, &second, &third, &sameInstance}) {
    EXPECT_EQ(recorder->results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  }
  // The re-run is under way; a request now waits for it alone.
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 2; }, 5000));
  SyncRecorder latecomer;
  auto late = dialog.syncTables(latecomer.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !latecomer.results.isEmpty(); }, 5000));
  ASSERT_TRUE(spinUntil([&] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
  // Longer than the server's delay of 300 ms, so an unwanted further run would have sent its
  // request by the time the counts are checked.
  spinFor(400);

  EXPECT_EQ(latecomer.results.size(), 1);
  for (SyncRecorder* recorder : {&first, &second, &third, &sameInstance}) EXPECT_EQ(recorder->results.size(), 1);
  // The latecomer asked during the re-run, so one more run followed it.
  EXPECT_EQ(server_->requests(QStringLiteral("/all_lists")).size(), 3);
  EXPECT_FALSE(SyncCoordinator::instance().resyncPending());
  EXPECT_EQ(SyncCoordinator::instance().subscriberCount(), 0);
}

// A request made while a run goes on is answered by that run, but the run it causes fetches what
// it asked for: the tables and the changed reader profile that run applies are announced to it.
// Otherwise a profile (and the badge layouts it names) that only the re-run brought is stored and
// never taken up.
TEST_F(SyncRunTest, ARequestThatJoinsARunHearsWhatTheReRunItCausedApplies) {
  server_->setDelay(QStringLiteral("/all_lists"), 300);
  SyncViewModel background;
  SyncViewModel stream;
  SyncRecorder starter, joiner;
  auto starting = background.synchronizeLists(starter.callbacks(), true);
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  auto joining = stream.synchronizeLists(joiner.callbacks(), true);
  ASSERT_TRUE(spinUntil([&] { return !joiner.results.isEmpty(); }, 5000));
  // The first pass reported no changed profile. The change is switched on only after this point,
  // and the delayed reply of the re-run leaves time for it to take effect.
  EXPECT_EQ(joiner.profileUpdates, 0);

  // The re-run finds the reader profile changed.
  applier_->reportProfileChanged = true;
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 2; }, 5000));
  ASSERT_TRUE(spinUntil([&] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
  spinFor(300);

  // The joiner has had its result but is still told what the re-run applies. It leaves the
  // subscribers only when that run is over, which the count of zero at the end confirms.
  EXPECT_EQ(joiner.profileUpdates, 1);
  // The tables of both runs.
  EXPECT_EQ(joiner.tablesUpdated.size(), 2);
  EXPECT_EQ(joiner.results.size(), 1) << "answered once, by the run it joined";
  // The first request asked for nothing the re-run brought.
  EXPECT_EQ(starter.profileUpdates, 0);
  EXPECT_EQ(starter.results.size(), 1);
  EXPECT_EQ(server_->requests(QStringLiteral("/all_lists")).size(), 2);
  EXPECT_EQ(SyncCoordinator::instance().subscriberCount(), 0);
}

TEST_F(SyncRunTest, CancelWithStopGivesEveryWaiterCancelledAtOnce) {
  server_->setDelay(QStringLiteral("/all_lists"), 300);
  SyncViewModel dialog;
  SyncViewModel background;
  SyncRecorder own, other;
  auto starting = dialog.syncTables(own.callbacks());
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  auto joining = background.synchronizeLists(other.callbacks(), false);
  // Read before the cancel, since the coordinator's current folder is needed afterwards to check
  // that the directory is gone.
  const QString workingDirectory = SyncCoordinator::instance().currentWorkingDirectory();
  ASSERT_TRUE(QFileInfo(workingDirectory).isDir());

  // Nothing spins between this call and the checks below, so results, folder and state must all
  // have changed by the time cancel() returns.
  dialog.cancel(true);
  EXPECT_EQ(own.results, (QList<std::pair<bool, QString>>{kCancelledResult}));
  EXPECT_EQ(other.results, (QList<std::pair<bool, QString>>{kCancelledResult}));
  EXPECT_FALSE(QFileInfo::exists(workingDirectory));
  EXPECT_FALSE(background.syncing());

  // The request that joined still causes its one further run; the stopped pass applies nothing.
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 2; }, 3000));
  ASSERT_TRUE(spinUntil([&] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
  spinFor(400);
  // The single call belongs to the re-run. The reply to the stopped pass arrives in the meantime
  // and must not reach the applier.
  EXPECT_EQ(applier_->calls.size(), 1);
  EXPECT_EQ(own.results.size(), 1);
  EXPECT_EQ(other.results.size(), 1);
  EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SyncRunTest, ACancelWhileAResultPausesLeavesOneReRunThatKeepsItsFlags) {
  // Sets a pause of 300 ms between a result and the re-run it leads to. The cancel below is made
  // about 100 ms into it, while no pass is running but one is still due.
  configureRun(std::chrono::milliseconds(300));
  server_->setDelay(QStringLiteral("/all_lists"), 200);
  SyncViewModel background;
  SyncViewModel dialog;
  SyncRecorder first, joined;
  auto starting = background.synchronizeLists(first.callbacks(), false);
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  auto joining = dialog.syncTables(joined.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !first.results.isEmpty(); }, 5000));
  // The first result pauses before its re-run; the operator stops meanwhile.
  spinFor(100);
  dialog.cancel(true);

  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 2; }, 3000));
  // Together with the 50 ms below this stays under the server's delay of 200 ms, so the re-run is
  // still waiting for its reply when the late request is made.
  spinFor(100);
  // The re-run is going on and the flags say so: a request now joins it instead of starting
  // a second run beside it.
  EXPECT_TRUE(SyncCoordinator::instance().syncInProgress());
  SyncRecorder late;
  auto lateRequest = background.synchronizeLists(late.callbacks(), false);
  spinFor(50);
  // Still two requests: the late one joined. If the cancel had cleared the flags of the re-run
  // that was due, a third request would appear here beside the second.
  EXPECT_EQ(server_->requests(QStringLiteral("/all_lists")).size(), 2);
  ASSERT_TRUE(spinUntil([&] { return !late.results.isEmpty(); }, 5000));
  ASSERT_TRUE(spinUntil([&] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
  EXPECT_EQ(first.results.size(), 1);
  EXPECT_EQ(joined.results.size(), 1);
}

TEST_F(SyncRunTest, AStoppedPassShowsAndAppliesNothingMore) {
  server_->setDelay(QStringLiteral("/all_lists"), 300);
  SyncViewModel watcher;
  SyncViewModel dialog;
  SyncRecorder own;
  auto starting = dialog.syncTables(own.callbacks());
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  dialog.cancel(true);
  // Taken after the cancel, from an instance that made no request. Whatever the stopped pass still
  // reports would change the display it shares.
  const QString shownText = watcher.progressText();
  const QString shownFigure = watcher.progress();

  // Outlasts the delay of 300 ms, so the reply to the stopped pass has come in and had its chance
  // to do harm. Nobody joined, so no re-run follows and the server sees one request.
  spinFor(700);
  EXPECT_EQ(own.results, (QList<std::pair<bool, QString>>{kCancelledResult}));
  EXPECT_TRUE(applier_->calls.isEmpty());
  EXPECT_EQ(watcher.progressText(), shownText);
  EXPECT_EQ(watcher.progress(), shownFigure);
  EXPECT_FALSE(watcher.syncing());
  EXPECT_FALSE(SyncCoordinator::instance().syncInProgress());
  EXPECT_EQ(server_->requests(QStringLiteral("/all_lists")).size(), 1);
  EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SyncRunTest, CancelDuringTheExtractionGivesCancelledAndAppliesNothing) {
  SyncViewModel dialog;
  SyncRecorder own;
  QObject::connect(&dialog, &SyncViewModel::changed, [&] {
    // The cancel comes from inside the signal, in the middle of the pass. The check for an empty
    // result keeps it from being repeated when further changes are signalled.
    if (dialog.progressText() == QLatin1String("Extracting Files...") && own.results.isEmpty()) dialog.cancel(true);
  });
  auto starting = dialog.syncTables(own.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !own.results.isEmpty(); }, 5000));
  spinFor(300);
  EXPECT_EQ(own.results, (QList<std::pair<bool, QString>>{kCancelledResult}));
  EXPECT_TRUE(applier_->calls.isEmpty());
  EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SyncRunTest, CancellingAnInstanceUnregistersOnlyItsLastRequest) {
  server_->setDelay(QStringLiteral("/all_lists"), 200);
  SyncViewModel background;
  SyncViewModel dialog;
  SyncRecorder running, earlier, later;
  auto starting = background.synchronizeLists(running.callbacks(), false);
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  auto first = dialog.syncTables(earlier.callbacks());
  auto second = dialog.syncTables(later.callbacks());
  // The dialog has two requests waiting. Only the later one is withdrawn, without a result; the
  // earlier one is answered by the run as usual.
  dialog.cancel(false);
  ASSERT_TRUE(spinUntil([&] { return !running.results.isEmpty(); }, 5000));
  EXPECT_EQ(earlier.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  EXPECT_TRUE(later.results.isEmpty());
  ASSERT_TRUE(spinUntil([&] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
}

TEST_F(SyncRunTest, CancelWithoutStopLeavesTheRunToTheOthers) {
  server_->setDelay(QStringLiteral("/all_lists"), 200);
  SyncViewModel background;
  // Held by pointer so that the instance can be destroyed while the run it joined goes on. The run
  // must not touch it afterwards.
  auto dialog = std::make_unique<SyncViewModel>();
  SyncRecorder backgroundResult, dialogResult;
  auto starting = background.synchronizeLists(backgroundResult.callbacks(), false);
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  auto joining = dialog->syncTables(dialogResult.callbacks());
  dialog->cancel(false);
  dialog.reset();

  ASSERT_TRUE(spinUntil([&] { return !backgroundResult.results.isEmpty(); }, 5000));
  EXPECT_EQ(backgroundResult.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  EXPECT_TRUE(dialogResult.results.isEmpty());
}

TEST_F(SyncRunTest, TheResultReachesTheOthersWhenTheRunningInstanceWasDismissedAndDisposed) {
  server_->setDelay(QStringLiteral("/all_lists"), 200);
  auto dialog = std::make_unique<SyncViewModel>();
  SyncViewModel background;
  SyncRecorder dialogResult, backgroundResult;
  auto starting = dialog->syncTables(dialogResult.callbacks());
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  auto joining = background.synchronizeLists(backgroundResult.callbacks(), false);
  // This instance started the run. Dismissing, disposing and destroying it may take away its own
  // callback but not the pass, as another request waits for the result.
  dialog->cancel(false);
  dialog->dispose();
  dialog.reset();

  ASSERT_TRUE(spinUntil([&] { return !backgroundResult.results.isEmpty(); }, 5000));
  EXPECT_EQ(backgroundResult.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  EXPECT_TRUE(dialogResult.results.isEmpty());
  // The join's one further run follows on the instance that is gone, and reports to nobody.
  ASSERT_TRUE(spinUntil([&] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
  EXPECT_EQ(applier_->calls.size(), 2);
  EXPECT_EQ(backgroundResult.results.size(), 1);
}

TEST_F(SyncRunTest, AFailedStartClearsTheFlagsSoTheNextRequestRuns) {
  // Without a loaded database the run fails before it contacts the server. The flags it had set
  // must be cleared on that path too, or the next request would join a run that never ends.
  DatabaseUtils::instance().reset();
  SyncViewModel model;
  SyncRecorder failed;
  syncAndWait(model, failed);
  EXPECT_EQ(failed.results,
            (QList<std::pair<bool, QString>>{{false, QStringLiteral("Database has not been initialized.")}}));
  EXPECT_FALSE(model.syncing());
  EXPECT_EQ(leftovers(), QStringList());
  EXPECT_TRUE(server_->requests(QStringLiteral("/all_lists")).isEmpty());

  // The database is set up again with the collaborators given before load(), as the reset has put
  // it back to its uninitialised state.
  DatabaseUtils::instance().setCollaborators({secureStore_, {}});
  run(DatabaseUtils::instance().load(testing::kSyncDatabase, {}));
  SyncRecorder next;
  syncAndWait(model, next);
  EXPECT_EQ(next.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  EXPECT_EQ(server_->requests(QStringLiteral("/all_lists")).size(), 1);
}

TEST_F(SyncRunTest, AfterAForcedResetANewRequestRunsAtOnceAndTheOldPassEndsWritingNothing) {
  // Holding the reply, rather than delaying it, keeps the old pass in its exchange for as long as
  // the test needs.
  server_->hold(QStringLiteral("/all_lists"));
  SyncViewModel old;
  SyncRecorder oldResult;
  auto starting = old.synchronizeLists(oldResult.callbacks(), false);
  ASSERT_TRUE(spinUntil([&] { return server_->heldCount(QStringLiteral("/all_lists")) == 1; }));

  // The reset answers the waiting request at once, with a text of its own and not "Cancelled", and
  // frees the shared flags although the old pass has not ended yet.
  SyncViewModel::forceReset();
  EXPECT_EQ(oldResult.results,
            (QList<std::pair<bool, QString>>{{false, QString::fromLatin1(SyncViewModel::kStoppedByDataReset)}}));
  EXPECT_FALSE(SyncCoordinator::instance().syncInProgress());
  EXPECT_FALSE(old.syncing());
  // Released before the new request is made, so that this one is not held as well. From here on
  // the old pass and the new one go on side by side.
  server_->release(QStringLiteral("/all_lists"));
  SyncViewModel fresh;
  SyncRecorder freshResult;
  auto restarting = fresh.synchronizeLists(freshResult.callbacks(), false);
  EXPECT_TRUE(SyncCoordinator::instance().syncInProgress());

  // The old pass applies nothing, and its end leaves the new run's flags alone.
  ASSERT_TRUE(spinUntil([&] { return starting.isReady() && !freshResult.results.isEmpty() &&
                                     !SyncCoordinator::instance().syncInProgress(); }, 10000));
  EXPECT_EQ(freshResult.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  EXPECT_EQ(oldResult.results.size(), 1);
  EXPECT_EQ(applier_->calls.size(), 1);
  EXPECT_EQ(server_->requests(QStringLiteral("/all_lists")).size(), 2);
  EXPECT_FALSE(fresh.syncing());
  EXPECT_EQ(leftovers(), QStringList());
}

// A forced reset that lets a pass go while it still removes the folders of killed passes: that
// pass ends before it asks the server anything, and never shows itself as a run.
TEST_F(SyncRunTest, APassLetGoWhileItPreparesEndsBeforeItsExchangeAndTheNextRequestRuns) {
  // Gives the pass a folder to remove, so that its preparation has work to wait for.
  ASSERT_TRUE(QDir().mkpath(QDir(outZipFolder()).filePath(QStringLiteral("sync_1700000000000_42"))));
  SyncViewModel old;
  SyncRecorder oldResult;
  // While the gate exists the pass is stuck in its preparation. The optional allows it to be
  // opened in the middle of the test, after the reset, and it opens by itself if an ASSERT leaves
  // early.
  std::optional<PoolGate> pool(std::in_place);
  auto starting = old.synchronizeLists(oldResult.callbacks(), false);
  ASSERT_TRUE(SyncCoordinator::instance().currentWorkingDirectory().isEmpty()) << "the pass did not wait";
  ASSERT_FALSE(old.syncing());
  SyncViewModel::forceReset();
  pool.reset();

  ASSERT_TRUE(spinUntil([&] { return starting.isReady(); }, 10000));
  EXPECT_TRUE(server_->requests(QStringLiteral("/all_lists")).isEmpty());
  EXPECT_TRUE(applier_->calls.isEmpty());
  EXPECT_EQ(oldResult.results,
            (QList<std::pair<bool, QString>>{{false, QString::fromLatin1(SyncViewModel::kStoppedByDataReset)}}));
  EXPECT_FALSE(old.syncing());
  // A new instance takes its state from the shared run, so it would show a run that the old
  // instance itself no longer shows.
  SyncViewModel opened;
  EXPECT_FALSE(opened.syncing());

  // The next request starts a run of its own rather than joining one that does not exist.
  SyncRecorder next;
  syncAndWait(old, next);
  EXPECT_EQ(next.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  EXPECT_EQ(server_->requests(QStringLiteral("/all_lists")).size(), 1);
  EXPECT_FALSE(old.syncing());
}

// The subscribers of the run a forced reset lets a pass go from hear of the reset alone; those of
// the next run hear of that run's pass alone, not of the old one that ends while they wait.
TEST_F(SyncRunTest, APassLetGoByAForcedResetTellsTheNextRunsSubscribersNothing) {
  applier_->reportProfileChanged = true;
  // Each pass waits before it applies until the test lets it: the old one (no longer the current
  // run's) and the new one.
  struct Holds {
    bool old = true;
    bool fresh = true;
  };
  // Shared because the applier keeps the hook, and with it a copy of this pointer, beyond the
  // variables of this test.
  const auto holds = std::make_shared<Holds>();
  // A failed ASSERT returns from the test at once. The guard then lets both passes go, so that
  // none is left waiting in the applier.
  const auto release = qScopeGuard([holds] { holds->old = holds->fresh = false; });
  QString oldFolder;
  applier_->holdWhile = [holds, &oldFolder](const SyncPassContent& content) {
    // The passes are told apart by their folders. Until oldFolder is known, the first pass is
    // judged by the fresh flag, which is also set, so it is held from the beginning.
    return content.folder == oldFolder ? holds->old : holds->fresh;
  };
  SyncViewModel old;
  SyncRecorder oldResult;
  auto starting = old.synchronizeLists(oldResult.callbacks(), true);
  ASSERT_TRUE(spinUntil([&] { return applier_->applying == 1; }, 10000));
  oldFolder = applier_->calls.first().content.folder;
  SyncViewModel::forceReset();
  SyncViewModel fresh;
  SyncRecorder freshResult;
  auto restarting = fresh.synchronizeLists(freshResult.callbacks(), true);
  // Both passes are now inside the applier at once, the old one without a run to report to.
  ASSERT_TRUE(spinUntil([&] { return applier_->applying == 2; }, 10000));

  holds->old = false;
  ASSERT_TRUE(spinUntil([&] { return starting.isReady(); }, 10000));
  // The old pass has finished applying by now. What it would announce must not go to whoever is
  // subscribed at the moment, since those requests wait for a different pass.
  EXPECT_EQ(freshResult.tablesUpdated.size(), 0) << "the old pass's tables reached the new run";
  EXPECT_EQ(freshResult.profileUpdates, 0) << "the old pass's profile reached the new run";
  EXPECT_TRUE(freshResult.results.isEmpty());
  EXPECT_TRUE(fresh.syncing());

  holds->fresh = false;
  ASSERT_TRUE(spinUntil([&] { return !freshResult.results.isEmpty() && !SyncCoordinator::instance().syncInProgress(); },
                        10000));
  EXPECT_EQ(freshResult.results, (QList<std::pair<bool, QString>>{{true, QStringLiteral("7.4.2")}}));
  EXPECT_EQ(freshResult.tablesUpdated.size(), 1);
  EXPECT_EQ(freshResult.profileUpdates, 1);
  // The old pass had reached the applier before the reset, so both calls are counted. Its request,
  // however, hears neither tables nor a profile, only the reset.
  EXPECT_EQ(applier_->calls.size(), 2);
  EXPECT_EQ(oldResult.results,
            (QList<std::pair<bool, QString>>{{false, QString::fromLatin1(SyncViewModel::kStoppedByDataReset)}}));
  EXPECT_TRUE(oldResult.tablesUpdated.isEmpty());
  EXPECT_EQ(oldResult.profileUpdates, 0);
  EXPECT_FALSE(fresh.syncing());
  EXPECT_FALSE(old.syncing());
}

TEST_F(SyncRunTest, AnInstanceMadeDuringARunStartsWithItsStateAndProgress) {
  server_->setDelay(QStringLiteral("/all_lists"), 200);
  SyncViewModel background;
  SyncRecorder result;
  auto starting = background.synchronizeLists(result.callbacks(), false);
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 1; }));
  // Made while the run is on and without a request of its own. It must show the run's state from
  // the start and also follow it to its end.
  SyncViewModel opened;
  EXPECT_TRUE(opened.syncing());
  EXPECT_EQ(opened.progressText(), QStringLiteral("Please wait.."));
  EXPECT_EQ(opened.progressText(), background.progressText());
  ASSERT_TRUE(spinUntil([&] { return !result.results.isEmpty(); }, 5000));
  EXPECT_FALSE(opened.syncing());
  EXPECT_EQ(opened.progressText(), QStringLiteral("Downloaded"));
}

TEST_F(SyncRunTest, AChangedProfileIsCopiedWhenAnyWaitingRequestAskedForIt) {
  applier_->reportProfileChanged = true;
  server_->setDelay(QStringLiteral("/all_lists"), 200);
  SyncViewModel background;
  SyncRecorder quiet;
  syncAndWait(background, quiet, false);
  // The pass did report a changed profile, but nobody who waited had asked for it, so it is not
  // announced.
  EXPECT_EQ(quiet.profileUpdates, 0);

  // The setup dialog joins a background run: its wish to re-read the profile is honoured.
  SyncViewModel other;
  SyncViewModel dialog;
  SyncRecorder backgroundAgain, setup;
  auto starting = other.synchronizeLists(backgroundAgain.callbacks(), false);
  ASSERT_TRUE(spinUntil([&] { return server_->requests(QStringLiteral("/all_lists")).size() == 2; }));
  auto joining = dialog.syncTables(setup.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !setup.results.isEmpty(); }, 5000));
  // The wish of one waiting request holds for the run: the background request passed false and is
  // still told. Both counts are read before the re-run caused by the join ends, as its pass would
  // announce the profile again.
  EXPECT_EQ(setup.profileUpdates, 1);
  EXPECT_EQ(backgroundAgain.profileUpdates, 1);
  ASSERT_TRUE(spinUntil([&] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
}

TEST_F(SyncRunTest, EachPassWorksInAFolderOfItsOwnThatIsGoneAfterwards) {
  QStringList directories;
  SyncViewModel model;
  QObject::connect(&model, &SyncViewModel::changed, [&] {
    const QString directory = SyncCoordinator::instance().currentWorkingDirectory();
    // The folder exists only during a pass, so its name has to be collected from the changes. Two
    // runs must give two different names.
    if (!directory.isEmpty() && !directories.contains(directory)) directories << directory;
  });
  SyncRecorder recorder, again;
  syncAndWait(model, recorder);
  syncAndWait(model, again);
  // Every pass, not only the first, works in the configured folder.
  ASSERT_EQ(directories.size(), 2);
  for (const QString& directory : std::as_const(directories)) {
    // The name is "sync_" and two numbers. The removal of old folders in the next test goes by the
    // same form.
    EXPECT_TRUE(QFileInfo(directory).fileName().contains(QRegularExpression(QStringLiteral("^sync_\\d+_\\d+$"))));
    EXPECT_EQ(QFileInfo(directory).path(), outZipFolder());
  }
  EXPECT_EQ(leftovers(), QStringList());
}

// What a pass killed with its process leaves: its working folder with the server's files, or the
// folder half deleted under its removal name. The next pass starts by removing them, and leaves
// everything else in the folder as it is.
TEST_F(SyncRunTest, APassFirstRemovesTheFoldersOfKilledPassesAndNothingElse) {
  const QDir outZip(outZipFolder());
  // Both names a killed pass can leave: a working folder, and one that was already renamed for
  // removal. Each is given a subfolder and a file of 1 MiB, so an attempt to remove it as an empty
  // directory would not do.
  const QStringList killed = {outZip.filePath(QStringLiteral("sync_1700000000000_42")),
                              outZip.filePath(QStringLiteral("sync_1700000000001_7.removing"))};
  for (const QString& folder : killed) {
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/images/picture")));
    testing::writeBytes(folder + QStringLiteral("/users.csv"), QByteArray(1 << 20, 'u'));
  }
  // Near misses: sync_notes.txt and sync_a_b begin like a working folder but lack the two numbers.
  // Removing by the prefix alone would delete them.
  const QStringList others = {outZip.filePath(QStringLiteral("keep_me/file.txt")),
                              outZip.filePath(QStringLiteral("sync_notes.txt")),
                              outZip.filePath(QStringLiteral("sync_a_b/file.txt"))};
  for (const QString& file : others) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    testing::writeBytes(file, "not the synchronisation's");
  }

  SyncViewModel model;
  bool goneWhenThePassBegan = false;
  QObject::connect(&model, &SyncViewModel::changed, [&] {
    // Looked at on each change while a working folder is set, until both old folders are once
    // found gone. Checking after the run would not show that they went before it ended.
    if (!SyncCoordinator::instance().currentWorkingDirectory().isEmpty() && !goneWhenThePassBegan) {
      goneWhenThePassBegan = std::none_of(killed.begin(), killed.end(), [](const QString& f) { return QFileInfo::exists(f); });
    }
  });
  SyncRecorder recorder;
  syncAndWait(model, recorder);
  EXPECT_EQ(recorder.results.value(0).first, true);
  EXPECT_TRUE(goneWhenThePassBegan);
  QStringList expected = others;
  // leftovers() lists folders as well as files, so the parents of the two nested files are
  // expected too. Both lists are sorted because the order of the listing does not matter.
  expected << outZip.filePath(QStringLiteral("keep_me")) << outZip.filePath(QStringLiteral("sync_a_b"));
  expected.sort();
  QStringList left = leftovers();
  left.sort();
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace ktr
