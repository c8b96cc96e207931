#pragma once

#include <QString>

namespace ktr {

// The reader's operating mode: which screen family is in charge and how a read is judged.
// One definition for the server link and the application, since activities carry it.
// The order is the one the rest of the system counts on; append new values at the end.
enum class Mode {
  none,
  entry,
  exit,
  autoEntryExit,
  verification,
  muster,
  events,
  enrollment,
  multiEntry,
  multiExit,
  liveValidationEntry,
  liveValidationExit,
  ondrel,
  ondrelStandalone,
  guardTour,
  checkpoint,
  vehicleEntry,
  vehicleExit,
  visitor,
  settings,
  readerSetup,
  login,
  search,
};

// "Mode." + the value's name, as diagnostic lines write it.
QString toString(Mode mode);

}  // namespace ktr
