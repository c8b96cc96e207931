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

// One key pressed and released in `window` as X11 delivers a key that a USB keyboard types with
// Shift (a keyboard-wedge reader's capital): Shift's press, which types nothing; the key's press
// and release with Shift held and the text it types; Shift's release. A modifier's event carries
// the modifiers from before it, as the platform hands them on.
inline void pressShifted(QWindow& window, int key, const QString& character) {
  QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &shiftDown);
  QKeyEvent down(QEvent::KeyPress, key, Qt::ShiftModifier, character);
  QCoreApplication::sendEvent(&window, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::ShiftModifier, character);
  QCoreApplication::sendEvent(&window, &up);
  QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&window, &shiftUp);
}

// The keys of `text` and then Enter as a USB keyboard-wedge reader types them: one right after the
// other, each capital with its own Shift press (pressShifted).
inline void typeBadgeAsUsbWedge(QWindow& window, const QString& text) {
  for (const QChar character : text) {
    if (character.isUpper()) {
      pressShifted(window, character.unicode(), QString(character));
    } else {
      pressKey(window, character.toUpper().unicode(), QString(character));
    }
  }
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

// The keys of `text` ("\n" is Enter) pressed and released in `window` with the time stamps the
// platform gives keys: the first at `timeMs`, each next one `stepMs` later, however long handling
// them takes. 15 ms apart they are a keyboard-wedge reader's, 150 ms apart a person's, on a
// machine as loaded as may be. `timeMs` is left at the time of the next key. Stamps from
// 1,000,000,000 on stand well apart from unstamped keys, which count on the process's own clock.
inline void typeStamped(QWindow& window, const QString& text, quint64& timeMs, int stepMs) {
  for (const QChar character : text) {
    const bool enter = character == u'\n';
    const int key = enter ? int(Qt::Key_Return) : character.toUpper().unicode();
    const QString typed = enter ? QStringLiteral("\r") : QString(character);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, typed);
    down.setTimestamp(timeMs);
    QCoreApplication::sendEvent(&window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, typed);
    up.setTimestamp(timeMs + 1);
    QCoreApplication::sendEvent(&window, &up);
    timeMs += quint64(stepMs);
  }
}

// The keys of `text` and then Enter as a person types them.
inline void typeAsPerson(QWindow& window, const QString& text, int pauseMs = 150) {
  typeByHand(window, text, pauseMs);
  spinFor(pauseMs);
  pressKey(window, Qt::Key_Return, QStringLiteral("\r"));
}

}  // namespace keltrin::testing
