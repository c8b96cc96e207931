/*
 * Turns a checkpoint record and its flags into the texts and colours of one row. describe first
 * gathers the due time, the last scan and the frequency, then settles the status, because both
 * colours and wording depend on it, and then picks one of three layouts for the schedule lines.
 * The relative texts share one distance calculation and differ in how they treat a future time.
 * The current moment is passed in, not read from a clock, so all texts of a card agree with each
 * other.
 */
#include "guard_tour_feature/presentation/checkpoint_card_model.h"

#include <QLocale>
#include <QRegularExpression>

#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/date_time_helper.h"
#include "guard_tour_feature/helpers/text_literal.h"

namespace gt {
namespace {

using gt::s;

// A missing key and a null value both give none, but an empty string stays a present, empty text:
// a record with an empty name gets an empty title, not the default one.
std::optional<QString> textOf(const QVariantMap& point, const char* key) {
  const QVariant value = point.value(QString::fromLatin1(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

// Whole seconds, minutes and hours of the distance between the two, as the texts count them.
struct Distance {
  qint64 seconds;
  qint64 minutes;
  qint64 hours;
};
// Each unit is the whole distance, not a remainder: 7500 seconds give 125 minutes and 2 hours.
// Division drops fractions, and the sign is lost, so a caller that cares about the direction has
// to test it itself.
Distance distance(const QDateTime& time, const QDateTime& now) {
  const qint64 ms = now.msecsTo(time);
  const qint64 seconds = std::abs(ms / 1000);
  return {seconds, seconds / 60, seconds / 3600};
}

// Picks the largest unit that reaches 1, rounded down: 3599 seconds read "59m ago", 3600 read "1h
// ago" and 47 hours read "1d ago".
QString pastText(const Distance& d) {
  if (d.seconds < 60) return s("just now");
  if (d.minutes < 60) return QString::number(d.minutes) + s("m ago");
  if (d.hours < 24) return QString::number(d.hours) + s("h ago");
  return QString::number(d.hours / 24) + s("d ago");
}

struct Look {
  CheckpointCard::Status status;
  const char* key;
  QRgb border, background, icon, chipBackground, chipText;
};
// describe finds its entry by status, so a status without an entry would keep the card's zero
// colours and empty label.
constexpr Look kLooks[] = {
    {CheckpointCard::Status::scanned, "gt_scanned", 0xFF22C55E, 0xFFF0FDF4, 0xFF16A34A, 0xFFDCFCE7, 0xFF166534},
    {CheckpointCard::Status::overdue, "gt_overdue", 0xFFFCA5A5, 0xFFFEF2F2, 0xFFDC2626, 0xFFFEE2E2, 0xFFB91C1C},
    {CheckpointCard::Status::next, "gt_next", 0xFFF59E0B, 0xFFFFFBEB, 0xFFD97706, 0xFFFFEDD5, 0xFF9A3412},
    {CheckpointCard::Status::pending, "gt_pending", 0xFFE2E8F0, 0xFFFFFFFF, 0xFF2563EB, 0xFFF1F5F9, 0xFF475569},
};

const char* statusName(CheckpointCard::Status status) {
  switch (status) {
    case CheckpointCard::Status::scanned: return "scanned";
    case CheckpointCard::Status::overdue: return "overdue";
    case CheckpointCard::Status::next: return "next";
    case CheckpointCard::Status::pending: break;
  }
  return "pending";
}

}  // namespace

QVariantMap CheckpointCard::toVariantMap() const {
  const auto color = [](QRgb value) { return QVariant::fromValue(QColor::fromRgba(value)); };
  return {{s("status"), s(statusName(status))}, {s("statusLabel"), statusLabel},
          {s("border"), color(border)},         {s("background"), color(background)},
          {s("icon"), color(icon)},             {s("chipBackground"), color(chipBackground)},
          {s("chipText"), color(chipText)},     {s("borderWidth"), borderWidth},
          {s("overdue"), overdue},              {s("title"), title},
          {s("firstLine"), firstLine},          {s("secondLine"), secondLine},
          {s("timeText"), timeText},            {s("dateText"), dateText}};
}

QString CheckpointCardModel::relativeTime(const QDateTime& time, const QDateTime& now) {
  const Distance d = distance(time, now);
  // The direction comes from the milliseconds, not from the truncated seconds: a time 500 ms in
  // the past has a distance of 0 seconds but must read "just now", not "in <1m".
  if (now.msecsTo(time) < 0) return pastText(d);
  if (d.seconds < 60) return s("in <1m");
  if (d.minutes < 60) return s("in ") + QString::number(d.minutes) + u'm';
  if (d.hours < 24) return s("in ") + QString::number(d.hours) + u'h';
  return s("in ") + QString::number(d.hours / 24) + u'd';
}

QString CheckpointCardModel::relativeTimeAgo(const QDateTime& time, const QDateTime& now) {
  return pastText(distance(time, now));
}

std::optional<qint64> CheckpointCardModel::alertFrequencyMinutes(const std::optional<QString>& frequency) {
  if (!frequency || frequency->isEmpty()) return std::nullopt;
  static const QRegularExpression pattern(s("^(ByMin|ByHour|ByDay);(\\d+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  // The pattern is anchored at both ends, so the blanks around the text have to go before
  // matching.
  const QRegularExpressionMatch match = pattern.match(frequency->trimmed());
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 count = match.captured(2).toLongLong(&ok);
  // The conversion fails on a count beyond 64 bits, and a count of zero would put the due time at
  // the last scan itself; both mean no frequency.
  if (!ok || count <= 0) return std::nullopt;
  const QString unit = match.captured(1).toLower();
  if (unit == s("bymin")) return count;
  if (unit == s("byhour")) return count * 60;
  // The pattern admits three units, so days are what remains here: "ByDay;2" gives 2880.
  return count * 1440;
}

QString CheckpointCardModel::formatLocalTime(const QDateTime& time) {
  // The C locale keeps the AM/PM marks the same whatever language the system uses.
  return QLocale::c().toString(time, s("h:mm AP"));
}

QString CheckpointCardModel::formatLocalDate(const QDateTime& time) { return time.toString(s("MM/dd/yy")); }

std::optional<QDateTime> CheckpointCardModel::lastScannedAt(const QVariantMap& point) {
  // The order of the keys is their precedence. A value that can't be parsed doesn't end the
  // search; the next key is tried.
  for (const char* key : {"last_scanned_at", "last_scanned_on", "last_scan_at", "scanned_at"}) {
    if (const std::optional<ServerDateTime> time = DateTimeHelper::parseServerDateTime(textOf(point, key))) {
      return time->toLocalTime();
    }
  }
  return std::nullopt;
}

CheckpointCard CheckpointCardModel::describe(const CheckpointCardInput& input, const GuardTourConfig& config,
                                             const QDateTime& now) {
  const auto tr = [&config](const char* key) { return gtTranslate(config, QString::fromLatin1(key)); };
  const std::optional<QDateTime> overdueAt = DateTimeHelper::parseServerDateTimeToLocal(textOf(input.point, "overdue_at"));
  const std::optional<QDateTime> lastScan = lastScannedAt(input.point);
  const std::optional<qint64> minutes = alertFrequencyMinutes(textOf(input.point, "alert_frequency"));

  std::optional<QDateTime> computed;
  // A due time is derived only in checkpoint mode and when the caller gave none: a last scan at
  // 10:00 with "ByMin;90" is due at 11:30.
  if (!input.expectedAt && input.frequencyLabel && lastScan && minutes) computed = lastScan->addSecs(*minutes * 60);
  // The caller's time wins over the record's own, and the derived one comes last.
  const std::optional<QDateTime> due = input.expectedAt ? input.expectedAt : overdueAt ? overdueAt : computed;

  CheckpointCard card;
  // The comparison is strict, so a checkpoint due exactly now isn't overdue yet, and a scanned one
  // never is.
  card.overdue = due && !input.scanned && now > *due;
  card.status = input.scanned  ? CheckpointCard::Status::scanned
                : card.overdue ? CheckpointCard::Status::overdue
                : input.isNext ? CheckpointCard::Status::next
                               : CheckpointCard::Status::pending;
  for (const Look& look : kLooks) {
    if (look.status != card.status) continue;
    card.statusLabel = tr(look.key);
    card.border = look.border;
    card.background = look.background;
    card.icon = look.icon;
    card.chipBackground = look.chipBackground;
    card.chipText = look.chipText;
  }
  // The width follows the flag, not the status, so an overdue checkpoint that is also next keeps
  // the thicker border.
  card.borderWidth = input.isNext ? 1.4 : 1.0;
  const std::optional<QString> name = textOf(input.point, "name");
  card.title = name ? *name : s("Checkpoint");

  QString label;
  QString value;
  std::optional<QDateTime> shownTime;
  bool withDueLine = false;
  // Without a schedule an unscanned row leaves the label empty, which ends in the early return
  // below.
  if (!input.showSchedule) {
    if (input.scanned) {
      label = tr("gt_last_scanned");
      value = lastScan ? relativeTime(*lastScan, now) : s("--");
      shownTime = lastScan;
    }
  } else if (!input.frequencyLabel) {
    if (card.overdue) {
      label = tr("gt_overdue");
      // The due time can be read without a check, since overdue is true only when there is one.
      value = relativeTimeAgo(*due, now);
    } else {
      label = tr("gt_next_scan");
      value = due ? relativeTime(*due, now) : tr("gt_never");
      shownTime = due;
    }
  } else {
    withDueLine = true;
    if (!lastScan) {
      label = tr("gt_last_scanned");
      value = tr("gt_never");
    } else {
      // A last scan later than now is worded as an expected one, which matches the "in ..." text
      // relativeTime gives for it.
      label = *lastScan > now ? tr("gt_next_expected_scan") : tr("gt_last_scanned");
      value = relativeTime(*lastScan, now);
      shownTime = lastScan;
    }
  }
  // An empty label marks a row without schedule lines; its clock time and date stay empty too.
  if (label.isEmpty()) return card;
  card.firstLine = label + s(": ") + value;
  if (withDueLine && due) {
    card.secondLine = card.overdue ? tr("gt_overdue") + s(": ") + relativeTimeAgo(*due, now)
                                   : tr("gt_due") + s(": ") + relativeTime(*due, now);
  }
  if (shownTime) {
    card.timeText = formatLocalTime(*shownTime);
    card.dateText = formatLocalDate(*shownTime);
  }
  return card;
}

}  // namespace gt
