// The activity history's pages and the user search on an encrypted file of a large site: a
// million activities (group and vehicle passages among them) of a hundred thousand people with
// photos. Each round reads one history page (pages 1 to 100, as the list and grid read them) and
// runs one user search (a name, a badge number or an employee number prefix, as the search screen
// runs them); beside each, interleaved round by round, a bare indexed query on the same file
// through the same database layer: the page's keys by time, the badge numbers by prefix. The
// figures are p50, p99 and max per call, and their ratio to the baseline.
//
//   keltrin_history_search_bench [activities=1000000] [users=100000] [rounds=300] [photoBytes=2048]

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/app_folder.h"
#include "bench/bench_stats.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/search/user_search_repository.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "tools/testing/coro_wait.h"

namespace {

using keltrin::bench::percentile;
using SteadyClock = keltrin::bench::Clock;

QString s(const char* text) { return QString::fromLatin1(text); }
QByteArray n(qint64 value) { return QByteArray::number(value); }

struct Rows {
  const char* table;
  QStringList columns;
  QList<QByteArray> cells;
  void add(std::initializer_list<QByteArray> row) {
    for (const QByteArray& cell : row) cells << cell;
  }
};

void write(Rows& rows) {
  auto writer = ktr::DatabaseUtils::instance().server().bulkInsert(s(rows.table), rows.columns,
                                                                  ktr::DbConflictAlgorithm::replace);
  constexpr qsizetype kBatchRows = 500;
  const qsizetype width = rows.columns.size();
  for (qsizetype start = 0; start < rows.cells.size(); start += kBatchRows * width) {
    writer->insertRows(rows.cells.mid(start, kBatchRows * width));
  }
  rows.cells.clear();
}

const char* const kLastNames[] = {"Smith", "Jones", "Brown", "Garcia", "Miller", "Davis", "Lopez", "Wilson",
                                  "Moore", "Taylor", "Thomas", "White", "Harris", "Martin", "Clark", "Lewis"};

void seed(int users, int activities, int photoBytes, std::mt19937& random) {
  const auto pick = [&random](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  Rows people{"users", {s("id"), s("first_name"), s("last_name"), s("employee_no")}, {}};
  Rows badges{"badges", {s("id"), s("user_id"), s("badge_no")}, {}};
  Rows pictures{"pictures", {s("id"), s("picture")}, {}};
  QByteArray photo(photoBytes, '\0');
  for (int user = 1; user <= users; ++user) {
    people.add({n(user), "First" + n(pick(1, 3000)), QByteArray(kLastNames[pick(0, 15)]) + n(pick(1, 500)),
                "E" + n(user)});
    badges.add({n(user), n(user), n(100000 + user)});
    for (int i = 0; i < photoBytes; ++i) photo[i] = char(random());
    pictures.add({n(user), photo});
    if (people.cells.size() >= 4 * 5000) {
      write(people);
      write(badges);
      write(pictures);
    }
  }
  write(people);
  write(badges);
  write(pictures);

  Rows log{"activity_log",
           {s("request"), s("user_id"), s("timestamp"), s("enter_exit"), s("badge_no"), s("status"),
            s("message_content")},
           {}};
  QDateTime time(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
  int written = 0;
  while (written < activities) {
    time = time.addSecs(pick(1, 20));
    const QByteArray stamp = time.toString(s("yyyy-MM-dd HH:mm:ss")).toLatin1();
    // One in fifty is a vehicle passage refused at the vehicle screen: the vehicle's row, then its
    // driver's, at one time (the history shows the vehicle's).
    if (pick(1, 50) == 1 && written + 2 <= activities) {
      const int driver = pick(1, users);
      const QByteArray ids = "&vehicle_id=" + n(driver % 500) + "&driver_id=" + n(driver);
      log.add({"{}", "-1", stamp, "43", "7" + n(driver % 500), "ACCESS_DENIED",
               "Vehicle Entry Denied - Invalid Driver" + ids + "&is_vehicle=1&license_plate=KD-" + n(driver % 500)});
      log.add({"{}", n(driver), stamp, "43", n(100000 + driver), "ACCESS_DENIED",
               "Vehicle Entry Denied - Invalid Driver" + ids + "&is_driver=1"});
      written += 2;
      continue;
    }
    // One in twenty is a group passage of two to five people, all at one time.
    const bool group = pick(1, 20) == 1;
    const int members = group ? pick(2, 5) : 1;
    const QByteArray code = group ? "22" : (pick(0, 1) ? "1" : "0");
    for (int m = 0; m < members && written < activities; ++m, ++written) {
      const int user = pick(1, users);
      log.add({"{}", n(user), stamp, code, n(100000 + user), pick(1, 10) == 1 ? "ACCESS_DENIED" : "ACCESS_GRANTED",
               "allow"});
    }
    if (log.cells.size() >= 7 * 20000) write(log);
  }
  write(log);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
  const int activities = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int users = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 300;
  const int photoBytes = argc > 4 ? std::atoi(argv[4]) : 2048;

  const keltrin::bench::AppFolder appFolder;
  keltrin::testing::waitFor(ktr::PreferenceHelper::instance().setBool(s("is_demo_mode"), false));
  std::mt19937 random(20241231);
  const auto seedStart = SteadyClock::now();
  seed(users, activities, photoBytes, random);
  std::printf("Site: %d people with %d-byte photos, %d activities; seeded in %.1f s, file %.1f MB\n", users,
              photoBytes, activities, keltrin::bench::millisSince(seedStart) / 1000.0,
              double(QFileInfo(ktr::database_helper::getMainDbPath()).size()) / 1e6);

  ktr::DatabaseInterface& database = ktr::database_helper::readServer();
  ktr::UserSearchRepository repository;
  // The first history read builds its index once, as the reader's first opening of the history does.
  const auto indexStart = SteadyClock::now();
  ktr::database_helper::readAllActivityLogs(1, ktr::LogHistoryType::activityHistory, -1, QString(), 0);
  std::printf("First history page (builds the time-and-code index): %.1f ms\n",
              keltrin::bench::millisSince(indexStart));
  // So does the first search, with the name and number indexes it reads its candidates through.
  const auto searchIndexStart = SteadyClock::now();
  repository.searchUsers(s("a"), 1, ktr::Mode::verification, ktr::SearchFilterOption::noFilter);
  std::printf("First user search (builds the name and number indexes): %.1f ms\n",
              keltrin::bench::millisSince(searchIndexStart));
  std::vector<double> history, historyBare, search, searchBare;
  for (int round = 0; round < rounds; ++round) {
    const int page = 1 + round % 100;
    const int kind = round % 3;
    const QString text = kind == 0   ? QString::fromLatin1(kLastNames[round % 16]).left(3 + round % 3).toLower()
                         : kind == 1 ? QString::number(100000 + std::uniform_int_distribution<int>(1, users)(random)).left(4)
                                     : s("e") + QString::number(std::uniform_int_distribution<int>(1, 99)(random));
    for (int pass = 0; pass < 2; ++pass) {
      const bool bare = (pass == 0) == (round % 2 == 0);
      auto start = SteadyClock::now();
      if (bare) {
        database.rawQuery(s("SELECT id, timestamp, enter_exit FROM activity_log WHERE enter_exit IN "
                            "(0,1,6,8,22,23,24,33,34,43,44) ORDER BY timestamp DESC LIMIT 30 OFFSET ?"),
                          {(page - 1) * 30});
        historyBare.push_back(keltrin::bench::millisSince(start));
        start = SteadyClock::now();
        database.rawQuery(s("SELECT user_id, badge_no FROM badges WHERE badge_no LIKE ? ORDER BY badge_no LIMIT 30"),
                          {QString(text + QLatin1Char('%'))});
        searchBare.push_back(keltrin::bench::millisSince(start));
      } else {
        ktr::database_helper::readAllActivityLogs(page, ktr::LogHistoryType::activityHistory, -1, QString(), 0);
        history.push_back(keltrin::bench::millisSince(start));
        start = SteadyClock::now();
        repository.searchUsers(text, 1, ktr::Mode::verification, ktr::SearchFilterOption::noFilter);
        search.push_back(keltrin::bench::millisSince(start));
      }
    }
  }
  const auto line = [](const char* what, const std::vector<double>& values, const std::vector<double>& baseline) {
    const double p50 = percentile(values, 0.5), p99 = percentile(values, 0.99);
    const double b50 = percentile(baseline, 0.5), b99 = percentile(baseline, 0.99);
    std::printf("%-34s min %8.2f ms  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", what,
                *std::min_element(values.begin(), values.end()), p50, p99, percentile(values, 1.0));
    std::printf("%-34s p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", "  bare indexed baseline", b50, b99,
                percentile(baseline, 1.0));
    std::printf("%-34s p50 %8.2f     p99 %8.2f     (goal p99 under 20 ms: %s)\n", "  ratio", p50 / b50, p99 / b99,
                p99 < 20 ? "met" : "NOT met");
  };
  std::printf("Over %d rounds\n", rounds);
  line("History page (pages 1-100)", history, historyBare);
  line("User search (name/badge/employee)", search, searchBare);
  return 0;
}
