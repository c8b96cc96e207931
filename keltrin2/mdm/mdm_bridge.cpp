/*
 * Joins the application to a native device-management side over method channels. MdmBridge::init
 * installs the handler, asks whether a reset was requested earlier, and either performs it or goes
 * on to the service start. An incoming call passes through handleCall into a detached coroutine,
 * which picks the work by method name and answers once that step returns. The rest of the
 * application is reached through replaceable collaborators, which must be filled in before a call
 * is handled; init does this if nobody has. Two flags, kept across suspensions, stop a second
 * start-up and overlapping native resets.
 */
#include "keltrin2/mdm/mdm_bridge.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <qcoro/qcorofuture.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/helpers/platform_channels.h"
#include "keltrin2/mdm/mdm_headless_approval_router.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/server_link/sync_manager.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/websocket_service.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcMdmBridge, "keltrin.app.mdm.bridge")

// Every awaited call is held in a named task before the co_await: GCC 12 destroys the temporaries
// of a co_await operand (argument copies, nested tasks) while the awaited coroutine still runs.
namespace {

// One drawn frame at 60 Hz: the bridge looks again once the window has had a chance to draw.
constexpr std::chrono::milliseconds kFrame{16};

// Prefers the readable message; the error code stands in when the message is empty, so a log line
// still names something.
QString errorText(const vane::MethodResponse& response) {
  return response.errorMessage.isEmpty() ? response.errorCode : response.errorMessage;
}

}  // namespace

// --- MdmService --------------------------------------------------------------------------------

MdmService& MdmService::instance() {
  static MdmService service;
  return service;
}

QCoro::Task<QString> MdmService::getProvisionedCertSha1(QString url) {
  Q_UNUSED(url);
  co_return QString();
}

QCoro::Task<bool> MdmService::stopMDMService() { co_return true; }

QCoro::Task<void> MdmService::clearLastApprovalPayload() { co_return; }

// --- ApprovalSocketArguments -------------------------------------------------------------------

ApprovalSocketArguments ApprovalSocketArguments::from(const QVariant& arguments) {
  // A value that is not a map converts to an empty one, so the texts stay empty and the port and
  // TLS flag stay unset instead of the parse failing.
  const QVariantMap map = arguments.toMap();
  ApprovalSocketArguments parsed;
  parsed.serverUrl = map.value(s("serverUrl")).toString();
  parsed.guid = map.value(s("guid")).toString();
  parsed.registrationToken = map.value(s("registrationToken")).toString();
  const QVariant ssl = map.value(s("websocketSsl"));
  // The type is tested because toBool would also convert other types: the number 1 or the text
  // "true" leaves the flag unset here, which is distinct from false.
  if (ssl.typeId() == QMetaType::Bool) parsed.websocketSsl = ssl.toBool();
  const QVariant port = map.value(s("websocketPort"));
  // Switching on the stored type keeps toInt from turning a bool or a fraction into a port. The
  // integer 8443 and the text "8443" both give 8443, while "84x", true or 8443.5 leave the port
  // unset.
  switch (port.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      parsed.websocketPort = port.toInt();
      break;
    case QMetaType::QString: {
      bool ok = false;
      const int value = port.toString().toInt(&ok);
      if (ok) parsed.websocketPort = value;
      break;
    }
    default:
      break;
  }
  return parsed;
}

// --- MdmBridge ---------------------------------------------------------------------------------

MdmBridge& MdmBridge::instance() {
  static MdmBridge bridge;
  return bridge;
}

void MdmBridge::setCollaborators(Collaborators collaborators) {
  // Works on a complete new set: a member left empty gets the application's default, not the one
  // installed before. Afterwards no member is empty, which is why the other methods call them
  // without a test.
  Collaborators c = std::move(collaborators);
  if (!c.hasNavigatorContext) c.hasNavigatorContext = [] { return Navigator::instance().depth() > 0; };
  if (!c.afterNextFrame) {
    c.afterNextFrame = [](std::function<void()> step) { QTimer::singleShot(kFrame, std::move(step)); };
  }
  if (!c.replaceStack) c.replaceStack = [](const QString& route) { return Navigator::instance().resetTo(route) != nullptr; };
  if (!c.resetDataCore) {
    c.resetDataCore = []() -> QCoro::Task<void> {
      // The hook is looked up when the reset runs, not when the collaborators are set, so it may
      // be registered in between. Without one the throw reaches init, which logs it and does not
      // navigate.
      const auto& core = PageHooks::instance().resetDataCore;
      if (!core) throw std::runtime_error("resetting the reader's data is not part of this build");
      {
        auto step = core();
        co_await std::move(step);
      }
    };
  }
  if (!c.resetData) c.resetData = [] { return base_utils::resetData(); };
  if (!c.isDeviceOwner) c.isDeviceOwner = [] { return false; };
  if (!c.syncAllLists) c.syncAllLists = [] { return SyncManager::instance().callAllListsUpdate(true); };
  if (!c.startReaderStream) c.startReaderStream = [] { return WebSocketService::instance().startWebSocket(); };
  if (!c.stopReaderStream) {
    c.stopReaderStream = []() -> QCoro::Task<void> {
      // Adapts a task with a bool result to the collaborator's void signature; the result is
      // dropped.
      QCoro::Task<bool> stopping = WebSocketService::instance().stopWebSocket();
      co_await std::move(stopping);
    };
  }
  collaborators_ = std::move(c);
}

void MdmBridge::reset() {
  // Only init installs the handler, so there is one to remove only after init has run. Emptying
  // the collaborators makes the next init fill in the defaults again.
  if (initialised_) {
    PlatformChannels::messenger().setMethodCallHandler(s(kControlChannel), vane::ChannelEnd::Application, {});
  }
  collaborators_ = {};
  initialised_ = false;
  resetInProgress_ = false;
}

QCoro::Task<vane::MethodResponse> MdmBridge::invoke(const char* channel, QString method, QVariant arguments) {
  QFuture<vane::MethodResponse> call = PlatformChannels::messenger().invokeMethod(
      s(channel), vane::ChannelEnd::Application, vane::MethodCall{std::move(method), std::move(arguments)});
  vane::MethodResponse response = co_await call;
  co_return response;
}

QCoro::Task<void> MdmBridge::init() {
  if (initialised_) co_return;
  // Set before the first suspension, so a second call made while the first still awaits the native
  // answer returns at once instead of installing and resetting twice.
  initialised_ = true;
  // Testing one member is enough, because setCollaborators never leaves part of the set empty.
  if (!collaborators_.hasNavigatorContext) setCollaborators({});
  // Installed before the query below suspends, so a native call arriving during that wait already
  // finds its handler.
  PlatformChannels::messenger().setMethodCallHandler(
      s(kControlChannel), vane::ChannelEnd::Application,
      [](const vane::MethodCall& call, std::shared_ptr<vane::MethodResult> result) {
        MdmBridge::instance().handleCall(call, std::move(result));
      });

  std::optional<QString> failure;
  auto pendingTask = invoke(kControlChannel, s("getPendingResetData"));
  const vane::MethodResponse pending = co_await std::move(pendingTask);
  if (pending.isNotImplemented()) {
    // No native side answers on this desktop: nothing can have asked for a reset while the
    // program was not running, so there is nothing to report.
  } else if (!pending.isSuccess()) {
    failure = errorText(pending);
  } else if (pending.value.typeId() == QMetaType::Bool && pending.value.toBool()) {
    // Reached only for a bool that is true. False, no value, or the text "true" counts as no
    // request, and start-up goes on to the service.
    qCInfo(lcMdmBridge).noquote() << "[Reset] Pending native reset flag detected on startup; performing core reset";
    try {
      {
        auto step = collaborators_.resetDataCore();
        co_await std::move(step);
      }
    } catch (...) {
      // Kept as text because a coroutine cannot await inside a catch block. A failure skips both
      // the navigation and the clearing of the pending request.
      failure = ReportedError(std::current_exception()).text;
    }
    if (!failure) {
      {
        // The core reset does not need a page, but the navigation does, and at start-up there may
        // be none yet. The request is cleared last, after the data has been reset, and also when
        // the navigation was refused.
        auto step = waitForContextAndRun([this]() -> QCoro::Task<void> {
          qCInfo(lcMdmBridge).noquote() << "[Reset] Navigating to /setup after core reset";
          if (!collaborators_.replaceStack(routes::kSetup)) {
            ErrorReportingService::instance().warning(ReportedError(s("no page for the route /setup")), std::nullopt,
                                                      s("mdm_bridge"), s("Navigation to setup failed after core reset"));
          }
          QCoro::Task<void> clearing = clearPendingResetData(s("Failed to clear pending reset data"));
          co_await std::move(clearing);
        });
        co_await std::move(step);
      }
      co_return;
    }
  }
  if (failure) qCWarning(lcMdmBridge).noquote() << s("[Reset] Error checking pending flag: ") + *failure;
  // The native start-up hook has nothing to do on this desktop.
  {
    auto step = ensureMdmServiceStarted();
    co_await std::move(step);
  }
}

QCoro::Task<void> MdmBridge::ensureMdmServiceStarted() { co_return; }

QCoro::Task<void> MdmBridge::waitForContextAndRun(std::function<QCoro::Task<void>()> action) {
  // The condition is tested again after each frame: if the context appears at the third look, two
  // frames have been waited for. With a context already there, the action starts without waiting.
  while (!collaborators_.hasNavigatorContext()) {
    // Armed for long, fired early by the frame: awaiting a timer that is not running would not wait.
    QTimer frame;
    frame.setSingleShot(true);
    frame.start(std::chrono::hours(1));
    // The timer lives in this coroutine's frame, and the guard covers a callback that outlives it.
    // Starting it with 0 fires from the event loop and not inside the callback, so the wake-up
    // cannot come before the await below, even if the step is run immediately.
    collaborators_.afterNextFrame([guard = QPointer<QTimer>(&frame)] {
      if (guard) guard->start(0);
    });
    co_await &frame;
  }
  // An exception from the action ends here as a log line, so the caller carries on with its next
  // step.
  try {
    {
      auto step = action();
      co_await std::move(step);
    }
  } catch (...) {
    qCWarning(lcMdmBridge).noquote() << s("[MDM Bridge] Action failed: ") + ReportedError(std::current_exception()).text;
  }
}

QCoro::Task<void> MdmBridge::clearPendingResetData(QString warning) {
  auto clearedTask = invoke(kControlChannel, s("clearPendingResetData"));
  const vane::MethodResponse cleared = co_await std::move(clearedTask);
  if (!cleared.isSuccess()) {
    ErrorReportingService::instance().warning(ReportedError(errorText(cleared), s("PlatformException")), std::nullopt,
                                              s("mdm_bridge"), warning);
  }
}

void MdmBridge::handleCall(const vane::MethodCall& call, std::shared_ptr<vane::MethodResult> result) {
  // The messenger's handler is a plain function and cannot await, so the coroutine is let go; its
  // share of the result keeps the reply possible until the work is done.
  detach(handleCallAsync(call, std::move(result)));
}

QCoro::Task<void> MdmBridge::handleCallAsync(vane::MethodCall call, std::shared_ptr<vane::MethodResult> result) {
  // Refers to the coroutine's own copy of the call. Taking the parameters by value matters, since
  // the handler's reference may be gone after the first suspension.
  const QString& method = call.method;
  if (method == u"resetData") {
    {
      auto step = handleNativeReset();
      co_await std::move(step);
    }
  } else if (method == u"syncData") {
    {
      auto step = handleSyncData();
      co_await std::move(step);
    }
  } else if (method == u"navigateToSetupAfterApproval") {
    {
      // Navigation comes first and the list update after it. A refused navigation is reported but
      // does not hold back the update.
      auto step = waitForContextAndRun([this]() -> QCoro::Task<void> {
        if (!collaborators_.replaceStack(routes::kSetup)) {
          ErrorReportingService::instance().warning(ReportedError(s("no page for the route /setup")), std::nullopt,
                                                    s("mdm_bridge"),
                                                    s("Navigation to setup failed — user stuck on wrong screen"));
        }
        co_return;
      });
      co_await std::move(step);
    }
    {
      auto step = handleSyncData();
      co_await std::move(step);
    }
  } else if (method == u"startApprovalWebSocket") {
    const ApprovalSocketArguments arguments = ApprovalSocketArguments::from(call.arguments);
    MdmHeadlessApprovalRouter& router = MdmHeadlessApprovalRouter::instance();
    {
      // The router's init is awaited to its end before the listener is started.
      auto step = router.init();
      co_await std::move(step);
    }
    {
      auto step = router.startApprovalListener(arguments.guid, arguments.registrationToken, arguments.serverUrl,
                                            arguments.websocketPort, arguments.websocketSsl);
      co_await std::move(step);
    }
  } else if (method == u"stopApprovalWebSocket") {
    {
      auto step = MdmHeadlessApprovalRouter::instance().stopApprovalListener();
      co_await std::move(step);
    }
  } else if (method == u"startBackgroundReaderSocket") {
    qCInfo(lcMdmBridge).noquote() << "[MDM Bridge] startBackgroundReaderSocket: ensuring WS is alive";
    // Stream errors are caught here so that the native side still gets its reply.
    try {
      {
        auto step = collaborators_.startReaderStream();
        co_await std::move(step);
      }
    } catch (...) {
      qCWarning(lcMdmBridge).noquote() << s("[MDM Bridge] startBackgroundReaderSocket error: ") +
                                              ReportedError(std::current_exception()).text;
    }
  } else if (method == u"stopBackgroundReaderSocket") {
    qCInfo(lcMdmBridge).noquote() << "[MDM Bridge] stopBackgroundReaderSocket: stopping WS";
    try {
      {
        auto step = collaborators_.stopReaderStream();
        co_await std::move(step);
      }
    } catch (...) {
      qCWarning(lcMdmBridge).noquote() << s("[MDM Bridge] stopBackgroundReaderSocket error: ") +
                                              ReportedError(std::current_exception()).text;
    }
  }
  // The reply carries no outcome: failures caught above are only logged. For a deferred or ignored
  // reset it is sent although no reset has run within this call.
  result->success();
}

QCoro::Task<void> MdmBridge::handleNativeReset() {
  // A request arriving while a reset runs or waits for its frame is dropped, not queued.
  if (resetInProgress_) co_return;
  resetInProgress_ = true;
  {
    auto step = resetStep();
    co_await std::move(step);
  }
}

QCoro::Task<void> MdmBridge::resetStep() {
  if (!collaborators_.hasNavigatorContext()) {
    qCInfo(lcMdmBridge).noquote() << "[Reset] Context not ready; deferring reset to next frame";
    // Tries again frame by frame until a context exists. The in-progress flag stays set meanwhile,
    // and returning here lets the native call be answered without waiting.
    collaborators_.afterNextFrame([] { detach(MdmBridge::instance().resetStep()); });
    co_return;
  }
  // A failed reset is logged and the steps below still run: the native request is cleared and the
  // flag released, so a later request is accepted.
  try {
    {
      auto step = collaborators_.resetData();
      co_await std::move(step);
    }
  } catch (...) {
    qCWarning(lcMdmBridge).noquote() << s("Error handling native resetData: ") +
                                            ReportedError(std::current_exception()).text + u'\n' +
                                            s("Stack trace: not available");
  }
  {
    auto step = clearPendingResetData(s("Failed to clear pending reset data — stale reset flag"));
    co_await std::move(step);
  }
  resetInProgress_ = false;
}

QCoro::Task<void> MdmBridge::handleSyncData() {
  qCInfo(lcMdmBridge).noquote() << "[SyncData] Received sync request from MDM";
  // The default collaborator answers false, so a sync goes further only when another one was
  // supplied.
  if (!collaborators_.isDeviceOwner()) {
    qCInfo(lcMdmBridge).noquote() << "[SyncData] Ignored sync request (not device owner mode)";
    co_return;
  }
  try {
    {
      auto step = collaborators_.syncAllLists();
      co_await std::move(step);
    }
  } catch (...) {
    qCWarning(lcMdmBridge).noquote() << s("[SyncData] Error during sync: ") +
                                            ReportedError(std::current_exception()).text + u'\n' +
                                            s("Stack trace: not available");
  }
}

QCoro::Task<QVariantMap> MdmBridge::connectWifi(QString password, std::optional<QString> security, QString ssid) {
  QVariantMap arguments{{s("ssid"), ssid}, {s("password"), password}};
  // The key is left out when no security type is given, so the native side can tell "not given"
  // from an empty text.
  if (security) arguments.insert(s("security"), *security);
  auto responseTask = invoke(kMdmChannel, s("connectWifi"), arguments);
  const vane::MethodResponse response = co_await std::move(responseTask);
  if (!response.isSuccess()) {
    const QString message = response.errorMessage.isEmpty() ? s("connectWifi failed") : response.errorMessage;
    co_return QVariantMap{{s("connected"), false}, {s("message"), message}};
  }
  const QVariantMap answer = response.value.toMap();
  // Only a bool counts: the number 1 or the text "true" is reported as not connected. An answer
  // that is not a map gives not connected with an empty message.
  const QVariant connected = answer.value(s("connected"));
  co_return QVariantMap{{s("connected"), connected.typeId() == QMetaType::Bool && connected.toBool()},
                        {s("message"), answer.value(s("message")).toString()}};
}

QCoro::Task<void> MdmBridge::launchApprovedApp() {
  auto responseTask = invoke(kControlChannel, s("launchApprovedApp"));
  const vane::MethodResponse response = co_await std::move(responseTask);
  // Unlike connectWifi, which returns its failure as a map, this one throws, so the awaiting
  // caller has to catch it.
  if (!response.isSuccess()) throw std::runtime_error(errorText(response).toStdString());
}

}  // namespace ktr
