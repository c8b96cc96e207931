#pragma once

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <optional>

// The system's sound volume, published by the host's volume plugin. Its own header rather than
// platform_services.h: it is the one service whose answers come from another process (the sound
// server), so both operations complete later.
namespace vane {

class SystemVolume {
 public:
  virtual ~SystemVolume() = default;
  // The volume of the system's default output, 0.0 to 1.0; nothing when there is no sound
  // server or no output to ask.
  virtual QCoro::Task<std::optional<double>> volume() = 0;
  // Sets the default output's volume (clamped to 0.0 … 1.0); whether it was set.
  virtual QCoro::Task<bool> setVolume(double volume) = 0;
};

// A volume that lives in memory only: for tests and for hosts without a sound server.
// `available` false behaves like a machine without one: nothing to read, nothing set.
class MemorySystemVolume : public SystemVolume {
 public:
  explicit MemorySystemVolume(double initial = 1.0, bool available = true)
      : volume_(std::clamp(initial, 0.0, 1.0)), available_(available) {}

  QCoro::Task<std::optional<double>> volume() override {
    if (!available_) co_return std::nullopt;
    co_return volume_;
  }
  QCoro::Task<bool> setVolume(double volume) override {
    if (!available_) co_return false;
    volume_ = std::clamp(volume, 0.0, 1.0);
    ++sets_;
    co_return true;
  }

  double current() const { return volume_; }
  int setCount() const { return sets_; }

 private:
  double volume_;
  bool available_;
  int sets_ = 0;
};

}  // namespace vane
