/*
 * Checks the conversion helpers for dates, hexadecimal and bit texts, PIN templates, row values,
 * badge texts and the demo database key against expected results. Most checks are table rows: a
 * builder function makes a row, a value-parameterised test feeds it to the helper, and the row's
 * name becomes the test's name. Date rows run once per zone in kZones and end in expectDate, which
 * compares according to the kind of moment expected. The tests change process-wide state, namely
 * the TZ variable, the default QLocale, the error reports and the build secrets, so scoped
 * objects, TearDown or explicit resets put it back. A new test that touches such state must do the
 * same.
 */
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

#include <QLocale>

#include "ktr_server_sync/build_secrets.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ktr {
namespace {

// Zones on both sides of UTC, far enough apart that a UTC date and a local date differ in
// opposite directions: 23:30 UTC is already tomorrow in Auckland, 00:30 UTC still yesterday in
// Los Angeles.
const char* const kZones[] = {"America/Los_Angeles", "Pacific/Auckland"};

// Comparing std::string instead of QString lets a failed EXPECT_EQ print both sides as readable
// text.
std::string text(const QString& value) { return value.toStdString(); }
// Qt ends this text with Z for a UTC moment but adds no zone to a local one. Callers that compare
// instants therefore convert with toUTC() first.
std::string isoText(const QDateTime& moment) { return text(moment.toString(Qt::ISODateWithMs)); }

// Pins the process's time zone for a scope, and puts the previous setting back.
class ScopedTimeZone {
 public:
  // Both members read TZ before the body overwrites it. The flag is kept apart from the value
  // because an unset variable and an empty one both read back as an empty byte array.
  explicit ScopedTimeZone(const char* zone)
      : hadZone_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    // The C library may keep the zone it read earlier; tzset makes it read TZ again, so local-time
    // conversions follow the new value.
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadZone_) {
      qputenv("TZ", previous_);
    } else {
      // Writing an empty TZ back would not be the same as having none: an empty value selects UTC,
      // while an unset one selects the system's zone.
      qunsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore TZ a second time, possibly while another scope has its own zone pinned.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadZone_;
  QByteArray previous_;
};

// Every test here runs with German as the default locale: its decimal comma, thousands dot and
// date texts must never reach a conversion.
template <class Base>
class InGerman : public Base {
 protected:
  // QLocale() copies the current default, so it has to be saved before setDefault replaces it. The
  // assertion proves that the German number format is really in force; without it the tests could
  // pass under a locale that has a decimal point.
  void SetUp() override {
    previous_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
  }
  void TearDown() override { QLocale::setDefault(previous_); }

 private:
  QLocale previous_;
};

// ---- Dates -----------------------------------------------------------------------------------

enum class Helper { GetDateTime, TryParseFlexibleDate };
// Selects what expectDate compares: absence, an instant plus its UTC or local time spec, or a
// local date and clock reading.
enum class MomentKind { None, UtcMoment, LocalMoment, LocalWallClock };

// The kind decides which of the other members are read. `moment` is stored in UTC for both kinds
// that use it, so one expectation serves each zone.
struct Expect {
  MomentKind kind = MomentKind::None;
  QDateTime moment;  // UtcMoment, LocalMoment
  QDate date;        // LocalWallClock
  QTime time;        // LocalWallClock
};

// A moment given in UTC, expressed in UTC.
Expect utcMoment(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return {MomentKind::UtcMoment, QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC), {}, {}};
}
// A moment given in UTC, expressed in local time.
Expect localMoment(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // The stored value is built as in utcMoment; only the kind differs, and it makes expectDate
  // demand a result in Qt::LocalTime.
  return {MomentKind::LocalMoment, QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC), {}, {}};
}
// A local date and wall-clock time, whatever the zone.
Expect localClock(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // No instant is stored, because it depends on the zone: midnight on 1 May 2024 is 07:00 UTC in
  // Los Angeles but 12:00 UTC on 30 April in Auckland.
  return {MomentKind::LocalWallClock, {}, QDate(y, mo, d), QTime(h, mi, s)};
}
// The default kind is None, so an empty Expect means that no date may come back.
Expect none() { return {}; }

// Fallbacks in the standard form. Their years, 1900 and 2199, appear in no input value of the
// table, so a result in one of them shows that the fallback was taken.
const QString kStart = QStringLiteral("1900-01-01 00:00:00");
const QString kEnd = QStringLiteral("2199-01-01 00:00:00");

struct DateCase {
  // Becomes part of the gtest name, so it must be unique within its table and use only letters,
  // digits and underscores.
  const char* name;
  Helper helper;
  QString value;
  Expect expect;
  QString fallback = {};  // getDateTime only
  bool keepTime = false;  // getDateTime only
};

// Takes the inputs in the order getDateTime does, with the expectation last; the struct keeps
// fallback and keepTime at the end so that flexible() can leave them out.
DateCase dated(const char* name, QString value, QString fallback, bool keepTime, Expect expect) {
  return {name, Helper::GetDateTime, std::move(value), std::move(expect), std::move(fallback), keepTime};
}
DateCase flexible(const char* name, QString value, Expect expect) {
  return {name, Helper::TryParseFlexibleDate, std::move(value), std::move(expect)};
}

// The table row's name, as the name of its test.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

// gtest finds this overload by argument-dependent lookup and prints the row's name in messages;
// without it a row would be dumped as raw bytes.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.name; }

// Fatal assertions in here return from this function only, so the calling test still goes on to
// its next zone.
void expectDate(const std::optional<QDateTime>& actual, const Expect& expect) {
  if (expect.kind == MomentKind::None) {
    // The streamed text is evaluated only when the check fails, which is exactly when there is a
    // value to dereference.
    EXPECT_FALSE(actual.has_value()) << isoText(*actual);
    return;
  }
  ASSERT_TRUE(actual.has_value());
  ASSERT_TRUE(actual->isValid());
  switch (expect.kind) {
    case MomentKind::UtcMoment:
      // The spec needs its own check because toUTC() on the next line would hide a wrong one. An
      // input of 13:27 at +02:00 must come back as 11:27 in UTC, not as 13:27 with an offset.
      EXPECT_EQ(actual->timeSpec(), Qt::UTC) << isoText(*actual);
      EXPECT_EQ(isoText(actual->toUTC()), isoText(expect.moment));
      break;
    case MomentKind::LocalMoment:
      EXPECT_EQ(actual->timeSpec(), Qt::LocalTime) << isoText(*actual);
      EXPECT_EQ(isoText(actual->toUTC()), isoText(expect.moment));
      break;
    case MomentKind::LocalWallClock:
      EXPECT_EQ(actual->timeSpec(), Qt::LocalTime) << isoText(*actual);
      // Date and clock are compared as displayed, without converting to UTC. The ISODate form of a
      // time stops at seconds, so milliseconds are not compared here.
      EXPECT_EQ(text(actual->date().toString(Qt::ISODate)), text(expect.date.toString(Qt::ISODate)));
      EXPECT_EQ(text(actual->time().toString(Qt::ISODate)), text(expect.time.toString(Qt::ISODate)));
      break;
    // Already handled by the early return; the label keeps the switch complete over MomentKind.
    case MomentKind::None:
      break;
  }
}

class ConversionDateTest : public InGerman<::testing::TestWithParam<DateCase>> {};

// The zone is pinned before the conversion and released at the end of each pass. SCOPED_TRACE adds
// the zone to failure messages, since both passes share one test name.
TEST_P(ConversionDateTest, ReadsTheSameInEveryZone) {
  const DateCase& c = GetParam();
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone pinned(zone);
    if (c.helper == Helper::GetDateTime) {
      const QDateTime result = Conversion::getDateTime(c.value, c.fallback, c.keepTime);
      // getDateTime reports through a plain QDateTime, so an invalid one is mapped to an empty
      // optional to let expectDate serve both helpers.
      expectDate(result.isValid() ? std::optional<QDateTime>(result) : std::nullopt, c.expect);
    } else {
      expectDate(Conversion::tryParseFlexibleDate(c.value), c.expect);
    }
  }
}

// With keepTime the parsed UTC moment comes back in local time; without it, local midnight of the
// UTC date does. 23:30 UTC on 1 May is already 2 May in Auckland, and 00:30 UTC is still 30 April
// in Los Angeles, yet both rows expect 1 May. Unreadable text sends the fallback down the same
// path, while an empty value returns it in UTC even when only the date is wanted. In the flexible
// rows, "05012024" cannot be ISO, where it would have month 20, so it is read month first.
INSTANTIATE_TEST_SUITE_P(
    Conversion, ConversionDateTest,
    ::testing::Values(
        // getDateTime: the legacy form "M/d/yyyy h:mm:ss a", as UTC.
        dated("legacy_pm", "05/01/2024 1:27:00 PM", kEnd, true, localMoment(2024, 5, 1, 13, 27)),
        dated("legacy_pm_date_only", "05/01/2024 1:27:00 PM", kEnd, false, localClock(2024, 5, 1)),
        dated("legacy_month_first", "1/5/2024 9:05:03 AM", kEnd, true, localMoment(2024, 1, 5, 9, 5, 3)),
        dated("legacy_12_am_is_midnight", "5/1/2024 12:00:00 AM", kEnd, true, localMoment(2024, 5, 1, 0, 0)),
        dated("legacy_12_pm_is_noon", "5/1/2024 12:30:00 PM", kEnd, true, localMoment(2024, 5, 1, 12, 30)),
        dated("legacy_lower_case_marker", "5/1/2024 1:27:00 pm", kEnd, true, localMoment(2024, 5, 1, 13, 27)),
        dated("legacy_trailing_text_ignored", "5/1/2024 1:27:00 PM GMT", kEnd, true,
              localMoment(2024, 5, 1, 13, 27)),
        dated("legacy_hour_13_falls_back", "5/1/2024 13:27:00 PM", kStart, true, localMoment(1900, 1, 1)),
        dated("legacy_hour_0_falls_back", "5/1/2024 0:27:00 AM", kStart, true, localMoment(1900, 1, 1)),
        dated("legacy_without_marker_falls_back", "5/1/2024 1:27:00", kStart, true, localMoment(1900, 1, 1)),
        dated("legacy_german_marker_falls_back", "5/1/2024 1:27:00 nachm.", kStart, true,
              localMoment(1900, 1, 1)),
        dated("legacy_date_only_falls_back", "05/01/2024", kEnd, true, localMoment(2199, 1, 1)),
        dated("legacy_two_digit_year_falls_back", "5/1/24 1:27:00 PM", kEnd, true, localMoment(2199, 1, 1)),
        // The day-first date "dd-MM-yyyy".
        dated("day_first", "01-05-2024", kEnd, true, localMoment(2024, 5, 1)),
        dated("day_first_date_only", "01-05-2024", kEnd, false, localClock(2024, 5, 1)),
        dated("day_first_impossible_day_falls_back", "31-02-2024", kEnd, false, localClock(2199, 1, 1)),
        dated("day_first_non_ascii_digits_fall_back",
              QString::fromUtf8("\u0660\u0661-\u0660\u0665-\u0662\u0660\u0662\u0664"), kStart, false,
              localClock(1900, 1, 1)),
        // The standard form "yyyy-MM-dd HH:mm:ss".
        dated("standard", "2024-05-01 13:27:00", kStart, true, localMoment(2024, 5, 1, 13, 27)),
        dated("standard_late_utc_keeps_utc_date", "2024-05-01 23:30:00", kStart, false, localClock(2024, 5, 1)),
        dated("standard_early_utc_keeps_utc_date", "2024-05-01 00:30:00", kStart, false, localClock(2024, 5, 1)),
        dated("standard_date_only_falls_back", "2024-05-01", kStart, true, localMoment(1900, 1, 1)),
        dated("standard_month_13_falls_back", "2024-13-01 00:00:00", kEnd, true, localMoment(2199, 1, 1)),
        dated("standard_hour_24_falls_back", "2024-05-01 24:00:00", kEnd, true, localMoment(2199, 1, 1)),
        // Shapes without a format.
        dated("dots_have_no_format", "2024.05.01", kEnd, true, localMoment(2199, 1, 1)),
        dated("dots_have_no_format_date_only", "2024.05.01", kEnd, false, localClock(2199, 1, 1)),
        dated("single_digit_day_has_no_format", "1-05-2024", kEnd, true, localMoment(2199, 1, 1)),
        dated("three_character_first_part_has_no_format", "202-05-01 00:00:00", kEnd, true,
              localMoment(2199, 1, 1)),
        dated("blanks_are_not_empty", "   ", kEnd, true, localMoment(2199, 1, 1)),
        // An empty value gives the fallback's UTC moment untouched.
        dated("empty_keep_time", "", kEnd, true, utcMoment(2199, 1, 1)),
        dated("empty_date_only", "", kEnd, false, utcMoment(2199, 1, 1)),
        dated("missing_date_only", QString(), kStart, false, utcMoment(1900, 1, 1)),

        // tryParseFlexibleDate: ISO 8601 first.
        flexible("flexible_empty", "", none()),
        flexible("flexible_blanks", "   ", none()),
        flexible("flexible_iso_date", "2024-05-01", localClock(2024, 5, 1)),
        flexible("flexible_iso_basic_date", "20240501", localClock(2024, 5, 1)),
        flexible("flexible_iso_local_time", "2024-05-01 13:27:00", localClock(2024, 5, 1, 13, 27)),
        flexible("flexible_iso_t_local_time", "2024-05-01T13:27:00", localClock(2024, 5, 1, 13, 27)),
        flexible("flexible_iso_utc", "2024-05-01T13:27:00Z", utcMoment(2024, 5, 1, 13, 27)),
        flexible("flexible_iso_offset", "2024-05-01T13:27:00+02:00", utcMoment(2024, 5, 1, 11, 27)),
        flexible("flexible_iso_fraction", "2024-05-01T13:27:00.125Z", utcMoment(2024, 5, 1, 13, 27, 0, 125)),
        flexible("flexible_surrounding_blanks", "  2024-05-01  ", localClock(2024, 5, 1)),
        // Then the patterns, in local time.
        flexible("flexible_month_first_slashes", "05/01/2024", localClock(2024, 5, 1)),
        flexible("flexible_single_digits", "5/1/2024", localClock(2024, 5, 1)),
        flexible("flexible_month_first_compact", "05012024", localClock(2024, 5, 1)),
        flexible("flexible_month_first_dashes", "05-01-2024", localClock(2024, 5, 1)),
        flexible("flexible_date_with_trailing_text", "2024-05-01 noon", localClock(2024, 5, 1)),
        flexible("flexible_day_first_slashes", "13/01/2024", none()),
        flexible("flexible_impossible_date", "02/30/2024", none()),
        flexible("flexible_iso_impossible_date", "2024-02-30", none()),
        flexible("flexible_words", "tomorrow", none())),
    caseName<DateCase>);

// Has the German locale but no parameter, for tests that pin zones of their own.
class ConversionDates : public InGerman<::testing::Test> {};

// Where a daylight-saving jump skips local midnight or a local time, the reading moves forward
// by the jump instead of giving an invalid moment.
TEST_F(ConversionDates, SkippedLocalTimesMoveForward) {
  {
    // São Paulo skipped 00:00-01:00 on 4 November 2018.
    const ScopedTimeZone pinned("America/Sao_Paulo");
    // Noon UTC only supplies the date; dropping the time asks for midnight on 4 November, which
    // the clocks skipped. Read at the old offset of -03:00 it is 03:00 UTC, shown locally as 01:00
    // on the same day.
    const QDateTime midnight = Conversion::getDateTime("2018-11-04 12:00:00", kStart, false);
    ASSERT_TRUE(midnight.isValid());
    EXPECT_EQ(text(midnight.date().toString(Qt::ISODate)), "2018-11-04");
    EXPECT_EQ(isoText(midnight.toUTC()), "2018-11-04T03:00:00.000Z");

    // Reaches the same skipped midnight through the month-first pattern of the other helper.
    const auto compact = Conversion::tryParseFlexibleDate("11042018");
    ASSERT_TRUE(compact && compact->isValid());
    EXPECT_EQ(isoText(compact->toUTC()), "2018-11-04T03:00:00.000Z");
  }
  {
    // Berlin skipped 02:00-03:00 on 31 March 2024.
    const ScopedTimeZone pinned("Europe/Berlin");
    // 02:30 read at the offset before the jump, +01:00, is 01:30 UTC, which the clock after the
    // jump shows as 03:30.
    const auto skipped = Conversion::tryParseFlexibleDate("2024-03-31 02:30:00");
    ASSERT_TRUE(skipped && skipped->isValid());
    EXPECT_EQ(isoText(skipped->toUTC()), "2024-03-31T01:30:00.000Z");
    EXPECT_EQ(text(skipped->time().toString(Qt::ISODate)), "03:30:00");
  }
}

TEST_F(ConversionDates, ComparesMomentsAcrossZones) {
  const ScopedTimeZone pinned("Pacific/Auckland");
  // utc, plusTwo and local are one instant in three time specs, and later is one second past it.
  // The clock readings differ by hours, so comparing them instead of the instants would fail the
  // checks below.
  const QDateTime utc(QDate(2024, 5, 1), QTime(23, 30), Qt::UTC);
  const QDateTime plusTwo(QDate(2024, 5, 2), QTime(1, 30), Qt::OffsetFromUTC, 2 * 3600);  // the same moment
  const QDateTime local = utc.toLocalTime();                                             // 2 May, 11:30
  const QDateTime later = utc.addSecs(1);

  // Both directions hold for equal instants, which shows that the comparisons include equality.
  EXPECT_TRUE(DateTimeExtension::isBeforeOrEqual(utc, plusTwo));
  EXPECT_TRUE(DateTimeExtension::isAfterOrEqual(utc, plusTwo));
  EXPECT_TRUE(DateTimeExtension::isBetween(local, utc, plusTwo));  // both ends included
  // Both bounds are the same instant, so the range holds a single moment and one second more falls
  // outside.
  EXPECT_FALSE(DateTimeExtension::isBetween(later, utc, local));
  EXPECT_TRUE(DateTimeExtension::isBetween(later, local, later.toLocalTime()));
  EXPECT_FALSE(DateTimeExtension::isBeforeOrEqual(later, local));
  EXPECT_TRUE(DateTimeExtension::isAfterOrEqual(later, local));

  // Each side's date is read in its own zone: the same moment is 1 May in UTC, 2 May locally.
  EXPECT_FALSE(Conversion::isSameDate(utc, local));
  // 11:30 in Auckland and 01:30 at +02:00 both read 2 May.
  EXPECT_TRUE(Conversion::isSameDate(local, plusTwo));
  // The two times lie 23 hours and 20 minutes apart but share the UTC date, so only the date
  // counts.
  EXPECT_TRUE(Conversion::isSameDate(utc, QDateTime(QDate(2024, 5, 1), QTime(0, 10), Qt::UTC)));
}

// The access-count form writes and reads English markers and 12-hour clocks, whatever the locale.
TEST_F(ConversionDates, AccessCountFormRoundTrips) {
  const DatePattern& form = DateFormatExtension::getDateFormat();
  // The two moments cover both markers and the wrap of the 12-hour clock: 13:07:09 is written as
  // 01:07:09 PM, and 00:00:05 as 12:00:05 AM.
  const QDateTime afternoon(QDate(2024, 5, 1), QTime(13, 7, 9), Qt::UTC);
  const QDateTime midnight(QDate(2024, 12, 31), QTime(0, 0, 5), Qt::UTC);
  EXPECT_EQ(text(form.format(afternoon)), "01-05-2024 01:07:09 PM");
  EXPECT_EQ(text(form.format(midnight)), "31-12-2024 12:00:05 AM");
  // An invalid moment is written as empty text.
  EXPECT_EQ(text(form.format(QDateTime())), "");
  for (const QDateTime& moment : {afternoon, midnight}) {
    // The text carries no zone, so parse has to be told the one it was written in; another zone
    // would shift the instant.
    const auto back = form.parse(form.format(moment), Qt::UTC);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(isoText(*back), isoText(moment));
  }

  // Only the letters the stored forms use are understood; anything else is refused, not guessed.
  const DatePattern weekday(QStringLiteral("EEE dd-MM-yyyy"));
  // The constructor accepts the unsupported pattern without throwing. The refusal shows in
  // isValid() and again in parse, which returns nothing and names the offending letters in the
  // error text.
  EXPECT_FALSE(weekday.isValid());
  QString error;
  EXPECT_FALSE(weekday.parse(u"Wed 01-05-2024", Qt::UTC, &error).has_value());
  EXPECT_TRUE(error.contains(QStringLiteral("EEE"))) << text(error);
}

// ---- Hexadecimal and bit texts ---------------------------------------------------------------

struct HexCase {
  const char* name;
  // Held as a callable so that helpers with different argument types share one table, and so that
  // the conversion runs inside the test, after SetUp has switched the locale, rather than while
  // the table is built.
  std::function<QString()> convert;
  QString expected;
};

void PrintTo(const HexCase& c, std::ostream* out) { *out << c.name; }

class ConversionHexTest : public InGerman<::testing::TestWithParam<HexCase>> {};

TEST_P(ConversionHexTest, Converts) { EXPECT_EQ(text(GetParam().convert()), text(GetParam().expected)); }

constexpr qint64 kMaxInt = std::numeric_limits<qint64>::max();
// Its magnitude is one more than kMaxInt, so negating it overflows qint64; the smallest-value row
// guards against a conversion that does so.
constexpr qint64 kMinInt = std::numeric_limits<qint64>::min();

HexCase dec2hex(const char* name, qint64 n, const char* expected) {
  return {name, [n] { return Conversion::dec2hex(n); }, QString::fromUtf8(expected)};
}
// The lambda keeps the pointer, not the characters, so `bits` must outlive the test run; the
// string literals in the table do. The same holds for hexToBin.
HexCase bin2hex(const char* name, const char* bits, const char* expected) {
  return {name, [bits] { return Conversion::bin2hex(QString::fromUtf8(bits)); }, QString::fromUtf8(expected)};
}
HexCase hexToBin(const char* name, const char* hex, const char* expected) {
  return {name, [hex] { return Conversion::hexToBin(QString::fromUtf8(hex)); }, QString::fromUtf8(expected)};
}

// Negative numbers are written as a sign and a magnitude, so -26 gives -1A. Bits are grouped in
// fours from the right and padded on the left: "101" becomes 0101, or 5, and five zeros make two
// groups, "00". The 26-bit row splits into a leading "10", giving 2, and six full groups, giving
// seven digits. In the other direction each character yields four bits, and one that is no
// hexadecimal digit yields 0000, so "aZ" gives 1010 followed by 0000.
INSTANTIATE_TEST_SUITE_P(
    Conversion, ConversionHexTest,
    ::testing::Values(
        dec2hex("dec2hex_255", 255, "FF"), dec2hex("dec2hex_negative", -26, "-1A"), dec2hex("dec2hex_zero", 0, "0"),
        dec2hex("dec2hex_no_leading_zeros", 4096, "1000"),
        dec2hex("dec2hex_largest", kMaxInt, "7FFFFFFFFFFFFFFF"),
        dec2hex("dec2hex_smallest", kMinInt, "-8000000000000000"),
        bin2hex("bin2hex_padded", "101", "5"), bin2hex("bin2hex_eight_ones", "11111111", "FF"),
        bin2hex("bin2hex_whole_group_not_padded", "1010", "A"), bin2hex("bin2hex_empty", "", ""),
        bin2hex("bin2hex_zeros_keep_their_digits", "00000", "00"),
        bin2hex("bin2hex_wiegand_26", "10000000000000000000000001", "2000001"),
        bin2hex("bin2hex_not_bits", "10x1", ""),
        hexToBin("hexToBin_any_case_and_other", "aZ", "10100000"),
        hexToBin("hexToBin_mixed_case", "9fA", "100111111010"), hexToBin("hexToBin_empty", "", ""),
        hexToBin("hexToBin_zero", "0", "0000"), hexToBin("hexToBin_beyond_f", "G", "0000"),
        hexToBin("hexToBin_non_ascii_digit", "\u0663", "0000")),
    caseName<HexCase>);

// ---- Hexadecimal bytes and PIN templates -----------------------------------------------------

TEST(ConversionBytes, HexTextGivesItsBytesSkippingEverythingButDigits) {
  EXPECT_EQ(Conversion::hexStringToByteArray(QStringLiteral("0a:ff")), QByteArray("\x0a\xff", 2));
  // The Arabic digit in the middle must be skipped too. Counted as a digit it would make nine, an
  // odd number, and the call would throw.
  EXPECT_EQ(Conversion::hexStringToByteArray(QStringLiteral("DE ad-Be\u0663ef")), QByteArray("\xde\xad\xbe\xef", 4));
  EXPECT_EQ(Conversion::hexStringToByteArray(QStringLiteral("xyz")), QByteArray());
  try {
    // Caught by hand rather than with EXPECT_THROW because the message is checked as well; it
    // states the number of digits found.
    Conversion::hexStringToByteArray(QStringLiteral("abc"));
    ADD_FAILURE() << "an odd number of digits was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Hex string must have even length but got 3");
  }
}

TEST(ConversionBytes, APinTemplateIsALengthByteFollowedByThatManyBytes) {
  // The reporting service is shared by the whole process, so earlier reports are cleared before
  // this test counts its own.
  ErrorReportingService::instance().reset();
  struct Case {
    const char* hex;
    bool isTemplate;
  };
  // "0102" is a template by the rule: a length byte 1 and one byte after it.
  for (const Case& c : {Case{"020102", true}, Case{"0102", true}, Case{"0201", false}, Case{"030102", false}, Case{"", false}, Case{"xyz: -", false},
                        Case{"00", true}, Case{"ff", false}}) {
    // The first byte must equal the number of bytes after it. "020102" announces two and has two;
    // "030102" announces three and has two. "00" announces none and has none, so it counts, while
    // a text without digits lacks even the length byte.
    EXPECT_EQ(Conversion::looksLikePinTemplate(QString::fromUtf8(c.hex)), c.isTemplate) << c.hex;
  }
  // A 255-byte template after its length byte: the length is read unsigned.
  EXPECT_TRUE(Conversion::looksLikePinTemplate(QStringLiteral("ff") + QStringLiteral("00").repeated(255)));
  // Being no template is an ordinary answer and leaves no report; only text that cannot be turned
  // into bytes does.
  EXPECT_TRUE(ErrorReportingService::instance().recentReports().isEmpty());

  // Five digits do not make whole bytes. The caller still gets false rather than an exception, and
  // the cause goes into one warning report.
  EXPECT_FALSE(Conversion::looksLikePinTemplate(QStringLiteral("02010")));
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  // Fatal on purpose, because the checks below index the first report.
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].severity, ErrorSeverity::warning);
  EXPECT_EQ(reports[0].context, QStringLiteral("database"));
  EXPECT_EQ(reports[0].message, QStringLiteral("Failed to inspect pin template bytes"));
  ErrorReportingService::instance().reset();
}

// ---- Safe parsers ----------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  QVariant value;
  // The parser answers -1 for a value it cannot read as an integer, so this result alone cannot be
  // told from a real -1.
  qint64 asInt;
  QString asText;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ConversionParseTest : public InGerman<::testing::TestWithParam<ParseCase>> {};

TEST_P(ConversionParseTest, ReadsRowValues) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parseIntSafely(c.value), c.asInt);
  EXPECT_EQ(text(parseStringSafely(c.value)), text(c.asText));
}

// Blanks are ignored for the number but kept in the text. "1.234" must not become 1234 through
// German grouping, and 9223372036854775808, one above kMaxInt, gives -1 instead of wrapping. A
// real is refused as an integer even when whole, and its text keeps the fraction, "42.0". Bytes
// are read like text, and a map yields empty text.
INSTANTIATE_TEST_SUITE_P(
    Conversion, ConversionParseTest,
    ::testing::Values(
        ParseCase{"none", QVariant(), -1, ""},
        ParseCase{"text_whole", QStringLiteral("42"), 42, "42"},
        ParseCase{"text_with_blanks", QStringLiteral(" 42 "), 42, " 42 "},
        ParseCase{"text_negative", QStringLiteral("-7"), -7, "-7"},
        ParseCase{"text_plus", QStringLiteral("+5"), 5, "+5"},
        ParseCase{"text_real", QStringLiteral("12.5"), -1, "12.5"},
        ParseCase{"text_german_thousands", QStringLiteral("1.234"), -1, "1.234"},
        ParseCase{"text_hexadecimal", QStringLiteral("0x1F"), -1, "0x1F"},
        ParseCase{"text_empty", QStringLiteral(""), -1, ""},
        ParseCase{"text_sign_only", QStringLiteral("-"), -1, "-"},
        ParseCase{"text_largest", QStringLiteral("9223372036854775807"), kMaxInt, "9223372036854775807"},
        ParseCase{"text_too_large", QStringLiteral("9223372036854775808"), -1, "9223372036854775808"},
        ParseCase{"text_non_ascii_digits", QStringLiteral("\u0664\u0662"), -1, QStringLiteral("\u0664\u0662")},
        ParseCase{"integer", QVariant(qint64(42)), 42, "42"},
        ParseCase{"integer_smallest", QVariant(kMinInt), kMinInt, "-9223372036854775808"},
        ParseCase{"int32", QVariant(-7), -7, "-7"},
        ParseCase{"unsigned_too_large", QVariant(std::numeric_limits<quint64>::max()), -1, "18446744073709551615"},
        ParseCase{"real_whole", QVariant(42.0), -1, "42.0"},
        ParseCase{"real_fraction", QVariant(12.5), -1, "12.5"},
        ParseCase{"real_large", QVariant(1e21), -1, "1e+21"},
        ParseCase{"real_small", QVariant(-1.5e-7), -1, "-1.5e-7"},
        ParseCase{"flag", QVariant(true), -1, "true"},
        ParseCase{"bytes", QVariant(QByteArray("42")), 42, "42"},
        ParseCase{"map_has_no_text", QVariant(QVariantMap{{QStringLiteral("a"), 1}}), -1, ""}),
    caseName<ParseCase>);

// ---- Badge text checks -----------------------------------------------------------------------

struct StringCase {
  const char* name;
  QString text;
  // The columns are independent: a text can pass the general check and fail the badge check, as "
  // -1 " does.
  bool validData;
  bool validBadgeData;
  QString filtered;
};

void PrintTo(const StringCase& c, std::ostream* out) { *out << c.name; }

class ConversionStringTest : public InGerman<::testing::TestWithParam<StringCase>> {};

TEST_P(ConversionStringTest, ChecksAndFilters) {
  const StringCase& c = GetParam();
  EXPECT_EQ(StringExtension::hasValidData(c.text), c.validData);
  EXPECT_EQ(StringExtension::hasValidBadgeData(c.text), c.validBadgeData);
  EXPECT_EQ(text(StringExtension::filterBadBadgeData(c.text)), text(c.filtered));
}

// A straight quote makes "12'34" fail the badge check as it stands, and the filter removes the
// quote to give "1234". The filter neither trims blanks nor drops the words the checks refuse. The
// word null is matched by case, so "NULL" counts as data, and the typographic apostrophe is not
// treated as a quote.
INSTANTIATE_TEST_SUITE_P(
    Conversion, ConversionStringTest,
    ::testing::Values(
        StringCase{"missing", QString(), false, false, ""},
        StringCase{"empty", QStringLiteral(""), false, false, ""},
        StringCase{"null_word", QStringLiteral("null"), false, false, "null"},
        StringCase{"minus_one", QStringLiteral("-1"), false, false, "-1"},
        // Only the badge check trims.
        StringCase{"padded_minus_one", QStringLiteral(" -1 "), true, false, " -1 "},
        StringCase{"padded_null_word", QStringLiteral("\tnull "), true, false, "\tnull "},
        StringCase{"blanks", QStringLiteral("   "), true, false, "   "},
        StringCase{"apostrophe", QStringLiteral("12'34"), true, false, "1234"},
        StringCase{"double_quotes", QStringLiteral("\"1234\""), true, false, "1234"},
        StringCase{"both_quotes_only", QStringLiteral("'\""), true, false, ""},
        StringCase{"badge", QStringLiteral("1234"), true, true, "1234"},
        StringCase{"padded_badge", QStringLiteral(" 1234 "), true, true, " 1234 "},
        StringCase{"upper_case_null_is_data", QStringLiteral("NULL"), true, true, "NULL"},
        StringCase{"zero", QStringLiteral("0"), true, true, "0"},
        StringCase{"typographic_apostrophe_is_data", QStringLiteral("12\u201934"), true, true,
                   QStringLiteral("12\u201934")}),
    caseName<StringCase>);

// ---- The demo database key -------------------------------------------------------------------

// The build's key text in place for one test, the previous settings back afterwards.
class DemoKeyTest : public ::testing::Test {
 protected:
  // Runs even after a failed assertion in the test body, so a test key does not leak into later
  // tests.
  void TearDown() override { BuildSecrets::setForTesting(previous_); }
  void setKey(const QString& base64) {
    // Starts from the saved settings so that only the key differs.
    BuildSecrets secrets = previous_;
    secrets.demoDatabaseKey = base64;
    BuildSecrets::setForTesting(secrets);
  }
  // Filled while gtest constructs the fixture, before the body can call setKey, and held by value
  // so that later replacements do not alter it.
  const BuildSecrets previous_ = BuildSecrets::current();
};

TEST_F(DemoKeyTest, DecodesBase64ThenUtf8) {
  // 69 bytes, one letter of which takes two of them in UTF-8.
  const QString key = QStringLiteral("Demo-Schl\u00fcssel/") + QString(53, QLatin1Char('k'));
  // The prefix has 15 characters but 16 bytes, and the 53 added letters bring it to 69. Base64
  // turns each 3 bytes into 4 characters, so 23 groups give the 92 checked below, with no padding.
  ASSERT_EQ(key.toUtf8().size(), 69);
  const QString base64 = QString::fromLatin1(key.toUtf8().toBase64());
  ASSERT_EQ(base64.size(), 92);
  setKey(base64);
  // The two-byte letter shows that the bytes are decoded as UTF-8; read as Latin-1 it would come
  // back as two characters.
  EXPECT_EQ(text(Conversion::base64toString()), text(key));
}

TEST_F(DemoKeyTest, RefusesWhatCannotBeTheKey) {
  // Qt's default Base64 decoding skips characters it does not know, so these rows require a
  // stricter check. The last row is valid Base64, but its byte C3 opens a two-byte UTF-8 sequence
  // that 28 cannot continue, so it has to fail in the second step.
  const struct {
    const char* name;
    QString base64;
  } cases[] = {
      {"empty", QString()},
      {"a character outside Base64", QStringLiteral("a2V5*Zg==")},
      {"missing padding", QStringLiteral("a2V5Zg")},
      {"the URL-safe alphabet", QStringLiteral("-_8=")},
      {"bytes that are not UTF-8", QString::fromLatin1(QByteArray("key\xc3\x28").toBase64())},
  };
  for (const auto& c : cases) {
    setKey(c.base64);
    EXPECT_THROW(Conversion::base64toString(), std::invalid_argument) << c.name;
  }
}

}  // namespace
}  // namespace ktr
