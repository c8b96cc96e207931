#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace ktr {

// The start-up steps that areas built elsewhere provide. Each area sets its entry when it
// registers at start-up; an entry that is not set is skipped, as this desktop build does without
// that area, unless its line names what runs in its place. UI thread only.
struct StartupHooks {
  // Reads the reader profile's custom colours into the colour set (not awaited). Unset:
  // CustomColorsHelper's.
  std::function<void()> loadCustomColors;
  // Prepares the result-sound player; one of the four loads that run together. Unset:
  // MediaPlayer::init.
  std::function<QCoro::Task<void>()> initSoundPlayer;
  // Starts the device-management bridge once per run (not awaited).
  std::function<QCoro::Task<void>()> startDeviceManagement;

  static StartupHooks& instance();
  // Every entry unset, as in a new process.
  static void reset();
};

}  // namespace ktr
