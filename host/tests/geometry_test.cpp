#include <gtest/gtest.h>

#include <ostream>

#include "host/core/geometry.h"

namespace host {
namespace {

struct ScaleCase {
  int dpi;
  WindowOrigin origin;
  WindowSize size;
  PixelRect expected;
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.dpi << " DPI, origin (" << c.origin.x << ", " << c.origin.y << "), size "
       << c.size.width << "x" << c.size.height;
}

class ScaleWindowRectTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleWindowRectTest, ScalesEachValueAndTruncatesTowardZero) {
  const ScaleCase& c = GetParam();
  const PixelRect rect = scaleWindowRect(c.origin, c.size, c.dpi);
  EXPECT_EQ(rect.x, c.expected.x);
  EXPECT_EQ(rect.y, c.expected.y);
  EXPECT_EQ(rect.width, c.expected.width);
  EXPECT_EQ(rect.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(
    DpiTable, ScaleWindowRectTest,
    ::testing::Values(
        ScaleCase{96, {10, 10}, {1280, 720}, {10, 10, 1280, 720}},
        ScaleCase{120, {10, 10}, {1280, 720}, {12, 12, 1600, 900}},
        ScaleCase{144, {10, 10}, {1280, 720}, {15, 15, 1920, 1080}},
        // 1.75: 17.5 truncates to 17, where rounding would give 18.
        ScaleCase{168, {10, 10}, {1280, 720}, {17, 17, 2240, 1260}},
        // 100/96: 10.41 and 1333.33 are cut; 750 stays whole.
        ScaleCase{100, {10, 10}, {1280, 720}, {10, 10, 1333, 750}},
        // Below 96 DPI the window shrinks: 7.5 becomes 7.
        ScaleCase{72, {10, 10}, {1280, 720}, {7, 7, 960, 540}},
        // A monitor left of or above the primary one: -12.5 becomes -12, not -13 as a floor would.
        ScaleCase{120, {-10, -30}, {1280, 720}, {-12, -37, 1600, 900}},
        ScaleCase{144, {0, 0}, {0, 0}, {0, 0, 0, 0}}));

}  // namespace
}  // namespace host
