#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "keltrin2/demo_mode/demo_mode_state.h"
#include "ktr_server_sync/database/database_ffi.h"

namespace ktr {

// Demo mode: the reader tried without a server, on the demo database that ships among the
// application's assets. Holds the process-wide switch and the demo database's handle; the
// operations on them are in demo_mode_utils.
//
// The switch is on until the preference `is_demo_mode` has been read (checkIsDemoMode) or set: a
// fresh installation, which has no such preference, starts in demo mode. UI thread only.
class DemoMode final : public DemoModeState {
 public:
  static constexpr const char* kPreference = "is_demo_mode";

  // What demo mode reaches beyond the database and the preferences; the start-up sets them. Every
  // member has an initializer, so callers name only what they set.
  struct Collaborators {
    // The folder of the application's assets; the running engine's when empty.
    QString assetsFolder{};
    // Applies the stored reader profile to the running services, not from a synchronisation
    // (ReaderProfileHelper.onHandleReaderProfileChange). Nothing happens while it is unset.
    std::function<void()> applyReaderProfile{};
    // Replaces the whole page stack with the named route. Nothing happens while it is unset.
    std::function<void(const QString& route)> replacePageStack{};
  };

  static DemoMode& instance();
  // Makes demo mode the application's DemoModeState, with `collaborators`; the start-up calls it
  // before the database start-up (database_helper::load).
  static void install(Collaborators collaborators);
  // Closes the demo database and forgets everything, as in a new process (the switch is on
  // again until read).
  void reset();

  const Collaborators& collaborators() const { return collaborators_; }

  bool isEnabled() const override { return enabled_; }
  DatabaseInterface* database() override { return database_.get(); }
  QCoro::Task<bool> determine() override { return checkIsDemoMode(); }
  QCoro::Task<void> openDatabase() override;

  // Reads `is_demo_mode` from the preference store and takes it as the switch: true when it is
  // missing or the store fails. Stores nothing.
  QCoro::Task<bool> checkIsDemoMode();
  // Switches demo mode on and stores `is_demo_mode` true.
  QCoro::Task<void> setDemoMode();
  // Switches demo mode off and stores `is_demo_mode` false.
  QCoro::Task<void> clearDemoMode();

  // The demo database's handle (demo_mode_utils keeps it here): null while it is not open.
  DatabaseFfi* demoDatabase() const { return database_.get(); }
  // Keeps `database` as the handle; a handle kept before is closed.
  void setDemoDatabase(std::unique_ptr<DatabaseFfi> database) { database_ = std::move(database); }
  // Hands the handle over and keeps none.
  std::unique_ptr<DatabaseFfi> takeDemoDatabase() { return std::move(database_); }

  DemoMode(const DemoMode&) = delete;
  DemoMode& operator=(const DemoMode&) = delete;

 private:
  DemoMode() = default;
  static const std::shared_ptr<DemoMode>& shared();

  bool enabled_ = true;
  Collaborators collaborators_;
  std::unique_ptr<DatabaseFfi> database_;
};

}  // namespace ktr
