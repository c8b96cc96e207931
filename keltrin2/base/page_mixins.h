#pragma once

#include <QList>
#include <QString>

#include "keltrin2/base/page_state.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

class ReaderProfileModel;

// What the entry/exit kinds of page share (the entry/exit, multi-user, live-validation and board
// pages): the drawer entries for the door and the direction lock, and the direction toggle. A
// page state mixes it in and hands its drawer calls on:
//
//   class EntryExitPageState : public PageState, protected EntryExitMixin {
//     EntryExitPageState() : PageState(Mode::entry), EntryExitMixin(static_cast<PageState&>(*this)) {}
//     QList<DrawerTile> getDrawerTiles() const override { return EntryExitMixin::getDrawerTiles(readerProfile()); }
//     void tapDrawerTile(const QString& id) override { EntryExitMixin::tapDrawerTile(id); }
//   };
class EntryExitMixin {
 public:
  static constexpr const char* kSetDoorTile = "set_door";
  static constexpr const char* kLockTile = "lock_direction";

  explicit EntryExitMixin(PageState& page) : page_(page) {}

  // "set_door" while the operator may choose the door (the profile allows it, the doors do not
  // follow the GPS position, and deferred entry/exit is off or the mode is the automatic one);
  // the direction lock outside demo mode, the automatic mode and the automatic mode choice.
  QList<DrawerTile> getDrawerTiles(const ReaderProfileModel& profile) const;
  // The door entry behind the password of DOOR_CHANGE opens the door picker in the drawer; the
  // lock entry behind the password of LOCK_MODE flips the lock. False for an entry not of this
  // mixin.
  bool tapDrawerTile(const QString& id);
  // Flips the direction lock; the page rebuilds.
  void tapLock();
  // Unless the direction is locked: flips the direction, and the page mode and the current mode
  // become its entry or exit (multi-user or live-validation ones when asked). No password.
  void tryToggleMode(bool isLiveValidation = false, bool isMultiEntry = false);

 private:
  PageState& page_;
};

// The event page's drawer entry: back to the event list.
class EventMixin {
 public:
  static constexpr const char* kSwitchEventTile = "switch_event";

  QList<DrawerTile> getDrawerTiles() const;
  // The event list as the only page. False for an entry not of this mixin.
  bool tapDrawerTile(const QString& id);
};

// The pages' warnings: reported with their context word and message, without tags.
struct ErrorReportingMixin {
  static void logWarning(const ReportedError& error, const std::optional<QString>& stackTrace, const QString& context,
                         const QString& message) {
    ErrorReportingService::instance().warning(error, stackTrace, context, message);
  }
};

}  // namespace ktr
