#pragma once

#include <functional>

#include "vane/platform_services.h"

namespace gt {

// Whether this machine can play a sound at all, or why not (no sound server nor sound card):
// the host's check, the one its own sounds go through. A player asks it before it opens anything
// of the sound system, and plays nothing when it says no. Empty: sounds count as playable.
using SoundOutputCheck = std::function<vane::MediaStart()>;

}  // namespace gt
