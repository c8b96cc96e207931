#pragma once

// The world of the board link's tests: the application's preferences in a temporary folder, the
// deployment's board defaults replaced by the tests' own, and the board simulator on 127.0.0.1
// with the tests' key, which a standalone reader's preferences point at.

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/ondrel/ondrel_http_service.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/sim_board/sim_board.h"
#include "tools/testing/event_loop.h"

namespace ktr::board_testing {

using ktr::s;
using app_testing::run;

inline const QString kTestKey = QStringLiteral("TestBoardKey0042");
inline const QString kDefaultTestKey = QStringLiteral("DefaultTestKey17");
inline const QString kDefaultTestAddress = QStringLiteral("10.20.30.40");

// Short limits, so that a silent or slow board costs a test a fraction of a second.
inline OndrelHttpService::Limits shortLimits() {
  OndrelHttpService::Limits limits;
  limits.statusConnect = 2000;
  limits.challengeConnect = 2000;
  limits.answer = 2000;
  limits.commandConnect = 2000;
  limits.commandGap = 300;
  limits.commandFallback = 2000;
  return limits;
}

// How long the UI thread's event loop went without running: a timer of 5 ms ticks while `busy`
// holds; the longest gap between its ticks.
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, clock_.restart());
      ++ticks_;
    });
    clock_.start();
    timer_.start();
  }
  qint64 longestGapMs() const { return longest_; }
  int ticks() const { return ticks_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  int ticks_ = 0;
};

class BoardTest : public app_testing::AppDatabaseTest {
 protected:
  BoardTest() { loadDatabaseOnSetUp_ = false; }

  void SetUp() override {
    app_testing::AppDatabaseTest::SetUp();
    BuildSecrets secrets = BuildSecrets::current();
    secrets.defaultBoardKey = kDefaultTestKey;
    secrets.defaultBoardAddress = kDefaultTestAddress;
    BuildSecrets::setForTesting(secrets);
    AppLocalizations::instance().reset();
    OndrelHttpService::setLimitsForTests(shortLimits());
    keltrin::sim::SimBoard::Options options;
    options.key = kTestKey;
    ASSERT_TRUE(board_.start(options));
    standaloneOnBoard();
  }

  void TearDown() override {
    board_.stop();
    OndrelHttpService::setLimitsForTests({});
    app_testing::AppDatabaseTest::TearDown();
  }

  // A standalone reader whose board is the simulator.
  void standaloneOnBoard() {
    run(prefs().setBool(s("ondrel_standalone_enabled"), true));
    run(prefs().setString(s("ondrel_ip"), s("127.0.0.1")));
    run(prefs().setString(s("ondrel_port"), QString::number(board_.port())));
    run(prefs().setString(s("ondrel_key"), kTestKey));
  }

  // A port on 127.0.0.1 where nothing listens.
  static quint16 closedPort() {
    keltrin::sim::SimBoard probe;
    probe.start({});
    const quint16 port = probe.port();
    probe.stop();
    return port;
  }

  keltrin::sim::SimBoard board_;
};

}  // namespace ktr::board_testing
