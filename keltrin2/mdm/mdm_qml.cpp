#include "keltrin2/mdm/mdm_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/mdm/approval_waiting_page_state.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/mdm/mdm_command_router.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initMdmResources() { Q_INIT_RESOURCE(mdm); }

namespace ktr {

void registerMdmScreens() {
  static const bool registered = [] {
    initMdmResources();
    qmlRegisterType<ApprovalWaitingPageState>("Keltrin", 1, 0, "ApprovalWaitingPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("ApprovalWaitingPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/mdm/ApprovalWaitingPage.qml")));
}

void installDeviceManagement() {
  MdmBridge::instance().setCollaborators({});
  NavigationHooks::instance().ensureMdmServiceStarted = [] { return MdmBridge::instance().ensureMdmServiceStarted(); };
  // Started for each frame without waiting: several commands may run at once.
  NavigationHooks::instance().handleCommandFrame = [](const QJsonObject& frame) {
    detach(MdmCommandRouter::instance().handleFrameObject(frame));
  };
}

}  // namespace ktr

namespace ktr {

QCoro::Task<void> startDeviceManagement() {
  QCoro::Task<void> starting = MdmBridge::instance().init();
  co_await std::move(starting);
}

}  // namespace ktr
