#include "keltrin2/setup/setup_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/navigation/navigator.h"
#include "keltrin2/setup/reader_setup_page_state.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initSetupResources() { Q_INIT_RESOURCE(setup); }

namespace ktr {

void registerSetupScreens() {
  static const bool registered = [] {
    initSetupResources();
    qmlRegisterType<ReaderSetupPageState>("Keltrin", 1, 0, "ReaderSetupPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced the page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("ReaderSetupPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/setup/ReaderSetupPage.qml")));
}

}  // namespace ktr
