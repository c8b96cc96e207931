// The application's entry point, run by the engine inside the host's view.

#include <QQuickStyle>
#include <QUrl>

#include "keltrin2/localization/localization_qml.h"
#include "vane/engine.h"

extern "C" Q_DECL_EXPORT void vane_main() {
  // Before any control is created: the style is fixed for the process once QML loads one.
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ktr::registerLocalizationQmlTypes();
  vane::runApp(QUrl(QStringLiteral("qrc:/keltrin/Main.qml")));
}
