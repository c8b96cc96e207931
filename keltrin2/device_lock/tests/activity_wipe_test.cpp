// The activity wipe: which rows of the local activity history go, against the two forms their
// time stamps are written in, on which database, and when the service runs.

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "keltrin2/services/activity_wipe_service.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;

using ktr::s;

class ActivityWipeTest : public app_testing::StartupWorldTest {
 protected:
  static void log(DatabaseInterface& database, const QString& timestamp) {
    database.insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("timestamp"), timestamp}});
  }
  static QStringList timestamps(DatabaseInterface& database) {
    QStringList kept;
    for (const DbRow& row : database.rawQuery(s("SELECT timestamp FROM activity_log ORDER BY id"))) {
      kept << row.value(s("timestamp")).toString();
    }
    return kept;
  }
  ActivityWipeService& service() { return ActivityWipeService::instance(); }
  static qint64 countWhere(const QString& condition) {
    return DatabaseInterface::firstIntValue(db().rawQuery(s("SELECT count(*) FROM activity_log WHERE ") + condition))
        .value_or(-1);
  }
  // `perStamp` rows for each of `stamps`, written round-robin, so their ids are not in time order.
  static void logRoundRobin(const QStringList& stamps, int perStamp) {
    const auto writer = db().bulkInsert(s("activity_log"), {s("request"), s("timestamp")}, DbConflictAlgorithm::replace);
    QList<QByteArray> cells;
    for (int row = 0; row < perStamp; ++row) {
      for (const QString& stamp : stamps) cells << "ACCESS" << stamp.toUtf8();
    }
    writer->insertRows(cells);
  }
};

// The rows carry UTC in "yyyy-MM-dd HH:mm:ss", or with milliseconds and "Z" as the queue writes
// them; the cut-off is compared as text. The present moment is given in two time zones: the
// cut-off is UTC in both.
TEST_F(ActivityWipeTest, DeletesTheRowsStampedBeforeTheUtcCutOffInEitherForm) {
  const QDateTime instant(QDate(2025, 3, 14), QTime(12, 0, 0), QTimeZone::utc());
  const QStringList older = {s("2025-03-14 10:59:59"), s("2025-03-14 10:59:59.999Z"), s("2025-03-13 23:59:59.000Z"),
                             s("2024-12-31 23:59:59")};
  const QStringList newer = {s("2025-03-14 11:00:00"), s("2025-03-14 11:00:00.000Z"), s("2025-03-14 11:00:00.001Z"),
                             s("2025-03-14 11:30:00.250123Z")};
  for (const int offsetSeconds : {5 * 3600 + 1800, -5 * 3600}) {
    SCOPED_TRACE(offsetSeconds);
    Clock::setSource([instant, offsetSeconds] { return instant.toOffsetFromUtc(offsetSeconds); });
    db().execute(s("DELETE FROM activity_log"));
    for (int i = 0; i < older.size(); ++i) {
      log(db(), newer.at(i));
      log(db(), older.at(i));
    }
    service().start(60);
    EXPECT_EQ(ActivityWipeService::getUtcTimeMinusMinutes(60), s("2025-03-14 11:00:00"));
    EXPECT_EQ(run(service().wipe()), older.size());
    EXPECT_EQ(timestamps(db()), newer);
    // Nothing older is left: the next wipe finds rows, and deletes none.
    EXPECT_EQ(run(service().wipe()), 0);
    EXPECT_EQ(timestamps(db()), newer);
  }
}

TEST_F(ActivityWipeTest, AnEmptyHistoryHasNothingToWipe) {
  service().start(60);
  EXPECT_EQ(run(service().wipe()), 0);
}

// In demo mode the history in use is the demo database's; the main one is left alone.
TEST_F(ActivityWipeTest, WipesTheHistoryOfTheDatabaseInUse) {
  app_testing::fixClock(QDateTime(QDate(2025, 3, 14), QTime(12, 0, 0)));
  log(db(), s("2001-01-01 00:00:00"));
  DatabaseFfi& demo = enterDemoMode();
  log(demo, s("2001-01-01 00:00:00.000Z"));
  log(demo, s("2999-01-01 00:00:00.000Z"));
  service().start(60);
  EXPECT_EQ(run(service().wipe()), 1);
  EXPECT_EQ(timestamps(demo), QStringList{s("2999-01-01 00:00:00.000Z")});
  EXPECT_EQ(timestamps(db()), QStringList{s("2001-01-01 00:00:00")});
}

// The profile's rule starts and stops the service; a running one takes a new time without a new
// timer, and its first wipe is one period after the start.
TEST_F(ActivityWipeTest, TheProfileStartsAndStopsTheWipeAndTheFirstComesOnePeriodLater) {
  service().setCollaborators({.minute = std::chrono::milliseconds(1000)});
  for (const qint64 off : {0, -1}) {
    service().applyWipeTime(30);
    EXPECT_TRUE(service().isRunning());
    EXPECT_EQ(service().wipeTimeMinutes(), 30);
    service().applyWipeTime(off);
    EXPECT_FALSE(service().isRunning()) << off;
  }

  log(db(), ServerEnqueueRequests::formatQueueTimestamp(std::chrono::floor<std::chrono::microseconds>(
                std::chrono::system_clock::now() - std::chrono::hours(2))));
  service().applyWipeTime(30);
  service().applyWipeTime(60);
  EXPECT_EQ(service().wipeTimeMinutes(), 60);
  EXPECT_EQ(timestamps(db()).size(), 1) << "no wipe at the start";
  ASSERT_TRUE(spinUntil([this] { return timestamps(db()).isEmpty(); }, 10000));
  EXPECT_TRUE(service().isRunning()) << "it goes on wiping every period";
}

// A badge read's write that meets a long wipe goes in before the wipe ends, and the wipe keeps
// it: the wipe holds one transaction only until a write waits for it.
TEST_F(ActivityWipeTest, AWriteDuringALongWipeGetsInBeforeItEndsAndIsKept) {
  Clock::setSource([] { return QDateTime(QDate(2025, 3, 14), QTime(12, 0, 0), QTimeZone::utc()); });
  constexpr int kOlder = 20000;
  {
    const auto writer = db().bulkInsert(s("activity_log"), {s("request"), s("user_id"), s("timestamp")},
                                        DbConflictAlgorithm::replace);
    QList<QByteArray> cells;
    for (int row = 0; row < kOlder; ++row) {
      // Users scattered as at a real gate, so each step of the wipe touches much of their index.
      cells << "ACCESS" << QByteArray::number(row * 7919 % 5000)
            << QDateTime(QDate(2025, 3, 13), QTime(0, 0)).addSecs(row).toString(s("yyyy-MM-dd HH:mm:ss")).toUtf8();
    }
    writer->insertRows(cells);
  }
  const auto olderLeft = [] {
    return DatabaseInterface::firstIntValue(
               db().rawQuery(s("SELECT count(*) FROM activity_log WHERE timestamp < '2025-03-14'")))
        .value_or(-1);
  };
  service().start(60);
  bool done = false;
  int deleted = 0;
  auto wiping = [](ActivityWipeService& wiper, int& result, bool& finished) -> QCoro::Task<void> {
    result = co_await wiper.wipe();
    finished = true;
  }(service(), deleted, done);

  int written = 0;
  bool waitedAndGotInMidWipe = false;
  while (!done) {
    const quint64 waits = SqliteConnection::lockWaits();
    log(db(), s("2025-03-14 11:59:59.000Z"));
    ++written;
    if (SqliteConnection::lockWaits() != waits && olderLeft() > 0) waitedAndGotInMidWipe = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  EXPECT_TRUE(waitedAndGotInMidWipe) << written << " writes, none met the wipe's transaction and got in before its end";
  EXPECT_EQ(deleted, kOlder);
  EXPECT_EQ(olderLeft(), 0);
  EXPECT_EQ(timestamps(db()).size(), written);
}

// The wipe deletes in batches of a few hundred rows and more: many rows of one time stamp are
// split between batches, and none of them is missed, nor any of the cut-off's own second taken.
TEST_F(ActivityWipeTest, RowsOfOneTimeStampSplitBetweenBatchesAllGo) {
  Clock::setSource([] { return QDateTime(QDate(2025, 3, 14), QTime(12, 0, 0), QTimeZone::utc()); });
  const QStringList older = {s("2025-03-14 10:59:59.999Z"), s("2025-03-14 10:00:00"), s("2025-03-13 08:00:00.000Z")};
  const QStringList newer = {s("2025-03-14 11:00:00"), s("2025-03-14 11:00:00.000Z")};
  constexpr int kPerStamp = 1500;
  logRoundRobin(older + newer, kPerStamp);
  service().start(60);
  EXPECT_EQ(run(service().wipe()), older.size() * kPerStamp);
  for (const QString& stamp : older) EXPECT_EQ(countWhere(s("timestamp = '%1'").arg(stamp)), 0) << stamp.toStdString();
  for (const QString& stamp : newer) {
    EXPECT_EQ(countWhere(s("timestamp = '%1'").arg(stamp)), kPerStamp) << stamp.toStdString();
  }
}

// Each batch is committed as it ends: a wipe that fails half-way keeps the rows of its finished
// batches deleted, leaves a sound table, and the next wipe deletes the rest and nothing newer.
TEST_F(ActivityWipeTest, AWipeCutShortKeepsItsBatchesAndTheNextOneFinishesIt) {
  Clock::setSource([] { return QDateTime(QDate(2025, 3, 14), QTime(12, 0, 0), QTimeZone::utc()); });
  constexpr int kOlder = 6000;
  {
    const auto writer =
        db().bulkInsert(s("activity_log"), {s("request"), s("user_id"), s("timestamp")}, DbConflictAlgorithm::replace);
    QList<QByteArray> cells;
    for (int row = 0; row < kOlder; ++row) {
      cells << "ACCESS" << QByteArray::number(row * 7919 % 500)
            << QDateTime(QDate(2025, 3, 13), QTime(0, 0)).addSecs(row).toString(s("yyyy-MM-dd HH:mm:ss")).toUtf8();
    }
    writer->insertRows(cells);
  }
  for (int row = 0; row < 50; ++row) log(db(), s("2025-03-14 11:30:00.000Z"));
  // The wipe's own connection meets the failure deep in the history, as it would a full disk.
  const qint64 failing =
      DatabaseInterface::firstIntValue(
          db().rawQuery(s("SELECT id FROM activity_log ORDER BY timestamp, id LIMIT 1 OFFSET 4000")))
          .value_or(-1);
  db().execute(s("CREATE TRIGGER activity_log_refuses BEFORE DELETE ON activity_log WHEN old.id = %1 "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                   .arg(failing));
  expectQueryFailures();
  service().start(60);
  EXPECT_EQ(run(service().wipe()), -1);
  const qint64 left = countWhere(s("timestamp < '2025-03-14'"));
  EXPECT_GT(left, 0);
  EXPECT_LT(left, kOlder) << "the batches before the failure stay deleted";
  EXPECT_EQ(countWhere(s("id = %1").arg(failing)), 1);
  EXPECT_EQ(countWhere(s("timestamp >= '2025-03-14'")), 50);
  const DbRows integrity = db().rawQuery(s("PRAGMA integrity_check"));
  ASSERT_EQ(integrity.size(), 1);
  EXPECT_EQ(integrity.first().values().value(0).toString(), s("ok"));

  db().execute(s("DROP TRIGGER activity_log_refuses"));
  EXPECT_EQ(run(service().wipe()), left);
  EXPECT_EQ(countWhere(s("timestamp < '2025-03-14'")), 0);
  EXPECT_EQ(countWhere(s("timestamp >= '2025-03-14'")), 50);
}

// While the wipe runs it copies the log itself, the UI thread's handle leaving it to the wipe;
// after it, that handle's commits copy their log again, or it would grow without end.
TEST_F(ActivityWipeTest, TheUiHandleCopiesItsLogAgainAfterTheWipe) {
  Clock::setSource([] { return QDateTime(QDate(2025, 3, 14), QTime(12, 0, 0), QTimeZone::utc()); });
  logRoundRobin({s("2025-03-13 08:00:00")}, 2000);
  service().start(60);
  ASSERT_EQ(run(service().wipe()), 2000);

  auto& handle = dynamic_cast<DatabaseFfi&>(db());
  handle.waitForWorkerCheckpoints();
  const quint64 copiesBefore = handle.workerCheckpoints();
  // About 1,200 pages in 120 commits: past the 1,000 at which the handle asks its worker for a copy.
  for (int row = 0; row < 120; ++row) {
    db().insert(s("activity_log"), {{s("request"), s("ACCESS")},
                                    {s("timestamp"), s("2025-03-14 11:59:59.000Z")},
                                    {s("message_content"), QString(40000, QChar(u'a' + row % 26))}});
  }
  handle.waitForWorkerCheckpoints();
  EXPECT_GT(handle.workerCheckpoints(), copiesBefore);
}

}  // namespace
}  // namespace ktr
