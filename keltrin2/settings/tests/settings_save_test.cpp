// Saving the connection settings against the server simulator on 127.0.0.1: the reachability
// test, the certificate decision (with a probe the test controls), the operator's overrides, what
// is stored, and the services running again in every outcome.

#include <QTcpServer>

#include "keltrin2/settings/tests/settings_test_support.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "tools/sim_server/sim_server.h"

namespace ktr {
namespace {

using namespace settings_testing;

// Edits the connection boxes of a settings page and follows each save to its end. SetUp stores a
// server that has gone and starts a simulator on a local port, so a test can move the settings
// from one to the other. change() opens a box's dialog and answers it; changeAndWait() also waits
// until saving has dropped back to false, after which the box, the preferences and ServerDetails
// can be compared. Certificates come from probeGives() and the operator's verdict from
// acceptCertificate_, and both have to be set before the save that uses them.
const QString kOldSha = s("aa11bb22cc33dd44ee55ff6600112233445566aa");
const QString kNewSha = s("0f0e0d0c0b0a09080706050403020100ffeeddcc");

// A port nobody listens on: taken, then given back.
quint16 unusedPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port. Its number has to be read before close(), because a
  // closed QTcpServer reports 0.
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

class SettingsSaveTest : public SettingsWorldTest {
 protected:
  void SetUp() override {
    SettingsWorldTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // simulator.
    ASSERT_TRUE(sim_.start({}));
    // The reader points at a server that has gone.
    oldPort_ = unusedPort();
    run(prefs().setString(s("ip_address"), s("10.9.9.9")));
    run(prefs().setString(s("http_port"), QString::number(oldPort_)));
    run(prefs().setString(s("https_port"), QString::number(oldPort_)));
    // The texts of the boxes and the server in use are stored apart, so both are pointed at the
    // same old address and port.
    run(ServerDetails::instance().setServerData(s("1.0"), s("guid"), s("10.9.9.9"), oldPort_, s("http"), true));
    CertPinningHelper::Ui pinning;
    // Each question leaves its title in confirmations_, which is how the tests count them. The
    // answer is read when the question is asked, so acceptCertificate_ may change from case to
    // case.
    pinning.confirm = [this](CertConfirmationTexts texts) -> QCoro::Task<bool> {
      confirmations_ << texts.title;
      co_return acceptCertificate_;
    };
    pinning.toast = [this](QString key) { ui_->toasts << key; };
    CertPinningHelper::setUi(pinning);
    // The save restarts the reader stream, which would synchronise the lists with the simulator
    // and could still be on its way when the test ends: what is tested here is that it restarts.
    WebSocketService::Collaborators stream;
    stream.synchronizeLists = [](SyncCallbacks, bool) -> QCoro::Task<void> { co_return; };
    WebSocketService::instance().setCollaborators(std::move(stream));
  }
  void TearDown() override {
    // The stream is stopped before the simulator it may be connected to, and the base fixture is
    // taken down last because these steps still use its world.
    run(WebSocketService::instance().stopWebSocket());
    sim_.stop();
    SettingsWorldTest::TearDown();
  }

  // The probe reports `result` for every address.
  void probeGives(std::optional<CertProbeResult> result) {
    SettingsPageState::setCollaborators({.probe = [result](QString baseUrl) -> QCoro::Task<std::optional<CertProbeResult>> {
      Q_UNUSED(baseUrl);
      co_return result;
    }});
  }
  // The new value as the operator gives it in the dialog of `box`.
  void change(SettingsPageState::Box box, const QString& value) {
    // editBox waits for the dialog's answer, so it is left running while the next line supplies
    // that answer.
    detach(state_->editBox(box));
    answerWhenAsked(value);
  }
  // As change, then until that save has ended.
  void changeAndWait(SettingsPageState::Box box, const QString& value) {
    int finished = 0;
    // The connection is made before the edit, so that even a very short save is noticed. Only the
    // change back to false counts; the signal at the start of the save is passed over.
    QObject::connect(state_.get(), &SettingsPageState::savingChanged, &receiver_, [this, &finished] {
      if (!state_->saving()) ++finished;
    });
    change(box, value);
    EXPECT_TRUE(spinUntil([&] { return finished > 0; }, 20000)) << "the save did not end";
    // The slot refers to the local counter, so it has to be disconnected before this method
    // returns. Naming receiver_ removes only this connection and leaves other listeners of the
    // page alone.
    QObject::disconnect(state_.get(), nullptr, &receiver_, nullptr);
  }
  QObject receiver_;
  bool servicesRunning() const { return ServerStatusService::instance().isRunning(); }

  keltrin::sim::SimServer sim_;
  quint16 oldPort_ = 0;
  QStringList confirmations_;
  bool acceptCertificate_ = false;
};

TEST_F(SettingsSaveTest, PlainHttpServerThatAnswersIsStoredWithoutAQuestion) {
  // The port already leads to the simulator, so changing the address alone completes the move to a
  // server that answers.
  run(prefs().setString(s("http_port"), QString::number(sim_.port())));
  SettingsPageState& state = open();
  changeAndWait(SettingsPageState::Box::address, s(" 127.0.0.1 "));

  EXPECT_TRUE(ui_->dialogs.empty());
  // A request seen by the simulator proves that the server was really contacted before it was
  // stored.
  EXPECT_FALSE(sim_.requests(s("/utc_time")).isEmpty());
  EXPECT_EQ(prefs().getString(s("ip_address")), s("127.0.0.1"));
  EXPECT_EQ(prefs().getString(s("server_ip_address")), s("127.0.0.1"));
  EXPECT_EQ(prefs().getString(s("server_url_extension")), s("http"));
  EXPECT_EQ(ServerDetails::instance().getPort(), sim_.port());
  EXPECT_TRUE(prefs().getBool(s("server_validate_ssl")));
  // The box keeps what was typed; the stored address is trimmed.
  EXPECT_EQ(state.boxValue(SettingsPageState::Box::address), s(" 127.0.0.1 "));
  EXPECT_TRUE(spinUntil([&] { return servicesRunning(); }, 3000));
}

TEST_F(SettingsSaveTest, UnreachableServerAsksAndCancelRestoresWhileSaveAnywayStores) {
  SettingsPageState& state = open();
  const QString deadPort = QString::number(unusedPort());

  // The refusal is queued before the save. Cancelling has to bring back the old port both in the
  // box and in the preferences.
  ui_->queuedChoices = {DialogChoice::negative};
  changeAndWait(SettingsPageState::Box::httpPort, deadPort);
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs[0].content.title, AppLocalizations::translate("server_unreachable_title"));
  // The question cannot be closed by tapping beside it, so the save always gets a definite answer.
  EXPECT_FALSE(ui_->dialogs[0].dismissible);
  EXPECT_TRUE(spinUntil([&] { return state.boxValue(SettingsPageState::Box::httpPort) == QString::number(oldPort_); }, 3000));
  EXPECT_EQ(prefs().getString(s("http_port")), QString::number(oldPort_));
  EXPECT_TRUE(spinUntil([&] { return servicesRunning(); }, 3000));

  // The same dead port is entered again, now with consent: the operator's word is enough to store
  // a server that did not answer.
  ui_->queuedChoices = {DialogChoice::positive};
  changeAndWait(SettingsPageState::Box::httpPort, deadPort);
  EXPECT_EQ(prefs().getString(s("http_port")), deadPort);
  EXPECT_EQ(ServerDetails::instance().getPort(), deadPort.toLongLong());
  EXPECT_TRUE(spinUntil([&] { return servicesRunning(); }, 3000));
}

TEST_F(SettingsSaveTest, EmptyHostIsRefusedWithoutStoppingAnything) {
  SettingsPageState& state = open();
  // The services are started by hand first. The check after the save does not wait, so it would
  // catch a save that had stopped them and was still bringing them back.
  ServerStatusService::instance().restart();
  // Three blanks are empty once trimmed, so the host is refused and the old address returns to the
  // box.
  changeAndWait(SettingsPageState::Box::address, s("   "));
  EXPECT_EQ(state.boxValue(SettingsPageState::Box::address), s("10.9.9.9"));
  EXPECT_TRUE(servicesRunning());
  EXPECT_TRUE(ui_->dialogs.empty());
  EXPECT_EQ(prefs().getString(s("ip_address")), s("10.9.9.9"));
}

TEST_F(SettingsSaveTest, SameAnswerSavesNothing) {
  SettingsPageState& state = open();
  bool asked = false;
  SettingsPageState::setCollaborators({.reachable = [&asked](QString) -> QCoro::Task<bool> {
    asked = true;
    co_return true;
  }});
  // changeAndWait cannot be used here: it would sit out its full time limit for a save that must
  // never begin.
  change(SettingsPageState::Box::address, s("10.9.9.9"));
  keltrin::testing::spinUntil([] { return false; }, 50);  // let a wrongly started save show itself
  EXPECT_FALSE(asked);
  EXPECT_FALSE(state.saving());
}

TEST_F(SettingsSaveTest, SecureServerDecisionByTheCertificate) {
  struct Case {
    const char* name;
    std::optional<CertProbeResult> probe;
    QString presentPin;  // pinned for the old address
    bool accept;
    bool saved;
    int confirmations;
    QString toast;
  };
  CertProbeResult matches;
  matches.matchesPinned = true;
  CertProbeResult sameAsOld;
  // The probe gives the fingerprint in capitals while the pin is in small letters, so the two have
  // to count as the same certificate without a question.
  sameAsOld.presentedSha1 = kOldSha.toUpper();
  CertProbeResult newCert;
  newCert.presentedSha1 = kNewSha;
  newCert.subjectDn = s("CN=sim");
  // Only a certificate that is neither pinned nor the old server's leads to a question, and only
  // its refusal keeps the settings from being saved.
  const QList<Case> cases = {
      {"matches its pin", matches, {}, false, true, 0, {}},
      {"same certificate at the new address", sameAsOld, kOldSha, false, true, 0, {}},
      {"a new certificate, accepted", newCert, kOldSha, true, true, 1, {}},
      {"a new certificate, refused", newCert, kOldSha, false, false, 1,
       AppLocalizations::translate("server_certificate_not_trusted_settings_not_saved")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(prefs().setBool(s("use_ssl"), true));
    run(prefs().setString(s("https_port"), QString::number(oldPort_)));
    run(prefs().setString(s("ip_address"), s("10.9.9.9")));
    run(ServerDetails::instance().setServerData(s("1.0"), s("guid"), s("10.9.9.9"), oldPort_, s("https"), true));
    if (!c.presentPin.isEmpty()) run(CertPinningHelper::pin(CertPinningHelper::buildBaseUrl(s("10.9.9.9"), oldPort_), c.presentPin));
    probeGives(c.probe);
    acceptCertificate_ = c.accept;
    confirmations_.clear();
    ui_->toasts.clear();
    SettingsPageState& state = open();
    // The simulator answers plain HTTP on its port; the probe stands in for its certificate.
    SettingsPageState::setCollaborators({.reachable = [](QString) -> QCoro::Task<bool> { co_return true; }});
    changeAndWait(SettingsPageState::Box::address, s("127.0.0.1"));
    EXPECT_EQ(state.boxValue(SettingsPageState::Box::address), c.saved ? s("127.0.0.1") : s("10.9.9.9"));
    EXPECT_EQ(prefs().getString(s("ip_address")), c.saved ? s("127.0.0.1") : s("10.9.9.9"));
    EXPECT_EQ(confirmations_.size(), c.confirmations);
    if (!c.toast.isEmpty()) {
      EXPECT_TRUE(spinUntil([&] { return ui_->toasts.contains(c.toast); }, 3000));
    }
    if (QLatin1String(c.name) == QLatin1String("same certificate at the new address")) {
      EXPECT_EQ(CertPinningHelper::pinnedSha1(s("127.0.0.1"), oldPort_), std::optional<QString>(kOldSha));
    }
    EXPECT_TRUE(spinUntil([&] { return servicesRunning(); }, 3000));
    state_.reset();
  }
}

TEST_F(SettingsSaveTest, EmptyHttpsPortSavesOnTheDefaultPortAndStoresTheEmptyText) {
  run(prefs().setBool(s("use_ssl"), true));
  QStringList tried;
  SettingsPageState::setCollaborators({.reachable = [&tried](QString baseUrl) -> QCoro::Task<bool> {
    tried << baseUrl;
    co_return true;
  }});
  CertProbeResult matches;
  matches.matchesPinned = true;
  probeGives(matches);
  open();
  changeAndWait(SettingsPageState::Box::httpsPort, s(""));
  // An empty port is tried as 30001. The preference keeps the empty text while ServerDetails gets
  // the number, so the box stays empty although the connection has a definite port.
  EXPECT_EQ(tried, QStringList{s("https://10.9.9.9:30001")});
  EXPECT_EQ(prefs().getString(s("https_port")), QString());
  EXPECT_EQ(ServerDetails::instance().getPort(), 30001);
}

TEST_F(SettingsSaveTest, TickingHttpsWithoutAnHttpsServerAndCancellingClearsTheBoxAgain) {
  SettingsPageState& state = open();
  ui_->queuedChoices = {DialogChoice::negative};
  detach(state.changeSecureConnection(true));
  // The tick shows at once, before the save has decided; cancelling takes it back further down.
  EXPECT_TRUE(state.secureConnection());
  // Both conditions are needed: saving is also false before the save begins, and the dialog shows
  // that it got as far as the question.
  ASSERT_TRUE(spinUntil([&] { return !ui_->dialogs.empty() && !state.saving(); }, 20000));
  EXPECT_FALSE(state.secureConnection());
  EXPECT_FALSE(rowIds().contains(s("https_port")));
  EXPECT_FALSE(prefs().getBool(s("use_ssl")));
}

TEST_F(SettingsSaveTest, AnExceptionDuringTheSaveLeavesTheServicesRunning) {
  // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
  // exception comes out where the save awaits the result.
  SettingsPageState::setCollaborators({.reachable = [](QString) -> QCoro::Task<bool> {
    throw std::runtime_error("probe blew up");
    co_return true;
  }});
  SettingsPageState& state = open();
  ServerStatusService::instance().restart();
  changeAndWait(SettingsPageState::Box::address, s("127.0.0.1"));
  // An exception ends like a cancelled save: the box and the preference both return to the old
  // address.
  EXPECT_EQ(state.boxValue(SettingsPageState::Box::address), s("10.9.9.9"));
  EXPECT_TRUE(spinUntil([&] { return servicesRunning(); }, 3000));
  EXPECT_EQ(prefs().getString(s("ip_address")), s("10.9.9.9"));
}

TEST_F(SettingsSaveTest, CheckServerTestsTheStoredServerNotTheBoxes) {
  int shown = 0;
  SettingsPageState::setCollaborators({.checkServerWithDialog = [&shown] { ++shown; }});
  SettingsPageState& state = open();
  // Plain HTTP: nothing to pin, the server check dialog opens.
  run(state.checkServer());
  EXPECT_EQ(shown, 1);
  // A secure server whose certificate cannot be read (nobody listens): the pinning step ends it.
  run(ServerDetails::instance().setServerData(s("1.0"), s("guid"), s("127.0.0.1"), unusedPort(), s("https"), true));
  run(state.checkServer());
  // The count stays at 1: the failed certificate step ends the check before the dialog, and a
  // toast tells the reason.
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(ui_->toasts.contains(s("can_not_connect_to_server"))) << ui_->toasts.join(u',').toStdString();
}

}  // namespace
}  // namespace ktr
