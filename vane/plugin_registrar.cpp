/*
 * Keeps a plugin's window message delegates in registration order under ids that count up and are
 * not reused, and offers them each message until one returns a result. Removing an unknown id
 * changes nothing.
 */
#include "vane/plugin_registrar.h"

#include <algorithm>

namespace vane {

PluginRegistrar::PluginRegistrar(QString pluginName, Messenger& messenger)
    : pluginName_(std::move(pluginName)), messenger_(messenger) {}

int PluginRegistrar::registerTopLevelWindowMessageDelegate(WindowMessageDelegate delegate) {
  const int id = nextDelegateId_++;
  delegates_.emplace_back(id, std::make_shared<const WindowMessageDelegate>(std::move(delegate)));
  return id;
}

void PluginRegistrar::unregisterTopLevelWindowMessageDelegate(int id) {
  std::erase_if(delegates_, [id](const auto& entry) { return entry.first == id; });
}

MessageResult PluginRegistrar::offerWindowMessage(void* window, const WindowMessage& message) const {
  // The list may change under a running delegate: walk a snapshot.
  const auto snapshot = delegates_;
  for (const auto& [id, delegate] : snapshot) {
    // Checks the live list, not the snapshot, whose shared pointers keep a delegate's function
    // alive even after it unregisters itself.
    const bool stillRegistered = std::any_of(delegates_.begin(), delegates_.end(),
                                             [id = id](const auto& entry) { return entry.first == id; });
    if (!stillRegistered) continue;
    if (auto result = (*delegate)(window, message)) return result;
  }
  return std::nullopt;
}

}  // namespace vane
