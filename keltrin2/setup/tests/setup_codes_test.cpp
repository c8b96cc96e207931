// The reading of setup codes, provisioning codes and approved enrolments, and the flows behind
// them against the simulated server (over HTTPS where a certificate is checked).

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "keltrin2/mdm/mdm_qml.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/setup/setup_flow_service.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "tools/sim_server/setup_code.h"
#include "tools/sim_server/sim_tls.h"

namespace ktr {
namespace {

using app_testing::run;
using namespace setup_codes;

using ktr::s;

// Checks the readers of setup_codes with tables of texts and expected parts, then runs the flows
// of SetupFlowService against simulated servers on 127.0.0.1. The readers need no server,
// preferences or screen. The flows share a fixture that installs a fake UI and a stub decipherer
// on the service singleton and takes the stub out again afterwards. A flow is judged by what it
// leaves behind: a toast or dialog, the stored reader id and credential, or the context for the
// approval screen and the route to it. What a refusal leaves unstored counts as much as its
// message.
TEST(SetupCodes, TheServerAddressIsReadFromTheFirstHttpOrTakenAsPlainHttp) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    qint64 port;
    bool explicitPort;
    const char* scheme;
  };
  // Reading starts at the first "http", so "junk before " is dropped, and "&", "?" or "/" ends the
  // address. Without a port the scheme gives it, 80 or 443. The colons inside "[::1]" belong to
  // the host, and the port is the number behind the bracket.
  const Case cases[] = {
      {"https://10.0.0.5:30001?x=1", "10.0.0.5", 30001, true, "https"},
      {"junk before http://server.example&name=a", "server.example", 80, false, "http"},
      {"https://host", "host", 443, false, "https"},
      {"10.1.2.3:30000&name=r", "10.1.2.3", 30000, true, "http"},
      {"HTTPS://Host:8443/path", nullptr, 0, false, ""},  // "http" is looked for as written
      {"http://host:70000", "host", 70000, true, "http"},  // out of range: the caller refuses it
      {"http://host:12ab", nullptr, 0, false, ""},
      {"http://9: -1", nullptr, 0, false, ""},  // a sign behind a blank is no port either
      {"http://host:+80", nullptr, 0, false, ""},
      {"http://host: 80 ", nullptr, 0, false, ""},
      {"http://host:0080", "host", 80, true, "http"},
      {"http://:30000", nullptr, 0, false, ""},
      {"http://user@host:1", nullptr, 0, false, ""},
      {"http://ho st:1", nullptr, 0, false, ""},
      {"http://[::1]:9000/x", "[::1]", 9000, true, "http"},
      {"ftp-free text", nullptr, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ServerAddress> address = serverAddressOf(s(c.text));
    if (!c.host) {
      EXPECT_FALSE(address.has_value());
      // A refused row has no parts to compare; its other columns are fillers.
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->host, s(c.host));
    // The port is wider than 16 bits on purpose: 70000 arrives as 70000 for the caller to refuse,
    // where a 16-bit number would wrap to 4464 and look valid.
    EXPECT_EQ(address->port, c.port);
    // Tells a port that was written from one the scheme supplied, which the number can't: the
    // provisioning flow refuses an https address without a written port.
    EXPECT_EQ(address->explicitPort, c.explicitPort);
    EXPECT_EQ(address->scheme, s(c.scheme));
  }
}

TEST(SetupCodes, ParametersAreFoundAfterAnAmpersandInAnyCase) {
  // The value runs from the first "=" to the next "&": "abc=" keeps its last character, and "
  // Lobby " loses its blanks.
  const QString text = s("http://h?name=first&NAME= Lobby &credential=abc=&readerid=7&empty=");
  EXPECT_EQ(parameterValue(text, s("name")), s("Lobby"));  // the one after "?" is not a parameter
  EXPECT_EQ(parameterValue(text, s("credential")), s("abc="));
  EXPECT_EQ(parameterValue(text, s("readerid")), s("7"));
  // An empty parameter and a missing one both compare equal to QString(), so a reader of the
  // result can't tell them apart.
  EXPECT_EQ(parameterValue(text, s("empty")), QString());
  EXPECT_EQ(parameterValue(text, s("missing")), QString());
}

TEST(SetupCodes, FingerprintsDifferingInColonsBlanksAndCaseAreTheSame) {
  EXPECT_TRUE(sameFingerprint(s("AB:CD:EF:01"), s("abcdef01")));
  // Blanks and the tab are dropped inside the text as well as around it, which leaves the same
  // eight digits as on the other side.
  EXPECT_TRUE(sameFingerprint(s(" ab cd\tef01 "), s("AB:CD:EF:01")));
  EXPECT_FALSE(sameFingerprint(s("AB:CD:EF:02"), s("abcdef01")));
}

TEST(SetupCodes, TheSetupTextGivesItsItems) {
  struct Case {
    const char* plain;
    bool https;
    const char* host;
    qint64 port;
    qint64 readerId;
    const char* certificate;
  };
  // The https flag is a reading of the whole text, separate from the scheme of the address. In the
  // fourth row "?" ends the port 30001, and "%3A" decodes to the colon of "AB:CD".
  const Case cases[] = {
      // No "http": plain http on the usual port.
      {"10.0.0.7&name=Door&credential=c1&readerid=12", false, "10.0.0.7", 80, 12, ""},
      // "https" inside a value makes it HTTPS, even with an http URL.
      {"http://10.0.0.7:30000&name=https-door&credential=c1&readerid=3", true, "10.0.0.7", 30000, 3, ""},
      // A reader id that is not a number.
      {"https://srv:30001&credential=c1&readerid=x", true, "srv", 30001, -1, ""},
      // The certificate in the URL's query, percent-encoded.
      {"https://srv:30001?server_certificate=AB%3ACD&credential=c1&readerid=2", true, "srv", 30001, 2, "AB:CD"},
      // ... or as a parameter.
      {"https://srv:30001&credential=c1&server_certificate= ab:cd &readerid=2", true, "srv", 30001, 2, "ab:cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::optional<SetupCodeFields> fields = readSetupText(s(c.plain));
    // A failed ASSERT ends the test here, before the empty optional is dereferenced.
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->https, c.https);
    EXPECT_EQ(fields->address.host, s(c.host));
    EXPECT_EQ(fields->address.port, c.port);
    EXPECT_EQ(fields->readerId, c.readerId);
    EXPECT_EQ(fields->credential, s("c1"));
    EXPECT_EQ(fields->expectedFingerprint, s(c.certificate));
  }
  // The name has no column in the table and is checked once on its own.
  EXPECT_EQ(readSetupText(s("http://10.0.0.7:30000&name=Door&credential=c1"))->name, s("Door"));
}

TEST(SetupCodes, ProvisioningCodesAreCheckedMemberByMember) {
  // Wraps the extras into the bundle a provisioning code carries; top adds members beside the
  // bundle, such as the Wi-Fi name of the wrong type below.
  const auto code = [](const QJsonObject& extras, const QJsonObject& top = {}) {
    QJsonObject object = top;
    object.insert(s("android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE"), extras);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  };
  const QJsonObject good{{s("server_url"), s("https://srv:30001")}, {s("registration_token"), s("tok")}};
  // A copy of the accepted extras with one member added, so that the refusal can only come from
  // that member, a number where text is expected.
  QJsonObject withApkVersion = good;
  withApkVersion.insert(s("apk_version"), 3);
  struct Case {
    QString text;
    const char* refusal;  // the key of its message; nullptr: accepted
  };
  // Two sorts of refusal: an absent or empty member has a message naming it, while text that is
  // not JSON, an array at the top or a member of the wrong type share the format message. "[1,2]"
  // is valid JSON and still refused, because the top has to be an object.
  const Case cases[] = {
      {code(good), nullptr},
      {s("{\"a\":1}"), "invalid_mdm_qr_missing_admin_extras"},
      {s("{not json"), "invalid_mdm_qr_code_format"},
      {s("[1,2]"), "invalid_mdm_qr_code_format"},
      {code({{s("registration_token"), s("tok")}}), "invalid_mdm_qr_missing_server_url"},
      {code({{s("server_url"), s("")}, {s("registration_token"), s("tok")}}), "invalid_mdm_qr_missing_server_url"},
      {code({{s("server_url"), s("http://h:1")}}), "invalid_mdm_qr_missing_registration_token"},
      {code({{s("server_url"), 5}, {s("registration_token"), s("tok")}}), "invalid_mdm_qr_code_format"},
      {code(good, {{s("android.app.extra.PROVISIONING_WIFI_SSID"), 7}}), "invalid_mdm_qr_code_format"},
      {code(withApkVersion), "invalid_mdm_qr_code_format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The result is either the code's contents or the key of a message, not the translated text;
    // translation is left to the caller.
    const auto read = readProvisioningCode(c.text);
    if (!c.refusal) {
      // Checked first because std::get throws when the variant holds the other type.
      ASSERT_TRUE(std::holds_alternative<ProvisioningCode>(read));
      EXPECT_EQ(std::get<ProvisioningCode>(read).serverUrl, s("https://srv:30001"));
      EXPECT_EQ(std::get<ProvisioningCode>(read).registrationToken, s("tok"));
    } else {
      ASSERT_TRUE(std::holds_alternative<QString>(read));
      EXPECT_EQ(std::get<QString>(read), s(c.refusal));
    }
  }
  EXPECT_TRUE(looksLikeProvisioningCode(code(good)));
  EXPECT_FALSE(looksLikeProvisioningCode(s(" {\"android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE\":{}}")));
}

TEST(SetupCodes, ApprovedPayloadsNeedEveryPartAndDefaultTheirPort) {
  struct Case {
    QJsonObject payload;
    const char* credential;
    bool accepted;
    qint64 port;
    const char* scheme;
  };
  // An address without a port gets 30001 for https and 30000 for http here, not the 443 and 80 of
  // a setup code. The id may be a number or the text "21", and "HTTPS" in capitals is accepted,
  // while the setup code's reader looks for "http" as written.
  const Case cases[] = {
      {{{s("server_url"), s("https://srv")}, {s("reader_id"), 21}, {s("device_guid"), s("g1")}}, "c", true, 30001,
       "https"},
      {{{s("server_url"), s("http://srv")}, {s("reader_id"), s("21")}, {s("device_guid"), s("g1")}}, "c", true, 30000,
       "http"},
      {{{s("server_url"), s("HTTPS://srv:9443")}, {s("reader_id"), 21}, {s("device_guid"), s("g1")}}, "c", true, 9443,
       "https"},
      {{{s("server_url"), s("https://srv")}, {s("reader_id"), 0}, {s("device_guid"), s("g1")}}, "c", false, 0, ""},
      {{{s("server_url"), s("https://srv")}, {s("reader_id"), 5}, {s("device_guid"), s("")}}, "c", false, 0, ""},
      {{{s("server_url"), s("https://srv")}, {s("reader_id"), 5}, {s("device_guid"), s("g")}}, "", false, 0, ""},
      {{{s("server_url"), s("https://srv")}, {s("device_guid"), s("g")}}, "c", false, 0, ""},
      {{{s("server_url"), s("not a url")}, {s("reader_id"), 5}, {s("device_guid"), s("g")}}, "c", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QJsonDocument(c.payload).toJson(QJsonDocument::Compact).toStdString());
    const auto credentials = credentialsFromApprovedPayload(c.payload, s(c.credential), false);
    // Compares both ways, so a payload accepted by mistake fails as well as one refused by
    // mistake.
    ASSERT_EQ(credentials.has_value(), c.accepted);
    if (!credentials) continue;
    EXPECT_EQ(credentials->port, c.port);
    EXPECT_EQ(credentials->urlExtension, s(c.scheme));
    EXPECT_EQ(credentials->guid, s("g1"));
    // The payload carries no name, so the guid serves as the device name.
    EXPECT_EQ(credentials->deviceName, s("g1"));
    EXPECT_EQ(credentials->readerId, 21);
    EXPECT_EQ(credentials->deviceCredential, s("c"));
    // Among the accepted rows only the http one has port 30000, so the number tells which of the
    // two port fields should be filled; the other one has to stay empty.
    EXPECT_EQ(c.port == 30000 ? credentials->httpPort : credentials->httpsPort, QString::number(c.port));
    EXPECT_TRUE((c.port == 30000 ? credentials->httpsPort : credentials->httpPort).isEmpty());
  }
}

// The flows against the simulator, with a stub decipherer (the plain text is the payload).
class SetupFlowTest : public mdm_testing::MdmWorldTest {
 protected:
  void SetUp() override {
    MdmWorldTest::SetUp();
    ui_ = std::make_shared<ui_testing::FakeUiServices>();
    UiServices::install(ui_);
    SetupFlowService::Collaborators collaborators;
    // Hands the payload back unchanged, so the tests can write setup codes in plain text. The test
    // of the real key resets the service to get the build's own decipherer back.
    collaborators.decipher = [](const QString& payload) { return payload; };
    SetupFlowService::instance().setCollaborators(collaborators);
    Navigator::registerScreen(s("ApprovalWaitingPage"), QUrl(s("qrc:/stand-in.qml")));
  }
  void TearDown() override {
    // The service is a singleton, so the stub would otherwise reach tests outside this fixture.
    SetupFlowService::instance().reset();
    // Runs for every test, also for those that did not start this server or have stopped it
    // already.
    tlsSim_.stop();
    registerMdmScreens();
    MdmWorldTest::TearDown();
  }
  // A second simulator over HTTPS with a fresh certificate; its SHA-1 fingerprint.
  QString startTls() {
    keltrin::sim::SimServer::Options options;
    options.tls = keltrin::sim::makeSelfSigned(s("Setup Test"), {s("127.0.0.1")});
    // EXPECT and not ASSERT, since googletest's ASSERT returns without a value and can't be used
    // in a function that gives a result.
    EXPECT_TRUE(tlsSim_.start(options));
    // The SHA-1 digest's 20 bytes become upper-case hex pairs with colons between them, 59
    // characters in all. Tests change case and colons to see that the comparison ignores them.
    return QString::fromLatin1(options.tls->certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper());
  }
  // Puts the prefix before the text and waits for the flow; the fixed guid can then be looked for
  // in the credentials.
  std::optional<DeviceCredentials> parse(const QString& plain) {
    return run(SetupFlowService::instance().parseReaderDataFromQR(s("KTRSETUP=") + plain, s("guid-1")));
  }
  // Either trace counts. The id is looked up by presence and not by value, because -1 is an id
  // that is really stored when a code gives no number.
  bool stored() const { return prefs().contains(s("reader_id")) || !prefs().getString(s("reader_credential")).isEmpty(); }

  std::shared_ptr<ui_testing::FakeUiServices> ui_;
  keltrin::sim::SimServer tlsSim_;
};

TEST_F(SetupFlowTest, TheServersSetupCodeIsReadWithTheDeploymentsKeyOnly) {
  // The build's own decipherer, not the stub.
  SetupFlowService::instance().reset();
  const QString key = BuildSecrets::current().setupKey;
  ASSERT_FALSE(key.isEmpty());
  // The credential holds "+", "/" and "=", characters that a careless split or decoding would
  // alter, and is compared in full below.
  const QString plain = keltrin::sim::setupText(s("http://127.0.0.1:30000"), {}, s("Door 4"), s("cred+/=4"), 4);
  const auto credentials =
      run(SetupFlowService::instance().parseReaderDataFromQR(keltrin::sim::makeSetupCode(plain, key), s("g")));
  ASSERT_TRUE(credentials.has_value()) << ui_->toasts.join(u'|').toStdString();
  EXPECT_EQ(credentials->deviceCredential, s("cred+/=4"));
  EXPECT_EQ(credentials->deviceName, s("Door 4"));
  EXPECT_EQ(credentials->readerId, 4);

  // Another deployment's key: not readable, nothing kept.
  run(prefs().remove(s("reader_id")));
  // The first code was accepted and left its values; without both removals stored() would be true
  // whatever the second code did.
  run(prefs().remove(s("reader_credential")));
  QString otherKey = key;
  // Changes the first character for certain, "0" to "1" and everything else to "0", and leaves the
  // length as it was, so that the key differs in content only.
  otherKey[0] = otherKey[0] == u'0' ? u'1' : u'0';
  EXPECT_FALSE(run(SetupFlowService::instance().parseReaderDataFromQR(keltrin::sim::makeSetupCode(plain, otherKey), s("g")))
                   .has_value());
  EXPECT_EQ(ui_->toasts.last(), s("Error parsing reader setup data"));
  EXPECT_FALSE(stored());
}

// The code consists of the prefix alone, so the payload to decipher is empty.
TEST_F(SetupFlowTest, AnEmptySetupCodeSaysSoAndStoresNothing) {
  EXPECT_FALSE(parse(QString()).has_value());
  EXPECT_EQ(ui_->toasts, QStringList{s("Error parsing reader setup data")});
  EXPECT_FALSE(stored());
}

TEST_F(SetupFlowTest, AnHttpSetupCodeGivesItsCredentialsAndKeepsItsIdAndCredential) {
  // No "http" in the text, so the address is read as plain http with port 30000, and the id "x"
  // becomes -1.
  const auto credentials = parse(s("10.0.0.9:30000&name=Gate&credential=cred-9&readerid=x"));
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->host, s("10.0.0.9"));
  EXPECT_EQ(credentials->port, 30000);
  EXPECT_EQ(credentials->urlExtension, s("http"));
  EXPECT_EQ(credentials->httpPort, s("30000"));
  // Only the port field of the code's scheme is filled.
  EXPECT_EQ(credentials->httpsPort, QString());
  EXPECT_EQ(credentials->deviceName, s("Gate"));
  EXPECT_EQ(credentials->guid, s("guid-1"));
  EXPECT_EQ(credentials->readerId, -1);
  EXPECT_EQ(credentials->deviceCredential, s("cred-9"));
  EXPECT_TRUE(credentials->badgeNo.isEmpty());
  // The id is stored even when the code gave no number: -1 is a value here, not a sign of refusal.
  EXPECT_EQ(prefs().getInt(s("reader_id")), -1);
  EXPECT_EQ(prefs().getString(s("reader_credential")), s("cred-9"));
  EXPECT_TRUE(ui_->toasts.isEmpty());
}

TEST_F(SetupFlowTest, AnHttpsSetupCodeIsCheckedAgainstTheCertificateItNamesBeforeAnythingIsKept) {
  const QString fingerprint = startTls();
  const QString base = s("https://127.0.0.1:") + QString::number(tlsSim_.port());
  // Another certificate: refused, nothing kept.
  EXPECT_FALSE(parse(base + s("&credential=c&readerid=4&server_certificate=00:11:22")).has_value());
  // value(0) gives an empty string when there is no toast, so a missing message fails the
  // comparison where an index would go out of range.
  EXPECT_EQ(ui_->toasts.value(0), s("Server certificate mismatch."));
  EXPECT_FALSE(stored());
  // The same one in lower case without colons: pinned, kept.
  QString plainFingerprint = fingerprint;
  plainFingerprint.remove(u':');
  // This time the fingerprint stands in the URL's query behind "?", where the first code had it as
  // a parameter; both places are read.
  const auto credentials = parse(base + s("?server_certificate=") + plainFingerprint.toLower() + s("&credential=c&readerid=4"));
  ASSERT_TRUE(credentials.has_value()) << ui_->toasts.join(u'|').toStdString();
  EXPECT_EQ(credentials->urlExtension, s("https"));
  EXPECT_EQ(credentials->httpsPort, QString::number(tlsSim_.port()));
  EXPECT_EQ(prefs().getInt(s("reader_id")), 4);
  // The pin is filed under host and port, so it holds for this server and not for another one on
  // the same address.
  EXPECT_EQ(prefs().getString(cert_utils::certStateKey(s("127.0.0.1"), tlsSim_.port(), s("pinned_sha1"))).isEmpty(), false)
      << "no pin stored";
}

TEST_F(SetupFlowTest, AnHttpsSetupCodeWhoseServerIsSilentIsRefused) {
  // Nobody listens on the simulator's port once it is stopped.
  startTls();
  // Read while the server still runs, then used once it has stopped: a port that was just in use
  // and now has no listener.
  const quint16 port = tlsSim_.port();
  tlsSim_.stop();
  EXPECT_FALSE(parse(s("https://127.0.0.1:") + QString::number(port) + s("&credential=c&readerid=4&server_certificate=aa"))
                   .has_value());
  EXPECT_EQ(ui_->toasts.value(0), s("Unable to verify server certificate."));
  EXPECT_FALSE(stored());
}

TEST_F(SetupFlowTest, ASetupCodeWithAnUnreadableAddressSaysSoAndStoresNothing) {
  EXPECT_FALSE(parse(s("http://bad host&credential=c&readerid=1")).has_value());
  EXPECT_EQ(ui_->toasts.value(0), AppLocalizations::translate("invalid_server_url"));
  EXPECT_FALSE(stored());
}

TEST_F(SetupFlowTest, AProvisioningCodeIsStoredForTheApprovalScreen) {
  const QJsonObject extras{{s("server_url"), sim_.baseUrl()}, {s("registration_token"), s("tok-3")}};
  const QJsonObject code{{s("android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE"), extras}};
  // Empty progress functions: the flow has to check show and hide before it calls them, because
  // calling an empty std::function throws.
  run(SetupFlowService::instance().handleMdmQr(QString::fromUtf8(QJsonDocument(code).toJson()), {}));
  EXPECT_TRUE(ui_->toasts.isEmpty()) << ui_->toasts.join(u'|').toStdString();
  const QJsonObject context = QJsonDocument::fromJson(prefs().getString(s("PENDING_APPROVAL_CTX")).toUtf8()).object();
  EXPECT_EQ(context.value(u"server_url").toString(), sim_.baseUrl());
  EXPECT_EQ(context.value(u"registration_token").toString(), s("tok-3"));
  // The code carries no guid, so the flow supplies one for the registration.
  EXPECT_FALSE(context.value(u"guid").toString().isEmpty());
  // Tells the approval screen that the reader still has to be registered with the token before it
  // can wait for approval.
  EXPECT_TRUE(context.value(u"doRegistrationFirst").toBool());
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kApprovalWaiting));
  // The token is a credential: in the secure store, never in the preference file.
  ASSERT_TRUE(run(prefs().flush()));
  QFile file(folder_.filePath(s("prefs.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("tok-3"));
  // The context is read through the preferences like any other value, but the token lies in the
  // secure store's entry under "preference." and the key.
  EXPECT_TRUE(secureStore_->entries().value(s("preference.PENDING_APPROVAL_CTX")).contains(s("tok-3")));
}

TEST_F(SetupFlowTest, ProvisioningCodesThatCannotBeTrustedStoreNothing) {
  const QString fingerprint = startTls();
  const QString tlsUrl = s("https://127.0.0.1:") + QString::number(tlsSim_.port());
  const auto codeFor = [](const QString& url, const QString& certificate) {
    QJsonObject extras{{s("server_url"), url}, {s("registration_token"), s("tok")}};
    // Without a certificate the member is left out altogether and not written as empty text.
    if (!certificate.isEmpty()) extras.insert(s("server_certificate"), certificate);
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{s("android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE"), extras}}).toJson());
  };
  struct Case {
    QString text;
    const char* toast;  // nullptr: the mismatch dialog
  };
  // The first row is refused although https has a usual port: a provisioning code has to name it.
  // In the second nothing answers on port 1, so the certificate can't be fetched; in the last it
  // is fetched and differs, which is shown as a dialog.
  const Case cases[] = {
      {codeFor(s("https://127.0.0.1"), {}), "Provisioning QR must include an explicit HTTPS port"},
      {codeFor(s("https://127.0.0.1:1"), s("aa:bb")), "Unable to verify server certificate. Check network and try again."},
      {codeFor(s("http://bad host:1"), {}), "Invalid MDM QR code format"},
      {codeFor(tlsUrl, s("00:11")), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ui_->toasts.clear();
    ui_->dialogs.clear();
    // Queued for each row because the mismatch dialog waits for an answer. The rows that end in a
    // toast don't use theirs, so the queue is cleared below before the next row.
    ui_->queuedChoices.push_back(DialogChoice::positive);
    run(SetupFlowService::instance().handleMdmQr(c.text, {}));
    if (c.toast) {
      EXPECT_EQ(ui_->toasts, QStringList{s(c.toast)});
    } else {
      ASSERT_EQ(ui_->dialogs.size(), 1u);
      EXPECT_EQ(ui_->dialogs[0].content.title, s("Certificate mismatch"));
      EXPECT_FALSE(ui_->dialogs[0].dismissible);
    }
    ui_->queuedChoices.clear();
    // Checked in each row, so a refused code can't leave a context behind that the approval screen
    // would take up.
    EXPECT_TRUE(prefs().getString(s("PENDING_APPROVAL_CTX")).isEmpty());
  }
  // The right certificate is pinned and the code accepted.
  run(SetupFlowService::instance().handleMdmQr(codeFor(tlsUrl, fingerprint), {}));
  EXPECT_FALSE(prefs().getString(s("PENDING_APPROVAL_CTX")).isEmpty());
}

// Every refusal of a code reads in the operator's language (English as above).
TEST_F(SetupFlowTest, TheCodesRefusalsSpeakTheOperatorsLanguage) {
  ASSERT_TRUE(AppLocalizations::instance().load(s("pl")));
  // The fingerprint is not needed: the rows want a live server whose certificate differs from
  // "00:11".
  startTls();
  const QString tlsUrl = s("https://127.0.0.1:") + QString::number(tlsSim_.port());
  const auto provisioning = [](const QJsonObject& extras) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{s("android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE"), extras}}).toJson());
  };
  struct Case {
    bool setupCode;  // otherwise a provisioning code
    QString text;
    const char* key;
  };
  // Each row stops at a different check, and together they reach both flows. The two codes for
  // port 1 fail alike but differ in their message: the provisioning flow also asks to check the
  // network.
  const Case cases[] = {
      {true, QString(), "error_parsing_reader_setup_data"},
      {true, tlsUrl + s("&credential=c&readerid=4&server_certificate=00:11"), "server_certificate_mismatch"},
      {true, s("https://127.0.0.1:1&credential=c&readerid=4&server_certificate=aa"),
       "unable_to_verify_server_certificate"},
      {false, s("{broken"), "invalid_mdm_qr_code_format"},
      {false, s("{\"a\":1}"), "invalid_mdm_qr_missing_admin_extras"},
      {false, provisioning({{s("registration_token"), s("tok")}}), "invalid_mdm_qr_missing_server_url"},
      {false, provisioning({{s("server_url"), tlsUrl}}), "invalid_mdm_qr_missing_registration_token"},
      {false, provisioning({{s("server_url"), s("https://127.0.0.1")}, {s("registration_token"), s("tok")}}),
       "provisioning_qr_needs_https_port"},
      {false,
       provisioning({{s("server_url"), s("https://127.0.0.1:1")},
                     {s("registration_token"), s("tok")},
                     {s("server_certificate"), s("aa")}}),
       "unable_to_verify_server_certificate_check_network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ui_->toasts.clear();
    if (c.setupCode) {
      EXPECT_FALSE(parse(c.text).has_value());
    } else {
      run(SetupFlowService::instance().handleMdmQr(c.text, {}));
    }
    // Both sides are looked up in the loaded language, so a message written into the code in
    // English would not match its translation.
    EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate(c.key)});
  }
  ui_->queuedChoices.push_back(DialogChoice::positive);
  run(SetupFlowService::instance().handleMdmQr(
      provisioning(
          {{s("server_url"), tlsUrl}, {s("registration_token"), s("tok")}, {s("server_certificate"), s("00:11")}}),
      {}));
  // The dialogs were not cleared after the loop, so a count of one also shows that no row above
  // opened a dialog.
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs[0].content.title, AppLocalizations::translate("certificate_mismatch"));
  EXPECT_EQ(ui_->dialogs[0].content.message, AppLocalizations::translate("certificate_mismatch_qr_message"));
  EXPECT_EQ(ui_->dialogs[0].content.textPositive, AppLocalizations::translate("ok"));
}

TEST_F(SetupFlowTest, APendingProvisioningTextIsEmptiedBeforeItIsHandled) {
  run(prefs().setString(s("PENDING_MDM_QR_JSON"), s("{broken")));
  run(SetupFlowService::instance().resumePendingMdmQrIfAny({}));
  // Emptied even though the text was refused: a broken code would otherwise be taken up and
  // refused again each time the setup screen resumes.
  EXPECT_TRUE(prefs().getString(s("PENDING_MDM_QR_JSON")).isEmpty());
  EXPECT_EQ(ui_->toasts, QStringList{s("Invalid MDM QR code format")});
  // Nothing pending: nothing happens.
  ui_->toasts.clear();
  // Also shows that the first call left nothing behind: the broken text would have given its toast
  // again.
  run(SetupFlowService::instance().resumePendingMdmQrIfAny({}));
  EXPECT_TRUE(ui_->toasts.isEmpty());
}

}  // namespace
}  // namespace ktr
