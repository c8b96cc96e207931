#include "host/core/geometry.h"

namespace host {

namespace {

// A conversion from double to an integer truncates toward zero, which is the rounding the
// window system's own scaling uses; a floor would move negative origins one pixel too far.
int32_t scaled(int32_t value, double scale) {
  return static_cast<int32_t>(value * scale);
}

}  // namespace

PixelRect scaleWindowRect(WindowOrigin origin, WindowSize size, int dpi) {
  const double scale = dpi / static_cast<double>(kBaseDpi);
  return PixelRect{scaled(origin.x, scale), scaled(origin.y, scale), scaled(size.width, scale),
                   scaled(size.height, scale)};
}

}  // namespace host
