/*
 * Makes the user search available to QML and to the navigator, and may be called more than once.
 */
#include "keltrin2/search/search_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/navigation/navigator.h"
#include "keltrin2/search/user_search_page_state.h"

// Kept outside the namespace because Q_INIT_RESOURCE does not work inside one.
static void initSearchResources() { Q_INIT_RESOURCE(search); }

namespace ktr {

void registerSearchScreens() {
  static const bool registered = [] {
    initSearchResources();
    qmlRegisterType<UserSearchPageState>("Keltrin", 1, 0, "UserSearchPageState");
    return true;
  }();
  Q_UNUSED(registered);
  Navigator::registerScreen(QStringLiteral("UserSearchPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/search/UserSearchPage.qml")));
}

}  // namespace ktr
