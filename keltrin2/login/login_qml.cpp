#include "keltrin2/login/login_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/login/credential_validation_page_state.h"
#include "keltrin2/login/lock_screen_page_state.h"
#include "keltrin2/login/login_page_state.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initLoginResources() { Q_INIT_RESOURCE(login); }

namespace ktr {

void registerLoginScreens() {
  static const bool registered = [] {
    initLoginResources();
    qmlRegisterType<LoginPageState>("Keltrin", 1, 0, "LoginPageState");
    qmlRegisterType<LockScreenPageState>("Keltrin", 1, 0, "LockScreenPageState");
    qmlRegisterType<CredentialValidationPageState>("Keltrin", 1, 0, "CredentialValidationPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  for (const char* screen : {"LoginPage", "LockScreenPage", "CredentialValidationPage"}) {
    const QString name = QString::fromLatin1(screen);
    Navigator::registerScreen(name, QUrl(QStringLiteral("qrc:/keltrin/login/") + name + QStringLiteral(".qml")));
  }
}

}  // namespace ktr
