#include "keltrin2/localization/localization_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/common/qml_singleton.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/localization_resources.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initCompiledInResources() { Q_INIT_RESOURCE(localization); }

namespace ktr {

void initLocalizationResources() { initCompiledInResources(); }

void registerLocalizationQmlTypes() {
  static const bool registered = [] {
    initLocalizationResources();
    registerProcessSingleton<AppLocalizations>("Keltrin", "AppLocalizations");
    // Tr.qml reaches it here: importing Keltrin from a file that Keltrin itself registers is a
    // cycle to the QML engine.
    registerProcessSingleton<AppLocalizations>("Keltrin.Localization", "AppLocalizations");
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/keltrin/localization/Tr.qml")), "Keltrin", 1, 0, "Tr");
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace ktr
