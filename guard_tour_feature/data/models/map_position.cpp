/*
 * Turns positions into text and back while keeping the stored range. The constructor normalises
 * both numbers, so a position read by fromText obeys the same bounds as one built directly:
 * "95,190" becomes latitude 90 and longitude -170. toText writes through shortestNumberText, and
 * fromText can read that form again.
 */
#include "guard_tour_feature/data/models/map_position.h"

#include <QStringList>
#include <QVariantList>

#include <charconv>
#include <cmath>

#include "guard_tour_feature/data/models/base_model.h"

namespace gt {
namespace {

double clampLatitude(double latitude) {
  if (latitude < -90.0) return -90.0;
  if (latitude > 90.0) return 90.0;
  return latitude;
}

double wrapLongitude(double longitude) {
  // A longitude already in range is returned untouched, which spares it rounding. Otherwise 190
  // gives fmod(370, 360) = 10, then -170, and 180 itself becomes -180.
  if (longitude >= -180.0 && longitude < 180.0) return longitude;
  double shifted = std::fmod(longitude + 180.0, 360.0);
  // fmod keeps the sign of its first operand: -190 gives -10, raised to 350, then 170.
  if (shifted < 0) shifted += 360.0;
  return shifted - 180.0;
}

}  // namespace

MapPosition::MapPosition(double latitude, double longitude)
    : latitude_(clampLatitude(latitude)), longitude_(wrapLongitude(longitude)) {}

QString shortestNumberText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, result.ptr - buffer);
  // An exponent form such as "1e+22" has no point either, and ".0" after it would make it
  // unreadable.
  if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
    text += QStringLiteral(".0");
  }
  return text;
}

QString MapPosition::toText() const {
  return shortestNumberText(latitude_) + QLatin1Char(',') + shortestNumberText(longitude_);
}

QVariant MapPosition::toVariant() const { return QVariantList{latitude_, longitude_}; }

std::optional<MapPosition> MapPosition::fromText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QStringList parts = trimmed.split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  const std::optional<double> latitude = BaseModel::parseDouble(parts.at(0).trimmed());
  const std::optional<double> longitude = BaseModel::parseDouble(parts.at(1).trimmed());
  if (!latitude || !longitude) return std::nullopt;
  return MapPosition(*latitude, *longitude);
}

}  // namespace gt
