#pragma once

#include <QString>

#include "keltrin2/model/validation_status.h"

namespace corvitag {
class ConnectionProvider;
}

namespace ktr {

// The access feedback to the Bluetooth LE badge reader: after every entry/exit decision the
// connected reader is told the result, which it shows with its own colours and sounds. Through
// the program's one ConnectionProvider, which the start-up gives it. UI thread only.
class BleDataService {
 public:
  BleDataService() = delete;

  // The provider whose reader is told; none: no reader is ever told.
  static void setConnectionProvider(corvitag::ConnectionProvider* provider);
  // Once the root has shown: says whether a provider was given.
  static void initialize();
  // "Windows", "Linux" or "this platform".
  static QString platformName();
  // After every entry/exit decision, granted or not; returns at once, the reader told meanwhile.
  static void sendAccessFeedbackBLE(ValidationStatus status);
};

}  // namespace ktr
