// What one badge costs the door-controller board link: processBadgeScanWithResult, the whole
// exchange as the board-mode validator runs it (the settings read afresh, a challenge through the
// HTTP client, the command enciphered and sent as raw HTTP/1.0, the answer read), against the
// board simulator on its own thread beside it; and, as the baseline, a bare request and answer
// over a fresh TCP connection to the same simulator on the same loopback. The two alternate, one
// of each per round, so a burst of load on the machine falls on both alike.
//
//   keltrin_board_link_bench [rounds=1000]
//
// The goal: the exchange's median within 6 times the bare median, its 99th percentile under 10 ms.

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorosignal.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_stats.h"
#include "keltrin2/mode/ondrel/ondrel_board_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "tools/sim_board/sim_board.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::Clock;

template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

const QString kKey = QStringLiteral("BenchBoardKey-01");

// One request and its whole answer over a connection of its own, as the board's status probe
// would be without any of the link around it. The answer's size, or -1.
QCoro::Task<qint64> bareExchange(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  if (!co_await qCoro(socket).waitForConnected(2000)) co_return -1;
  socket.write("GET /status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  // The board closes the connection after its answer.
  if (socket.state() != QAbstractSocket::UnconnectedState) {
    co_await qCoro(&socket, &QTcpSocket::disconnected, std::chrono::seconds(2));
  }
  const QByteArray answer = socket.readAll();
  co_return answer.contains("200 OK") ? answer.size() : -1;
}

void print(const char* name, const std::vector<double>& times) {
  const keltrin::bench::Spread spread = keltrin::bench::spread(times);
  std::printf("%-30s min %7.3f  median %7.3f  p99 %7.3f  max %7.3f ms\n", name, spread.min, spread.median,
              keltrin::bench::percentile(times, 0.99), spread.max);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;

  QTemporaryDir folder;
  ktr::PreferenceHelper& preferences = ktr::PreferenceHelper::instance();
  preferences.setCollaborators({folder.filePath(QStringLiteral("prefs.json")), std::make_shared<vane::MemorySecureStore>()});
  run(preferences.init());

  // The board on a thread of its own, as a board beside the reader is.
  QThread boardThread;
  boardThread.start();
  auto* board = new keltrin::sim::SimBoard;
  board->moveToThread(&boardThread);
  bool started = false;
  quint16 port = 0;
  QMetaObject::invokeMethod(
      board,
      [board, &started, &port] {
        keltrin::sim::SimBoard::Options options;
        options.key = kKey;
        started = board->start(options);
        port = board->port();
      },
      Qt::BlockingQueuedConnection);
  if (!started) {
    std::fprintf(stderr, "the board simulator cannot listen\n");
    return 1;
  }
  run(preferences.setBool(QStringLiteral("ondrel_standalone_enabled"), true));
  run(preferences.setString(QStringLiteral("ondrel_ip"), QStringLiteral("127.0.0.1")));
  run(preferences.setString(QStringLiteral("ondrel_port"), QString::number(port)));
  run(preferences.setString(QStringLiteral("ondrel_key"), kKey));

  const ktr::OndrelBoardService service(true);
  const QString card = QStringLiteral("0x1A0200C81");
  std::vector<double> exchanges;
  std::vector<double> bare;
  int failures = 0;
  for (int round = -20; round < rounds; ++round) {  // the first 20 warm up
    auto start = Clock::now();
    const ktr::OndrelResponseResult result = run(service.processBadgeScanWithResult(card, true, true));
    const double exchange = keltrin::bench::millisSince(start);
    start = Clock::now();
    const qint64 answered = run(bareExchange(port));
    const double baseline = keltrin::bench::millisSince(start);
    if (!result.success || answered < 0) ++failures;
    if (round < 0) continue;
    exchanges.push_back(exchange);
    bare.push_back(baseline);
  }

  QMetaObject::invokeMethod(board, [board] { delete board; }, Qt::BlockingQueuedConnection);
  boardThread.quit();
  boardThread.wait();

  std::printf("%d rounds, %d failed exchanges\n", rounds, failures);
  print("processBadgeScanWithResult", exchanges);
  print("bare TCP request/answer", bare);
  const double ratio = keltrin::bench::percentile(exchanges, 0.5) / keltrin::bench::percentile(bare, 0.5);
  const double p99 = keltrin::bench::percentile(exchanges, 0.99);
  std::printf("median ratio %.2f (goal within 6), exchange p99 %.3f ms (goal under 10 ms)\n", ratio, p99);
  return failures == 0 ? 0 : 1;
}
