#include "keltrin2/settings/settings_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/navigation/navigator.h"
#include "keltrin2/settings/error_log/error_log_page_state.h"
#include "keltrin2/settings/in_settings_dialog.h"
#include "keltrin2/settings/localization/language_selection_page_state.h"
#include "keltrin2/settings/settings_page_state.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initSettingsResources() { Q_INIT_RESOURCE(settings); }

namespace ktr {

void registerSettingsScreens() {
  static const bool registered = [] {
    initSettingsResources();
    qmlRegisterType<LanguageSelectionPageState>("Keltrin", 1, 0, "LanguageSelectionPageState");
    qmlRegisterType<SettingsPageState>("Keltrin", 1, 0, "SettingsPageState");
    qmlRegisterType<InSettingsDialogState>("Keltrin", 1, 0, "InSettingsDialogState");
    qmlRegisterType<ErrorLogPageState>("Keltrin", 1, 0, "ErrorLogPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("LanguageSelectionPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/settings/LanguageSelectionPage.qml")));
  Navigator::registerScreen(QStringLiteral("SettingsPage"), QUrl(QStringLiteral("qrc:/keltrin/settings/SettingsPage.qml")));
  Navigator::registerScreen(QStringLiteral("ErrorLogPage"), QUrl(QStringLiteral("qrc:/keltrin/settings/ErrorLogPage.qml")));
}

}  // namespace ktr
