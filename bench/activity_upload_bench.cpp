// What one activity upload pass costs when the queue has grown long (a reader offline for days):
// a pass should read only what its batch needs, so its time should follow the size cap, not the
// queue. Queues of 100 (the baseline), 100,000 and 1,000,000 rows, each in a database of its
// own; the passes run in rounds that visit every queue in turn, so a burst of load on the
// machine falls on all of them alike. For scale, the time of reading the whole longest queue
// once.
//
//   keltrin_activity_upload_bench [rounds=5] [passesPerRound=9] [queueRows...=100 100000 1000000]

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_stats.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::Clock;
// Qualified: QCoro's own waitFor is found by argument lookup too, and it loses exceptions.
template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

const QString kCredential = QStringLiteral("bench-credential");
const QString kPrefix = QStringLiteral("BenchPrefix1");

// An access as the validators queue it: about 250 characters on the wire.
ktr::DbRow activity(int i) {
  return {{QStringLiteral("request"), QStringLiteral("ACCESS")},
          {QStringLiteral("user_id"), i},
          {QStringLiteral("door_id"), 4},
          {QStringLiteral("reader_id"), QStringLiteral("17")},
          {QStringLiteral("timestamp"), QStringLiteral("2026-12-14 08:00:00.123Z")},
          {QStringLiteral("enter_exit"), 1},
          {QStringLiteral("badge_no"), QStringLiteral("B%1").arg(i, 8, 16, QLatin1Char('0'))},
          {QStringLiteral("status"), QStringLiteral("ACCESS_GRANTED")},
          {QStringLiteral("search"), QStringLiteral("false")},
          {QStringLiteral("host_name"), QStringLiteral("Host %1").arg(i % 50)},
          {QStringLiteral("message_content"),
           QStringLiteral("Access Granted&raw_badge_data=%1&activity_form_data=&searched=false").arg(i)}};
}

void fillQueueTo(int rows) {
  auto& database = ktr::DatabaseUtils::instance().server();
  const int present = int(ktr::DatabaseUtils::instance().getCount(QStringLiteral("activity_queue")));
  for (int first = present; first < rows; first += 10000) {
    auto batch = database.batch();
    for (int i = first; i < std::min(rows, first + 10000); ++i) {
      batch->insert(QStringLiteral("activity_queue"), activity(i), ktr::DbConflictAlgorithm::replace);
    }
    batch->commit(false, true);
  }
}

// Times `passes` passes over the loaded database, each after topping the queue up to `queueRows`
// (untimed), so every pass sees the same queue.
void timePasses(int queueRows, int passes, keltrin::sim::ActivitiesEndpoint& endpoint, std::vector<double>& times) {
  for (int pass = 0; pass < passes; ++pass) {
    fillQueueTo(queueRows);
    const qsizetype before = endpoint.uploads().size();
    const auto start = Clock::now();
    run(ktr::PostDataToServer::instance().postNow());
    times.push_back(keltrin::bench::millisSince(start));
    if (endpoint.uploads().size() != before + 1) {
      std::fprintf(stderr, "a pass did not upload\n");
      std::exit(1);
    }
  }
}

ktr::DbParams paramsFor(int queueRows) {
  const QString name = QStringLiteral("queue-%1").arg(queueRows);
  return ktr::DbParams{name + QStringLiteral(".db3"), 19, QStringLiteral("bench")};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("keltrin.*.info=false\nkeltrin.*.warning=false"));
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int passesPerRound = argc > 2 ? std::atoi(argv[2]) : 9;
  std::vector<int> queues;
  for (int i = 3; i < argc; ++i) queues.push_back(std::atoi(argv[i]));
  if (queues.empty()) queues = {100, 100000, 1000000};

  QTemporaryDir programData;
  QTemporaryDir preferences;
  qputenv("ProgramData", programData.path().toUtf8());
  auto store = std::make_shared<vane::MemorySecureStore>();

  ktr::BuildSecrets secrets = ktr::BuildSecrets::current();
  secrets.digestPrefix = kPrefix;
  ktr::BuildSecrets::setForTesting(secrets);
  ktr::PreferenceHelper::instance().setCollaborators({preferences.filePath(QStringLiteral("prefs.json")), store});
  auto& details = ktr::ServerDetails::instance();
  run(details.init());

  keltrin::sim::SimServer server;
  if (!server.start({.tls = std::nullopt, .port = 0, .digestPrefix = kPrefix, .deviceCredential = kCredential})) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  keltrin::sim::ActivitiesEndpoint endpoint(server);
  run(details.setServerData(QStringLiteral("1.0.0"), QStringLiteral("bench"), QStringLiteral("127.0.0.1"),
                                server.port(), QStringLiteral("http"), true));
  run(details.setDeviceCredential(kCredential));
  run(details.setServerVersion(QStringLiteral("4.2")));

  auto& owner = ktr::DatabaseUtils::instance();
  const auto load = [&](int queueRows) {
    owner.setCollaborators({store, {}});
    run(owner.load(paramsFor(queueRows), {}));
  };

  // Untimed: every queue filled once, in its own file.
  for (const int queueRows : queues) {
    load(queueRows);
    const auto start = Clock::now();
    fillQueueTo(queueRows);
    std::printf("filled a queue of %d rows in %.1f s\n", queueRows, keltrin::bench::millisSince(start) / 1000);
    owner.reset();
  }

  std::vector<std::vector<double>> times(queues.size());
  int rowsPerPass = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t q = 0; q < queues.size(); ++q) {
      load(queues[q]);
      timePasses(queues[q], passesPerRound, endpoint, times[q]);
      rowsPerPass = int(endpoint.uploads().last().lines.size());
      owner.reset();
    }
  }

  std::printf("activity upload pass, %d passes per queue in %d rounds, %d rows sent per pass:\n", rounds * passesPerRound,
              rounds, rowsPerPass);
  std::printf("  %-26s %8s %8s %8s %8s\n", "queue", "min ms", "median", "p90", "max");
  const double baseline = keltrin::bench::percentile(times[0], 0.5);
  for (size_t q = 0; q < queues.size(); ++q) {
    const auto s = keltrin::bench::spread(times[q]);
    std::printf("  %9d rows%-12s %8.2f %8.2f %8.2f %8.2f", queues[q], q == 0 ? " (baseline)" : "", s.min, s.median,
                keltrin::bench::percentile(times[q], 0.9), s.max);
    if (q > 0) std::printf("   median %.2fx the baseline", s.median / baseline);
    std::printf("\n");
  }

  load(queues.back());
  const auto start = Clock::now();
  const auto all = owner.server().rawQuery(QStringLiteral("SELECT * FROM activity_queue ORDER BY id ASC"));
  const double fullRead = keltrin::bench::millisSince(start);
  std::printf("  for scale, reading the whole queue of %lld rows once: %.0f ms (%.0fx the baseline pass)\n",
              static_cast<long long>(all.size()), fullRead, fullRead / baseline);
  owner.reset();
  return 0;
}
