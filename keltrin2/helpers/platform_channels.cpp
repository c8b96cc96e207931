/*
 * Picks the messenger on every call: the running engine's if there is one, otherwise a standby
 * created at first need and kept until resetForTests().
 */
#include "keltrin2/helpers/platform_channels.h"

#include "vane/engine.h"

namespace ktr {

vane::Messenger& PlatformChannels::messenger() {
  if (vane::Engine* engine = vane::Engine::running()) return engine->messenger();
  std::unique_ptr<vane::Messenger>& own = standby();
  if (!own) own = std::make_unique<vane::Messenger>();
  return *own;
}

void PlatformChannels::resetForTests() { standby().reset(); }

std::unique_ptr<vane::Messenger>& PlatformChannels::standby() {
  static std::unique_ptr<vane::Messenger> messenger;
  return messenger;
}

}  // namespace ktr
