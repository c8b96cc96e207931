/*
 * Serves local and UTC time from one replaceable source.
 */
#include "keltrin2/base/clock.h"

#include <utility>

namespace ktr {
namespace {

std::function<QDateTime()>& source() {
  static std::function<QDateTime()> current;
  return current;
}

// An empty std::function tests false, which is how clearing the source brings the system clock
// back.
QDateTime moment() { return source() ? source()() : QDateTime::currentDateTimeUtc(); }

}  // namespace

QDateTime Clock::now() { return moment().toLocalTime(); }

QDateTime Clock::nowUtc() { return moment().toUTC(); }

void Clock::setSource(std::function<QDateTime()> newSource) { source() = std::move(newSource); }

}  // namespace ktr
