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
// asked over a mode screen), a badge presented to the wedge must not become the secret: each key
// that types (and each Shift or other modifier pressed with it, as a wedge presses Shift for a
// capital) is held back from the field. Whether the keys were a wedge's run is decided once, on
// the keys' own time stamps (WedgeRun::timeOf): a key that comes more than WedgeRun::kKeyGapMs
// after the last held one shows a person's pause, and the held keys go on to the field, a moment
// late; so does an Enter that ends no wedge's run, or any other key. A wedge's keys keep coming,
// and once its Enter ends the run the held keys are dropped and the read is refused aloud. When no
// key follows for kKeyGapMs, the keys that reached the process meanwhile are handled first, each
// on its own time stamp; only if none of them decided the run are the held keys typing. The field
// never sees a badge, and a run that reached the field is never refused after the fact.
//
// An ordinary field of a screen that reads badges (a search, an incident's description, a note
// asked in a dialog over it) is kept from a badge the same way: the run is read instead of
// refused (refused over a dialog, which takes no reads), and the badge is not also typed into
// the form, nor its Enter taken for the form's. The enrolment and visitor forms keep every field
// from a badge so, their badge field included: the form puts the read into its badge field. A
// question or dialog over a screen that reads no badges (the setup, settings) keeps its field from
// a badge the same way, and the run is refused.
class KtrRawKeyboardListenerItem : public QQuickItem {
  Q_OBJECT

 public:
  explicit KtrRawKeyboardListenerItem(QQuickItem* parent = nullptr);
  ~KtrRawKeyboardListenerItem() override;

  KtrRawKeyboardListener& listener() { return listener_; }
  // Whether a badge typed now would become a read: the item watches a window and its listener
  // takes reads.
  bool takesReads() const;
  // What the hold does once WedgeRun::kKeyGapMs have passed since the last key it held. Public for
  // the tests, which cannot wait for its timer while a key is still on its way to the window.
  void holdRunsOut();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QQuickWindow* window);
  void followGuard();
  // Keys are held back from any field in a mode that reads a wedge's runs, and from any field while
  // a modal question or dialog is open.
  bool holdsKeys() const;
  void hold(const QKeyEvent& event);
  // The run the held keys belong to was typed: they go on to the field they were typed into, in
  // their order.
  void releaseHeld();
  void dropHeld();

  KtrRawKeyboardListener listener_;
  WindowInputGuard guard_;
  QPointer<QQuickWindow> window_;
  std::vector<std::unique_ptr<QKeyEvent>> held_;
  QPointer<QQuickItem> heldFor_;
  // The time stamp of the last held key (WedgeRun::timeOf).
  qint64 lastHeldMs_ = 0;
  QTimer holdTimer_;
  bool runningOut_ = false;
};

// Makes the element known to QML as Keltrin 1.0 KtrRawKeyboardListener. Once per
// process, before the root screen loads.
void registerKeyboardWedgeQmlType();

}  // namespace ktr
