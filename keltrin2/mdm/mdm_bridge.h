#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "vane/messenger.h"

namespace ktr {

// The facts the native device-management side holds. This desktop has no native side: no
// provisioned fingerprint, nothing to stop or clear. UI thread only.
class MdmService {
 public:
  static MdmService& instance();

  // The SHA-1 fingerprint of the server certificate the native provisioning delivered for `url`;
  // empty when none.
  QCoro::Task<QString> getProvisionedCertSha1(QString url);
  QCoro::Task<bool> stopMDMService();
  QCoro::Task<void> clearLastApprovalPayload();

 private:
  MdmService() = default;
};

// The application's end of the device-management link: the channel "com.keltrin/control" in
// both directions and "com.keltrin/mdm" towards native code. The native side may ask the reader
// to reset its data, to synchronise, to go to reader setup after an approval, and to run the
// enrolment approval or the reader stream in the background; the reader asks it for a reset
// requested while it was not running, to join a Wi-Fi network and to launch the application once
// approved. Without a native side (this desktop) every call from the reader fails and is handled
// as such, and no call arrives. UI thread only.
class MdmBridge {
 public:
  static constexpr const char* kControlChannel = "com.keltrin/control";
  static constexpr const char* kMdmChannel = "com.keltrin/mdm";

  // What the bridge uses of the rest of the application; each empty one is the application's own.
  struct Collaborators {
    // Whether the root navigator is there to navigate with (the first page has been decided).
    std::function<bool()> hasNavigatorContext;
    // Runs `step` after the next drawn frame.
    std::function<void(std::function<void()> step)> afterNextFrame;
    // Replaces the whole page stack with `route`; false when it could not.
    std::function<bool(const QString& route)> replaceStack;
    // The core reset of the reader's data, and the reset with its navigation to reader setup.
    std::function<QCoro::Task<void>()> resetDataCore;
    std::function<QCoro::Task<void>()> resetData;
    // Whether the device runs in device-owner mode (never on this desktop).
    std::function<bool()> isDeviceOwner;
    // A forced update of all lists.
    std::function<QCoro::Task<void>()> syncAllLists;
    // The reader stream.
    std::function<QCoro::Task<void>()> startReaderStream;
    std::function<QCoro::Task<void>()> stopReaderStream;
  };

  static MdmBridge& instance();
  void setCollaborators(Collaborators collaborators);
  // Forgets the collaborators and both flags and removes the handler, as in a new process.
  void reset();

  // Once per process: installs the handler of the native side's calls, then performs a reset
  // requested while the application was not running, or starts the native service.
  QCoro::Task<void> init();
  // Nothing to start on this desktop.
  QCoro::Task<void> ensureMdmServiceStarted();
  // {"connected": bool, "message": text}; connected only when the native side says exactly true.
  QCoro::Task<QVariantMap> connectWifi(QString password, std::optional<QString> security, QString ssid);
  // Asks the native side to launch the application; throws when it cannot.
  QCoro::Task<void> launchApprovedApp();

  bool isInitialised() const { return initialised_; }
  bool isResetInProgress() const { return resetInProgress_; }

  // Runs `action` once a navigator context exists (now, or after a later frame).
  QCoro::Task<void> waitForContextAndRun(std::function<QCoro::Task<void>()> action);

 private:
  MdmBridge() = default;
  void handleCall(const vane::MethodCall& call, std::shared_ptr<vane::MethodResult> result);
  QCoro::Task<void> handleCallAsync(vane::MethodCall call, std::shared_ptr<vane::MethodResult> result);
  QCoro::Task<void> handleNativeReset();
  QCoro::Task<void> resetStep();
  QCoro::Task<void> handleSyncData();
  QCoro::Task<void> clearPendingResetData(QString warning);
  QCoro::Task<vane::MethodResponse> invoke(const char* channel, QString method, QVariant arguments = {});

  Collaborators collaborators_;
  bool initialised_ = false;
  bool resetInProgress_ = false;
};

// The arguments of "startApprovalWebSocket" as the native side may send them: texts in their
// text form, the port as an integer or a text of one, the TLS flag only as a bool.
struct ApprovalSocketArguments {
  QString serverUrl;
  QString guid;
  QString registrationToken;
  std::optional<int> websocketPort;
  std::optional<bool> websocketSsl;

  static ApprovalSocketArguments from(const QVariant& arguments);
};

}  // namespace ktr
