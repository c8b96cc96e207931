// The device-management bridge with a fake native side on the channels: the start-up's pending
// reset, the native side's reset and sync requests, the approval socket's arguments and Wi-Fi.

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;

using ktr::s;

// An empty optional means absent or unreadable, which keeps it apart from a real value: "abc"
// gives no port rather than 0, and a TLS flag of false stays false rather than missing.
TEST(ApprovalSocketArgumentsTest, TakesOnlyWhatItCanRead) {
  struct Case {
    const char* name;
    QVariant arguments;
    std::optional<int> port;
    std::optional<bool> ssl;
  };
  // The port may come as text or as a number, but the TLS flag counts only as a real bool, so the
  // text "true" gives nothing.
  const QList<Case> cases = {
      {"port as text", QVariantMap{{s("websocketPort"), s("8443")}}, 8443, {}},
      {"port as number", QVariantMap{{s("websocketPort"), 9443}}, 9443, {}},
      {"port not a number", QVariantMap{{s("websocketPort"), s("abc")}}, {}, {}},
      {"tls as text", QVariantMap{{s("websocketSsl"), s("true")}}, {}, {}},
      {"tls as bool", QVariantMap{{s("websocketSsl"), false}}, {}, false},
      {"no map", QVariant(), {}, {}},
  };
  for (const Case& c : cases) {
    const ApprovalSocketArguments parsed = ApprovalSocketArguments::from(c.arguments);
    EXPECT_EQ(parsed.websocketPort, c.port) << c.name;
    EXPECT_EQ(parsed.websocketSsl, c.ssl) << c.name;
  }
  // Text fields convert what they are given: the number 12 becomes the token "12".
  const ApprovalSocketArguments texts = ApprovalSocketArguments::from(
      QVariantMap{{s("serverUrl"), s("https://s")}, {s("guid"), s("G")}, {s("registrationToken"), 12}});
  EXPECT_EQ(texts.serverUrl, s("https://s"));
  EXPECT_EQ(texts.guid, s("G"));
  EXPECT_EQ(texts.registrationToken, s("12"));
}

// The bridge's collaborators are replaced by functions that append to events_, so a test checks
// what ran and in which order by comparing one list. There is no native side until a test creates
// native_, and a test has to set the fake's answers before the bridge asks for them.
class MdmBridgeTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    // The bridge is a single instance shared by the tests, so its state is reset before and after
    // each one.
    mdm_testing::resetDeviceManagement();
    MdmBridge::Collaborators collaborators;
    collaborators.hasNavigatorContext = [this] { return context_; };
    collaborators.replaceStack = [this](const QString& route) {
      // The suffix records whether the native flag was already cleared when navigation happened.
      // An expected "replace /setup" without it therefore proves that the flag was still set at
      // that moment.
      events_ << s("replace ") + route + s(native_ && native_->calls.contains(s("clearPendingResetData")) ? " (cleared)" : "");
      return true;
    };
    collaborators.resetDataCore = [this]() -> QCoro::Task<void> {
      events_ << s("core reset");
      co_return;
    };
    collaborators.resetData = [this]() -> QCoro::Task<void> {
      events_ << s("reset");
      while (holdReset_) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    };
    collaborators.syncAllLists = [this]() -> QCoro::Task<void> {
      events_ << s("sync");
      co_return;
    };
    MdmBridge::instance().setCollaborators(std::move(collaborators));
  }
  void TearDown() override {
    native_.reset();
    mdm_testing::resetDeviceManagement();
    StartupWorldTest::TearDown();
  }

  // Spins the event loop while waiting, because the bridge's coroutines need it to make progress
  // towards the answer.
  static vane::MethodResponse answer(QFuture<vane::MethodResponse> future) {
    EXPECT_TRUE(spinUntil([&future] { return future.isFinished(); }, 5000));
    return future.result();
  }

  // Stands for a navigator being ready; while it is false the bridge has to hold back whatever
  // navigates.
  bool context_ = true;
  // While true, the fake resetData keeps sleeping in 5 ms steps, which leaves a reset running for
  // as long as a test needs to send something else.
  bool holdReset_ = false;
  QStringList events_;
  std::unique_ptr<mdm_testing::FakeNativeSide> native_;
};

// Without a native side (the desktop) nothing can have asked for a reset: the start goes on and
// says nothing about it. A native side that fails the question is told.
TEST_F(MdmBridgeTest, WithoutANativeSideTheStartGoesOnOnceAndQuietly) {
  keltrin::testing::LogCapture log(s("keltrin.app.mdm.bridge"));
  run(MdmBridge::instance().init());
  // The second call shows that a repeated start neither logs nor resets anything.
  run(MdmBridge::instance().init());
  EXPECT_TRUE(MdmBridge::instance().isInitialised());
  EXPECT_EQ(log.lines, QStringList()) << log.lines.join(s("\n")).toStdString();
  EXPECT_TRUE(events_.isEmpty());
}

TEST_F(MdmBridgeTest, ANativeSideThatFailsThePendingQuestionIsToldAndTheStartGoesOn) {
  native_ = std::make_unique<mdm_testing::FakeNativeSide>();
  native_->answers.insert(s("getPendingResetData"), vane::MethodResponse::error(s("E_STORE"), s("store locked")));
  keltrin::testing::LogCapture log(s("keltrin.app.mdm.bridge"));
  run(MdmBridge::instance().init());
  EXPECT_TRUE(MdmBridge::instance().isInitialised());
  // The logged line ends with the error's message, not with its code E_STORE.
  EXPECT_EQ(log.linesStartingWith(s("[Reset] Error checking pending flag: ")),
            QStringList{s("[Reset] Error checking pending flag: store locked")});
  // A question that failed is not taken as a pending reset, so nothing is wiped on doubt.
  EXPECT_TRUE(events_.isEmpty());
}

TEST_F(MdmBridgeTest, APendingResetResetsThenOpensSetupThenClearsTheFlag) {
  native_ = std::make_unique<mdm_testing::FakeNativeSide>();
  native_->answers.insert(s("getPendingResetData"), vane::MethodResponse::success(true));
  context_ = false;
  bool done = false;
  const auto init = [&done]() -> QCoro::Task<void> {
    co_await MdmBridge::instance().init();
    done = true;
  };
  // run() would wait for the end, which cannot come while context_ is false, so the start is
  // detached and watched through `done`.
  detach(init());
  ASSERT_TRUE(spinUntil([this] { return events_.contains(s("core reset")); }, 3000));
  // Gives a premature navigation the chance to happen before the list is compared.
  app_testing::processEvents();
  EXPECT_EQ(events_, QStringList{s("core reset")}) << "no navigation before a navigator exists";
  context_ = true;
  ASSERT_TRUE(spinUntil([&done] { return done; }, 3000));
  EXPECT_EQ(events_, QStringList({s("core reset"), s("replace /setup")}));
  // The flag is cleared last, after setup has opened, so a start cut short before that leaves it
  // set for the next one.
  EXPECT_EQ(native_->calls, QStringList({s("getPendingResetData"), s("clearPendingResetData")}));
}

TEST_F(MdmBridgeTest, TwoResetsInARowResetOnce) {
  native_ = std::make_unique<mdm_testing::FakeNativeSide>();
  run(MdmBridge::instance().init());
  holdReset_ = true;
  QFuture<vane::MethodResponse> first = native_->call(s("resetData"));
  ASSERT_TRUE(spinUntil([this] { return events_.contains(s("reset")); }, 3000));
  // The second request succeeds at once while the first is still held, and it starts no reset of
  // its own.
  const vane::MethodResponse second = answer(native_->call(s("resetData")));
  EXPECT_TRUE(second.isSuccess());
  EXPECT_FALSE(first.isFinished()) << "the first answers once its reset is done";
  holdReset_ = false;
  EXPECT_TRUE(answer(first).isSuccess());
  EXPECT_EQ(events_, QStringList{s("reset")});
  // A count of one shows that the second request did not clear the flag as well.
  EXPECT_EQ(native_->calls.count(s("clearPendingResetData")), 1);
  EXPECT_FALSE(MdmBridge::instance().isResetInProgress());
}

TEST_F(MdmBridgeTest, AResetBeforeTheFirstFrameWaitsForIt) {
  native_ = std::make_unique<mdm_testing::FakeNativeSide>();
  run(MdmBridge::instance().init());
  context_ = false;
  // Without a navigator the request is answered before the reset has run, unlike the test above,
  // where the first answer waits for its reset.
  EXPECT_TRUE(answer(native_->call(s("resetData"))).isSuccess());
  app_testing::processEvents();
  EXPECT_TRUE(events_.isEmpty());
  // The reset counts as in progress already while it waits for the navigator.
  EXPECT_TRUE(MdmBridge::instance().isResetInProgress());
  context_ = true;
  ASSERT_TRUE(spinUntil([this] { return !MdmBridge::instance().isResetInProgress(); }, 3000));
  EXPECT_EQ(events_, QStringList{s("reset")});
}

TEST_F(MdmBridgeTest, SyncIsIgnoredOutsideDeviceOwnerMode) {
  native_ = std::make_unique<mdm_testing::FakeNativeSide>();
  run(MdmBridge::instance().init());
  // Capturing starts after init(), so the list compared below holds the lines of the sync request
  // alone.
  keltrin::testing::LogCapture log(s("keltrin.app.mdm.bridge"));
  EXPECT_TRUE(answer(native_->call(s("syncData"))).isSuccess());
  EXPECT_EQ(log.lines, QStringList({s("[SyncData] Received sync request from MDM"),
                                    s("[SyncData] Ignored sync request (not device owner mode)")}));
  EXPECT_TRUE(events_.isEmpty());

  // Opening setup after an approval is not tied to device owner mode: the same bridge that just
  // ignored a sync carries it out.
  EXPECT_TRUE(answer(native_->call(s("navigateToSetupAfterApproval"))).isSuccess());
  EXPECT_EQ(events_, QStringList{s("replace /setup")});
}

TEST_F(MdmBridgeTest, WifiIsJoinedOnlyWhenTheNativeSideSaysExactlyTrue) {
  // With nobody to answer on the channel the result is still a map, with connected false.
  EXPECT_EQ(run(MdmBridge::instance().connectWifi(s("pw"), {}, s("net"))).value(s("connected")), false);
  native_ = std::make_unique<mdm_testing::FakeNativeSide>();
  // The text "true" is not the bool true, so the result says not connected, while the message is
  // passed on unchanged.
  native_->answers.insert(s("connectWifi"),
                          vane::MethodResponse::success(QVariantMap{{s("connected"), s("true")}, {s("message"), s("ok")}}));
  const QVariantMap text = run(MdmBridge::instance().connectWifi(s("pw"), s("WPA"), s("net")));
  EXPECT_EQ(text, (QVariantMap{{s("connected"), false}, {s("message"), s("ok")}}));
  EXPECT_EQ(native_->arguments.value(s("connectWifi")).toMap(),
            (QVariantMap{{s("ssid"), s("net")}, {s("password"), s("pw")}, {s("security"), s("WPA")}}));
  native_->answers.insert(s("connectWifi"), vane::MethodResponse::success(QVariantMap{{s("connected"), true}}));
  EXPECT_EQ(run(MdmBridge::instance().connectWifi(QString(), {}, s("net"))),
            (QVariantMap{{s("connected"), true}, {s("message"), QString()}}));
  // A security type that was not given is left out of the arguments instead of being sent empty.
  EXPECT_FALSE(native_->arguments.value(s("connectWifi")).toMap().contains(s("security")));
  // The error has no message of its own, so the fixed text "connectWifi failed" takes its place.
  native_->answers.insert(s("connectWifi"), vane::MethodResponse::error(s("E"), QString()));
  EXPECT_EQ(run(MdmBridge::instance().connectWifi(s("pw"), {}, s("net"))),
            (QVariantMap{{s("connected"), false}, {s("message"), s("connectWifi failed")}}));
}

}  // namespace
}  // namespace ktr
