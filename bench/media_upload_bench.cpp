// What the incident media upload costs next to the network itself: a 20 MiB video queued in the
// outbox, uploaded by the outbox worker as the program runs it (42 requests: a session, 40
// chunks of 512 KiB and the completion, each signed, progress stored after each chunk), against
// one bare HTTP POST of the same bytes through the same client (the HTTP stream over a kept
// connection), all to the simulator on 127.0.0.1 (served on a thread of its own, as a server is
// a process of its own). For comparison, bare POSTs in the upload's shape (42 requests of the
// same sizes, nothing else) show what the protocol's shape costs apart from the worker's own
// work. Each round runs the three, each first in turn. Meanwhile a 5 ms timer on the UI thread
// measures its longest stall, during the upload and during the bare POST.
//
//   keltrin_media_upload_bench [rounds=7] [mebibytes=20]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_stats.h"
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "guard_tour_feature/data/adapters/ktr_network_adapter.h"
#include "guard_tour_feature/services/incident_media_outbox_worker.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/http_stream.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/sim_server/media_upload_endpoints.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::Clock;

template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

QString s(const char* text) { return QString::fromLatin1(text); }

const QString kCredential = s("bench-credential");
const QString kPrefix = s("BenchPrefix1");

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "keltrin_media_upload_bench: %s\n", qPrintable(why));
  std::exit(1);
}

// The simulator on a thread of its own, with the media endpoints and a bare sink.
class ServerThread {
 public:
  ServerThread() {
    anchor_.moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        &anchor_,
        [this] {
          server_ = std::make_unique<keltrin::sim::SimServer>();
          media_ = std::make_unique<keltrin::sim::MediaUploadEndpoints>(*server_);
          server_->route("POST", s("/bare"), [](const keltrin::sim::SimRequest& request) {
            keltrin::sim::SimReply reply;
            reply.body = QByteArray::number(request.body.size());
            return reply;
          });
          keltrin::sim::SimServer::Options options;
          options.digestPrefix = kPrefix;
          options.deviceCredential = kCredential;
          if (!server_->start(options)) fail(s("the simulator does not start"));
          port_ = server_->port();
        },
        Qt::BlockingQueuedConnection);
  }
  ~ServerThread() {
    QMetaObject::invokeMethod(
        &anchor_, [this] {
          media_.reset();
          server_.reset();
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  quint16 port() const { return port_; }
  // Counted, not joined: a copy of every file stored so far after each round would change the
  // memory the next round's requests are received into.
  qint64 storedBytes(qint64 mediaSfid) {
    qint64 size = -1;
    QMetaObject::invokeMethod(
        &anchor_, [&] { size = media_->storedSize(mediaSfid); }, Qt::BlockingQueuedConnection);
    return size;
  }

 private:
  QThread thread_;
  QObject anchor_;
  std::unique_ptr<keltrin::sim::SimServer> server_;
  std::unique_ptr<keltrin::sim::MediaUploadEndpoints> media_;
  quint16 port_ = 0;
};

// The UI thread's lateness: a 5 ms timer notes how much later than due each tick comes.
class StallMeter {
 public:
  StallMeter() {
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setInterval(5);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      worst_ = std::max(worst_, double(now - expected_) / 1e6);
      expected_ = now + 5'000'000;
    });
    clock_.start();
    expected_ = 5'000'000;
    ticker_.start();
  }
  double worstMillis() const { return worst_; }

 private:
  QTimer ticker_;
  QElapsedTimer clock_;
  qint64 expected_ = 0;
  double worst_ = 0;
};

// Bare POSTs of `bodies`, one after the other, through the uploads' own client (the HTTP stream
// over a kept connection, opened beforehand as the upload's would be by its first request); their
// time in milliseconds.
double barePosts(quint16 port, const QList<QByteArray>& bodies) {
  ktr::HttpStream::Connection connection;
  ktr::HttpRequest request;
  request.method = "POST";
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/bare").arg(port));
  request.headers = {{"Content-Type", "application/octet-stream"}};
  QByteArray answer;
  const auto send = [&] {
    answer.clear();
    auto exchanging = ktr::HttpStream::exchange(
        request, {}, [](const ktr::HttpStream::Head&) { return true; },
        [&answer](QByteArrayView piece) {
          answer += piece;
          return true;
        },
        &connection);
    const ktr::HttpStream::Result result = run(std::move(exchanging));
    if (result.failure != ktr::HttpResult::Failure::none || answer != QByteArray::number(request.body.size())) {
      fail(s("the bare POST failed: ") + result.errorText);
    }
  };
  send();  // empty: opens the connection
  const auto start = Clock::now();
  for (const QByteArray& body : bodies) {
    request.body = body;
    send();
  }
  return keltrin::bench::millisSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(s("*.info=false\n*.debug=false\nkeltrin.guard_tour.warning=true"));
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const qint64 size = (argc > 2 ? std::atoll(argv[2]) : 20) * 1024 * 1024;

  QTemporaryDir folder;
  if (!folder.isValid()) fail(s("no temporary folder"));
  auto store = std::make_shared<vane::MemorySecureStore>();
  ktr::BuildSecrets secrets = ktr::BuildSecrets::current();
  secrets.digestPrefix = kPrefix;
  ktr::BuildSecrets::setForTesting(secrets);
  ktr::PreferenceHelper::instance().setCollaborators({folder.filePath(s("prefs.json")), store});
  run(ktr::ServerDetails::instance().init());

  ServerThread server;
  auto& details = ktr::ServerDetails::instance();
  run(details.setServerData(s("1.0"), s("bench-guid"), s("127.0.0.1"), server.port(), s("http"), true));
  run(details.setDeviceCredential(kCredential));
  run(details.setServerDeviceId(9));

  ktr::DatabaseFfi database(folder.filePath(s("bench.db3")), s("bench-password"), false, *store);
  // Opened as the program opens its database: the write-ahead log, its settings, and the
  // checkpoints on a worker thread, so each stored chunk costs what it costs the program.
  run(database.open(&ktr::TableHelper::createTables, {}, ktr::DbParams{s("bench.db3"), 19, s("bench")}));
  database.checkpointOnWorker();
  auto adapter = std::make_shared<gt::KtrDatabaseAdapter>(database);
  gt::media_outbox_folder::setDocumentsFolder(folder.path());

  QByteArray video(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) video[i] = char((i * 131) >> 3);
  const QString source = folder.filePath(s("source.mp4"));
  {
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(video) != size) fail(s("cannot write the video"));
  }

  class Sequence final : public gt::GuardTourPreferences {
   public:
    std::optional<qint64> getInt(const QString&) const override { return value; }
    void setInt(const QString&, qint64 next) override { value = next; }
    std::optional<qint64> value;
  } sequence;

  // The upload's shape without its work: the session and completion requests (empty here) and
  // the chunks, each a view of the video in memory, no file read, signing or stored progress. A
  // file up to the chunking threshold goes in one request.
  QList<QByteArray> shaped{video};
  if (size > gt::OutboxWorkerConfig::chunkThresholdBytes) {
    shaped = {QByteArray()};
    for (qint64 at = 0; at < size; at += gt::OutboxWorkerConfig::chunkSizeBytes) {
      const qint64 length = std::min(gt::OutboxWorkerConfig::chunkSizeBytes, size - at);
      shaped.append(QByteArray::fromRawData(video.constData() + at, length));
    }
    shaped.append(QByteArray());
  }

  std::vector<double> bare;
  std::vector<double> bareShaped;
  std::vector<double> worker;
  std::vector<double> bareStalls;
  std::vector<double> stalls;
  const auto measureBare = [&] {
    StallMeter meter;
    bare.push_back(barePosts(server.port(), {video}));
    bareStalls.push_back(meter.worstMillis());
  };
  const auto measureShaped = [&] { bareShaped.push_back(barePosts(server.port(), shaped)); };
  const auto measureWorker = [&] {
    gt::IncidentMediaUploadService service(adapter, 9, sequence);
    const auto rows = run(service.enqueueMedia({{s("night.mp4"), source, std::nullopt, s("video/mp4")}}, 77));
    if (rows.size() != 1) fail(s("the video was not queued"));
    auto uploads = gt::IncidentMediaOutboxWorker::create(adapter, std::make_shared<gt::KtrGuardTourNetworkAdapter>());
    StallMeter meter;
    const auto start = Clock::now();
    run(uploads->start());
    worker.push_back(keltrin::bench::millisSince(start));
    stalls.push_back(meter.worstMillis());
    uploads->dispose();
    if (server.storedBytes(rows.first().mediaSfid) != size) fail(s("the server does not hold the whole video"));
  };
  const std::function<void()> measures[] = {measureBare, measureWorker, measureShaped};
  for (int round = 0; round < rounds; ++round) {
    // Which goes first turns round by round: whatever one leaves behind in the machine's memory,
    // the others meet as often after it as before it.
    for (int step = 0; step < 3; ++step) measures[(round + step) % 3]();
    // Each as it came: how fast 20 MiB cross the loopback depends on whether the memory they are
    // received into is backed already. In a virtual machine whose host takes back what the guest
    // freed, a first touch of a 4 KiB page can cost some 20 us: 100 ms per 20 MiB, ten times the
    // copying, and it changes from round to round with the whole machine's memory, not only this
    // process's.
    std::printf("  round %2d: bare POST %6.1f ms, bare POSTs in the upload's shape %6.1f ms, outbox worker %6.1f ms\n",
                round + 1, bare.back(), bareShaped.back(), worker.back());
  }

  const auto b = keltrin::bench::spread(bare);
  const auto bs = keltrin::bench::spread(bareShaped);
  const auto w = keltrin::bench::spread(worker);
  const auto st = keltrin::bench::spread(stalls);
  const auto bst = keltrin::bench::spread(bareStalls);
  const double mib = double(size) / (1024.0 * 1024.0);
  std::printf("media upload of %.0f MiB, %d rounds (min / median / max)\n", mib, rounds);
  const auto line = [mib](const char* what, const keltrin::bench::Spread& spread) {
    std::printf("  %-30s %8.1f / %8.1f / %8.1f ms   %.1f MiB/s at the median\n", what, spread.min, spread.median,
                spread.max, mib / (spread.median / 1000.0));
  };
  line("bare POST", b);
  line("bare POSTs, upload's shape", bs);
  line("outbox worker", w);
  const char* const verdict[] = {"NOT met", "met"};
  std::printf("  throughput ratio (bare / worker, medians): %.2f (target >= 0.70): %s\n", b.median / w.median,
              verdict[b.median / w.median >= 0.7]);
  std::printf("  for comparison, against the bare POSTs in the upload's shape: %.2f\n", bs.median / w.median);
  std::printf("  UI thread's longest stall during the upload: %.1f / %.1f / %.1f ms (target < 16): %s\n", st.min,
              st.median, st.max, verdict[st.max < 16]);
  std::printf("  UI thread's longest stall during the bare POST: %.1f / %.1f / %.1f ms (the machine's own)\n", bst.min,
              bst.median, bst.max);
  return 0;
}
