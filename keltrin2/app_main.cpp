// The application's entry point, run by the engine inside the host's view.

#include <QQuickStyle>
#include <QUrl>

#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "vane/engine.h"

extern "C" Q_DECL_EXPORT void vane_main() {
  // Before any control is created: the style is fixed for the process once QML loads one.
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ktr::registerLocalizationQmlTypes();
  ktr::registerUiKitQmlTypes();
  if (vane::Engine* engine = vane::Engine::running()) ktr::addUiKitImageProviders(engine->qmlEngine());
  vane::runApp(QUrl(QStringLiteral("qrc:/keltrin/Main.qml")));
}
