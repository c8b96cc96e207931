/*
 * Derives each form of the present moment from one microsecond reading, taken from a replaceable
 * source or else the system clock.
 */
#include "keltrin2/common/clock.h"

#include <utility>

namespace ktr {
namespace {

std::function<Clock::Microseconds()>& source() {
  static std::function<Clock::Microseconds()> current;
  return current;
}

QDateTime moment() {
  const qint64 milliseconds =
      std::chrono::floor<std::chrono::milliseconds>(Clock::nowMicroseconds()).time_since_epoch().count();
  return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

}  // namespace

QDateTime Clock::now() { return moment().toLocalTime(); }

QDateTime Clock::nowUtc() { return moment(); }

Clock::Microseconds Clock::nowMicroseconds() {
  if (source()) return source()();
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

void Clock::setSource(std::function<QDateTime()> newSource) {
  // Wrapping an empty function would leave a source that looks set and throws when called.
  if (!newSource) {
    source() = {};
    return;
  }
  source() = [moment = std::move(newSource)] {
    return Microseconds(std::chrono::milliseconds(moment().toMSecsSinceEpoch()));
  };
}

void Clock::setMicrosecondSource(std::function<Microseconds()> newSource) { source() = std::move(newSource); }

}  // namespace ktr
