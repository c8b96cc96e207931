/*
 * Packs time, node and sequence into one number and writes it as fixed-width hexadecimal.
 * generateId stores the successor of the sequence it read before composing, so generators that
 * share the preferences continue one numbering.
 */
#include "guard_tour_feature/helpers/snowflake_id_generator.h"

#include <QDateTime>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/guard_tour_preferences.h"

namespace gt {
namespace {
constexpr qint64 kTimeMask = (qint64{1} << 41) - 1;
constexpr qint64 kNodeMask = 0xFFFF;
constexpr qint64 kSequenceMask = 0x3F;
}  // namespace

SnowflakeIdGenerator::SnowflakeIdGenerator(qint64 node, GuardTourPreferences& preferences, const GuardTourClock& clock)
    : node_(node & kNodeMask), preferences_(preferences), clock_(clock) {}

qint64 SnowflakeIdGenerator::nodeFromDeviceId(std::optional<qint64> deviceId) {
  return deviceId.value_or(-1) & kNodeMask;
}

qint64 SnowflakeIdGenerator::compose(qint64 unixMs, qint64 node, qint64 sequence) {
  // Each part is masked before it is shifted, so an oversized one can't spill into its neighbour.
  // One millisecond after the epoch, node 1 and sequence 2 give 0x400000 | 0x40 | 0x2 = 0x400042.
  return (((unixMs - kEpochMs) & kTimeMask) << 22) | ((node & kNodeMask) << 6) | (sequence & kSequenceMask);
}

QString SnowflakeIdGenerator::toText(qint64 identifier) {
  return QString::number(identifier, 16).rightJustified(16, QLatin1Char('0'));
}

QString SnowflakeIdGenerator::generateId() {
  const qint64 unixMs = clock_.nowUtc().toMSecsSinceEpoch();
  const QString key = QString::fromLatin1(kSequenceKey);
  // Read and advance with nothing in between: the next identifier of the device, whoever makes
  // it, takes the next number.
  sequence_ = preferences_.getInt(key).value_or(0) & kSequenceMask;
  // The mask wraps the stored value from 63 back to 0.
  preferences_.setInt(key, (sequence_ + 1) & kSequenceMask);
  return toText(compose(unixMs, node_, sequence_));
}

}  // namespace gt
