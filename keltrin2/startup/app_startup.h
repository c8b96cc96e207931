#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace vane {
class Connectivity;
class SecureStore;
}  // namespace vane

namespace ktr {

// What the platform gives the application at start: where its preferences live, the folder of
// its assets, its secret store, its connectivity report, the QML engine of its window and the
// way to show its root.
struct AppEnvironment {
  QString preferencesFile;
  QString assetsFolder;  // empty: the running engine's
  std::shared_ptr<vane::SecureStore> secureStore;
  std::shared_ptr<vane::Connectivity> connectivity;  // none: the reader counts as offline
  QQmlEngine* qmlEngine = nullptr;
  // Loads the root (Main.qml) into the window; false when it cannot be loaded.
  std::function<bool()> showRoot;
  // Starts loading the root's QML in the background, so that it is ready by the time showRoot
  // asks for it (none: showRoot loads it all). The start-up calls it once `qmlEngine` is
  // prepared: whatever QML it loads is loaded as the window will draw it.
  std::function<void()> preloadRoot;
  // The window the root shows in. Work the first screen does not need (the main database in demo
  // mode, the database's read-only handle) waits until that screen is drawn; without a window it
  // is done at once. The window also reports when its first screen takes reads
  // (ReadyToReadReport).
  QQuickWindow* window = nullptr;
};

// How the process's windows draw, set before the first frame (the scene graph's atlas size).
void prepareWindowDrawing();

// Makes every area's C++ types and screens known to QML, before the root loads. Idempotent.
void registerApplicationQmlTypes();

// The application's start-up, in its order, inside the guarded zone: the QML engine prepared for
// the window's renderer and the root's preload, then the crash-reporting
// placeholder, the services (Model.static), the error log's database, the file log, the error
// hooks of QML and of the platform, the root with its first-route decision, device management.
//
// A failure of any step is reported as escaping the zone and ends the start-up there; the root
// is then shown with a localized notice instead of pages, never a blank window. Completes once
// the root is shown; the first-route decision goes on from there.
QCoro::Task<void> runStartup(AppEnvironment environment);
// runStartup without waiting.
void startApplication(AppEnvironment environment);

// Reports each QML error of `engine` (critical, context "vane_framework") and each critical
// message of the toolkit and the platform (critical, context "platform"); the application's own
// messages are reported where they are made. Idempotent for the platform's part.
void installErrorHooks(QQmlEngine* engine);
// Puts back the message and termination handlers the platform's hook replaced, when nothing has
// been installed over it since: for tests.
void removePlatformErrorHook();

// Runs `work` once on this thread after `window` has drawn a frame, or after `fallbackMs` when it
// draws none by then (hidden, minimized, gone); right after the current event when there is no
// window.
void runAfterFirstFrame(QQuickWindow* window, std::function<void()> work, int fallbackMs = 3000);

}  // namespace ktr
