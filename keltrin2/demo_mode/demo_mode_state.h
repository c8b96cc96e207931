#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// Whether demo mode is on, and its database: the one seam through which the rest of the
// application learns about demo mode. While demo mode is on, every query and write of the
// application goes to the demo database instead of the main one, and activities are written to
// the demo database's history instead of being queued for the server.
//
// The start-up installs demo mode (DemoMode::install) before the database start-up runs; until
// then the installed state is "off": demo mode is never on and there is no demo database.
// Installing also points the server link's enqueue at demo mode: while the installed state is
// on, every server request is written to the demo database's history (demoInsertRecord) and
// nothing reaches the queue. UI thread only.
class DemoModeState {
 public:
  virtual ~DemoModeState() = default;

  // Demo mode is on (the process-wide flag, DemoMode.isEnabled).
  virtual bool isEnabled() const = 0;
  // The open demo database; nullptr while it is not open.
  virtual DatabaseInterface* database() = 0;
  // Decides at start-up whether demo mode is on (DemoMode.checkIsDemoMode) and gives the answer.
  virtual QCoro::Task<bool> determine() = 0;
  // Opens the demo database; the database start-up calls it only while none is open.
  virtual QCoro::Task<void> openDatabase() = 0;

  // The installed state, or the "off" state when none is installed.
  static DemoModeState& current();
  // Installs `state` (nullptr puts back the "off" state) and the enqueue's demo-mode sink.
  static void install(std::shared_ptr<DemoModeState> state);
};

}  // namespace ktr
