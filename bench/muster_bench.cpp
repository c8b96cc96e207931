// The muster screen's refresh after one badge read, on an encrypted file of a large site: people
// with photos, most of them last seen in monitored hazard zones, and tens of thousands of muster
// activities. Each read is recorded by the muster validator (its row, the person moved into the
// muster point, the queued activity), then timed: what the screen's view model does on the scan's
// announcement (the newest muster record, both counts) and page 1 of both lists again, as a
// reload after a scan does. Beside it, in the same run and interleaved read by read, the same
// statements as one SQL each, run bare through the same database layer on the same file: the
// lists with their pictures joined before the sort, the counts. The figures are the median and
// the 99th percentile per read of each, and their ratio.
//
// Last, the memory bound: the missing list scrolled ten pages holds 300 rows.
//
//   keltrin_muster_bench [users=100000] [activities=50000] [scans=1000] [photoBytes=2048]
//
// Each read also runs the bare statements, which take seconds on this site: a thousand reads
// take about half an hour.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/app_folder.h"
#include "bench/bench_stats.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/muster/muster_repository.h"
#include "keltrin2/muster/muster_view_model.h"
#include "keltrin2/validation/muster_validation.h"
#include "keltrin2/validation/validation_hooks.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::percentile;
using SteadyClock = keltrin::bench::Clock;

template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

QString s(const char* text) { return QString::fromLatin1(text); }
QByteArray n(qint64 value) { return QByteArray::number(value); }

constexpr int kZones = 20;        // 1..10 hazard areas (monitored), 11..19 others, 20 the muster point
constexpr qint64 kMusterPoint = 20;
constexpr qint64 kSite = 1;

struct Rows {
  const char* table;
  QStringList columns;
  QList<QByteArray> cells;
  void add(std::initializer_list<QByteArray> row) {
    for (const QByteArray& cell : row) cells << cell;
  }
};

void write(const Rows& rows) {
  auto writer = ktr::DatabaseUtils::instance().server().bulkInsert(s(rows.table), rows.columns,
                                                                  ktr::DbConflictAlgorithm::replace);
  constexpr qsizetype kBatchRows = 500;
  const qsizetype width = rows.columns.size();
  for (qsizetype start = 0; start < rows.cells.size(); start += kBatchRows * width) {
    writer->insertRows(rows.cells.mid(start, kBatchRows * width));
  }
}

void seed(int users, int activities, int photoBytes, std::mt19937& random) {
  const auto pick = [&random](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  Rows zones{"zones", {s("id"), s("name"), s("is_hazard_area"), s("is_muster_point")}, {}};
  Rows monitored{"muster_sites_monitored_zones", {s("muster_site_id"), s("zone_id")}, {}};
  for (int zone = 1; zone <= kZones; ++zone) {
    zones.add({n(zone), "Zone " + n(zone), zone <= 10 ? "1" : "0", zone == kMusterPoint ? "1" : "0"});
    monitored.add({n(kSite), n(zone)});
  }
  write(zones);
  write(monitored);
  write({"muster_sites", {s("id"), s("name")}, {"1", "Main site"}});
  write({"muster_sites_muster_to_zones", {s("muster_site_id"), s("zone_id")}, {"1", n(kMusterPoint)}});

  Rows people{"users", {s("id"), s("first_name"), s("last_name"), s("employee_no")}, {}};
  Rows badges{"badges", {s("id"), s("user_id"), s("badge_no")}, {}};
  Rows lastZones{"users_last_zone", {s("user_id"), s("zone_id"), s("current_zone_timestamp")}, {}};
  Rows pictures{"pictures", {s("id"), s("picture")}, {}};
  QByteArray photo(photoBytes, '\0');
  for (int user = 1; user <= users; ++user) {
    people.add({n(user), "First" + n(user), "Last" + n(pick(1, 5000)), "E" + n(user)});
    badges.add({n(user), n(user), "B" + n(user)});
    // Nine in ten in a hazard area.
    const int zone = pick(1, 10) <= 9 ? pick(1, 10) : pick(11, 19);
    lastZones.add({n(user), n(zone),
                   "2024-05-02 " + n(pick(10, 23)) + ":" + n(pick(10, 59)) + ":" + n(pick(10, 59))});
    for (int i = 0; i < photoBytes; ++i) photo[i] = char(random());
    pictures.add({n(user), photo});
    if (people.cells.size() >= 4 * 5000) {
      for (Rows* rows : {&people, &badges, &lastZones, &pictures}) {
        write(*rows);
        rows->cells.clear();
      }
    }
  }
  for (const Rows* rows : {&people, &badges, &lastZones, &pictures}) write(*rows);

  // Earlier musters: mostly hidden, some of this one visible; unknown badges among them.
  Rows musters{"muster_activities",
               {s("user_id"), s("badge_no"), s("timestamp"), s("visible"), s("zone_end_id"), s("muster_site_id")},
               {}};
  for (int i = 0; i < activities; ++i) {
    const bool unknown = pick(1, 50) == 1;
    const int user = pick(1, users);
    musters.add({unknown ? "-1" : n(user), unknown ? "U" + n(pick(1, 500)) : "B" + n(user),
                 "2024-05-01 " + n(pick(10, 23)) + ":" + n(pick(10, 59)) + ":" + n(pick(10, 59)),
                 pick(1, 10) == 1 ? "1" : "0", n(kMusterPoint), n(kSite)});
  }
  write(musters);
}

// The repository's statements as one SQL each, pictures joined before the sort: the baseline.
void bareRefresh(ktr::MusterRepository& repository) {
  ktr::DatabaseInterface& database = ktr::database_helper::readServer();
  const auto missing = repository.getMusterMissingSql(QString(), 1, true);
  database.rawQuery(missing.text, missing.arguments);
  const auto scanned = repository.getMusterScannedSql(QString(), 1, true);
  database.rawQuery(scanned.text, scanned.arguments);
  // The newest visible record, grouped by user, with its picture, as one statement.
  database.rawQuery(s("SELECT m_log.user_id AS user_id, pictures.picture, MAX(m_log.timestamp) AS timestamp FROM "
                      "muster_activities m_log LEFT JOIN users ON users.id = m_log.user_id LEFT JOIN zones ON zones.id "
                      "= m_log.zone_end_id LEFT JOIN pictures ON m_log.user_id = pictures.id WHERE m_log.visible <> 0 "
                      "AND m_log.muster_site_id = 1 GROUP BY m_log.user_id ORDER BY timestamp DESC, users.last_name, "
                      "users.first_name LIMIT 1"));
  repository.updateMissingCount();
  repository.updateScannedCount();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
  const int users = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int activities = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int scans = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int photoBytes = argc > 4 ? std::atoi(argv[4]) : 2048;

  const keltrin::bench::AppFolder appFolder;
  auto& preferences = ktr::PreferenceHelper::instance();
  run(preferences.setBool(s("is_demo_mode"), false));
  run(preferences.setInt(s("muster_site_id"), kSite));
  run(preferences.setString(s("muster_site_zone_name"), s("Main site")));
  run(preferences.setInt(s("muster_to_zone_id"), kMusterPoint));
  ktr::ValidationHooks::instance().musterPointId = [] { return kMusterPoint; };
  ktr::ValidationHooks::instance().musterSiteId = [] { return kSite; };

  std::mt19937 random(20240502);
  const auto seedStart = SteadyClock::now();
  seed(users, activities, photoBytes, random);
  std::printf("Site: %d people with %d-byte photos, %d muster activities; seeded in %.1f s, file %.1f MB\n", users,
              photoBytes, activities, keltrin::bench::millisSince(seedStart) / 1000.0,
              double(QFileInfo(ktr::database_helper::getMainDbPath()).size()) / 1e6);

  ktr::MusterViewModel model;
  model.setupMuster();  // the monitored zones (all of the site), the indexes, page 1 of both lists
  ktr::MusterRepository bare;
  std::printf("Missing %lld, safe %lld\n", model.missingCount(), model.scannedCount());

  std::vector<double> refresh, baseline;
  int recorded = 0;
  for (int i = 0; i < scans; ++i) {
    // A person still missing reports at the muster point.
    const qint64 user = std::uniform_int_distribution<qint64>(1, users)(random);
    ktr::MusterValidation validation(ktr::Mode::muster);
    if (run(validation.validateBadge(QStringLiteral("B%1").arg(user), user))) ++recorded;

    // Interleaved: the bare statements, then the screen's refresh, then the other way round.
    const bool bareFirst = i % 2 == 0;
    for (int pass = 0; pass < 2; ++pass) {
      const auto start = SteadyClock::now();
      if ((pass == 0) == bareFirst) {
        bareRefresh(bare);
        baseline.push_back(keltrin::bench::millisSince(start));
      } else {
        // The person leaves the missing list, the newest record is read, and both lists are
        // read again from page 1 with both counts.
        model.removeMissingUser(user);
        model.repository().getUserFromId();
        model.handleMusterZoneChange();
        refresh.push_back(keltrin::bench::millisSince(start));
      }
    }
  }
  std::printf("%d reads recorded; missing %lld, safe %lld\n", recorded, model.missingCount(), model.scannedCount());
  const double p50 = percentile(refresh, 0.5), p99 = percentile(refresh, 0.99);
  const double b50 = percentile(baseline, 0.5), b99 = percentile(baseline, 0.99);
  std::printf("Over %zu reads\n", refresh.size());
  std::printf("Refresh after one read (keys first):   p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", p50, p99,
              percentile(refresh, 1.0));
  std::printf("Same statements bare, pictures joined: p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", b50, b99,
              percentile(baseline, 1.0));
  std::printf("Ratio refresh / bare: p50 %.2f  p99 %.2f  (goal: refresh p99 under 100 ms: %s)\n", p50 / b50, p99 / b99,
              p99 < 100 ? "met" : "NOT met");

  model.resetPagination();
  model.getMissingList();
  for (int page = 2; page <= 10; ++page) {
    model.nextMissingPage();
    model.getMissingList();
  }
  std::printf("After scrolling ten pages the missing list holds %lld rows\n", qlonglong(model.missingRecords().size()));
  return 0;
}
