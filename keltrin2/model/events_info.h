#pragma once

#include <QString>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// An event of the `events` table, as the event list and the event validation use it. The empty
// event (id -1, empty name) stands for "no event chosen".
struct EventsInfo {
  qint64 id = -1;
  QString name{};
  bool singleScanEnabled = false;
  // As stored ("yyyy-MM-dd HH:mm:ss", UTC), or, for an event that has not ended, in local time
  // as "MM-dd-yyyy hh:mm:ss a" (see setTimeStamp).
  QString startTime{};
  QString endTime{};

  // From an `events` row: "id" (an integer, -1 when absent), "name", "single_scan_enabled" (1
  // means on), "start_time" and "end_time"; then setTimeStamp. Throws std::invalid_argument for
  // a value of the wrong kind or a time that setTimeStamp cannot read.
  static EventsInfo fromMap(const DbRow& row);

  // With both times set: when the end lies after the present moment, both are rewritten as
  // local times for display; otherwise both stay as stored. Throws std::invalid_argument when a
  // time is not "yyyy-MM-dd HH:mm:ss".
  void setTimeStamp();

  friend bool operator==(const EventsInfo&, const EventsInfo&) = default;
};

}  // namespace ktr
