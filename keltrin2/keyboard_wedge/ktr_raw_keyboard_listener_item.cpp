#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener_item.h"

#include <QKeyEvent>
#include <QQuickWindow>
#include <QtQml/qqml.h>

namespace ktr {

KtrRawKeyboardListenerItem::KtrRawKeyboardListenerItem(QQuickItem* parent) : QQuickItem(parent) {
  connect(&guard_, &WindowInputGuard::blockedChanged, &listener_, &KtrRawKeyboardListener::setSuspended);
}

bool KtrRawKeyboardListenerItem::takesReads() const { return !window_.isNull() && listener_.takesReads(); }

void KtrRawKeyboardListenerItem::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) watch(value.window);
  QQuickItem::itemChange(change, value);
}

void KtrRawKeyboardListenerItem::watch(QQuickWindow* window) {
  if (window == window_) return;
  if (window_ != nullptr) window_->removeEventFilter(this);
  window_ = window;
  if (window != nullptr) window->installEventFilter(this);
  guard_.setWindow(window);
}

bool KtrRawKeyboardListenerItem::eventFilter(QObject* watched, QEvent* event) {
  // The window hands a key on to its focused item itself: watching the window alone sees each
  // key once.
  if (watched == window_ && event->type() == QEvent::KeyPress) listener_.processKeyEvent(*static_cast<QKeyEvent*>(event));
  return QQuickItem::eventFilter(watched, event);
}

void registerKeyboardWedgeQmlType() {
  qmlRegisterType<KtrRawKeyboardListenerItem>("Keltrin", 1, 0, "KtrRawKeyboardListener");
}

}  // namespace ktr
