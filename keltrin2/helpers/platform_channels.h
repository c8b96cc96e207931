#pragma once

#include <memory>

#include "vane/messenger.h"

namespace ktr {

// The named method and event channels to native code outside the application (the scanner
// sled's SDK, the document and machine-readable-zone components): the running engine's, or
// without an engine (tests, tools) one messenger of the process's own. A channel that nothing
// handles answers "not implemented", which is what this desktop build gets. A test plays the
// native side by setting the platform end's handler. UI thread only.
class PlatformChannels {
 public:
  PlatformChannels() = delete;

  static vane::Messenger& messenger();
  // Forgets every handler and listener of the process's own messenger, as in a new process.
  static void resetForTests();

 private:
  static std::unique_ptr<vane::Messenger>& standby();
};

}  // namespace ktr
