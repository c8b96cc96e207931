#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWindow>

#include "tools/testing/event_loop.h"

namespace keltrin::testing {

// One key pressed and released in `window`.
inline void pressKey(QWindow& window, int key, const QString& character) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, character);
  QCoreApplication::sendEvent(&window, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, character);
  QCoreApplication::sendEvent(&window, &up);
}

// The keys of `text` pressed and released in `window`, one after the other.
inline void typeKeys(QWindow& window, const QString& text) {
  for (const QChar character : text) pressKey(window, character.toUpper().unicode(), QString(character));
}

// The keys of `text` and then Enter pressed and released in `window`, as a keyboard-wedge badge
// reader types a badge: one right after the other, far quicker than a person types.
inline void typeBadge(QWindow& window, const QString& text) {
  typeKeys(window, text);
  pressKey(window, Qt::Key_Return, QStringLiteral("\r"));
}

// The keys of `text` as a person types them, without Enter: the event loop runs for `pauseMs`
// before each key, as it does between a person's key presses.
inline void typeByHand(QWindow& window, const QString& text, int pauseMs = 150) {
  for (const QChar character : text) {
    spinFor(pauseMs);
    pressKey(window, character.toUpper().unicode(), QString(character));
  }
}

// The keys of `text` and then Enter as a person types them.
inline void typeAsPerson(QWindow& window, const QString& text, int pauseMs = 150) {
  typeByHand(window, text, pauseMs);
  spinFor(pauseMs);
  pressKey(window, Qt::Key_Return, QStringLiteral("\r"));
}

}  // namespace keltrin::testing
