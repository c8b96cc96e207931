/*
 * Exercises reader enrolment from the form body to the stored result, then the deciphering of
 * setup payloads. Most enrolment tests start a simulated server, attach a setup endpoint, point
 * the stored server record at it and call enrol, which builds the body in the DeviceSetup
 * singleton before connectDevice sends it. The outcome is then read from three places: the
 * returned result, the requests the endpoint recorded and the stored server details. Because
 * DeviceSetup, the connectivity service and the preferences are shared state, each test sets what
 * it relies on before it enrols. The payload tests need no server, only the setup key and the
 * captured log.
 */
#include "ktr_server_sync/server/reader_enrollment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <memory>
#include <optional>

#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/sim_tls.h"
#include "tools/testing/log_capture.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::sim::formValue;
using keltrin::sim::ReaderSetupEndpoint;
using keltrin::sim::SimReply;
using ktr::testing::FakeConnectivity;
using ktr::testing::run;

// Records the calls that connectDevice makes on the progress dialog. Closing is counted rather
// than flagged, so a second close in one enrolment would show up as 2.
struct DialogLog {
  QStringList shown;
  int closed = 0;
};

// Made with the test setup key 00112233445566778899aabbccddeeff:
//   openssl enc -aes-256-cbc -K <key>00000000000000000000000000000000 -iv <key> -base64 -A
constexpr char kSetupPayload[] =
    "dI6OkYtwsqiHttMWKhBfvbXVRARuk1tdT6O6WULLe1VY+BA9pPxkx47fkROY7Ru33/"
    "MOnKiFUZ88lbUsU2SaxcmtTISTO3lke15rCNAtHX39NuVx9PyuSQYedFlkPQZM";
// The blank in "Gate 1" and the "+/=" in the credential stand unescaped. A decipherer that also
// URL-decoded its output would turn the "+" into a blank and fail the comparison.
constexpr char kSetupText[] =
    "https://127.0.0.1:30001/?server_certificate=ab12&name=Gate 1&credential=cr3d+/x=&readerid=12";

class ReaderEnrollmentTest : public testing::ServerLinkTest {
 protected:
  // The base fixture comes first because it prepares the stored details and test keys. The reset
  // then drops whatever form body or reply an earlier test left in the singleton.
  void SetUp() override {
    ServerLinkTest::SetUp();
    DeviceSetup::instance().reset();
    setOnline(true);
  }
  // Undoes SetUp in reverse order: the singleton is cleared while the base fixture is still in
  // place.
  void TearDown() override {
    DeviceSetup::instance().reset();
    ServerLinkTest::TearDown();
  }

  // Swaps the connectivity source of the process-wide status service, so the choice holds until
  // the next call. Tests that need to be offline call it again after SetUp.
  void setOnline(bool online) {
    ServerStatusService::instance().setConnectivity(std::make_shared<FakeConnectivity>(online));
  }

  // Leaves readerId and deviceCredential unset and isMdmDevice at its default, which is why the
  // bodies built from it end in is_mdm_device=0 and carry no credential field.
  static DeviceCredentials loginForm(QString password = QStringLiteral("secret")) {
    DeviceCredentials c;
    c.badgeNo = QStringLiteral("1234");
    c.password = std::move(password);
    c.guid = QStringLiteral("abc123");
    c.deviceName = QStringLiteral("Reader1");
    return c;
  }

  // Takes an optional so that a missing credential and an empty one can be told apart on the way
  // in. The form treats both alike and omits the credential field.
  static DeviceCredentials credentialForm(std::optional<QString> credential) {
    DeviceCredentials c;
    c.guid = QStringLiteral("abc123");
    c.readerId = 12;
    c.deviceCredential = std::move(credential);
    return c;
  }

  // Runs a whole enrolment and returns only once it has finished. buildPostData must come first,
  // as connectDevice takes no credentials and sends the body held by the singleton. The dialog is
  // a local whose callbacks write to dialog_, so it has to outlive the run.
  DeviceSetupResult enrol(const DeviceCredentials& credentials, bool useCredentialForm,
                          bool validateCredential = false) {
    DeviceSetup::instance().buildPostData(credentials, useCredentialForm);
    SetupProgressDialog dialog{[this](const QString& text) { dialog_.shown << text; }, [this] { ++dialog_.closed; }};
    return run(DeviceSetup::instance().connectDevice(dialog, validateCredential));
  }

  // Adds up over all enrol calls of one test; a test that checks it after several enrolments has
  // to clear it in between.
  DialogLog dialog_;
};

TEST_F(ReaderEnrollmentTest, FormBodiesAreExact) {
  // The form digests below were computed outside the reader: Base64(MD5(UTF-16LE("TestPrefix12" +
  // "device-credential-7f3a" + the two fields before them))), sent as they are.
  const QString withDigest = QStringLiteral("&guid=abc123&reader_id=12&credential=fBvc3LSHOpkKZ7xJ7pZrhM==");
  DeviceCredentials managed = loginForm().copyWith(true);
  DeviceCredentials noReaderId = credentialForm(QString::fromLatin1(testing::kTestCredential));
  // With no reader id the form sends reader_id=-1. The digest covers that field too, so its
  // expected value in the last row differs from the one in withDigest although guid and credential
  // are the same.
  noReaderId.readerId.reset();

  struct Case {
    const char* name;
    DeviceCredentials credentials;
    bool credentialForm;
    DeviceSetup::ExtraParams extras;
    QString body;
  };
  const QList<Case> cases = {
      {"log-in form, plain",
       loginForm(),
       false,
       {},
       QStringLiteral("&badge_no=1234&pass=secret&guid=abc123&name=Reader1&is_mdm_device=0")},
      {"log-in form, managed, extras in order, empty ones skipped",
       managed,
       false,
       {{QStringLiteral("device_model"), QStringLiteral("Pixel 7")},
        {QStringLiteral("manufacturer"), QString()},
        {QString(), QStringLiteral("orphan")},
        {QStringLiteral("app_package"), QStringLiteral("com.example/kel trin")},
        {QStringLiteral("app_version"), QStringLiteral("1.2.3")}},
       QStringLiteral("&badge_no=1234&pass=secret&guid=abc123&name=Reader1&is_mdm_device=1"
                      "&device_model=Pixel+7&app_package=com.example%2Fkel+trin&app_version=1.2.3")},
      {"log-in form, password with form characters",
       loginForm(QStringLiteral("p+s&w%rd \u00fc")),
       false,
       {},
       QStringLiteral("&badge_no=1234&pass=p%2Bs%26w%25rd+%C3%BC&guid=abc123&name=Reader1&is_mdm_device=0")},
      {"credential form with credential",
       credentialForm(QString::fromLatin1(testing::kTestCredential)),
       true,
       {},
       withDigest + QStringLiteral("&is_mdm_device=0")},
      {"credential form without credential",
       credentialForm(std::nullopt),
       true,
       {},
       QStringLiteral("&guid=abc123&reader_id=12&is_mdm_device=0")},
      {"credential form with empty credential",
       credentialForm(QString()),
       true,
       {},
       QStringLiteral("&guid=abc123&reader_id=12&is_mdm_device=0")},
      {"credential form without reader id",
       noReaderId,
       true,
       {},
       QStringLiteral("&guid=abc123&reader_id=-1&credential=7rw0iVY9ntU1rT7PnT4tmO==&is_mdm_device=0")},
  };
  // The same singleton serves all rows, so this also shows that a new build replaces the previous
  // body and extras instead of adding to them.
  for (const Case& c : cases) {
    const QString body = DeviceSetup::instance().buildPostData(c.credentials, c.credentialForm, c.extras).postData();
    EXPECT_EQ(body, c.body) << c.name;
  }

  // The profile's SHA-256-only switch drops the form digest.
  run(prefs().setBool(QStringLiteral("send_only_sha256_credential"), true));
  EXPECT_EQ(DeviceSetup::instance()
                .buildPostData(credentialForm(QString::fromLatin1(testing::kTestCredential)), true)
                .postData(),
            QStringLiteral("&guid=abc123&reader_id=12&is_mdm_device=0"));
}

TEST_F(ReaderEnrollmentTest, BasicCredentialsComeFromTheStoredServerRecord) {
  // Must precede basic(), which takes only guid, badge number, password and name as arguments and
  // reads host, port and scheme from this stored record.
  run(details().setServerData(QStringLiteral("1.0"), QStringLiteral("g"), QStringLiteral("srv.example"), 30001,
                              QStringLiteral("https"), true));
  const DeviceCredentials c = DeviceCredentials::basic(QStringLiteral("guid-1"), QStringLiteral("77"),
                                                       QStringLiteral("pw"), QStringLiteral("Door"));
  EXPECT_EQ(c.host, QStringLiteral("srv.example"));
  EXPECT_EQ(c.port, 30001);
  EXPECT_EQ(c.urlExtension, QStringLiteral("https"));
  EXPECT_EQ(c.guid, QStringLiteral("guid-1"));
  EXPECT_EQ(c.badgeNo, QStringLiteral("77"));
  EXPECT_EQ(c.password, QStringLiteral("pw"));
  EXPECT_EQ(c.deviceName, QStringLiteral("Door"));
  // The stored port lands in port alone; the two per-scheme ports stay empty.
  EXPECT_TRUE(c.httpPort.isEmpty());
  EXPECT_TRUE(c.httpsPort.isEmpty());
  EXPECT_TRUE(c.setupFlag);
  EXPECT_FALSE(c.isMdmDevice);
  // The credential and reader id are left unset, so a form built from basic credentials does not
  // pick them up by itself.
  EXPECT_FALSE(c.deviceCredential.has_value());
  EXPECT_FALSE(c.readerId.has_value());

  // copyWith works on a copy: the flag changes in the result, the other fields are carried over,
  // and the last check shows that the source keeps its own flag.
  const DeviceCredentials managed = c.copyWith(true);
  EXPECT_TRUE(managed.isMdmDevice);
  EXPECT_EQ(managed.password, c.password);
  EXPECT_EQ(managed.host, c.host);
  EXPECT_FALSE(c.isMdmDevice);
}

TEST_F(ReaderEnrollmentTest, PasswordWithFormCharactersArrivesIntactAndBodyIsSigned) {
  auto server = startSimulator();
  // Declared after the server it is attached to, so it is destroyed before it.
  ReaderSetupEndpoint endpoint(*server);
  pointAt(*server);

  const QString password = QStringLiteral("p+s&w%rd \u00fc");
  const DeviceSetupResult result = enrol(loginForm(password), false);

  // An ASSERT rather than an EXPECT, because the next line indexes the list and would read past
  // its end if nothing had arrived.
  ASSERT_EQ(endpoint.records().size(), 1);
  const auto record = endpoint.records()[0];
  EXPECT_EQ(formValue(record.form, QStringLiteral("pass")), password);
  EXPECT_EQ(formValue(record.form, QStringLiteral("badge_no")), QStringLiteral("1234"));
  EXPECT_EQ(formValue(record.form, QStringLiteral("is_mdm_device")), QStringLiteral("0"));
  // The five are badge_no, pass, guid, name and is_mdm_device. The "&" at the start of the body
  // adds no empty sixth field, and the "&" inside the password does not split it.
  EXPECT_EQ(record.form.size(), 5);
  // The body must go out byte for byte as built. The header digest is computed over it, so any
  // re-encoding on the way would invalidate the signature.
  EXPECT_EQ(record.request.body, DeviceSetup::instance().postData().toUtf8());
  // A credential is stored, so the server can check the header digest over the body as sent.
  EXPECT_EQ(record.headerDigestValid, std::optional<bool>(true));
  // The underscore and hyphen spellings are two separate headers, not case variants of one, and
  // both carry the same digest.
  EXPECT_EQ(record.request.header("credential_2"), record.request.header("Credential-2"));
  EXPECT_EQ(record.request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
  EXPECT_EQ(record.request.header("charset"), QByteArray("utf-8"));
  // The log-in form has no credential field, so the endpoint has nothing to verify and reports no
  // value, which differs from a failed check (false).
  EXPECT_FALSE(record.formDigestValid.has_value());
  EXPECT_TRUE(result.success);
}

TEST_F(ReaderEnrollmentTest, NoStoredCredentialMeansNoHeaderDigest) {
  auto server = startSimulator();
  ReaderSetupEndpoint endpoint(*server);
  pointAt(*server);
  // Needed because the fixture starts with a stored credential. The header digest is keyed on the
  // stored one, so removing it must remove both header spellings instead of sending a digest over
  // an empty secret.
  run(details().clearDeviceCredential());

  enrol(loginForm(), false);

  ASSERT_EQ(endpoint.records().size(), 1);
  EXPECT_FALSE(endpoint.records()[0].request.hasHeader("credential_2"));
  EXPECT_FALSE(endpoint.records()[0].request.hasHeader("Credential-2"));
}

TEST_F(ReaderEnrollmentTest, CredentialFormIsVerifiedByTheServerAndEnrols) {
  auto server = startSimulator();
  ReaderSetupEndpoint endpoint(*server);
  // Uses values that differ from the test credential and from reader id 12 in the form, so the
  // checks below can tell what the server issued from what the reader sent.
  endpoint.setIssued(QStringLiteral("fresh-credential-99"), 812);
  pointAt(*server);

  DeviceSetupResult result = enrol(credentialForm(QString::fromLatin1(testing::kTestCredential)), true);

  ASSERT_EQ(endpoint.records().size(), 1);
  // Two separate proofs: the form digest is made from the credential passed in the form, the
  // header digest from the stored one. Here both are the test credential, so both must verify.
  EXPECT_EQ(endpoint.records()[0].formDigestValid, std::optional<bool>(true));
  EXPECT_EQ(endpoint.records()[0].headerDigestValid, std::optional<bool>(true));
  EXPECT_EQ(formValue(endpoint.records()[0].form, QStringLiteral("reader_id")), QStringLiteral("12"));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.readerId, 812);
  EXPECT_EQ(result.credential, QStringLiteral("fresh-credential-99"));
  // The store must already hold the new credential when the enrolment returns, since later
  // requests are signed with it.
  EXPECT_EQ(details().getReaderCredential(), QStringLiteral("fresh-credential-99"));
  EXPECT_EQ(details().getReaderId(), 812);

  // A credential the server did not issue fails its check; the server's text reaches the caller.
  result = enrol(credentialForm(QStringLiteral("forged")), true);
  ASSERT_EQ(endpoint.records().size(), 2);
  EXPECT_EQ(endpoint.records()[1].formDigestValid, std::optional<bool>(false));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, QStringLiteral("VALIDATION_ERROR: invalid credential"));
}

TEST_F(ReaderEnrollmentTest, RepliesAreInterpretedAndOnlyAcceptanceStores) {
  auto server = startSimulator();
  ReaderSetupEndpoint endpoint(*server);
  pointAt(*server);
  // The three times depend on each other: the reader gives up after 300 ms, each row must finish
  // within 1200 ms, and the slow reply comes after 1500 ms. A row that waited for the late reply
  // would break the 1200 ms limit, so keep that order when changing one of them.
  DeviceSetup::instance().setReplyTimeoutMs(300);

  const auto json = [](int status, QJsonObject object, QByteArray type = "application/json") {
    return ReaderSetupEndpoint::json(status, object, type);
  };
  const auto text = [](int status, QByteArray body) { return ReaderSetupEndpoint::text(status, body); };
  SimReply slow = ReaderSetupEndpoint::successText(QStringLiteral("late"), QStringLiteral("3"));
  slow.delayMs = 1500;
  // Replaces the headers of a text reply, so a body that does not parse arrives labelled as JSON.
  // The label decides the reading: the reply ends in "Connection Error" and is not retried as
  // text.
  SimReply notJson = text(200, "{not json");
  notJson.headers = {{"Content-Type", "application/json"}};

  struct Row {
    const char* name;
    SimReply reply;
    bool success;
    QString message;
    qint64 readerId;
    QString issued;  // the stored credential after a success
  };
  // JSON and text replies follow different rules. JSON needs a numeric reader_id, so "12" in
  // quotes is refused, while a text success with reader_id=abc is accepted with id -1. Text
  // success matches in any case and its values are trimmed, but the failure markers match exactly:
  // "Failure" is neither and gives a refusal with an empty message. A failure marker outranks
  // success in the same body. Only an entirely empty body gets "Error on reader setup".
  const QList<Row> rows = {
      {"json success",
       json(200, {{"message", "Success"}, {"credential", "cred-json"}, {"reader_id", 12}}),
       true,
       {},
       12,
       QStringLiteral("cred-json")},
      {"json refusal",
       json(200, {{"message", "Reader not allowed"}}),
       false,
       QStringLiteral("Reader not allowed"),
       -1,
       {}},
      // A charset parameter does not make JSON text: read as text, this success would store an
      // empty credential.
      {"json with charset",
       json(200, {{"message", "Success"}, {"credential", "cred-json"}, {"reader_id", 12}},
            "application/json; charset=utf-8"),
       true,
       {},
       12,
       QStringLiteral("cred-json")},
      {"json success without reader id",
       json(200, {{"message", "success"}, {"credential", "c"}}),
       false,
       QStringLiteral("Connection Error"),
       -1,
       {}},
      {"json with reader id as text",
       json(200, {{"message", "success"}, {"credential", "c"}, {"reader_id", "12"}}),
       false,
       QStringLiteral("Connection Error"),
       -1,
       {}},
      {"declared json that is not", notJson, false, QStringLiteral("Connection Error"), -1, {}},
      {"text success", text(200, "Success&credential=cred-text&reader_id=7"), true, {}, 7, QStringLiteral("cred-text")},
      {"text success, keys in other case, padded",
       text(200, "SUCCESS&Credential= cred-text &READER_ID= 8 "),
       true,
       {},
       8,
       QStringLiteral("cred-text")},
      {"text success without numeric reader id",
       text(200, "success&credential=cred-text&reader_id=abc"),
       true,
       {},
       -1,
       QStringLiteral("cred-text")},
      {"text failure", text(200, "failure: wrong password"), false, QStringLiteral("failure: wrong password"), -1, {}},
      {"text bad request",
       text(200, "BAD_REQUEST missing guid"),
       false,
       QStringLiteral("BAD_REQUEST missing guid"),
       -1,
       {}},
      {"validation error beats success",
       text(200, "Success&VALIDATION_ERROR&credential=x&reader_id=1"),
       false,
       QStringLiteral("Success&VALIDATION_ERROR&credential=x&reader_id=1"),
       -1,
       {}},
      {"markers are case-sensitive", text(200, "Failure"), false, {}, -1, {}},
      {"empty body", text(200, ""), false, QStringLiteral("Error on reader setup"), -1, {}},
      {"neither", text(200, "ok"), false, {}, -1, {}},
      {"non-200 json message",
       json(401, {{"message", "Badge not authorised"}}),
       false,
       QStringLiteral("Badge not authorised"),
       -1,
       {}},
      {"non-200 not json", text(401, "Unauthorized"), false, QStringLiteral("Connection Error"), -1, {}},
      {"non-200 json without text message",
       json(500, {{"message", 5}}),
       false,
       QStringLiteral("Connection Error"),
       -1,
       {}},
      {"no reply in time", slow, false, QStringLiteral("Connection Error"), -1, {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An accepted row overwrites these three values, so each row starts from known ones. Reader id
    // 5 occurs in no reply as an id, hence finding 5 afterwards proves that a refusal stored
    // nothing.
    run(details().setDeviceCredential(QString::fromLatin1(testing::kTestCredential)));
    run(details().setServerDeviceId(5));
    run(prefs().remove(QString(server_keys::kLastAuthTime)));
    endpoint.setReply(row.reply);

    // Brackets the enrolment in wall-clock time, the same scale as the stored authentication time,
    // while the duration is measured with QElapsedTimer.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    const DeviceSetupResult result = enrol(loginForm(), false);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    EXPECT_LT(clock.elapsed(), 1200);
    EXPECT_EQ(result.success, row.success);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.readerId, row.readerId);
    if (row.success) {
      EXPECT_EQ(result.credential, row.issued);
      EXPECT_EQ(details().getReaderCredential(), row.issued);
      // For the row with reader_id=abc this means that -1 replaces the stored 5: an accepted reply
      // overwrites the id even when it brings no usable one.
      EXPECT_EQ(details().getReaderId(), row.readerId);
      EXPECT_GE(details().getLastAuthTime(), before);
      EXPECT_LE(details().getLastAuthTime(), after);
    } else {
      EXPECT_FALSE(result.credential.has_value());
      EXPECT_EQ(details().getReaderCredential(), QString::fromLatin1(testing::kTestCredential));
      EXPECT_EQ(details().getReaderId(), 5);
      // The time was removed before the enrolment, so -1 is the value read when none is stored. A
      // refusal must not count as an authentication.
      EXPECT_EQ(details().getLastAuthTime(), -1);
    }
  }
}

TEST_F(ReaderEnrollmentTest, WithoutNetworkNothingIsSent) {
  auto server = startSimulator();
  ReaderSetupEndpoint endpoint(*server);
  pointAt(*server);
  setOnline(false);

  const DeviceSetupResult result = enrol(loginForm(), false);

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, QStringLiteral("You are not connected to WIFI or Cellular. Please connect to a network"));
  // Stricter than checking the endpoint: not even the /utc_time probe that precedes the form may
  // go out.
  EXPECT_TRUE(server->requests().isEmpty());
  EXPECT_TRUE(dialog_.shown.isEmpty());
  // The dialog is closed although it was never shown, so a close callback has to cope with a
  // dialog that is not open.
  EXPECT_EQ(dialog_.closed, 1);
}

TEST_F(ReaderEnrollmentTest, UnreachableServerIsReportedAfterTheLoaderShowed) {
  auto server = startSimulator();
  ReaderSetupEndpoint endpoint(*server);
  pointAt(*server);
  // Enrolment first asks /utc_time and posts the form only if that succeeds. Failing the probe
  // alone leaves the setup endpoint working, so its empty record list shows that the post was held
  // back.
  server->script(QStringLiteral("/utc_time"), SimReply{503, "maintenance", {}});

  const DeviceSetupResult result = enrol(loginForm(), false);

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, QStringLiteral("Can not connect to server"));
  EXPECT_TRUE(endpoint.records().isEmpty());
  EXPECT_EQ(dialog_.shown, QStringList{QStringLiteral("Connecting...")});
  EXPECT_EQ(dialog_.closed, 1);
}

TEST_F(ReaderEnrollmentTest, LoaderStaysOpenOnlyAfterASuccessThatIsNotAValidation) {
  auto server = startSimulator();
  ReaderSetupEndpoint endpoint(*server);
  pointAt(*server);

  struct Case {
    bool accept;
    bool validateCredential;
    int closed;
  };
  // The expected count is 0 only for {true, false}. A validation closes the loader even on
  // success, and a refusal closes it in both modes, so code that follows a successful enrolment
  // has to close the loader itself.
  for (const Case c : {Case{true, false, 0}, Case{true, true, 1}, Case{false, false, 1}, Case{false, true, 1}}) {
    // Without this the texts and close counts of earlier cases would add up, and the second case
    // would find two "Connecting..." entries.
    dialog_ = {};
    endpoint.setReply(c.accept ? ReaderSetupEndpoint::successText(QStringLiteral("c"), QStringLiteral("1"))
                               : ReaderSetupEndpoint::text(200, "failure"));
    const DeviceSetupResult result = enrol(loginForm(), false, c.validateCredential);
    EXPECT_EQ(result.success, c.accept);
    EXPECT_EQ(dialog_.shown, QStringList{QStringLiteral("Connecting...")});
    EXPECT_EQ(dialog_.closed, c.closed) << c.accept << c.validateCredential;
  }
}

TEST_F(ReaderEnrollmentTest, RefusedCertificateOnThePostIsAHandshakeError) {
  const auto authority = keltrin::sim::makeAuthority(QStringLiteral("Test Root"));
  // Has to happen before enrolling: the first connection must pass certificate checking, or the
  // run would end at the server check with a different message.
  trustAuthority(authority.identity.certificate);
  auto server = startSimulator(authority.issue(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1")}));
  ReaderSetupEndpoint endpoint(*server);
  pointAt(*server);
  // The server check passes; by the time the enrolment connects the server presents a certificate
  // no one trusts.
  QObject::connect(server.get(), &keltrin::sim::SimServer::requestReceived, server.get(),
                   [&server](const keltrin::sim::SimRequest& request) {
                     // Swaps the identity as soon as the probe arrives, so the change affects the
                     // handshake of the next connection. The new certificate names the same
                     // address, which leaves its untrusted issuer as the reason for refusal. The
                     // captured server reference stays valid because the local outlives the
                     // enrolment.
                     if (request.path == QLatin1String("/utc_time")) {
                       server->setTlsIdentity(
                           keltrin::sim::makeSelfSigned(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1")}));
                     }
                   });

  const DeviceSetupResult result = enrol(loginForm(), false);

  EXPECT_FALSE(result.success);
  // A refused certificate has its own message, distinct from "Connection Error" for a lost reply
  // and "Can not connect to server" for a failed probe.
  EXPECT_EQ(result.message, QStringLiteral("Error! HandshakeException"));
  EXPECT_TRUE(endpoint.records().isEmpty());
  EXPECT_EQ(details().getReaderCredential(), QString::fromLatin1(testing::kTestCredential));
}

TEST_F(ReaderEnrollmentTest, ConsoleNeverCarriesPasswordCredentialsOrDigests) {
  auto server = startSimulator();
  ReaderSetupEndpoint endpoint(*server);
  endpoint.setIssued(QStringLiteral("issued-secret-4711"), 3);
  pointAt(*server);
  // Capturing starts before the first enrolment so that the building, sending and reply handling
  // of all three runs, and the deciphering, fall within it.
  keltrin::testing::LogCapture log;

  const QString password = QStringLiteral("hunter2+pw");
  EXPECT_TRUE(enrol(loginForm(password), false).success);
  // Depends on the enrolment before it, which stored the issued credential. This run therefore
  // uses that secret for both the form digest and the header digest.
  EXPECT_TRUE(enrol(credentialForm(QStringLiteral("issued-secret-4711")), true).success);
  // The refusal text itself contains the secret. Such text is passed to the caller as the message,
  // so it must not be logged on the way.
  endpoint.setReply(ReaderSetupEndpoint::text(200, "failure issued-secret-4711"));
  EXPECT_FALSE(enrol(loginForm(password), false).success);
  EXPECT_EQ(DeviceSetup::instance().decryptReaderSetupData(QString::fromLatin1(kSetupPayload)),
            QString::fromLatin1(kSetupText));

  // The password is listed both raw and as it appears in the body, where "+" is written %2B; a
  // logged form body would escape a search for the raw text alone.
  QStringList secrets = {password,
                         QStringLiteral("hunter2%2Bpw"),
                         QStringLiteral("issued-secret-4711"),
                         QString::fromLatin1(testing::kTestCredential),
                         QString::fromLatin1(testing::kTestDigestPrefix),
                         QString::fromLatin1(testing::kTestSetupKey),
                         QStringLiteral("cr3d+/x=")};
  // The digests depend on body and credential and so differ between requests. They are collected
  // from what the server received; forms without a credential field simply add none.
  for (const auto& record : endpoint.records()) {
    if (record.request.hasHeader("credential_2")) secrets << QString::fromUtf8(record.request.header("credential_2"));
    if (const auto digest = formValue(record.form, QStringLiteral("credential"))) secrets << *digest;
  }
  // Without at least one captured line the loops below would pass without checking anything.
  ASSERT_GE(log.allLines.size(), 1);
  for (const QString& line : log.allLines) {
    for (const QString& secret : secrets) {
      EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
  }
}

class SetupPayloadTest : public testing::ServerLinkTest {};

TEST_F(SetupPayloadTest, KnownPayloadDeciphersToItsSetupText) {
  // The const reference compiles only because deciphering is a const operation: it returns the
  // text and leaves any form held by the singleton alone.
  const DeviceSetup& setup = DeviceSetup::instance();
  EXPECT_EQ(setup.decryptReaderSetupData(QString::fromLatin1(kSetupPayload)), QString::fromLatin1(kSetupText));
  // As it may come out of a scanner: surrounded by white space.
  EXPECT_EQ(
      setup.decryptReaderSetupData(QStringLiteral("  ") + QString::fromLatin1(kSetupPayload) + QStringLiteral("\n")),
      QString::fromLatin1(kSetupText));
  // A setup text without a scheme names its server all the same.
  EXPECT_EQ(setup.decryptReaderSetupData(QStringLiteral(
                "lwya2l6rJh0iBGOTuFbUHkpdg2bKYJaDGD4JNQ5uYEtID86RNkY94VhMedL1+KN89UbJW9wjMoJS0aS4nm+OEw==")),
            QStringLiteral("192.168.1.5:30000&name=Door&credential=xyz&readerid=abc"));
}

TEST_F(SetupPayloadTest, MalformedPayloadsAreRejectedWithAReason) {
  struct Case {
    QString payload;
    QString reason;  // the one console line, without the data
  };
  const QString failed = QStringLiteral("Decryption failed: ");
  // The rows follow the stages of deciphering: Base64, block length, padding, then UTF-8. "AAAA"
  // is valid Base64 but decodes to 3 bytes, not a multiple of 16, and an empty payload fails the
  // same length check. A wrong key is noticed only through the padding, as CBC carries no
  // integrity check. In the last row 27 bytes of text and 5 of padding decipher properly, but FF
  // and FE never occur in UTF-8.
  const QList<Case> cases = {
      {QString(), failed + QStringLiteral("the payload is not a whole number of cipher blocks")},
      {QStringLiteral("not base64!!"), failed + QStringLiteral("the payload is not valid Base64")},
      {QStringLiteral("dI6OkYtwsqiHttMWKhBfvb\u00e9="), failed + QStringLiteral("the payload is not valid Base64")},
      {QStringLiteral("AAAA"), failed + QStringLiteral("the payload is not a whole number of cipher blocks")},
      // 32 bytes enciphered without padding: the last byte is not a PKCS#7 count.
      {QStringLiteral("9kIRCmi/v7H/XZfioqVLQURN8Lb/GNqiwiCVnEK0kOg="),
       failed + QStringLiteral("the last block is not valid PKCS#7 padding")},
      // The known setup text enciphered under another key.
      {QStringLiteral("zM4lSWOFdA1/FadB66VMODicVW/azy3eLuFDmoOXfWf+9HIV6H3lAb1f2Wbx6vsQBHqPiJ6l6AopOZduL9JL6sEaXrT2N9e"
                      "aY9ujt5bHTQnPgXdEfMLDk86c9pyI8yjI"),
       failed + QStringLiteral("the last block is not valid PKCS#7 padding")},
      // "https://h:1&credential=a" + FF FE + "b"
      {QStringLiteral("kVbvdo7feFsRNFz8O5m/kW4BsY6npQOQE91mHcSAHfU="),
       failed + QStringLiteral("the setup text is not valid UTF-8")},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so the list compared below holds the lines of this payload
    // alone.
    keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));
    // QString treats null and empty as equal, so by value a rejection looks the same as a setup
    // text that is empty. The logged reason is what tells them apart.
    EXPECT_EQ(DeviceSetup::instance().decryptReaderSetupData(c.payload), QString()) << c.reason.toStdString();
    EXPECT_EQ(log.lines, QStringList{c.reason}) << c.payload.left(40).toStdString();
  }
}

// Enciphered as the server does it, with the test setup key.
QString encipherSetupText(const QByteArray& text) {
  const QByteArray keyBytes = QByteArray::fromHex(testing::kTestSetupKey);
  // AES-256 needs 32 key bytes and the setup key supplies 16, so zero bytes fill the rest. The
  // unpadded 16 bytes serve as the IV, which matches the block size.
  const QByteArray key = keyBytes + QByteArray(16, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // PKCS#7 padding adds between 1 and 16 bytes, so this is always enough: 27 bytes of text become
  // 32, and 16 bytes also become 32.
  QByteArray out(text.size() + 16, '\0');
  int written = 0;
  int last = 0;
  const auto* keyData = reinterpret_cast<const unsigned char*>(key.constData());
  const auto* iv = reinterpret_cast<const unsigned char*>(keyBytes.constData());
  // The calls run in order and stop at the first failure. The final block is written behind the
  // bytes already produced, so written must have been set by the update call.
  const bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyData, iv) == 1 &&
      EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                        reinterpret_cast<const unsigned char*>(text.constData()), int(text.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) == 1;
  // An ASSERT would not compile here, since it returns without a value and this function returns a
  // QString.
  EXPECT_TRUE(ok);
  // Cuts the buffer to the bytes really produced; leftover zero bytes would corrupt the Base64
  // payload.
  out.truncate(written + last);
  return QString::fromLatin1(out.toBase64());
}

// The deciphered text is handed on as the server wrote it, whatever it holds: the setup flow reads
// the server and the parameters out of it and refuses what it cannot use.
TEST_F(SetupPayloadTest, ADecipheredTextIsGivenAsTheServerWroteIt) {
  // The literal "\x01" "b" is split on purpose: written together, b would be read as another hex
  // digit and give the single byte 1B. The empty text still enciphers to one full block of
  // padding, so unlike an empty payload it passes the length check.
  const QList<QByteArray> texts = {
      "https://h:1&credential=a\x01" "b",                       // a control character
      "https://127.0.0.1:30001/?name=Gate 1&readerid=12",       // no device credential
      "&credential=abc&name=x",                                 // no server address
      " https://127.0.0.1:30001/?name=Gate&credential=c\r\n",  // blanks around it
      "",                                                       // nothing at all
  };
  for (const QByteArray& text : texts) {
    keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));
    // The blank in front and the line break at the end must survive: white space is trimmed from
    // the payload, not from the deciphered text.
    EXPECT_EQ(DeviceSetup::instance().decryptReaderSetupData(encipherSetupText(text)), QString::fromUtf8(text))
        << text.toStdString();
    // Nothing may be logged for these texts, which is what separates the empty one from a rejected
    // payload.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
  }
}

// A setup code is as long as the server makes it: a long reader name or server address is
// still a setup code.
TEST_F(SetupPayloadTest, ALongSetupCodeIsDeciphered) {
  // The parts are 30, 9000 and 28 bytes, 9058 in all. Padding brings that to 9072, and Base64
  // turns it into 12096 characters, just above the 12000 asserted below.
  const QByteArray text = "https://127.0.0.1:30001/?name=" + QByteArray(9000, 'N') + "&credential=cr3d&readerid=12";
  const QString payload = encipherSetupText(text);
  ASSERT_GT(payload.size(), 12000);
  EXPECT_EQ(DeviceSetup::instance().decryptReaderSetupData(payload), QString::fromLatin1(text));
}

TEST_F(SetupPayloadTest, UnconvertibleKeyDeciphersNothingAndIsNotLogged) {
  // Starts from the current secrets and changes only the key, after SetUp has run, so the other
  // test secrets stay in force.
  BuildSecrets secrets = BuildSecrets::current();
  // Has the right length of 32 characters, but "zz" is not hexadecimal, so it is the conversion
  // that fails and not a length check.
  secrets.setupKey = QStringLiteral("zz112233445566778899aabbccddeeff");
  BuildSecrets::setForTesting(secrets);
  keltrin::testing::LogCapture log;

  EXPECT_EQ(DeviceSetup::instance().decryptReaderSetupData(QString::fromLatin1(kSetupPayload)), QString());
  EXPECT_GE(log.linesStartingWith(QStringLiteral("Key conversion failed: ")).size(), 1);
  // Searches for an inner piece of the key, so a line that quoted only part of it, or dropped the
  // invalid start, would be caught as well.
  for (const QString& line : log.allLines)
    EXPECT_FALSE(line.contains(QLatin1String("112233445566"))) << line.toStdString();
}

}  // namespace
}  // namespace ktr
