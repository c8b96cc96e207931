#pragma once

#include <memory>

namespace corvitag {
class BleClock;
class ConnectionProvider;
}

namespace ktr {

// The Bluetooth LE badge reader as the program runs it: one ConnectionProvider for the program's
// life, made at start-up once the preferences are loaded, on the machine's own Bluetooth
// (Qt Bluetooth over BlueZ) or, when the environment variable KELTRIN_BLE_SIMULATOR names one
// ("127.0.0.1:47800"), on the simulated reader (tools/sim_ble_reader). The drawer's Bluetooth band
// and the access feedback after each decision read it. UI thread only.
class BleReaderLink {
 public:
  BleReaderLink() = delete;

  static constexpr const char* kSimulatorVariable = "KELTRIN_BLE_SIMULATOR";

  // Makes the provider the first time and connects the application to it; later calls keep it.
  static corvitag::ConnectionProvider& install();
  // None before install().
  static corvitag::ConnectionProvider* current();
  // Disposes of the provider and disconnects the application from it, as in a new process; the
  // clock goes back to the wall clock.
  static void resetForTests();
  // The package's time from the next install() on (tests move it on instead of waiting).
  static void useClockForTests(std::shared_ptr<corvitag::BleClock> clock);
};

// The package's preferences (its reader history, "none_selected") in the reader's preference
// store.
void installBlePreferenceStore();

}  // namespace ktr
