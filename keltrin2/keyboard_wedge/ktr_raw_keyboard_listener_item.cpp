#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener_item.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <utility>

namespace ktr {
namespace {

// The keys a wedge types a badge with, as the listener collects them.
bool isBadgeCharacter(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat() || (event.modifiers() & Qt::KeypadModifier)) {
    return false;
  }
  const int key = event.key();
  return (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z);
}

}  // namespace

KtrRawKeyboardListenerItem::KtrRawKeyboardListenerItem(QQuickItem* parent) : QQuickItem(parent) {
  connect(&guard_, &WindowInputGuard::stateChanged, this, &KtrRawKeyboardListenerItem::followGuard);
  listener_.setTextFocusProbe([this] { return guard_.textFocused(); });
  holdTimer_.setSingleShot(true);
  holdTimer_.setInterval(int(WedgeRun::kKeyGapMs));
  connect(&holdTimer_, &QTimer::timeout, this, &KtrRawKeyboardListenerItem::releaseHeld);
}

KtrRawKeyboardListenerItem::~KtrRawKeyboardListenerItem() {
  holdTimer_.stop();
  if (window_ != nullptr) window_->removeEventFilter(this);
}

bool KtrRawKeyboardListenerItem::takesReads() const { return !window_.isNull() && listener_.takesReads(); }

void KtrRawKeyboardListenerItem::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) watch(value.window);
  QQuickItem::itemChange(change, value);
}

void KtrRawKeyboardListenerItem::watch(QQuickWindow* window) {
  if (window == window_) return;
  releaseHeld();
  if (window_ != nullptr) window_->removeEventFilter(this);
  window_ = window;
  if (window != nullptr) window->installEventFilter(this);
  guard_.setWindow(window);
  followGuard();
}

void KtrRawKeyboardListenerItem::followGuard() {
  using Suspension = KtrRawKeyboardListener::Suspension;
  listener_.setSuspension(guard_.secretFocused()    ? Suspension::secret
                          : guard_.modalPopupOpen() ? Suspension::dialog
                                                    : Suspension::none);
  // The secret field went (or the focus left it): what was held for it goes on to it now.
  if (!guard_.secretFocused()) releaseHeld();
}

bool KtrRawKeyboardListenerItem::holdsKeys() const {
  if (window_ == nullptr || !KtrRawKeyboardListener::isScanningMode(listener_.currentMode())) return false;
  // A secret field's, always; an ordinary field's while its badges are read (over a modal dialog
  // the keys go on to the dialog's field as typed).
  return guard_.secretFocused() || (guard_.textFocused() && !guard_.modalPopupOpen());
}

bool KtrRawKeyboardListenerItem::eventFilter(QObject* watched, QEvent* event) {
  // The window hands a key on to its focused item itself: watching the window alone sees each
  // key once.
  if (watched != window_ || event->type() != QEvent::KeyPress) return QQuickItem::eventFilter(watched, event);
  const auto& key = *static_cast<QKeyEvent*>(event);
  const bool holding = holdsKeys() && isBadgeCharacter(key);
  if (listener_.processKeyEvent(key)) {
    // A wedge's run, read or refused: nothing of it reaches the field, not even its Enter.
    dropHeld();
    return true;
  }
  if (holding) {
    hold(key);
    return true;
  }
  // Any other key: what was held goes first, in order.
  releaseHeld();
  return QQuickItem::eventFilter(watched, event);
}

void KtrRawKeyboardListenerItem::hold(const QKeyEvent& event) {
  if (held_.empty()) heldFor_ = window_ != nullptr ? window_->activeFocusItem() : nullptr;
  held_.emplace_back(event.clone());
  holdTimer_.start();
}

void KtrRawKeyboardListenerItem::releaseHeld() {
  holdTimer_.stop();
  std::vector<std::unique_ptr<QKeyEvent>> keys = std::exchange(held_, {});
  // Straight to the field, past the window and this filter.
  for (const std::unique_ptr<QKeyEvent>& key : keys) {
    if (heldFor_.isNull()) break;
    QCoreApplication::sendEvent(heldFor_, key.get());
  }
  heldFor_ = nullptr;
}

void KtrRawKeyboardListenerItem::dropHeld() {
  holdTimer_.stop();
  held_.clear();
  heldFor_ = nullptr;
}

void registerKeyboardWedgeQmlType() {
  qmlRegisterType<KtrRawKeyboardListenerItem>("Keltrin", 1, 0, "KtrRawKeyboardListener");
}

}  // namespace ktr
