/*
 * Registers the page base's types and singletons with QML. The work sits in the initialiser of a
 * function-local static, which runs on the first call and is skipped on later ones.
 */
#include "keltrin2/base/page_qml.h"

#include <QQmlEngine>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_frame_state.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/base/send_debug_activities_helper.h"
#include "keltrin2/common/qml_singleton.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initPageResources() { Q_INIT_RESOURCE(base); }

namespace ktr {

void registerPageQmlTypes() {
  static const bool registered = [] {
    initPageResources();
    // Uncreatable still lets QML name the type, as for PageFrameState's page property; an attempt
    // to instantiate it fails with this message.
    qmlRegisterUncreatableType<PageState>("Keltrin", 1, 0, "PageState",
                                          QStringLiteral("each page makes the state class of its own"));
    qmlRegisterType<PageFrameState>("Keltrin", 1, 0, "PageFrameState");
    registerProcessSingleton<GPSLocationAwayNotifier>("Keltrin", "GPSLocationAwayNotifier");
    registerProcessSingleton<SendDebugActivitiesHelper>("Keltrin", "SendDebugActivitiesHelper");
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace ktr
