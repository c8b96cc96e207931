#pragma once

#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

#include <memory>
#include <vector>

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
//
// While a secret field has the focus in a scanning mode (the PIN of a live read, a password
// asked over a mode screen), a badge presented to the wedge must not become the secret: each
// digit or letter is held back from the field for WedgeRun::kKeyGapMs. A person's next key comes
// later, and the held key goes on to the field, a moment late; a wedge's keys keep coming, and
// once its Enter ends the run the held keys are dropped and the read is refused aloud. The field
// never sees a badge. An ordinary field of a screen that reads badges (a search, an incident's
// description) is kept from a badge the same way, and the run is read instead of refused: the
// badge is not also typed into the form, nor its Enter taken for the form's.
class KtrRawKeyboardListenerItem : public QQuickItem {
  Q_OBJECT

 public:
  explicit KtrRawKeyboardListenerItem(QQuickItem* parent = nullptr);
  ~KtrRawKeyboardListenerItem() override;

  KtrRawKeyboardListener& listener() { return listener_; }
  // Whether a badge typed now would become a read: the item watches a window and its listener
  // takes reads.
  bool takesReads() const;

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QQuickWindow* window);
  void followGuard();
  // Keys are held back from a field in a scanning mode: a secret one, or any while reads are taken.
  bool holdsKeys() const;
  void hold(const QKeyEvent& event);
  // The held keys go on to the field they were typed into, in their order.
  void releaseHeld();
  void dropHeld();

  KtrRawKeyboardListener listener_;
  WindowInputGuard guard_;
  QPointer<QQuickWindow> window_;
  std::vector<std::unique_ptr<QKeyEvent>> held_;
  QPointer<QQuickItem> heldFor_;
  QTimer holdTimer_;
};

// Makes the element known to QML as Keltrin 1.0 KtrRawKeyboardListener. Once per
// process, before the root screen loads.
void registerKeyboardWedgeQmlType();

}  // namespace ktr
