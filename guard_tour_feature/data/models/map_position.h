#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace gt {

// A point on the earth as the guard-tour records keep it: latitude held between -90 and 90,
// longitude wrapped into [-180, 180). Both are normalised when the position is made, so equal
// places compare equal however the server wrote them.
class MapPosition {
 public:
  MapPosition(double latitude, double longitude);

  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }

  // "latitude,longitude", each in the shortest decimal form that reads back to the same number,
  // a whole number keeping ".0": 45.5 and -122 give "45.5,-122.0".
  QString toText() const;
  // As a property of a record: the two numbers in a list.
  QVariant toVariant() const;

  // The position of a text "latitude,longitude" (blanks around either number allowed); none
  // unless it splits at "," into exactly two numbers.
  static std::optional<MapPosition> fromText(const QString& text);

  friend bool operator==(const MapPosition&, const MapPosition&) = default;

 private:
  double latitude_;
  double longitude_;
};

// The shortest decimal text of `value` that reads back to it, a whole number keeping ".0".
QString shortestNumberText(double value);

}  // namespace gt
