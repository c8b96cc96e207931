// Which requests the simulator checks the reader's digests on, and over what: a server that was
// not given the digest prefix cannot check them and serves the reader (in-process and as the
// program), and the media uploads' header digests sign the canonical text of their fields, not
// the multipart body. The expected digests are computed here with Qt's hashing, apart from the
// simulator's own.

#include <QByteArray>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/media_upload_endpoints.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/event_loop.h"

// A namespace of its own: the package's tests are compiled together.
namespace keltrin::sim::digest_checks {
namespace {

using keltrin::testing::spinUntil;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// The in-process servers get this prefix and credential through their options, the program through
// its environment and --credential. The expected digests put both in front of the signed text, in
// this order.
constexpr char kPrefix[] = "TestPrefix12";
constexpr char kCredential[] = "device-credential-7f3a";
// The digest covers the body exactly as sent, so the leading "&" is part of the signed text.
constexpr char kLiveBody[] = "&badge_no=5001&door_id=3&type=0";
constexpr char kBoundary[] = "keltrin-test-boundary";

QByteArray sha256Digest(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toBase64();
}

// Both spellings carry the digest because headerDigestValid requires both headers to match.
Headers signedWith(const QByteArray& digest) { return {{"credential_2", digest}, {"Credential-2", digest}}; }

// Status 0 means that no HTTP answer arrived.
struct Answer {
  int status = 0;
  QByteArray body;
};

// Waits by running the event loop, which an in-process server on this thread also needs in order
// to answer. `reply` is declared after `manager`, so it is deleted first and the manager does not
// delete it again.
Answer post(const QString& url, const QByteArray& body, const Headers& headers) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(url)};
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
  if (!spinUntil([&] { return reply->isFinished(); })) return {};
  return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// A single-file media upload as the reader sends it: its text fields, then the file part.
const QList<QPair<QString, QString>> kMediaFields{
    {QStringLiteral("reader_id"), QStringLiteral("1")},   {QStringLiteral("incident_sfid"), QStringLiteral("7")},
    {QStringLiteral("media_sfid"), QStringLiteral("9")},  {QStringLiteral("user_id"), QStringLiteral("1")},
    {QStringLiteral("mime_type"), QStringLiteral("image/jpeg")},
    {QStringLiteral("file_name"), QString::fromUtf8("Gate photo \u00e9.jpg")}};
// What those fields' digests sign: sorted by name, form-encoded, joined by "&".
const QString kMediaCanonical = QStringLiteral(
    "file_name=Gate+photo+%C3%A9.jpg&incident_sfid=7&media_sfid=9&mime_type=image%2Fjpeg&reader_id=1&user_id=1");

// The fields go out in the order of kMediaFields, reader_id first, while kMediaCanonical starts
// with file_name: the digest matches only if the server sorts them.
QByteArray mediaBody() {
  QByteArray body;
  for (const auto& [name, value] : kMediaFields) {
    body += QByteArray("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n" +
            value.toUtf8() + "\r\n";
  }
  body += QByteArray("--") + kBoundary +
          "\r\nContent-Disposition: form-data; name=\"media\"; filename=\"photo.jpg\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n\xff\xd8 picture bytes\r\n";
  // The two extra hyphens after the last boundary mark the end of the multipart body.
  return body + "--" + kBoundary + "--\r\n";
}

Headers mediaHeaders(const QByteArray& digest) {
  Headers headers = signedWith(digest);
  // The server needs the boundary from this header to split the body into its parts.
  headers.append({"Content-Type", QByteArray("multipart/form-data; boundary=") + kBoundary});
  return headers;
}

// The same wrong digest, "AAAA", is served by a server without a prefix and refused with 401 by
// one that has it; the third case shows that the 401 depends on the digest and not on the prefix
// alone.
TEST(SimDigestChecksTest, ALiveReadIsRefusedOnlyForADigestTheServerCanCheck) {
  const struct {
    const char* name;
    const char* prefix;
    QByteArray digest;
    int status;
  } cases[] = {
      {"no prefix, any digest", "", "AAAA", 200},
      {"prefix, wrong digest", kPrefix, "AAAA", 401},
      {"prefix, right digest", kPrefix,
       sha256Digest(QString::fromLatin1(kPrefix) + QString::fromLatin1(kCredential) + QString::fromLatin1(kLiveBody)),
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimServer server;
    SimServer::Options options;
    options.digestPrefix = QString::fromLatin1(c.prefix);
    options.deviceCredential = QString::fromLatin1(kCredential);
    ASSERT_TRUE(server.start(options));
    // Declared after `server`, so the endpoint is destroyed before the server it refers to.
    LiveActivityEndpoint live(server);
    const Answer answer = post(server.baseUrl() + QStringLiteral("/live_activity/"), kLiveBody, signedWith(c.digest));
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_TRUE(answer.body.contains("Booking accepted")) << answer.body.toStdString();
    }
  }
}

// Sends the same upload twice with different digests, so the differing statuses can come only from
// the text that was signed.
TEST(SimDigestChecksTest, AMediaUploadsHeaderDigestSignsTheCanonicalTextOfItsFields) {
  SimServer server;
  SimServer::Options options;
  options.digestPrefix = QString::fromLatin1(kPrefix);
  options.deviceCredential = QString::fromLatin1(kCredential);
  ASSERT_TRUE(server.start(options));
  MediaUploadEndpoints media(server);
  const QString url = server.baseUrl() + QStringLiteral("/incidents/upload-media");
  const QByteArray body = mediaBody();

  const QByteArray canonical = sha256Digest(QString::fromLatin1(kPrefix) + QString::fromLatin1(kCredential) + kMediaCanonical);
  EXPECT_EQ(post(url, body, mediaHeaders(canonical)).status, 200);
  const QByteArray overBody = sha256Digest(QString::fromLatin1(kPrefix) + QString::fromLatin1(kCredential) +
                                           QString::fromUtf8(body));
  EXPECT_EQ(post(url, body, mediaHeaders(overBody)).status, 401);

  // Refused requests are recorded too. Each post waits for its answer before the next starts, so
  // index 0 is the accepted upload and index 1 the refused one.
  const QList<SimRequest> received = server.requests(QStringLiteral("/incidents/upload-media"));
  ASSERT_EQ(received.size(), 2);
  EXPECT_TRUE(server.headerDigestValid(received[0]));
  EXPECT_FALSE(server.headerDigestValid(received[1]));
  // Only the accepted upload may be stored; 9 is the media_sfid field of kMediaFields.
  ASSERT_EQ(media.stored().size(), 1);
  EXPECT_EQ(media.stored()[0].mediaSfid, 9);
}

// keltrin-sim-server on any free ports, its console read as it prints.
class SimProgram {
 public:
  // Starts the program and returns once it has printed its address, has exited, or the wait has
  // run out. In the last two cases baseUrl() is empty, so tests check it before posting.
  explicit SimProgram(const QString& digestPrefix, const QStringList& arguments = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are removed first, so values set in the shell that runs the tests cannot
    // change the outcome.
    environment.remove(QStringLiteral("KELTRIN_SIM_SETUP_KEY"));
    environment.remove(QStringLiteral("KELTRIN_SIM_DIGEST_PREFIX"));
    if (!digestPrefix.isEmpty()) environment.insert(QStringLiteral("KELTRIN_SIM_DIGEST_PREFIX"), digestPrefix);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The output arrives through the event loop, so console_ grows only while something spins it
    // or waits on the process.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { console_ += QString::fromUtf8(process_.readAllStandardOutput()); });
    // Port 0 lets the system choose, so parallel runs do not collide; the real port is known only
    // from the printed address.
    process_.start(QStringLiteral(KELTRIN_SIM_SERVER_PATH),
                   QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--stream-port"),
                               QStringLiteral("0"), QStringLiteral("--reader-profile"), QStringLiteral("none"),
                               QStringLiteral("--people"), QStringLiteral("0")} +
                       arguments);
    static const QRegularExpression listening(QStringLiteral("Listening on (\\S+)\\n"));
    // An exit also ends the wait, so a program that fails to start does not use up the full time.
    spinUntil([this] { return console_.contains(listening) || process_.state() == QProcess::NotRunning; });
    baseUrl_ = listening.match(console_).captured(1);
  }
  // Waiting here lets any last output reach the lambda while console_ still exists; as a member
  // declared after process_, console_ is destroyed before it.
  ~SimProgram() {
    process_.kill();
    process_.waitForFinished();
  }

  const QString& baseUrl() const { return baseUrl_; }
  // Finds text that is already in the console or still to come, anywhere in the output and not
  // only as a whole line.
  bool printed(const QString& line) {
    return spinUntil([&] { return console_.contains(line); });
  }
  const QString& console() const { return console_; }

 private:
  QProcess process_;
  QString console_;
  QString baseUrl_;
};

TEST(SimDigestChecksTest, TheProgramWithoutADigestPrefixAnswersALiveRead) {
  SimProgram program(QString(), {QStringLiteral("--credential"), QString::fromLatin1(kCredential)});
  ASSERT_FALSE(program.baseUrl().isEmpty()) << program.console().toStdString();
  // This notice confirms that the program runs without a prefix, so the 200 below cannot be the
  // result of a digest that happened to match.
  ASSERT_TRUE(program.printed(QStringLiteral("credential digests are not checked")));
  const Answer answer = post(program.baseUrl() + QStringLiteral("/live_activity/"), kLiveBody, signedWith("AAAA"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body.contains("Booking accepted")) << answer.body.toStdString();
}

TEST(SimDigestChecksTest, TheProgramReportsAMatchForAMediaUploadSignedOverItsFields) {
  SimProgram program(QString::fromLatin1(kPrefix), {QStringLiteral("--credential"), QString::fromLatin1(kCredential)});
  ASSERT_FALSE(program.baseUrl().isEmpty()) << program.console().toStdString();
  const QByteArray digest = sha256Digest(QString::fromLatin1(kPrefix) + QString::fromLatin1(kCredential) + kMediaCanonical);
  EXPECT_EQ(post(program.baseUrl() + QStringLiteral("/incidents/upload-media"), mediaBody(), mediaHeaders(digest)).status,
            200);
  // The console line travels through a pipe apart from the HTTP answer and may arrive after it, so
  // the test waits for it. The two spaces before the bracket are part of the text matched.
  EXPECT_TRUE(program.printed(QStringLiteral("POST /incidents/upload-media  [header digest ok]")))
      << program.console().toStdString();
}

}  // namespace
}  // namespace keltrin::sim::digest_checks
