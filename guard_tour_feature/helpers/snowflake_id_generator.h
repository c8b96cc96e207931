#pragma once

#include <QString>

#include <optional>

namespace gt {

class GuardTourClock;
class GuardTourPreferences;

// Makes the identifiers (sfids) the reader gives to what it creates before the server knows it:
// tour instances, incidents and incident media. An identifier is 63 bits: 41 bits of
// milliseconds since 2025-09-01T00:00:00Z, a 16-bit node (the reader's device id) and a 6-bit
// sequence, written as 16 lower-case hexadecimal digits.
//
// The sequence lives in the preference `snowflake_sequence`, one value for the whole device, so
// identifiers made one after another get consecutive sequence numbers whatever instance makes
// them; it is not reset per millisecond, and two identifiers of one node collide only when 64
// are made within one millisecond. UI thread only.
class SnowflakeIdGenerator {
 public:
  // Milliseconds from the Unix epoch to 2025-09-01T00:00:00Z.
  static constexpr qint64 kEpochMs = 1756684800000;
  static constexpr const char* kSequenceKey = "snowflake_sequence";

  // `node` is kept to its low 16 bits. Both collaborators must outlive the generator.
  SnowflakeIdGenerator(qint64 node, GuardTourPreferences& preferences, const GuardTourClock& clock);

  // The node of a reader: its server device id (-1 when it has none) masked to 16 bits.
  static qint64 nodeFromDeviceId(std::optional<qint64> deviceId);

  // A new identifier's text form; advances the stored sequence.
  QString generateId();

  qint64 node() const { return node_; }
  // The sequence of the last identifier made (0 before the first).
  qint64 sequence() const { return sequence_; }

  // The identifier of its parts: the time field is masked to 41 bits, so it wraps about 69.7
  // years after the epoch.
  static qint64 compose(qint64 unixMs, qint64 node, qint64 sequence);
  static QString toText(qint64 identifier);

 private:
  qint64 node_;
  qint64 sequence_ = 0;
  GuardTourPreferences& preferences_;
  const GuardTourClock& clock_;
};

}  // namespace gt
