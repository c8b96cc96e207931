/*
 * Places GPS positions on a map image and reads the stored data this needs. parseReferencePoints
 * undoes the layers of encoding and keeps the complete points, and convertGpsToMap fits them,
 * first by threes with the affine fit, then by the widest pair. Numbers from stored records pass
 * through toReal, so text and numeric fields follow the same rules and non-finite values drop out
 * early. Unusable input gives none or an empty list instead of an exception. The checkpoint
 * helpers at the end are independent of the projection.
 */
#include "guard_tour_feature/helpers/guard_tour_map_projection_helper.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <cmath>

namespace gt {
namespace {

// Serves two units: square pixels for the determinant of three points, and degrees for the
// differences between two.
constexpr double kMinimumDeterminant = 1e-7;
// The fit's J = a·e − b·d is in degrees² per pixel²: about 1e-10 on an ordinary site plan, so an
// absolute bound would refuse every real map. J is degenerate only when it vanishes against the
// terms it is the difference of.
constexpr double kRelativeJacobianBound = 1e-9;

// Restores characters stored as literal codes. The match is case-sensitive, so "0x2c" stays as it
// is.
QString unescape(QString text) {
  text.replace(QStringLiteral("0x2C"), QStringLiteral(","));
  text.replace(QStringLiteral("0x0A"), QStringLiteral("\n"));
  text.replace(QStringLiteral("0x0D"), QStringLiteral("\r"));
  return text;
}

// Any JSON value, scalars included (QJsonDocument alone reads only arrays and objects).
std::optional<QJsonValue> decodeJson(const QString& text) {
  QJsonParseError error;
  // The brackets make a lone scalar a valid document. The size check then refuses an empty text,
  // which gives "[]", and several values such as "1,2".
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
    return std::nullopt;
  }
  return document.array().first();
}

// Plain JSON is tried first, then JSON held inside a JSON string, then Base64. A string whose
// content does not decode falls through to the Base64 attempt.
std::optional<QJsonValue> decodeStoredText(const QString& escaped) {
  if (std::optional<QJsonValue> first = decodeJson(escaped)) {
    if (!first->isString()) return first;
    if (std::optional<QJsonValue> second = decodeJson(unescape(first->toString().trimmed()))) return second;
  }
  const QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(escaped.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) return std::nullopt;
  // Stateless makes a sequence cut off at the end count as an error instead of being held for a
  // next call. hasError tells something only after the conversion to QString has run.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(bytes.decoded);
  if (utf8.hasError()) return std::nullopt;
  std::optional<QJsonValue> decoded = decodeJson(unescape(text));
  // The Base64 content may itself be a JSON string around the real JSON, so one more layer is
  // removed.
  if (decoded && decoded->isString()) return decodeJson(decoded->toString());
  return decoded;
}

// Accepts a JSON number or a numeric string; booleans, null, arrays and objects give none.
std::optional<double> jsonReal(const QJsonValue& value) {
  if (value.isUndefined()) return std::nullopt;
  if (value.isDouble()) return GuardTourMapProjectionHelper::toReal(value.toDouble());
  if (!value.isString()) return std::nullopt;
  return GuardTourMapProjectionHelper::toReal(value.toString());
}

bool finite(double value) { return std::isfinite(value); }

}  // namespace

std::optional<double> GuardTourMapProjectionHelper::toReal(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  double number = 0;
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      number = value.toDouble(&ok);
      break;
    default:
      number = value.toString().trimmed().toDouble(&ok);
  }
  // Text such as "inf" or "nan" can convert successfully, so ok alone does not ensure a usable
  // number.
  if (!ok || !finite(number)) return std::nullopt;
  return number;
}

std::optional<QPointF> GuardTourMapProjectionHelper::convertGpsToMap(const QList<MapReferencePoint>& points,
                                                                     double latitude, double longitude) {
  // Points with a non-finite field are dropped first, as one of them would spoil every fit it took
  // part in.
  QList<MapReferencePoint> kept;
  for (const MapReferencePoint& point : points) {
    if (finite(point.x) && finite(point.y) && finite(point.lat) && finite(point.lng)) kept.append(point);
  }
  const qsizetype n = kept.size();
  if (n < 2) return std::nullopt;
  for (qsizetype i = 0; i < n; ++i) {
    for (qsizetype j = i + 1; j < n; ++j) {
      for (qsizetype k = j + 1; k < n; ++k) {
        // With only two points the innermost loop never runs, and control goes straight to the
        // pair search.
        if (auto position = convertGpsToMapFromAffine3(kept[i], kept[j], kept[k], latitude, longitude)) return position;
      }
    }
  }
  qsizetype first = 0;
  qsizetype second = 1;
  // Starting below zero lets even a pair at distance 0 be chosen. The strict comparison keeps the
  // earliest pair on a tie. Squared distances are enough for ranking.
  double best = -1;
  for (qsizetype i = 0; i < n; ++i) {
    for (qsizetype j = i + 1; j < n; ++j) {
      const double dx = kept[i].x - kept[j].x;
      const double dy = kept[i].y - kept[j].y;
      const double distance = dx * dx + dy * dy;
      if (distance > best) {
        best = distance;
        first = i;
        second = j;
      }
    }
  }
  return convertGpsToMapFromTwo(kept[first], kept[second], latitude, longitude);
}

std::optional<QPointF> GuardTourMapProjectionHelper::convertGpsToMapFromAffine3(const MapReferencePoint& p1,
                                                                                const MapReferencePoint& p2,
                                                                                const MapReferencePoint& p3,
                                                                                double latitude, double longitude) {
  const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, x3 = p3.x, y3 = p3.y;
  // Twice the signed area of the pixel triangle, so it is close to 0 when the three pixels lie on
  // a line.
  const double d = x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2);
  if (std::abs(d) < kMinimumDeterminant) return std::nullopt;
  // Solves lat = a*x + b*y + c and lng = dd*x + e*y + f by Cramer's rule. Pixels (0,0), (100,0),
  // (0,100) at (10,20), (10,21), (9,20) give d = 10000, a = 0, b = -0.01, dd = 0.01, e = 0, c = 10
  // and f = 20.
  const double a = (p1.lat * (y2 - y3) + p2.lat * (y3 - y1) + p3.lat * (y1 - y2)) / d;
  const double b = (p1.lat * (x3 - x2) + p2.lat * (x1 - x3) + p3.lat * (x2 - x1)) / d;
  const double dd = (p1.lng * (y2 - y3) + p2.lng * (y3 - y1) + p3.lng * (y1 - y2)) / d;
  const double e = (p1.lng * (x3 - x2) + p2.lng * (x1 - x3) + p3.lng * (x2 - x1)) / d;
  const double c = p1.lat - a * x1 - b * y1;
  const double f = p1.lng - dd * x1 - e * y1;
  const double ae = a * e;
  const double bd = b * dd;
  const double j = ae - bd;
  // The comparison includes equality so that two zero products, where both sides are 0, are
  // refused before the division.
  if (std::abs(j) <= kRelativeJacobianBound * (std::abs(ae) + std::abs(bd))) return std::nullopt;
  // Inverts the fit. In the example above j = 0.0001, so the position 9.5, 20.25 gives x = 0.01 *
  // 0.25 / j = 25 and y = 0.01 * 0.5 / j = 50.
  const double x = (e * (latitude - c) - b * (longitude - f)) / j;
  const double y = (-dd * (latitude - c) + a * (longitude - f)) / j;
  if (!finite(x) || !finite(y)) return std::nullopt;
  return QPointF(x, y);
}

std::optional<QPointF> GuardTourMapProjectionHelper::convertGpsToMapFromTwo(const MapReferencePoint& p1,
                                                                            const MapReferencePoint& p2,
                                                                            double latitude, double longitude) {
  const double dLat = p2.lat - p1.lat;
  const double dLng = p2.lng - p1.lng;
  // Both differences are divisors below, so neither may be close to 0.
  if (std::abs(dLat) < kMinimumDeterminant || std::abs(dLng) < kMinimumDeterminant) return std::nullopt;
  // Interpolates each axis alone and extends past the points. From pixel (0,0) at 10, 20 to
  // (200,100) at 9, 21, the position 9.5, 20.25 gives x = 200 * 0.25 = 50 and y = 100 * -0.5 / -1
  // = 50.
  return QPointF(p1.x + (p2.x - p1.x) * (longitude - p1.lng) / dLng, p1.y + (p2.y - p1.y) * (latitude - p1.lat) / dLat);
}

std::optional<QList<double>> GuardTourMapProjectionHelper::parseGps(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  const QString text = value.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  QStringList parts = QString(text).replace(QStringLiteral("0x2C"), QStringLiteral(",")).split(u',');
  // The semicolon is tried on the text before replacement, and only when the comma did not give
  // two parts: "45.5;-122" is one part at first, then two.
  if (parts.size() != 2) parts = text.split(u';');
  if (parts.size() != 2) return std::nullopt;
  const std::optional<double> latitude = toReal(parts[0]);
  const std::optional<double> longitude = toReal(parts[1]);
  if (!latitude || !longitude) return std::nullopt;
  return QList<double>{*latitude, *longitude};
}

QList<MapReferencePoint> GuardTourMapProjectionHelper::parseReferencePoints(const QVariant& value) {
  QJsonValue decoded;
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) return {};
    const std::optional<QJsonValue> read = decodeStoredText(unescape(text));
    if (!read) return {};
    decoded = *read;
  } else {
    // An already decoded list skips the text layers but meets the same checks on its elements
    // below.
    decoded = QJsonValue::fromVariant(value);
  }
  if (!decoded.isArray()) return {};
  QList<MapReferencePoint> points;
  for (const QJsonValue& element : decoded.toArray()) {
    if (!element.isObject()) continue;
    const QJsonObject object = element.toObject();
    if (!object.value(QStringLiteral("point")).isObject()) continue;
    const QJsonObject pixel = object.value(QStringLiteral("point")).toObject();
    // Only a JSON true marks the pixel as empty; a missing key or another type reads as false.
    if (pixel.value(QStringLiteral("IsEmpty")).toBool(false)) continue;
    const auto either = [&pixel](const char* upper, const char* lower) {
      const QString key = QString::fromLatin1(upper);
      // The upper-case key wins whenever it is present, even if its value is unreadable; the
      // lower-case one is read only in its absence.
      return jsonReal(pixel.contains(key) ? pixel.value(key) : pixel.value(QString::fromLatin1(lower)));
    };
    const std::optional<double> x = either("X", "x");
    const std::optional<double> y = either("Y", "y");
    const std::optional<double> lat = jsonReal(object.value(QStringLiteral("ref_loc_lat")));
    const std::optional<double> lng = jsonReal(object.value(QStringLiteral("ref_loc_lng")));
    // A point missing any of its four numbers is skipped, and the others keep their order, which
    // decides the triple tried first.
    if (!x || !y || !lat || !lng) continue;
    points.append({*x, *y, *lat, *lng});
  }
  return points;
}

qint64 GuardTourCheckpointMapHelper::getNextCheckpointId(bool inOrder, const ScannedMap& statuses) {
  return inOrder ? statuses.nextCheckpointId() : ScannedMap::kNoNextCheckpoint;
}

bool GuardTourCheckpointMapHelper::isScanned(const ScannedMap& statuses, std::optional<qint64> checkpointId) {
  // The id is tested first, so an empty one gives false and is never dereferenced. Only status 1
  // counts as scanned.
  return checkpointId && statuses.value(*checkpointId) == 1;
}

QString GuardTourCheckpointMapHelper::checkpointName(const QVariantMap& point, const QString& fallback) {
  const QString name = point.value(QStringLiteral("name")).toString().trimmed();
  // A missing key reads as an empty text, so it takes the fallback just as a blank name does.
  return name.isEmpty() ? fallback : name;
}

}  // namespace gt
