#pragma once

#include <map>
#include <memory>
#include <typeindex>

#include "vane/engine.h"

namespace ktr {

// The device services that the host's native plugins publish (vane/platform_services.h), as the
// application reaches them: the running engine's, unless a test put its own in place. A null
// answer means this platform has no such service; callers then take their "not supported" path.
// UI thread only.
class PlatformPlugins {
 public:
  PlatformPlugins() = delete;

  template <class Service>
  static std::shared_ptr<Service> get() {
    const auto replaced = replacements().find(std::type_index(typeid(Service)));
    if (replaced != replacements().end()) return std::static_pointer_cast<Service>(replaced->second);
    const vane::Engine* engine = vane::Engine::running();
    return engine ? engine->plugin<Service>() : nullptr;
  }

  // For tests: `service` answers instead of the engine's until resetReplacements(); a null one
  // stands for a platform without the service.
  template <class Service>
  static void replace(std::shared_ptr<Service> service) {
    replacements()[std::type_index(typeid(Service))] = std::move(service);
  }
  static void resetReplacements() { replacements().clear(); }

 private:
  static std::map<std::type_index, std::shared_ptr<void>>& replacements() {
    static std::map<std::type_index, std::shared_ptr<void>> services;
    return services;
  }
};

}  // namespace ktr
