#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace keltrin::testing {

// Runs the event loop until `done` holds or `limitMs` has passed; whether `done` holds.
template <class Predicate>
bool spinUntil(Predicate done, int limitMs = 2000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Runs the event loop for `ms`: lets background steps, posted notifications and replies run.
inline void spinFor(int ms) {
  spinUntil([] { return false; }, ms);
}

}  // namespace keltrin::testing
