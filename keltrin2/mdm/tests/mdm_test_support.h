#pragma once

// A fresh application world for the device-management tests: the start-up world, the simulated
// server with its reader channel, and the device-management singletons as a new process has them.

#include <QFutureWatcher>
#include <QHash>
#include <QStringList>

#include <memory>

#include "keltrin2/helpers/platform_channels.h"
#include "keltrin2/mdm/approval_waiting_page_state.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/mdm/mdm_command_router.h"
#include "keltrin2/mdm/mdm_headless_approval_router.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/server/mdm_enrollment.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/managed_files_endpoint.h"
#include "tools/sim_server/mdm_endpoints.h"
#include "tools/sim_server/reader_channel_endpoints.h"
#include "tools/sim_server/sim_server.h"
#include "vane/messenger.h"

namespace ktr::mdm_testing {

// The native device-management side, played by the test: it records the reader's calls on both
// channels and answers them as told (unset: an empty success), and calls the reader.
class FakeNativeSide {
 public:
  FakeNativeSide() {
    for (const char* channel : {MdmBridge::kControlChannel, MdmBridge::kMdmChannel}) {
      const QString name = QString::fromLatin1(channel);
      PlatformChannels::messenger().setMethodCallHandler(
          name, vane::ChannelEnd::Platform,
          [this, name](const vane::MethodCall& call, std::shared_ptr<vane::MethodResult> result) {
            calls << call.method;
            arguments.insert(call.method, call.arguments);
            if (onCall) onCall(call.method);
            const auto answer = answers.constFind(call.method);
            if (answer == answers.constEnd()) {
              result->success();
            } else if (answer->isSuccess()) {
              result->success(answer->value);
            } else {
              result->error(answer->errorCode, answer->errorMessage);
            }
          });
    }
  }
  ~FakeNativeSide() {
    for (const char* channel : {MdmBridge::kControlChannel, MdmBridge::kMdmChannel}) {
      PlatformChannels::messenger().setMethodCallHandler(QString::fromLatin1(channel), vane::ChannelEnd::Platform, {});
    }
  }

  // Calls the reader on the control channel; the future of its answer.
  QFuture<vane::MethodResponse> call(const QString& method, const QVariant& args = {}) {
    return PlatformChannels::messenger().invokeMethod(QString::fromLatin1(MdmBridge::kControlChannel),
                                                      vane::ChannelEnd::Platform, {method, args});
  }

  QStringList calls;
  QHash<QString, QVariant> arguments;
  QHash<QString, vane::MethodResponse> answers;
  std::function<void(const QString& method)> onCall;
};

inline void resetDeviceManagement() {
  MdmBridge::instance().reset();
  MdmCommandRouter::instance().reset();
  MdmHeadlessApprovalRouter::instance().reset();
  ApprovalWaitingPageState::setClockForTests({});
  PlatformChannels::resetForTests();
}

// The start-up world with the simulated server (its HTTP endpoints of enrolment, registration and
// files, and the reader channel with the approval socket) and device management as new.
class MdmWorldTest : public app_testing::StartupWorldTest {
 protected:
  static constexpr char kToken[] = "reg-token-7";
  static constexpr char kGuid[] = "a1b2c3d4e5f60718";

  void SetUp() override {
    StartupWorldTest::SetUp();
    resetDeviceManagement();
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = QStringLiteral("device-credential-1");
    ASSERT_TRUE(sim_.start(options));
    readerSetup_ = std::make_unique<keltrin::sim::ReaderSetupEndpoint>(sim_);
    keltrin::sim::MdmEndpoints::Config mdm;
    mdm.token = QString::fromLatin1(kToken);
    managed_ = std::make_unique<keltrin::sim::MdmEndpoints>(sim_, mdm);
    readerSetup_->forwardRegistrations(managed_->registrationHandler());
    files_ = std::make_unique<keltrin::sim::ManagedFilesEndpoint>(sim_);
    channel_ = std::make_unique<keltrin::sim::ReaderChannelEndpoints>(sim_);
    keltrin::sim::ReaderChannelEndpoints::Config stream;
    stream.approvalToken = QString::fromLatin1(kToken);
    ASSERT_TRUE(channel_->start(stream));
  }

  void TearDown() override {
    resetDeviceManagement();
    channel_.reset();
    files_.reset();
    managed_.reset();
    readerSetup_.reset();
    sim_.stop();
    StartupWorldTest::TearDown();
  }

  // The device's registration, as sent before a restart.
  void registerAtServer() {
    MdmRegistrationRequest registration;
    registration.baseUrl = sim_.baseUrl();
    registration.guid = QString::fromLatin1(kGuid);
    registration.registrationToken = QString::fromLatin1(kToken);
    ASSERT_TRUE(app_testing::run(MdmEnrollmentApi::registerPending(registration)).success);
  }

  void approve(const QString& credential, qint64 readerId) {
    keltrin::sim::MdmEndpoints::Approval approval;
    approval.decision = keltrin::sim::MdmEndpoints::Decision::approved;
    approval.credential = credential;
    approval.readerId = readerId;
    managed_->setApproval(approval);
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ReaderSetupEndpoint> readerSetup_;
  std::unique_ptr<keltrin::sim::MdmEndpoints> managed_;
  std::unique_ptr<keltrin::sim::ManagedFilesEndpoint> files_;
  std::unique_ptr<keltrin::sim::ReaderChannelEndpoints> channel_;
};

}  // namespace ktr::mdm_testing
