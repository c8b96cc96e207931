/*
 * Drives the live badge validation post against a simulated server and checks both ends: the bytes
 * the server received, and the callbacks, status events and log lines the reader produced. A post
 * first checks the connection at /utc_time and then sends the form to /live_activity/; the tests
 * delay or fail either step to tell the results apart. A failed check gives an error with no post
 * and no status, while a started post reports UPLOADING and then UPLOADING_COMPLETE even when it
 * times out or loses its connection. The simulator has to be started and pointed at before a post
 * that should reach it.
 */
#include "ktr_server_sync/server/live_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <stdexcept>

#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::sim::formValue;
using keltrin::sim::LiveActivityEndpoint;
using keltrin::sim::SimReply;
using ktr::testing::run;
using ::testing::ElementsAre;

// What one post handed to its two callbacks. Both are lists, so a callback that fires twice, or
// both firing for one post, shows up in the test.
struct Outcome {
  QStringList errors;
  QList<QPair<int, QString>> responses;
};

// Records the status events of each test next to the callback results that post() returns.
class LiveValidationTest : public testing::ServerLinkTest {
 protected:
  // Listens only after the base fixture is set up and before the test body runs, so the list holds
  // the statuses of the test's own posts.
  void SetUp() override {
    ServerLinkTest::SetUp();
    statusSubscription_ = ServerStatusStream::instance().serverStatusStream().listen(
        [this](ServerStatus status) { statuses_ << status; });
  }

  // Runs one post to its end and returns what the callbacks collected. The optional extra callback
  // lets a test act, or throw, from inside the response callback.
  Outcome post(const LiveActivityRequest& request, int timeoutMs,
               ServerLiveValidation::ResponseCallback alsoOnResponse = {}) {
    Outcome outcome;
    // The callbacks hold references to the local outcome, so the task has to be finished before
    // this function returns; run() is what waits for it.
    testing::run(ServerLiveValidation::instance().postLiveValidationDataToServer(
        [&outcome](const QString& message) { outcome.errors << message; },
        [&outcome, alsoOnResponse](int status, const QString& body) {
          // Recorded before the extra callback is called: when that one throws, the response still
          // counts as delivered.
          outcome.responses.append({status, body});
          if (alsoOnResponse) alsoOnResponse(status, body);
        },
        request, timeoutMs));
    return outcome;
  }

  // Sets the fields by name, so that tests don't depend on their order in the request type.
  static LiveActivityRequest request(QString badge, qint64 door, LiveActivityType type) {
    LiveActivityRequest r;
    r.badgeNo = std::move(badge);
    r.doorId = door;
    r.type = type;
    return r;
  }

  QList<ServerStatus> statuses_;
  // Declared after the list, so it is destroyed first and its callback never outlives the list it
  // appends to.
  vane::EventStream<ServerStatus>::Subscription statusSubscription_;
};

// Checks toURL() alone, without a server. The expected bodies are exact, including the leading
// ampersand.
TEST(LiveActivityRequestTest, WireFormIsThreeFormEncodedFieldsWithoutCredential) {
  struct Case {
    QString badge;
    qint64 door;
    LiveActivityType type;
    QString body;
  };
  // In "a+b c%" the plus becomes %2B, the blank becomes + and the percent sign becomes %25, so the
  // three stay distinct after decoding. An empty badge still sends its field. The door id
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through one would print
  // ...992.
  const QList<Case> cases = {
      {QStringLiteral("12345"), 7, LiveActivityType::EXIT, QStringLiteral("&badge_no=12345&door_id=7&type=1")},
      {QStringLiteral("A1b2"), -1, LiveActivityType::ENTRY, QStringLiteral("&badge_no=A1b2&door_id=-1&type=0")},
      // A badge cannot forge a field or lose a character on the server's form parser.
      {QStringLiteral("9&door_id=1"), 3, LiveActivityType::ENTRY,
       QStringLiteral("&badge_no=9%26door_id%3D1&door_id=3&type=0")},
      {QStringLiteral("a+b c%"), 3, LiveActivityType::ENTRY, QStringLiteral("&badge_no=a%2Bb+c%25&door_id=3&type=0")},
      {QString(), 9007199254740993LL, LiveActivityType::EXIT,
       QStringLiteral("&badge_no=&door_id=9007199254740993&type=1")},
  };
  for (const Case& c : cases) {
    LiveActivityRequest r;
    r.badgeNo = c.badge;
    r.doorId = c.door;
    r.type = c.type;
    EXPECT_EQ(r.toURL(), c.body) << c.badge.toStdString();
  }
  EXPECT_EQ(toString(LiveActivityType::ENTRY), QStringLiteral("LiveActivityType.ENTRY"));
  EXPECT_EQ(toString(LiveActivityType::EXIT), QStringLiteral("LiveActivityType.EXIT"));
}

// The full exchange in the good case: reply, body, digest, header order and status events of a
// single post.
TEST_F(LiveValidationTest, PostsSignedBodyWithIdentityHeadersAndHandsTheReplyOver) {
  auto server = startSimulator();
  // Built on the running server and declared after it, so it is destroyed before the server is.
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  run(details().setServerDeviceId(31));
  endpoint.setReply(SimReply{200, R"({"status":"granted"})", {{"Content-Type", "application/json"}}});

  const Outcome outcome = post(request(QStringLiteral("12345"), 7, LiveActivityType::EXIT), 3000);

  EXPECT_TRUE(outcome.errors.isEmpty());
  ASSERT_EQ(outcome.responses.size(), 1);
  EXPECT_EQ(outcome.responses[0].first, 200);
  EXPECT_EQ(outcome.responses[0].second, QStringLiteral(R"({"status":"granted"})"));

  // Stops the test here when nothing arrived, because the lines below index the first record.
  ASSERT_EQ(endpoint.records().size(), 1);
  const auto sent = endpoint.records()[0].request;
  EXPECT_EQ(sent.method, QByteArray("POST"));
  EXPECT_EQ(sent.path, QStringLiteral("/live_activity/"));
  EXPECT_EQ(sent.body, QByteArray("&badge_no=12345&door_id=7&type=1"));
  // The simulator's own check of the digest. The literal below also depends on the exact body, so
  // another badge, door or type in this test needs a newly computed value.
  EXPECT_TRUE(endpoint.records()[0].headerDigestValid);
  // The digest computed independently: SHA-256 of prefix + credential + body, Base64.
  EXPECT_EQ(sent.header("credential_2"), QByteArray("t2nZN/VXFyUvgy/MWC1KSMyZAs2RvsaJrRPRT3s5wt4="));

  // The reader's own headers, in the order it sets them.
  const QList<QByteArray> ours = {"Content-Type", "charset",   "Connection",  "credential_2", "Credential-2",
                                  "reader_id",    "Reader-Id", "reader_guid", "Reader-Guid"};
  // Keeps the received order and drops headers the HTTP stack adds. Names are compared with their
  // case, so credential_2 and Credential-2 count as two headers, and one sent twice would appear
  // twice and fail the comparison.
  QList<QPair<QByteArray, QByteArray>> seen;
  for (const auto& header : sent.headers) {
    for (const QByteArray& name : ours) {
      if (header.first == name) seen.append(header);
    }
  }
  const QByteArray digest = sent.header("credential_2");
  EXPECT_EQ(seen, (QList<QPair<QByteArray, QByteArray>>{{"Content-Type", "application/x-www-form-urlencoded"},
                                                        {"charset", "utf-8"},
                                                        {"Connection", "close"},
                                                        {"credential_2", digest},
                                                        {"Credential-2", digest},
                                                        {"reader_id", "31"},
                                                        {"Reader-Id", "31"},
                                                        {"reader_guid", "guid-test"},
                                                        {"Reader-Guid", "guid-test"}}));
  // No credential in the body: the digest travels in the headers only.
  EXPECT_FALSE(formValue(endpoint.records()[0].form, QStringLiteral("credential")).has_value());

  // The status list is exact: one start and one end, nothing before, between or after.
  EXPECT_THAT(statuses_, ElementsAre(ServerStatus::UPLOADING, ServerStatus::UPLOADING_COMPLETE));
}

TEST_F(LiveValidationTest, ReaderWithoutStoredIdAndGuidSendsMinusOneAndEmpty) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  // No device id is stored in this test either, which is where the -1 below comes from.
  run(prefs().remove(QString(server_keys::kDeviceGuid)));

  post(request(QStringLiteral("1"), 2, LiveActivityType::ENTRY), 3000);

  ASSERT_EQ(endpoint.records().size(), 1);
  const auto sent = endpoint.records()[0].request;
  EXPECT_EQ(sent.header("reader_id"), QByteArray("-1"));
  EXPECT_EQ(sent.header("Reader-Id"), QByteArray("-1"));
  // A header sent empty and one left out could both read as an empty value, so its presence is
  // checked separately.
  EXPECT_TRUE(sent.hasHeader("reader_guid"));
  EXPECT_EQ(sent.header("reader_guid"), QByteArray());
  EXPECT_EQ(sent.header("Reader-Guid"), QByteArray());
}

TEST_F(LiveValidationTest, BadgeWithFormSpecialCharactersArrivesIntact) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);

  // Each part would do harm if sent raw: &door_id=99 would add a second door, + would decode to a
  // blank, and %41 would decode to the letter A.
  const QString badge = QStringLiteral("12&door_id=99+x y%41");
  post(request(badge, 7, LiveActivityType::ENTRY), 3000);

  ASSERT_EQ(endpoint.records().size(), 1);
  const auto record = endpoint.records()[0];
  EXPECT_TRUE(record.headerDigestValid);
  EXPECT_EQ(formValue(record.form, QStringLiteral("badge_no")), badge);
  EXPECT_EQ(formValue(record.form, QStringLiteral("door_id")), QStringLiteral("7"));
  // Badge, door and type: the leading ampersand adds no empty field and the badge did not split
  // into more.
  EXPECT_EQ(record.form.size(), 3);
}

TEST_F(LiveValidationTest, EveryStatusCodeReachesOnResponse) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);

  // Error codes count as replies, not as errors. The 200 with an empty body has to reach the
  // callback too, as an empty string.
  const QList<QPair<int, QByteArray>> replies = {
      {404, "Not Found"}, {500, "boom"}, {401, R"({"message":"denied"})"}, {200, ""}};
  for (const auto& [status, body] : replies) {
    endpoint.setReply(SimReply{status, body, {{"Content-Type", "text/plain"}}});
    const Outcome outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 3000);
    EXPECT_TRUE(outcome.errors.isEmpty()) << status;
    ASSERT_EQ(outcome.responses.size(), 1) << status;
    EXPECT_EQ(outcome.responses[0].first, status);
    EXPECT_EQ(outcome.responses[0].second, QString::fromUtf8(body));
  }
}

TEST_F(LiveValidationTest, SlowServerGivesTimeoutReplyWithinTheTimeout) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  // Delays only the post itself; the connection check before it answers at once, so the timeout
  // falls in the second step.
  server->setDelay(QStringLiteral("/live_activity/"), 2000);

  QElapsedTimer clock;
  clock.start();
  const Outcome outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 300);

  // The limit lies between the 300 ms timeout and the 2000 ms delay: staying under it shows that
  // the client gave up by itself instead of waiting for the reply.
  EXPECT_LT(clock.elapsed(), 1500);
  EXPECT_TRUE(outcome.errors.isEmpty());
  ASSERT_EQ(outcome.responses.size(), 1);
  // A timeout of the post arrives as a made-up 500 response, not through onError, so a caller sees
  // it in the same place as a real server error.
  EXPECT_EQ(outcome.responses[0].first, 500);
  EXPECT_EQ(outcome.responses[0].second, QStringLiteral("Timeout Error"));
  EXPECT_THAT(statuses_, ElementsAre(ServerStatus::UPLOADING, ServerStatus::UPLOADING_COMPLETE));
}

TEST_F(LiveValidationTest, TimeoutAlsoBoundsTheServerCheck) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  // The same 300 ms as in the test above, but spent in the connection check: the result is now the
  // offline error, and the form is never sent.
  server->setDelay(QStringLiteral("/utc_time"), 2000);

  QElapsedTimer clock;
  clock.start();
  const Outcome outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 300);

  EXPECT_LT(clock.elapsed(), 1500);
  EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Can not connect to server")});
  EXPECT_TRUE(outcome.responses.isEmpty());
  EXPECT_TRUE(endpoint.records().isEmpty());
}

TEST_F(LiveValidationTest, UnreachableOrUnconfiguredServerIsOfflineWithoutPostOrStatus) {
  // No server configured at all.
  Outcome outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 300);
  EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Can not connect to server")});
  EXPECT_TRUE(outcome.responses.isEmpty());

  // A server whose check does not answer 200.
  auto server = startSimulator();
  // Present only to show that no post reaches it.
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  server->script(QStringLiteral("/utc_time"), SimReply{503, "maintenance", {}});
  outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 1000);
  EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Can not connect to server")});
  EXPECT_TRUE(outcome.responses.isEmpty());
  EXPECT_TRUE(endpoint.records().isEmpty());

  // Covers both attempts above: a post that fails at the check emits no status.
  EXPECT_TRUE(statuses_.isEmpty());
}

TEST_F(LiveValidationTest, BusyCheckerMeansOffline) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  server->setDelay(QStringLiteral("/utc_time"), 300);

  // Someone else's check is in flight when the badge is scanned.
  auto other = ServerChecker::instance().checkServerConnection(2000);
  // The check started above is still waiting for its delayed reply. The post doesn't queue behind
  // it but reports offline, although the server is reachable.
  Outcome outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 2000);
  EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Can not connect to server")});
  EXPECT_TRUE(outcome.responses.isEmpty());
  // Finishes the other check while the server still exists; its true result shows that the busy
  // checker, not the server, caused the error.
  EXPECT_TRUE(run(std::move(other)));
  EXPECT_TRUE(endpoint.records().isEmpty());
}

TEST_F(LiveValidationTest, TransportFailureGivesErrorAfterUploadComplete) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  SimReply drop;
  // The request arrives and the connection is then closed, so the check has succeeded and the
  // failure belongs to the post.
  drop.closeWithoutReply = true;
  endpoint.setReply(drop);
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));

  const Outcome outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 2000);

  EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Error on Live Validation")});
  EXPECT_TRUE(outcome.responses.isEmpty());
  EXPECT_THAT(statuses_, ElementsAre(ServerStatus::UPLOADING, ServerStatus::UPLOADING_COMPLETE));
  EXPECT_EQ(log.linesStartingWith(QStringLiteral("Error on Live Validation : ")).size(), 1);
}

TEST_F(LiveValidationTest, FailingResponseCallbackIsReportedThroughOnError) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);

  const Outcome outcome = post(request(QStringLiteral("5"), 1, LiveActivityType::ENTRY), 2000,
                               [](int, const QString&) { throw std::runtime_error("validator broke"); });

  // The response was delivered before the callback threw, so this post yields both a response and
  // an error; the exception doesn't escape from the post.
  ASSERT_EQ(outcome.responses.size(), 1);
  EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Error on Live Validation")});
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::UPLOADING_COMPLETE);
}

TEST_F(LiveValidationTest, ConsoleNeverCarriesTheDigestOrCredential) {
  auto server = startSimulator();
  LiveActivityEndpoint endpoint(*server);
  pointAt(*server);
  keltrin::testing::LogCapture log;

  post(request(QStringLiteral("12345"), 7, LiveActivityType::EXIT), 2000);

  ASSERT_EQ(endpoint.records().size(), 1);
  // Taken from the request that was really sent. An empty digest would be contained in any line,
  // so a missing header cannot pass unnoticed once something is logged.
  const QString digest = QString::fromUtf8(endpoint.records()[0].request.header("credential_2"));
  for (const QString& line : log.allLines) {
    EXPECT_FALSE(line.contains(digest)) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1String(testing::kTestCredential))) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1String(testing::kTestDigestPrefix))) << line.toStdString();
  }
}

}  // namespace
}  // namespace ktr
