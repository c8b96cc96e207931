#include "keltrin2/navigation/gesture_guard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointerEvent>
#include <QQuickWindow>
#include <QStyleHints>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>

#include "keltrin2/keyboard_wedge/window_input_guard.h"
#include "keltrin2/navigation/navigator.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcGesture, "keltrin.app.gesture")

// A popup that stands between the operator and the page: a dialog (modal, or taking the focus
// for its field), a drawer, a menu. A notice that neither takes the focus nor blocks the page (the
// toast, the snack bar) comes and goes on its own time, and is no part of what a press changed.
bool holdsTheScreen(const QObject& popup) {
  return popup.property("modal").toBool() || popup.property("focus").toBool() || popup.inherits("QQuickDrawer") ||
         popup.inherits("QQuickMenu");
}

bool isPointerEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return true;
    default:
      return false;
  }
}

// A move with no button held is the pointer hovering, no part of a press.
bool isHover(const QEvent& event) {
  return event.type() == QEvent::MouseMove && static_cast<const QMouseEvent&>(event).buttons() == Qt::NoButton;
}

bool isPress(const QPointerEvent& event) {
  return event.type() == QEvent::MouseButtonPress || event.type() == QEvent::TouchBegin;
}

// The last button or finger has gone up: the press is over.
bool endsPress(const QPointerEvent& event) {
  if (event.type() == QEvent::MouseButtonRelease) {
    return static_cast<const QMouseEvent&>(event).buttons() == Qt::NoButton;
  }
  return event.type() == QEvent::TouchEnd || event.type() == QEvent::TouchCancel;
}

// As the platform's controls measure it: along either axis, beyond the distance.
bool pastDragDistance(const QPointF& from, const QPointF& to) {
  const int distance = QGuiApplication::styleHints()->startDragDistance();
  return std::abs(to.x() - from.x()) > distance || std::abs(to.y() - from.y()) > distance;
}

}  // namespace

GestureGuard::GestureGuard(QQuickItem* parent) : QQuickItem(parent) { arrivals_.start(); }

GestureGuard::~GestureGuard() {
  if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

GestureGuard::Scene GestureGuard::sceneOf(const QQuickWindow& window) {
  Scene scene;
  scene.page = Navigator::instance().currentPageKey();
  for (const QObject* popup : WindowInputGuard::openPopups(window)) {
    if (holdsTheScreen(*popup)) scene.popups << popup;
  }
  std::sort(scene.popups.begin(), scene.popups.end());
  return scene;
}

bool GestureGuard::takesOnlyTaps(const QObject* grabber) {
  const auto* item = qobject_cast<const QQuickItem*>(grabber);
  // A pointer handler that holds a press is a drag's (DragHandler); a TapHandler keeps the drag
  // distance itself.
  if (item == nullptr) return false;
  if (item->inherits("QQuickMouseArea")) {
    // A MouseArea that keeps its moves from the views around it follows them itself (a trimmer's
    // handle); one with a drag target moves it.
    if (item->property("preventStealing").toBool()) return false;
    const auto* drag = item->property("drag").value<QObject*>();
    return drag == nullptr || drag->property("target").value<QObject*>() == nullptr;
  }
  if (item->inherits("QQuickSwipeDelegate")) {
    const auto* swipe = item->property("swipe").value<QObject*>();
    const bool swipes = swipe != nullptr && swipe->property("enabled").toBool() &&
                        (swipe->property("left").value<QObject*>() != nullptr ||
                         swipe->property("right").value<QObject*>() != nullptr ||
                         swipe->property("behind").value<QObject*>() != nullptr);
    return !swipes;
  }
  // A switch's handle follows the finger.
  if (item->inherits("QQuickSwitch") || item->inherits("QQuickSwitchDelegate")) return false;
  return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") ||
         item->inherits("QQuickMonthGrid");
}

bool GestureGuard::takesPresses(const QObject* control) {
  if (control == nullptr) return false;
  if (const auto* item = qobject_cast<const QQuickItem*>(control)) return item->isVisible() && item->isEnabled();
  // A pointer handler (a TapHandler) takes presses for the item it stands in.
  return control->property("enabled").toBool() && takesPresses(control->parent());
}

void GestureGuard::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) watch(value.window);
  QQuickItem::itemChange(change, value);
}

void GestureGuard::watch(QQuickWindow* window) {
  if (window == window_) return;
  qCDebug(lcGesture) << "Watching" << window;
  window_ = window;
  gestureStarted_ = false;
  dropping_ = false;
  travels_.clear();
  // The window's own filters come too late: the popup layer, made with the first popup, filters
  // the window's presses and hands them on itself. The application's filters see each event of
  // the window before any of them; this one looks at the window's pointer events only.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    if (window != nullptr) {
      application->installEventFilter(this);
    } else {
      application->removeEventFilter(this);
    }
  }
}

qint64 GestureGuard::sinceLastPress(quint64 stamp) const {
  // The platform's stamps tell how far apart a hand's presses were even when the program was
  // busy between them (a page being built); events made without one are timed as they arrive.
  if (stamp != 0 && lastPressStamp_ != 0 && stamp >= lastPressStamp_) return qint64(stamp - lastPressStamp_);
  return arrivals_.elapsed() - lastPressArrival_;
}

bool GestureGuard::dropsPress(const QPointerEvent& event) {
  const Scene scene = sceneOf(*window_);
  const QPointF at = event.points().isEmpty() ? QPointF() : event.points().constFirst().scenePosition();
  const bool sameGesture = gestureStarted_ &&
                           sinceLastPress(event.timestamp()) <= QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                           !pastDragDistance(lastPressAt_, at);
  const bool targetLeft = hadTarget_ && !takesPresses(target_);
  const bool drop = sameGesture && (scene != sceneAtLastPress_ || targetLeft);
  // A dropped press carries the gesture on: the third click of a triple click goes the way of
  // the second. Only a press that reaches the window starts what the next one is compared with.
  gestureStarted_ = true;
  lastPressStamp_ = event.timestamp();
  lastPressArrival_ = arrivals_.elapsed();
  lastPressAt_ = at;
  if (drop) qCDebug(lcGesture) << "A later click of a gesture that changed the screen is dropped";
  if (!drop) {
    sceneAtLastPress_ = scene;
    target_ = nullptr;
    hadTarget_ = false;
  }
  return drop;
}

void GestureGuard::followTravel(QPointerEvent& event) {
  for (const QEventPoint& point : event.points()) {
    switch (point.state()) {
      case QEventPoint::Pressed:
        travels_.insert(point.id(), Travel{point.scenePosition(), false});
        break;
      case QEventPoint::Updated:
      case QEventPoint::Stationary: {
        auto travel = travels_.find(point.id());
        if (travel != travels_.end() && pastDragDistance(travel->pressedAt, point.scenePosition())) {
          travel->dragged = true;
        }
        break;
      }
      case QEventPoint::Released: {
        // What the press went to, before its release can change anything.
        QObject* grabber = event.exclusiveGrabber(point);
        if (grabber == nullptr && !event.passiveGrabbers(point).isEmpty()) {
          grabber = event.passiveGrabbers(point).constFirst();
        }
        if (grabber != nullptr) {
          target_ = grabber;
          hadTarget_ = true;
        }
        const auto travel = travels_.constFind(point.id());
        const bool dragged = travel != travels_.cend() &&
                             (travel->dragged || pastDragDistance(travel->pressedAt, point.scenePosition()));
        travels_.remove(point.id());
        // Taken from the control before it sees the release: it is told the press was cancelled,
        // and the release reaches no control that the press did not reach.
        if (dragged && takesOnlyTaps(grabber)) {
          qCDebug(lcGesture) << "A press that slid across" << grabber << "is no tap";
          event.setExclusiveGrabber(point, nullptr);
        }
        break;
      }
      default:
        break;
    }
  }
  if (event.type() == QEvent::TouchCancel) travels_.clear();
}

bool GestureGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || !isPointerEvent(event->type()) || isHover(*event)) {
    return QQuickItem::eventFilter(watched, event);
  }
  auto& pointerEvent = static_cast<QPointerEvent&>(*event);
  if (isPress(pointerEvent)) {
    // A second button pressed during a press belongs to that press.
    const bool firstButton = event->type() != QEvent::MouseButtonPress ||
                             static_cast<QMouseEvent&>(*event).buttons() ==
                                 static_cast<QMouseEvent&>(*event).button();
    if (firstButton && !dropping_ && dropsPress(pointerEvent)) dropping_ = true;
  }
  if (dropping_) {
    if (endsPress(pointerEvent)) dropping_ = false;
    return true;
  }
  if (event->type() != QEvent::MouseButtonDblClick) followTravel(pointerEvent);
  return QQuickItem::eventFilter(watched, event);
}

void registerGestureGuardQmlType() {
  static const bool registered = [] {
    qmlRegisterType<GestureGuard>("Keltrin", 1, 0, "GestureGuard");
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace ktr
