#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace keltrin::testing {

// Runs the event loop until `done` holds or `limitMs` has passed; whether `done` holds.
// The limit only bounds a failing test: a passing one returns as soon as `done` holds. It is
// generous because the whole suite runs sanitized on two busy cores, where a step that takes
// milliseconds alone can wait seconds for its turn; a test that asserts something does NOT
// happen names its own, short window.
template <class Predicate>
bool spinUntil(Predicate done, int limitMs = 30000) {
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
