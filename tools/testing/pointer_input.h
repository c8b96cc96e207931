#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointF>
#include <QWindow>

#include "tools/testing/event_loop.h"

namespace keltrin::testing {

// The left mouse button as a person's hand moves it in `window`, each event stamped with the time
// it is sent, as the platform stamps them: what a view or a control reads of a gesture (its
// distance over time, who took the press) is what it reads of a real one.
class MouseHand {
 public:
  explicit MouseHand(QWindow& window) : window_(window) {}

  void press(QPointF at) {
    at_ = at;
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  }
  // To `to` in `steps` moves, the event loop running `stepMs` between them, as a hand's moves
  // come a frame or so apart.
  void moveTo(QPointF to, int steps = 10, int stepMs = 16) {
    const QPointF from = at_;
    for (int step = 1; step <= steps; ++step) {
      spinFor(stepMs);
      at_ = from + (to - from) * (qreal(step) / steps);
      send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    }
  }
  void release() {
    spinFor(16);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
  }

  // A press and a move of `by` in several steps, then the release: a drag or a swipe.
  void drag(QPointF from, QPointF by, int steps = 10) {
    press(from);
    moveTo(from + by, steps);
    release();
  }
  // A press and a release where it was pressed, a tenth of a second apart: a tap.
  void tap(QPointF at) {
    press(at);
    spinFor(100);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
  }
  // `count` clicks at `at`, `gapMs` from each release to the next press, as a hand's double or
  // triple click comes from the platform: each press is released at once, and a press that
  // follows a click within the double-click interval is followed by the double click the
  // platform adds (the second of each pair; the third press of a triple click is a plain one).
  void clicks(QPointF at, int count, int gapMs = 80) {
    at_ = at;
    for (int click = 0; click < count; ++click) {
      if (click > 0) spinFor(gapMs);
      send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
      if (click % 2 == 1) send(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
      spinFor(8);
      send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    }
  }

 private:
  void send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at_, window_.mapToGlobal(at_), button, buttons, Qt::NoModifier);
    // One clock for every hand of the process, so that time never runs back between gestures;
    // its stamps stand well apart from those of unstamped events.
    static const QElapsedTimer clock = [] {
      QElapsedTimer started;
      started.start();
      return started;
    }();
    event.setTimestamp(kFirstStampMs + quint64(clock.elapsed()));
    QCoreApplication::sendEvent(&window_, &event);
  }

  static constexpr quint64 kFirstStampMs = 2'000'000'000;
  QWindow& window_;
  QPointF at_;
};

}  // namespace keltrin::testing
