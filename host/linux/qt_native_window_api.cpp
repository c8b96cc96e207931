#include "host/linux/qt_native_window_api.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cmath>

#include <xcb/xcb.h>

#include "host/core/host_window.h"
#include "vane/engine.h"

namespace host {
namespace {

void fitToScreen(QWindow* window);

// A top-level window that hands its events to the host's window procedure as messages.
class TopLevelWindow : public QWindow {
 public:
  explicit TopLevelWindow(NativeWindowApi& api) : api_(api) {}

  HostWindow* object = nullptr;
  // Events of this window being delivered right now: while one is, the window must outlive it.
  int deliveringEvents = 0;
  // Until the window manager has framed the new window, its frame's size is unknown: the first
  // window is fitted to the screen once more when it is.
  bool fitOnceFramed = false;

 protected:
  bool event(QEvent* event) override {
    // The one event that deletes the window while it is delivered: nothing of the window may be
    // touched after it, not even the counter.
    if (event->type() == QEvent::DeferredDelete) return QWindow::event(event);
    ++deliveringEvents;
    const bool handled = dispatch(event);
    --deliveringEvents;
    return handled;
  }

 private:
  bool dispatch(QEvent* event) {
    switch (event->type()) {
      case QEvent::Close:
        // The host decides: its default handling destroys the window, which ends the program.
        event->accept();
        deliver(vane::message::kClose);
        return true;
      case QEvent::Resize: {
        const bool handled = QWindow::event(event);
        deliver(vane::message::kSize);
        return handled;
      }
      case QEvent::FocusIn: {
        const bool handled = QWindow::event(event);
        deliver(vane::message::kActivate);
        return handled;
      }
      case QEvent::Expose:
      case QEvent::Move: {
        const bool handled = QWindow::event(event);
        if (fitOnceFramed && !frameMargins().isNull()) {
          fitOnceFramed = false;
          fitToScreen(this);
        }
        return handled;
      }
      default:
        return QWindow::event(event);
    }
  }

  void deliver(uint32_t id) { HostWindow::windowProcedure(api_, this, vane::WindowMessage{id, 0, 0}, nullptr); }

  NativeWindowApi& api_;
};

QWindow* asWindow(NativeHandle handle) { return static_cast<QWindow*>(handle); }

qreal ratioOf(const QWindow* window) {
  return window && window->screen() ? window->screen()->devicePixelRatio() : qreal(1);
}

QRect toQt(PixelRect rect, qreal ratio) {
  return QRect(int(std::trunc(rect.x / ratio)), int(std::trunc(rect.y / ratio)), int(std::trunc(rect.width / ratio)),
               int(std::trunc(rect.height / ratio)));
}

// A top-level window is placed by its outer frame, as the native window system places it: the
// title bar and borders a window manager adds start at the given point instead of above it (at
// (10, 10) the title bar would otherwise start above the screen). The size stays that of the
// client area, since the frame's is only known once the window manager has framed the window.
void placeTopLevel(QWindow* window, PixelRect rect) {
  const QRect geometry = toQt(rect, ratioOf(window));
  window->resize(geometry.size());
  window->setFramePosition(geometry.topLeft());
}

}  // namespace

QRect fitFrameToArea(QRect frame, QRect area) {
  if (area.isEmpty()) return frame;
  const int width = std::min(frame.width(), area.width());
  const int height = std::min(frame.height(), area.height());
  const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - width);
  const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - height);
  return QRect(x, y, width, height);
}

namespace {

// A window larger than its screen's free area (a portrait monitor, a laptop with a panel) would
// run off it, taking the controls at its far edge out of reach: the whole frame, title bar and
// borders too, is kept inside the area that panels leave free.
void fitToScreen(QWindow* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QMargins margins = window->frameMargins();
  const QRect frame = window->geometry().marginsAdded(margins);
  const QRect fitted = fitFrameToArea(frame, screen->availableGeometry());
  if (fitted == frame) return;
  window->resize(fitted.marginsRemoved(margins).size());
  window->setFramePosition(fitted.topLeft());
}

}  // namespace

bool QtNativeWindowApi::registerWindowClass(const std::u16string&) { return true; }

void QtNativeWindowApi::unregisterWindowClass(const std::u16string&) {}

int QtNativeWindowApi::monitorDpiNearest(int32_t x, int32_t y) {
  QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
  return vane::Engine::monitorDpi(screen ? screen : QGuiApplication::primaryScreen());
}

NativeHandle QtNativeWindowApi::createWindow(const std::u16string&, const std::u16string& title, PixelRect rect,
                                             HostWindow* creationParameter) {
  auto* window = new TopLevelWindow(*this);
  HostWindow::windowProcedure(*this, window, vane::WindowMessage{vane::message::kNcCreate, 0, 0}, creationParameter);
  window->setTitle(QString::fromStdU16String(title));
  placeTopLevel(window, rect);
  if (QScreen* screen = QGuiApplication::screenAt(window->framePosition())) window->setScreen(screen);
  fitToScreen(window);
  window->fitOnceFramed = true;
  window->show();
  return window;
}

void QtNativeWindowApi::destroyWindow(NativeHandle handle) {
  QPointer<QWindow> window = asWindow(handle);
  if (!window) return;
  // As on the native window system, the window hears of its end while it still exists.
  HostWindow::windowProcedure(*this, handle, vane::WindowMessage{vane::message::kDestroy, 0, 0}, nullptr);
  if (!window) return;
  auto* topLevel = dynamic_cast<TopLevelWindow*>(window.data());
  if (topLevel) topLevel->object = nullptr;
  window->destroy();
  if (topLevel && topLevel->deliveringEvents > 0) {
    window->deleteLater();
  } else {
    delete window.data();
  }
}

void QtNativeWindowApi::setUserData(NativeHandle window, HostWindow* object) {
  if (auto* topLevel = dynamic_cast<TopLevelWindow*>(asWindow(window))) topLevel->object = object;
}

HostWindow* QtNativeWindowApi::userData(NativeHandle window) {
  auto* topLevel = dynamic_cast<TopLevelWindow*>(asWindow(window));
  return topLevel ? topLevel->object : nullptr;
}

void QtNativeWindowApi::enableNonClientDpiScaling(NativeHandle) {}

PixelRect QtNativeWindowApi::clientBounds(NativeHandle handle) {
  const QWindow* window = asWindow(handle);
  if (!window) return {};
  const qreal ratio = ratioOf(window);
  return {0, 0, int32_t(std::lround(window->width() * ratio)), int32_t(std::lround(window->height() * ratio))};
}

void QtNativeWindowApi::setParent(NativeHandle child, NativeHandle parent) {
  QWindow* content = asWindow(child);
  content->setParent(asWindow(parent));
  // Child windows of the native window system are visible with their parent.
  content->setVisible(true);
}

void QtNativeWindowApi::moveWindow(NativeHandle handle, PixelRect rect) {
  QWindow* window = asWindow(handle);
  window->setGeometry(toQt(rect, ratioOf(window)));
}

void QtNativeWindowApi::setWindowPosition(NativeHandle handle, PixelRect rect) {
  placeTopLevel(asWindow(handle), rect);
}

void QtNativeWindowApi::setFocus(NativeHandle handle) {
  QWindow* window = asWindow(handle);
  // The host hands the keyboard on to the view inside its own window, once that window is
  // active. On X11, requestActivate() dates its request with the last event time Qt saw, which
  // can be older than the window manager's own focus change; the server then ignores it and the
  // keys stay with the top-level window, where nothing reads them (a badge read would be lost).
  // Within a window that already has the focus, "now" is the right time.
  QWindow* topLevel = window->parent();
  // Other platforms answer for X11 too (offscreen does, without a connection).
  auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                  ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                  : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection && topLevel && topLevel->isActive() && window->isVisible()) {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
    xcb_flush(connection);
    return;
  }
  window->requestActivate();
}

void QtNativeWindowApi::postQuitMessage(int exitCode) {
  // Queued like the native quit message, so it also ends a loop that has not started yet.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

intptr_t QtNativeWindowApi::defaultWindowProcedure(NativeHandle window, const vane::WindowMessage& message) {
  if (message.id == vane::message::kClose) destroyWindow(window);
  return 0;
}

}  // namespace host
