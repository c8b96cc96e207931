#pragma once

#include <QPointer>
#include <QQuickItem>

#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener.h"
#include "keltrin2/keyboard_wedge/window_input_guard.h"

namespace ktr {

// The keyboard-wedge listener as a QML element that the root screen wraps around the whole
// application:
//
//   import Keltrin
//   KtrRawKeyboardListener { anchors.fill: parent; /* the application */ }
//
// It watches every key press that reaches its window, before the focused item gets it, and hands
// it to its KtrRawKeyboardListener; the key goes on to the focused item unchanged. It suspends the
// listener while its window's focus takes a secret or a modal popup is open (WindowInputGuard).
// It takes no focus of its own.
class KtrRawKeyboardListenerItem : public QQuickItem {
  Q_OBJECT

 public:
  explicit KtrRawKeyboardListenerItem(QQuickItem* parent = nullptr);

  KtrRawKeyboardListener& listener() { return listener_; }
  // Whether a badge typed now would become a read: the item watches a window and its listener
  // takes reads.
  bool takesReads() const;

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QQuickWindow* window);

  KtrRawKeyboardListener listener_;
  WindowInputGuard guard_;
  QPointer<QQuickWindow> window_;
};

// Makes the element known to QML as Keltrin 1.0 KtrRawKeyboardListener. Once per
// process, before the root screen loads.
void registerKeyboardWedgeQmlType();

}  // namespace ktr
