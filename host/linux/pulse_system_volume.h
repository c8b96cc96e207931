#pragma once

#include <memory>
#include <mutex>

#include "vane/system_volume.h"

namespace host {

// The system volume as the sound server (PulseAudio, or PipeWire through its PulseAudio
// service) holds it: the volume of its default output. The connection and the sound library's
// thread that carries it are made on first use (the program's start needs neither) and kept; a
// server that goes away is connected to again by the next call. Without a server every read
// gives nothing and every change is refused at once: nothing is started and nothing waits.
//
// 1.0 is the output's normal (100 %) volume; an output turned up beyond it reads as 1.0.
class PulseSystemVolume : public vane::SystemVolume {
 public:
  PulseSystemVolume();
  ~PulseSystemVolume() override;
  PulseSystemVolume(const PulseSystemVolume&) = delete;
  PulseSystemVolume& operator=(const PulseSystemVolume&) = delete;

  QCoro::Task<std::optional<double>> volume() override;
  QCoro::Task<bool> setVolume(double volume) override;

 private:
  struct Connection;
  Connection& connection();

  std::once_flag started_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace host
