/*
 * Checks the enrollment client in three layers: how request addresses are built, how approval
 * payloads are read, and whole exchanges with a simulated server over HTTP and TLS. A device
 * registers first and then polls until the server's answer approves it; the simulator answers a
 * poll for an unregistered guid with 404, so most polling tests register beforehand. HTTP refusals
 * come back as results with their status code, while bad addresses, timeouts, lost connections and
 * refused certificates are thrown as MdmEnrollmentError. The last test runs good and failing
 * exchanges and searches logs, error texts and storage for the token and the credential.
 */
#include "ktr_server_sync/server/mdm_enrollment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/mdm_endpoints.h"
#include "tools/sim_server/sim_tls.h"
#include "tools/testing/log_capture.h"

namespace ktr {

// Readable failures for the parser table.
void PrintTo(const ParsedApprovalPayload& p, std::ostream* os) {
  *os << "{approved=" << p.approved << ", credential=" << (p.credential ? p.credential->toStdString() : "none")
      << ", readerId=" << (p.readerId ? std::to_string(*p.readerId) : "none")
      << ", enableReaderStream=" << (p.enableReaderStream ? (*p.enableReaderStream ? "true" : "false") : "none")
      << ", dataUpdateFreq=" << (p.dataUpdateFreq ? std::to_string(*p.dataUpdateFreq) : "none") << "}";
}

namespace {

using keltrin::sim::MdmEndpoints;
using keltrin::sim::SimReply;
using keltrin::sim::SimServer;
using ktr::testing::run;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Letters, digits and hyphens only, so it looks the same raw and encoded and can stand literally
// in the expected addresses. The secrets test also searches for this exact text.
const QString kToken = QStringLiteral("reg-tok-9c41e7");
const QString kGuid = QStringLiteral("a1b2c3d4e5f60718");
// The credential that approve() fills in by default, distinctive enough to be searched for in logs
// and stored data.
const QString kApprovedCredential = QStringLiteral("cred-from-approval-55aa");

// A complete, valid registration for `baseUrl`; tests change single fields from here. The address
// is passed on unchecked, so that malformed ones reach the client too.
MdmRegistrationRequest registration(const QString& baseUrl) {
  MdmRegistrationRequest request;
  // Follows the address: an https base sets the flag, anything else, including an empty or
  // malformed address, clears it.
  request.useTls = baseUrl.startsWith(QLatin1String("https"));
  request.appPackage = QStringLiteral("com.keltrin.reader");
  request.appVersion = QStringLiteral("2.4.1");
  request.deviceModel = QStringLiteral("KT-200");
  request.deviceName = QStringLiteral("Lobby reader");
  request.guid = kGuid;
  request.isMdmDevice = true;
  request.manufacturer = QStringLiteral("Keltrin");
  request.osVersion = QStringLiteral("13");
  request.path = QStringLiteral("/reader_setup");
  request.registrationToken = kToken;
  request.baseUrl = baseUrl;
  request.timeoutMs = 3000;
  return request;
}

// The polling counterpart of registration(), with the same guid and token, so a poll finds the
// device that was registered. Without a reader id the field stays unset.
MdmApprovalPoll poll(const QString& baseUrl, std::optional<qint64> readerId = std::nullopt) {
  MdmApprovalPoll p;
  p.useTls = baseUrl.startsWith(QLatin1String("https"));
  p.guid = kGuid;
  p.readerId = readerId;
  p.registrationToken = kToken;
  p.baseUrl = baseUrl;
  p.timeoutMs = 3000;
  return p;
}

// Keeps order and duplicates, so a comparison with ElementsAre checks the sequence and the number
// of the query fields and not just their presence.
QStringList keysOf(const MdmEndpoints::Received& received) {
  QStringList keys;
  for (const auto& item : received.query) keys << item.first;
  return keys;
}

// Runs `task` and gives the kind of the MdmEnrollmentError it must throw.
template <class T>
MdmEnrollmentError::Kind failureKind(QCoro::Task<T> task, QString* message = nullptr) {
  // Only MdmEnrollmentError is caught. An exception of another type leaves this function and fails
  // the test by itself.
  try {
    run(std::move(task));
  } catch (const MdmEnrollmentError& error) {
    // Written only when the error was thrown; otherwise the caller's string stays as it was.
    if (message) *message = QString::fromStdString(error.what());
    return error.kind();
  }
  ADD_FAILURE() << "no MdmEnrollmentError was thrown";
  // Only there to return something: the failure recorded above has already failed the test, even
  // if the caller expects this kind.
  return MdmEnrollmentError::Kind::transport;
}

// Reads each request and hangs up without a reply.
class HangUpServer {
 public:
  // Listens on a free port of the loopback interface. Its handlers run from this thread's event
  // loop, so it reacts only while a test is running a task.
  HangUpServer() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Hangs up only once request bytes have arrived. The client thus sees a connection that
        // was made and then lost, unlike the closed port, where none is made.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          socket->abort();
          // Deleted later, because this handler is running inside a signal of the same socket.
          socket->deleteLater();
        });
      }
    });
  }
  // The port is known only after listen(), which the constructor has already called.
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort()); }

 private:
  QTcpServer server_;
};

// ---- Addresses -------------------------------------------------------------------------------

struct JoinCase {
  const char* base;
  const char* path;
  const char* expected;
};

// Covers each pairing of a base with or without a trailing slash and a path with or without a
// leading one. For "/tenant//" and "/x", one slash comes off the base, leaving "/tenant/", and the
// join adds its own before "x": "/tenant//x".
TEST(MdmJoinPath, JoinsWithExactlyOneSlash) {
  const JoinCase cases[] = {
      {"", "/reader_setup", "/reader_setup"},
      {"", "reader_setup", "/reader_setup"},
      {"/", "reader_setup", "/reader_setup"},
      {"/", "/reader_setup", "/reader_setup"},
      {"/tenant", "reader_setup", "/tenant/reader_setup"},
      {"/tenant/", "reader_setup", "/tenant/reader_setup"},
      {"/tenant/", "/reader_setup", "/tenant/reader_setup"},
      {"/a/b", "/managed-devices/approval_status", "/a/b/managed-devices/approval_status"},
      // Only one trailing slash is taken off the base.
      {"/tenant//", "/x", "/tenant//x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MdmEnrollmentApi::joinPath(QString::fromUtf8(c.base), QString::fromUtf8(c.path)),
              QString::fromUtf8(c.expected))
        << "base '" << c.base << "' path '" << c.path << "'";
  }
}

// The base keeps its scheme, host, port and path but loses its query and fragment. Otherwise the
// old token=x would stand in the address next to the real token.
TEST(MdmRequestAddress, RegistrationQueryInOrderWithBasePathAndDroppedBaseQuery) {
  MdmRegistrationRequest request = registration(QStringLiteral("https://mdm.example.test:8443/tenant/?old=1&token=x#top"));
  request.path = QStringLiteral("enrol");
  request.isMdmDevice = false;
  // Compares the whole address, so the field order counts as well. The OS version is sent under
  // two names, the blank in the device name becomes a plus, and a false flag is sent as 0 rather
  // than left out.
  EXPECT_EQ(MdmEnrollmentApi::registrationUrl(request).toString(QUrl::FullyEncoded),
            QStringLiteral("https://mdm.example.test:8443/tenant/enrol?guid=a1b2c3d4e5f60718&name=Lobby+reader"
                           "&token=reg-tok-9c41e7&device_model=KT-200&manufacturer=Keltrin&android_version=13"
                           "&os_version=13&app_package=com.keltrin.reader&app_version=2.4.1&is_mdm_device=0"));
}

// A path that is empty or only blanks becomes /reader_setup, and such a name becomes the guid, so
// a nameless device can still be told apart.
TEST(MdmRequestAddress, BlankPathAndBlankNameFallBack) {
  struct Case {
    const char* base;
    const char* path;
    const char* name;
    const char* expectedPrefix;
  };
  // The expected texts end with the ampersand after the name, so the name is compared in full: "
  // Gate 4 " has to lose its outer blanks, or a further plus would stand before the ampersand.
  const Case cases[] = {
      {"http://10.0.0.5:30000", "", "", "http://10.0.0.5:30000/reader_setup?guid=a1b2c3d4e5f60718&name=a1b2c3d4e5f60718&"},
      {"http://10.0.0.5:30000/", "   ", "  ", "http://10.0.0.5:30000/reader_setup?guid=a1b2c3d4e5f60718&name=a1b2c3d4e5f60718&"},
      {"http://10.0.0.5/api", "custom/register", " Gate 4 ", "http://10.0.0.5/api/custom/register?guid=a1b2c3d4e5f60718&name=Gate+4&"},
  };
  for (const auto& c : cases) {
    MdmRegistrationRequest request = registration(QString::fromUtf8(c.base));
    request.path = QString::fromUtf8(c.path);
    request.deviceName = QString::fromUtf8(c.name);
    EXPECT_THAT(MdmEnrollmentApi::registrationUrl(request).toString(QUrl::FullyEncoded).toStdString(),
                ::testing::StartsWith(c.expectedPrefix))
        << c.base << " / '" << c.path << "' / '" << c.name << "'";
  }
}

// A missing id, 0 and -4 all give the same address without the field; 42 and 7 are appended as its
// last field.
TEST(MdmRequestAddress, PollSendsReaderIdOnlyAboveZero) {
  struct Case {
    const char* base;
    std::optional<qint64> readerId;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h:30000", std::nullopt, "http://h:30000/managed-devices/approval_status?guid=a1b2c3d4e5f60718&token=reg-tok-9c41e7"},
      {"http://h:30000", 0, "http://h:30000/managed-devices/approval_status?guid=a1b2c3d4e5f60718&token=reg-tok-9c41e7"},
      {"http://h:30000", -4, "http://h:30000/managed-devices/approval_status?guid=a1b2c3d4e5f60718&token=reg-tok-9c41e7"},
      {"http://h:30000/?a=b", 42,
       "http://h:30000/managed-devices/approval_status?guid=a1b2c3d4e5f60718&token=reg-tok-9c41e7&reader_id=42"},
      {"https://h/root/", 7, "https://h/root/managed-devices/approval_status?guid=a1b2c3d4e5f60718&token=reg-tok-9c41e7&reader_id=7"},
  };
  for (const auto& c : cases) {
    // The -999 appears only in the failure message and marks a case without a reader id.
    EXPECT_EQ(MdmEnrollmentApi::approvalStatusUrl(poll(QString::fromUtf8(c.base), c.readerId)).toString(QUrl::FullyEncoded),
              QString::fromUtf8(c.expected))
        << c.base << " reader id " << (c.readerId ? *c.readerId : -999);
  }
}

// ---- Approval payload --------------------------------------------------------------------------

struct PayloadCase {
  // Shown when a row fails, since the body alone doesn't say which rule it is about.
  const char* name;
  const char* body;
  ParsedApprovalPayload expected;
};

// Builds an expected result in which whatever is not passed has to be absent. A row therefore also
// checks that the parser didn't invent a value for a field the body lacks or garbles.
ParsedApprovalPayload payload(bool approved, std::optional<QString> credential = std::nullopt,
                              std::optional<qint64> readerId = std::nullopt,
                              std::optional<bool> stream = std::nullopt, std::optional<double> freq = std::nullopt) {
  // Filled by position, so the order here has to match the member order of ParsedApprovalPayload.
  return {approved, std::move(credential), readerId, stream, freq};
}

// Pins the reading rules of both body formats. Every field is judged on its own: a bad interval or
// stream flag is dropped without touching the approval, and a credential or reader id is reported
// even when the device is not approved.
TEST(MdmApprovalPayload, ReadsEveryFormTheServerSends) {
  const QString c = QStringLiteral("c-1");
  // For JSON, the first member that is not null decides, even if it is useless: reader_id "x1"
  // followed by readerId 5 gives no id, while null followed by 5 gives 5. In the same way
  // approval_status "pending" beats status "approved". The approved member counts as a yes when it
  // is true, 1 or "1", but not as the text "true".
  const PayloadCase cases[] = {
      // JSON aliases and precedence
      {"capitalised approval, camel-case members", R"({"approval":"APPROVED","deviceCredential":"dc-9","readerId":"17"})",
       payload(true, QStringLiteral("dc-9"), 17)},
      {"boolean approved without status", R"({"approved":true})", payload(true)},
      {"approved as number 1", R"({"approved":1})", payload(true)},
      {"approved as text 1", R"({"approved":"1"})", payload(true)},
      {"approved as text true is not a yes", R"({"approved":"true"})", payload(false)},
      {"boolean false", R"({"approved":false,"status":"pending"})", payload(false)},
      {"first status member wins", R"({"approval_status":"pending","status":"approved"})", payload(false)},
      {"null status member is skipped", R"({"approval_status":null,"status":"Approved"})", payload(true)},
      {"device_credential before credential", R"({"credential":"plain","device_credential":"dev"})",
       payload(false, QStringLiteral("dev"))},
      {"numeric credential as text", R"({"credential":12345})", payload(false, QStringLiteral("12345"))},
      {"reader_id number", R"({"status":"approved","credential":"c-1","reader_id":42})", payload(true, c, 42)},
      {"approved_reader_id last", R"({"approved_reader_id":"8"})", payload(false, std::nullopt, 8)},
      {"first present reader id not an integer", R"({"reader_id":"x1","readerId":5})", payload(false)},
      {"null reader id is skipped", R"({"reader_id":null,"readerId":5})", payload(false, std::nullopt, 5)},
      {"fractional reader id", R"({"reader_id":12.5})", payload(false)},
      {"stream flag boolean", R"({"enable_reader_stream":false})", payload(false, std::nullopt, std::nullopt, false)},
      {"stream flag text any case", R"({"enable_reader_stream":"TRUE"})", payload(false, std::nullopt, std::nullopt, true)},
      {"stream flag text 0", R"({"enable_reader_stream":"0"})", payload(false, std::nullopt, std::nullopt, false)},
      {"stream flag other word", R"({"enable_reader_stream":"yes"})", payload(false)},
      {"stream flag number", R"({"enable_reader_stream":1})", payload(false)},
      {"frequency number", R"({"data_update_freq":30})", payload(false, std::nullopt, std::nullopt, std::nullopt, 30.0)},
      {"frequency text", R"({"data_update_freq":" 2.5 "})", payload(false, std::nullopt, std::nullopt, std::nullopt, 2.5)},
      {"frequency of another kind", R"({"data_update_freq":[1]})", payload(false)},
      // A malformed interval leaves the approval standing.
      {"frequency not a number, JSON",
       R"({"status":"approved","device_credential":"c-1","reader_id":3,"enable_reader_stream":true,"data_update_freq":"soon"})",
       payload(true, c, 3, true)},
      {"frequency not finite, JSON", R"({"status":"approved","data_update_freq":"inf"})", payload(true)},
      {"surrounding blanks", " \n {\"status\":\"approved\"}\n", payload(true)},
      // key=value text
      {"key=value approval", "status=approved&credential=c-1&reader_id=42x", payload(true, c, 42)},
      {"key=value keys in any case, values as sent", "STATUS=APPROVED&Credential= MiXeD-Case &READER_ID=9",
       payload(true, QStringLiteral("MiXeD-Case"), 9)},
      {"approved=1", "approved=1", payload(true)},
      {"approved=true", "approval_status=pending&approved=true", payload(true)},
      {"pending", "status=pending&reader_id=5", payload(false, std::nullopt, 5)},
      {"reader id without digits falls back", "reader_id=&approved_reader_id=77", payload(false, std::nullopt, 77)},
      {"empty credential", "status=approved&credential=&reader_id=1", payload(true, std::nullopt, 1)},
      {"stream word", "enable_reader_stream=maybe&status=approved", payload(true)},
      {"stream padded", "enable_reader_stream= True &status=approved", payload(true, std::nullopt, std::nullopt, true)},
      {"stream 0", "enable_reader_stream=0", payload(false, std::nullopt, std::nullopt, false)},
      {"frequency", "data_update_freq=15.5", payload(false, std::nullopt, std::nullopt, std::nullopt, 15.5)},
      {"frequency empty", "data_update_freq=&status=approved", payload(true)},
      {"frequency not a number, key=value", "data_update_freq=abc&status=approved&credential=c-1&reader_id=4",
       payload(true, c, 4)},
      {"frequency NaN", "data_update_freq=NaN&status=approved", payload(true)},
      // Lower-casing U+0130 yields two code units; values must still come from the right place.
      {"value after a letter whose lower case is longer", "\u0130\u0130\u0130=1&credential=Secret&reader_id=6",
       payload(false, QStringLiteral("Secret"), 6)},
      // Not a JSON object: read as key=value text
      {"broken JSON", "{status=approved&reader_id=3", payload(true, std::nullopt, 3)},
      {"JSON array", R"([{"status":"approved"}])", payload(false)},
      {"empty", "", payload(false)},
      {"blank", "  \r\n ", payload(false)},
      {"HTML error page", "<html><body>Internal Server Error</body></html>", payload(false)},
  };
  // The key=value rows are more lenient than the JSON ones: approved=true is a yes even beside a
  // pending status, 42x gives the id 42, and an empty reader_id falls back to approved_reader_id.
  // Keys match in any case, while the credential keeps its case and loses its outer blanks.
  for (const auto& row : cases) {
    // Compares all five fields at once; PrintTo above makes both sides readable when a row fails.
    EXPECT_EQ(MdmEnrollmentApi::parseApprovalPayload(QString::fromUtf8(row.body)), row.expected) << row.name;
  }
}

// ---- Exchanges against the simulator -----------------------------------------------------------

class MdmEnrollmentTest : public ktr::testing::ServerLinkTest {
 protected:
  // The endpoints are built on the running server, so it has to be started first. They accept
  // kToken, the one that registration() and poll() send.
  void SetUp() override {
    ServerLinkTest::SetUp();
    server_ = startSimulator();
    MdmEndpoints::Config config;
    config.token = kToken;
    endpoints_ = std::make_unique<MdmEndpoints>(*server_, config);
  }

  // Taken down in reverse order of SetUp: the endpoints go before the server they were built on,
  // and both before the base fixture.
  void TearDown() override {
    endpoints_.reset();
    server_.reset();
    ServerLinkTest::TearDown();
  }

  // Makes the simulator answer with an approval and fills in only what the caller left blank. The
  // defaults are kApprovedCredential and reader id 314; an id of 0 counts as blank and so cannot
  // be requested through this helper.
  void approve(MdmEndpoints::Approval approval = {}) {
    approval.decision = MdmEndpoints::Decision::approved;
    if (approval.credential.isEmpty()) approval.credential = kApprovedCredential;
    if (approval.readerId == 0) approval.readerId = 314;
    endpoints_->setApproval(approval);
  }

  QString base() const { return server_->baseUrl(); }

  std::unique_ptr<SimServer> server_;
  // Declared after server_, so that it is also destroyed first if TearDown is not what clears it.
  std::unique_ptr<MdmEndpoints> endpoints_;
};

// Fixes every part of a registration as the server sees it, with a device that is still waiting
// for approval.
TEST_F(MdmEnrollmentTest, RegistrationSendsTheGoldenRequest) {
  const MdmRegistrationResult result = run(MdmEnrollmentApi::registerPending(registration(base())));

  // Success means that the server took the registration, not that it approved the device: here the
  // first is true and the second false, with neither credential nor reader id.
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.approved);
  EXPECT_EQ(result.statusCode, 201);
  EXPECT_FALSE(result.credential);
  EXPECT_FALSE(result.readerId);

  ASSERT_EQ(endpoints_->registrations().size(), 1);
  const auto received = endpoints_->registrations().front();
  EXPECT_EQ(received.request.method, "POST");
  EXPECT_EQ(received.request.path, QStringLiteral("/reader_setup"));
  // A constant, empty XML element: the device's data travels in the query and none of it in the
  // body.
  EXPECT_EQ(received.request.body, "<base64Binary xmlns='http://schemas.microsoft.com/2003/10/Serialization/'/>");
  EXPECT_EQ(received.request.header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(received.request.header("Accept"), "text/plain,application/json,*/*");
  // Matches in order, so a field that is moved, missing or sent twice fails here.
  EXPECT_THAT(keysOf(received), ElementsAre("guid", "name", "token", "device_model", "manufacturer", "android_version",
                                            "os_version", "app_package", "app_version", "is_mdm_device"));
  EXPECT_EQ(received.value(QStringLiteral("name")), QStringLiteral("Lobby reader"));
  EXPECT_EQ(received.value(QStringLiteral("android_version")), QStringLiteral("13"));
  EXPECT_EQ(received.value(QStringLiteral("os_version")), QStringLiteral("13"));
  EXPECT_EQ(received.value(QStringLiteral("is_mdm_device")), QStringLiteral("1"));
  // The token stands in for the credential digests.
  EXPECT_FALSE(received.request.hasHeader("credential_2"));
  EXPECT_FALSE(received.request.hasHeader("Credential-2"));
  EXPECT_FALSE(received.has(QStringLiteral("credential")));
  EXPECT_EQ(endpoints_->registeredGuids(), QStringList{kGuid});
}

TEST_F(MdmEnrollmentTest, ValuesWithFormDelimitersArriveIntact) {
  // Holds the characters that separate or encode form fields, and letters beyond ASCII. The %2B in
  // it is literal text: its percent sign has to be encoded again, or the server would read a plus.
  const QString token = QStringLiteral("a&b=c+d%2Be f/\u00e9\u4e2d?#");
  const QString name = QStringLiteral("Gate 7 & \"Lobby\" + 100%");
  MdmEndpoints::Config config = endpoints_->config();
  // The simulator has to expect the new token, since it refuses others; the 201 and 200 below thus
  // show that the token was decoded correctly on the server.
  config.token = token;
  endpoints_->setConfig(config);

  MdmRegistrationRequest request = registration(base());
  request.registrationToken = token;
  request.deviceName = name;
  request.deviceModel = QStringLiteral("M\u00fcller KT");
  const MdmRegistrationResult registered = run(MdmEnrollmentApi::registerPending(request));
  EXPECT_EQ(registered.statusCode, 201);

  // The poll builds its own query, so the encoding of the token is checked there separately.
  MdmApprovalPoll asked = poll(base());
  asked.registrationToken = token;
  const MdmApprovalResult polled = run(MdmEnrollmentApi::pollApprovalOnce(asked));
  EXPECT_EQ(polled.statusCode, 200);

  ASSERT_EQ(endpoints_->registrations().size(), 1);
  const auto received = endpoints_->registrations().front();
  EXPECT_EQ(received.value(QStringLiteral("token")), token);
  EXPECT_EQ(received.value(QStringLiteral("name")), name);
  EXPECT_EQ(received.value(QStringLiteral("device_model")), QStringLiteral("M\u00fcller KT"));
  // The same ten fields as in the plain registration: no ampersand or equals sign inside a value
  // has started a new one.
  EXPECT_EQ(received.query.size(), 10);
  // A blank travels as "+", which a form decoder reads back as a blank.
  EXPECT_THAT(received.request.rawTarget.toStdString(), HasSubstr("&name=Gate+7+%26+%22Lobby%22+%2B+100%25&"));
  ASSERT_EQ(endpoints_->polls().size(), 1);
  EXPECT_EQ(endpoints_->polls().front().value(QStringLiteral("token")), token);
}

// The usual course of an enrollment: register, ask and be told to wait, then ask again after the
// approval.
TEST_F(MdmEnrollmentTest, PendingThenApprovedByPolling) {
  run(MdmEnrollmentApi::registerPending(registration(base())));

  // Still pending, but answered with 200: the status code alone doesn't tell a waiting device from
  // an approved one.
  MdmApprovalResult pending = run(MdmEnrollmentApi::pollApprovalOnce(poll(base())));
  EXPECT_FALSE(pending.approved);
  EXPECT_EQ(pending.statusCode, 200);
  EXPECT_FALSE(pending.credential);

  // The decision changes on the server between the two polls; nothing is pushed to the client,
  // which learns of it by asking again.
  approve();
  MdmApprovalResult approved = run(MdmEnrollmentApi::pollApprovalOnce(poll(base(), 314)));
  EXPECT_TRUE(approved.approved);
  EXPECT_EQ(approved.statusCode, 200);
  EXPECT_EQ(approved.credential, kApprovedCredential);
  EXPECT_EQ(approved.readerId, 314);

  const auto polls = endpoints_->polls();
  // Exactly the two polls made above: registering doesn't poll on its own.
  ASSERT_EQ(polls.size(), 2);
  EXPECT_EQ(polls[0].request.method, "GET");
  EXPECT_EQ(polls[0].request.header("Accept"), "application/json");
  // The first poll passed no reader id and so has two fields; the second passed 314 and has a
  // third.
  EXPECT_THAT(keysOf(polls[0]), ElementsAre("guid", "token"));
  EXPECT_THAT(keysOf(polls[1]), ElementsAre("guid", "token", "reader_id"));
  EXPECT_EQ(polls[1].value(QStringLiteral("reader_id")), QStringLiteral("314"));

}

// A server may approve at once, and the registration result then carries all the settings, without
// a poll. Both body formats have to give the same result.
TEST_F(MdmEnrollmentTest, ApprovalInTheRegistrationReply) {
  struct Case {
    MdmEndpoints::Format format;
    const char* freq;
    // Empty where the interval cannot be read; the result has to leave it out rather than report
    // 0.
    std::optional<double> expectedFreq;
  };
  const Case cases[] = {
      {MdmEndpoints::Format::json, "45", 45.0},
      {MdmEndpoints::Format::keyValue, "45", 45.0},
      // A malformed interval: the approval and its other settings stand.
      {MdmEndpoints::Format::json, "every minute", std::nullopt},
      {MdmEndpoints::Format::keyValue, "every minute", std::nullopt},
  };
  for (const auto& c : cases) {
    // Changes a copy of the current settings and puts it back, so the accepted token from SetUp is
    // kept.
    MdmEndpoints::Config config = endpoints_->config();
    config.format = c.format;
    config.approveOnRegistration = true;
    config.registrationStatus = 201;
    endpoints_->setConfig(config);
    MdmEndpoints::Approval approval;
    approval.readerId = 88;
    approval.enableReaderStream = true;
    approval.dataUpdateFreq = QString::fromUtf8(c.freq);
    // The credential was left empty above and is filled in by approve(); the reader id 88 is kept
    // because it isn't 0.
    approve(approval);

    const MdmRegistrationResult result = run(MdmEnrollmentApi::registerPending(registration(base())));
    const std::string label = std::string(c.format == MdmEndpoints::Format::json ? "json " : "key=value ") + c.freq;
    EXPECT_TRUE(result.success) << label;
    EXPECT_TRUE(result.approved) << label;
    EXPECT_EQ(result.statusCode, 201) << label;
    EXPECT_EQ(result.credential, kApprovedCredential) << label;
    EXPECT_EQ(result.readerId, 88) << label;
    EXPECT_EQ(result.enableReaderStream, true) << label;
    EXPECT_EQ(result.dataUpdateFreq, c.expectedFreq) << label;
  }
}

// The scripted body claims an approval with every setting filled in, so if it were read at all, at
// least one of the checks below would fail.
TEST_F(MdmEnrollmentTest, RegistrationOutside2xxIsNotParsed) {
  // 199 and 300 are the nearest codes on either side of the accepted range. None of these codes is
  // thrown; each comes back in the result.
  for (const int status : {199, 300, 403, 500, 503}) {
    SimReply reply;
    reply.status = status;
    reply.body = "status=approved&credential=leaked&reader_id=5&enable_reader_stream=1&data_update_freq=9";
    server_->script(QStringLiteral("/reader_setup"), reply);

    const MdmRegistrationResult result = run(MdmEnrollmentApi::registerPending(registration(base())));
    EXPECT_FALSE(result.success) << status;
    EXPECT_FALSE(result.approved) << status;
    EXPECT_EQ(result.statusCode, status);
    EXPECT_FALSE(result.credential) << status;
    EXPECT_FALSE(result.readerId) << status;
    EXPECT_FALSE(result.enableReaderStream) << status;
    EXPECT_FALSE(result.dataUpdateFreq) << status;
  }
  // 299 is still a success.
  SimReply edge;
  // The upper edge from inside, with a similar body: now it is parsed and the device counts as
  // approved. For a poll the range is narrower, as only 200 counts there.
  edge.status = 299;
  edge.body = "status=approved&credential=c&reader_id=5";
  server_->script(QStringLiteral("/reader_setup"), edge);
  const MdmRegistrationResult accepted = run(MdmEnrollmentApi::registerPending(registration(base())));
  EXPECT_TRUE(accepted.success);
  EXPECT_TRUE(accepted.approved);
}

// A caller has to go by the approved flag and not by the presence of a credential, because the
// result can hold one without being an approval.
TEST_F(MdmEnrollmentTest, PollOtherThan200IsNeverApprovedButKeepsWhatTheBodySaid) {
  run(MdmEnrollmentApi::registerPending(registration(base())));
  approve();

  MdmEndpoints::Config config = endpoints_->config();
  // 202 lies within 2xx and would do for a registration. The body carries the approval set above,
  // which is why the credential and the id 314 are still read from it.
  config.failPollWith = 202;
  endpoints_->setConfig(config);
  const MdmApprovalResult accepted = run(MdmEnrollmentApi::pollApprovalOnce(poll(base())));
  EXPECT_FALSE(accepted.approved);
  EXPECT_EQ(accepted.statusCode, 202);
  EXPECT_EQ(accepted.credential, kApprovedCredential);
  EXPECT_EQ(accepted.readerId, 314);

  // A wrong token and an unknown device are refusals, not failures of the exchange.
  config.failPollWith.reset();
  endpoints_->setConfig(config);
  // Right guid, wrong token: refused with 403. The next poll turns this round, with the right
  // token and an unknown guid, and gets 404.
  MdmApprovalPoll wrongToken = poll(base());
  wrongToken.registrationToken = QStringLiteral("someone-else");
  const MdmApprovalResult refused = run(MdmEnrollmentApi::pollApprovalOnce(wrongToken));
  EXPECT_FALSE(refused.approved);
  EXPECT_EQ(refused.statusCode, 403);

  MdmApprovalPoll unknown = poll(base());
  unknown.guid = QStringLiteral("not-registered");
  const MdmApprovalResult missing = run(MdmEnrollmentApi::pollApprovalOnce(unknown));
  EXPECT_FALSE(missing.approved);
  EXPECT_EQ(missing.statusCode, 404);
}

// A rejection is answered with 200 like a pending or approved poll, so it is the body that has to
// keep the device from counting as approved, in either format.
TEST_F(MdmEnrollmentTest, RejectionIsNotAnApproval) {
  run(MdmEnrollmentApi::registerPending(registration(base())));
  MdmEndpoints::Approval rejected;
  rejected.decision = MdmEndpoints::Decision::rejected;
  rejected.denialReason = QStringLiteral("unknown device");
  endpoints_->setApproval(rejected);

  for (const auto format : {MdmEndpoints::Format::json, MdmEndpoints::Format::keyValue}) {
    MdmEndpoints::Config config = endpoints_->config();
    config.format = format;
    endpoints_->setConfig(config);
    const MdmApprovalResult result = run(MdmEnrollmentApi::pollApprovalOnce(poll(base())));
    EXPECT_FALSE(result.approved);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_FALSE(result.credential);
  }
}

TEST_F(MdmEnrollmentTest, SlowRepliesTimeOut) {
  // Registered before the delay is set, so this exchange is quick and the polled guid is known to
  // the server.
  run(MdmEnrollmentApi::registerPending(registration(base())));
  endpoints_->setDelay(1500);

  MdmRegistrationRequest request = registration(base());
  request.timeoutMs = 200;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(failureKind(MdmEnrollmentApi::registerPending(request)), MdmEnrollmentError::Kind::timeout);

  MdmApprovalPoll asked = poll(base());
  asked.timeoutMs = 200;
  EXPECT_EQ(failureKind(MdmEnrollmentApi::pollApprovalOnce(asked)), MdmEnrollmentError::Kind::timeout);
  // Two timeouts of 200 ms add up to about 400. The limit is below the 1500 ms that a single
  // delayed reply takes, so passing it shows that neither call waited for the server.
  EXPECT_LT(clock.elapsed(), 1400);
}

TEST_F(MdmEnrollmentTest, TransportFailuresAreThrown) {
  // A port that no longer listens.
  auto gone = startSimulator();
  // Read while the server still runs; after stop() the address leads to a port where nobody
  // answers.
  const QString closedBase = gone->baseUrl();
  gone->stop();
  EXPECT_EQ(failureKind(MdmEnrollmentApi::registerPending(registration(closedBase))),
            MdmEnrollmentError::Kind::connection);
  EXPECT_EQ(failureKind(MdmEnrollmentApi::pollApprovalOnce(poll(closedBase))), MdmEnrollmentError::Kind::connection);

  HangUpServer hangUp;
  // The request was received here and only the reply is missing. That has to count as a lost
  // connection, not as a timeout.
  EXPECT_EQ(failureKind(MdmEnrollmentApi::pollApprovalOnce(poll(hangUp.baseUrl()))),
            MdmEnrollmentError::Kind::connection);

  // No address at all, text without a scheme, a scheme other than HTTP, and a scheme without a
  // host. Both calls have to report these as a bad address and not as a failed connection.
  for (const char* address : {"", "not an address", "ftp://127.0.0.1/", "http://"}) {
    EXPECT_EQ(failureKind(MdmEnrollmentApi::registerPending(registration(QString::fromUtf8(address)))),
              MdmEnrollmentError::Kind::invalidAddress)
        << address;
    EXPECT_EQ(failureKind(MdmEnrollmentApi::pollApprovalOnce(poll(QString::fromUtf8(address)))),
              MdmEnrollmentError::Kind::invalidAddress)
        << address;
  }
}

TEST_F(MdmEnrollmentTest, BasePathIsKeptForBothRequests) {
  // A base with a path of its own and a query: the path has to stay in front of both request
  // paths, and the query has to go.
  const QString tenant = base() + QStringLiteral("/tenant/?site=3");
  MdmRegistrationRequest request = registration(tenant);
  request.path = QStringLiteral("reader_setup");
  // The results of both calls are ignored; the test looks at the raw request targets that the
  // server logged.
  run(MdmEnrollmentApi::registerPending(request));
  run(MdmEnrollmentApi::pollApprovalOnce(poll(tenant)));

  const auto requests = server_->requests();
  // Taken from the server and not from the endpoints, in order of arrival: the registration first,
  // then the poll.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_THAT(requests[0].rawTarget.toStdString(), ::testing::StartsWith("/tenant/reader_setup?guid="));
  EXPECT_EQ(requests[1].rawTarget, "/tenant/managed-devices/approval_status?guid=a1b2c3d4e5f60718&token=reg-tok-9c41e7");
  EXPECT_THAT(requests[0].rawTarget.toStdString(), Not(HasSubstr("site=3")));
}

// ---- Certificates ------------------------------------------------------------------------------

class MdmEnrollmentTlsTest : public ktr::testing::ServerLinkTest {
 protected:
  // Starts a TLS server with the given identity whose endpoints approve a device as soon as it
  // registers. The caller owns the server, while the fixture keeps the endpoints so that a test
  // can inspect what arrived.
  std::unique_ptr<SimServer> startTls(keltrin::sim::TlsIdentity identity) {
    auto server = startSimulator(std::move(identity));
    MdmEndpoints::Config config;
    config.token = kToken;
    config.approveOnRegistration = true;
    endpoints_ = std::make_unique<MdmEndpoints>(*server, config);
    MdmEndpoints::Approval approval;
    approval.decision = MdmEndpoints::Decision::approved;
    approval.credential = kApprovedCredential;
    approval.readerId = 5;
    endpoints_->setApproval(approval);
    return server;
  }

  void TearDown() override {
    endpoints_.reset();
    ServerLinkTest::TearDown();
  }

  // Both names by which the tests reach the local server. With them in the certificate, a refusal
  // comes from the missing trust and not from a name that doesn't match.
  static QStringList localNames() { return {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}; }

  std::unique_ptr<MdmEndpoints> endpoints_;
};

// Goes through three states on the same host and port: no pin, a pin that matches, and the same
// pin with a changed certificate.
TEST_F(MdmEnrollmentTlsTest, UntrustedCertificateIsAcceptedOnlyWhenPinned) {
  const auto identity = keltrin::sim::makeSelfSigned(QStringLiteral("mdm.test"), localNames());
  auto server = startTls(identity);

  // Not pinned: refused, and nothing reaches the endpoint. The operator is not asked from here.
  EXPECT_EQ(failureKind(MdmEnrollmentApi::registerPending(registration(server->baseUrl()))),
            MdmEnrollmentError::Kind::certificate);
  EXPECT_EQ(failureKind(MdmEnrollmentApi::pollApprovalOnce(poll(server->baseUrl()))),
            MdmEnrollmentError::Kind::certificate);
  EXPECT_TRUE(endpoints_->registrations().isEmpty());
  EXPECT_TRUE(endpoints_->polls().isEmpty());

  // Pinned for this host and port: accepted, also when no override is installed yet, as after a
  // restart.
  ASSERT_TRUE(run(CertPinningHelper::pin(server->baseUrl(), cert_utils::sha1Hex(identity.certificate.toDer()))));
  // With these resets done after pinning, the next request has to work from the pin that was
  // stored.
  PinnedHttp::reset();
  NetworkFactory::instance().reset();
  const MdmRegistrationResult result = run(MdmEnrollmentApi::registerPending(registration(server->baseUrl())));
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.approved);
  // Just the accepted registration: the refused one at the start left no trace on the server.
  EXPECT_EQ(endpoints_->registrations().size(), 1);
  EXPECT_TRUE(endpoints_->registrations().front().request.tls);

  // The server now presents another certificate: refused again.
  server->setTlsIdentity(keltrin::sim::makeSelfSigned(QStringLiteral("mdm.test"), localNames()));
  // The new certificate carries the same names and sits on the same host and port, so only its
  // fingerprint differs from the pinned one.
  EXPECT_EQ(failureKind(MdmEnrollmentApi::pollApprovalOnce(poll(server->baseUrl()))),
            MdmEnrollmentError::Kind::certificate);
  EXPECT_TRUE(endpoints_->polls().isEmpty());
}

// The managed-device host is a second pinned host: polling it must leave the reader's own server
// link on its pin.
TEST_F(MdmEnrollmentTlsTest, APollToAnotherPinnedHostLeavesTheServerLinkOnItsPin) {
  // Two servers with a certificate each, neither issued by a trusted authority, so each connection
  // depends on its own pin.
  const auto serverIdentity = keltrin::sim::makeSelfSigned(QStringLiteral("server.test"), localNames());
  auto server = startSimulator(serverIdentity);
  pointAt(*server);
  const auto mdmIdentity = keltrin::sim::makeSelfSigned(QStringLiteral("mdm.test"), localNames());
  auto mdm = startTls(mdmIdentity);
  // Reached as localhost; pins are kept by host and port, so the key below has to use the same
  // name and port as this address.
  const QString mdmBase = QStringLiteral("https://localhost:") + QString::number(mdm->port());
  const QString mdmPinKey =
      cert_utils::certStateKey(QStringLiteral("localhost"), mdm->port(), QStringLiteral("pinned_sha1"));
  // Written straight into the preferences, so that the pin of the reader's own server, set further
  // down, is the only one that goes through CertPinningHelper here.
  ASSERT_TRUE(run(prefs().setString(mdmPinKey, cert_utils::sha1Hex(mdmIdentity.certificate.toDer()))));
  MdmRegistrationRequest pending = registration(mdmBase);
  ASSERT_TRUE(run(MdmEnrollmentApi::registerPending(pending)).success);
  // Pinned after the registration with the other host, so the link starts out on its own pin
  // before the poll under test.
  run(CertPinningHelper::pin(server->baseUrl(), cert_utils::sha1Hex(serverIdentity.certificate.toDer())));
  const auto serverStatus = [] { return run(ServerChecker::instance().getServerResponse(3000)).statusCode; };

  // The same check is made before and after the poll: the first shows that the link worked at all,
  // the second that the poll didn't disturb it.
  EXPECT_EQ(serverStatus(), 200);
  const MdmApprovalResult polled = run(MdmEnrollmentApi::pollApprovalOnce(poll(mdmBase)));
  EXPECT_EQ(polled.statusCode, 200);
  EXPECT_TRUE(polled.approved);
  EXPECT_EQ(serverStatus(), 200);
  EXPECT_EQ(PinnedHttp::blockedPort(), -1);
}

TEST_F(MdmEnrollmentTlsTest, CertificateOfATrustedAuthorityIsAccepted) {
  const auto authority = keltrin::sim::makeAuthority(QStringLiteral("Test Root"));
  // The authority is trusted before the server presents a certificate issued by it. No pin is
  // stored in this test, so the acceptance rests on the authority alone.
  trustAuthority(authority.identity.certificate);
  auto server = startTls(authority.issue(QStringLiteral("mdm.test"), localNames()));

  const MdmRegistrationResult result = run(MdmEnrollmentApi::registerPending(registration(server->baseUrl())));
  EXPECT_TRUE(result.approved);
  const MdmApprovalResult polled = run(MdmEnrollmentApi::pollApprovalOnce(poll(server->baseUrl())));
  EXPECT_EQ(polled.statusCode, 200);
}

TEST_F(MdmEnrollmentTlsTest, WithoutTheTlsFlagThePlatformStillValidates) {
  auto server = startTls(keltrin::sim::makeSelfSigned(QStringLiteral("mdm.test"), localNames()));
  MdmRegistrationRequest request = registration(server->baseUrl());
  // Overrides what registration() derived from the https address. The flag and the address now
  // disagree, and the certificate still has to be refused.
  request.useTls = false;
  EXPECT_EQ(failureKind(MdmEnrollmentApi::registerPending(request)), MdmEnrollmentError::Kind::certificate);
  EXPECT_TRUE(endpoints_->registrations().isEmpty());
}

// ---- Secrets -----------------------------------------------------------------------------------

TEST_F(MdmEnrollmentTest, NoTokenOrCredentialInLogsErrorsOrStorage) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));
  QStringList errors;
  // Takes either kind of task, as registration and poll have different result types, and keeps the
  // text of the error that was thrown.
  const auto collect = [&](auto task) {
    QString message;
    failureKind(std::move(task), &message);
    errors << message;
  };

  // A successful round first, so that the token has been sent and the credential received before
  // anything is searched.
  run(MdmEnrollmentApi::registerPending(registration(base())));
  approve();
  run(MdmEnrollmentApi::pollApprovalOnce(poll(base(), 314)));

  // Failures: an error status, a time-out, a dropped connection, a closed port, a bad certificate.
  MdmEndpoints::Config config = endpoints_->config();
  // An error status is returned and not thrown, so this call goes through run() and adds no text
  // to the errors.
  config.failRegistrationWith = 500;
  endpoints_->setConfig(config);
  run(MdmEnrollmentApi::registerPending(registration(base())));
  endpoints_->setDelay(1000);
  MdmApprovalPoll slow = poll(base());
  slow.timeoutMs = 100;
  collect(MdmEnrollmentApi::pollApprovalOnce(slow));
  // Taken back after the timeout case, so that the delay doesn't affect what follows.
  endpoints_->setDelay(0);
  HangUpServer hangUp;
  collect(MdmEnrollmentApi::pollApprovalOnce(poll(hangUp.baseUrl())));
  auto gone = startSimulator();
  const QString closedBase = gone->baseUrl();
  gone->stop();
  collect(MdmEnrollmentApi::registerPending(registration(closedBase)));
  auto tls = startSimulator(keltrin::sim::makeSelfSigned(QStringLiteral("mdm.test"), {QStringLiteral("127.0.0.1")}));
  collect(MdmEnrollmentApi::pollApprovalOnce(poll(tls->baseUrl())));

  // One each for the timeout, the dropped connection, the closed port and the certificate; a
  // missing one would mean that its text was never searched.
  EXPECT_EQ(errors.size(), 4);
  EXPECT_FALSE(log.lines.isEmpty());  // the failures were reported on the console
  // Searches all captured lines, not just those of the server category, together with the four
  // error texts.
  for (const QString& text : log.allLines + errors) {
    EXPECT_THAT(text.toStdString(), Not(HasSubstr(kToken.toStdString())));
    EXPECT_THAT(text.toStdString(), Not(HasSubstr(kApprovedCredential.toStdString())));
  }

  // Nothing of the exchange is kept by the client.
  run(prefs().flush());
  QFile file(folder_.filePath(QStringLiteral("prefs.json")));
  // A file that doesn't exist counts as empty: if no preferences were written, nothing was stored
  // in them. The flush above puts pending changes on disk first.
  const QByteArray stored = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  EXPECT_THAT(stored.toStdString(), Not(HasSubstr(kToken.toStdString())));
  EXPECT_THAT(stored.toStdString(), Not(HasSubstr(kApprovedCredential.toStdString())));
  // The entries of the secure store are compared as whole values, unlike the preferences file,
  // which is searched for the text anywhere in it.
  for (const QString& value : secureStore_->entries()) {
    EXPECT_NE(value, kToken);
    EXPECT_NE(value, kApprovedCredential);
  }
}

}  // namespace
}  // namespace ktr
