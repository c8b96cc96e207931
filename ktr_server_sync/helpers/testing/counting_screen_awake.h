#pragma once

#include "ktr_server_sync/helpers/screen_awake.h"

namespace ktr::testing {

// The screen as a test sees it: holds and releases counted, nothing asked of the desktop.
class CountingScreenAwake : public ScreenAwake {
 public:
  void hold() override { ++holds; }
  void release() override { ++releases; }
  int holds = 0;
  int releases = 0;
};

}  // namespace ktr::testing
