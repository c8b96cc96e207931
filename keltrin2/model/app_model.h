#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "keltrin2/model/events_info.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// The side drawer's contents.
enum class DrawerMode { main, login, modes, doors, zones, musterSites };

// Which list the muster screen shows.
enum class MusterListType { missing, scanned, both, none };

// The history lists.
enum class LogHistoryType { activityHistory, eventsHistory, activityQueued };

// How a page takes the badge reads that reach it while it is on top: the page base handles them
// (and sends them to the result screen), it takes none, or the page itself does.
enum class BadgeScanHandlingMode { handleInBase, disabled, handleInChild };

// The application's process-wide state: what the screens, the drawer and the validators share.
// Lives for the process; a test starts from a fresh one with reset(). UI thread only.
class Model {
 public:
  static Model& instance();
  // The state of a new process.
  void reset();

  Mode currentMode = Mode::none;
  // The reader's direction (entry when set), chosen at start-up from the start-up mode and
  // flipped by the entry/exit toggles unless the operator locked it.
  bool readerDirectionIsEntry = true;
  bool readerDirectionLocked = false;
  // Set by DrawerUpdateStream before it publishes the mode.
  DrawerMode drawerMode = DrawerMode::main;
  // The muster screen shows the missing people first.
  MusterListType musterListType = MusterListType::missing;
  // The event chosen last on the event list.
  EventsInfo currentEventsInfo;

  // The start-up loads (Model.static): the preferences, then at once the databases, the server
  // details, the device facts and the sound player, then the demo-mode check and, outside demo and
  // stand-alone board mode, location tracking, battery reporting and the Wiegand formats. A
  // failure of the Wiegand formats is printed and start-up goes on; any other failure ends it.
  static QCoro::Task<void> staticLoad();

  // The background workers: the desktop starts none, and says so.
  static void initializeIsolates();
  // Stops the face-recognition worker, then disposes the conversion worker. A worker that fails
  // to stop is logged, never passed on: closing happens on the way out.
  void closeIsolates();

  // What closeIsolates runs; set by the areas that start the workers (none on the desktop).
  struct WorkerHooks {
    std::function<void()> stopRecognitionWorker;
    std::function<void()> disposeConversionWorker;
  };
  void setWorkerHooks(WorkerHooks hooks);

  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

 private:
  Model() = default;
  WorkerHooks workerHooks_;
};

}  // namespace ktr
