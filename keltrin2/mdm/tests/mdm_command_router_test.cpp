// The device-management command router: the acknowledgement and result frames, the commands it
// runs, and downloads from the simulated server (its signed file endpoint, a foreign host, error
// bodies, redirects).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "keltrin2/mdm/mdm_command_router.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/wire_encoding.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

// The digits of an id are collected and the rest dropped, so "a1b2" becomes 12. An id without
// digits stays text, and so does one whose digits overflow a 64-bit integer: 25 digits are past
// the 19 that qint64 can hold, and the whole id is then returned as it came.
TEST(MdmCommandIds, DigitsBecomeANumberWhenTheyFit) {
  const QList<QPair<QString, QJsonValue>> cases = {
      {s("42"), QJsonValue(qint64(42))},
      {s("cmd-42"), QJsonValue(qint64(42))},
      {s("a1b2"), QJsonValue(qint64(12))},
      {s("abc"), QJsonValue(s("abc"))},
      {s("1234567890123456789012345"), QJsonValue(s("1234567890123456789012345"))},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(MdmCommandRouter::numericOrString(id), expected) << id.toStdString();
}

// Path separators and reserved characters become one underscore each, so "a/b:c?.txt" gives
// "a_b_c_.txt", while control characters and the Unicode line separators vanish without a
// substitute. Whether anything is left is judged after that and after trimming: " \r\n " falls
// back to the generated name, as "." and ".." do.
TEST(MdmFileNames, CleanedAndKeptInsideTheFolder) {
  const QList<QPair<QString, QString>> cases = {
      {s("a/b:c?.txt"), s("a_b_c_.txt")},   {s("..\\..\\evil.sh"), s(".._.._evil.sh")},
      {s("  report.pdf "), s("report.pdf")}, {s("."), s("mdm_file_99")},
      {s(".."), s("mdm_file_99")},           {s("   "), s("mdm_file_99")},
      {s("<a|b>*\"q\""), s("_a_b___q_")},
      // Control characters go, whichever they are.
      {s("a\nb"), s("ab")},
      {s("first\r\nContent-Length: 40\r\nX: y"), s("firstContent-Length_ 40X_ y")},
      {s("t\ta\x0b" "b\x0c" "c\x7f\x1b[31m.txt"), s("tabc[31m.txt")},
      {QStringLiteral(u"c1\u0085\u009bx"), s("c1x")},
      {QStringLiteral(u"line\u2028para\u2029.txt"), s("linepara.txt")},
      {s(" \r\n "), s("mdm_file_99")},
  };
  // The second argument supplies the number in the fallback name, here mdm_file_99.
  for (const auto& [name, expected] : cases) EXPECT_EQ(MdmCommandRouter::sanitizeFileName(name, 99), expected);
}

TEST(MdmDownloadSpecs, ParametersGiveHeadersAddressAndName) {
  const MdmDownloadSpec spec = MdmCommandRouter::resolveDownloadSpec(
      s(R"({"url":"http://h/x.bin","file_name":"y.bin","mime_type":"application/pdf",
            "headers":{"Accept":"text/plain","X-A":null,"X-N":7}})"));
  EXPECT_EQ(spec.url, s("http://h/x.bin"));
  EXPECT_EQ(spec.fileName, s("y.bin"));
  const QList<QPair<QString, QString>> headers{{s("X-A"), QString()}, {s("X-N"), s("7")}, {s("Accept"), s("application/pdf, */*")}};
  EXPECT_EQ(spec.headers, headers);
  // An array, broken JSON and blank text all give an empty spec rather than an exception; a
  // download then ends with "no url".
  EXPECT_EQ(MdmCommandRouter::resolveDownloadSpec(s("[1]")), MdmDownloadSpec());
  EXPECT_EQ(MdmCommandRouter::resolveDownloadSpec(s("{broken")), MdmDownloadSpec());
  EXPECT_EQ(MdmCommandRouter::resolveDownloadSpec(s("  ")), MdmDownloadSpec());
}

class MdmCommandRouterTest : public mdm_testing::MdmWorldTest {
 protected:
  void SetUp() override {
    MdmWorldTest::SetUp();
    collaborators_.send = [this](OrderedJson frame) -> QCoro::Task<bool> {
      // The prefix "send " is five characters long, and the download helpers cut it off with
      // mid(5) before parsing the frame.
      events_ << s("send ") + reader_frames::orderedJsonText(frame);
      co_return true;
    };
    collaborators_.resetDataCore = [this]() -> QCoro::Task<void> {
      events_ << s("reset");
      co_return;
    };
    collaborators_.documentsFolder = folder_.filePath(s("documents"));
    MdmCommandRouter::instance().setCollaborators(collaborators_);
    run(ServerDetails::instance().setServerData(s("1.0"), s("G1"), s("127.0.0.1"), sim_.port(), s("http"), false));
    run(ServerDetails::instance().setServerDeviceId(5));
    run(ServerDetails::instance().setDeviceCredential(s("device-credential-1")));
  }

  QStringList handle(const char* command, std::optional<QString> id = {}, std::optional<QString> batch = {},
                     std::optional<QString> parameters = {}) {
    // Emptied first, so that the returned list holds the events of this command alone.
    events_.clear();
    run(MdmCommandRouter::instance().handleFrame({s(command), id, batch, parameters}));
    return events_;
  }

  // The outcome of a download_file command: its result frame's message and status.
  QPair<QString, QString> download(const QString& parameters) {
    // No id is given, so no acknowledgement is sent; the result frame is the last event in any
    // case.
    const QStringList sent = handle("download_file", {}, {}, parameters);
    const QJsonObject result = QJsonDocument::fromJson(sent.last().mid(5).toUtf8()).object();
    return {result.value(u"message").toString(), result.value(u"status").toString()};
  }

  // The outcome of a download_file command that ends within `limitMs`, or none: a download that
  // never ends fails the test instead of holding up the suite.
  std::optional<QPair<QString, QString>> downloadWithin(const QString& parameters, int limitMs) {
    events_.clear();
    // QCoro tasks start running as soon as they are created, so the events have to be cleared
    // before this line. The task is polled instead of passed to run(), which would wait without a
    // limit.
    QCoro::Task<void> handling = MdmCommandRouter::instance().handleFrame({s("download_file"), {}, {}, parameters});
    if (!keltrin::testing::spinUntil([&handling] { return handling.isReady(); }, limitMs)) return std::nullopt;
    const QJsonObject result = QJsonDocument::fromJson(events_.last().mid(5).toUtf8()).object();
    return qMakePair(result.value(u"message").toString(), result.value(u"status").toString());
  }

  QString documents(const QString& name) const { return folder_.filePath(s("documents/") + name); }

  // Kept as a member so that a test can change one collaborator, such as a time bound, and hand
  // the whole set to the router again.
  MdmCommandRouter::Collaborators collaborators_;
  QStringList events_;
};

// Commands are matched without regard to case or surrounding blanks, but the result repeats the
// name as it was sent: " PING " is answered as "PING". A missing or empty id means no
// acknowledgement and a result for 0, a batch id appears in both frames, and a blank command
// produces nothing even when it has an id.
TEST_F(MdmCommandRouterTest, AcknowledgesRunsAndReports) {
  struct Case {
    const char* command;
    std::optional<QString> id;
    std::optional<QString> batch;
    QStringList expected;
  };
  // The server reads both frames with their keys in this order.
  const QList<Case> cases = {
      {" PING ", s("7"), {}, {s(R"(send {"mdm_ack":7})"),
                              s(R"(send {"mdm_result":7,"command":"PING","status":"success","message":"pong"})")}},
      {"ping", s("cmd-42"), s("b7"),
       {s(R"(send {"mdm_ack":42,"batch_id":"b7"})"),
        s(R"(send {"mdm_result":42,"batch_id":"b7","command":"ping","status":"success","message":"pong"})")}},
      {"ping", s("abc"), {}, {s(R"(send {"mdm_ack":"abc"})"),
                              s(R"(send {"mdm_result":"abc","command":"ping","status":"success","message":"pong"})")}},
      {"ping", {}, {}, {s(R"(send {"mdm_result":0,"command":"ping","status":"success","message":"pong"})")}},
      {"set_kiosk_mode", s("3"), {},
       {s(R"(send {"mdm_ack":3})"),
        s(R"(send {"mdm_result":3,"command":"set_kiosk_mode","status":"failed","message":"kiosk command unsupported on this platform"})")}},
      {"Enter_Kiosk", s(""), {},
       {s(R"(send {"mdm_result":0,"command":"Enter_Kiosk","status":"failed","message":"kiosk command unsupported on this platform"})")}},
      {"reboot", s("4"), {},
       {s(R"(send {"mdm_ack":4})"),
        s(R"(send {"mdm_result":4,"command":"reboot","status":"failed","message":"command \"reboot\" unsupported on this platform"})")}},
      {"install_app", s("5"), {},
       {s(R"(send {"mdm_ack":5})"),
        s(R"(send {"mdm_result":5,"command":"install_app","status":"failed","message":"install_app requires Android"})")}},
      // The message names the command in lower case.
      {"Update_App", s("8"), {},
       {s(R"(send {"mdm_ack":8})"),
        s(R"(send {"mdm_result":8,"command":"Update_App","status":"failed","message":"update_app requires Android"})")}},
      {"   ", s("6"), {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(handle(c.command, c.id, c.batch), c.expected) << c.command;
}

// The list fixes the order: acknowledgement, result, then the reset. The result says "initiated"
// because it leaves before the outcome is known, so a reset that fails later sends the same two
// frames.
TEST_F(MdmCommandRouterTest, ResetDataAnswersBeforeTheResetStarts) {
  EXPECT_EQ(handle("reset_data", s("9")),
            QStringList({s(R"(send {"mdm_ack":9})"),
                         s(R"(send {"mdm_result":9,"command":"reset_data","status":"success","message":"reset initiated"})"),
                         s("reset")}));
}

// The console lines of what this platform cannot do, as the device-management team greps them.
TEST_F(MdmCommandRouterTest, WhatThisPlatformCannotDoIsPrintedInTheConsolesWords) {
  keltrin::testing::LogCapture log(s("keltrin.app.mdm.router"));
  handle("enter_kiosk", s("3"));
  EXPECT_EQ(log.linesStartingWith(
                    s(R"([MDM Router] Command "enter_kiosk" received on non-Android: kiosk command unsupported on this platform)"))
                .size(),
            1)
      << log.lines.join(u'\n').toStdString();

  collaborators_.resetDataCore = []() -> QCoro::Task<void> {
    // The co_return below is never reached, but it makes the lambda a coroutine. The exception is
    // then stored in the task and surfaces where the router awaits it, instead of leaving the call
    // itself.
    throw std::runtime_error("disk full");
    co_return;
  };
  MdmCommandRouter::instance().setCollaborators(collaborators_);
  // A reader at work: a reset that failed left its data, profile and server as they were, so it
  // stays on its page rather than asking to be set up anew. Both pages stand for themselves here.
  QStringList registered;
  for (const QString& screen : {s("EntryExitPage"), s("ReaderSetupPage")}) {
    // A page that is already registered is kept; only those added here are noted for removal.
    if (Navigator::screenComponent(screen)) continue;
    Navigator::registerScreen(screen, QUrl(s("qrc:/test/") + screen + s(".qml")));
    registered << screen;
  }
  const auto unregister = qScopeGuard([&registered] {
    for (const QString& screen : registered) Navigator::unregisterScreen(screen);
  });
  // The reader starts on a working page, so a wrong move to setup would show in the route stack at
  // the end.
  ASSERT_TRUE(Navigator::instance().resetTo(s("/mode/entry_exit")));
  EXPECT_EQ(handle("reset_data", s("9")),
            QStringList({s(R"(send {"mdm_ack":9})"),
                         s(R"(send {"mdm_result":9,"command":"reset_data","status":"success","message":"reset initiated"})")}));
  // The failure is visible only in the log; the frames compared above are those of a reset that
  // worked.
  EXPECT_EQ(log.linesStartingWith(s("[MDM Router] Non-Android reset_data failed: disk full")).size(), 1)
      << log.lines.join(u'\n').toStdString();
  EXPECT_EQ(Navigator::instance().routeStack().join(u' ').toStdString(), "/mode/entry_exit");
}

TEST_F(MdmCommandRouterTest, SignedFileAddressIsTheOneTheServerChecks) {
  const std::optional<QUrl> address = MdmCommandRouter::buildSignedManagedDeviceUri(s("17"));
  ASSERT_TRUE(address);
  // The signature covers path and query without scheme, host or port, and the digest is appended
  // afterwards as one more parameter. The parameters' order belongs to the signed text, so
  // swapping id and reader_id would give a different digest.
  const QString signedText = s("/managed-devices/file?id=17&reader_id=5");
  EXPECT_EQ(address->toString(QUrl::FullyEncoded), sim_.baseUrl() + signedText + s("&credential=") +
                                                       wire::encodeFormValue(sim_.formDigest(signedText)));

  // An id of -1 means the server has not assigned one, and the GUID then identifies the reader.
  run(ServerDetails::instance().setServerDeviceId(-1));
  const QString byGuid = s("/managed-devices/file?id=17&reader_guid=G1");
  EXPECT_EQ(MdmCommandRouter::buildSignedManagedDeviceUri(s("17"))->toString(QUrl::FullyEncoded),
            sim_.baseUrl() + byGuid + s("&credential=") + wire::encodeFormValue(sim_.formDigest(byGuid)));
  // With neither id nor GUID the file id alone is signed.
  run(ServerDetails::instance().setServerDeviceGUID(QString()));
  EXPECT_EQ(MdmCommandRouter::buildSignedManagedDeviceUri(s("17"))->toString(QUrl::FullyEncoded),
            sim_.baseUrl() + s("/managed-devices/file?id=17&credential=") +
                wire::encodeFormValue(sim_.formDigest(s("/managed-devices/file?id=17"))));

  // With this setting on, the digest is kept out of the address.
  run(prefs().setBool(s("send_only_sha256_credential"), true));
  EXPECT_FALSE(MdmCommandRouter::buildSignedManagedDeviceUri(s("17"))->toString().contains(u"credential="));
  // Without a configured server there is no address to build, which shows as an empty optional and
  // not as an empty URL.
  run(ServerDetails::instance().clear());
  EXPECT_FALSE(MdmCommandRouter::buildSignedManagedDeviceUri(s("17")).has_value());
}

TEST_F(MdmCommandRouterTest, DownloadsAServerFileWithTheReadersCredentials) {
  const QByteArray content(70000, 'k');
  files_->addFile(s("17"), s("report.pdf"), content);
  const auto [message, status] = download(s(R"({"file_id":17,"mime_type":"application/pdf"})"));
  EXPECT_EQ(status, s("success")) << message.toStdString();
  // The name comes from the last part of the address, /managed-devices/file, because the command
  // gives none; the server's own name report.pdf is not used.
  EXPECT_EQ(message, s("downloaded 70000 bytes to ") + documents(s("file")));
  QFile stored(documents(s("file")));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), content);
  EXPECT_EQ(QDir(folder_.filePath(s("documents"))).entryList(QDir::Files), QStringList{s("file")}) << "no leftovers";

  const auto record = files_->records().last();
  // The digest travels twice, in the address and in a header, and the server checks both.
  EXPECT_TRUE(record.formDigestValid);
  EXPECT_TRUE(record.headerDigestValid);
  EXPECT_EQ(record.request.header("reader_id"), "5");
  EXPECT_EQ(record.request.header("reader_guid"), "G1");
  EXPECT_EQ(record.request.header("User-Agent"), "KTR-Vane-MDM/1.0");
  EXPECT_EQ(record.request.header("Accept"), "application/pdf, */*");
  // Asking for "identity" also stops Qt from requesting compression by itself and unpacking the
  // answer before the router sees it.
  EXPECT_EQ(record.request.header("Accept-Encoding"), "identity") << "the file is asked for as it is";

  // By GUID, under its own name, with only the header digest.
  run(ServerDetails::instance().setServerDeviceId(-1));
  run(prefs().setBool(s("send_only_sha256_credential"), true));
  // The file may be named by "id" as text as well as by "file_id" as a number.
  EXPECT_EQ(download(s(R"({"id":"17","file_name":"a/b:c?.txt"})")).second, s("success"));
  EXPECT_TRUE(QFile::exists(documents(s("a_b_c_.txt"))));
  const auto byGuid = files_->records().last();
  // The address carries no digest now, so the header digest has to be valid on its own for the
  // server to accept the request.
  EXPECT_FALSE(byGuid.formDigestPresent);
  EXPECT_TRUE(byGuid.headerDigestValid);
  EXPECT_EQ(byGuid.signedText, s("/managed-devices/file?id=17&reader_guid=G1"));
}

TEST_F(MdmCommandRouterTest, RefusedAndBrokenDownloadsSayWhy) {
  EXPECT_EQ(download(s(R"({"file_id":404})")), qMakePair(s("download_file failed: Exception: HTTP 404: not found"), s("failed")));
  // An empty object and missing parameters end in the same message.
  EXPECT_EQ(download(s("{}")), qMakePair(s("download_file: no url"), s("failed")));
  EXPECT_EQ(download(QString()), qMakePair(s("download_file: no url"), s("failed")));
  EXPECT_EQ(download(s(R"({"url":"ftp://127.0.0.1/x"})")),
            qMakePair(s("download_file: url must be http or https"), s("failed")));
  // Text that does not parse as an address has no http or https scheme either, so it gets the same
  // refusal as ftp.
  EXPECT_EQ(download(s(R"({"url":"::not an address"})")),
            qMakePair(s("download_file: url must be http or https"), s("failed")));

  // A long error body is cut once 2 KiB have arrived.
  keltrin::sim::SimReply big;
  big.status = 500;
  // The body is about a hundred times the 2048 bytes kept. Data arrives in pieces of varying size,
  // so the length of the quoted text is only bounded from both sides below, not fixed.
  big.body = QByteArray(200000, 'e');
  sim_.script(s("/big"), big);
  const auto [message, status] = download(s(R"({"url":")") + sim_.baseUrl() + s(R"(/big"})"));
  EXPECT_EQ(status, s("failed"));
  const QString prefix = s("download_file failed: Exception: HTTP 500: ");
  // An ASSERT, because the size checks below subtract the prefix and would mean nothing without
  // it.
  ASSERT_TRUE(message.startsWith(prefix)) << message.left(80).toStdString();
  EXPECT_GE(message.size() - prefix.size(), 2048);
  EXPECT_LT(message.size() - prefix.size(), 200000);
  EXPECT_TRUE(QDir(folder_.filePath(s("documents"))).entryList(QDir::Files).isEmpty()) << "nothing kept of a failure";
}

TEST_F(MdmCommandRouterTest, AnotherHostGetsNoCredentialsAndNoRedirectLeavesTheServer) {
  keltrin::sim::SimServer other;
  ASSERT_TRUE(other.start({}));
  other.route("GET", s("/doc.txt"), [](const keltrin::sim::SimRequest&) {
    keltrin::sim::SimReply reply;
    reply.body = "hello";
    return reply;
  });
  const auto [message, status] = download(s(R"({"url":")") + other.baseUrl() + s(R"(/doc.txt"})"));
  EXPECT_EQ(status, s("success")) << message.toStdString();
  ASSERT_EQ(other.requests(s("/doc.txt")).size(), 1);
  const auto request = other.requests(s("/doc.txt")).first();
  // The three headers that identify the reader stay away from a foreign server, while the
  // User-Agent is sent to it as well.
  EXPECT_FALSE(request.hasHeader("credential_2"));
  EXPECT_FALSE(request.hasHeader("reader_id"));
  EXPECT_FALSE(request.hasHeader("reader_guid"));
  EXPECT_EQ(request.header("User-Agent"), "KTR-Vane-MDM/1.0");

  // The configured server sends the reader elsewhere: not followed.
  sim_.script(s("/moved"), keltrin::sim::ManagedFilesEndpoint::redirect(other.baseUrl() + s("/doc.txt")));
  const auto moved = download(s(R"({"url":")") + sim_.baseUrl() + s(R"(/moved"})"));
  EXPECT_EQ(moved.second, s("failed"));
  EXPECT_TRUE(moved.first.startsWith(s("download_file failed: Exception: HTTP 302"))) << moved.first.toStdString();
  // The one request still comes from the direct download above, so the redirect added none.
  EXPECT_EQ(other.requests(s("/doc.txt")).size(), 1);
}

TEST_F(MdmCommandRouterTest, AnotherNameForTheServersAddressGetsNoCredentials) {
  sim_.route("GET", s("/doc.txt"), [](const keltrin::sim::SimRequest&) {
    keltrin::sim::SimReply reply;
    reply.body = "hello";
    return reply;
  });
  // The same scheme and port, the same machine, another host name: not the configured server.
  const QString port = QString::number(sim_.port());
  ASSERT_EQ(download(s(R"({"url":"http://localhost:)") + port + s(R"(/doc.txt"})")).second, s("success"));
  const auto elsewhere = sim_.requests(s("/doc.txt")).last();
  EXPECT_FALSE(elsewhere.hasHeader("credential_2"));
  EXPECT_FALSE(elsewhere.hasHeader("reader_id"));
  EXPECT_FALSE(elsewhere.hasHeader("reader_guid"));

  // The counter-check: same port, path and server, but the configured host name, and the headers
  // are there. Their absence above is thus due to the name alone.
  ASSERT_EQ(download(s(R"({"url":"http://127.0.0.1:)") + port + s(R"(/doc.txt"})")).second, s("success"));
  const auto configured = sim_.requests(s("/doc.txt")).last();
  EXPECT_TRUE(configured.hasHeader("credential_2"));
  EXPECT_EQ(configured.header("reader_id"), "5");
  EXPECT_EQ(configured.header("reader_guid"), "G1");
}

TEST_F(MdmCommandRouterTest, TheCommandsHeadersAreAddedBesideTheReadersOwn) {
  sim_.route("GET", s("/doc.txt"), [](const keltrin::sim::SimRequest&) {
    keltrin::sim::SimReply reply;
    reply.body = "hello";
    return reply;
  });
  const auto [message, status] = download(s(R"({"url":")") + sim_.baseUrl() +
                                          s(R"(/doc.txt","headers":{"user-agent":"probe/2","X-Trace":"t 1","X-Tab":"a\tb"}})"));
  ASSERT_EQ(status, s("success")) << message.toStdString();
  const auto request = sim_.requests(s("/doc.txt")).last();
  // Header names ignore case in HTTP, so the command's "user-agent" meets the reader's own; its
  // value is appended after a comma and replaces nothing.
  EXPECT_EQ(request.header("User-Agent"), "KTR-Vane-MDM/1.0, probe/2");
  EXPECT_EQ(request.header("X-Trace"), "t 1");
  // The one control character HTTP allows in a value.
  EXPECT_EQ(request.header("X-Tab"), "a\tb");
  EXPECT_EQ(request.header("reader_id"), "5");
}

TEST_F(MdmCommandRouterTest, AHeaderThatCouldWriteItsOwnRequestIsRefusedBeforeAnythingIsSent) {
  // The message names the header but does not repeat the refused value. For a bad name, the text
  // below does not even quote the name, which may itself hold a line break.
  const QString valueRefused = s("download_file failed: header \"X-A\" refused: control characters are not allowed in a header");
  const QString nameRefused = s("download_file failed: header refused: its name is not a token");
  // These names are consumed one by one while the cases run, so they must be added in the same
  // order as their cases.
  QStringList framing;  // names whose cases follow those below, in order
  // The backslash sequences stand in raw strings and are JSON escapes: they turn into real control
  // characters only when the router parses the parameters, as they would in a command from the
  // server. Besides the ASCII controls, the list covers DEL, U+0080 to U+009F and the two Unicode
  // line separators.
  QList<QPair<const char*, QString>> cases = {
      {R"({"X-A":"1\r\n\r\nPOST /smuggled HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"})", valueRefused},
      {R"({"X-A":"1\nX-B: 2"})", valueRefused},
      {R"({"X-A":"1\rX-B: 2"})", valueRefused},
      {R"({"X-A":"a\u0000b"})", valueRefused},
      {R"({"X-A":"a\u000bb"})", valueRefused},
      {R"({"X-A":"a\u000cb"})", valueRefused},
      {R"({"X-A":"a\u007fb"})", valueRefused},
      {R"({"X-A":"a\u0001b"})", valueRefused},
      {R"({"X-A":"a\u001bb"})", valueRefused},
      {R"({"X-A":"a\u0080b"})", valueRefused},
      {R"({"X-A":"a\u0085b"})", valueRefused},
      {R"({"X-A":"a\u009fb"})", valueRefused},
      {R"({"X-A":"1\u2028X-B: 2"})", valueRefused},
      {R"({"X-A":"1\u2029X-B: 2"})", valueRefused},
      {R"({"X-A\r\nX-B":"1"})", nameRefused},
      {R"({"X A":"1"})", nameRefused},
      {R"({"X:A":"1"})", nameRefused},
      {R"({"":"1"})", nameRefused},
      {R"({"X\u0000A":"1"})", nameRefused},
  };
  // Names that decide how the request is framed, which connection it rides or where it goes: a
  // length with no body behind it would have the next request on the connection read as its body.
  for (const char* name : {"Content-Length", "transfer-encoding", "Host", "CONNECTION", "Keep-Alive", "TE", "Trailer",
                           "Upgrade", "Proxy-Authorization", "proxy-connection"}) {
    const QString text = QString::fromLatin1(name);
    // A null first member marks a case whose header is built from the next name in `framing`.
    cases.append({nullptr, s("download_file failed: header \"") + text +
                               s("\" refused: it decides how the request is framed or routed")});
    framing.append(text);
  }
  for (const auto& [given, expected] : cases) {
    // Each of these names is sent with the value "0", which is harmless in itself, so the refusal
    // is due to the name.
    const QString headers = given ? s(given) : s(R"({")") + framing.takeFirst() + s(R"(":"0"})");
    // Cleared per case, so that an empty list afterwards speaks for this header only.
    sim_.clearRequests();
    const auto outcome = download(s(R"({"url":")") + sim_.baseUrl() + s(R"(/doc.txt","headers":)") + headers + u'}');
    EXPECT_EQ(outcome, qMakePair(expected, s("failed"))) << headers.toStdString();
    EXPECT_TRUE(sim_.requests().isEmpty()) << headers.toStdString() << ": something reached the server";
  }
  EXPECT_TRUE(QDir(folder_.filePath(s("documents"))).entryList(QDir::Files).isEmpty());
}

// A server on 127.0.0.1 that answers a request with `head` and then a body of `bodyBytes` bytes
// (and closes), or one without end (-1: 32 MiB, a hundred times what a test lets in, then it
// closes, so a client without a bound finishes), written as fast as the client takes it. It can
// send a body of its own instead, fall silent after the body with the connection open, or send
// one byte at a time.
class FileServer {
 public:
  // A negative count turns into 32 << 20 = 33554432 bytes.
  FileServer(QByteArray head, qint64 bodyBytes) : head_(std::move(head)), bodyBytes_(bodyBytes < 0 ? 32 << 20 : bodyBytes) {
    // Port 0 lets the system pick a free one, which url() then reads back.
    EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] {
      QTcpSocket* socket = listener_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { closed_ = true; });
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        socket->readAll();
        // A request may arrive in several pieces, each with its own readyRead, but the head must
        // be written once. The flag is never reset, so one server object answers a single download
        // and the tests create a new one per case.
        if (started_) return;
        started_ = true;
        socket->write(head_);
        // Has an effect here only when the head is empty; otherwise bytes are still waiting to go
        // out, and the bytesWritten signal calls it again later.
        more(socket);
      });
      // Each piece that has gone out asks for the next, which ties the server's pace to the
      // client's.
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { more(socket); });
    });
  }

  QString url() const { return QStringLiteral("http://127.0.0.1:%1/file.bin").arg(listener_.serverPort()); }
  // The client let go of the connection.
  bool closed() const { return closed_; }

  void setBody(QByteArray body) {
    body_ = std::move(body);
    // Replaces the count given to the constructor, which is why callers can pass 0 there.
    bodyBytes_ = body_.size();
  }
  // Nothing more after the body, and the connection stays open.
  void stallAtEnd() { stall_ = true; }
  // One byte every `ms` milliseconds.
  void trickle(int ms) { trickleMs_ = ms; }

 private:
  void more(QTcpSocket* socket) {
    // Nothing is added while earlier bytes still wait, so at most one piece is queued however
    // slowly the client reads.
    if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState) return;
    if (sent_ >= bodyBytes_) {
      // Closing is what ends a body sent without a Content-Length; with stall_ set, that end never
      // comes.
      if (!stall_) socket->disconnectFromHost();
      return;
    }
    if (trickleMs_ > 0) {
      // The socket is the timer's context, so the callback is dropped if the socket is destroyed
      // first. The state is checked again inside because the client may have left during the wait.
      QTimer::singleShot(trickleMs_, socket, [this, socket] {
        if (socket->state() != QAbstractSocket::ConnectedState) return;
        socket->write(body_.isEmpty() ? QByteArray(1, 'z') : body_.mid(sent_, 1));
        ++sent_;
      });
      return;
    }
    // A body of 262145 bytes goes out as four pieces of 65536 and a last one of 1.
    const qint64 piece = std::min<qint64>(64 * 1024, bodyBytes_ - sent_);
    // Without a body of its own the server fills in the letter z.
    socket->write(body_.isEmpty() ? QByteArray(piece, 'z') : body_.mid(sent_, piece));
    sent_ += piece;
  }

  QTcpServer listener_;
  QByteArray head_;
  qint64 bodyBytes_;
  QByteArray body_;
  qint64 sent_ = 0;
  bool stall_ = false;
  int trickleMs_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

// A body that never ends, or one announced past the bound, is refused at the bound with a line on
// the console, the connection given up and nothing left in the documents folder; a file of exactly
// the bound arrives.
TEST_F(MdmCommandRouterTest, ADownloadPastTheBoundIsRefusedAndLeavesNothing) {
  // 256 * 1024 = 262144, the number that the refusal and the log line quote.
  const qint64 bound = 256 * 1024;
  collaborators_.maxDownloadBytes = bound;
  MdmCommandRouter::instance().setCollaborators(collaborators_);
  const QString refused = s("download_file failed: the file is larger than 262144 bytes, the most a download may hold");
  // The cases reach the bound in different ways: by counting what arrives when no length is given,
  // and with an announced length far beyond it. Sizes of 262145 and 262144 pin the edge: the bound
  // itself is still allowed.
  const struct Case {
    const char* name;
    QByteArray head;
    qint64 bodyBytes;
    bool arrives;
  } cases[] = {
      {"a body without end", "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", -1, false},
      {"ten gibibytes announced", "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", -1, false},
      {"one byte past the bound", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", bound + 1, false},
      {"exactly the bound", "HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n", bound, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, since a server object answers only once.
    FileServer server(c.head, c.bodyBytes);
    keltrin::testing::LogCapture log(s("keltrin.app.mdm.router"));
    const auto [message, status] = download(s(R"({"url":")") + server.url() + s(R"("})"));
    const QStringList kept = QDir(folder_.filePath(s("documents"))).entryList(QDir::Files);
    if (c.arrives) {
      EXPECT_EQ(status, s("success")) << message.toStdString();
      EXPECT_EQ(QFileInfo(documents(s("file.bin"))).size(), bound);
      QFile::remove(documents(s("file.bin")));
      continue;
    }
    EXPECT_EQ(qMakePair(message, status), qMakePair(refused, s("failed")));
    EXPECT_EQ(log.linesStartingWith(s("[MDM Router] Download refused: the file is larger than 262144 bytes")).size(), 1);
    EXPECT_TRUE(kept.isEmpty()) << kept.join(u' ').toStdString();
    // The server's view of the connection shows that the client really let go, instead of
    // reporting the failure and reading on.
    EXPECT_TRUE(keltrin::testing::spinUntil([&server] { return server.closed(); }, 5000)) << "the download goes on";
  }
}

TEST_F(MdmCommandRouterTest, AFileNameHoldingANulIsRefused) {
  sim_.route("GET", s("/x"), [](const keltrin::sim::SimRequest&) {
    keltrin::sim::SimReply reply;
    reply.body = "hello";
    return reply;
  });
  const QString refused = s("download_file failed: file name refused: NUL is not allowed in a file name");
  // The NUL comes once from a JSON escape in file_name and once from %00 in the address, which is
  // decoded when the name is taken from it. Other control characters are merely removed from a
  // name, but a NUL refuses the download.
  const QStringList cases = {s(R"({"url":")") + sim_.baseUrl() + s(R"(/x","file_name":"a\u0000b.txt"})"),
                             s(R"({"url":")") + sim_.baseUrl() + s(R"(/x%00y.txt"})")};
  for (const QString& parameters : cases) {
    EXPECT_EQ(download(parameters), qMakePair(refused, s("failed"))) << parameters.toStdString();
  }
  EXPECT_TRUE(QDir(folder_.filePath(s("documents"))).entryList(QDir::Files).isEmpty());
}

// `data` as a gzip stream (RFC 1952): the deflate stream zlib writes inside qCompress's framing,
// between gzip's own header and trailer.
QByteArray gzip(const QByteArray& data) {
  const QByteArray zlib = qCompress(data, 9);  // 4 bytes of length, 2 of header, ..., 4 of Adler-32
  // gzip's trailer needs the CRC-32 of the uncompressed data, which zlib's stream does not
  // contain, so it is computed here bit by bit, starting from all ones and inverted at the end.
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : data) {
    crc ^= quint8(byte);
    // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  // gzip stores its trailer numbers lowest byte first: 0x01020304 becomes 04 03 02 01.
  const auto littleEndian = [](quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  // The length 10 is given because the header contains zero bytes, at which a plain C string would
  // end. mid(6, size - 10) skips the 4 + 2 leading bytes and leaves out the 4 of the Adler-32 at
  // the end.
  return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10) + zlib.mid(6, zlib.size() - 10) +
         littleEndian(crc) + littleEndian(quint32(data.size()));
}

// The reader asks for the file as it is and saves what the server sends as it came: a compressed
// answer, asked for or not, decodable or not, is kept compressed and ends at once, however large
// it would unpack (20 MiB of zeros is about 20 KB on the wire).
TEST_F(MdmCommandRouterTest, ACompressedAnswerIsSavedAsItCameAndEnds) {
  const QByteArray zeros = gzip(QByteArray(20 << 20, '\0'));
  // Makes sure the data really is small on the wire, without which the cases below would prove
  // nothing about unpacking.
  ASSERT_LT(zeros.size(), 100 * 1024);
  // The end of the body is marked by a length in some cases and by closing in others, as the two
  // take different ways to completion. The deflate body is qCompress's output without its 4
  // leading length bytes, which leaves the zlib stream that HTTP means by deflate.
  const struct Case {
    const char* name;
    QByteArray head;
    QByteArray body;
  } cases[] = {
      {"20 MiB of zeros, gzip, announced",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(zeros.size()) + "\r\n\r\n", zeros},
      {"20 MiB of zeros, gzip, to the close", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n", zeros},
      {"a body that is no gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 15\r\n\r\n", "not gzip at all"},
      {"deflate", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nConnection: close\r\n\r\n",
       qCompress(QByteArray(20 << 20, '\0'), 9).mid(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server(c.head, 0);
    server.setBody(c.body);
    // 20 s is a limit for the test itself, so a download that hangs fails here instead of blocking
    // the suite.
    const auto outcome = downloadWithin(s(R"({"url":")") + server.url() + s(R"("})"), 20000);
    ASSERT_TRUE(outcome) << "the download did not end";
    // The reported count is the size on the wire, for instance 15 for "not gzip at all", and not
    // what unpacking would give.
    EXPECT_EQ(*outcome, qMakePair(QString(s("downloaded ") + QString::number(c.body.size()) + s(" bytes to ") + documents(s("file.bin"))),
                                  s("success")));
    QFile saved(documents(s("file.bin")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole binary content.
    EXPECT_TRUE(saved.readAll() == c.body) << "not saved as it came";
    saved.close();
    // The next case saves under the same name, so this file has to be gone before it.
    QFile::remove(documents(s("file.bin")));
  }
}

// A server that falls silent (before its answer or in the middle of the body) or sends a byte at
// a time ends the download at its time bounds with the reason, the connection given up and
// nothing kept.
TEST_F(MdmCommandRouterTest, ADownloadEndsAtItsTimeBoundsWhateverTheServerDoes) {
  using std::chrono::milliseconds;
  // 1.5 seconds is the idle bound of 1500 ms set in the cases, and 2.5 seconds below is the
  // overall limit of 2500 ms.
  const QString silent = s("download_file failed: the server sent nothing for 1.5 seconds");
  const QString slow = s("download_file failed: the download took longer than 2.5 seconds, the most a download may take");
  // The bound a case does not meet is far off, so a busy machine cannot trip it instead.
  const struct Case {
    const char* name;
    QByteArray head;
    qint64 bodyBytes;
    int trickleMs;
    milliseconds idle;
    milliseconds limit;
    QString expected;
  } cases[] = {
      {"silent after half the body", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n", 100000, 0, milliseconds(1500),
       milliseconds(60000), silent},
      {"silent after the head, no length", "HTTP/1.1 200 OK\r\n\r\n", 0, 0, milliseconds(1500), milliseconds(60000), silent},
      {"no answer at all", "", 0, 0, milliseconds(1500), milliseconds(60000), silent},
      {"a byte every 50 ms", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n", 200000, 50, milliseconds(60000),
       milliseconds(2500), slow},
  };
  // At one byte every 50 ms the last case would need 200000 * 0.05 s = 10000 s, and it is never
  // silent for long, so only the overall limit can end it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collaborators_.downloadIdleTimeout = c.idle;
    collaborators_.downloadTimeLimit = c.limit;
    // The bounds differ per case and reach the router only by handing the collaborators over
    // again.
    MdmCommandRouter::instance().setCollaborators(collaborators_);
    FileServer server(c.head, c.bodyBytes);
    // Without this the server would close after its bytes, and for the answer without a length a
    // close means a complete file, not silence.
    server.stallAtEnd();
    server.trickle(c.trickleMs);
    keltrin::testing::LogCapture log(s("keltrin.app.mdm.router"));
    // 30 s lies well above the bound a case should meet and below the 60 s of the other, so ending
    // at the wrong bound fails here.
    const auto outcome = downloadWithin(s(R"({"url":")") + server.url() + s(R"("})"), 30000);
    ASSERT_TRUE(outcome) << "the download did not end";
    EXPECT_EQ(*outcome, qMakePair(c.expected, s("failed")));
    // mid(22) cuts off "download_file failed: ", which is 22 characters long; the log gives the
    // same reason behind its own prefix.
    EXPECT_EQ(log.linesStartingWith(s("[MDM Router] Download stopped: ") + c.expected.mid(22)).size(), 1);
    EXPECT_TRUE(QDir(folder_.filePath(s("documents"))).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(keltrin::testing::spinUntil([&server] { return server.closed(); }, 5000)) << "the download goes on";
  }
}

// A name from the address or from the command loses its control characters before it is saved,
// and the result the server reads names the file as saved, with no line break of the name's.
TEST_F(MdmCommandRouterTest, ControlCharactersLeaveTheSavedNameAndTheResult) {
  // PORT is a placeholder, since the server's port is known only once it listens. In the first
  // case the name is the last part of the address after decoding: the line breaks vanish, each
  // colon becomes an underscore and the blanks stay, which gives "firstContent-Length_ 40X_ y".
  const struct Case {
    QString parameters;
    QString saved;
  } cases[] = {
      {s(R"({"url":"http://127.0.0.1:PORT/documents/first%0D%0AContent-Length:%2040%0D%0AX:%20y"})"),
       s("firstContent-Length_ 40X_ y")},
      {s(R"({"url":"http://127.0.0.1:PORT/x","file_name":"a\nb"})"), s("ab")},
      {s(R"({"url":"http://127.0.0.1:PORT/x","file_name":"r\u000b\u007fe\u0085.txt"})"), s("re.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved.toStdString());
    FileServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 5);
    const QString port = QUrl(server.url()).authority().section(u':', 1);
    const auto [message, status] = download(QString(c.parameters).replace(s("PORT"), port));
    EXPECT_EQ(qMakePair(message, status), qMakePair(QString(s("downloaded 5 bytes to ") + documents(c.saved)), s("success")));
    EXPECT_EQ(QDir(folder_.filePath(s("documents"))).entryList(QDir::Files), QStringList{c.saved});
    // Removed so that the folder listing of the next case again holds a single name.
    QFile::remove(documents(c.saved));
  }
}

}  // namespace
}  // namespace ktr
