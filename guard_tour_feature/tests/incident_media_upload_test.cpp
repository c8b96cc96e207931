// The outbox worker and the media upload protocol against the server simulator on 127.0.0.1:
// one request up to 5 MiB, resumable chunks above, and what each failure does to the row.

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "guard_tour_feature/data/adapters/ktr_network_adapter.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/presentation/media_upload_status_banner_state.h"
#include "guard_tour_feature/services/incident_media_outbox_worker.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "guard_tour_feature/testing/memory_guard_tour_preferences.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/media_upload_endpoints.h"
#include "tools/testing/log_capture.h"

namespace gt {
namespace {

using keltrin::sim::MediaUploadEndpoints;
using Kind = MediaUploadEndpoints::Kind;
using Failure = MediaUploadEndpoints::Failure;
using ktr::testing::run;

using gt::s;

// Taken from the worker's configuration, but the tests also count on the threshold being ten
// chunks: a file just above it makes eleven. Changing either value means revisiting those literal
// counts.
constexpr qint64 kChunk = OutboxWorkerConfig::chunkSizeBytes;
constexpr qint64 kThreshold = OutboxWorkerConfig::chunkThresholdBytes;

// Bytes that differ from chunk to chunk, so a chunk sent twice or out of order shows.
QByteArray pattern(qint64 size) {
  // Left uninitialized because the loop writes every byte.
  QByteArray bytes(size, Qt::Uninitialized);
  // i * 7 alone repeats every 256 bytes, which would make whole chunks identical. Adding i / 4096
  // shifts the values: a byte at the start of chunk 1 is 128 above the one at the start of chunk
  // 0, so neighbouring chunks differ.
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return bytes;
}

class MediaUploadTest : public testing::GuardTourDatabaseTest {
 protected:
  // Order matters. The singletons are reset before they are given collaborators, the digest prefix
  // is set before the simulator is started with the same value, and the server address is stored
  // after the start because the port is known only then.
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    ASSERT_TRUE(folder_.isValid());
    resetServices();
    ktr::BuildSecrets secrets = ktr::BuildSecrets::current();
    // Replaces just the digest prefix in the current secrets. The simulator is given the same
    // prefix and credential, so it can check the digests the client computes.
    secrets.digestPrefix = QString::fromLatin1(ktr::testing::kTestDigestPrefix);
    ktr::BuildSecrets::setForTesting(secrets);
    ktr::PreferenceHelper::instance().setCollaborators({folder_.filePath(s("prefs.json")), secureStore_});
    run(ktr::ServerDetails::instance().init());
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = secrets.digestPrefix;
    options.deviceCredential = QString::fromLatin1(ktr::testing::kTestCredential);
    ASSERT_TRUE(server_.start(options));
    auto& details = ktr::ServerDetails::instance();
    run(details.setServerData(s("1.0.0"), s("guid-test"), s("127.0.0.1"), server_.port(), s("http"), true));
    run(details.setDeviceCredential(QString::fromLatin1(ktr::testing::kTestCredential)));
    // This id comes back in the requests: the tests expect it as reader_id "17".
    run(details.setServerDeviceId(17));
    media_outbox_folder::setDocumentsFolder(folder_.path());
  }

  void TearDown() override {
    // The worker is disposed first, while the database, the folder and the network services it
    // uses are still there.
    if (worker_) worker_->dispose();
    media_outbox_folder::setDocumentsFolder({});
    resetServices();
    GuardTourDatabaseTest::TearDown();
  }

  // These objects live as long as the process, so each test clears them both before and after
  // itself; a kept server address or preference would otherwise leak into the next one.
  static void resetServices() {
    ktr::NetworkFactory::instance().reset();
    ktr::CertPinningHelper::reset();
    ktr::ServerDetails::instance().reset();
    ktr::PreferenceHelper::instance().reset();
    ktr::ErrorReportingService::instance().reset();
  }

  // A file of `size` bytes queued through the enqueueing service, as the incident form does.
  IncidentMediaOutboxModel enqueue(qint64 size, const QString& name = s("clip.mp4")) {
    const QString source = folder_.filePath(s("source-") + name);
    QFile file(source);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pattern(size));
    // Closed explicitly so that the bytes are on disk before the service reads the source.
    file.close();
    IncidentMediaUploadService service(adapter(), 17, preferences_, clock_);
    const QList<IncidentMediaOutboxModel> rows =
        run(service.enqueueMedia({{name, source, std::nullopt, s("video/mp4")}}, 4242));
    EXPECT_EQ(rows.size(), 1);
    // An empty result is reported by the check above and then gives a default row, so the helper
    // can still return something.
    return rows.value(0);
  }

  // Reads the table directly by media id and so does not depend on which rows the DAO chooses to
  // list. A missing row comes back as a default model, which then fails the caller's comparisons.
  IncidentMediaOutboxModel stored(qint64 mediaSfid) {
    const GuardTourRows rows = adapter()->rawQuery("SELECT * FROM incident_media_outbox WHERE media_sfid = ?", {mediaSfid});
    return rows.isEmpty() ? IncidentMediaOutboxModel{} : IncidentMediaOutboxModel::fromJson(rows.first());
  }

  // Creates the worker on first use and afterwards returns the same one, ignoring the timeouts
  // passed. A test that wants other timeouts has to dispose and reset worker_ first.
  IncidentMediaOutboxWorker& worker(KtrGuardTourNetworkAdapter::Timeouts timeouts = {}) {
    if (!worker_) {
      adapter_ = std::make_shared<KtrGuardTourNetworkAdapter>(timeouts);
      // A random source fixed at 0.5 puts the jitter at its middle, so the first back-off is
      // exactly 10 seconds.
      worker_ = IncidentMediaOutboxWorker::create(adapter(), adapter_, clock_, [] { return 0.5; });
    }
    return *worker_;
  }

  // Runs `task` to its end, moving the fake clock over each of the worker's waits.
  void drive(QCoro::Task<void> task) {
    bool done = false;
    // The task and the flag are passed as parameters, not captured: a coroutine keeps its
    // parameters in its frame, while this lambda object is gone after the full expression.
    auto runner = [](QCoro::Task<void> inner, bool& flag) -> QCoro::Task<void> {
      co_await std::move(inner);
      flag = true;
    }(std::move(task), done);
    ASSERT_TRUE(keltrin::testing::spinUntil([&] {
      // Time moves only while something waits on the clock, two seconds at a step. A test can
      // therefore read off the clock how long the worker waited, without waiting in real time.
      if (clock_->pendingWaits() > 0) clock_->advance(std::chrono::seconds(2));
      return done;
    }));
  }

  // One cycle: the first starts the worker.
  void cycle() { drive(worker().isStopped() ? worker().start() : worker().processNow()); }

  QTemporaryDir folder_;
  std::shared_ptr<vane::MemorySecureStore> secureStore_ = std::make_shared<vane::MemorySecureStore>();
  keltrin::sim::SimServer server_;
  // Declared after the server because it is built on a reference to it.
  MediaUploadEndpoints endpoints_{server_};
  std::shared_ptr<testing::FakeGuardTourClock> clock_ =
      std::make_shared<testing::FakeGuardTourClock>(QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc()));
  testing::MemoryGuardTourPreferences preferences_;
  std::shared_ptr<KtrGuardTourNetworkAdapter> adapter_;
  // Declared last and so destroyed first, before the clock, the adapter and the server it works
  // with.
  std::shared_ptr<IncidentMediaOutboxWorker> worker_;
};

// The threshold is inclusive: exactly 5 MiB goes in one request, and one byte more makes ten full
// chunks and an eleventh of a single byte. The simulator must end up with the original bytes in
// both cases.
TEST_F(MediaUploadTest, OneRequestUpToFiveMebibytesChunksAbove) {
  struct Case {
    qint64 size;
    int singleRequests;
    QList<int> chunkIndexes;
  };
  QList<int> eleven;
  for (int i = 0; i <= 10; ++i) eleven << i;
  for (const Case& c : {Case{kThreshold, 1, {}}, Case{kThreshold + 1, 0, eleven}}) {
    SCOPED_TRACE(c.size);
    // Each case gets a new worker, whose start runs the cycle. The one from the previous case was
    // disposed at the end of the loop.
    worker_.reset();
    // The simulator keeps the uploads of both cases, so the position is noted and the earlier ones
    // are skipped below.
    const qsizetype before = endpoints_.uploads().size();
    const IncidentMediaOutboxModel row = enqueue(c.size);
    cycle();
    const QList<MediaUploadEndpoints::Upload> uploads = endpoints_.uploads().mid(before);
    int singles = 0;
    QList<int> indexes;
    QList<qsizetype> sizes;
    for (const auto& upload : uploads) {
      EXPECT_TRUE(upload.headerDigestValid);
      EXPECT_TRUE(upload.formDigestValid && upload.hasFormDigest);
      EXPECT_EQ(upload.field(s("reader_id")), s("17"));
      if (upload.kind == Kind::single) ++singles;
      if (upload.kind == Kind::chunk) {
        // A missing index becomes -1, which matches no expected list, so it shows up as a failure
        // and is not mistaken for chunk 0.
        indexes << upload.field(s("chunk_index")).value_or(s("-1")).toInt();
        sizes << upload.file.value_or(QByteArray()).size();
        EXPECT_EQ(upload.fileName, s("chunk_") + QString::number(indexes.last()));
      }
    }
    EXPECT_EQ(singles, c.singleRequests);
    EXPECT_EQ(indexes, c.chunkIndexes);
    if (!sizes.isEmpty()) {
      EXPECT_EQ(sizes.first(), kChunk);
      EXPECT_EQ(sizes.last(), 1);
    }
    ASSERT_FALSE(endpoints_.stored().isEmpty());
    EXPECT_EQ(endpoints_.stored().last().bytes, pattern(c.size));
    EXPECT_EQ(endpoints_.stored().last().mediaSfid, row.mediaSfid);
    const IncidentMediaOutboxModel after = stored(row.mediaSfid);
    EXPECT_EQ(after.uploadStatus, s("uploaded"));
    EXPECT_EQ(after.attemptCount, 1);
    // The worker deletes the copy in the outbox, not the source file that enqueue() wrote.
    EXPECT_FALSE(QFile::exists(row.localPath)) << "the private copy goes once the server has it";
    worker_->dispose();
  }
}

// Uses a name with a space and an umlaut, the kind of text where encoding for the signature and
// encoding for the form can drift apart. The order of the form fields is checked too.
TEST_F(MediaUploadTest, SingleRequestCarriesTheRowAndSignsItsFields) {
  const IncidentMediaOutboxModel row = enqueue(1000, s("Nacht Überfall.mp4"));
  cycle();
  const auto uploads = endpoints_.uploads(Kind::single);
  ASSERT_EQ(uploads.size(), 1);
  const auto& upload = uploads.first();
  QStringList names;
  for (const auto& field : upload.fields) names << field.first;
  EXPECT_EQ(names, (QStringList{s("reader_id"), s("incident_sfid"), s("media_sfid"), s("user_id"), s("mime_type"),
                                s("sha256"), s("file_name"), s("credential")}));
  EXPECT_EQ(upload.field(s("file_name")), s("Nacht Überfall.mp4"));
  EXPECT_EQ(upload.field(s("sha256")), row.sha256Hash);
  EXPECT_EQ(upload.fileName, QFileInfo(row.localPath).fileName());
  // After sorting, file_name comes first. The space becomes a plus sign and the umlaut its two
  // UTF-8 bytes; credential would sort earlier still, but it is left out of the payload.
  EXPECT_EQ(KtrGuardTourNetworkAdapter::buildCanonicalPayload(upload.fields).section(u'&', 0, 0),
            s("file_name=Nacht+%C3%9Cberfall.mp4"));
}

TEST_F(MediaUploadTest, CanonicalPayloadIsSortedAndFormEncoded) {
  const KtrGuardTourNetworkAdapter::Fields fields{{s("reader_id"), s("17")},     {s("incident_sfid"), s("1")},
                                                  {s("media_sfid"), s("2")},     {s("user_id"), s("17")},
                                                  {s("mime_type"), s("image/jpeg")}, {s("sha256"), s("ab")},
                                                  {s("file_name"), s("a b~é*.jpg")}, {s("credential"), s("x")}};
  // The fields are given unsorted and come out sorted by name, without credential. The tilde stays
  // as it is, the asterisk becomes %2A, and the accented letter is encoded as its UTF-8 bytes.
  EXPECT_EQ(KtrGuardTourNetworkAdapter::buildCanonicalPayload(fields),
            s("file_name=a+b~%C3%A9%2A.jpg&incident_sfid=1&media_sfid=2&mime_type=image%2Fjpeg&reader_id=17&sha256=ab&"
              "user_id=17"));
}

// With this preference set, the digest in the form is dropped while the one in the header must
// still be sent and valid, and the file is stored as usual.
TEST_F(MediaUploadTest, Sha256OnlyProfileSendsNoFormDigest) {
  run(ktr::PreferenceHelper::instance().setBool(s("send_only_sha256_credential"), true));
  enqueue(10);
  cycle();
  const auto uploads = endpoints_.uploads(Kind::single);
  ASSERT_EQ(uploads.size(), 1);
  EXPECT_FALSE(uploads.first().hasFormDigest);
  EXPECT_TRUE(uploads.first().headerDigestValid);
  EXPECT_EQ(endpoints_.stored().size(), 1);
}

TEST_F(MediaUploadTest, StoredSessionResumesAtItsChunk) {
  // 4 * 512 KiB + 10 bytes + 5 MiB is 7340042 bytes: fourteen full chunks and a last one of 10
  // bytes, so there is plenty left to send after the three sent by hand.
  const IncidentMediaOutboxModel row = enqueue(4 * kChunk + 10 + kThreshold);
  KtrGuardTourNetworkAdapter direct;
  const ChunkedUploadInitResponse init = run(direct.initChunkedUpload(row));
  ASSERT_TRUE(init.success);
  const QByteArray bytes = pattern(*row.sizeBytes);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(direct.uploadChunk(bytes.mid(i * kChunk, kChunk), i, *init.uploadSessionId)).success);
  // Puts the row into the state an interrupted process leaves: uploading, with its session and
  // three confirmed chunks. The resume index follows from the bytes: 3 * 524288 / 524288 = 3.
  IncidentMediaOutboxDao(adapter()).updateStatus(row.mediaSfid, MediaUploadStatus::uploading,
                                                 {.uploadSessionId = *init.uploadSessionId, .uploadedBytes = 3 * kChunk});
  const qsizetype before = endpoints_.uploads().size();
  cycle();  // the start recovers the row to queued with its session, then resumes it
  const auto uploads = endpoints_.uploads().mid(before);
  ASSERT_FALSE(uploads.isEmpty());
  EXPECT_EQ(uploads.first().kind, Kind::chunk);
  EXPECT_EQ(uploads.first().field(s("chunk_index")), s("3"));
  // The single init request is the one made by hand above, so the worker has reused the stored
  // session.
  EXPECT_TRUE(endpoints_.uploads(Kind::init).size() == 1) << "no second session";
  ASSERT_EQ(endpoints_.stored().size(), 1);
  EXPECT_EQ(endpoints_.stored().first().bytes, bytes);
  EXPECT_EQ(stored(row.mediaSfid).uploadStatus, s("uploaded"));
}

// A chunked upload's requests ride one kept-alive connection: a connection (and, over TLS, a
// handshake) of its own per 512 KiB chunk costs more than the chunk's bytes.
TEST_F(MediaUploadTest, ChunkedUploadKeepsOneConnection) {
  enqueue(kThreshold + 1);
  cycle();
  QList<keltrin::sim::SimRequest> requests;
  for (const auto& request : server_.requests()) {
    // Keeps just the media upload requests, since the simulator's list covers whatever else
    // reached it.
    if (request.path.startsWith(s("/incidents/upload-media"))) requests << request;
  }
  // One request opens the session, eleven carry chunks and one completes. The client's port
  // identifies the connection, so an equal port throughout means it was reused.
  ASSERT_EQ(requests.size(), 1 + 11 + 1);
  for (const auto& request : requests) EXPECT_EQ(request.peerPort, requests.first().peerPort) << request.path.toStdString();
}

// A kept connection carries only requests made under the certificate policy it was accepted
// with: with the platform's validation off, the pinned certificate; with it on, the process-wide
// override. A policy changed between two chunks is checked by a new handshake.
TEST_F(MediaUploadTest, KeptConnectionCarriesNoRequestPastAChangedPolicy) {
  // Both certificates are made for the same host, so a refusal can only come from the certificate
  // itself and not from a host name mismatch.
  const keltrin::sim::TlsIdentity identity = keltrin::sim::makeSelfSigned(s("media"), {s("127.0.0.1")});
  const keltrin::sim::TlsIdentity other = keltrin::sim::makeSelfSigned(s("other"), {s("127.0.0.1")});
  // The override is process-wide, and a failed ASSERT leaves the test early, so it is cleared by a
  // guard and not by a last statement.
  const auto restore = qScopeGuard([] { ktr::NetworkFactory::instance().setCertificateOverride({}); });
  const struct Case {
    const char* policy;
    bool validateSsl;
    // Makes `accepted` the only certificate the policy lets through.
    std::function<bool(quint16 port, const keltrin::sim::TlsIdentity& accepted)> trustOnly;
  } cases[] = {
      {"pinned certificate", false,
       [](quint16 port, const keltrin::sim::TlsIdentity& accepted) {
         // The pin belongs to one base URL, port included, and is the SHA-1 of the certificate in
         // DER form. Pinning again for the same URL changes what is accepted there.
         return run(ktr::CertPinningHelper::pin(ktr::CertPinningHelper::buildBaseUrl(s("127.0.0.1"), port),
                                                ktr::cert_utils::sha1Hex(accepted.certificate.toDer())));
       }},
      {"process-wide override", true,
       [](quint16, const keltrin::sim::TlsIdentity& accepted) {
         ktr::NetworkFactory::instance().setCertificateOverride(
             [certificate = accepted.certificate](const QSslCertificate& leaf, const QString&, int) {
               return leaf == certificate;
             });
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    keltrin::sim::SimServer tls;
    MediaUploadEndpoints media(tls);
    keltrin::sim::SimServer::Options options = server_.options();
    options.tls = identity;
    ASSERT_TRUE(tls.start(options));
    run(ktr::ServerDetails::instance().setServerData(s("1.0.0"), s("guid-test"), s("127.0.0.1"), tls.port(), s("https"),
                                                     c.validateSsl));
    ASSERT_TRUE(c.trustOnly(tls.port(), identity));
    const IncidentMediaOutboxModel row = enqueue(kThreshold + 5);
    const QByteArray bytes = pattern(*row.sizeBytes);
    KtrGuardTourNetworkAdapter network;
    const ChunkedUploadInitResponse init = run(network.initChunkedUpload(row));
    ASSERT_TRUE(init.success) << init.error.value_or(QString()).toStdString();
    const QString session = init.uploadSessionId.value_or(QString());
    ASSERT_TRUE(run(network.uploadChunk(bytes.left(kChunk), 0, session)).success);

    // The server goes on presenting its own certificate while the policy now accepts just the
    // other one. Reusing the open connection would let this chunk through; a new handshake has to
    // refuse it.
    ASSERT_TRUE(c.trustOnly(tls.port(), other));
    const ChunkUploadResponse refused = run(network.uploadChunk(bytes.mid(kChunk, kChunk), 1, session));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.statusCode, std::nullopt) << "refused at the handshake, never answered";
    EXPECT_EQ(media.uploads(Kind::chunk).size(), 1);

    ASSERT_TRUE(c.trustOnly(tls.port(), identity));
    EXPECT_TRUE(run(network.uploadChunk(bytes.mid(kChunk, kChunk), 1, session)).success);
    // The session request, chunk 0 and the accepted chunk 1. The refused try never got as far as a
    // request, so it leaves no entry.
    const QList<keltrin::sim::SimRequest> requests = tls.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].peerPort, requests[0].peerPort) << "one connection while the policy stays";
    EXPECT_NE(requests[2].peerPort, requests[0].peerPort) << "a new connection under the new policy";
  }
}

// The simulator hashes chunks as they arrive; a chunk sent again with other bytes after its first
// copy was hashed must count with the bytes kept, or a corrupted file would pass the completion.
TEST_F(MediaUploadTest, ResentChunkIsCheckedWithTheBytesKept) {
  const IncidentMediaOutboxModel row = enqueue(kThreshold + 5);
  const QByteArray bytes = pattern(*row.sizeBytes);
  KtrGuardTourNetworkAdapter network;
  const ChunkedUploadInitResponse init = run(network.initChunkedUpload(row));
  ASSERT_TRUE(init.success);
  const QString session = init.uploadSessionId.value_or(QString());
  const auto send = [&](int index, const QByteArray& chunk) { return run(network.uploadChunk(chunk, index, session)).success; };
  const auto complete = [&] { return run(network.completeChunkedUpload(QString::number(row.mediaSfid), session)); };
  // Eleven passes: the last starts at 10 * kChunk, and mid() returns the 5 bytes that remain.
  for (int index = 0; index * kChunk < bytes.size(); ++index) ASSERT_TRUE(send(index, bytes.mid(index * kChunk, kChunk)));
  QByteArray altered = bytes.left(kChunk);
  // Inverting the bits guarantees a different byte whatever was there before.
  altered[10] = static_cast<char>(~altered[10]);
  ASSERT_TRUE(send(0, altered));
  const MediaUploadResponse refused = complete();
  EXPECT_FALSE(refused.success);
  // The server compares the assembled file with the hash of the row and must refuse it, storing
  // nothing. The session survives the refusal, which is why the original chunk can be sent again
  // and the completion repeated.
  EXPECT_EQ(refused.statusCode, 422);
  EXPECT_TRUE(refused.error.value_or(QString()).contains(s("SHA-256 mismatch")));
  EXPECT_TRUE(endpoints_.stored().isEmpty());

  ASSERT_TRUE(send(0, bytes.left(kChunk)));
  EXPECT_TRUE(complete().success);
  ASSERT_EQ(endpoints_.stored().size(), 1);
  EXPECT_EQ(endpoints_.stored().first().bytes, bytes);
}

// A server error, and a proxy's page answered 200 in the server's place: neither stored the
// chunk, so each is sent again, and the file arrives whole.
TEST_F(MediaUploadTest, ChunkRetriedTwiceThenGoesOn) {
  for (const Failure failure : {Failure::serverError, Failure::htmlPage}) {
    SCOPED_TRACE(failure == Failure::htmlPage ? "a proxy's page" : "a server error");
    const IncidentMediaOutboxModel row = enqueue(kThreshold + 100);
    const qsizetype chunksBefore = endpoints_.uploads(Kind::chunk).size();
    endpoints_.failNext(Kind::chunk, failure, 2);
    const QDateTime started = clock_->nowUtc();
    cycle();
    // The fake clock moves just for the worker's waits, so its advance is their sum: two waits of
    // two seconds.
    EXPECT_EQ(clock_->nowUtc(), started.addSecs(4)) << "two waits of 2 seconds";
    EXPECT_EQ(endpoints_.uploads(Kind::chunk).size() - chunksBefore, 11 + 2);
    const IncidentMediaOutboxModel after = stored(row.mediaSfid);
    EXPECT_EQ(after.uploadStatus, s("uploaded")) << after.lastError.value_or(s("none")).toStdString();
    // Trying a chunk again is part of one upload attempt. The row's count, which leads to giving
    // up, therefore rises by one and not by three.
    EXPECT_EQ(after.attemptCount, 1);
    ASSERT_EQ(endpoints_.storedSize(row.mediaSfid), *row.sizeBytes);
    EXPECT_EQ(endpoints_.stored().last().bytes, pattern(*row.sizeBytes));
  }
}

// A server that stores what it got before it answers: an answer that comes after the idle limit
// but within the head limit is waited for, and nothing is sent twice.
TEST_F(MediaUploadTest, AnAnswerWithinTheHeadLimitIsAwaitedPastTheIdleLimit) {
  for (const Kind kind : {Kind::single, Kind::chunk}) {
    SCOPED_TRACE(kind == Kind::single ? "a whole file" : "a chunk");
    if (worker_) worker_->dispose();
    worker_.reset();
    // The answer comes after 1000 ms, five times the idle limit of 200 and well under the head
    // limits of 10000. Applying the idle limit to the wait for an answer would make the client
    // give up on a file the server has already stored.
    worker({.singleFileMs = 10000, .initMs = 10000, .chunkMs = 10000, .completeMs = 10000, .bodyIdleMs = 200});
    const IncidentMediaOutboxModel row = enqueue(kind == Kind::single ? 2000 : kThreshold + 5);
    const qsizetype sentBefore = endpoints_.uploads(kind).size();
    endpoints_.answerLate(kind, 1000);
    cycle();
    const IncidentMediaOutboxModel after = stored(row.mediaSfid);
    EXPECT_EQ(after.uploadStatus, s("uploaded")) << after.lastError.value_or(s("none")).toStdString();
    EXPECT_EQ(after.attemptCount, 1);
    // A second request here would mean that the client had timed out and repeated what the server
    // already held.
    EXPECT_EQ(endpoints_.uploads(kind).size() - sentBefore, kind == Kind::single ? 1 : 11) << "sent once";
    EXPECT_EQ(endpoints_.storedSize(row.mediaSfid), *row.sizeBytes);
  }
}

// What each answer does to a row (and to the worker).
TEST_F(MediaUploadTest, FailureClassification) {
  struct Case {
    const char* name;
    bool chunked;
    Kind kind;
    Failure failure;
    // How many requests in a row fail. A chunk is tried three times in one attempt, so three
    // failures exhaust it; for a rejected session one is enough, as the worker resets it without
    // trying the chunk again.
    int times;
    const char* status;
    const char* errorStart;
    qint64 attempts;
    bool paused;
    bool retryScheduled;
  };
  // Four outcomes: a refused credential keeps the row queued and pauses the worker, a plain 404
  // orphans the row, a stale session queues it again from the start, and the rest marks it failed
  // with a later retry. The attempt is counted in each of these.
  const Case cases[] = {
      {"401 pauses", false, Kind::single, Failure::unauthorized, 1, "queued", "Authentication failed (401)", 1, true, false},
      {"404 orphans", false, Kind::single, Failure::notFound, 1, "orphaned", "Terminal error (404): UploadException(404): Not Found", 1, false, false},
      {"413 retries", false, Kind::single, Failure::payloadTooLarge, 1, "failed", "UploadException(413): Payload Too Large", 1, false, true},
      {"429 retries", false, Kind::single, Failure::tooManyRequests, 1, "failed", "UploadException(429)", 1, false, true},
      {"503 retries", false, Kind::single, Failure::unavailable, 1, "failed", "UploadException(503)", 1, false, true},
      {"time-out retries", false, Kind::single, Failure::hang, 1, "failed", "UploadException(null): No answer within", 1, false, true},
      {"HTML 200 retries", false, Kind::single, Failure::htmlPage, 1, "failed", "UploadException(200)", 1, false, true},
      {"empty 200 retries", false, Kind::single, Failure::emptyBody, 1, "failed",
       "UploadException(200): Unreadable answer to the media upload (HTTP 200)", 1, false, true},
      {"chunk session 404", true, Kind::chunk, Failure::invalidSession404, 1, "queued", "Upload session reset: Invalid upload session during chunk upload", 1, false, false},
      {"chunk session 422", true, Kind::chunk, Failure::invalidSession422, 1, "queued", "Upload session reset: ", 1, false, false},
      {"chunk session 503", true, Kind::chunk, Failure::invalidSession503, 3, "failed", "UploadException(503): Chunk 0 failed after 3 retries", 1, false, true},
      {"completion session 404", true, Kind::complete, Failure::invalidSession404, 1, "queued", "Upload session reset: Invalid upload session during completion", 1, false, false},
      {"chunk 401 pauses", true, Kind::chunk, Failure::unauthorized, 3, "queued", "Authentication failed (401) - worker paused", 1, true, false},
      {"chunk HTML 200 thrice retries later", true, Kind::chunk, Failure::htmlPage, 3, "failed",
       "UploadException(200): Chunk 0 failed after 3 retries: Unreadable answer to the chunk upload (HTTP 200)", 1, false, true},
      {"chunk empty 200 thrice retries later", true, Kind::chunk, Failure::emptyBody, 3, "failed",
       "UploadException(200): Chunk 0 failed after 3 retries: Unreadable answer to the chunk upload (HTTP 200)", 1, false, true},
      {"completion empty 200 retries", true, Kind::complete, Failure::emptyBody, 1, "failed",
       "UploadException(200): Chunked upload completion failed: Unreadable answer to the media upload (HTTP 200)", 1, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Timeouts are fixed when the worker is created, so the old one has to go before these shorter
    // ones can take effect. They keep the case of the hanging server brief.
    if (worker_) worker_->dispose();
    worker_.reset();
    worker({.singleFileMs = 1500, .initMs = 1500, .chunkMs = 1500, .completeMs = 1500, .bodyIdleMs = 1500});
    const IncidentMediaOutboxModel row = enqueue(c.chunked ? kThreshold + 5 : 2000);
    endpoints_.failNext(c.kind, c.failure, c.times);
    const qsizetype storedBefore = endpoints_.stored().size();
    cycle();
    const IncidentMediaOutboxModel after = stored(row.mediaSfid);
    EXPECT_EQ(after.uploadStatus, s(c.status));
    EXPECT_TRUE(after.lastError.value_or(QString()).startsWith(s(c.errorStart))) << after.lastError.value_or(s("none")).toStdString();
    EXPECT_EQ(after.attemptCount, c.attempts);
    EXPECT_EQ(worker_->status() == OutboxWorkerStatus::paused, c.paused);
    if (c.retryScheduled) {
      // The first failure waits 10 seconds (the jitter source gives its middle).
      EXPECT_EQ(after.nextAttemptAt, outboxTimestamp(clock_->nowUtc().addSecs(10)));
    } else {
      EXPECT_EQ(after.nextAttemptAt, std::nullopt);
    }
    if (QString::fromLatin1(c.errorStart).startsWith(s("Upload session reset"))) {
      // The reset writes an empty session id and zero bytes, so the next cycle opens a new session
      // and begins at chunk 0.
      EXPECT_EQ(after.uploadSessionId, s(""));
      EXPECT_EQ(after.uploadedBytes, 0);
    }
    EXPECT_EQ(endpoints_.stored().size(), storedBefore);
    EXPECT_TRUE(QFile::exists(row.localPath)) << "nothing deleted without the server's confirmation";
    // Takes the row out of the way; a later case's worker would otherwise pick up those left
    // queued and use up the failure meant for its own row.
    IncidentMediaOutboxDao(adapter()).softDeleteMedia(row.mediaSfid);
  }
}

// The first cycle ends with the row queued and does not start over at once; the second opens a new
// session and finishes. That makes two init requests and an attempt count of 2.
TEST_F(MediaUploadTest, ResetSessionStartsANewOneAndFinishes) {
  const IncidentMediaOutboxModel row = enqueue(kThreshold + 5);
  const QString sfid = QString::number(row.mediaSfid);
  keltrin::testing::LogCapture log(s("keltrin.guard_tour"));
  endpoints_.failNext(Kind::chunk, Failure::invalidSession404);
  cycle();
  ASSERT_EQ(stored(row.mediaSfid).uploadStatus, s("queued"));
  EXPECT_TRUE(log.lines.contains(s("OutboxWorker: Reset stale upload session for media_sfid=") + sfid)) << log.lines.join(u'\n').toStdString();
  cycle();
  EXPECT_EQ(endpoints_.uploads(Kind::init).size(), 2);
  EXPECT_EQ(stored(row.mediaSfid).uploadStatus, s("uploaded"));
  EXPECT_EQ(stored(row.mediaSfid).attemptCount, 2);
  EXPECT_TRUE(log.lines.contains(s("OutboxWorker: Chunked upload completed for media_sfid=") + sfid));
}

// A chunked upload the server holds whole already: its start says so, and the row is done
// without a chunk sent.
TEST_F(MediaUploadTest, ChunkedMediaTheServerHoldsIsDoneWithoutChunks) {
  const IncidentMediaOutboxModel row = enqueue(kThreshold + 5);
  KtrGuardTourNetworkAdapter direct;
  const ChunkedUploadInitResponse init = run(direct.initChunkedUpload(row));
  // Both are checked, since the chunks below need the session id from the answer.
  ASSERT_TRUE(init.success && init.uploadSessionId);
  const QByteArray bytes = pattern(*row.sizeBytes);
  for (int i = 0; i * kChunk < bytes.size(); ++i) {
    ASSERT_TRUE(run(direct.uploadChunk(bytes.mid(i * kChunk, kChunk), i, *init.uploadSessionId)).success);
  }
  // The server now has the whole file while the row still says queued, as if the client had lost
  // the last answer. The worker learns this when it opens the upload and has to finish the row,
  // file deletion included.
  ASSERT_TRUE(run(direct.completeChunkedUpload(QString::number(row.mediaSfid), *init.uploadSessionId)).success);
  const qsizetype chunksBefore = endpoints_.uploads(Kind::chunk).size();

  keltrin::testing::LogCapture log(s("keltrin.guard_tour"));
  cycle();
  EXPECT_EQ(stored(row.mediaSfid).uploadStatus, s("uploaded"));
  EXPECT_FALSE(QFile::exists(row.localPath));
  EXPECT_EQ(endpoints_.uploads(Kind::chunk).size(), chunksBefore);
  EXPECT_EQ(endpoints_.stored().size(), 1);
  EXPECT_TRUE(log.lines.contains(s("OutboxWorker: Chunked upload idempotent for media_sfid=") + QString::number(row.mediaSfid)))
      << log.lines.join(u'\n').toStdString();
}

TEST_F(MediaUploadTest, EighthFailureIsFinal) {
  const IncidentMediaOutboxModel row = enqueue(100);
  // Seven failures are written directly and the next try is due now, so the coming cycle makes the
  // eighth attempt without any waiting.
  IncidentMediaOutboxDao(adapter()).markFailed(row.mediaSfid, 7, s("earlier"), outboxTimestamp(clock_->nowUtc()));
  endpoints_.failNext(Kind::single, Failure::unavailable);
  keltrin::testing::LogCapture log(s("keltrin.guard_tour"));
  cycle();
  EXPECT_TRUE(log.lines.contains(s("OutboxWorker: Exhausted retries for media_sfid=") + QString::number(row.mediaSfid)));
  const IncidentMediaOutboxModel after = stored(row.mediaSfid);
  EXPECT_EQ(after.uploadStatus, s("failed"));
  EXPECT_EQ(after.attemptCount, 8);
  // An empty string and not null: the row has no time for a next attempt.
  EXPECT_EQ(after.nextAttemptAt, s(""));
  EXPECT_TRUE(after.lastError->startsWith(s("Exhausted 8 attempts. Last: UploadException(503)")));
  clock_->advance(std::chrono::hours(24));
  // An exhausted row must stay out of this list, or the worker would go on to a ninth attempt.
  EXPECT_TRUE(IncidentMediaOutboxDao(adapter()).getUploadable().isEmpty());
}

TEST_F(MediaUploadTest, BackOffGrowsWithAttemptsWithinJitter) {
  struct Case {
    int attempt;
    double random;
    qint64 seconds;
  };
  // The delays are 10, 30 and 120 seconds, and 120 from then on, with up to a quarter added or
  // taken off. At 120 a random value of 0 takes off 30 and gives 90, 0.5 changes nothing, and
  // nearly 1 adds 30 and gives 150.
  for (const Case& c : {Case{1, 0.5, 10}, Case{2, 0.5, 30}, Case{3, 0.5, 120}, Case{7, 0.5, 120}, Case{3, 0.0, 90},
                        Case{3, 0.999999, 150}, Case{1, 0.0, 7} /* -2.5 rounds away from zero */}) {
    auto random = [r = c.random] { return r; };
    // The worker is never started, just asked for a time, so it needs no network adapter.
    auto instance = IncidentMediaOutboxWorker::create(adapter(), nullptr, clock_, random);
    EXPECT_EQ(clock_->nowUtc().secsTo(instance->calculateNextRetry(c.attempt)), c.seconds) << c.attempt << " " << c.random;
  }
}

TEST_F(MediaUploadTest, InvalidSessionRecognition) {
  struct Case {
    const char* error;
    std::optional<int> status;
    bool invalid;
  };
  // Text and status both count. Words about a bad session are believed with 404, 422, 200 or no
  // status, but not with 503, which is treated as a server failure. A bare 404 or "not found" says
  // nothing about the session and must not reset it.
  for (const Case& c : {Case{"Upload session not found", 404, true}, Case{"invalid upload session", 422, true},
                        Case{"invalid upload session", 503, false}, Case{"Invalid upload_id", std::nullopt, true},
                        Case{"missing session", 200, true}, Case{"Internal Server Error", 500, false},
                        Case{"", 404, false}, Case{"not found", 404, false}}) {
    EXPECT_EQ(IncidentMediaOutboxWorker::isInvalidUploadSessionError(s(c.error), c.status), c.invalid) << c.error;
  }
}

TEST_F(MediaUploadTest, RowOutsideTheOutboxIsOrphanedAndItsFileLeftAlone) {
  const QString foreign = folder_.filePath(s("foreign.txt"));
  QFile file(foreign);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("keep me");
  file.close();
  IncidentMediaOutboxModel row;
  row.incidentSfid = 1;
  row.mediaSfid = 99;
  // The path begins with the outbox folder but leaves it through "..", so comparing the beginning
  // of the text would not be enough. The file exists and its 7 bytes match the row, which leaves
  // the location as the reason for orphaning it.
  row.localPath = media_outbox_folder::path() + s("/../foreign.txt");
  row.sizeBytes = 7;
  row.createdAt = outboxTimestamp(clock_->nowUtc());
  IncidentMediaOutboxDao(adapter()).insert(row);
  cycle();
  EXPECT_EQ(stored(99).uploadStatus, s("orphaned"));
  EXPECT_TRUE(QFile::exists(foreign));
  EXPECT_TRUE(endpoints_.uploads().isEmpty());
}

TEST_F(MediaUploadTest, MissingFileOrphansWithoutAnAttempt) {
  const IncidentMediaOutboxModel row = enqueue(100);
  QFile::remove(row.localPath);
  cycle();
  const IncidentMediaOutboxModel after = stored(row.mediaSfid);
  EXPECT_EQ(after.uploadStatus, s("orphaned"));
  EXPECT_EQ(after.lastError, s("Source file no longer exists: ") + row.localPath);
  // Nothing was sent, so no attempt is charged; the missing file is found before the network is
  // used.
  EXPECT_EQ(after.attemptCount, 0);
}

// A database closed under the worker stops it for good, rather than failing a cycle every 15
// seconds; any other failure of the database ends only the cycle it meets.
TEST_F(MediaUploadTest, AClosedDatabaseStopsTheWorkerAnotherFailureEndsOnlyTheCycle) {
  enqueue(100);
  cycle();
  ASSERT_EQ(endpoints_.stored().size(), 1);
  ASSERT_FALSE(worker().isStopped());

  // Renaming the table makes the worker's queries fail while the database itself stays open, which
  // is the failure that must end just the current cycle.
  file().rawQuery(s("ALTER TABLE incident_media_outbox RENAME TO outbox_aside"));
  drive(worker().processNow());
  EXPECT_FALSE(worker().isStopped()) << "a missing table is no closed database";
  EXPECT_NE(worker().status(), OutboxWorkerStatus::stopped);
  file().rawQuery(s("ALTER TABLE outbox_aside RENAME TO incident_media_outbox"));
  // Queued after the table is back. Its upload shows that the worker is not merely marked as
  // running but still does its work.
  enqueue(200, s("second.mp4"));
  drive(worker().processNow());
  EXPECT_EQ(endpoints_.stored().size(), 2) << "the next cycle did not go on";

  file().close();
  drive(worker().processNow());
  EXPECT_TRUE(worker().isStopped());
  EXPECT_EQ(worker().status(), OutboxWorkerStatus::stopped);
}

// Follows one refused upload from pause to completion, seen from the worker, from a stream
// listener and from a banner attached late.
TEST_F(MediaUploadTest, PauseResumeAndSnapshots) {
  enqueue(100);
  std::vector<OutboxStatusSnapshot> seen;
  auto subscription = worker().statusSnapshotStream().listen([&seen](const OutboxStatusSnapshot& snapshot) { seen.push_back(snapshot); });
  endpoints_.failNext(Kind::single, Failure::unauthorized);
  cycle();
  ASSERT_EQ(worker().status(), OutboxWorkerStatus::paused);
  drive(worker().processNow());  // paused: nothing happens
  EXPECT_EQ(endpoints_.uploads().size(), 1);
  // A banner made now is open at once on the paused strip, and its Retry resumes the worker.
  MediaUploadStatusBannerState banner;
  // The banner takes over the worker's present state when attached. It need not have seen the
  // refusal to show the paused strip.
  banner.setWorker(worker_);
  EXPECT_TRUE(banner.isOpen());
  EXPECT_EQ(banner.tile(), s("paused"));
  EXPECT_EQ(banner.subtitle(), s("Server unreachable")) << "a refused credential carries no error text";
  banner.retry();
  EXPECT_NE(worker().status(), OutboxWorkerStatus::paused);
  // The banner's Retry hands back no task to await, so the upload is followed through its effects:
  // the file on the server and the count in the snapshot.
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return endpoints_.stored().size() == 1 && worker().currentSnapshot().uploaded == 1; }));
  ASSERT_TRUE(keltrin::testing::spinUntil([&banner] { return banner.tile() == s("allDone"); }));
  ASSERT_TRUE(keltrin::testing::spinUntil([&seen] { return !seen.empty() && seen.back().uploaded == 1; }));
  // The last snapshot still says uploading although nothing is left, so allDone() has to judge by
  // the counts and not by the status.
  EXPECT_EQ(seen.back().toString(),
            s("OutboxStatusSnapshot(status=OutboxWorkerStatus.uploading, queued=0, uploading=0, uploaded=1, failed=0, orphaned=0)"));
  EXPECT_TRUE(seen.back().allDone());
  worker().resume();  // not paused: nothing
  worker().stop();
  EXPECT_EQ(worker().currentSnapshot().status, OutboxWorkerStatus::stopped);
}


// A process killed at any point of a chunked upload loses nothing: the next process resumes from
// the last confirmed chunk, and the server ends with one file of the right bytes.
TEST_F(MediaUploadTest, KilledProcessesNeverLoseOrDuplicateAChunkedUpload) {
  // Twelve chunks of 512 KiB, enough to leave some to send after each interruption.
  const IncidentMediaOutboxModel row = enqueue(6 * 1024 * 1024);
  const QByteArray bytes = pattern(*row.sizeBytes);
  // The helper is a separate process and reads the preferences from their file, so pending writes
  // must reach the disk first.
  ASSERT_TRUE(run(ktr::PreferenceHelper::instance().flush()));
  // The secure store lives in this process's memory. Its entries are written to a JSON file so
  // that the helper can rebuild it with the same credentials.
  QJsonObject store;
  for (auto entry = secureStore_->entries().cbegin(); entry != secureStore_->entries().cend(); ++entry) {
    store.insert(entry.key(), entry.value());
  }
  const QJsonObject world{{s("digest_prefix"), s(ktr::testing::kTestDigestPrefix)},
                          {s("database_password"), s(kDatabasePassword)},
                          {s("secure_store"), store}};
  const QString worldPath = folder_.filePath(s("world.json"));
  {
    QFile file(worldPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(world).toJson());
  }

  auto chunkRequests = [this] { return endpoints_.uploads(Kind::chunk); };
  struct KillPoint {
    const char* name;
      std::function<void()> arm;  // makes the server hold the request the kill waits for
    // Tells from the requests the simulator has received that the helper is at the point to be
    // killed. The counts run on across the points, so each builds on the requests of the ones
    // before it.
    std::function<bool()> reached;
  };
  // The order is part of the test. The first process dies before it has a session; the second
  // sends chunks 0 to 2 and is held at 3, making four requests. The third adds at least four,
  // starting again at 3, and the fourth dies after the server has the file but before the answer
  // arrives.
  const KillPoint points[] = {
      {"opening the session", [this] { endpoints_.failNext(Kind::init, Failure::hang); },
       [this] { return endpoints_.uploads(Kind::init).size() == 1; }},
      {"waiting for chunk 3's answer", [this] { endpoints_.failNext(Kind::chunk, Failure::hang, 1, 3); },
       [&] { return chunkRequests().size() == 4; }},
      {"between chunks", [] {}, [&] { return chunkRequests().size() >= 4 + 4; }},
      {"after the server stored the file", [this] { endpoints_.failNext(Kind::complete, Failure::lostReply); },
       [this] { return endpoints_.uploads(Kind::complete).size() == 1; }},
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    point.arm();
    QProcess helper;
    // The helper's error output goes straight to the test's, while its standard output is kept to
    // be read below.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(s(GT_MEDIA_UPLOAD_KILL_HELPER_PATH),
                 {databasePath(), folder_.path(), folder_.filePath(s("prefs.json")), worldPath});
    ASSERT_TRUE(helper.waitForStarted(10000));
    // Also ends when the helper stops by itself, so a crash is reported at once with its output
    // instead of after a minute.
    ASSERT_TRUE(keltrin::testing::spinUntil([&] { return point.reached() || helper.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(point.reached()) << helper.readAllStandardOutput().toStdString();
    // Ends the process without letting it clean up, so what the next one finds is what had already
    // been written.
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(10000));
    // This text would mean that the helper had finished its cycle, and then the kill would have
    // interrupted nothing.
    EXPECT_FALSE(helper.readAllStandardOutput().contains("cycle ended"));
  }
  // The process that resumed after the hold of chunk 3 began there, not at chunk 0.
  const auto chunks = chunkRequests();
  ASSERT_GE(chunks.size(), 5);
  // Indexes 0 to 3 of the list are the second process's requests. The fifth request is the third
  // process's first, and it repeats chunk 3 because that one was sent but never confirmed.
  EXPECT_EQ(chunks[4].field(s("chunk_index")), s("3"));

  // The last process finishes the upload.
  cycle();
  ASSERT_EQ(endpoints_.stored().size(), 1) << "one file, never a second copy";
  EXPECT_EQ(endpoints_.stored().first().bytes, bytes);
  // Compares with the hash recorded when the file was queued, which ties the stored bytes to the
  // row and not just to the test's own pattern.
  EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(endpoints_.stored().first().bytes, QCryptographicHash::Sha256).toHex()),
            row.sha256Hash);
  const IncidentMediaOutboxModel after = stored(row.mediaSfid);
  EXPECT_EQ(after.uploadStatus, s("uploaded"));
  EXPECT_FALSE(QFile::exists(row.localPath));
}

}  // namespace
}  // namespace gt
