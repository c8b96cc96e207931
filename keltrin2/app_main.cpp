// The application's entry point, run by the engine inside the host's view.

#include <QDir>
#include <QQuickStyle>
#include <QQuickView>
#include <QStandardPaths>
#include <QUrl>

#include <iostream>

#include "keltrin2/startup/app_startup.h"
#include "vane/engine.h"
#include "vane/platform_services.h"
#include "vane/secure_store.h"

extern "C" Q_DECL_EXPORT void vane_main() {
  // Before any control is created: the style is fixed for the process once QML loads one.
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ktr::prepareWindowDrawing();
  vane::Engine* engine = vane::Engine::running();
  if (!engine) {
    std::cerr << "The application was started outside its engine\n";
    return;
  }
  ktr::registerApplicationQmlTypes();
  const QUrl root(QStringLiteral("qrc:/keltrin/Main.qml"));

  ktr::AppEnvironment environment;
  environment.preferencesFile = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                    .filePath(QStringLiteral("shared_preferences.json"));
  environment.assetsFolder = engine->assetsPath();
  environment.secureStore = engine->plugin<vane::SecureStore>();
  environment.connectivity = engine->plugin<vane::Connectivity>();
  environment.qmlEngine = &engine->qmlEngine();
  environment.window = engine->view();
  environment.showRoot = [root] { return vane::runApp(root); };
  // The root's QML loads on the engine's loader thread while the start-up opens the database:
  // each would otherwise wait for the other. The start-up starts it once the engine is ready to
  // draw it.
  environment.preloadRoot = [root] { vane::preloadApp(root); };
  ktr::startApplication(std::move(environment));
}
