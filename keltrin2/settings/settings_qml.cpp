#include "keltrin2/settings/settings_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/navigation/navigator.h"
#include "keltrin2/settings/localization/language_selection_page_state.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initSettingsResources() { Q_INIT_RESOURCE(settings); }

namespace ktr {

void registerSettingsScreens() {
  static const bool registered = [] {
    initSettingsResources();
    qmlRegisterType<LanguageSelectionPageState>("Keltrin", 1, 0, "LanguageSelectionPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("LanguageSelectionPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/settings/LanguageSelectionPage.qml")));
}

}  // namespace ktr
