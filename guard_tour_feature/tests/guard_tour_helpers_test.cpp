// Snowflake identifiers, server date-times and checkpoint frequencies.

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "guard_tour_feature/helpers/date_time_helper.h"
#include "guard_tour_feature/helpers/frequency_helper.h"
#include "guard_tour_feature/helpers/snowflake_id_generator.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "guard_tour_feature/testing/memory_guard_tour_preferences.h"

namespace gt {
namespace {

// Checks identifier generation, the reading of server times and frequency arithmetic, mostly
// through tables of inputs with exact results. The identifier tests hand a fixed clock and
// in-memory preferences to each generator, so the time, the node and the sequence stored under
// this key decide the whole text. The date tests compare microseconds since 1970, and the
// frequency tests step forward from one fixed UTC instant. A refused date or frequency is expected
// as std::nullopt rather than as a default value.
const QString kSequenceKey = QStringLiteral("snowflake_sequence");

// Naming UTC explicitly keeps the expected instants the same whatever time zone the test machine
// uses.
QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

TEST(SnowflakeIdGeneratorTest, GoldenIdentifiers) {
  // At the generator's epoch the time field is zero, so the table's identifiers show just the node
  // and the sequence.
  testing::FakeGuardTourClock clock(utc(2025, 9, 1, 0, 0));
  testing::MemoryGuardTourPreferences preferences;
  struct Case {
    const char* label;
    qint64 node;
    // std::nullopt leaves the key unwritten, which must count as sequence 0.
    std::optional<qint64> storedSequence;
    const char* identifier;
    // The number used in the identifier; storedAfter is the one left for the next identifier.
    qint64 sequence;
    qint64 storedAfter;
  };
  // Each identifier is (node & 0xFFFF) << 6 plus the sequence & 63. For node 0x1234 and sequence 5
  // that is 0x48d00 + 5 = 0x48d05; a stored 100 becomes 36, or 0x24, giving 0x48d24. Node 0x12345
  // loses its top digit: 0x2345 << 6 is 0x8d140.
  const Case cases[] = {
      {"at the epoch", 0x1234, 5, "0000000000048d05", 5, 6},
      {"sequence 63 wraps to 0", 0x1234, 63, "0000000000048d3f", 63, 0},
      {"a stored 100 is masked", 0x1234, 100, "0000000000048d24", 36, 37},
      {"missing sequence", 0x1234, std::nullopt, "0000000000048d00", 0, 1},
      {"node of a reader without device id", 0xFFFF, 0, "00000000003fffc0", 0, 1},
      {"node wider than 16 bits", 0x12345, 5, "000000000008d145", 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // New preferences for each row, or the sequence written back by one case would feed the next.
    testing::MemoryGuardTourPreferences fresh;
    if (c.storedSequence) fresh.setInt(kSequenceKey, *c.storedSequence);
    SnowflakeIdGenerator generator(c.node, fresh, clock);
    EXPECT_EQ(generator.generateId(), QString::fromLatin1(c.identifier));
    EXPECT_EQ(generator.sequence(), c.sequence);
    EXPECT_EQ(fresh.getInt(kSequenceKey), c.storedAfter);
  }

  // One millisecond and one node later: the time field starts at bit 22, the node at bit 6.
  clock.setNow(utc(2025, 9, 1, 0, 0, 0, 1));
  // With node 0 the expected text is 1 << 22 for the millisecond plus 1 for this sequence:
  // 0x400001.
  preferences.setInt(kSequenceKey, 1);
  EXPECT_EQ(SnowflakeIdGenerator(0, preferences, clock).generateId(), QStringLiteral("0000000000400001"));
  EXPECT_EQ(SnowflakeIdGenerator::nodeFromDeviceId(std::nullopt), 0xFFFF);
  // A device id keeps its low 16 bits, so 0x51234 gives 0x1234.
  EXPECT_EQ(SnowflakeIdGenerator::nodeFromDeviceId(0x51234), 0x1234);
}

TEST(SnowflakeIdGeneratorTest, GeneratorsShareOneSequenceAndTheTextIsSixteenDigits) {
  testing::FakeGuardTourClock clock(utc(2026, 3, 14, 15, 9, 26, 535));
  testing::MemoryGuardTourPreferences preferences;
  // Starting at 62 takes the three identifiers across the wrap: 62, 63, 0.
  preferences.setInt(kSequenceKey, 62);
  QStringList ids;
  // A new generator each time, so the sequence can only carry on through the shared preferences.
  for (int i = 0; i < 3; ++i) ids << SnowflakeIdGenerator(0x00AB, preferences, clock).generateId();
  const qint64 ms = utc(2026, 3, 14, 15, 9, 26, 535).toMSecsSinceEpoch() - SnowflakeIdGenerator::kEpochMs;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ids.at(i).size(), 16);
    bool ok = false;
    const qint64 value = ids.at(i).toLongLong(&ok, 16);
    ASSERT_TRUE(ok);
    EXPECT_EQ(value >> 22, ms);
    EXPECT_EQ((value >> 6) & 0xFFFF, 0x00AB);
    EXPECT_EQ(value & 0x3F, (62 + i) & 0x3F);
  }
  // The third identifier used 0, so 1 is stored for the next.
  EXPECT_EQ(preferences.getInt(kSequenceKey), 1);
}

TEST(DateTimeHelperTest, ServerDateTimeTable) {
  // Microseconds since 1970: a QDateTime cannot hold what the server's fractions carry.
  const auto micros = [](const QDateTime& time, int extra = 0) { return time.toMSecsSinceEpoch() * 1000 + extra; };
  struct Case {
    const char* text;
    std::optional<qint64> expected;
  };
  // 2025-09-01 00:00 UTC in microseconds, the instant that the ten-digit seconds and
  // thirteen-digit milliseconds below both name.
  const qint64 epoch = 1756684800000LL * 1000;
  // Twelve digits still count as seconds. A time without an offset is UTC, and an offset is
  // subtracted: 08:30+02:00 is 06:30. A seventh fraction digit is cut, not rounded, and a date
  // without a time is refused.
  const Case cases[] = {
      {"1756684800", epoch},
      {"1756684800000", epoch},
      {"175668480000", 175668480000LL * 1000 * 1000},
      {" 1756684800 ", epoch},
      {"2025-09-01 08:30:00", micros(utc(2025, 9, 1, 8, 30))},
      {"2025-09-01T08:30:00", micros(utc(2025, 9, 1, 8, 30))},
      {"2025-09-01T08:30:00+02:00", micros(utc(2025, 9, 1, 6, 30))},
      {"2025-09-01T08:30:00-0130", micros(utc(2025, 9, 1, 10, 0))},
      {"2025-09-01T08:30:00.123456Z", micros(utc(2025, 9, 1, 8, 30), 123456)},
      {"2025-09-01T08:30:00.000001+01:00", micros(utc(2025, 9, 1, 7, 30), 1)},
      {"2025-09-01T08:30:00.1234567Z", micros(utc(2025, 9, 1, 8, 30), 123456)},
      {"2025-09-01 08:30:00,5 Z", micros(utc(2025, 9, 1, 8, 30), 500000)},
      {"2025-09-01 08:30:00.250", micros(utc(2025, 9, 1, 8, 30), 250000)},
      {"1969-12-31T23:59:59.999999Z", -1},
      {"20250901T083000", micros(utc(2025, 9, 1, 8, 30))},
      {"2025-09-01T08:30", micros(utc(2025, 9, 1, 8, 30))},
      {"9/1/2025 8:30:00 PM", micros(utc(2025, 9, 1, 20, 30))},
      {"9/1/2025 12:05 am", micros(utc(2025, 9, 1, 0, 5))},
      {"12/31/2025 12:00:00 PM", micros(utc(2025, 12, 31, 12, 0))},
      {"+999999-12-31T23:59:59Z", std::nullopt},
      {"-999999-01-01T00:00:00Z", std::nullopt},
      {"2025-02-30 08:00:00", std::nullopt},
      {"2025-09-01", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ServerDateTime> parsed = DateTimeHelper::parseServerDateTime(QString::fromLatin1(c.text));
    // Must stop the test on a mismatch, since the checks below dereference the expected value.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    // The millisecond is rounded down, also before 1970: for -1 the remainder is (-1 + 1000) %
    // 1000 = 999, and -1 - 999 = -1000 microseconds, which is millisecond -1.
    if (parsed) {
      EXPECT_EQ(parsed->microsecondsSinceEpoch(), *c.expected);
      EXPECT_EQ(parsed->toUTC().timeSpec(), Qt::UTC);
      // What a QDateTime keeps of it: the millisecond it falls in.
      EXPECT_EQ(parsed->toUTC().toMSecsSinceEpoch() * 1000, *c.expected - ((*c.expected % 1000) + 1000) % 1000);
    }
  }
  EXPECT_EQ(DateTimeHelper::parseServerDateTime(std::nullopt), std::nullopt);
  // Two times within one millisecond keep their order.
  EXPECT_LT(*DateTimeHelper::parseServerDateTime(QStringLiteral("2025-09-01T08:30:00.123456Z")),
            *DateTimeHelper::parseServerDateTime(QStringLiteral("2025-09-01T08:30:00.123457Z")));

  const std::optional<QDateTime> local = DateTimeHelper::parseServerDateTimeToLocal(QStringLiteral("1756684800"));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->timeSpec(), Qt::LocalTime);
  // Only the time spec is local; the instant stays the same, so this holds in any time zone.
  EXPECT_EQ(local->toMSecsSinceEpoch(), epoch / 1000);
}

TEST(FrequencyHelperTest, NextOccurrenceAndLabelTable) {
  // Ten minutes before midnight, so a step of one hour must also change the date.
  const QDateTime start = utc(2025, 9, 1, 23, 50);
  struct Case {
    const char* frequency;
    std::optional<QDateTime> next;
    std::optional<QString> label;
  };
  // Case and blanks around the parts do not matter, and "07" is labelled 7. Zero, negative,
  // fractional, missing or extra counts are refused. The huge day count is a valid number and
  // keeps its label, but has no next occurrence.
  const Case cases[] = {
      {"BYMIN ; 15", start.addSecs(15 * 60), QStringLiteral("Every 15 min")},
      {"bysec;1", start.addSecs(1), QStringLiteral("Every 1 sec")},
      {"byhour;1", utc(2025, 9, 2, 0, 50), QStringLiteral("Every 1 hour")},
      {"byhour;3", start.addSecs(3 * 3600), QStringLiteral("Every 3 hours")},
      {"byday;1", start.addDays(1), QStringLiteral("Every 1 day")},
      {"byday;07", start.addDays(7), QStringLiteral("Every 7 days")},
      {"bymin;0", std::nullopt, std::nullopt},
      {"bymin;-5", std::nullopt, std::nullopt},
      {"bymin", std::nullopt, std::nullopt},
      {"byweek;1", std::nullopt, std::nullopt},
      {"bymin;1;2", std::nullopt, std::nullopt},
      {"bymin;1.5", std::nullopt, std::nullopt},
      {"byday;99999999999999", std::nullopt, QStringLiteral("Every 99999999999999 days")},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    const QString frequency = QString::fromLatin1(c.frequency);
    EXPECT_EQ(FrequencyHelper::getNextOccurrence(start, frequency), c.next);
    EXPECT_EQ(FrequencyHelper::toReadableLabel(frequency), c.label);
  }
  EXPECT_EQ(FrequencyHelper::getNextOccurrence(start, std::nullopt), std::nullopt);
  EXPECT_EQ(FrequencyHelper::computeOverdueAtString(start, QStringLiteral("byhour;1")),
            QStringLiteral("2025-09-02 00:50:00"));
  EXPECT_EQ(FrequencyHelper::computeOverdueAtString(start, QStringLiteral("weekly")), std::nullopt);
}

}  // namespace
}  // namespace gt
