#pragma once

#include <cstdint>

namespace host {

// Logical pixels: one logical pixel is one pixel at 96 DPI.
struct WindowOrigin {
  int32_t x = 0;
  int32_t y = 0;
};

struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};

// A rectangle in the native window system's pixels.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

inline constexpr int kBaseDpi = 96;

// Scales a logical origin and size to a monitor of `dpi`: each product is truncated toward
// zero, as the window system expects integral pixels.
PixelRect scaleWindowRect(WindowOrigin origin, WindowSize size, int dpi);

}  // namespace host
