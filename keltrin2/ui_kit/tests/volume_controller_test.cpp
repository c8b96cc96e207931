#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include "keltrin2/ui_kit/volume_controller.h"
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

TEST(VolumeControllerTest, WithoutASoundServerTheSliderStartsAtHalfAndMovesWithoutEffect) {
  auto system = std::make_shared<vane::MemorySystemVolume>(0.9, /*available=*/false);
  VolumeControllerState slider(system, nullptr);
  spinFor(50);
  EXPECT_EQ(slider.value(), 0.5);
  slider.moveTo(0.7);
  spinFor(20);
  EXPECT_EQ(slider.value(), 0.7);
  EXPECT_EQ(system->current(), 0.9);

  // No volume service at all behaves the same.
  VolumeControllerState without(nullptr, nullptr);
  EXPECT_EQ(without.value(), 0.5);
  without.moveTo(0.1);
  EXPECT_EQ(without.value(), 0.1);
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
