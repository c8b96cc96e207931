#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

class QPointerEvent;
class QQuickWindow;

namespace ktr {

// One gesture, one action, for every control of the window it stands in. The root screen holds
// one (`GestureGuard {}` in the application's root); it watches the window's pointer events
// before any item or popup gets them, and keeps two rules:
//
// - The presses of one gesture never reach what its first press opened or uncovered. A press that
//   follows the gesture's previous press within the platform's double-click interval and within
//   its drag distance is dropped, with its moves, its double click and its release, when that
//   press changed what the window shows (the Navigator's top page, or the popups that hold the
//   screen: a dialog, a drawer, a menu), or when the control it went to no longer takes presses
//   (gone, hidden, disabled: a card that closed and uncovered the page under it). A double or
//   triple click on a button that opens a page, closes a dialog or starts something thus acts
//   once, and its later clicks do not land on the page or the row beneath. Quick presses that
//   change nothing (the same key twice, a list scrolled by flicks) all go through. The toast and
//   the snack bar come and go on their own time and are no change of the screen.
// - A press that moved past the platform's drag distance is a drag or a scroll, never a tap.
//   When such a press is released while a control that takes only taps holds it (a MouseArea
//   without a drag target that does not keep its moves for itself, a button or list row, a
//   swipe row that cannot be swiped, a drop-down, a month grid), the control loses the press
//   before the release and no click comes of it. Controls that take the drag (a swipe row's
//   swipe, a list's scroll, a slider, a DragHandler's track, a switch) hold it themselves and
//   are left alone; a TapHandler already gives up a press that moves that far.
//
// Keys (a keyboard-wedge reader, a typed PIN) are never touched.
class GestureGuard : public QQuickItem {
  Q_OBJECT

 public:
  explicit GestureGuard(QQuickItem* parent = nullptr);
  ~GestureGuard() override;

  // What the window shows, as far as a press can tell: the top page's key and the popups open on
  // it (visible, not fading out), in no particular order.
  struct Scene {
    quint64 page = 0;
    QList<const QObject*> popups;
    bool operator==(const Scene& other) const = default;
  };
  static Scene sceneOf(const QQuickWindow& window);
  // A control that answers a press with a tap only, and never with a drag of its own.
  static bool takesOnlyTaps(const QObject* grabber);
  // An item or pointer handler that is still there, shown and enabled.
  static bool takesPresses(const QObject* control);

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QQuickWindow* window);
  bool dropsPress(const QPointerEvent& event);
  void followTravel(QPointerEvent& event);
  qint64 sinceLastPress(quint64 stamp) const;

  QPointer<QQuickWindow> window_;
  // The gesture so far: when and where its last press came, and what the window showed then.
  bool gestureStarted_ = false;
  quint64 lastPressStamp_ = 0;
  qint64 lastPressArrival_ = 0;
  QPointF lastPressAt_;
  Scene sceneAtLastPress_;
  // The control the gesture's last press that reached the window went to, if any.
  QPointer<QObject> target_;
  bool hadTarget_ = false;
  // A dropped press: everything up to its release is dropped with it.
  bool dropping_ = false;
  QElapsedTimer arrivals_;
  // Each pressed point's press position and whether it has gone past the drag distance.
  struct Travel {
    QPointF pressedAt;
    bool dragged = false;
  };
  QHash<int, Travel> travels_;
};

// Makes GestureGuard known to QML under `Keltrin` 1.0. Idempotent.
void registerGestureGuardQmlType();

}  // namespace ktr
