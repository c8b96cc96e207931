#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "guard_tour_feature/bloc/guard_tour/scanned_map.h"

namespace gt {

// A pixel of a map image (x to the right, y downwards, in the image's own pixels) and the place
// on the earth it shows.
struct MapReferencePoint {
  double x = 0;
  double y = 0;
  double lat = 0;
  double lng = 0;
  friend bool operator==(const MapReferencePoint&, const MapReferencePoint&) = default;
};

// Reads the reference points of a map image and GPS texts, and projects a latitude and
// longitude onto the image's pixels. Stateless; every reading is total.
class GuardTourMapProjectionHelper {
 public:
  // The first triple of reference points (in index order) whose affine fit places the position;
  // else the two-point fit of the pair lying farthest apart on the image. None with fewer than
  // two points, or when no fit places it.
  static std::optional<QPointF> convertGpsToMap(const QList<MapReferencePoint>& points, double latitude,
                                                double longitude);
  // The affine fit of latitude and longitude over three pixels, inverted. None when the pixels
  // lie on one line, or when the fit cannot be inverted.
  static std::optional<QPointF> convertGpsToMapFromAffine3(const MapReferencePoint& p1, const MapReferencePoint& p2,
                                                           const MapReferencePoint& p3, double latitude,
                                                           double longitude);
  // x follows the longitude only and y the latitude only. None when the two points share their
  // latitude or their longitude.
  static std::optional<QPointF> convertGpsToMapFromTwo(const MapReferencePoint& p1, const MapReferencePoint& p2,
                                                       double latitude, double longitude);
  // [latitude, longitude] of "lat,lng" or "lat;lng" (blanks allowed, "0x2C" for the comma).
  static std::optional<QList<double>> parseGps(const QVariant& value);
  // The reference points of a map as the server stores them: a JSON array (possibly encoded as
  // JSON a second time, or as Base64 of its UTF-8 text) or an already decoded list. Never fails:
  // anything unreadable gives an empty list.
  static QList<MapReferencePoint> parseReferencePoints(const QVariant& value);

  // A number of a stored record: a number directly, else its text trimmed and read as a real
  // number. None for an empty, unreadable or infinite value.
  static std::optional<double> toReal(const QVariant& value);
};

// Small readings of the tour's statuses and point records the map shows.
class GuardTourCheckpointMapHelper {
 public:
  // The first unscanned checkpoint of an ordered tour, else -1.
  static qint64 getNextCheckpointId(bool inOrder, const ScannedMap& statuses);
  static bool isScanned(const ScannedMap& statuses, std::optional<qint64> checkpointId);
  // The record's name trimmed; `fallback` when it has none.
  static QString checkpointName(const QVariantMap& point, const QString& fallback);
};

}  // namespace gt
