#pragma once

#include <QLibrary>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vane/engine_project.h"
#include "vane/messenger.h"
#include "vane/plugin_registrar.h"
#include "vane/window_message.h"

class QQmlComponent;
class QQuickView;
class QScreen;

namespace vane {

// The UI engine: a QML engine, the application library it runs, the plugins registered with it
// and the channels between them. Made from an EngineProject; a ViewController gives it a view
// and starts it.
class Engine {
 public:
  // Null, with the reason in `error`, when the project's assets folder, Unicode data file or
  // application library is missing.
  static std::unique_ptr<Engine> create(const EngineProject& project, QString* error = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine whose application is running, for the application's own code (its entry point
  // takes no arguments). Null when none runs.
  static Engine* running();

  const EngineProject& project() const { return project_; }
  // The application's arguments, owned by the project for the engine's whole life.
  const std::vector<std::string>& arguments() const { return project_.entrypointArguments; }
  QString assetsPath() const;

  QQmlEngine& qmlEngine() { return *qmlEngine_; }
  Messenger& messenger() { return messenger_; }
  QQuickView* view() const { return view_; }

  // One registrar per plugin name, created on first request and kept in request order.
  PluginRegistrar& registrarForPlugin(const QString& pluginName);
  QStringList pluginNames() const;

  // The service of type `Service` that a plugin published, or null.
  template <class Service>
  std::shared_ptr<Service> plugin() const {
    for (const auto& registrar : registrars_) {
      if (auto service = registrar->service<Service>()) return service;
    }
    return nullptr;
  }

  // Lets the plugins see a top-level window message first.
  MessageResult handleTopLevelWindowMessage(void* window, const WindowMessage& message);

  // Reloads the system's fonts after the window system announced a change.
  void reloadSystemFonts();
  // Re-synchronises the engine's output streams with the process's (reopened) standard streams.
  static void resyncOutputStreams();
  // Dots per inch of a monitor in device pixels (96 when there is no screen).
  static int monitorDpi(const QScreen* screen);

  // Shows `root` (a QML component whose root is an Item) in the view; false with the QML errors
  // logged when it cannot be loaded.
  bool setRootComponent(const QUrl& root);
  // Starts loading `root` and what it imports on the QML engine's loader thread, without waiting:
  // setRootComponent then finds them loaded, or waits only for the rest. The application's own
  // start-up runs on this thread meanwhile.
  void preloadRootComponent(const QUrl& root);

 private:
  friend class ViewController;
  explicit Engine(EngineProject project);

  // Loads the application library and schedules its entry point on the event loop, so plugins
  // registered right after the view controller exists are there when the application starts.
  bool run(QQuickView* view, QString* error);
  void runEntrypoint();

  EngineProject project_;
  Messenger messenger_;
  std::unique_ptr<QQmlEngine> qmlEngine_;
  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
  QLibrary library_;
  QQuickView* view_ = nullptr;
  // Holds the loader's work of preloadRootComponent until the root is shown.
  std::unique_ptr<QQmlComponent> preloaded_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// For the application's entry point: shows the application's root in the running engine's view.
bool runApp(const QUrl& root);
// For the application's entry point: starts loading the root that runApp will show (see
// Engine::preloadRootComponent); nothing outside a running engine.
void preloadApp(const QUrl& root);

// For the application: the status the program ends with, however its event loop ends (the
// application's own quit, or the window being closed). The program returns it from main when
// set, and the loop's own status otherwise.
void setExitStatus(std::optional<int> status);
std::optional<int> exitStatus();

}  // namespace vane
