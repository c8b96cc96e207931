#pragma once

// A fresh server-link world for each test: a preference store in a temporary folder with an
// in-memory secure store, the server record, test build secrets and every service of the server
// link reset, so no test depends on another's leftovers.

#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/reader_enrollment.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_hooks.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"
#include "vane/platform_services.h"
#include "vane/secure_store.h"

namespace ktr::testing {

// The tests' own secrets: never the build's.
inline constexpr char kTestDigestPrefix[] = "TestPrefix12";
inline constexpr char kTestSetupKey[] = "00112233445566778899aabbccddeeff";
inline constexpr char kTestCredential[] = "device-credential-7f3a";

using keltrin::testing::run;

using keltrin::testing::spinFor;
using keltrin::testing::spinUntil;

// A port on 127.0.0.1 where nothing listens.
inline quint16 closedPort() {
  const quint16 port = keltrin::sim::closedLocalPort();
  EXPECT_NE(port, 0);
  return port;
}

// The platform's connectivity report as a test sets it.
class FakeConnectivity : public vane::Connectivity {
 public:
  explicit FakeConnectivity(bool isOnlineNow = false) : online(isOnlineNow) {}
  bool isOnline() const override { return online; }
  bool online;
};

class ServerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    resetServices();
    BuildSecrets secrets = BuildSecrets::current();
    secrets.digestPrefix = QString::fromLatin1(kTestDigestPrefix);
    secrets.setupKey = QString::fromLatin1(kTestSetupKey);
    BuildSecrets::setForTesting(secrets);
    PreferenceHelper::instance().setCollaborators({folder_.filePath(QStringLiteral("prefs.json")), secureStore_});
    run(ServerDetails::instance().init());
  }

  void TearDown() override {
    resetServices();
    QSslConfiguration::setDefaultConfiguration(defaultTls_);
  }

  static void resetServices() {
    PostDataToServer::instance().reset();
    DeviceSetup::instance().reset();
    ServerStatusService::instance().reset();
    ServerStatusStream::instance().reset();
    ServerChecker::instance().reset();
    CertPinningHelper::reset();
    PinnedHttp::reset();
    NetworkFactory::instance().reset();
    WebSocketHooks::reset();
    ServerDetails::instance().reset();
    PreferenceHelper::instance().reset();
    ErrorReportingService::instance().reset();
  }

  // Starts a simulator that knows this world's prefix and credential.
  std::unique_ptr<keltrin::sim::SimServer> startSimulator(std::optional<keltrin::sim::TlsIdentity> tls = {}) {
    auto server = std::make_unique<keltrin::sim::SimServer>();
    keltrin::sim::SimServer::Options options;
    options.tls = std::move(tls);
    options.digestPrefix = QString::fromLatin1(kTestDigestPrefix);
    options.deviceCredential = QString::fromLatin1(kTestCredential);
    EXPECT_TRUE(server->start(options));
    return server;
  }

  // Makes the reader's server record point at `server`, with the test credential stored.
  void pointAt(const keltrin::sim::SimServer& server) {
    pointAt(server.isTls() ? QStringLiteral("https") : QStringLiteral("http"), server.port());
  }
  void pointAt(const QString& scheme, quint16 port) {
    auto& details = ServerDetails::instance();
    run(details.setServerData(QStringLiteral("1.0.0"), QStringLiteral("guid-test"), QStringLiteral("127.0.0.1"), port,
                              scheme, true));
    run(details.setDeviceCredential(QString::fromLatin1(kTestCredential)));
  }

  // Tests that play a public authority add its certificate here; TearDown restores the default.
  void trustAuthority(const QSslCertificate& authority) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(authority);
    QSslConfiguration::setDefaultConfiguration(tls);
  }

  PreferenceHelper& prefs() { return PreferenceHelper::instance(); }
  ServerDetails& details() { return ServerDetails::instance(); }

  QTemporaryDir folder_;
  std::shared_ptr<vane::MemorySecureStore> secureStore_ = std::make_shared<vane::MemorySecureStore>();
  QSslConfiguration defaultTls_ = QSslConfiguration::defaultConfiguration();
};

}  // namespace ktr::testing
