#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWindow>

namespace keltrin::testing {

// The keys of `text` and then Enter pressed and released in `window`, as a keyboard-wedge badge
// reader types a badge.
inline void typeBadge(QWindow& window, const QString& text) {
  const auto press = [&window](int key, const QString& character) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, character);
    QCoreApplication::sendEvent(&window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, character);
    QCoreApplication::sendEvent(&window, &up);
  };
  for (const QChar character : text) press(character.toUpper().unicode(), QString(character));
  press(Qt::Key_Return, QStringLiteral("\r"));
}

}  // namespace keltrin::testing
