// The credential entry's state against the simulated server on 127.0.0.1: the fields it checks,
// the enrolment it sends, what an acceptance and a refusal leave, one enrolment for two presses,
// and where back leads.

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/login/credential_validation_page_state.h"
#include "keltrin2/login/tests/login_test_world.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/reader_enrollment.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/sim_server.h"
#include "tools/sim_server/sim_tls.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinFor;
using keltrin::testing::spinUntil;
using login_testing::s;

// The simulator accepts this credential and the reader stores it too, so a test can tell an
// untouched credential from the "fresh-credential" an accepted enrolment brings.
constexpr char kOldCredential[] = "withdrawn-credential";
// Shared by the enrolment endpoint, the stored reader id and the row in the readers table. The
// name look-up works only while the last two agree.
constexpr qint64 kReaderId = 31;

// Reports a network at all times, so the server checks started after an enrolment do not depend on
// the state of the machine that runs the tests.
class Online final : public vane::Connectivity {
 public:
  bool isOnline() const override { return true; }
};

// Each test starts with a reader that is set up over plain HTTP and whose credential entry is due.
// The services behind the page are process-wide singletons, so SetUp puts them in a known state
// and TearDown resets those that an enrolment may have started.
class CredentialValidationTest : public login_testing::LoginWorldTest {
 protected:
  void SetUp() override {
    LoginWorldTest::SetUp();
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kOldCredential);
    ASSERT_TRUE(sim_.start(options));
    setup_ = std::make_unique<keltrin::sim::ReaderSetupEndpoint>(sim_);
    setup_->setIssued(s("fresh-credential"), kReaderId);
    DeviceSetup::instance().reset();
    // Shorter than the 15 to 20 seconds the tests wait, so a lost reply ends as a failed enrolment
    // that a test can see rather than as a bare timeout.
    DeviceSetup::instance().setReplyTimeoutMs(10000);
    // The identity has to be loaded before its GUID is written into the server data below. The
    // page looks the same GUID up again when it enrols.
    DeviceHelper::instance().load();
    ServerStatusService::instance().setConnectivity(std::make_shared<Online>());

    // A reader set up against the simulator whose credential the server withdrew.
    setUpReader(s("MUSTER"));
    run(ServerDetails::instance().setServerData(s("1.0"), DeviceHelper::instance().guid(), s("127.0.0.1"), sim_.port(),
                                                s("http"), false));
    run(ServerDetails::instance().setServerDeviceId(kReaderId));
    run(ServerDetails::instance().setDeviceCredential(s(kOldCredential)));
    // Makes the entry due: back then asks for the settings password, and only a successful
    // enrolment clears the flag.
    run(ServerDetails::instance().setCredentialReAuth(true));
    // This row gives the enrolment its reader name: the page looks up id 31 and sends "Dock 4
    // reader".
    insert(s("readers"), {{s("id"), kReaderId}, {s("name"), s("Dock 4 reader")}});
  }

  // The page goes first, while the services it uses still stand. The endpoint was built on the
  // simulator, so it goes before the simulator stops.
  void TearDown() override {
    state_.reset();
    ServerStatusService::instance().reset();
    ServerStatusService::instance().setConnectivity(nullptr);
    DeviceSetup::instance().reset();
    setup_.reset();
    sim_.stop();
    LoginWorldTest::TearDown();
  }

  // No QML engine runs here, so the completion call that QML would make is made by hand. The
  // reference stays valid until the next open() or TearDown.
  CredentialValidationPageState& open() {
    showOnly(routes::kCredentialValidation);
    state_ = std::make_unique<CredentialValidationPageState>();
    state_->componentComplete();
    return *state_;
  }

  // A record shows that the request reached the server, and idle shows that its reply was handled.
  // After a success the page stays validating, so the two hold together only after a refusal.
  bool refusedAndIdle() const { return !setup_->records().isEmpty() && !state_->isValidating(); }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ReaderSetupEndpoint> setup_;
  std::unique_ptr<CredentialValidationPageState> state_;
};

struct EmptyFieldCase {
  const char* login;
  const char* password;
  // A key of the translation tables, not the text shown. The tests translate it before they
  // compare.
  const char* toast;
};

class EmptyFieldTest : public CredentialValidationTest, public ::testing::WithParamInterface<EmptyFieldCase> {};

TEST_P(EmptyFieldTest, AnEmptyFieldIsNamedAndNothingIsSent) {
  CredentialValidationPageState& page = open();
  page.submit(s(GetParam().login), s(GetParam().password));
  // The enrolment would run on the event loop, so the loop gets time to turn: a request sent by
  // mistake would show up in the records.
  spinFor(100);
  // Comparing the whole list also proves that two empty fields give one message: the login is
  // checked first and submit() returns there.
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate(GetParam().toast)});
  EXPECT_FALSE(page.isValidating());
  EXPECT_TRUE(setup_->records().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Fields, EmptyFieldTest,
                         ::testing::Values(EmptyFieldCase{"", "secret", "login_is_empty_please_fill"},
                                           EmptyFieldCase{"", "", "login_is_empty_please_fill"},
                                           EmptyFieldCase{"admin", "", "password_is_empty_please_fill"}));

TEST_F(CredentialValidationTest, AnAcceptedLoginEnrolsTheReaderAgainAndOpensItsStartScreen) {
  CredentialValidationPageState& page = open();
  EXPECT_EQ(page.submitKey(), s("submit"));
  // The fields go as typed: a blank login is a login.
  page.submit(s(" "), s("p&ss+word%"));
  // Holds as soon as submit() returns, because the flag is set before the enrolment coroutine
  // starts.
  EXPECT_TRUE(page.isValidating());
  EXPECT_EQ(page.submitKey(), s("validating"));
  // The start screen opens only after the reply is handled, the re-entry flag is cleared and the
  // profile is loaded, so the checks below see the final state.
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/mode/muster"); }, 15000));
  // A depth of one means that the credential entry is not left beneath the start screen, where
  // back could reach it.
  EXPECT_EQ(Navigator::instance().depth(), 1);

  const auto records = setup_->records();
  ASSERT_EQ(records.size(), 1);
  const keltrin::sim::FormFields form = records.first().form;
  EXPECT_EQ(keltrin::sim::formValue(form, s("badge_no")), s(" "));
  EXPECT_EQ(keltrin::sim::formValue(form, s("pass")), s("p&ss+word%"));
  EXPECT_EQ(keltrin::sim::formValue(form, s("guid")), DeviceHelper::instance().guid());
  EXPECT_EQ(keltrin::sim::formValue(form, s("name")), s("Dock 4 reader"));
  EXPECT_EQ(keltrin::sim::formValue(form, s("is_mdm_device")), s("0"));
  // The field must be absent, not merely empty: the withdrawn credential plays no part in a login
  // with name and password.
  EXPECT_FALSE(keltrin::sim::formValue(form, s("credential")).has_value());

  EXPECT_FALSE(ServerDetails::instance().isCredentialReAuth());
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("fresh-credential"));
  EXPECT_EQ(ServerDetails::instance().getReaderId(), kReaderId);
  // The whole link starts again, as after setup: the stream, with the program's listener, then
  // the checks.
  EXPECT_TRUE(spinUntil([] { return ServerStatusService::instance().isRunning(); }, 10000));
  // Counts starts rather than asking whether the stream runs, so a second start beside the first
  // would fail here.
  EXPECT_EQ(stream_->starts, 1);
  EXPECT_TRUE(stream_->listener.onReaderProfileUpdated && stream_->listener.onCommandFrame);
  EXPECT_TRUE(ui_->toasts.isEmpty()) << ui_->toasts.join(u'|').toStdString();
}

TEST_F(CredentialValidationTest, ARefusalKeepsTheEntryDueAndTheScreenReady) {
  // The refusal comes with HTTP status 200, so the page must learn of it from the enrolment's
  // result, which is drawn from the body.
  setup_->setReply(keltrin::sim::ReaderSetupEndpoint::text(200, "VALIDATION_ERROR: wrong login or password"));
  CredentialValidationPageState& page = open();
  page.submit(s("admin"), s("wrong"));
  ASSERT_TRUE(spinUntil([this] { return refusedAndIdle(); }, 15000));
  EXPECT_EQ(ui_->toasts, QStringList{s("VALIDATION_ERROR: wrong login or password")});
  // The refused path returns without touching the flag or the stored credential, so the entry
  // would still be due after a restart of the page.
  EXPECT_TRUE(ServerDetails::instance().isCredentialReAuth());
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s(kOldCredential));
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/credential_validation"));
  EXPECT_EQ(page.submitKey(), s("submit"));
  EXPECT_TRUE(page.progressText().isEmpty());

  // The operator corrects the password and submits again.
  setup_->useDefaultReply();
  // Taken only because the refusal set validating back to false; otherwise submit() would return
  // at once. The endpoint then holds two records, one for each attempt.
  page.submit(s("admin"), s("right"));
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/mode/muster"); }, 15000));
  EXPECT_EQ(setup_->records().size(), 2);
}

struct OwnFailureCase {
  const char* name;
  bool unreachable;  // otherwise the server answers 200 with an empty body
  const char* toast;
};

class OwnFailureTest : public CredentialValidationTest, public ::testing::WithParamInterface<OwnFailureCase> {};

// The enrolment's own failures read in the operator's language, as the setup screen shows them;
// only a server's own words stay as the server wrote them.
TEST_P(OwnFailureTest, TheEnrolmentsOwnFailureIsNamedInTheOperatorsLanguageAndTheEntryStaysDue) {
  // With German loaded, a message that skipped the translation would differ from the expected
  // toast.
  ASSERT_TRUE(AppLocalizations::instance().load(s("de")));
  if (GetParam().unreachable) {
    // Same host, but a port on which nothing listens, so the connection itself fails and the
    // simulator never sees a request.
    run(ServerDetails::instance().setServerData(s("1.0"), DeviceHelper::instance().guid(), s("127.0.0.1"),
                                                keltrin::sim::closedLocalPort(), s("http"), false));
  } else {
    setup_->setReply(keltrin::sim::ReaderSetupEndpoint::text(200, ""));
  }
  CredentialValidationPageState& page = open();
  page.submit(s("admin"), s("secret"));
  // Waits on the page alone: refusedAndIdle() also needs a record, and the unreachable case leaves
  // none.
  ASSERT_TRUE(spinUntil([&page] { return !page.isValidating(); }, 20000));
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate(GetParam().toast)});
  EXPECT_TRUE(ServerDetails::instance().isCredentialReAuth());
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/credential_validation"));
}

INSTANTIATE_TEST_SUITE_P(Failures, OwnFailureTest,
                         ::testing::Values(OwnFailureCase{"Unreachable", true, "can_not_connect_to_server"},
                                           OwnFailureCase{"EmptyReply", false, "error_on_reader_setup"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CredentialValidationTest, TheLoaderSpeaksTheOperatorsLanguage) {
  ASSERT_TRUE(AppLocalizations::instance().load(s("de")));
  // Holds the reply back for half a second, so the loader text stays up long enough for the
  // polling below to catch it.
  sim_.setDelay(s("/reader_setup"), 500);
  CredentialValidationPageState& page = open();
  page.submit(s("admin"), s("secret"));
  ASSERT_TRUE(spinUntil([&page] { return !page.progressText().isEmpty(); }, 15000));
  EXPECT_EQ(page.progressText(), AppLocalizations::translate("connecting"));
  // The text must also go away by itself: the page clears it once the enrolment has returned,
  // whatever the result.
  ASSERT_TRUE(spinUntil([&page] { return page.progressText().isEmpty(); }, 15000));
}

TEST_F(CredentialValidationTest, TwoQuickPressesSendOneEnrolment) {
  // Keeps the first enrolment in flight while the second press arrives.
  sim_.setDelay(s("/reader_setup"), 300);
  // A refusal keeps the page on screen and lets it become idle again, which is the state
  // refusedAndIdle() waits for.
  setup_->setReply(keltrin::sim::ReaderSetupEndpoint::text(200, "VALIDATION_ERROR: wrong login or password"));
  CredentialValidationPageState& page = open();
  page.submit(s("admin"), s("secret"));
  page.submit(s("admin"), s("secret"));
  ASSERT_TRUE(spinUntil([this] { return refusedAndIdle(); }, 15000));
  // Leaves time for a stray second request to arrive before the records are counted.
  spinFor(200);
  EXPECT_EQ(setup_->records().size(), 1);
}

TEST_F(CredentialValidationTest, AReaderMissingFromTheReadersTableIsEnrolledWithAnEmptyName) {
  // The stored id becomes 32 while the table holds only 31, so the look-up finds no name.
  run(ServerDetails::instance().setServerDeviceId(kReaderId + 1));
  open().submit(s("admin"), s("secret"));
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/mode/muster"); }, 15000));
  const auto records = setup_->records();
  ASSERT_EQ(records.size(), 1);
  // The form value is optional, and a missing field would not equal an empty string: the name has
  // to be sent, though empty.
  EXPECT_EQ(keltrin::sim::formValue(records.first().form, s("name")), QString());
}

// A reader over HTTPS that starts on this screen has linked to nothing yet: the certificate its
// operator trusted at setup still carries the enrolment, rather than failing it as if the server
// could not be reached.
TEST_F(CredentialValidationTest, OverHttpsTheCertificateTrustedAtSetupCarriesTheEnrolment) {
  const keltrin::sim::TlsIdentity identity = keltrin::sim::makeSelfSigned(s("Door Server"), {s("127.0.0.1")});
  keltrin::sim::SimServer server;
  keltrin::sim::SimServer::Options options;
  options.tls = identity;
  options.digestPrefix = BuildSecrets::current().digestPrefix;
  options.deviceCredential = s(kOldCredential);
  ASSERT_TRUE(server.start(options));
  // This test has its own TLS server and endpoint. The fixture's simulator still runs, but the
  // server data set below points the reader away from it.
  keltrin::sim::ReaderSetupEndpoint enrolment(server);
  enrolment.setIssued(s("fresh-credential"), kReaderId);
  run(ServerDetails::instance().setServerData(s("1.0"), DeviceHelper::instance().guid(), s("127.0.0.1"), server.port(),
                                              s("https"), true));
  // Stores the certificate's SHA-1 fingerprint as trusted for exactly this host and port. The page
  // puts it in force from the server URL just before it enrols, so host and port must match the
  // server data above.
  run(prefs().setString(cert_utils::certStateKey(s("127.0.0.1"), server.port(), s("pinned_sha1")),
                        cert_utils::sha1Hex(identity.certificate.toDer())));
  // The trusted certificate is held process-wide. The guard drops it even when an ASSERT leaves
  // the test early, so later tests do not inherit it.
  const auto forget = qScopeGuard([] { PinnedHttp::reset(); });

  open().submit(s("admin"), s("secret"));
  // A toast ends the wait too, so a failed enrolment is reported at once with its message instead
  // of after the full 15 seconds.
  ASSERT_TRUE(spinUntil(
      [this] { return Navigator::instance().currentRoute() == s("/mode/muster") || !ui_->toasts.isEmpty(); }, 15000));
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/muster")) << ui_->toasts.join(u'|').toStdString();
  EXPECT_EQ(enrolment.records().size(), 1);
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("fresh-credential"));
  EXPECT_TRUE(ui_->toasts.isEmpty()) << ui_->toasts.join(u'|').toStdString();
}

struct BackCase {
  const char* name;
  bool reAuth;
  QStringList passwordEntries;  // typed into the settings password dialog
  bool asked;
  QStringList stack;  // the routes afterwards
};

// Lets GoogleTest print the case by its name in failure messages, since it has no other readable
// form for this struct.
void PrintTo(const BackCase& c, std::ostream* out) { *out << c.name; }

class BackTest : public CredentialValidationTest, public ::testing::WithParamInterface<BackCase> {};

TEST_P(BackTest, BackLeadsToTheSettingsOnlyBehindTheirPasswordWhileTheEntryIsDue) {
  const BackCase& c = GetParam();
  run(prefs().setBool(s("need_pass_settings"), true));
  run(prefs().setString(s("pass_settings"), s("4321")));
  run(ServerDetails::instance().setCredentialReAuth(c.reAuth));
  // Builds the stack a user would have, settings below and the entry on top, so that closing the
  // entry uncovers the settings.
  ASSERT_TRUE(Navigator::instance().resetTo(routes::kSettings));
  ASSERT_TRUE(Navigator::instance().pushNamed(routes::kCredentialValidation));
  state_ = std::make_unique<CredentialValidationPageState>();
  state_->componentComplete();
  ui_->passwordEntries = c.passwordEntries;

  // Runs the coroutine itself rather than back(), which detaches it and would leave nothing to
  // wait for.
  run(state_->backToSettings());
  // The navigation is deferred until the caller has returned, so it may still be pending when the
  // coroutine ends.
  spinFor(100);
  EXPECT_EQ(ui_->passwordRequests.size(), c.asked ? 1 : 0);
  // When not due, the pop takes the entry off and leaves "/settings". When due, the right password
  // resets the stack to "/settings", while "1111" against the stored "4321" leaves both routes in
  // place.
  EXPECT_EQ(Navigator::instance().routeStack(), c.stack);
}

// The cases are numbered because their names hold spaces and commas, which GoogleTest does not
// allow in a test name.
INSTANTIATE_TEST_SUITE_P(
    Backs, BackTest,
    ::testing::Values(
        BackCase{"due, password given", true, {s("4321")}, true, {s("/settings")}},
        BackCase{"due, password refused", true, {s("1111")}, true, {s("/settings"), s("/credential_validation")}},
        BackCase{"not due", false, {}, false, {s("/settings")}}),
    [](const ::testing::TestParamInfo<BackCase>& param) { return std::to_string(param.index); });

}  // namespace
}  // namespace ktr
