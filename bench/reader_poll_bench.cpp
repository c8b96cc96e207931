// What one tick of the reader stream's polling fallback costs when the server has nothing new:
// one data-update poll (a list synchronisation whose versions all match) and one command poll,
// against the simulator on 127.0.0.1. The baseline is a bare GET of /utc_time through the same
// HTTP client in the same run; ticks and GETs alternate, so a burst of load on the machine falls
// on both alike. Also the longest stall of the event loop during the ticks, and whether a tick
// left a file behind in the synchronisation folder. The simulator answers from a thread of its
// own, as a server does from its own machine, so the stall is the reader's alone; beside it, the
// longest stall of an idle event loop on another thread in the same run tells what the machine's
// load alone costs.
//
//   keltrin_reader_poll_bench [ticks=500]

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bench/bench_stats.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/reader_channel_endpoints.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::Clock;
template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

const QString kCredential = QStringLiteral("bench-credential");
const QString kPrefix = QStringLiteral("BenchPrefix1");

void print(const char* label, const std::vector<double>& times) {
  const auto s = keltrin::bench::spread(times);
  std::printf("  %-34s %8.2f %8.2f %8.2f %8.2f\n", label, s.min, s.median, keltrin::bench::percentile(times, 0.99), s.max);
}

// The longest lateness of a 1 ms timer on `thread`'s event loop, written there and read once the
// thread has ended.
class StallMeter : public QObject {
 public:
  explicit StallMeter(QThread& thread) {
    moveToThread(&thread);
    QMetaObject::invokeMethod(this, [this] {
      timer_ = new QTimer(this);
      last_ = Clock::now();
      QObject::connect(timer_, &QTimer::timeout, this, [this] {
        longest = std::max(longest, keltrin::bench::millisSince(last_));
        last_ = Clock::now();
      });
      timer_->start(1);
    });
  }
  // On the meter's thread.
  void stop() {
    delete timer_;
    timer_ = nullptr;
  }
  double longest = 0;

 private:
  QTimer* timer_ = nullptr;
  Clock::time_point last_;
};

// The simulator and its endpoints, made, asked and destroyed on their own thread.
class SimulatorThread {
 public:
  SimulatorThread() {
    thread_.start();
    anchor_.moveToThread(&thread_);
  }
  ~SimulatorThread() {
    onThread([this] {
      channel.reset();
      lists.reset();
      server.reset();
    });
    thread_.quit();
    thread_.wait();
  }
  // Runs `work` on the simulator's thread and returns when it is done.
  void onThread(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&anchor_, work, Qt::BlockingQueuedConnection);
  }

  std::optional<keltrin::sim::SimServer> server;
  std::optional<keltrin::sim::ListsEndpoint> lists;
  std::optional<keltrin::sim::ReaderChannelEndpoints> channel;

 private:
  QThread thread_;
  QObject anchor_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("keltrin.*.info=false\nkeltrin.*.warning=false"));
  const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

  QTemporaryDir programData;
  QTemporaryDir preferences;
  QTemporaryDir outZip;
  qputenv("ProgramData", programData.path().toUtf8());
  auto store = std::make_shared<vane::MemorySecureStore>();
  ktr::BuildSecrets secrets = ktr::BuildSecrets::current();
  secrets.digestPrefix = kPrefix;
  ktr::BuildSecrets::setForTesting(secrets);
  ktr::PreferenceHelper::instance().setCollaborators({preferences.filePath(QStringLiteral("prefs.json")), store});
  auto& details = ktr::ServerDetails::instance();
  run(details.init());

  SimulatorThread simulator;
  bool started = false;
  simulator.onThread([&] {
    auto& server = simulator.server.emplace();
    started = server.start({.tls = std::nullopt, .port = 0, .digestPrefix = kPrefix, .deviceCredential = kCredential});
    keltrin::sim::ListsEndpoint::Config listsConfig;
    listsConfig.people = 50;
    listsConfig.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
    simulator.lists.emplace(server, listsConfig);
    simulator.channel.emplace(server);
  });
  if (!started) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  const quint16 port = simulator.server->port();
  const QString baseUrl = simulator.server->baseUrl();
  const auto listsRequests = [&] {
    qsizetype count = 0;
    simulator.onThread([&] { count = simulator.lists->requests().size(); });
    return count;
  };
  run(details.setServerData(QStringLiteral("1.0.0"), QStringLiteral("bench"), QStringLiteral("127.0.0.1"), port,
                            QStringLiteral("http"), false));
  run(details.setDeviceCredential(kCredential));
  run(details.setServerDeviceId(3));
  run(details.setServerVersion(QStringLiteral("4.2")));
  run(details.setSyncType(QStringLiteral("versioned_tables")));

  auto& owner = ktr::DatabaseUtils::instance();
  owner.setCollaborators({store, {}});
  run(owner.load(ktr::DbParams{QStringLiteral("poll.db3"), 19, QStringLiteral("bench")}, {}));
  ktr::SyncCoordinator::Collaborators sync;
  sync.outZipFolder = outZip.path();
  sync.resultPause = std::chrono::milliseconds(0);
  ktr::SyncCoordinator::instance().setCollaborators(sync);

  // Polling mode; the first tick fetches the data set, after which nothing is new.
  ktr::WebSocketService& service = ktr::WebSocketService::instance();
  run(service.pollDataUpdatesOnce());
  if (listsRequests() == 0) {
    std::fprintf(stderr, "the first synchronisation did not reach the server\n");
    return 1;
  }

  const QUrl utcTime(baseUrl + QStringLiteral("/utc_time"));
  double longestStall = 0;
  auto lastTurn = Clock::now();
  QTimer turns;
  QObject::connect(&turns, &QTimer::timeout, [&] {
    longestStall = std::max(longestStall, keltrin::bench::millisSince(lastTurn));
    lastTurn = Clock::now();
  });
  turns.start(1);

  QThread idleThread;
  idleThread.start();
  auto* idle = new StallMeter(idleThread);

  std::vector<double> tickTimes;
  std::vector<double> getTimes;
  const qsizetype listsBefore = listsRequests();
  for (int i = 0; i < ticks; ++i) {
    auto start = Clock::now();
    run(service.pollDataUpdatesOnce());
    run(service.pollCommandsOnce());
    tickTimes.push_back(keltrin::bench::millisSince(start));

    start = Clock::now();
    ktr::HttpRequest request;
    request.url = utcTime;
    const ktr::HttpResult result = run(ktr::sendHttpRequest(request));
    getTimes.push_back(keltrin::bench::millisSince(start));
    if (result.statusCode != 200) {
      std::fprintf(stderr, "the baseline GET failed\n");
      return 1;
    }
  }
  turns.stop();
  QMetaObject::invokeMethod(idle, [idle] { idle->stop(); }, Qt::BlockingQueuedConnection);
  idleThread.quit();
  idleThread.wait();
  const double idleStall = idle->longest;
  delete idle;

  const qsizetype leftovers = QDir(outZip.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
  qsizetype commandPolls = 0;
  simulator.onThread([&] { commandPolls = simulator.channel->commandPolls().size(); });
  std::printf("reader stream polling tick with nothing new, %d ticks (%lld all_lists round trips, %lld command polls):\n",
              ticks, static_cast<long long>(listsRequests() - listsBefore), static_cast<long long>(commandPolls));
  std::printf("  %-34s %8s %8s %8s %8s\n", "", "min ms", "median", "p99", "max");
  print("bare GET /utc_time (baseline)", getTimes);
  print("polling tick (data + command poll)", tickTimes);
  const double ratio99 = keltrin::bench::percentile(tickTimes, 0.99) / keltrin::bench::percentile(getTimes, 0.99);
  std::printf("  p99 %.2fx the baseline's p99 (goal <= 5x); p50 %.2fx\n", ratio99,
              keltrin::bench::percentile(tickTimes, 0.5) / keltrin::bench::percentile(getTimes, 0.5));
  std::printf("  longest event-loop stall during the run: %.1f ms (goal < 16 ms); an idle loop's beside it: %.1f ms\n",
              longestStall, idleStall);
  std::printf("  entries left in the synchronisation folder: %lld\n", static_cast<long long>(leftovers));
  owner.reset();
  return 0;
}
