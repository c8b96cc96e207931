#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/nfc_reader.h"

namespace gt {

namespace detail {
struct ScanManagerCore;
}

// The devices of a GuardTourScanManager.
struct GuardTourScanManagerCollaborators {
  // Null: no NFC (NullNfcReader).
  std::shared_ptr<NfcReader> nfcReader{};
  // Null: the system's clock.
  std::shared_ptr<GuardTourClock> clock{};
};

// Merges the host's scanned texts (the config's scan stream) and NFC tags into one callback, and
// lets the screen that owns it pause and stop them. While paused or stopped, texts from the
// stream are dropped (not kept for later) and the NFC loop does not poll.
//
// The NFC loop, when the config asks for NFC and the reader is available, polls for a tag (10 s
// at most), hands its trimmed identifier to the callback and waits 2 s before polling again, so
// one tag held at the device is read once; after a failed poll it waits 1 s. A pause set during
// a poll takes effect after it (its tag is still delivered); a stop set during a poll discards
// the tag and ends the loop. At most one loop runs per manager.
//
// UI thread only. The manager may be destroyed at any time: a loop still waiting ends at its next
// step without calling back.
class GuardTourScanManager {
 public:
  using Collaborators = GuardTourScanManagerCollaborators;

  GuardTourScanManager(GuardTourConfig config, std::function<void(const QString&)> onScan,
                       Collaborators collaborators = {});
  ~GuardTourScanManager();
  GuardTourScanManager(const GuardTourScanManager&) = delete;
  GuardTourScanManager& operator=(const GuardTourScanManager&) = delete;

  // Clears the stopped flag, subscribes (again) to the config's scan stream and, when the config
  // asks for NFC, starts the NFC loop without waiting for it.
  void start();
  // Sets the stopped flag and cancels the subscription.
  void stop();

  // Set by the owning screen while a scanned text is processed and before points are loaded.
  bool paused() const;
  void setPaused(bool paused);
  bool stopped() const;
  // Started and subscribed to the config's scan stream, and not stopped since: a text added now
  // reaches the callback unless the manager is paused.
  bool listening() const;
  bool nfcLoopActive() const;

  // Replaces the config; the new one takes effect at the next start.
  void setConfig(GuardTourConfig config);

 private:
  std::shared_ptr<detail::ScanManagerCore> core_;
};

}  // namespace gt
