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
  // Before the first frame: the scene graph's texture atlas for small pictures is otherwise 2048 x
  // 1024 pixels, 8 MiB held for the life of the process, for the few icons of a screen; larger
  // pictures take textures of their own as they always did.
  for (const char* side : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
    if (!qEnvironmentVariableIsSet(side)) qputenv(side, "512");
  }
  vane::Engine* engine = vane::Engine::running();
  if (!engine) {
    std::cerr << "The application was started outside its engine\n";
    return;
  }
  ktr::registerApplicationQmlTypes();
  // The root's QML loads on the engine's loader thread while the start-up below opens the
  // database: each would otherwise wait for the other.
  const QUrl root(QStringLiteral("qrc:/keltrin/Main.qml"));
  vane::preloadApp(root);

  ktr::AppEnvironment environment;
  environment.preferencesFile = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                    .filePath(QStringLiteral("shared_preferences.json"));
  environment.assetsFolder = engine->assetsPath();
  environment.secureStore = engine->plugin<vane::SecureStore>();
  environment.connectivity = engine->plugin<vane::Connectivity>();
  environment.qmlEngine = &engine->qmlEngine();
  environment.window = engine->view();
  environment.showRoot = [root] { return vane::runApp(root); };
  ktr::startApplication(std::move(environment));
}
