#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vane {

// What an engine needs to start: where its assets, Unicode data and the application library
// are, which entry point of the library to run and with which arguments. Plain data without Qt,
// so a host's portable code can build and copy it.
struct EngineProject {
  // Folder of the application's assets (images, sounds, translation tables).
  std::string assetsPath;
  // Unicode data file for engines that do not link their own tables. This engine uses the ICU
  // that Qt links, so an empty path is accepted; a named path must exist.
  std::string icuDataPath;
  // The application's compiled code: a shared library exporting the entry point.
  std::string aotLibraryPath;
  // Entry-point symbol; empty selects the default, `kDefaultEntrypoint`.
  std::string entrypoint;
  // UTF-8 arguments handed to the application, program name excluded.
  std::vector<std::string> entrypointArguments;
  // Two engine tuning options; 0 keeps the engine's defaults.
  int32_t gpuPreference = 0;
  int32_t uiThreadPolicy = 0;

  friend bool operator==(const EngineProject&, const EngineProject&) = default;
};

// The symbol an application library exports when the project names no entry point. It takes
// no arguments and returns nothing: the application reads what it needs from the engine.
inline constexpr const char* kDefaultEntrypoint = "vane_main";

}  // namespace vane
