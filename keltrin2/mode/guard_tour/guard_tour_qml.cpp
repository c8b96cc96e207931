/*
 * Prepares the guard-tour pages for QML: it initialises the compiled-in resources, registers the
 * page states and the shared colour and toast objects under the Keltrin module, and gives the
 * Navigator a URL for each screen name.
 */
#include "keltrin2/mode/guard_tour/guard_tour_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "guard_tour_feature/helpers/toast_helper.h"
#include "guard_tour_feature/presentation/gt_theme.h"
#include "guard_tour_feature/presentation/guard_tour_qml.h"
#include "keltrin2/common/qml_singleton.h"
#include "keltrin2/mode/guard_tour/guard_tour_mode_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"
#include "keltrin2/mode/guard_tour/point_options_state.h"
#include "keltrin2/mode/guard_tour/qr_scan_page_state.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initGuardTourModeResources() { Q_INIT_RESOURCE(guard_tour); }

namespace ktr {

void registerGuardTourScreens() {
  // The initialiser of a function-local static runs once, on the first call, so a later call skips
  // the resources and the type registrations.
  static const bool registered = [] {
    initGuardTourModeResources();
    gt::initGuardTourQmlResources();
    qRegisterMetaType<GuardTourScreenArgument>();
    qmlRegisterType<GuardTourViewOverrideState>("Keltrin", 1, 0, "GuardTourViewOverrideState");
    qmlRegisterType<CheckpointViewOverrideState>("Keltrin", 1, 0, "CheckpointViewOverrideState");
    qmlRegisterType<GuardTourPointsViewState>("Keltrin", 1, 0, "GuardTourPointsViewState");
    qmlRegisterType<GuardTourPointOptionsState>("Keltrin", 1, 0, "GuardTourPointOptionsState");
    qmlRegisterType<GuardTourQRScanPageState>("Keltrin", 1, 0, "GuardTourQRScanPageState");
    registerProcessSingleton<gt::GtTheme>("Keltrin", "GtTheme");
    registerProcessSingleton<gt::ToastHelper>("Keltrin", "GuardTourToasts");
    return true;
  }();
  Q_UNUSED(registered);
  for (const char* screen :
       {"GuardTourViewOverride", "CheckpointViewOverride", "GuardTourPointsView", "GuardTourPointOptionsView",
        "GuardTourQRScanPage"}) {
    // This name is both the Navigator's key and the QML file's base name, so the two must match to
    // the letter: CheckpointViewOverride gives
    // qrc:/keltrin/mode/guard_tour/CheckpointViewOverride.qml.
    const QString name = QString::fromLatin1(screen);
    Navigator::registerScreen(name, QUrl(QStringLiteral("qrc:/keltrin/mode/guard_tour/") + name + QStringLiteral(".qml")));
  }
}

}  // namespace ktr
