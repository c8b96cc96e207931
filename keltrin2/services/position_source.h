#pragma once

#include <QGeoPositionInfoSource>
#include <QString>

#include <functional>
#include <memory>

namespace ktr {

// The device's position source of the program, set at start-up: Qt Positioning's default source
// (none on a desktop without a position device: location is then off), or a recorded NMEA log
// replayed at the pace of its own time stamps, for tests and for trying the map by hand.
class PositionSources {
 public:
  using Factory = std::function<std::unique_ptr<QGeoPositionInfoSource>()>;
  // Null when the program has no position source.
  static std::unique_ptr<QGeoPositionInfoSource> make();
  // An empty one offers none.
  static void setFactory(Factory factory);
  // The replay of the NMEA log at `nmeaReplayPath` when it is set, else the platform's source.
  static Factory forEnvironment(const QString& nmeaReplayPath);
};

}  // namespace ktr
