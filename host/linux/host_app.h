#pragma once

#include <QString>

#include <string>
#include <vector>

#include "vane/engine_project.h"

namespace host {

// The engine project for the folder "data" inside `programFolder`, the folder of the program
// file itself: a program must never load code from wherever it happened to be started.
vane::EngineProject engineProjectFor(const QString& programFolder, std::vector<std::string> arguments);

// Whether a window system is reachable; if not, `explanation` says so and how to run anyway.
bool displayAvailable(std::string* explanation);

}  // namespace host
