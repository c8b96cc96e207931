#pragma once

#include <map>
#include <memory>
#include <typeindex>

#include "vane/engine.h"

namespace ktr {

// The desktop services the host's native plugins publish (audio playback, speech, the system
// volume, ...), as the application reaches them: the running engine's plugin of that type, or
// the one a test installed in its place. Null when neither exists: the feature is then not
// supported on this machine. UI thread only.
class PlatformPlugins {
 public:
  template <class Service>
  static std::shared_ptr<Service> get() {
    const auto installed = overrides().find(std::type_index(typeid(Service)));
    if (installed != overrides().end()) return std::static_pointer_cast<Service>(installed->second);
    const vane::Engine* engine = vane::Engine::running();
    return engine ? engine->plugin<Service>() : nullptr;
  }

  // `service` stands in for the plugin from now on; a null one means "not supported".
  template <class Service>
  static void install(std::shared_ptr<Service> service) {
    overrides()[std::type_index(typeid(Service))] = std::move(service);
  }

  // Back to the running engine's plugins.
  static void reset() { overrides().clear(); }

 private:
  static std::map<std::type_index, std::shared_ptr<void>>& overrides() {
    static std::map<std::type_index, std::shared_ptr<void>> services;
    return services;
  }
};

}  // namespace ktr
