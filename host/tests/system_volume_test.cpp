#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/linux/pulse_system_volume.h"
#include "host/tests/sound_server.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/log_capture.h"

namespace host {
namespace {

// Named apart from QCoro's own waitFor, which argument lookup would find too.
template <class T>
T settle(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

class SystemVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = qgetenv("PULSE_SERVER"); }
  void TearDown() override {
    if (previous_.isEmpty()) {
      qunsetenv("PULSE_SERVER");
    } else {
      qputenv("PULSE_SERVER", previous_);
    }
  }
  QByteArray previous_;
};

TEST_F(SystemVolumeTest, WithoutASoundServerNothingIsReadAndNothingIsSet) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.host.volume"));
  QTemporaryDir empty;
  qputenv("PULSE_SERVER", "unix:" + empty.filePath(QStringLiteral("nobody-listens")).toUtf8());
  PulseSystemVolume volume;
  EXPECT_EQ(settle(volume.volume()), std::nullopt);
  EXPECT_FALSE(settle(volume.setVolume(0.4)));
  // Asked again, it tries again rather than remembering the failure.
  EXPECT_EQ(settle(volume.volume()), std::nullopt);
  // A slider dragged without a server asks at every step: the log says it once.
  for (int step = 0; step < 10; ++step) EXPECT_FALSE(settle(volume.setVolume(step / 10.0)));
  EXPECT_EQ(log.linesStartingWith(QStringLiteral("No sound server")).size(), 1)
      << log.lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SystemVolumeTest, ReadsAndSetsTheDefaultOutputOfARealServer) {
  test_support::SoundServer server;
  ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
  ASSERT_TRUE(server.setSinkVolumePercent(70));

  PulseSystemVolume volume;
  const auto initial = settle(volume.volume());
  ASSERT_TRUE(initial);
  EXPECT_NEAR(*initial, 0.70, 0.005);

  struct Case {
    double set;
    int percent;
  };
  for (const Case row : {Case{0.3, 30}, Case{0.0, 0}, Case{1.0, 100}, Case{1.7, 100}, Case{-0.2, 0}, Case{0.25, 25}}) {
    SCOPED_TRACE(row.set);
    EXPECT_TRUE(settle(volume.setVolume(row.set)));
    EXPECT_EQ(server.sinkVolumePercent(), row.percent);
    const auto read = settle(volume.volume());
    ASSERT_TRUE(read);
    EXPECT_NEAR(*read, row.percent / 100.0, 0.006);
  }

  // Turned up beyond its normal volume by someone else, the output reads as full.
  ASSERT_TRUE(server.setSinkVolumePercent(150));
  EXPECT_EQ(settle(volume.volume()), 1.0);

  // Quick successive changes, as a dragged slider makes them, all land, the last one last.
  std::vector<QCoro::Task<bool>> changes;
  for (int step = 1; step <= 20; ++step) changes.push_back(volume.setVolume(step / 40.0));
  for (auto& change : changes) EXPECT_TRUE(settle(std::move(change)));
  EXPECT_EQ(server.sinkVolumePercent(), 50);

  // The server goes away: the next calls answer at once, without a volume.
  server.stop();
  EXPECT_EQ(settle(volume.volume()), std::nullopt);
  EXPECT_FALSE(settle(volume.setVolume(0.5)));
}

}  // namespace
}  // namespace host
