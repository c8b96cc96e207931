/*
 * Builds an event from a database row and prepares its times for display. fromMap fills the fields
 * and then calls setTimeStamp, which rewrites them in place.
 */
#include "keltrin2/model/events_info.h"

#include <stdexcept>

#include "keltrin2/common/clock.h"
#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"

namespace ktr {

EventsInfo EventsInfo::fromMap(const DbRow& row) {
  EventsInfo event;
  event.id = rows::requireInt(row, QStringLiteral("id"), -1);
  event.name = rows::requireText(row, QStringLiteral("name"));
  event.singleScanEnabled = rows::intOr(row, QStringLiteral("single_scan_enabled"), 0) == 1;
  event.startTime = rows::requireText(row, QStringLiteral("start_time"));
  event.endTime = rows::requireText(row, QStringLiteral("end_time"));
  event.setTimeStamp();
  return event;
}

// Meant to run once on freshly loaded times: after a rewrite the fields no longer have the stored
// form that it parses.
void EventsInfo::setTimeStamp() {
  if (startTime.isEmpty() || endTime.isEmpty()) return;
  const DatePattern& stored = Conversion::formatterStandard();
  const auto start = stored.parse(startTime.trimmed(), Qt::UTC);
  const auto end = stored.parse(endTime.trimmed(), Qt::UTC);
  if (!start || !end) throw std::invalid_argument("An event time is not in the form yyyy-MM-dd HH:mm:ss.");
  // Both times are parsed before this test, so a malformed time throws even for an event that is
  // over. An end equal to the present moment counts as over.
  if (*end <= Clock::nowUtc()) return;
  static const DatePattern shown(QStringLiteral("MM-dd-yyyy hh:mm:ss a"));
  startTime = shown.format(start->toLocalTime());
  endTime = shown.format(end->toLocalTime());
}

}  // namespace ktr
