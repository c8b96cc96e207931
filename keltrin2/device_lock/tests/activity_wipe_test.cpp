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

}  // namespace
}  // namespace ktr
