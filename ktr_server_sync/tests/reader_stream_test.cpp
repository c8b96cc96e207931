// The reader stream and its polling fallback: the signed address and headers, the frames and
// what they set off, the command poll and acknowledgement, and the connection's life against
// the simulator's stream on 127.0.0.1 (drops, refused ports, certificates, stops mid-connect).

#include <QJsonArray>
#include <QTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <qcoro/qcorotimer.h>

#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/http_stream.h"
#include "ktr_server_sync/server/reader_command_polling.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/reader_channel_endpoints.h"
#include "tools/testing/arrival_recorder.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using testing::kTestCredential;
using testing::run;
using testing::spinFor;
using testing::spinUntil;

using ktr::s;

// --- the address and its digests --------------------------------------------------------------

TEST(ReaderStreamAddress, IsBuiltFromTheServerAddressAndTheGivenParts) {
  // Each row is one call and the address it must give. A given port replaces the one in the server
  // address (8080 becomes 30001), and without one the address keeps its own, as 8443 does. A base
  // path such as /base stays in front of /reader_stream. Empty parts leave their parameter out
  // altogether, so the third row has no question mark. The token, when there is one, goes between
  // guid and mode.
  struct Case {
    const char* guid;
    const char* mode;
    const char* scope;
    const char* server;
    bool tls;
    std::optional<int> port;
    const char* token;
    const char* expected;
  } cases[] = {
      {"g-1", "reader", "operational", "http://10.0.0.5:8080", false, 30001, "",
       "ws://10.0.0.5:30001/reader_stream?guid=g-1&mode=reader&scope=operational"},
      {"g-1", "reader", "operational", "https://host.example:8443/base", true, std::nullopt, "",
       "wss://host.example:8443/base/reader_stream?guid=g-1&mode=reader&scope=operational"},
      {"", "", "", "http://10.0.0.5", false, std::nullopt, "", "ws://10.0.0.5/reader_stream"},
      {"g 1/ä", "registration", "approval", "http://h:1", false, 2, "t+k",
       "ws://h:2/reader_stream?guid=g+1%2F%C3%A4&token=t%2Bk&mode=registration&scope=approval"},
  };
  for (const Case& c : cases) {
    // The comparison uses the fully encoded form because the digests elsewhere in these tests
    // cover the encoded text. A blank becomes +, a slash %2F, a plus sign %2B, and ä its two UTF-8
    // bytes %C3%A4.
    const QUrl address =
        WebSocketService::buildReaderStreamUri(s(c.guid), s(c.mode), s(c.scope), s(c.server), c.tls, c.port, s(c.token));
    EXPECT_EQ(address.toString(QUrl::FullyEncoded), s(c.expected)) << c.expected;
  }
}

TEST(ReaderStreamAddress, StripsOneParameterKeepingTheOthers) {
  // Each row holds the address, the parameter to remove and the result. The name is matched whole
  // but without regard to case: CREDENTIAL goes, credential_2 stays. Removing the first parameter
  // must leave the question mark for the next one, and removing the sole parameter takes the
  // question mark along. An empty address or an empty name changes nothing.
  const char* cases[][3] = {
      {"/p?a=1&credential=x&b=2", "credential", "/p?a=1&b=2"},
      {"/p?credential=x&b=2", "credential", "/p?b=2"},
      {"/p?a=1&credential=x", "credential", "/p?a=1"},
      {"/p?credential=x", "credential", "/p"},
      {"/p?a=1&CREDENTIAL=x&b=2", "credential", "/p?a=1&b=2"},
      {"/p?a=1&credential_2=y", "credential", "/p?a=1&credential_2=y"},
      {"/p?a=1", "credential", "/p?a=1"},
      {"", "credential", ""},
      {"/p?a=1", "", "/p?a=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebSocketService::stripQueryParam(s(c[0]), s(c[1])), s(c[2])) << c[0];
}

// Saves a server address and a stream port, and uses the simulator for its digest functions. No
// stream is opened here: the tests look at the address and headers as built.
class ReaderStreamDigestTest : public testing::ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    sim_ = startSimulator();
    pointAt(*sim_);
    // The first argument says whether the stream uses TLS and the second is its port. Port 30001
    // differs from the simulator's own, so the address shows that the saved stream port was taken.
    run(details().setWebSocketData(false, 30001));
  }
  std::unique_ptr<keltrin::sim::SimServer> sim_;
};

// The simulator computes the digests with its own code: the reader's must agree with it.
TEST_F(ReaderStreamDigestTest, TheQueryAndHeaderDigestsCoverTheAddressWithoutItsCredential) {
  // The blank and the ampersand make the order of encoding and signing visible: a digest taken
  // over the raw guid would differ from one taken over guid+with+blank%26more.
  run(details().setServerDeviceGUID(s("guid with blank&more")));
  const QString address = WebSocketService::buildSignedReaderStreamUrl();
  ASSERT_FALSE(address.isEmpty());
  // The text that is signed starts at the path. Scheme, host and port are not part of it, and
  // neither is the credential that is appended afterwards.
  const QString signedText = s("/reader_stream?guid=guid+with+blank%26more&mode=reader&scope=operational");
  EXPECT_TRUE(address.startsWith(s("ws://127.0.0.1:30001") + signedText + s("&credential="))) << address.toStdString();
  const QString credential = QUrlQuery(QUrl(address)).queryItemValue(s("credential"), QUrl::FullyDecoded);
  // Both sides are compared decoded. The simulator gives its form digest percent-encoded and the
  // query item is read fully decoded, so a difference in how either side writes its escapes does
  // not matter here.
  EXPECT_EQ(credential.toUtf8(), QByteArray::fromPercentEncoding(sim_->formDigest(signedText).toUtf8()));
  // The headers are built from the address that already carries the credential. They match the
  // digest of signedText only if that parameter is taken out again before the digest is computed.
  const WebSocketService::Headers headers = WebSocketService::buildWebSocketAuthHeaders(address);
  ASSERT_EQ(headers.size(), 2);
  EXPECT_EQ(headers[0].first, "credential_2");
  EXPECT_EQ(headers[1].first, "Credential-2");
  // One digest goes out under two header names, so the second is checked against the first and not
  // computed again.
  EXPECT_EQ(headers[0].second, sim_->headerDigest(signedText).toLatin1());
  EXPECT_EQ(headers[1].second, headers[0].second);
}

TEST_F(ReaderStreamDigestTest, Sha256OnlyDropsTheQueryDigestAndNoCredentialDropsBoth) {
  // This preference takes the credential out of the address and leaves both headers in place. The
  // stream then relies on the header digest alone.
  run(prefs().setBool(s("send_only_sha256_credential"), true));
  const QString address = WebSocketService::buildSignedReaderStreamUrl();
  EXPECT_FALSE(address.contains(s("credential"))) << address.toStdString();
  EXPECT_EQ(WebSocketService::buildWebSocketAuthHeaders(address).size(), 2);

  run(prefs().setBool(s("send_only_sha256_credential"), false));
  // Without a device credential there is nothing to sign with. The address is still built, but
  // without a digest, and the header list is empty instead of holding two empty values.
  run(details().clearDeviceCredential());
  const QString unsignedAddress = WebSocketService::buildSignedReaderStreamUrl();
  EXPECT_FALSE(unsignedAddress.contains(s("credential")));
  EXPECT_TRUE(WebSocketService::buildWebSocketAuthHeaders(unsignedAddress).isEmpty());
}

TEST_F(ReaderStreamDigestTest, NoAddressWithoutGuidPortOrServer) {
  // A complete setup gives an address, so each empty result further down comes from the one value
  // that was removed.
  EXPECT_FALSE(WebSocketService::buildSignedReaderStreamUrl().isEmpty());
  run(prefs().remove(s("server_web_socket_port")));
  EXPECT_TRUE(WebSocketService::buildSignedReaderStreamUrl().isEmpty());
  // The port is put back before the guid goes, otherwise the last check would pass on the missing
  // port alone.
  run(details().setWebSocketData(false, 30001));
  run(prefs().remove(s("server_device_guid")));
  EXPECT_TRUE(WebSocketService::buildSignedReaderStreamUrl().isEmpty());
}

// --- frames ---------------------------------------------------------------------------------

TEST(ReaderCommandFrames, AreClassifiedAsTheServerSendsThem) {
  // A row without an expected frame is text that is not a command. The fields of the expected
  // frame are the command, the id, the batch id and the parameters, in that order.
  struct Case {
    const char* text;
    std::optional<ReaderCommandFrame> expected;
  } cases[] = {
      {R"({"mdm_command": "TRUE", "command": "  ping  "})", ReaderCommandFrame{s("ping"), {}, {}, {}}},
      {R"(  {"mdm_command": 1, "command": "sync_data", "id": 42, "batch_id": "b7"})",
       ReaderCommandFrame{s("sync_data"), s("42"), s("b7"), {}}},
      {R"({"mdm_command": "1", "command": "set", "parameters": {"a": 1}})",
       ReaderCommandFrame{s("set"), {}, {}, s(R"({"a":1})")}},
      {R"({"mdm_command": true, "command": "set", "parameters": "x=1", "id": null})",
       ReaderCommandFrame{s("set"), {}, {}, s("x=1")}},
      {R"({"mdm_command": 0, "command": "ping"})", std::nullopt},
      {R"({"command": "ping"})", std::nullopt},
      {R"({"mdm_command": true, "command": "   "})", std::nullopt},
      {R"({"mdm_command": true, "command": "ping")", std::nullopt},
      {R"(["mdm_command"])", std::nullopt},
      {"&versions_hash=abc", std::nullopt},
  };
  for (const Case& c : cases) {
    // The flag counts as set for true, 1, "1" and "TRUE", while 0 or a missing flag rejects the
    // frame. The command is trimmed, and one of blanks alone is rejected. A numeric id becomes
    // text, 42 giving "42", and a null id reads as absent. Parameters given as an object become
    // compact JSON, and a string is taken as it is.
    EXPECT_EQ(reader_frames::parseReaderCommandFrame(s(c.text)), c.expected) << c.text;
  }
}

TEST(ReaderCommandPolling, IntervalFollowsTheDataUpdateFrequency) {
  // The minutes are turned into seconds, rounded and held between 3 and 300. So 0.5 gives 30, 0.02
  // is 1.2 s and is raised to 3, and 10 is 600 s and is cut to 300. A missing, zero, negative or
  // non-finite value gives 15 seconds, not the nearest bound.
  const std::pair<std::optional<double>, int> cases[] = {
      {std::nullopt, 15}, {0.0, 15}, {-1.0, 15}, {0.02, 3}, {0.5, 30}, {10.0, 300}, {1.0, 60},
      {0.025, 3},  // 1.5 s rounds to 2
      {std::numeric_limits<double>::quiet_NaN(), 15}, {std::numeric_limits<double>::infinity(), 15},
  };
  for (const auto& [minutes, seconds] : cases) {
    EXPECT_EQ(reader_frames::pollingIntervalSeconds(minutes), seconds) << (minutes ? *minutes : -99.0);
  }
}

// What the frames set off, with the synchronisation and upload recorded.
class ReaderFrameTest : public testing::ServerLinkTest {
 protected:
  // The service is a single instance shared by the tests of this process, so it is reset before it
  // gets this test's settings. Frames are handed to it directly through handleIncomingMessage, and
  // no stream is opened.
  void SetUp() override {
    ServerLinkTest::SetUp();
    WebSocketService::instance().reset();
    pointAt(s("http"), 8080);
    run(details().setWebSocketData(false, 30001));
    WebSocketService::Collaborators collaborators;
    // Counts the synchronisation and finishes without waiting for anything. It reports an empty
    // set of updated tables when the service passed a callback for that.
    collaborators.synchronizeLists = [this](SyncCallbacks callbacks, bool) -> QCoro::Task<void> {
      ++syncs;
      if (callbacks.onTablesUpdated) callbacks.onTablesUpdated({});
      co_return;
    };
    // Emptying the queue here matters: the service asks queuedActivities for the count, and what
    // it finds after an upload decides whether the synchronisation may follow.
    collaborators.postActivities = [this]() -> QCoro::Task<void> {
      ++uploads;
      queued = 0;  // the server took them all
      co_return;
    };
    collaborators.queuedActivities = [this] { return queued; };
    collaborators.databaseOpen = [this] { return databaseOpen; };
    service().setCollaborators(std::move(collaborators));
    WebSocketService::Listener listener;
    listener.onCommandFrame = [this](const ReaderCommandFrame& frame) { frames << frame; };
    listener.onPostActivityDataToServer = [this] { ++postCallbacks; };
    service().setListener(std::move(listener));
  }
  void TearDown() override {
    // The collaborators and the listener hold a pointer to this fixture, while the service
    // outlives it. Resetting first keeps a later callback from reaching a destroyed test object.
    WebSocketService::instance().reset();
    ServerLinkTest::TearDown();
  }
  WebSocketService& service() { return WebSocketService::instance(); }
  // Runs the handling of one frame to its end, then turns the event loop for 10 ms so that work
  // the frame left for later can run before the test looks at the counters.
  void frame(const char* text) {
    run(service().handleIncomingMessage(s(text)));
    spinFor(10);
  }

  int syncs = 0;
  int uploads = 0;
  int postCallbacks = 0;
  // Both an input and a result: a test sets how many activities wait, and the recorded upload
  // brings the number to 0.
  int queued = 0;
  bool databaseOpen = true;
  QList<ReaderCommandFrame> frames;
};

TEST_F(ReaderFrameTest, EqualHashesSyncOnceAndTheLegacyPrefixCountsAsTheSame) {
  // The first hash differs from the empty one held after the reset, so it starts a
  // synchronisation. The next two frames carry the same h1, one with surrounding blanks and the
  // other prefix, and leave the count at 1. Then h2 brings it to 2.
  frame("&versions_hash=h1");
  // No socket exists in this fixture, so the connected status comes from the version frame itself
  // and not from an opened connection.
  EXPECT_EQ(service().status(), WebSocketStatus::connected);
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::CONNECTED);
  frame("  &version_hash=h1  ");
  frame("&versions_hash=h1");
  EXPECT_EQ(syncs, 1);
  frame("&versions_hash=h2");
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(service().lastVersionHash(), s("h2"));
}

TEST_F(ReaderFrameTest, StatusWordsAndEmptyHashesChangeNothing) {
  keltrin::testing::LogCapture log;
  // These values stand where a hash would but are words about the connection. They must neither
  // count as a new version nor mark the stream connected, not even the word connected. They also
  // pass without the log line that other unusable frames get.
  for (const char* text : {"&versions_hash=CLOSED", "&versions_hash=connected", "&versions_hash=Failure"}) frame(text);
  EXPECT_EQ(service().status(), WebSocketStatus::disconnected);
  EXPECT_EQ(syncs, 0);
  EXPECT_TRUE(log.linesStartingWith(s("WS: ignoring")).isEmpty());
  for (const char* text : {"&versions_hash=", "hello", "{\"mdm_command\": 0, \"command\": \"ping\"}", "{broken"}) {
    frame(text);
  }
  // One line for each of the four texts above: the empty hash, the plain word, the command whose
  // flag is 0 and the broken JSON.
  EXPECT_EQ(log.linesStartingWith(s("WS: ignoring non-version-hash message")).size(), 4);
  EXPECT_EQ(syncs, 0);
  EXPECT_TRUE(frames.isEmpty());
}

TEST_F(ReaderFrameTest, EveryMessageThatPassesTheChecksStampsTheLastSync) {
  // A time far in the past makes a new stamp easy to tell. The later check allows a minute between
  // the stamp and now, so a slow machine does not fail it.
  run(details().setLastSyncedTime(1000));
  frame("not a frame");
  spinUntil([this] { return details().getLastSyncedTime() > 1000; });
  EXPECT_GT(details().getLastSyncedTime(), QDateTime::currentMSecsSinceEpoch() - 60'000);

  // Without a server address nothing is stamped and the stream stops.
  run(details().setLastSyncedTime(1000));
  run(prefs().remove(s("server_ip_address")));
  frame("&versions_hash=h1");
  // The stamp may be written after the frame has been handled, as the wait in the first half
  // shows. This pause gives an unwanted one time to turn up before the value is read.
  spinFor(20);
  EXPECT_EQ(details().getLastSyncedTime(), 1000);
  EXPECT_EQ(syncs, 0);
}

TEST_F(ReaderFrameTest, AHashWithQueuedActivitiesUploadsThenSyncsOnce) {
  // With activities waiting, the hash must not start the synchronisation straight away. The upload
  // comes first, and its emptied queue then releases exactly one synchronisation.
  queued = 3;
  frame("&versions_hash=h1");
  ASSERT_TRUE(spinUntil([this] { return syncs == 1; })) << "no synchronisation after the upload";
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(postCallbacks, 1);
  // A flag left set here would let the next equal hash synchronise again, which the last check of
  // this test rules out.
  EXPECT_FALSE(service().isSyncPendingAfterUpload());
  // The same hash later, with the queue empty, starts nothing more.
  frame("&versions_hash=h1");
  EXPECT_EQ(syncs, 1);
}

TEST_F(ReaderFrameTest, AQueueThatDoesNotEmptyKeepsTheSyncPendingForTheNextFrame) {
  // Replaces the whole set from the fixture, so all four functions this test relies on are given
  // again. The difference that matters is the upload, which leaves the queue as it was.
  WebSocketService::Collaborators collaborators;
  collaborators.synchronizeLists = [this](SyncCallbacks, bool) -> QCoro::Task<void> {
    ++syncs;
    co_return;
  };
  collaborators.postActivities = [this]() -> QCoro::Task<void> {
    ++uploads;  // the server is down: the rows stay
    co_return;
  };
  collaborators.queuedActivities = [this] { return queued; };
  collaborators.databaseOpen = [] { return true; };
  service().setCollaborators(std::move(collaborators));
  queued = 2;
  frame("&versions_hash=h1");
  spinFor(30);
  EXPECT_EQ(syncs, 0);
  // The pending flag remembers that h1 has been announced but not yet fetched. Without it the next
  // frame with the same hash would look like old news and the synchronisation would be lost.
  EXPECT_TRUE(service().isSyncPendingAfterUpload());
  queued = 0;
  frame("&versions_hash=h1");
  ASSERT_TRUE(spinUntil([this] { return syncs == 1; }));
  // Once the pending synchronisation has run, h1 counts as done and the same frame starts nothing.
  frame("&versions_hash=h1");
  EXPECT_EQ(syncs, 1);
}

TEST_F(ReaderFrameTest, ADatabaseNotYetOpenLeavesTheHashForTheNextFrame) {
  databaseOpen = false;
  frame("&versions_hash=h1");
  EXPECT_EQ(syncs, 0);
  // The hash must stay unrecorded while the database is closed. Recorded too early, the h1 that
  // comes after the opening would count as already known and nothing would be fetched.
  EXPECT_TRUE(service().lastVersionHash().isEmpty());
  databaseOpen = true;
  frame("&versions_hash=h1");
  EXPECT_EQ(syncs, 1);
}

TEST_F(ReaderFrameTest, CommandFramesReachTheListenerAndAFailingOneDoesNotStopTheNext) {
  WebSocketService::Listener listener;
  int calls = 0;
  listener.onCommandFrame = [&calls, this](const ReaderCommandFrame& received) {
    // The first command makes the listener throw. The service has to catch this within the
    // handling of that frame, log it once and pass the second command on, so the list ends up with
    // reboot alone.
    if (++calls == 1) throw std::runtime_error("router busy");
    frames << received;
  };
  service().setListener(std::move(listener));
  keltrin::testing::LogCapture log;
  frame(R"({"mdm_command": true, "command": "ping", "id": 1})");
  frame(R"({"mdm_command": true, "command": "reboot", "id": 2})");
  EXPECT_EQ(log.linesStartingWith(s("WS: command callback failed: ")).size(), 1);
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(frames[0].command, s("reboot"));
}

TEST_F(ReaderFrameTest, AStatusFrameWithoutAChannelGoesOverHttpAndAnotherFrameIsNotSent) {
  auto sim = startSimulator();
  keltrin::sim::ReaderChannelEndpoints channel(*sim);
  pointAt(*sim);
  // An acknowledgement over HTTP names the reader by its id, and the command poll tests below show
  // that an id of 0 or less is refused before a request is made.
  run(details().setServerDeviceId(9));
  // A frame with mdm_ack has a second way to the server, the acknowledgement endpoint, and reports
  // success from there. Device information has no such way, so without a channel the same call
  // returns false.
  EXPECT_TRUE(run(service().sendJsonFrame({{s("mdm_ack"), true}, {s("id"), 5}})));
  ASSERT_EQ(channel.acknowledgements().size(), 1);
  EXPECT_EQ(channel.acknowledgements()[0].value(s("id")).toInt(), 5);
  EXPECT_FALSE(run(service().sendJsonFrame({{s("device_info"), 1}})));
}

// --- command poll and acknowledgement ---------------------------------------------------------

class CommandPollTest : public testing::ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    sim_ = startSimulator();
    channel_ = std::make_unique<keltrin::sim::ReaderChannelEndpoints>(*sim_);
    identity_.serverUrl = sim_->baseUrl();
    identity_.guid = s("guid-test");
    identity_.credential = s(kTestCredential);
    identity_.readerId = 9;
    // The helper reads the time through this function, so moving now_ makes minutes pass at once.
    // The cache of commands already handed over depends on it.
    helper_.setClock([this] { return now_; });
  }
  QList<QJsonObject> poll() { return run(helper_.pollOnce(send_, identity_)); }
  static QStringList commandsOf(const QList<QJsonObject>& list) {
    QStringList names;
    for (const QJsonObject& command : list) names << command.value(s("command")).toString();
    return names;
  }
  // Replaces the channel's own reply to the poll with a fixed body, which allows replies that the
  // queue of the channel would not produce. The text is copied into the route.
  void serveCommands(const char* json) {
    sim_->route("GET", s("/managed-devices/commands"), [body = QByteArray(json)](const keltrin::sim::SimRequest&) {
      keltrin::sim::SimReply reply;
      reply.body = body;
      return reply;
    });
  }

  std::unique_ptr<keltrin::sim::SimServer> sim_;
  // Declared after the simulator it refers to, and so destroyed before it.
  std::unique_ptr<keltrin::sim::ReaderChannelEndpoints> channel_;
  ReaderIdentity identity_;
  ReaderCommandPollingHelper helper_;
  QDateTime now_ = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  ReaderCommandPollingHelper::Sender send_ = [](HttpRequest request) { return sendHttpRequest(std::move(request)); };
};

TEST_F(CommandPollTest, ASignedPollReturnsEachCommandOnceWithinFiveMinutes) {
  // The two ping commands share the id 1 and differ in their batch id, and both are handed over,
  // so the batch id is part of what makes a command the same. The third is dropped because its
  // command is blank.
  channel_->queueCommand({{s("command"), s("ping")}, {s("id"), 1}, {s("batch_id"), s("b1")}});
  channel_->queueCommand({{s("command"), s("ping")}, {s("id"), 1}, {s("batch_id"), s("b2")}});
  channel_->queueCommand({{s("command"), s("   ")}, {s("id"), 3}});
  EXPECT_EQ(commandsOf(poll()), (QStringList{s("ping"), s("ping")}));
  const keltrin::sim::SimRequest request = channel_->commandPolls().last();
  EXPECT_TRUE(request.rawTarget.startsWith("/managed-devices/commands?guid=guid-test&reader_id=9&max=25&credential="));

  // The simulator still offers the same commands at each poll, so the repeat has to be filtered by
  // the helper.
  now_ = now_.addSecs(60);
  EXPECT_TRUE(poll().isEmpty()) << "repeated within five minutes";
  // 60 and 241 seconds make 301 since the first hand-over, just past the limit of 300. It also
  // shows that the repeat seen at 60 seconds did not renew the entry: counted from there, 241
  // seconds would still be within the limit.
  now_ = now_.addSecs(241);
  EXPECT_EQ(poll().size(), 2) << "handed over again after 301 seconds";
}

TEST_F(CommandPollTest, RepliesThatCarryNoCommands) {
  // A reply counts only with a set success flag and a list of commands. The first row does list a
  // command, but its false flag discards it. Error text, text that is not JSON and an empty body
  // give an empty list, not a failure.
  const char* replies[] = {
      R"({"success": false, "commands": [{"command": "ping"}]})",
      R"({"success": true, "commands": "ping"})",
      "Error: invalid credential",
      "not json",
      "",
  };
  for (const char* reply : replies) {
    serveCommands(reply);
    EXPECT_TRUE(poll().isEmpty()) << reply;
  }
  // The flag may also come as "1" or 1. The two replies name different commands because one helper
  // reads both: a command repeated without an id could be taken for the one just handed over.
  for (const char* reply : {R"({"success": "1", "commands": [{"command": "a"}]})",
                            R"({"success": 1, "commands": [{"command": "b"}]})"}) {
    serveCommands(reply);
    EXPECT_EQ(poll().size(), 1) << reply;
  }
}

TEST_F(CommandPollTest, IncompleteIdentitySkipsWithoutARequest) {
  for (qint64 readerId : {qint64{0}, qint64{-1}}) {
    identity_.readerId = readerId;
    EXPECT_TRUE(poll().isEmpty());
    EXPECT_FALSE(run(helper_.sendCommandStatusPayload(send_, identity_, {{s("mdm_ack"), true}})));
  }
  // An empty request log shows that the poll and the acknowledgement both turned back on the
  // reader's side, and not on a refusal from the server.
  EXPECT_TRUE(sim_->requests().isEmpty());
}

TEST_F(CommandPollTest, Sha256OnlyAddressesCarryNoCredentialButTheHeadersStay) {
  identity_.sendOnlySha256Credential = true;
  EXPECT_FALSE(ReaderCommandPollingHelper::buildPollCommandsUri(identity_).toString().contains(s("credential")));
  EXPECT_FALSE(ReaderCommandPollingHelper::buildCommandAckUri(identity_).toString().contains(s("credential")));
  // A real poll follows the address checks, because an address without a credential is of use only
  // if the headers are still sent and accepted.
  channel_->queueCommand({{s("command"), s("ping")}});
  EXPECT_EQ(poll().size(), 1) << "the server accepted the header digest alone";
}

TEST_F(CommandPollTest, AnAcknowledgementSucceedsOnlyWith2xx) {
  for (const auto& [status, expected] : {std::pair{204, true}, std::pair{200, true}, std::pair{300, false},
                                         std::pair{500, false}}) {
    keltrin::sim::SimReply reply;
    reply.status = status;
    // The 204 case is left to the channel's own endpoint, which records what it receives. The
    // other three replies are scripted in front of it, and this is why one acknowledgement is
    // recorded at the end although four were sent.
    if (status != 204) sim_->script(s("/managed-devices/command_ack"), reply);
    EXPECT_EQ(run(helper_.sendCommandStatusPayload(send_, identity_, {{s("mdm_result"), s("ok")}, {s("id"), 4}})),
              expected)
        << status;
  }
  const keltrin::sim::SimRequest ack = sim_->requests(s("/managed-devices/command_ack")).first();
  // The acknowledgement puts reader_id before guid, while the poll has them the other way round.
  // The digest covers the text as written, so the order belongs to the agreement with the server.
  EXPECT_TRUE(ack.rawTarget.startsWith("/managed-devices/command_ack?reader_id=9&guid=guid-test&credential="));
  EXPECT_TRUE(sim_->headerDigestValid(ack));
  EXPECT_EQ(channel_->acknowledgements().size(), 1);
}

TEST_F(CommandPollTest, ACrowdedCacheKeepsTheNewestThreeHundred) {
  QJsonArray many;
  // The ids 0 to 500 make 501 different commands, enough to bring the cache past its limit. The
  // reply is read directly, without a request.
  for (int i = 0; i < 501; ++i) many.append(QJsonObject{{s("command"), s("c")}, {s("id"), i}});
  const QByteArray body = QJsonDocument(QJsonObject{{s("success"), true}, {s("commands"), many}}).toJson();
  EXPECT_EQ(helper_.extractUniqueCommandPayloads(QString::fromUtf8(body)).size(), 501);
  // The next reply trims before it looks: the oldest go, the newest 300 are still known.
  now_ = now_.addSecs(1);
  // Of 501 known commands 300 are kept, so 501 - 300 = 201 have been forgotten and are handed over
  // again. Nothing has expired after one second, so the number comes from the trimming alone.
  EXPECT_EQ(helper_.extractUniqueCommandPayloads(QString::fromUtf8(body)).size(), 201);
}

// --- the connection against the simulator ----------------------------------------------------

class ReaderStreamLinkTest : public testing::ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    WebSocketService::instance().reset();
    sim_ = startSimulator();
    channel_ = std::make_unique<keltrin::sim::ReaderChannelEndpoints>(*sim_);
    pointAt(*sim_);
    run(details().setServerDeviceId(9));
    // With this preference off, startWebSocket() goes to command polling instead of opening a
    // stream.
    run(prefs().setBool(s("enable_reader_stream"), true));
    run(details().setServerConnectionCheckTimeInterval(1));
    WebSocketService::Collaborators collaborators;
    // Shortens the service's second to 100 ms. The check interval of 1 set above therefore ticks
    // ten times in a real second, and the waits in the tests below are measured against that.
    collaborators.second = std::chrono::milliseconds(100);
    collaborators.synchronizeLists = [this](SyncCallbacks, bool) -> QCoro::Task<void> {
      ++syncs_;
      co_return;
    };
    collaborators.queuedActivities = [] { return 0; };
    collaborators.databaseOpen = [] { return true; };
    service().setCollaborators(std::move(collaborators));
    service().installHooks();
  }
  void TearDown() override {
    // The service goes first, so that it does not take the closing channel for a dropped stream
    // and try to connect again. The channel goes before the simulator it refers to, and the short
    // wait lets the closing sockets finish.
    WebSocketService::instance().reset();
    channel_.reset();
    sim_.reset();
    spinFor(20);
    ServerLinkTest::TearDown();
  }
  // Starts the stream's listener, with TLS when an identity is given, and saves its port and TLS
  // setting for the service. It has to come before startWebSocket(), which reads them. Returns
  // false when the listener could not start.
  bool startChannel(std::optional<keltrin::sim::TlsIdentity> tls = {}) {
    keltrin::sim::ReaderChannelEndpoints::Config config;
    config.tls = std::move(tls);
    // Reads hash_ at the time of each call, so a test can change the version after the channel has
    // started.
    config.versionsHash = [this] { return hash_; };
    if (!channel_->start(config)) return false;
    run(details().setWebSocketData(channel_->port() != 0 && config.tls.has_value(), channel_->port()));
    return true;
  }
  WebSocketService& service() { return WebSocketService::instance(); }

  std::unique_ptr<keltrin::sim::SimServer> sim_;
  std::unique_ptr<keltrin::sim::ReaderChannelEndpoints> channel_;
  QString hash_ = s("v1");
  int syncs_ = 0;
};

TEST_F(ReaderStreamLinkTest, ConnectsSignedAndIsConnectedOnlyAtTheFirstVersionFrame) {
  hash_.clear();  // the server sends only its status word
  ASSERT_TRUE(startChannel());
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return channel_->openCount() == 1; }));
  const auto connection = channel_->connections().first();
  EXPECT_TRUE(connection.formDigestValid && connection.headerDigestValid);
  EXPECT_EQ(connection.guid, s("guid-test"));
  EXPECT_EQ(connection.mode, s("reader"));
  EXPECT_EQ(connection.scope, s("operational"));
  // A wait of about one tick with the socket open and signed. The status must still be connecting,
  // since an open socket alone does not prove that the server is sending versions.
  spinFor(100);
  EXPECT_EQ(service().status(), WebSocketStatus::connecting);

  hash_ = s("v1");
  // Sends the version now held in hash_ to the open stream. The status and the first
  // synchronisation both follow from this one frame.
  channel_->announce();
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }));
  ASSERT_TRUE(spinUntil([this] { return syncs_ == 1; }));
  EXPECT_TRUE(service().isCheckTimerRunning());
  EXPECT_EQ(service().checkIntervalSeconds(), 1);
}

TEST_F(ReaderStreamLinkTest, ReportsDeviceInformationOncePerVersion) {
  ASSERT_TRUE(startChannel());
  // Takes the place of the saved setting: empty means that nothing has been reported yet, and the
  // service writes the version here after reporting it.
  QString storedVersion;
  service()
      .setDeviceInfoProvider([]() -> QCoro::Task<QVariantMap> {
        co_return QVariantMap{{s("device_model"), s("Desk")}, {s("manufacturer"), s("Keltrin")},
                              {s("android_version"), s("Linux 6")}, {s("app_package"), s("keltrin")},
                              {s("app_version"), s("2.0.0")}};
      })
      .setDeviceInfoVersionStore(
          [&storedVersion]() -> QCoro::Task<std::optional<QString>> {
            co_return storedVersion.isEmpty() ? std::nullopt : std::optional<QString>(storedVersion);
          },
          [&storedVersion](QString version) -> QCoro::Task<void> {
            storedVersion = version;
            co_return;
          });
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([&] { return storedVersion == s("2.0.0"); }));
  // A second version frame gives the service another occasion to report. The second
  // synchronisation shows that it was handled, so the single received frame means the stored
  // version held the report back.
  hash_ = s("v2");
  channel_->announce();
  ASSERT_TRUE(spinUntil([this] { return syncs_ == 2; }));
  const QStringList frames = channel_->receivedFrames();
  ASSERT_EQ(frames.size(), 1);
  // The text is compared as a whole, so the order of the keys counts. A QVariantMap sorts its
  // keys, which would put android_version first, so the service has to lay out this order itself.
  EXPECT_EQ(frames[0], s(R"({"device_info":1,"device_model":"Desk","manufacturer":"Keltrin",)"
                         R"("android_version":"Linux 6","app_package":"keltrin","app_version":"2.0.0"})"));
}

// The device information is on the wire before the synchronisation that its version frame sets
// off begins, even when that writes its lists request at once on a connection of its own: the
// server, which records what arrives on both, hears about the device first.
TEST_F(ReaderStreamLinkTest, TheDeviceInformationIsOnTheWireBeforeTheSynchronisationBegins) {
  ASSERT_TRUE(startChannel());
  // The recorders sit between the reader and the two servers and note when bytes arrive. The
  // service is then pointed at the recorder's port in place of the channel's.
  keltrin::testing::ArrivalRecorder stream(channel_->port());
  keltrin::testing::ArrivalRecorder http(sim_->port());
  ASSERT_TRUE(stream.start() && http.start());
  run(details().setWebSocketData(false, stream.port()));
  service()
      .setDeviceInfoProvider([]() -> QCoro::Task<QVariantMap> {
        co_return QVariantMap{{s("device_model"), s("Desk")}, {s("app_version"), s("2.0.0")}};
      })
      .setDeviceInfoVersionStore([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                                 [](QString) -> QCoro::Task<void> { co_return; });
  std::optional<keltrin::testing::ArrivalRecorder::TextFrame> atSyncStart;
  std::optional<HttpStream::Result> listsRequest;
  WebSocketService::Collaborators collaborators;
  collaborators.second = std::chrono::milliseconds(100);
  collaborators.queuedActivities = [] { return 0; };
  collaborators.databaseOpen = [] { return true; };
  collaborators.synchronizeLists = [&](SyncCallbacks, bool) -> QCoro::Task<void> {
    // What has reached the server when the synchronisation begins, before the event loop turns.
    stream.collect();
    // This stays empty if no text frame has arrived yet, and the check after the wait then fails
    // with its own message.
    if (!stream.connections().isEmpty()) atSyncStart = stream.connections().first().firstWebSocketText();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/all_lists").arg(http.port()));
    request.body = "reader_id=9";
    // The request is sent by hand on a separate connection, because two connections have no order
    // between them. Both functions return true to let the reply run to its end.
    auto exchanging = HttpStream::exchange(request, {}, [](const HttpStream::Head&) { return true; },
                                           [](QByteArrayView) { return true; });
    listsRequest = co_await std::move(exchanging);
  };
  service().setCollaborators(std::move(collaborators));

  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([&] { return listsRequest.has_value(); }, 10000)) << "no synchronisation";
  ASSERT_TRUE(atSyncStart) << "the device information had not reached the server when the synchronisation began";
  EXPECT_TRUE(atSyncStart->text.startsWith(R"({"device_info":1,)")) << atSyncStart->text.toStdString();
  ASSERT_EQ(http.connections().size(), 1);
  const std::optional<qint64> requestArrived = http.connections().first().arrivalOf(0);
  ASSERT_TRUE(requestArrived);
  // Compares the arrival of the text frame with that of the first byte of the request. The order
  // is thus measured at the receiving side and not by when the reader called send.
  EXPECT_LT(atSyncStart->arrivedNs, *requestArrived);
}

TEST_F(ReaderStreamLinkTest, ADroppedStreamReconnectsOnTheNextTickAndNeverTwice) {
  ASSERT_TRUE(startChannel());
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }));
  // The highest number of streams open at once, sampled every 5 ms. The end state alone would not
  // show a second stream that was opened and closed again during the reconnection.
  int most = 0;
  QObject watcher;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, &watcher, [&] { most = std::max(most, channel_->openCount()); });
  sampler.start(5);
  channel_->dropAll();
  // connections() also counts the streams that have ended, so 2 means the first one and its
  // successor, while openCount() counts those still open.
  ASSERT_TRUE(spinUntil([this] { return channel_->connections().size() == 2 && channel_->openCount() == 1; }, 3000));
  // Four more ticks, time enough for a surplus attempt to show up.
  spinFor(400);
  EXPECT_EQ(channel_->connections().size(), 2) << "one reconnection";
  EXPECT_EQ(most, 1);
}

// The server going away, its stream cut or its process gone, is news the reader handles: it
// writes nothing to the crash report, which takes every warning of Qt and its libraries.
TEST_F(ReaderStreamLinkTest, AServerGoingAwayWritesNothingToTheCrashReport) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  FileLogger& logger = FileLogger::instance();
  logger.setCollaborators({folder.filePath(s("documents")), folder.filePath(s("data")), {}, nullptr});
  logger.install();
  logger.init();
  // Runs on an early return from a failed ASSERT as well. It is declared after the folder and so
  // runs before the folder is removed, while the logger's files still have a place.
  const auto restore = qScopeGuard([&logger] { logger.reset(); });
  // A report file that was not created reads as empty text, so the last check accepts both no file
  // and an empty one.
  const auto crashReport = [&logger] {
    QFile file(logger.crashLogFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };

  ASSERT_TRUE(startChannel());
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }));
  // Its streams cut: the reader connects again.
  channel_->dropAll();
  ASSERT_TRUE(spinUntil([this] { return channel_->connections().size() == 2 && service().status() == WebSocketStatus::connected; }, 3000));
  // The server gone: the reader is left without a stream and keeps trying.
  channel_->stop();
  ASSERT_TRUE(spinUntil([this] { return service().status() != WebSocketStatus::connected; }, 3000));
  spinFor(500);  // some ticks' attempts on the closed port
  EXPECT_NE(service().status(), WebSocketStatus::connected);
  EXPECT_EQ(crashReport().toStdString(), "");
}

TEST_F(ReaderStreamLinkTest, AClosedPortIsTriedAgainOnEveryTick) {
  run(details().setWebSocketData(false, testing::closedPort()));
  keltrin::testing::LogCapture log;
  run(service().startWebSocket());
  // Three start lines are the first attempt and two from the ticks. Two errors are asked for, as
  // the third attempt may still be under way when the wait ends.
  ASSERT_TRUE(spinUntil([&] { return log.linesStartingWith(s("Starting WebSocket...")).size() >= 3; }, 3000));
  EXPECT_NE(service().status(), WebSocketStatus::connected);
  EXPECT_GE(log.linesStartingWith(s("WebSocket connection error: ")).size(), 2);
}

TEST_F(ReaderStreamLinkTest, AStopDuringTheConnectLeavesNoSocket) {
  ASSERT_TRUE(startChannel());
  // The TLS check holds the attempt until the stop has come.
  bool release = false;
  service().setTlsReadyCheck([&release]() -> QCoro::Task<bool> {
    while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return true;
  });
  // A QCoro task starts running when it is called, so the attempt is already waiting in the TLS
  // check while the test goes on. The task is kept in order to wait for its end later.
  QCoro::Task<void> starting = service().startWebSocket();
  spinFor(20);
  EXPECT_TRUE(service().isConnecting());
  EXPECT_TRUE(run(service().stopWebSocket()));
  // The check answers yes, but the stop has come first. The attempt has to notice that when it
  // resumes: if it went on to connect, a socket would open that no one had asked for. The 300 ms
  // that follow cover three ticks, in case a timer was left running.
  release = true;
  run(std::move(starting));
  spinFor(300);
  EXPECT_EQ(channel_->openCount(), 0);
  EXPECT_FALSE(service().hasChannel());
  EXPECT_FALSE(service().isCheckTimerRunning());
  EXPECT_EQ(service().status(), WebSocketStatus::disconnected);
}

// The operator trusts the stream's certificate while the readiness check of an attempt asks,
// and trusting resets the stream and waits for it: the attempt that reset starts asks for
// itself and connects, once.
TEST_F(ReaderStreamLinkTest, ACertificateTrustedDuringTheReadinessCheckResetsTheStreamWhichConnects) {
  ASSERT_TRUE(startChannel());
  int asked = 0;
  service().setTlsReadyCheck([this, &asked]() -> QCoro::Task<bool> {
    // The first check waits for a reset from inside the attempt that is being reset. If the reset
    // in turn waited for this attempt to end, neither would finish. The second call comes from the
    // new attempt and answers at once.
    if (++asked == 1) co_await service().resetWebSocket();
    co_return true;
  });
  QCoro::Task<void> starting = service().startWebSocket();
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }, 3000))
      << "the stream never connected after the reset";
  // The attempt that was overtaken has to end as well. It must do so without a stream of its own,
  // as the counts below show: two checks, but one connection.
  EXPECT_TRUE(spinUntil([&starting] { return starting.isReady(); }, 3000));
  spinFor(200);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(channel_->openCount(), 1);
  EXPECT_EQ(channel_->connections().size(), 1);
  EXPECT_TRUE(service().isCheckTimerRunning());
}

TEST_F(ReaderStreamLinkTest, BadAndBinaryFramesAreDroppedAndTheLinkStays) {
  ASSERT_TRUE(startChannel());
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }));
  channel_->sendText(s("{\"mdm_command\": true, \"command\": "));
  // The length is given because the text begins with a zero byte, at which a plain C string would
  // end.
  channel_->sendBinary(QByteArray("\x00\x01\x02", 3));
  channel_->sendText(s("\xF0\x9F\x98\x80 noise"));
  spinFor(200);
  EXPECT_TRUE(service().hasChannel());
  EXPECT_EQ(service().status(), WebSocketStatus::connected);
  // A count of 1 shows that the stream was kept, and not closed and opened again within the wait.
  EXPECT_EQ(channel_->connections().size(), 1);
}

// A message larger than any the server sends is a server exhausting the reader's memory: the
// stream closes with 1009 at once, whether the message comes in one frame (refused at its header)
// or in many, says so, and connects again at the next check. One at the bound is taken.
TEST_F(ReaderStreamLinkTest, AMessagePastTheBoundClosesTheStreamAndItConnectsAgain) {
  ASSERT_TRUE(startChannel());
  run(service().startWebSocket());
  const qint64 bound = NetworkFactory::kMaxWebSocketMessageBytes;
  const struct Case {
    const char* name;
    qint64 size;
    // The size of the frames the channel cuts its messages into. With twice the bound, a message
    // of bound + 1 bytes fits into a single frame.
    quint64 frameSize;
    bool closes;
  } cases[] = {
      {"at the bound, in frames of 512 KiB", bound, 512 * 1024, false},
      {"past it, in frames of 512 KiB", bound + 1, 512 * 1024, true},
      {"past it, in one frame", bound + 1, quint64(bound) * 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream lives on from row to row, and a row that closes it is followed by a reconnection.
    // Each row therefore waits for an open, connected stream before it takes the count it compares
    // with.
    ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected && channel_->openCount() == 1; }, 5000));
    const qsizetype connections = channel_->connections().size();
    keltrin::testing::LogCapture log(s("keltrin.server"));
    channel_->setOutgoingFrameSize(c.frameSize);
    // The letter x takes one byte in UTF-8, so the number of characters is the size of the message
    // on the wire.
    channel_->sendText(QString(c.size, u'x'));
    if (c.closes) {
      ASSERT_TRUE(spinUntil([&] { return channel_->connections().size() == connections + 1; }, 10000)) << "not closed";
      EXPECT_EQ(log.linesStartingWith(s("WebSocket closed for a message too big")).size(), 1) << log.lines.join(u'\n').toStdString();
      EXPECT_EQ(log.linesStartingWith(s("onDone:  WebSocket channel closed (code=1009")).size(), 1);
    } else {
      // A message at the bound reaches the frame handling, which has no use for it and logs that.
      // This line proves that it was taken whole, where a stream that merely stayed open would
      // not.
      ASSERT_TRUE(spinUntil([&] { return log.linesStartingWith(s("WS: ignoring non-version-hash message")).size() == 1; }, 10000));
      EXPECT_EQ(channel_->connections().size(), connections);
      EXPECT_TRUE(service().hasChannel());
    }
  }
}

// A stream started after polling was stopped checks at the server's check interval at once: kept
// at the polling interval (minutes), a dropped stream would wait that long to connect again.
TEST_F(ReaderStreamLinkTest, AStreamStartedAfterPollingChecksAtTheServersInterval) {
  ASSERT_TRUE(startChannel());
  run(prefs().setBool(s("enable_reader_stream"), false));
  run(service().startWebSocket());
  // The interval of polling mode with no update frequency to go by, the same 15 as in the interval
  // table above.
  EXPECT_EQ(service().checkIntervalSeconds(), 15);
  EXPECT_TRUE(run(service().stopWebSocket()));
  run(prefs().setBool(s("enable_reader_stream"), true));
  run(service().startWebSocket());
  EXPECT_FALSE(service().isPollingMode());
  EXPECT_EQ(service().checkIntervalSeconds(), 1);
}

TEST_F(ReaderStreamLinkTest, SwitchingToPollingIsPickedUpWithinATick) {
  ASSERT_TRUE(startChannel());
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }));
  // The service is not told of the change. Its check timer has to see the preference at a tick,
  // close the stream and begin to poll.
  run(prefs().setBool(s("enable_reader_stream"), false));
  ASSERT_TRUE(spinUntil([this] { return !channel_->commandPolls().isEmpty(); }, 2000));
  EXPECT_TRUE(service().isPollingMode());
  EXPECT_EQ(service().checkIntervalSeconds(), 15);
  EXPECT_FALSE(service().hasChannel());
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::DISCONNECTED);
}

// The same link with a TLS listener and one accepted certificate. The validator compares each
// certificate with pinned_, which keeps its value when a test gives the channel another identity,
// so the new certificate is refused.
class ReaderStreamTlsTest : public ReaderStreamLinkTest {
 protected:
  void SetUp() override {
    ReaderStreamLinkTest::SetUp();
    identity_ = keltrin::sim::makeSelfSigned(s("Stream"), {s("127.0.0.1")});
    ASSERT_TRUE(startChannel(identity_));
    // The fingerprint is the SHA-1 of the whole certificate in DER form, so another certificate
    // for the same address does not match.
    pinned_ = cert_utils::sha1Hex(identity_.certificate.toDer());
    service().setCertificateValidator([this](const QSslCertificate& leaf, const QString&, int) {
      return cert_utils::sha1Hex(leaf.toDer()) == pinned_;
    });
  }
  keltrin::sim::TlsIdentity identity_;
  QString pinned_;
};

TEST_F(ReaderStreamTlsTest, APinnedCertificateConnects) {
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }));
  EXPECT_EQ(channel_->openCount(), 1);
}

TEST_F(ReaderStreamTlsTest, ASwappedCertificateWithValidationOnClosesOnceWith4001AndBlocks) {
  // With this preference on, a certificate that does not match blocks the stream until the
  // mismatch is cleared. The test after this one turns it off: the certificate is refused just the
  // same, but the ticks keep trying.
  run(prefs().setBool(s("server_validate_ssl"), true));
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }));

  // The new identity is set before the drop, so the reconnection is the first to meet it.
  channel_->setTlsIdentity(keltrin::sim::makeSelfSigned(s("Impostor"), {s("127.0.0.1")}));
  keltrin::testing::LogCapture log;
  channel_->dropAll();
  ASSERT_TRUE(spinUntil([this] { return service().isCertificateMismatchPending(); }, 3000));
  run(service().handleCertificateMismatch());  // reported twice
  spinFor(500);
  EXPECT_EQ(log.linesStartingWith(s("Closing WebSocket (code=4001")).size(), 1);
  EXPECT_EQ(channel_->openCount(), 0);
  EXPECT_FALSE(service().isCheckTimerRunning());
  // The count stays at the one stream from before the swap, because the refused handshake did not
  // become a connection.
  EXPECT_EQ(channel_->connections().size(), 1) << "no connection past the block";

  // Cleared: a report within the grace window is ignored.
  service().clearCertificateMismatch();
  run(service().handleCertificateMismatch());
  EXPECT_FALSE(service().isCertificateMismatchPending());
}

TEST_F(ReaderStreamTlsTest, ASwappedCertificateWithValidationOffIsRetriedAndRefused) {
  run(prefs().setBool(s("server_validate_ssl"), false));
  // Swapped before the first start, so no stream has been up when the certificate is refused.
  channel_->setTlsIdentity(keltrin::sim::makeSelfSigned(s("Impostor"), {s("127.0.0.1")}));
  keltrin::testing::LogCapture log;
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([&] { return log.linesStartingWith(s("Starting WebSocket...")).size() >= 3; }, 3000))
      << log.lines.join(u'\n').toStdString();
  EXPECT_FALSE(service().isCertificateMismatchPending());
  EXPECT_EQ(channel_->openCount(), 0);
  EXPECT_NE(service().status(), WebSocketStatus::connected);
}

// The stream through a TLS front whose self-signed certificate is pinned the way certificate
// pinning pins it for every connection of the reader, with the server status checks running. The
// platform refuses the self-signed certificate at every handshake and the pin accepts it; a
// refusal that comes afterwards (the server's HTTP side answering the upgrade) is no certificate
// failure.
class PinnedStreamTest : public ReaderStreamLinkTest {
 protected:
  void SetUp() override {
    ReaderStreamLinkTest::SetUp();
    identity_ = keltrin::sim::makeSelfSigned(s("Stream"), {s("127.0.0.1")});
    front_ = startSimulator(identity_);
    // The stream's own listener stands behind the front, reached once the front relays upgrades.
    ASSERT_TRUE(startChannel());
    // Overwrites what startChannel() has just saved, so it has to come after it. The reader now
    // speaks TLS to the front, and the channel behind it runs without TLS.
    run(details().setWebSocketData(true, front_->port()));
    PinnedHttp::enable(s("127.0.0.1"), front_->port(), cert_utils::sha1Hex(identity_.certificate.toDer()));
    run(prefs().setBool(s("server_validate_ssl"), true));
    ServerStatusService::Callbacks callbacks;
    callbacks.onServerStatusChanged = [](ServerStatus) {};
    callbacks.onServerTimeDifference = [](qint64) {};
    callbacks.onWipeData = [] {};
    callbacks.onRequireCredentialReAuth = [] {};
    // The status checks must be running before the stream starts, because a mismatch on the stream
    // is expected to stop them and a refused upgrade is expected to leave them alone.
    ServerStatusService::instance().run(callbacks);
    ASSERT_TRUE(ServerStatusService::instance().isRunning());
  }
  // Counts the upgrade requests that got through to the front's HTTP side. Each of them means that
  // the TLS handshake before it was accepted.
  qsizetype upgrades() const { return front_->requests(s("/reader_stream")).size(); }

  keltrin::sim::TlsIdentity identity_;
  std::unique_ptr<keltrin::sim::SimServer> front_;
};

TEST_F(PinnedStreamTest, ARefusedUpgradeIsTriedAgainAndOnlyASwappedCertificateIsAMismatch) {
  for (const int refusal : {401, 503}) {
    SCOPED_TRACE(refusal);
    // Starts the count of upgrades at zero for each status, otherwise the attempts of the 401
    // round would satisfy the wait of the 503 round.
    front_->clearRequests();
    front_->route("GET", s("/reader_stream"), [refusal](const keltrin::sim::SimRequest&) {
      keltrin::sim::SimReply reply;
      reply.status = refusal;
      reply.body = "refused";
      return reply;
    });
    keltrin::testing::LogCapture log;
    run(service().startWebSocket());
    // Each tick tries again: the refusal blocks nothing.
    ASSERT_TRUE(spinUntil([this] { return upgrades() >= 3; }, 5000)) << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(service().isCertificateMismatchPending());
    EXPECT_TRUE(log.linesStartingWith(s("Closing WebSocket (code=4001")).isEmpty());
    EXPECT_TRUE(ServerStatusService::instance().isRunning()) << "the status checks were stopped";
    EXPECT_FALSE(ServerStatusService::instance().isCertificateMismatchActive());
    EXPECT_TRUE(service().isCheckTimerRunning());
    EXPECT_NE(service().status(), WebSocketStatus::connected);
    // Ends the ticks of this round before the route and the log capture of the next one are set
    // up.
    run(service().stopWebSocket());
  }

  // The server answers again: the next tick connects through the same pin.
  front_->relayUpgrades(s("/reader_stream"), channel_->port());
  run(service().startWebSocket());
  ASSERT_TRUE(spinUntil([this] { return service().status() == WebSocketStatus::connected; }, 5000));
  EXPECT_EQ(channel_->openCount(), 1);

  // A certificate the pin does not accept is a mismatch: closed with 4001 once, the status checks
  // stopped, no connection past the block.
  keltrin::testing::LogCapture log;
  // The swap touches new handshakes, so the relayed stream is dropped next to make the reader
  // connect again and meet the other certificate.
  front_->setTlsIdentity(keltrin::sim::makeSelfSigned(s("Impostor"), {s("127.0.0.1")}));
  channel_->dropAll();
  ASSERT_TRUE(spinUntil([this] { return service().isCertificateMismatchPending(); }, 5000))
      << log.lines.join(u'\n').toStdString();
  // Four ticks in which a timer left running would have tried again and a second close would have
  // been logged.
  spinFor(400);
  EXPECT_EQ(log.linesStartingWith(s("Closing WebSocket (code=4001")).size(), 1);
  EXPECT_FALSE(ServerStatusService::instance().isRunning());
  EXPECT_EQ(channel_->openCount(), 0);
}

}  // namespace
}  // namespace ktr
