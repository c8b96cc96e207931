#pragma once

#include <QString>

namespace vane {
class Engine;
}

namespace host {

// Registers the native plugins with the engine, in the order of kNativePluginNames.
// `stateFolder` is where plugins keep what they must remember across runs.
void registerNativePlugins(vane::Engine& engine, const QString& stateFolder);

}  // namespace host
