// What one activity upload pass costs when the queue has grown long (a reader offline for days):
// a pass reads only the rows of its batch, so its time should follow the size cap, not the
// queue. Measured against a baseline in the same run: a pass over a queue of 100 rows, which
// sends a full batch too. For scale, the time of reading the whole long queue once.
//
//   keltrin_activity_upload_bench [queueRows=100000] [passes=9]

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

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

using Clock = std::chrono::steady_clock;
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
  if (present >= rows) return;
  auto batch = database.batch();
  for (int i = present; i < rows; ++i) {
    batch->insert(QStringLiteral("activity_queue"), activity(i), ktr::DbConflictAlgorithm::replace);
  }
  batch->commit(false, true);
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median time of one pass, the queue topped up to `queueRows` before each (untimed).
double medianPassMillis(int queueRows, int passes, keltrin::sim::ActivitiesEndpoint& endpoint, int& rowsPerPass) {
  std::vector<double> times;
  for (int pass = 0; pass < passes; ++pass) {
    fillQueueTo(queueRows);
    const qsizetype before = endpoint.uploads().size();
    const auto start = Clock::now();
    run(ktr::PostDataToServer::instance().postNow());
    times.push_back(millisSince(start));
    if (endpoint.uploads().size() != before + 1) {
      std::fprintf(stderr, "a pass did not upload\n");
      std::exit(1);
    }
    rowsPerPass = int(endpoint.uploads().last().lines.size());
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("keltrin.*.info=false\nkeltrin.*.warning=false"));
  const int queueRows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 9;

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
  owner.setCollaborators({store, {}});

  // Baseline: a short queue, in a database of its own.
  run(owner.load(ktr::DbParams{QStringLiteral("baseline.db3"), 19, QStringLiteral("baseline")}, {}));
  int baselineRows = 0;
  const double baseline = medianPassMillis(100, passes, endpoint, baselineRows);
  owner.reset();

  owner.setCollaborators({store, {}});
  run(owner.load(ktr::DbParams{QStringLiteral("long.db3"), 19, QStringLiteral("long")}, {}));
  fillQueueTo(queueRows);
  // Without topping up, the queue stays within a few hundred rows of `queueRows`.
  int longRows = 0;
  const double longQueue = medianPassMillis(0, passes, endpoint, longRows);

  const auto start = Clock::now();
  const auto all = owner.server().rawQuery(QStringLiteral("SELECT * FROM activity_queue ORDER BY id ASC"));
  const double fullRead = millisSince(start);

  std::printf("activity upload pass, %d passes each, median:\n", passes);
  std::printf("  queue of 100 rows (baseline):   %8.2f ms, %d rows sent per pass\n", baseline, baselineRows);
  std::printf("  queue of %d rows:          %8.2f ms, %d rows sent per pass  (%.2fx the baseline)\n", queueRows,
              longQueue, longRows, longQueue / baseline);
  std::printf("  for scale, reading the whole queue of %lld rows once: %.2f ms (%.2fx the baseline pass)\n",
              static_cast<long long>(all.size()), fullRead, fullRead / baseline);
  owner.reset();
  return 0;
}
