#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "vane/messenger.h"
#include "vane/window_message.h"

namespace vane {

// What the engine hands a native plugin when it registers under its name: the engine's
// messenger, a hook into top-level window messages, and a place to publish the typed service
// through which the application uses the plugin.
class PluginRegistrar {
 public:
  using WindowMessageDelegate = std::function<MessageResult(void* window, const WindowMessage&)>;

  PluginRegistrar(QString pluginName, Messenger& messenger);
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const QString& pluginName() const { return pluginName_; }
  Messenger& messenger() { return messenger_; }

  // Delegates see every top-level window message before the host does, in registration order;
  // the first that returns a result ends the message's handling. A delegate may register or
  // unregister delegates (itself included) while it runs: one unregistered meanwhile is not
  // offered the rest of the message, one registered meanwhile sees the next message.
  int registerTopLevelWindowMessageDelegate(WindowMessageDelegate delegate);
  void unregisterTopLevelWindowMessageDelegate(int id);
  MessageResult offerWindowMessage(void* window, const WindowMessage& message) const;

  template <class Service>
  void publish(std::shared_ptr<Service> service) {
    services_.emplace_back(std::type_index(typeid(Service)), std::move(service));
  }

  template <class Service>
  std::shared_ptr<Service> service() const {
    for (const auto& [type, service] : services_) {
      if (type == std::type_index(typeid(Service))) return std::static_pointer_cast<Service>(service);
    }
    return nullptr;
  }

 private:
  QString pluginName_;
  Messenger& messenger_;
  // Shared, so a delegate that unregisters itself is not freed while it runs.
  std::vector<std::pair<int, std::shared_ptr<const WindowMessageDelegate>>> delegates_;
  int nextDelegateId_ = 1;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> services_;
};

}  // namespace vane
