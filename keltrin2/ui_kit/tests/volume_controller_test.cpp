#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include "keltrin2/ui_kit/volume_controller.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"
#include "vane/system_volume.h"

namespace ktr {
namespace {

using keltrin::testing::spinFor;
using keltrin::testing::spinUntil;

// A sound server that takes its time to answer the first question.
class SlowVolume : public vane::MemorySystemVolume {
 public:
  using MemorySystemVolume::MemorySystemVolume;
  QCoro::Task<std::optional<double>> volume() override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    co_return co_await MemorySystemVolume::volume();
  }
};

TEST(VolumeControllerTest, ShowsTheSystemVolumeOnceItIsKnownAndSetsItOnEveryMove) {
  auto system = std::make_shared<vane::MemorySystemVolume>(0.8);
  VolumeControllerState slider(system, nullptr);
  ASSERT_TRUE(spinUntil([&] { return slider.value() == 0.8; }));

  for (const double position : {0.25, 0.26, 0.0, 1.0}) {
    slider.moveTo(position);
    EXPECT_EQ(slider.value(), position);
    ASSERT_TRUE(spinUntil([&] { return system->current() == position; }));
  }
  EXPECT_EQ(system->setCount(), 4);
}

// A sound server that tells its volume but refuses every change (an output it may not set).
class FixedVolume : public vane::MemorySystemVolume {
 public:
  using MemorySystemVolume::MemorySystemVolume;
  QCoro::Task<bool> setVolume(double) override { co_return false; }
};

// A move the system did not take does not stay on the slider: it goes back to the volume the
// system has, or to half where there is none to know.
TEST(VolumeControllerTest, AChangeTheSystemRefusedGoesBackToWhatTheSystemHas) {
  struct Case {
    const char* name;
    std::shared_ptr<vane::SystemVolume> system;
    double shown;
  };
  const Case cases[] = {
      {"no sound server", std::make_shared<vane::MemorySystemVolume>(0.9, /*available=*/false), 0.5},
      {"no volume service", nullptr, 0.5},
      {"a server that refuses", std::make_shared<FixedVolume>(0.8), 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeControllerState slider(c.system, nullptr);
    ASSERT_TRUE(spinUntil([&] { return slider.value() == c.shown; }));
    for (const double position : {0.7, 0.2}) {
      slider.moveTo(position);
      EXPECT_TRUE(spinUntil([&] { return slider.value() == c.shown; })) << "still shows " << slider.value();
    }
  }
}

// The slider is shown again (its dialog opened again): it asks anew, so it shows what the
// system has now, not the last value shown.
TEST(VolumeControllerTest, ShownAgainItShowsTheVolumeTheSystemHasNow) {
  auto system = std::make_shared<vane::MemorySystemVolume>(0.8);
  VolumeControllerState slider(system, nullptr);
  ASSERT_TRUE(spinUntil([&] { return slider.value() == 0.8; }));
  slider.moveTo(0.3);
  ASSERT_TRUE(spinUntil([&] { return system->current() == 0.3; }));
  // Changed elsewhere meanwhile (the desktop's own control).
  keltrin::testing::waitFor(system->setVolume(0.6));
  slider.refresh();
  EXPECT_TRUE(spinUntil([&] { return slider.value() == 0.6; })) << slider.value();
}

TEST(VolumeControllerTest, ALateAnswerChangesNeitherAMovedSliderNorOneThatIsGone) {
  auto system = std::make_shared<SlowVolume>(0.9);
  VolumeControllerState moved(system, nullptr);
  moved.moveTo(0.3);
  auto* gone = new VolumeControllerState(system, nullptr);
  QPointer<VolumeControllerState> watch(gone);
  delete gone;
  spinFor(250);
  EXPECT_EQ(moved.value(), 0.3);
  EXPECT_EQ(system->current(), 0.3);
  EXPECT_TRUE(watch.isNull());
}

}  // namespace
}  // namespace ktr
