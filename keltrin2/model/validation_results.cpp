/*
 * Converts access-count settings and live-validation replies from JSON, writes the replies back,
 * and picks the id that an access counter belongs to. Settings fall back key by key, whereas an
 * outer reply with an unusable status code is refused whole. The outer reply keeps the inner one
 * as unparsed text, so a caller has to parse responseData before handing it to
 * DravikLiveActivityResult::fromJson.
 */
#include "keltrin2/model/validation_results.h"

#include "ktr_server_sync/helpers/text_literal.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace ktr {
namespace {

// A JSON number that is a whole number within the 64-bit range.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // The bound lies just below 2^53, so doubles within it hold whole numbers exactly and the cast
  // cannot overflow. NaN fails the first test because it never equals itself, and infinity fails
  // the second.
  if (std::trunc(number) != number || std::abs(number) > 9.0e15) return std::nullopt;
  return static_cast<qint64>(number);
}

}  // namespace

// --- access counters ----------------------------------------------------------------------

PolyTableObjects getPolyTableObjectFromInt(qint64 code) {
  switch (code) {
    case 1:
      return PolyTableObjects::DOOR;
    case 2:
      return PolyTableObjects::READER;
    case 3:
      return PolyTableObjects::ZONE;
    default:
      return PolyTableObjects::NONE;
  }
}

qint64 getPolyIdFromPolyTable(qint64 code, qint64 doorId, qint64 readerId, qint64 zoneId) {
  switch (getPolyTableObjectFromInt(code)) {
    case PolyTableObjects::DOOR:
      return doorId;
    case PolyTableObjects::READER:
      return readerId;
    case PolyTableObjects::ZONE:
      return zoneId;
    case PolyTableObjects::NONE:
      break;
  }
  return -1;
}

std::optional<UserAccessCountSettings> UserAccessCountSettings::fromJson(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  UserAccessCountSettings settings;
  settings.enabled = object.value(s("enabled")).toBool(false);

  const QJsonValue accessType = object.value(s("access_type"));
  if (accessType.isString()) {
    bool ok = false;
    const qint64 parsed = accessType.toString().trimmed().toLongLong(&ok);
    // A text that is no number gives 1, while a missing key, a boolean or a fraction takes the
    // other branch and gives 2.
    settings.accessType = ok ? parsed : 1;
  } else {
    settings.accessType = wholeNumber(accessType).value_or(2);
  }

  const QJsonValue maximum = object.value(s("max_access_count"));
  // Does not use wholeNumber, because a fraction is accepted here and cut toward zero. The size
  // test must come before the cast, which is undefined for a double outside the 64-bit range.
  if (maximum.isDouble() && std::isfinite(maximum.toDouble()) && std::abs(maximum.toDouble()) < 9.0e15) {
    settings.maxAccessCount = static_cast<qint64>(std::trunc(maximum.toDouble()));
  } else {
    settings.maxAccessCount = 5;
  }

  settings.allowCountReset = object.value(s("allow_count_reset")).toBool(false);
  settings.countResetTime = wholeNumber(object.value(s("count_reset_time"))).value_or(0);
  return settings;
}

// --- live validation ----------------------------------------------------------------------

std::optional<LiveActivityResult> LiveActivityResult::fromJson(const QJsonObject& object) {
  const std::optional<qint64> code = wholeNumber(object.value(s("StatusCode")));
  // Checked while still 64 bits wide, so only 0 to 6 reach the enum cast. OTHER_ERROR must stay
  // the last enumerator for this limit to hold.
  if (!code || *code < 0 || *code > static_cast<qint64>(ResultCode::OTHER_ERROR)) return std::nullopt;
  return LiveActivityResult{static_cast<ResultCode>(*code), object.value(s("ResponseData")).toString()};
}

QJsonObject LiveActivityResult::toJson() const {
  return {{s("StatusCode"), static_cast<int>(statusCode)}, {s("ResponseData"), responseData}};
}

QString LiveActivityResult::toString() const {
  return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
}

DravikLiveActivityResult DravikLiveActivityResult::fromJson(const QJsonObject& object) {
  // Nothing is refused here: an empty object gives an empty message and -1.
  return {object.value(s("Message")).toString(), wholeNumber(object.value(s("MessageID"))).value_or(-1)};
}

QJsonObject DravikLiveActivityResult::toJson() const {
  return {{s("Message"), message}, {s("MessageID"), messageId}};
}

QString DravikLiveActivityResult::toString() const {
  return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
}

}  // namespace ktr
