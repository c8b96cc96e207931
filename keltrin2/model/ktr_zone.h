#pragma once

#include <QString>

#include <optional>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// A zone: its id and name.
struct KTRZone {
  qint64 id = -1;
  QString name;

  // "id" read loosely (-1 when it is not a whole number) and "name" in text form; the zone's
  // other columns are not kept.
  static KTRZone fromMap(const DbRow& row);

  friend bool operator==(const KTRZone&, const KTRZone&) = default;
};

// The zone chosen for verification mode: the preference `verification_zone_id`, -1 when never
// chosen.
qint64 getCurrentVerificationZoneId();
// Stores the choice; it is current at once, written to disk later.
void setCurrentVerificationZoneId(qint64 zoneId);
// The chosen zone as the database has it; none when the id is 0 or the zone is not there.
std::optional<KTRZone> getCurrentVerificationZone();

}  // namespace ktr
