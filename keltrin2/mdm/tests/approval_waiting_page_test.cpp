// The approval screen's state against the simulated server: registration, the approval socket,
// polling, the time-out and the hand-over to reader setup.

#include <gtest/gtest.h>

#include "keltrin2/mdm/approval_waiting_page_state.h"
#include "keltrin2/mdm/mdm_qml.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;

using ktr::s;

// Drives the page's state object without its QML: open() puts the enrolment on the navigator, then
// creates and starts the state, and the tests spin the event loop until the simulated server's
// records or the page's getters show the outcome. The hand-over is seen as a route change, and
// storedAtSetup_ freezes what was stored at that moment, so a page that navigated first and stored
// afterwards would fail.
class ApprovalWaitingPageTest : public mdm_testing::MdmWorldTest {
 protected:
  void SetUp() override {
    MdmWorldTest::SetUp();
    ui_ = std::make_shared<ui_testing::FakeUiServices>();
    UiServices::install(ui_);
    for (const char* screen : {"ApprovalWaitingPage", "ReaderSetupPage"}) {
      Navigator::registerScreen(s(screen), QUrl(s("qrc:/stand-in.qml")));
    }
    // What was stored at the moment reader setup opened.
    QObject::connect(&Navigator::instance(), &Navigator::changed, &receiver_, [this] {
      // The first arrival is the one that counts. The snapshot holds two separators even when
      // nothing was stored, so it is no longer empty after one pass and later change signals
      // cannot overwrite it.
      if (Navigator::instance().currentRoute() == QLatin1String(routes::kSetup) && storedAtSetup_.isEmpty()) {
        storedAtSetup_ = prefs().getString(s("PENDING_APPROVED_CONNECT")) + u'|' +
                         ServerDetails::instance().getReaderCredential() + u'|' +
                         QString::number(ServerDetails::instance().getReaderId());
      }
    });
  }
  void TearDown() override {
    // The running state goes before the base class takes down the simulated world it works
    // against.
    state_.reset();
    Navigator::unregisterScreen(s("ReaderSetupPage"));
    // The real page again in place of the stand-in.
    registerMdmScreens();
    MdmWorldTest::TearDown();
  }

  // The default of 0.05 s polls every 50 ms, while 180 s lies far beyond the 5 s the tests wait,
  // so a time-out appears only where a test asks for a short one.
  ApprovalWaitingPageState& open(bool registerFirst, double pollSeconds = 0.05, double timeoutSeconds = 180) {
    const QVariantMap enrolment{{s("serverUrl"), sim_.baseUrl()},  {s("registrationToken"), s(kToken)},
                                {s("guid"), s(kGuid)},             {s("pollIntervalSeconds"), pollSeconds},
                                {s("timeoutSeconds"), timeoutSeconds}, {s("registerFirst"), registerFirst}};
    // The state is built without arguments, so the enrolment has to be on the current route before
    // it is created and initialised.
    Navigator::instance().reset({s("ApprovalWaitingPage"), {}, enrolment}, QString(routes::kApprovalWaiting));
    state_ = std::make_unique<ApprovalWaitingPageState>();
    state_->initState();
    state_->start();
    return *state_;
  }

  bool atSetup() const { return Navigator::instance().currentRoute() == QLatin1String(routes::kSetup); }
  QString expectedStored(const QString& credential, qint64 readerId) const {
    // The record's keys in the order they are written.
    return s(R"({"server_url":")") + sim_.baseUrl() + s(R"(","reader_id":)") + QString::number(readerId) +
           s(R"(,"device_guid":")") + s(kGuid) + s(R"("}|)") + credential + u'|' + QString::number(readerId);
  }

  // Context object of the navigator connection: the navigator outlives a test, and destroying this
  // member with the fixture disconnects the lambda that captured `this`.
  QObject receiver_;
  std::shared_ptr<ui_testing::FakeUiServices> ui_;
  std::unique_ptr<ApprovalWaitingPageState> state_;
  QString storedAtSetup_;
};

TEST_F(ApprovalWaitingPageTest, RegisteredWithoutAStreamItPollsThenStoresBeforeSetupOpens) {
  // A leftover context is planted so that the empty value checked at the end shows the approval
  // removed it.
  run(prefs().setString(s("PENDING_APPROVAL_CTX"), s(R"({"server_url":"x"})")));
  ApprovalWaitingPageState& page = open(true);
  // Three polls show that polling repeats; the approval is given only afterwards, so the
  // credential has to come from a later poll.
  ASSERT_TRUE(spinUntil([this] { return managed_->polls().size() >= 3; }, 5000));
  EXPECT_EQ(page.statusText(), s("Polling for approval..."));
  EXPECT_EQ(channel_->connections().size(), 0) << "no socket without enable_reader_stream";
  const auto registration = managed_->registrations().first();
  EXPECT_EQ(registration.request.path, s("/reader_setup"));
  EXPECT_EQ(registration.value(s("guid")), s(kGuid));
  // The enrolment holds no name, and the GUID is sent in its place.
  EXPECT_EQ(registration.value(s("name")), s(kGuid));
  EXPECT_EQ(registration.value(s("is_mdm_device")), s("0"));

  approve(s("cred-55"), 55);
  ASSERT_TRUE(spinUntil([this] { return atSetup(); }, 5000));
  EXPECT_EQ(storedAtSetup_, expectedStored(s("cred-55"), 55));
  EXPECT_EQ(ServerDetails::instance().getDeviceId(), s(kGuid));
  EXPECT_TRUE(prefs().getBool(s("ALLOW_MDM_AUTOCONNECT_ONCE")));
  EXPECT_EQ(prefs().getString(s("PENDING_APPROVAL_CTX")), QString());
  EXPECT_FALSE(page.isPolling());
}

TEST_F(ApprovalWaitingPageTest, PollsNeverOverlapOnASlowServer) {
  managed_->setDelay(400);
  open(true, 0.02);
  // 1500 ms hold about 75 ticks of 20 ms, but at most four polls started back to back (at 0, 400,
  // 800 and 1200 ms). The limit of 5 leaves one spare, and overlapping polls would go far past it.
  keltrin::testing::spinFor(1500);
  // A tick every 20 ms; one poll at a time at 400 ms each.
  EXPECT_LE(managed_->polls().size(), 5);
  EXPECT_GE(managed_->polls().size(), 1);
}

TEST_F(ApprovalWaitingPageTest, AnApprovalAtRegistrationNeedsNoSocketNorPolling) {
  auto config = managed_->config();
  config.approveOnRegistration = true;
  managed_->setConfig(config);
  approve(s("cred-12"), 12);
  // With the setting on, a registered page would normally open the socket, so the empty connection
  // list below is due to the approval in the registration's answer.
  run(prefs().setBool(s("enable_reader_stream"), true));
  ApprovalWaitingPageState& page = open(true);
  ASSERT_TRUE(spinUntil([this] { return atSetup(); }, 5000));
  EXPECT_EQ(storedAtSetup_, expectedStored(s("cred-12"), 12));
  EXPECT_TRUE(managed_->polls().isEmpty());
  EXPECT_TRUE(channel_->connections().isEmpty());
  EXPECT_FALSE(page.isPolling());
}

TEST_F(ApprovalWaitingPageTest, ARefusedRegistrationReturnsToSetup) {
  auto config = managed_->config();
  config.failRegistrationWith = 403;
  managed_->setConfig(config);
  ApprovalWaitingPageState& page = open(true);
  ASSERT_TRUE(spinUntil([this] { return atSetup(); }, 5000));
  EXPECT_EQ(page.statusText(), s("Registration failed. Returning to setup..."));
  // Record and credential are both empty, which leaves the two separators at the front; the reader
  // id after them is not checked.
  EXPECT_TRUE(storedAtSetup_.startsWith(s("||"))) << "nothing stored: " << storedAtSetup_.toStdString();
}

TEST_F(ApprovalWaitingPageTest, TheStartupPathListensToleratesNoticesAndIgnoresOtherDevices) {
  // The page reads this variable as its clock, so the 3 s window for repeated notices is crossed
  // by adding to it instead of waiting.
  qint64 now = 1'000'000;
  ApprovalWaitingPageState::setClockForTests([&now] { return now; });
  run(prefs().setBool(s("enable_reader_stream"), false));
  // With registerFirst false the page does not register itself, so the server has to know the
  // device beforehand.
  registerAtServer();
  ApprovalWaitingPageState& page = open(false, 0.05);
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000)) << "the socket whatever the setting";
  ASSERT_TRUE(spinUntil([&page] { return page.statusText() == s("Connected. Waiting for admin approval..."); }, 3000));

  // Notices: once within 3 s, again after.
  channel_->sendApprovalText(s("Pending review"));
  ASSERT_TRUE(spinUntil([this] { return ui_->toasts.size() == 1; }, 3000));
  now += 1000;
  channel_->sendApprovalText(s("Pending review"));
  // Messages are handled in order: once the reader id of the next one is known, the repeat was seen.
  channel_->sendApprovalText(s(R"({"reader_id":5})"));
  ASSERT_TRUE(spinUntil([&page] { return page.readerIdHint() == 5; }, 3000));
  EXPECT_EQ(ui_->toasts.size(), 1);
  // The clock now stands 3500 ms after the notice that was shown but only 2500 ms after the
  // suppressed repeat. The second toast therefore proves that the window runs from the last notice
  // shown and that a repeat does not extend it.
  now += 2500;
  channel_->sendApprovalText(s("Pending review"));
  ASSERT_TRUE(spinUntil([this] { return ui_->toasts.size() == 2; }, 3000));

  // Another device's approval and a denial change nothing.
  channel_->sendApprovalText(keltrin::sim::ReaderChannelEndpoints::approvalText(s("json"), s("OTHER"), s("x"), 3));
  channel_->sendApprovalText(keltrin::sim::ReaderChannelEndpoints::denialText(s("json"), s(kGuid), s("no")));
  channel_->sendApprovalText(s(R"({"reader_id":6})"));
  // Without this wait the negative checks below could pass before the two messages had even
  // arrived.
  ASSERT_TRUE(spinUntil([&page] { return page.readerIdHint() == 6; }, 3000));
  EXPECT_FALSE(page.isApproved());
  EXPECT_FALSE(page.isPolling());

  // A bare approval starts polling, which fetches the credential.
  approve(s("cred-77"), 77);
  // The message carries neither credential nor reader id, so the page has to poll for them; the
  // server's approval is set first so that a poll can find it.
  channel_->sendApprovalText(s(R"({"status":"approved"})"));
  ASSERT_TRUE(spinUntil([this] { return atSetup(); }, 5000));
  EXPECT_FALSE(managed_->polls().isEmpty());
  EXPECT_EQ(storedAtSetup_, expectedStored(s("cred-77"), 77));
}

TEST_F(ApprovalWaitingPageTest, SocketAndPollTogetherStoreOnceAndLateApprovalsCount) {
  keltrin::testing::LogCapture log(s("keltrin.app.mdm.approval_page"));
  registerAtServer();
  // The time-out of 0.2 s passes while the socket is still open, which makes the approval further
  // down a late one.
  ApprovalWaitingPageState& page = open(false, 0.05, 0.2);
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000));
  ASSERT_TRUE(spinUntil([&page] { return page.statusText() == s("Timed out waiting for approval"); }, 5000));
  // The socket drops: polling takes over; then both bring the approval.
  channel_->dropApprovalSockets();
  ASSERT_TRUE(spinUntil([&page] { return page.isPolling(); }, 5000));
  approve(s("cred-9"), 9);
  ASSERT_TRUE(spinUntil([this] { return atSetup(); }, 5000));
  // One line means the approval was taken once, whichever way it came first. credLen=6 is the
  // length of "cred-9": the log may give the size, while the loops below make sure neither the
  // credential nor the token is printed.
  EXPECT_EQ(log.linesStartingWith(s("[Approval] Approved with readerId=9, credLen=6")).size(), 1);
  EXPECT_EQ(storedAtSetup_, expectedStored(s("cred-9"), 9));
  for (const QString& line : log.allLines) EXPECT_FALSE(line.contains(s(kToken))) << line.toStdString();
  for (const QString& line : log.allLines) EXPECT_FALSE(line.contains(s("cred-9"))) << line.toStdString();
}

TEST_F(ApprovalWaitingPageTest, TheDataUpdateFrequencyCountsInMinutes) {
  // 1.5 minutes are 90000 ms, and they win over the 3 s passed to open().
  run(prefs().setDouble(s("data_update_freq"), 1.5));
  ApprovalWaitingPageState& page = open(false, 3);
  EXPECT_EQ(page.pollIntervalMs(), 90000);
  // Ends the first page before the setting changes; `page` must not be used from here on.
  state_.reset();

  run(prefs().remove(s("data_update_freq")));
  keltrin::sim::MdmEndpoints::Approval pending;
  // The server sends the frequency as text; it ends up as 10 * 60000 = 600000 ms and is stored as
  // the number 10.
  pending.dataUpdateFreq = s("10");
  managed_->setApproval(pending);
  ApprovalWaitingPageState& registered = open(true, 3);
  // The frequency arrives with a server answer, so the interval is read only once polling has
  // begun.
  ASSERT_TRUE(spinUntil([&registered] { return registered.isPolling(); }, 5000));
  EXPECT_EQ(registered.pollIntervalMs(), 600000);
  EXPECT_EQ(prefs().getDouble(s("data_update_freq")), 10.0);
}

}  // namespace
}  // namespace ktr
