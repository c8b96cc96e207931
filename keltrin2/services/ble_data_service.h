#pragma once

#include <QString>

namespace ktr {

// The access feedback to the Bluetooth LE badge reader. This platform has no Bluetooth LE link:
// both operations say so and complete.
class BleDataService {
 public:
  BleDataService() = delete;

  static void initialize();
  // "Windows", "Linux" or "this platform".
  static QString platformName();
  // After every entry/exit decision, granted or not.
  static void sendAccessFeedbackBLE();
};

}  // namespace ktr
