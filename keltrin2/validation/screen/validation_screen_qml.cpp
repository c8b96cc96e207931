/*
 * Makes the validation result screen available to the rest of the program. One call loads its
 * resources, registers the QML types, tells the Navigator where the page lies and that it is to be
 * kept, and installs the factory through which the page base obtains its deferred validator.
 */
#include "keltrin2/validation/screen/validation_screen_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/badge_layout/badge_painter.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/validation/screen/ondrel_validation_loading_state.h"
#include "keltrin2/validation/deferred_entry_exit_validation.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initValidationScreenResources() { Q_INIT_RESOURCE(validation_screen); }

namespace ktr {

void registerValidationScreen() {
  // The initializer of a local static runs once, so resources and types are registered a single
  // time. The lines after it run on each call and set the same values again.
  static const bool registered = [] {
    initValidationScreenResources();
    qmlRegisterType<UserValidationPageState>("Keltrin", 1, 0, "UserValidationPageState");
    qmlRegisterType<OndrelValidationLoadingState>("Keltrin", 1, 0, "OndrelValidationLoadingState");
    qmlRegisterType<BadgeView>("Keltrin", 1, 0, "BadgeView");
    qmlRegisterUncreatableType<BadgeLayoutData>("Keltrin", 1, 0, "BadgeLayoutData", QStringLiteral("made by the result screen"));
    return true;
  }();
  Q_UNUSED(registered);
  Navigator::registerScreen(QStringLiteral("UserValidationPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/validation/UserValidationPage.qml")));
  // A page for every read: built once, and shown again with each read's own state.
  Navigator::keepPagesOf(QStringLiteral("UserValidationPage"));
  // Each call of the hook makes a new validator for the mode it is given.
  PageHooks::instance().makeDeferredValidation = [](Mode mode) -> std::shared_ptr<DeferredEntryExitValidator> {
    return std::make_shared<DeferredEntryExitValidation>(mode);
  };
}

}  // namespace ktr
