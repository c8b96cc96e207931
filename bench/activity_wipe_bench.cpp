// The activity wipe's first pass over a long history: an activity_log of `rows` rows in an
// encrypted database file, the older half stamped before the cut-off, wiped by the application's
// ActivityWipeService (count, then deletion in short committed batches on its worker connection)
// while the UI thread ticks a 5 ms timer. Two cases, each against the same baseline: the wipe
// alone, and the wipe while the UI thread writes one activity row every 50 ms, as badge reads at
// a busy gate would (each such write waits for the batch running, and makes the wipe's
// connection read its pages anew, so it costs more). The baseline, in the same run, on
// the same engine and the same file: the bare "DELETE FROM activity_log WHERE timestamp < ?" on
// the UI thread's connection. Runs are interleaved, each on a fresh copy of the seeded file; the
// figures are min/median/max over the runs, and the UI thread's longest stall (the worst lateness
// of the timer, or the longest write) during each. Each figure is printed beside its goal, met
// when every run meets it.
//
//   keltrin_activity_wipe_bench [rows=1000000] [runs=5]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/services/activity_wipe_service.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::spread;

template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

QString s(const char* text) { return QString::fromLatin1(text); }

constexpr qint64 kWipeMinutes = 60;

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "activity wipe bench: %s\n", qPrintable(why));
  std::exit(1);
}

ktr::DatabaseInterface& db() { return ktr::DatabaseUtils::instance().server(); }

// The history: the first half stamped two days ago, the second within the last half hour, in
// the queue's form (UTC with milliseconds and "Z"), ids in time order as the reader writes them.
void seed(int rows, const QDateTime& nowUtc) {
  const QStringList columns = {s("request"), s("user_id"), s("door_id"), s("reader_id"), s("timestamp"),
                               s("enter_exit"), s("badge_no"), s("status"), s("message_content")};
  auto writer = db().bulkInsert(s("activity_log"), columns, ktr::DbConflictAlgorithm::replace);
  constexpr int kBatch = 5000;
  QList<QByteArray> cells;
  for (int row = 0; row < rows; ++row) {
    const bool older = row < rows / 2;
    const QDateTime stamp = older ? nowUtc.addDays(-2).addMSecs(row * 50) : nowUtc.addSecs(-1800).addMSecs(row);
    cells << "ACCESS" << QByteArray::number(row % 5000) << "1" << "1"
          << ktr::ServerEnqueueRequests::formatQueueTimestamp(std::chrono::sys_time<std::chrono::microseconds>(
                                                                  std::chrono::milliseconds(stamp.toMSecsSinceEpoch())))
                 .toUtf8()
          << QByteArray::number(row % 2) << "K" + QByteArray::number(row % 100000) << "ALLOW" << "ALLOW";
    if ((row + 1) % kBatch == 0 || row + 1 == rows) {
      writer->insertRows(cells);
      cells.clear();
    }
  }
}

qint64 rowCount() {
  return ktr::DatabaseInterface::firstIntValue(db().rawQuery(s("SELECT COUNT(*) FROM activity_log"))).value_or(-1);
}

// Opens the main database from a fresh copy of the seeded file, with the key in `secureStore`
// (a reset forgets the database owner's collaborators).
void reopenFrom(const QString& pristine, const std::shared_ptr<vane::SecureStore>& secureStore) {
  ktr::DatabaseUtils::instance().reset();
  ktr::DatabaseUtils::instance().setCollaborators({secureStore, {}});
  const QString path = ktr::database_helper::getMainDbPath();
  ktr::DatabaseUtils::deleteDatabaseFiles(path);
  if (!QFile::copy(pristine, path)) fail(s("cannot copy the seeded file"));
  run(ktr::database_helper::load());
}

struct Figures {
  double millis = 0;
  double stallMillis = 0;
  qint64 deleted = 0;
  double longestWriteMillis = 0;
};

// The UI thread's 5 ms timer: its worst lateness, and when `writes`, a badge read's write every
// tenth tick, whose wait for the database counts as a stall of its own.
class UiTicks {
 public:
  explicit UiTicks(bool writes) {
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setInterval(5);
    QObject::connect(&ticker_, &QTimer::timeout, [this, writes] {
      stall_ = std::max(stall_, double(clock_.nsecsElapsed() - expected_) / 1e6);
      if (writes && ++ticks_ % 10 == 0) {
        const qint64 before = clock_.nsecsElapsed();
        db().insert(s("activity_log"),
                    {{s("request"), s("ACCESS")},
                     {s("timestamp"), ktr::Clock::nowUtc().toString(s("yyyy-MM-dd HH:mm:ss.zzz'Z'"))}});
        longestWrite_ = std::max(longestWrite_, double(clock_.nsecsElapsed() - before) / 1e6);
        stall_ = std::max(stall_, longestWrite_);
      }
      expected_ = clock_.nsecsElapsed() + 5'000'000;
    });
    clock_.start();
    ticker_.start();
  }
  double elapsedMillis() const { return double(clock_.nsecsElapsed()) / 1e6; }
  double stallMillis() const { return stall_; }
  double longestWriteMillis() const { return longestWrite_; }

 private:
  QElapsedTimer clock_;
  QTimer ticker_;
  qint64 expected_ = 5'000'000;
  int ticks_ = 0;
  double stall_ = 0;
  double longestWrite_ = 0;
};

// The wipe as the service runs it, with the UI thread's timer and, when `writes`, its badge
// writes beside it.
Figures serviceWipe(bool writes) {
  ktr::ActivityWipeService& service = ktr::ActivityWipeService::instance();
  service.start(kWipeMinutes);
  bool done = false;
  int deleted = 0;
  QEventLoop loop;
  const UiTicks ticks(writes);
  [](ktr::ActivityWipeService& wiping, int& result, bool& finished, QEventLoop& waiting) -> QCoro::Task<void> {
    result = co_await wiping.wipe();
    finished = true;
    waiting.quit();
  }(service, deleted, done, loop);
  if (!done) loop.exec();
  service.stop();
  return {ticks.elapsedMillis(), ticks.stallMillis(), deleted, ticks.longestWriteMillis()};
}

// The machine's own share of the stall: the same timer for `millis` with nothing else running.
double idleStall(int millis) {
  QEventLoop loop;
  const UiTicks ticks(false);
  QTimer::singleShot(millis, &loop, &QEventLoop::quit);
  loop.exec();
  return ticks.stallMillis();
}

// The baseline: one bare DELETE on the UI thread's connection; the UI waits for all of it.
Figures bareDelete() {
  const QString cutoff = ktr::ActivityWipeService::getUtcTimeMinusMinutes(kWipeMinutes);
  QElapsedTimer clock;
  clock.start();
  const int deleted = db().remove(s("activity_log"), s("timestamp < ?"), {cutoff});
  const double millis = double(clock.nsecsElapsed()) / 1e6;
  return {millis, millis, deleted};
}

void print(const char* label, const std::vector<double>& values) {
  const auto figures = spread(values);
  std::printf("  %-48s min %9.1f  median %9.1f  max %9.1f ms\n", label, figures.min, figures.median, figures.max);
}

// A figure beside its goal: met when every run met it.
enum class Goal { AtMost, Below };
void printAgainstGoal(const char* label, const std::vector<double>& values, Goal kind, double goal, const char* unit) {
  const auto figures = spread(values);
  const auto meets = [&](double value) { return kind == Goal::AtMost ? value <= goal : value < goal; };
  const char* verdict = meets(figures.max) ? "met" : meets(figures.median) ? "NOT met (met at the median)" : "NOT met";
  std::printf("  %-48s min %9.2f  median %9.2f  max %9.2f %s  goal %s %.1f %s: %s\n", label, figures.min,
              figures.median, figures.max, unit, kind == Goal::AtMost ? "<=" : "<", goal, unit, verdict);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QLoggingCategory::setFilterRules(s("*.debug=false\n*.info=false"));
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  QTemporaryDir folder;
  qputenv("ProgramData", folder.path().toUtf8());
  auto secureStore = std::make_shared<vane::MemorySecureStore>();
  auto& preferences = ktr::PreferenceHelper::instance();
  preferences.setCollaborators({folder.filePath(s("prefs.json")), secureStore});
  run(preferences.init());
  run(ktr::ServerDetails::instance().init());
  ktr::DatabaseUtils::instance().setCollaborators({secureStore, {}});
  run(ktr::database_helper::load());
  const QDateTime nowUtc(QDate(2025, 3, 14), QTime(12, 0), QTimeZone::utc());
  ktr::Clock::setSource([nowUtc] { return nowUtc; });

  QElapsedTimer seeding;
  seeding.start();
  seed(rows, nowUtc);
  if (rowCount() != rows) fail(s("the history was not seeded"));
  const QString path = ktr::database_helper::getMainDbPath();
  ktr::DatabaseUtils::instance().reset();
  const QString pristine = folder.filePath(s("pristine.db3"));
  if (!QFile::copy(path, pristine)) fail(s("cannot keep the seeded file"));
  std::printf("activity_log: %d rows, half before the cut-off; seeded in %.1f s, file %.1f MB\n", rows,
              double(seeding.elapsed()) / 1000.0, double(QFileInfo(pristine).size()) / 1e6);

  struct Series {
    std::vector<double> millis, stall, ratios, longestWrite;
  };
  Series alone, busy;
  std::vector<double> bareMillis, idleStalls;
  const auto wipeInto = [&](Series& series, bool writes, double bare, int r) {
    reopenFrom(pristine, secureStore);
    const Figures wipe = serviceWipe(writes);
    // Every row of the older half goes, and none of the younger half or of the writes meanwhile.
    if (wipe.deleted != rows / 2) fail(s("the wipe deleted %1 rows of %2").arg(wipe.deleted).arg(rows / 2));
    series.millis.push_back(wipe.millis);
    series.stall.push_back(wipe.stallMillis);
    series.ratios.push_back(wipe.millis / bare);
    series.longestWrite.push_back(wipe.longestWriteMillis);
    std::printf("  run %d, %-22s %8.1f ms (UI stall %6.1f ms), ratio %.2f\n", r + 1,
                writes ? "wipe with badge writes" : "wipe alone", wipe.millis, wipe.stallMillis, wipe.millis / bare);
  };
  for (int r = 0; r < runs; ++r) {
    reopenFrom(pristine, secureStore);
    const Figures bare = bareDelete();
    if (bare.deleted != rows / 2) fail(s("the bare delete deleted %1 rows").arg(bare.deleted));
    bareMillis.push_back(bare.millis);
    std::printf("  run %d, %-22s %8.1f ms\n", r + 1, "bare DELETE", bare.millis);
    // Alternating which case runs first, so neither always meets the other's page cache.
    wipeInto(r % 2 ? busy : alone, r % 2 == 1, bare.millis, r);
    wipeInto(r % 2 ? alone : busy, r % 2 == 0, bare.millis, r);
    idleStalls.push_back(idleStall(2000));
    std::printf("  run %d, %-22s %8.1f ms\n", r + 1, "idle 2 s, UI stall", idleStalls.back());
  }
  std::printf("First wipe of %d rows (%d deleted):\n", rows, rows / 2);
  print("bare DELETE ... WHERE timestamp < ? (baseline)", bareMillis);
  // The wipe alone may cost at most 1.2 times the bare DELETE, beside badge writes 1.5 times; in
  // both the UI thread may stall for less than a frame (the bare DELETE on the UI thread would
  // stall it for all of its time).
  struct Case {
    const char* label;
    const Series* series;
    double ratioGoal;
  };
  for (const Case& shown : {Case{"alone", &alone, 1.2}, Case{"with a badge write every 50 ms", &busy, 1.5}}) {
    std::printf(" ActivityWipeService.wipe, %s:\n", shown.label);
    print("time", shown.series->millis);
    printAgainstGoal("ratio wipe / bare", shown.series->ratios, Goal::AtMost, shown.ratioGoal, "x");
    printAgainstGoal("UI thread's longest stall during the wipe", shown.series->stall, Goal::Below, 16.0, "ms");
    if (shown.series == &busy) print("of which the longest badge write", shown.series->longestWrite);
  }
  print("UI thread's longest stall, idle for 2 s (the machine's own)", idleStalls);
  ktr::DatabaseUtils::instance().reset();
  return 0;
}
