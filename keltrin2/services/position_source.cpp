/*
 * Holds the program's position factory in one static slot and builds the two kinds of factory that
 * can fill it. forEnvironment() only returns a factory; it takes setFactory() to put it in the
 * slot, and make() then runs it anew at each call.
 */
#include "keltrin2/services/position_source.h"

#include <QFile>
#include <QLoggingCategory>
#include <QNmeaPositionInfoSource>

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcPosition, "keltrin.services.position")

PositionSources::Factory& positionFactory() {
  static PositionSources::Factory instance;
  return instance;
}

}  // namespace

std::unique_ptr<QGeoPositionInfoSource> PositionSources::make() { return positionFactory() ? positionFactory()() : nullptr; }

void PositionSources::setFactory(Factory make) { positionFactory() = std::move(make); }

PositionSources::Factory PositionSources::forEnvironment(const QString& nmeaReplayPath) {
  if (nmeaReplayPath.isEmpty()) {
    return []() -> std::unique_ptr<QGeoPositionInfoSource> {
      std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
      if (!source) qCInfo(lcPosition) << "No position source on this device: location is off";
      return source;
    };
  }
  // The path is captured by value because the factory outlives this call, and the file is opened
  // only when a source is made.
  return [nmeaReplayPath]() -> std::unique_ptr<QGeoPositionInfoSource> {
    auto source = std::make_unique<QNmeaPositionInfoSource>(QNmeaPositionInfoSource::SimulationMode);
    // The source is the file's parent, so the log lives as long as its reader and is freed with it
    // on the early return.
    auto* log = new QFile(nmeaReplayPath, source.get());
    if (!log->open(QIODevice::ReadOnly)) {
      qCWarning(lcPosition).noquote() << "The NMEA log cannot be read:" << nmeaReplayPath << log->errorString();
      return nullptr;
    }
    source->setDevice(log);
    return source;
  };
}

}  // namespace ktr
