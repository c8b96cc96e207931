#include "keltrin2/model/ktr_zone.h"

#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {
const QString kVerificationZoneId = QStringLiteral("verification_zone_id");
}  // namespace

KTRZone KTRZone::fromMap(const DbRow& row) {
  return {parseIntSafely(row.value(QStringLiteral("id"))), rows::textOf(row, QStringLiteral("name"))};
}

qint64 getCurrentVerificationZoneId() { return PreferenceHelper::instance().getInt(kVerificationZoneId); }

void setCurrentVerificationZoneId(qint64 zoneId) {
  // Not awaited: the store holds the value at once and writes it when it can.
  PreferenceHelper::instance().setInt(kVerificationZoneId, zoneId);
}

std::optional<KTRZone> getCurrentVerificationZone() {
  const qint64 zoneId = getCurrentVerificationZoneId();
  if (zoneId == 0) return std::nullopt;
  return database_helper::findZoneByID(zoneId);
}

}  // namespace ktr
