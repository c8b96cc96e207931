// The board's three exchanges against the board simulator on 127.0.0.1: the bytes the board
// receives, the answers as the link reads them, and what a misbehaving board costs.

#include <QRegularExpression>

#include "keltrin2/mode/ondrel/ondrel_auth_service.h"
#include "keltrin2/mode/ondrel/ondrel_http_service.h"
#include "keltrin2/mode/ondrel/tests/board_test_world.h"

namespace ktr {
namespace {

using namespace board_testing;
using Challenge = keltrin::sim::SimBoard::Challenge;

// Each test sets the simulator's options, sends through these helpers and then reads the recorded
// requests back. The answer shows what the link made of the exchange, the record shows what the
// board really got, and the two can differ: a command may be acted on although the link reports a
// failure.
class OndrelHttpServiceTest : public BoardTest {
 protected:
  OndrelHttpResponse status() { return run(OndrelHttpService::getStatus(s("127.0.0.1"), board_.port())); }
  OndrelHttpResponse challenge() { return run(OndrelHttpService::getRandomNumber(s("127.0.0.1"), board_.port())); }
  OndrelHttpResponse send(const QString& body) {
    return run(OndrelHttpService::sendWiegandAuth(s("127.0.0.1"), board_.port(), body));
  }
  // A command the simulator accepts: enciphered under its key with a fresh challenge of its own.
  QString command(const QString& wiegand = s("0x1A0200C8")) {
    // Every call spends one /random exchange, so the simulator must be answering that path when a
    // command is built. Tests that make /random fail have to undo that before they call this.
    const OndrelRandomResult parsed = OndrelAuthService::parseRandomNumber(challenge().body);
    EXPECT_TRUE(parsed.success);
    // EXPECT_TRUE does not leave the function, and an ASSERT cannot stand in a function that
    // returns a value. A failed parse therefore goes on with the number 0 and is reported above.
    const QString plaintext =
        OndrelAuthService::buildAuthData(s("entry"), 1234567, parsed.number.value_or(0), wiegand);
    return OndrelAuthService::buildPostData(OndrelAuthService::encryptAuthData(plaintext, kTestKey));
  }
  // Counts only the command path, so the /random request that command() makes never shows up in
  // the numbers the tests compare.
  QList<keltrin::sim::BoardRequest> commands() const { return board_.requestsTo(s("/send_wiegand")); }
};

TEST_F(OndrelHttpServiceTest, TheStatusProbeReportsTheAnswerAndItsStatus) {
  OndrelHttpResponse answer = status();
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.statusCode, 200);
  EXPECT_EQ(answer.body, s("OK"));
  EXPECT_EQ(answer.error, std::nullopt);

  // From here the same path answers 500. The probe then keeps the board's status and leaves the
  // error unset, which tells a refusing board from one that cannot be reached.
  board_.options().statusForPath.insert(s("/status"), 500);
  answer = status();
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.statusCode, 500);
  EXPECT_EQ(answer.error, std::nullopt) << "a status other than 200 carries no error text";

  // Nothing listens.
  answer = run(OndrelHttpService::getStatus(s("127.0.0.1"), closedPort()));
  EXPECT_FALSE(answer.success);
  // With no HTTP answer at all there is no status to report, so -1 takes its place and the error
  // text is set.
  EXPECT_EQ(answer.statusCode, -1);
  EXPECT_EQ(answer.error, s("Connection Failed"));
  EXPECT_TRUE(answer.body.isEmpty());
}

TEST_F(OndrelHttpServiceTest, AStatusBodyThatIsNotUtf8IsAFailure) {
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so decoding must fail. The board does
  // answer, yet the caller sees the same error as for a refused connection.
  board_.options().statusBody = QByteArray("\xff\xfe", 2);
  const OndrelHttpResponse answer = status();
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.error, s("Connection Failed"));
}

TEST_F(OndrelHttpServiceTest, TheChallengeKeepsOnlyItsDigits) {
  const struct {
    Challenge kind;
    std::optional<int> status;
    bool success;
    const char* error;
  } cases[] = {
      {Challenge::zero, std::nullopt, true, nullptr},
      {Challenge::twentyDigits, std::nullopt, true, nullptr},
      {Challenge::digitless, std::nullopt, false, "Invalid random number received"},
      {Challenge::error, std::nullopt, false, "Invalid random number received"},
      {Challenge::fresh, 404, false, "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    board_.options().challenge = c.kind;
    // The rows share one board, so an override left by an earlier row would decide the result of
    // the next.
    board_.options().statusForPath.clear();
    if (c.status) board_.options().statusForPath.insert(s("/random"), *c.status);
    const OndrelHttpResponse answer = challenge();
    EXPECT_EQ(answer.success, c.success);
    // Unlike the status probe, a failed challenge drops the board's status: the 404 row gives -1
    // and carries its code only in the text "HTTP 404".
    EXPECT_EQ(answer.statusCode, c.success ? 200 : -1);
    EXPECT_EQ(answer.error, c.error ? std::optional<QString>(s(c.error)) : std::nullopt);
    if (!c.success) {
      EXPECT_TRUE(answer.body.isEmpty());
    }
  }
  // The last row left 404 on /random; without this the fresh challenge below would fail too.
  board_.options().statusForPath.clear();
  board_.options().challenge = Challenge::fresh;
  const OndrelHttpResponse fresh = challenge();
  ASSERT_TRUE(fresh.success);
  // "random=" and ten digits with their leading zeros: the digits alone.
  EXPECT_EQ(fresh.body.size(), 10);
  // In this pattern `$` also matches before a final line break, so the size check above is what
  // rules out a trailing one.
  EXPECT_TRUE(fresh.body.contains(QRegularExpression(s("^[0-9]{10}$"))));

  const OndrelHttpResponse refused = run(OndrelHttpService::getRandomNumber(s("127.0.0.1"), closedPort()));
  EXPECT_FALSE(refused.success);
  // Only the fixed prefix is compared; the rest of the text is left open.
  EXPECT_TRUE(refused.error.value_or(QString()).startsWith(s("Failed to get random number: ")));
}

TEST_F(OndrelHttpServiceTest, TheCommandGoesAsAHandBuiltHttp10RequestOnce) {
  const QString body = command();
  const OndrelHttpResponse answer = send(body);
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.statusCode, 200);
  // Trimmed on the raw path.
  EXPECT_EQ(answer.body, s("relay=1\r\nresult=2"));

  ASSERT_EQ(commands().size(), 1);
  const keltrin::sim::BoardRequest received = commands().first();
  // The whole request is compared byte for byte, which pins the order and case of the headers and
  // a Host without its port. The length counts characters, which equals the bytes sent because
  // toLatin1() gives one byte for each character.
  const QByteArray expected = "POST /send_wiegand HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              QByteArray::number(body.size()) +
                              "\r\nUser-Agent: Android-HttpURLConnection\r\n\r\n" + body.toLatin1();
  EXPECT_EQ(received.raw, expected);
  EXPECT_EQ(received.verdict, s("granted"));
  // section('&', 2) takes everything from the third field on, so the first two fields are not
  // compared here. A command the board could not decipher would leave an empty text and fail the
  // comparison.
  EXPECT_EQ(received.plaintext.value_or(QString()).section(u'&', 2), s("direction=entry&wiegand=0x1A0200C8"));
}

TEST_F(OndrelHttpServiceTest, ARefusedRawAttemptIsSentOnceMoreThroughTheHttpClient) {
  // The override applies to both attempts, so the second is refused as well and the caller gets a
  // plain 403 with its body and no error text.
  board_.options().statusForPath.insert(s("/send_wiegand"), 403);
  const QString body = command();
  const OndrelHttpResponse answer = send(body);
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.statusCode, 403);
  EXPECT_EQ(answer.body, s("Forbidden"));
  EXPECT_EQ(answer.error, std::nullopt);

  const QList<keltrin::sim::BoardRequest> received = commands();
  ASSERT_EQ(received.size(), 2) << "the command once raw, once through the client, and no more";
  EXPECT_EQ(received.at(0).version, QByteArray("HTTP/1.0"));
  EXPECT_NE(received.at(1).version, QByteArray("HTTP/1.0"));
  // Differing connection numbers show that the second attempt opened a connection of its own
  // instead of reusing the raw one.
  EXPECT_NE(received.at(0).connection, received.at(1).connection);
  EXPECT_EQ(received.at(1).body, body.toLatin1());
  EXPECT_EQ(received.at(1).header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
  EXPECT_EQ(received.at(1).header("User-Agent"), QByteArray("Android-HttpURLConnection"));
  EXPECT_EQ(received.at(1).header("Accept"), QByteArray("*/*"));
  // The value is compared in lower case because the case of this header's value carries no
  // meaning.
  EXPECT_EQ(received.at(1).header("Connection").toLower(), QByteArray("keep-alive"));
  EXPECT_EQ(received.at(1).header("Content-Length"), QByteArray::number(body.size()));
}

TEST_F(OndrelHttpServiceTest, ACompleteAnswerOnAConnectionKeptOpenIsTakenNotSentAgain) {
  // The board does not close after answering, so the end of the connection cannot mark the end of
  // the answer. The reader has to see from the content that it is complete.
  board_.options().keepOpen = true;
  QElapsedTimer elapsed;
  elapsed.start();
  const OndrelHttpResponse answer = send(command());
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.body, s("relay=1\r\nresult=2"));
  EXPECT_EQ(commands().size(), 1) << "the door would open twice";
  // Taken when the board fell silent for the gap limit.
  EXPECT_GE(elapsed.elapsed(), shortLimits().commandGap);
  // The raw connection is closed once the exchange is over.
  EXPECT_TRUE(keltrin::testing::spinUntil([this] { return board_.connectionsOpen() == 0; }, 2000));
}

TEST_F(OndrelHttpServiceTest, AnIncompleteAnswerOnAConnectionKeptOpenFallsBack) {
  // Without a Content-Length and a second blank line nobody can tell the answer is whole.
  board_.options().keepOpen = true;
  board_.options().omitContentLength = true;
  const OndrelHttpResponse answer = send(command());
  // at(1) below needs two entries, so a missing second attempt must end the test here.
  ASSERT_EQ(commands().size(), 2);
  // The second attempt repeats a used challenge: the board refuses it.
  EXPECT_EQ(commands().at(1).verdict, s("refused: challenge unknown or used"));
  // The failure comes from the second attempt. The first answer, which could not be recognised as
  // whole, is not handed to the caller.
  EXPECT_FALSE(answer.success);
}

TEST_F(OndrelHttpServiceTest, ATricklingOrOversizeAnswerNeverBlocksTheUiThread) {
  struct Case {
    const char* name;
    int trickleMs;
    qsizetype trickleBytes;
    qsizetype oversize;
  };
  // Both arrive over about a second: a reader that waited for them in one piece would hold the
  // UI thread for about that long.
  // A loaded machine may pause the board longer than the short silence limit between two pieces;
  // the silence limit has a test of its own.
  OndrelHttpService::Limits limits = shortLimits();
  // Both limits lie far above the second or so an answer takes, so neither can cut an exchange
  // short and turn it into a second attempt.
  limits.commandGap = 5000;
  limits.commandFallback = 10000;
  OndrelHttpService::setLimitsForTests(limits);
  // The oversize answer is 2 MiB in pieces of 32 KiB, which makes 64 pieces; at 10 ms each that is
  // about 640 ms, just above the 600 ms checked below. The trickle case sends a single byte at a
  // time.
  for (const Case& c : {Case{"trickle", 10, 1, 0}, Case{"oversize", 10, 32 * 1024, 2 * 1024 * 1024}}) {
    SCOPED_TRACE(c.name);
    board_.options().trickleMs = c.trickleMs;
    board_.options().trickleBytes = c.trickleBytes;
    board_.options().oversizeBytes = c.oversize;
    // Built before the clock and the meter start, so that its own /random exchange is in neither
    // measurement.
    const QString body = command();
    QElapsedTimer elapsed;
    elapsed.start();
    StallMeter meter;
    const OndrelHttpResponse answer = send(body);
    const qint64 took = elapsed.elapsed();
    EXPECT_TRUE(answer.success);
    // "relay=1", a line break and "result=2" make 7 + 2 + 8 = 17 characters. With filler behind
    // them the count starts at 19, because the two characters after "result=2" are no longer at
    // the end and survive the trimming.
    EXPECT_TRUE(answer.body.startsWith(s("relay=1\r\nresult=2")));
    // Trimmed at its ends only: the filler stays.
    EXPECT_EQ(answer.body.size(), c.oversize > 0 ? 19 + c.oversize : 17);
    EXPECT_GT(took, 600);
    // The bound is a share of the measured time: an exchange of 900 ms allows gaps below 300 ms. A
    // reader that blocked for the whole answer would show a gap close to the full time.
    EXPECT_LT(meter.longestGapMs(), took / 3) << "the UI thread stalled";
  }
}

TEST_F(OndrelHttpServiceTest, ABoardThatDropsTheLineWithoutAnswerGetsEachRequestOnce) {
  // The board takes each request, acts on it and closes the connection without a word. An HTTP
  // client that sends again on its own would have it open the door a second time.
  board_.options().dropWithoutAnswer = {s("/status")};
  const OndrelHttpResponse probe = status();
  EXPECT_FALSE(probe.success);
  EXPECT_EQ(probe.statusCode, -1);
  EXPECT_EQ(probe.error, s("Connection Failed"));
  EXPECT_EQ(board_.requestsTo(s("/status")).size(), 1);

  board_.options().dropWithoutAnswer = {s("/random")};
  const OndrelHttpResponse challenged = challenge();
  EXPECT_FALSE(challenged.success);
  EXPECT_TRUE(challenged.error.value_or(QString()).startsWith(s("Failed to get random number: ")));
  EXPECT_EQ(board_.requestsTo(s("/random")).size(), 1);

  // /random must answer again while the command is built; only then is the command path made to
  // drop its connection.
  board_.options().dropWithoutAnswer = {};
  const QString body = command();
  board_.options().dropWithoutAnswer = {s("/send_wiegand")};
  const OndrelHttpResponse sent = send(body);
  EXPECT_FALSE(sent.success);
  EXPECT_EQ(sent.statusCode, -1);
  EXPECT_TRUE(sent.error.value_or(QString()).startsWith(s("Failed to send authentication: ")));
  const QList<keltrin::sim::BoardRequest> received = commands();
  ASSERT_EQ(received.size(), 2) << "once raw, once through the client, and no more";
  EXPECT_EQ(received.at(0).version, QByteArray("HTTP/1.0"));
  EXPECT_EQ(received.at(1).version, QByteArray("HTTP/1.1"));
  // The link reports a failure although the board has acted on the command: a lost answer looks
  // the same as a command that never arrived.
  EXPECT_EQ(received.at(0).verdict, s("granted")) << "the board acted on the first";
}

TEST_F(OndrelHttpServiceTest, AnyStatusTheBoardAnswersWithIsAnAnswer) {
  // The simulator answers a status of its own with its reason as the body.
  const struct {
    int code;
    const char* body;
  } cases[] = {{400, "Bad Request"}, {407, "Proxy Authentication Required"}, {418, "I'm a teapot"}, {500, "Error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Assigning the whole map replaces the codes of the previous row on all three paths.
    board_.options().statusForPath = {{s("/status"), c.code}, {s("/random"), c.code}, {s("/send_wiegand"), c.code}};
    const OndrelHttpResponse probe = status();
    EXPECT_FALSE(probe.success);
    EXPECT_EQ(probe.statusCode, c.code);
    EXPECT_EQ(probe.body, s(c.body));
    EXPECT_EQ(probe.error, std::nullopt);

    const OndrelHttpResponse challenged = challenge();
    EXPECT_FALSE(challenged.success);
    // The challenge alone turns the code into an error text, such as "HTTP 418"; the probe and the
    // command return the code and the body as they came.
    EXPECT_EQ(challenged.error, s("HTTP ") + QString::number(c.code));

    // A fixed body will do, since the override decides the answer. It also needs no challenge,
    // which keeps the /random count below at one for each row.
    const OndrelHttpResponse sent = send(s("auth=00"));
    EXPECT_FALSE(sent.success);
    EXPECT_EQ(sent.statusCode, c.code);
    EXPECT_EQ(sent.body, s(c.body));
    EXPECT_EQ(sent.error, std::nullopt);
  }
  EXPECT_EQ(board_.requestsTo(s("/status")).size(), 4);
  EXPECT_EQ(board_.requestsTo(s("/random")).size(), 4);
  // Four codes with two attempts each make 8, because every status in the table sends the command
  // to the second attempt.
  EXPECT_EQ(commands().size(), 8) << "each command once raw and once through the client";
}

TEST_F(OndrelHttpServiceTest, NoBoardMeansAFailureAfterBothAttempts) {
  // The port refuses both the raw attempt and the client's, so the result has no status and
  // carries the prefixed error.
  const OndrelHttpResponse answer = run(OndrelHttpService::sendWiegandAuth(s("127.0.0.1"), closedPort(), s("auth=00")));
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.statusCode, -1);
  EXPECT_TRUE(answer.error.value_or(QString()).startsWith(s("Failed to send authentication: ")));
}

}  // namespace
}  // namespace ktr
