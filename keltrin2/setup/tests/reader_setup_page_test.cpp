// The setup screen's state without its QML: the form's defaults and checks, the enrolment at the
// simulated server with its outcome, codes read as barcodes, approved enrolments and the board
// switch.

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "keltrin2/base/page_hooks.h"
#include "keltrin2/mdm/mdm_qml.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/setup/reader_setup_page_state.h"
#include "keltrin2/setup/setup_qml.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "tools/sim_server/sim_tls.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;

using ktr::s;

class Online : public vane::Connectivity {
 public:
  // Yes whatever the state of the machine's own network: the simulator is local, so no test should
  // depend on a real connection.
  bool isOnline() const override { return true; }
};

// The collaborators and the reset hook capture this fixture, and the page calls them; TearDown
// therefore takes the page down first and the collaborators next, while the members they write to
// still exist.
class ReaderSetupPageTest : public mdm_testing::MdmWorldTest {
 protected:
  void SetUp() override {
    MdmWorldTest::SetUp();
    // Held by the fixture as well as installed, so that a test reads toasts and dialogs from the
    // very object the page writes to and can queue the answers to its questions.
    ui_ = std::make_shared<ui_testing::FakeUiServices>();
    UiServices::install(ui_);
    ServerStatusService::instance().setConnectivity(std::make_shared<Online>());
    // The three screens get one dummy address: the tests read the navigator's route, not what a
    // page displays. TearDown registers the real screens again and removes SettingsPage.
    for (const char* screen : {"ReaderSetupPage", "ApprovalWaitingPage", "SettingsPage"}) {
      Navigator::registerScreen(s(screen), QUrl(s("qrc:/stand-in.qml")));
    }
    ReaderSetupPageState::Collaborators collaborators;
    // Reads the member at the moment of the call, so a test may empty ownAddress_ before open() to
    // play a reader without an address.
    collaborators.ownAddress = [this] { return ownAddress_; };
    // Answering false plays a system that cannot open the link, which leads checkServer() to its
    // "could not launch" toast.
    collaborators.openUrl = [this](const QString& url) {
      opened_ << url;
      return false;
    };
    collaborators.startTableSync = [this](SyncCallbacks callbacks, QString syncType, std::function<void()> onCancel) {
      syncTypes_ << syncType;
      callbacks_ = std::move(callbacks);
      onCancel_ = std::move(onCancel);
      // Recording is done before this line, in a plain lambda. Only the inner lambda is a
      // coroutine, and it captures nothing, so its frame can't refer to a closure that is
      // destroyed at the end of the statement.
      return []() -> QCoro::Task<void> { co_return; }();
    };
    ReaderSetupPageState::setCollaborators(collaborators);
    // Counts the resets asked for in place of wiping data; a test compares the count to see that
    // two signals led to one reset.
    PageHooks::instance().resetDataCore = [this]() -> QCoro::Task<void> {
      ++resets_;
      co_return;
    };
  }
  void TearDown() override {
    // The page goes before everything it calls: its destructor still finds the collaborators, the
    // UI and the base world in place.
    state_.reset();
    ReaderSetupPageState::resetCollaborators();
    ServerStatusService::instance().setConnectivity(nullptr);
    Navigator::unregisterScreen(s("SettingsPage"));
    registerSetupScreens();
    registerMdmScreens();
    MdmWorldTest::TearDown();
  }

  // The route is set to the setup screen before the page exists, and start() then fills the form
  // and takes up a pending enrolment. The assignment builds the new page before it destroys the
  // old one, so a test opening a second page calls state_.reset() first to keep the two from
  // overlapping.
  ReaderSetupPageState& open() {
    Navigator::instance().resetTo(QString(routes::kSetup));
    state_ = std::make_unique<ReaderSetupPageState>();
    state_->start();
    return *state_;
  }
  // The manual form filled for the simulator over http.
  ReaderSetupPageState& openFilled() {
    ReaderSetupPageState& page = open();
    page.setLegacyLogin(true);
    page.setIpAddress(s("127.0.0.1"));
    page.setUseHttps(false);
    page.setHttpPort(QString::number(sim_.port()));
    page.setLogin(s("1001"));
    // "&" and "+" have a meaning of their own in url-encoded text. The value reaches the server
    // unchanged only if it is escaped on the way, which the legacy login test checks.
    page.setPassword(s("p&ss+word"));
    return page;
  }
  // Gives an empty list when the server recorded nothing; tests assert that it is not empty before
  // reading fields, so that a missing enrolment is reported as such.
  QList<QPair<QString, QString>> lastEnrolment() const {
    const auto records = readerSetup_->records();
    return records.isEmpty() ? QList<QPair<QString, QString>>{} : records.last().form;
  }
  // The first field of that name wins. A missing field gives a null QString, which Qt compares
  // equal to an empty one, so an expected QString() accepts both.
  static QString field(const QList<QPair<QString, QString>>& form, const char* key) {
    for (const auto& [name, value] : form) {
      if (name == QLatin1String(key)) return value;
    }
    return {};
  }

  std::shared_ptr<ui_testing::FakeUiServices> ui_;
  std::unique_ptr<ReaderSetupPageState> state_;
  std::optional<QString> ownAddress_ = s("10.20.30.40");
  QStringList opened_;
  QStringList syncTypes_;
  // Filled once the page has started a sync; until then both this and onCancel_ hold empty
  // functions, and calling one would throw.
  SyncCallbacks callbacks_;
  std::function<void()> onCancel_;
  int resets_ = 0;
};

TEST_F(ReaderSetupPageTest, AFreshReaderOffersHttpsTheDefaultPortsAndItsOwnSubnetAt100) {
  ReaderSetupPageState& page = open();
  EXPECT_TRUE(page.useHttps());
  EXPECT_EQ(page.httpPort(), s("30000"));
  EXPECT_EQ(page.httpsPort(), s("30001"));
  EXPECT_EQ(page.ipAddress(), s("10.20.30.100"));
  EXPECT_FALSE(page.guid().isEmpty());
  EXPECT_EQ(page.readerName(), page.guid());
  EXPECT_FALSE(page.connecting());
  EXPECT_EQ(Model::instance().currentMode, Mode::readerSetup);
}

// Two pages in turn: the first has neither an own nor a stored address and takes the fallback, the
// second takes the stored one although the reader still has no address of its own.
TEST_F(ReaderSetupPageTest, TheFormShowsStoredValuesOrTheFallbackAddress) {
  ownAddress_.reset();
  EXPECT_EQ(open().ipAddress(), s(ReaderSetupPageState::kFallbackAddress));
  state_.reset();
  run(prefs().setString(s("ip_address"), s("srv.example")));
  run(prefs().setString(s("http_port"), s("8080")));
  run(prefs().setBool(s("use_ssl"), false));
  ReaderSetupPageState& page = open();
  EXPECT_EQ(page.ipAddress(), s("srv.example"));
  EXPECT_EQ(page.httpPort(), s("8080"));
  EXPECT_FALSE(page.useHttps());
}

TEST_F(ReaderSetupPageTest, TheFormIsCheckedInOrderBeforeAnythingIsSent) {
  struct Case {
    bool https;
    const char* httpPort;
    const char* httpsPort;
    const char* address;
    const char* login;
    const char* password;
    const char* toast;  // nullptr: the form passes and the server is asked
  };
  // The port is judged in the field of the chosen scheme: an empty one has a message for each
  // scheme, while 0, 65536 and "abc" share one. The row with neither login nor password expects
  // the login's message alone, which fixes the order of those two checks.
  const Case cases[] = {
      {true, "30000", "", "h", "l", "p", "invalid_https_port"},
      {false, "", "30001", "h", "l", "p", "invalid_http_port"},
      {false, "0", "", "h", "l", "p", "invalid_http_https_port"},
      {false, "65536", "", "h", "l", "p", "invalid_http_https_port"},
      {true, "", "abc", "h", "l", "p", "invalid_http_https_port"},
      {false, "65535", "", "", "l", "p", "ip_address_empty_please_fill"},
      {false, "65535", "", "h", "", "", "login_is_empty_please_fill"},
      {false, "65535", "", "h", "l", "", "password_is_empty_please_fill"},
      // A blank is not empty; 65535 is a port. Nobody listens there: the enrolment fails.
      {false, "65535", "", "127.0.0.1", " ", "p", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.toast ? c.toast : "passes") + " " + c.httpPort + "/" + c.httpsPort);
    state_.reset();
    // The fake UI lives on from row to row, and the checks below compare the whole list, so that a
    // second toast would fail as surely as a wrong one.
    ui_->toasts.clear();
    ReaderSetupPageState& page = open();
    page.setUseHttps(c.https);
    page.setHttpPort(s(c.httpPort));
    page.setHttpsPort(s(c.httpsPort));
    page.setIpAddress(s(c.address));
    page.setLogin(s(c.login));
    page.setPassword(s(c.password));
    run(page.onPressConnect());
    if (c.toast) {
      EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate(c.toast)});
      // Preferences also live on from row to row. The check holds as long as no earlier row has
      // stored the key, which is why the row that passes stands last.
      EXPECT_FALSE(prefs().contains(s("url_extension")));
    } else {
      // The address is kept although the enrolment failed: values are stored before the server is
      // asked.
      EXPECT_EQ(prefs().getString(s("ip_address")), s("127.0.0.1"));
      // The failure in the operator's language, as every toast of the form.
      EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("can_not_connect_to_server")});
    }
    EXPECT_FALSE(page.connecting());
  }
}

TEST_F(ReaderSetupPageTest, ALegacyLoginEnrolsKeepsTheCredentialAndStartsTheFirstSync) {
  ReaderSetupPageState& page = openFilled();
  run(page.onPressConnect());
  const auto form = lastEnrolment();
  ASSERT_FALSE(form.isEmpty());
  EXPECT_EQ(field(form, "badge_no"), s("1001"));
  EXPECT_EQ(field(form, "pass"), s("p&ss+word"));
  EXPECT_EQ(field(form, "guid"), page.guid());
  EXPECT_EQ(field(form, "name"), page.guid());
  EXPECT_EQ(field(form, "is_mdm_device"), s("0"));
  EXPECT_FALSE(field(form, "app_version").isEmpty());

  ServerDetails& server = ServerDetails::instance();
  // The id 42 and this credential come from the simulator's default reply. Both are checked in
  // ServerDetails and in the preferences, as the running reader uses the one and a restarted
  // reader the other.
  EXPECT_EQ(server.getReaderCredential(), s("issued-credential-0001"));
  EXPECT_EQ(server.getReaderId(), 42);
  EXPECT_EQ(prefs().getInt(s("reader_id")), 42);
  EXPECT_EQ(prefs().getString(s("reader_credential")), s("issued-credential-0001"));
  EXPECT_EQ(server.getServerUrl(), sim_.baseUrl());
  EXPECT_EQ(prefs().getString(s("url_extension")), s("http"));
  EXPECT_FALSE(prefs().getBool(s("use_ssl")));
  EXPECT_EQ(prefs().getString(s("http_port")), QString::number(sim_.port()));
  // The password is sent, never kept.
  run(prefs().flush());
  QFile stored(folder_.filePath(s("prefs.json")));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // Looks for the tail behind the "&", so that a password written with that character escaped
  // would still be found.
  EXPECT_FALSE(stored.readAll().contains("ss+word"));
  EXPECT_EQ(syncTypes_, QStringList{s("versioned_tables")});
  EXPECT_EQ(server.getSyncType(), s("versioned_tables"));
  // The recorded sync's task has already finished, yet the form is still busy: the result callback
  // frees it, not the end of the task.
  EXPECT_TRUE(page.connecting()) << "the sync runs";

  // A failed sync says why and frees the form.
  callbacks_.onResult(false, s("Sync failed"));
  EXPECT_EQ(ui_->toasts.last(), s("Sync failed"));
  EXPECT_FALSE(page.connecting());
}

TEST_F(ReaderSetupPageTest, ARefusedEnrolmentSaysWhyAndLeavesTheValuesStoredAndTheDatabaseEmpty) {
  // The refusal comes with status 200, so the page has to find it in the body; the HTTP status
  // alone would pass it as a success.
  readerSetup_->setReply(keltrin::sim::ReaderSetupEndpoint::text(200, "VALIDATION_ERROR: Wrong password"));
  ReaderSetupPageState& page = openFilled();
  run(page.onPressConnect());
  ASSERT_FALSE(ui_->toasts.isEmpty());
  EXPECT_TRUE(ui_->toasts.last().contains(s("Wrong password"))) << ui_->toasts.last().toStdString();
  EXPECT_FALSE(page.connecting());
  EXPECT_EQ(prefs().getString(s("ip_address")), s("127.0.0.1"));
  EXPECT_TRUE(ServerDetails::instance().getReaderCredential().isEmpty());
  EXPECT_TRUE(syncTypes_.isEmpty());
  // The next connect starts again from the start.
  readerSetup_->useDefaultReply();
  run(page.onPressConnect());
  // Counts both attempts: the refused one and the one pressed again on the same page without
  // refilling the form.
  EXPECT_EQ(readerSetup_->records().size(), 2);
  EXPECT_EQ(syncTypes_.size(), 1);
}

TEST_F(ReaderSetupPageTest, AnEmptyEnrolmentReplyIsNamedInTheOperatorsLanguage) {
  ASSERT_TRUE(AppLocalizations::instance().load(s("fr")));
  // Status 200 with nothing in the body counts as a failure too, with a message from the loaded
  // catalogue since the server gave none.
  readerSetup_->setReply(keltrin::sim::ReaderSetupEndpoint::text(200, ""));
  ReaderSetupPageState& page = openFilled();
  run(page.onPressConnect());
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("error_on_reader_setup")});
  EXPECT_FALSE(page.connecting());
  EXPECT_TRUE(syncTypes_.isEmpty());
}

TEST_F(ReaderSetupPageTest, AnHttpsServerIsEnrolledOnlyOnceTheOperatorTrustsItsCertificate) {
  keltrin::sim::SimServer tls;
  keltrin::sim::SimServer::Options options;
  // Self-signed, so no certificate authority vouches for it and the operator's answer decides.
  options.tls = keltrin::sim::makeSelfSigned(s("Setup Test"), {s("127.0.0.1")});
  ASSERT_TRUE(tls.start(options));
  // Records the enrolments of this second server; the fixture's readerSetup_ belongs to the plain
  // http simulator and would see none of them.
  keltrin::sim::ReaderSetupEndpoint enrolment(tls);
  ReaderSetupPageState& page = openFilled();
  page.setUseHttps(true);
  page.setHttpsPort(QString::number(tls.port()));

  // Nobody to ask: not trusted, nothing sent, the form free again.
  run(page.onPressConnect());
  EXPECT_TRUE(enrolment.records().isEmpty());
  EXPECT_FALSE(page.connecting());
  // The certificate is settled before the values are stored, so a refused server leaves no trace
  // in the preferences.
  EXPECT_FALSE(prefs().contains(s("url_extension")));

  int asked = 0;
  CertPinningHelper::Ui trusting;
  // The closure counts through a reference to a local variable, so the handler is removed right
  // after the run, before an early return from a failed ASSERT could leave it behind.
  trusting.confirm = [&asked](CertConfirmationTexts) -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  };
  CertPinningHelper::setUi(trusting);
  run(page.onPressConnect());
  CertPinningHelper::setUi({});
  // One answer covers both the certificate check and the enrolment request that follows it.
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(enrolment.records().size(), 1);
  EXPECT_EQ(prefs().getString(s("url_extension")), s("https"));
  EXPECT_TRUE(prefs().getBool(s("use_ssl")));
  EXPECT_EQ(syncTypes_.size(), 1);
  tls.stop();
}

TEST_F(ReaderSetupPageTest, AReaderThatCannotKeepItsCredentialIsNotConnected) {
  // The secure store files a preference under "preference." and its key. The write fails only
  // after the server has replied, so the enrolment is recorded there but must not count as a
  // connection here.
  secureStore_->setFailWritesOf(s("preference.reader_credential"));
  ReaderSetupPageState& page = openFilled();
  run(page.onPressConnect());
  ASSERT_EQ(readerSetup_->records().size(), 1);
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("setup_values_not_stored")});
  EXPECT_FALSE(page.connecting());
  EXPECT_TRUE(syncTypes_.isEmpty()) << "no synchronisation without a kept credential";
}

TEST_F(ReaderSetupPageTest, OnlyOneConnectRunsAtATimeCodesIncluded) {
  ReaderSetupPageState& page = openFilled();
  // Starts the connect without waiting for it. Nothing runs the event loop before the next two
  // calls, so they meet a connect that is under way.
  page.pressConnect();
  EXPECT_TRUE(page.connecting()) << "taken before the first wait";
  page.pressConnect();
  // Goes to another port than the form's, so a code that got through could not pass for the first
  // connect.
  page.onBadgeScan({s("BARCODE"), s("http://127.0.0.1:1")});
  ASSERT_TRUE(spinUntil([this] { return !syncTypes_.isEmpty(); }, 10000));
  EXPECT_EQ(readerSetup_->records().size(), 1);
}

TEST_F(ReaderSetupPageTest, AUrlCodeEnrolsWithAnEmptyLoginOnItsPort) {
  ReaderSetupPageState& page = open();
  page.setLogin(s("typed"));
  run(page.parseReaderSetupData(s("http://127.0.0.1:") + QString::number(sim_.port())));
  EXPECT_EQ(page.ipAddress(), s("127.0.0.1"));
  EXPECT_FALSE(page.useHttps());
  EXPECT_EQ(page.httpPort(), QString::number(sim_.port()));
  EXPECT_TRUE(page.login().isEmpty());
  const auto form = lastEnrolment();
  ASSERT_FALSE(form.isEmpty());
  EXPECT_EQ(field(form, "badge_no"), QString());
  EXPECT_EQ(field(form, "pass"), QString());

  // An https URL without a port: port 443 in the HTTPS field. (Nobody confirms its certificate
  // here, so nothing is sent.)
  callbacks_.onResult(false, QString());
  // The failed result above has freed the form, which the first code's sync was still holding.
  run(page.parseReaderSetupData(s("https://127.0.0.1")));
  EXPECT_TRUE(page.useHttps());
  EXPECT_EQ(page.httpsPort(), s("443"));
  EXPECT_EQ(readerSetup_->records().size(), 1);

  // Out of range: refused before anything is sent.
  ui_->toasts.clear();
  run(page.parseReaderSetupData(s("http://127.0.0.1:65536")));
  // 65536 is one past the highest port, and a port from a code gets the same message as a typed
  // one.
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("invalid_http_https_port")});
}

TEST_F(ReaderSetupPageTest, ASetupCodeEnrolsWithItsCredentialDigest) {
  SetupFlowService::Collaborators stub;
  // Returns the payload as it is, so the code below can be written in plain text.
  stub.decipher = [](const QString& payload) { return payload; };
  SetupFlowService::instance().setCollaborators(stub);
  ReaderSetupPageState& page = open();
  // The server checks the digest with the credential it gave before.
  sim_.setDeviceCredential(s("code-credential"));
  run(page.parseReaderSetupData(s("KTRSETUP=http://127.0.0.1:") + QString::number(sim_.port()) +
                                s("&name=Door&credential=code-credential&readerid=x")));
  // Done before the checks, since a failed ASSERT leaves the test at once and the service is a
  // singleton: the stub would stay in it for later tests.
  SetupFlowService::instance().reset();
  const auto records = readerSetup_->records();
  ASSERT_EQ(records.size(), 1) << ui_->toasts.join(u'|').toStdString();
  // "x" is not a number, so the id becomes -1 and is sent as such; the credential digest
  // identifies the reader.
  EXPECT_EQ(field(records[0].form, "reader_id"), s("-1"));
  EXPECT_EQ(field(records[0].form, "guid"), page.guid());
  EXPECT_EQ(records[0].formDigestValid, true);
  EXPECT_TRUE(field(records[0].form, "badge_no").isEmpty());
  EXPECT_EQ(syncTypes_.size(), 1);
}

TEST_F(ReaderSetupPageTest, OnlyBarcodeReadsWithDataAreCodes) {
  ReaderSetupPageState& page = open();
  // The text is a usable server address, so only the kind of read can be what stops it.
  for (const char* kind : {"raw_keyboard_input", "NFC"}) {
    page.onBadgeScan({s(kind), s("http://127.0.0.1:") + QString::number(sim_.port())});
  }
  page.onBadgeScan({s("BARCODE"), s("-1")});
  page.onBadgeScan({s("BARCODE"), s("null")});
  // That nothing happens can't be waited for, so the event loop gets 300 ms in which a wrongly
  // started enrolment would show.
  keltrin::testing::spinFor(300);
  EXPECT_TRUE(readerSetup_->records().isEmpty());
  EXPECT_FALSE(page.connecting());
}

TEST_F(ReaderSetupPageTest, AnApprovedEnrolmentConnectsWithTheStoredCredential) {
  // The pending text carries address, id and guid but no credential, which comes from here. The
  // simulator is not told one in this test, so the value has to match what it already holds for
  // the digest to be valid.
  run(ServerDetails::instance().setDeviceCredential(s("device-credential-1")));
  const QJsonObject payload{{s("server_url"), sim_.baseUrl()}, {s("reader_id"), 21}, {s("device_guid"), s("guid-77")}};
  run(prefs().setString(s("PENDING_APPROVED_CONNECT"), QString::fromUtf8(QJsonDocument(payload).toJson())));
  ReaderSetupPageState& page = open();
  ASSERT_TRUE(spinUntil([this] { return !syncTypes_.isEmpty(); }, 10000)) << ui_->toasts.join(u'|').toStdString();
  EXPECT_TRUE(prefs().getString(s("PENDING_APPROVED_CONNECT")).isEmpty());
  // The approved guid replaces the page's own, because the server knows the reader under the
  // approved one.
  EXPECT_EQ(page.guid(), s("guid-77"));
  const auto records = readerSetup_->records();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(field(records[0].form, "guid"), s("guid-77"));
  EXPECT_EQ(field(records[0].form, "reader_id"), s("21"));
  EXPECT_EQ(records[0].formDigestValid, true);
}

TEST_F(ReaderSetupPageTest, AnIncompleteApprovedEnrolmentIsDroppedAndForgotten) {
  run(ServerDetails::instance().setDeviceCredential(s("device-credential-1")));
  // Each payload lacks one part: the id is 0, or the guid is empty. The credential is there in
  // both, so it can't be the cause of the refusal.
  for (const QJsonObject& payload :
       {QJsonObject{{s("server_url"), sim_.baseUrl()}, {s("reader_id"), 0}, {s("device_guid"), s("g")}},
        QJsonObject{{s("server_url"), sim_.baseUrl()}, {s("reader_id"), 4}, {s("device_guid"), s("")}}}) {
    state_.reset();
    run(prefs().setString(s("PENDING_APPROVED_CONNECT"), QString::fromUtf8(QJsonDocument(payload).toJson())));
    ReaderSetupPageState& page = open();
    ASSERT_TRUE(spinUntil([this] { return prefs().getString(s("PENDING_APPROVED_CONNECT")).isEmpty(); }, 5000));
    // The text is emptied before the payload is judged, so an enrolment could still follow; the
    // extra 200 ms would reveal it.
    keltrin::testing::spinFor(200);
    EXPECT_FALSE(page.connecting());
  }
  EXPECT_TRUE(readerSetup_->records().isEmpty());
}

TEST_F(ReaderSetupPageTest, AnApprovedEnrolmentWithAnUnreadableAddressSaysSoAndIsForgotten) {
  run(ServerDetails::instance().setDeviceCredential(s("device-credential-1")));
  // The blank in the host makes the address unreadable while id and guid are valid.
  const QJsonObject payload{{s("server_url"), s("http://bad host:1")}, {s("reader_id"), 4}, {s("device_guid"), s("g")}};
  run(prefs().setString(s("PENDING_APPROVED_CONNECT"), QString::fromUtf8(QJsonDocument(payload).toJson())));
  ReaderSetupPageState& page = open();
  ASSERT_TRUE(spinUntil([this] { return !ui_->toasts.isEmpty(); }, 5000));
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("invalid_server_url")});
  EXPECT_TRUE(prefs().getString(s("PENDING_APPROVED_CONNECT")).isEmpty());
  EXPECT_FALSE(page.connecting());
  EXPECT_TRUE(readerSetup_->records().isEmpty());
}

TEST_F(ReaderSetupPageTest, ACancelledSyncResetsTheReaderOnlyWhileSetupIsShown) {
  ReaderSetupPageState& page = openFilled();
  run(page.onPressConnect());
  ASSERT_TRUE(onCancel_);
  onCancel_();  // pressed
  onCancel_();  // closed
  ASSERT_TRUE(spinUntil([&page] { return !page.connecting(); }, 5000));
  // Pressing cancel and the closing of the dialog both report a cancel, and the two together must
  // reset the reader once.
  EXPECT_EQ(resets_, 1);
  EXPECT_TRUE(prefs().getString(s("reader_credential")).isEmpty());
  // A wipe resets too.
  callbacks_.onWipeData();
  ASSERT_TRUE(spinUntil([this] { return resets_ == 2; }, 5000));
}

TEST_F(ReaderSetupPageTest, TheCheckServerLinkAndTheBoardSwitch) {
  ReaderSetupPageState& page = open();
  page.setUseHttps(true);
  page.setHttpsPort(s("0"));
  page.checkServer();
  EXPECT_EQ(ui_->toasts.last(), AppLocalizations::translate("invalid_http_https_port"));
  page.setHttpsPort(s("30001"));
  page.checkServer();
  // Has a single entry, so the refused port 0 opened nothing. The host is the form's default,
  // derived from 10.20.30.40.
  EXPECT_EQ(opened_, QStringList{s("https://10.20.30.100:30001")});
  EXPECT_EQ(ui_->toasts.last(),
            AppLocalizations::translate("could_not_launch_check_server_url_") + s(" https://10.20.30.100:30001"));

  // The answer is queued before the dialog is shown, as the fake UI replies from this queue.
  ui_->queuedChoices.push_back(DialogChoice::negative);
  run(page.showOndrelConfirmation());
  EXPECT_FALSE(prefs().getBool(s("ondrel_standalone_enabled")));
  EXPECT_EQ(ui_->dialogs.back().content.title, s("Confirm Switch to Ondrel"));
  EXPECT_FALSE(ui_->dialogs.back().dismissible);
  ui_->queuedChoices.push_back(DialogChoice::positive);
  run(page.showOndrelConfirmation());
  EXPECT_TRUE(prefs().getBool(s("ondrel_standalone_enabled")));
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/settings"));
}

TEST_F(ReaderSetupPageTest, TheBoardSwitchAndAnUntrustedCertificateSpeakTheOperatorsLanguage) {
  ASSERT_TRUE(AppLocalizations::instance().load(s("es")));
  ReaderSetupPageState& page = open();
  ui_->queuedChoices.push_back(DialogChoice::negative);
  run(page.showOndrelConfirmation());
  // Guards back() below, which is undefined on an empty list.
  ASSERT_FALSE(ui_->dialogs.empty());
  const AlertDialogContent& asked = ui_->dialogs.back().content;
  EXPECT_EQ(asked.title, AppLocalizations::translate("confirm_switch_to_ondrel"));
  EXPECT_EQ(asked.message, AppLocalizations::translate("confirm_switch_to_ondrel_message"));
  EXPECT_EQ(asked.textNegative, AppLocalizations::translate("cancel"));
  EXPECT_EQ(asked.textPositive, AppLocalizations::translate("ok"));

  // An approved enrolment whose server's certificate the operator refuses.
  keltrin::sim::SimServer tls;
  keltrin::sim::SimServer::Options options;
  options.tls = keltrin::sim::makeSelfSigned(s("Setup Test"), {s("127.0.0.1")});
  ASSERT_TRUE(tls.start(options));
  run(ServerDetails::instance().setDeviceCredential(s("approved-credential")));
  ui_->toasts.clear();
  const QJsonObject payload{{s("server_url"), QString(s("https://127.0.0.1:") + QString::number(tls.port()))},
                            {s("reader_id"), 12},
                            {s("device_guid"), s("approved-guid")}};
  // Called directly instead of through the pending text, so that its result can be checked.
  EXPECT_FALSE(run(page.connectFromApprovedPayload(payload)));
  // Nobody is there to trust it.
  EXPECT_TRUE(ui_->toasts.contains(AppLocalizations::translate("server_certificate_not_trusted")))
      << ui_->toasts.join(u'|').toStdString();
  EXPECT_FALSE(page.connecting());
  tls.stop();
}

}  // namespace
}  // namespace ktr
