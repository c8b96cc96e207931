#pragma once

#include <cstdint>
#include <optional>

namespace vane {

// A top-level window message as the host's window system delivers it. The identifiers are the
// native ones of the Windows message set, so a Windows host forwards messages untouched and
// other hosts translate their window events into the few that matter.
struct WindowMessage {
  uint32_t id = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

namespace message {
inline constexpr uint32_t kDestroy = 0x0002;
inline constexpr uint32_t kSize = 0x0005;
inline constexpr uint32_t kActivate = 0x0006;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kFontChange = 0x001D;
inline constexpr uint32_t kNcCreate = 0x0081;
inline constexpr uint32_t kDpiChanged = 0x02E0;
}  // namespace message

// A rectangle as native window messages carry it (same layout as the Windows RECT): the
// suggested rectangle of a DPI change travels as a pointer to one in `lparam`.
struct NativeRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The engine's answer to an offered message: a result when the engine or a plugin handled it,
// nothing when the host should go on handling it.
using MessageResult = std::optional<intptr_t>;

}  // namespace vane
