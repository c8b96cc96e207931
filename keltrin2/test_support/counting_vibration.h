#pragma once

#include "vane/platform_services.h"

namespace ktr::app_testing {

// A vibrator that counts its buzzes; put it in place with PlatformPlugins::replace<vane::Vibration>.
class CountingVibration final : public vane::Vibration {
 public:
  void vibrate() override { ++buzzes; }
  int buzzes = 0;
};

}  // namespace ktr::app_testing
