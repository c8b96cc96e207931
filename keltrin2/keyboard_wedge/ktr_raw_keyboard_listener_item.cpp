#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener_item.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <algorithm>
#include <utility>

namespace ktr {
namespace {

bool isModifier(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
      return true;
    default:
      return false;
  }
}

// The keys a wedge's run may be made of: those that type a character, and the modifiers pressed
// for them (Shift for a capital), which type nothing by themselves. The numeric keypad's keys and
// a held key's repeats are never a wedge's.
bool mayBeOfARun(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat() || (event.modifiers() & Qt::KeypadModifier)) {
    return false;
  }
  if (isModifier(event.key())) return true;
  const QString text = event.text();
  return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
}

}  // namespace

KtrRawKeyboardListenerItem::KtrRawKeyboardListenerItem(QQuickItem* parent) : QQuickItem(parent) {
  connect(&guard_, &WindowInputGuard::stateChanged, this, &KtrRawKeyboardListenerItem::followGuard);
  listener_.setTextFocusProbe([this] { return guard_.textFocused(); });
  holdTimer_.setSingleShot(true);
  // Never sooner: by then at least as long has passed on the keys' own clock.
  holdTimer_.setTimerType(Qt::PreciseTimer);
  holdTimer_.setInterval(int(WedgeRun::kKeyGapMs));
  connect(&holdTimer_, &QTimer::timeout, this, &KtrRawKeyboardListenerItem::holdRunsOut);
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
  listener_.setDialogOpen(guard_.modalPopupOpen());
  listener_.setSuspension(guard_.secretFocused()    ? Suspension::secret
                          : guard_.modalPopupOpen() ? Suspension::dialog
                                                    : Suspension::none);
  // The secret field went (or the focus left it): what was held for it goes on to it now.
  if (!guard_.secretFocused()) releaseHeld();
}

bool KtrRawKeyboardListenerItem::holdsKeys() const {
  // A question or dialog refuses a wedge's run over any screen, and keeps it out of its field.
  if (window_ == nullptr ||
      (!KtrRawKeyboardListener::readsRuns(listener_.currentMode()) && !guard_.modalPopupOpen())) {
    return false;
  }
  // A secret field's, and an ordinary one's, a dialog's included: a wedge's run typed into a
  // dialog is refused, and must not stay in its field either.
  return guard_.secretFocused() || guard_.textFocused();
}

bool KtrRawKeyboardListenerItem::eventFilter(QObject* watched, QEvent* event) {
  // The window hands a key on to its focused item itself: watching the window alone sees each
  // key once.
  if (watched != window_ || event->type() != QEvent::KeyPress) return QQuickItem::eventFilter(watched, event);
  const auto& key = *static_cast<QKeyEvent*>(event);
  // The key is judged on the window as it is now: a dialog that began to fade out holds no more
  // reads, and no change of the popups may have gone unseen.
  guard_.update();
  // A person's pause since the last held key: those keys were typed. Decided before the listener
  // hears this key, which may start a run of its own.
  if (!held_.empty() && WedgeRun::timeOf(key) - lastHeldMs_ > WedgeRun::kKeyGapMs) releaseHeld();
  const bool holding = holdsKeys() && mayBeOfARun(key);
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

void KtrRawKeyboardListenerItem::holdRunsOut() {
  holdTimer_.stop();
  if (held_.empty() || runningOut_) return;
  // A key typed within the run may have reached the process and still wait to be handled (the
  // thread was busy meanwhile): it is handled first and judged on its own time stamp, so that an
  // Enter that makes the run a read is not heard after its keys were let into the field.
  const QPointer<KtrRawKeyboardListenerItem> self(this);
  runningOut_ = true;
  QCoreApplication::processEvents();
  if (self.isNull()) return;
  runningOut_ = false;
  // Decided meanwhile (read, refused or typed), or the run went on and is held again.
  if (held_.empty() || holdTimer_.isActive()) return;
  releaseHeld();
}

void KtrRawKeyboardListenerItem::hold(const QKeyEvent& event) {
  if (held_.empty()) heldFor_ = window_ != nullptr ? window_->activeFocusItem() : nullptr;
  held_.emplace_back(event.clone());
  lastHeldMs_ = WedgeRun::timeOf(event);
  holdTimer_.start();
}

void KtrRawKeyboardListenerItem::releaseHeld() {
  holdTimer_.stop();
  if (held_.empty()) {
    heldFor_ = nullptr;
    return;
  }
  // Once its keys are in the field the run was typing, whatever Enter follows.
  listener_.runWasTyped();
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
