// The incident media outbox table and the enqueueing of media into it, on a real database and
// real files in a temporary folder.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "guard_tour_feature/data/daos/incident_media_outbox_dao.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "guard_tour_feature/testing/memory_guard_tour_preferences.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"

namespace gt {
namespace {

using gt::s;

// Exercises the outbox table through its DAO, the media naming and payload helpers, and the
// enqueueing service that joins them. Each fixture test gets a database adapter from the base
// class, two temporary folders and a clock that moves only when a test advances it, so timestamps
// and due times are exact. DAO tests insert rows built by row(), change them through the DAO and
// read them back with stored(), which bypasses the DAO's filters. Service tests write source
// files, enqueue them, then compare the returned models with the table and the files on disk. The
// base SetUp must run first because the DAO is built from its adapter.
class OutboxTest : public testing::GuardTourDatabaseTest {
 protected:
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    ASSERT_TRUE(documents_.isValid());
    // Sends the outbox into this test's temporary folder. The setting outlives the fixture object,
    // so TearDown has to reset it before the folder is deleted.
    media_outbox_folder::setDocumentsFolder(documents_.path());
    dao_ = std::make_unique<IncidentMediaOutboxDao>(adapter(), clock_);
  }
  void TearDown() override {
    media_outbox_folder::setDocumentsFolder({});
    GuardTourDatabaseTest::TearDown();
  }

  // A row as the enqueueing service writes it, created `minutesAgo` before the clock's time.
  IncidentMediaOutboxModel row(qint64 mediaSfid, std::optional<qint64> size, qint64 minutesAgo = 0) {
    IncidentMediaOutboxModel model;
    model.incidentSfid = 42;
    model.mediaSfid = mediaSfid;
    model.localPath = s("/outbox/") + QString::number(mediaSfid) + s(".jpg");
    model.mediaType = s("image");
    model.mimeType = s("image/jpeg");
    model.sizeBytes = size;
    // Both timestamps start equal. With the clock at 10:00 UTC, minutesAgo = 5 gives 09:55, and
    // tests that need another updatedAt overwrite it afterwards.
    model.createdAt = model.updatedAt = outboxTimestamp(clock_->nowUtc().addSecs(-60 * minutesAgo));
    return model;
  }

  // Reads by raw SQL with no condition on deletion, so soft-deleted rows are found too. A missing
  // row is reported as a failed expectation and yields a default model, because calling first() on
  // an empty list would be invalid.
  IncidentMediaOutboxModel stored(qint64 mediaSfid) {
    const GuardTourRows rows = adapter()->rawQuery("SELECT * FROM incident_media_outbox WHERE media_sfid = ?", {mediaSfid});
    EXPECT_EQ(rows.size(), 1);
    return rows.isEmpty() ? IncidentMediaOutboxModel{} : IncidentMediaOutboxModel::fromJson(rows.first());
  }

  // Writes into source_, apart from the documents folder, so originals and outbox copies never
  // mix. The QFile destructor flushes and closes the file before the caller uses the path.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = source_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // Shared with the DAO and the services, so advancing it here changes the time they see.
  std::shared_ptr<testing::FakeGuardTourClock> clock_ = std::make_shared<testing::FakeGuardTourClock>(
      QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc()));
  std::unique_ptr<IncidentMediaOutboxDao> dao_;
  QTemporaryDir documents_;
  QTemporaryDir source_;
  testing::MemoryGuardTourPreferences preferences_;
};

TEST_F(OutboxTest, FirstCallCreatesTableAndIndexes) {
  // This call has to come before the query on sqlite_master: the first DAO call is what creates
  // the table and its indexes.
  EXPECT_TRUE(dao_->getStatusCounts().isEmpty());
  // The name pattern leaves out indexes SQLite makes by itself, whose names start with
  // sqlite_autoindex.
  const GuardTourRows indexes = adapter()->rawQuery(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'incident_media_outbox' AND name LIKE 'idx_%' "
      "ORDER BY name");
  QStringList names;
  for (const GuardTourRow& index : indexes) names << index.value(s("name")).toString();
  EXPECT_EQ(names, (QStringList{s("idx_outbox_incident"), s("idx_outbox_media_sfid"), s("idx_outbox_status")}));
}

// Rows 2 and 3 tie at 2,000,000 bytes and both beat row 1 at 10,000,000. The tie goes to row 3,
// created at 09:57 against 09:59 for row 2. Only one row is handed out per call, although three
// are eligible.
TEST_F(OutboxTest, UploadableIsSmallestEligibleThenOldest) {
  IncidentMediaOutboxDao dao(adapter(), clock_);
  dao.insert(row(1, 10'000'000, 5));
  dao.insert(row(2, 2'000'000, 1));
  dao.insert(row(3, 2'000'000, 3));  // same size, created earlier
  ASSERT_EQ(dao.getUploadable().size(), 1);
  EXPECT_EQ(dao.getUploadable().first().mediaSfid, 3);

  dao.insert(row(4, std::nullopt, 0));  // no size sorts as 0
  EXPECT_EQ(dao.getUploadable().first().mediaSfid, 4);

  // Not due yet, exhausted, uploading, cancelled: none is picked.
  dao.markFailed(4, 1, s("boom"), outboxTimestamp(clock_->nowUtc().addMSecs(1)));
  // Eight attempts and no next attempt time take the row out of the running, whereas row 4, with
  // one attempt, is only waiting for its time.
  dao.markFailed(3, 8, s("Exhausted"), QString());
  dao.updateStatus(2, MediaUploadStatus::uploading);
  dao.softDeleteMedia(1);
  EXPECT_TRUE(dao.getUploadable().isEmpty());

  // The millisecond the next attempt names is due.
  clock_->advance(std::chrono::milliseconds(1));
  // The clock now equals row 4's next attempt time, 10:00:00.001, so the comparison includes the
  // boundary. It also shows that a failed row becomes eligible again without being requeued first.
  EXPECT_EQ(dao.getUploadable().first().mediaSfid, 4);
}

TEST_F(OutboxTest, StatusChangesClearErrorAndKeepAttempts) {
  dao_->insert(row(7, 100));
  dao_->markFailed(7, 3, s("HTTP 503"), s("2026-03-04T10:02:00.000Z"));
  // Success clears the error and the retry time but leaves the attempt count at 3 as a record of
  // what the upload took.
  dao_->markUploaded(7);
  IncidentMediaOutboxModel after = stored(7);
  EXPECT_EQ(after.uploadStatus, s("uploaded"));
  EXPECT_EQ(after.attemptCount, 3);
  EXPECT_EQ(after.lastError, std::nullopt);
  EXPECT_EQ(after.nextAttemptAt, std::nullopt);

  dao_->markFailed(7, 8, s("Exhausted 8 attempts. Last: x"), QString());
  // Unlike the other status changes here, a requeue sets the count back to 0. Without that, a row
  // with 8 attempts would stay excluded from getUploadable().
  dao_->requeueForRetry(7);
  after = stored(7);
  EXPECT_EQ(after.uploadStatus, s("queued"));
  EXPECT_EQ(after.attemptCount, 0);
  EXPECT_EQ(dao_->getUploadable().first().mediaSfid, 7);

  // Session id and byte count are optional extras, named in the call, and are stored together with
  // the new status.
  dao_->updateStatus(7, MediaUploadStatus::uploading, {.uploadSessionId = s("sess-1"), .uploadedBytes = 524288});
  after = stored(7);
  EXPECT_EQ(after.uploadSessionId, s("sess-1"));
  EXPECT_EQ(after.uploadedBytes, 524288);
}

TEST_F(OutboxTest, SecondSoftDeleteChangesNothing) {
  dao_->insert(row(9, 100));
  // The return value is the number of rows changed, so 1 means the row was live until now, and 0
  // covers both an already deleted and an unknown id.
  EXPECT_EQ(dao_->softDeleteMedia(9), 1);
  const QString first = adapter()->rawQuery("SELECT deleted_at FROM incident_media_outbox").first().value(s("deleted_at")).toString();
  // Moves the time on so that a second write of deleted_at would leave a different value and be
  // noticed.
  clock_->advance(std::chrono::minutes(1));
  EXPECT_EQ(dao_->softDeleteMedia(9), 0);
  EXPECT_EQ(dao_->softDeleteMedia(12345), 0);
  EXPECT_EQ(adapter()->rawQuery("SELECT deleted_at FROM incident_media_outbox").first().value(s("deleted_at")).toString(), first);
  EXPECT_TRUE(dao_->getByIncidentSfid(42).isEmpty());
  EXPECT_TRUE(dao_->getStatusCounts().isEmpty());
}

// Rows stuck in uploading return to the queue once their last update is ten minutes old or more.
// At 10:00, an update at 09:51 is kept, while 09:50 and 09:49 are reset. A row with no update time
// counts as stale, since its age can't be shown to be recent.
TEST_F(OutboxTest, StaleResetAtTenMinutes) {
  struct Case {
    qint64 mediaSfid;
    std::optional<qint64> minutesAgo;  // none: never updated
    bool reset;
  };
  const Case cases[] = {{1, 9, false}, {2, 11, true}, {3, std::nullopt, true}, {4, 10, true}};
  for (const Case& c : cases) {
    IncidentMediaOutboxModel model = row(c.mediaSfid, 100);
    model.uploadStatus = s("uploading");
    model.updatedAt = c.minutesAgo ? std::optional(outboxTimestamp(clock_->nowUtc().addSecs(-60 * *c.minutesAgo))) : std::nullopt;
    dao_->insert(model);
  }
  // Rows 2, 3 and 4 are reset, which leaves row 1 as the single uploading row for the next call.
  EXPECT_EQ(dao_->resetStaleUploading(), 3);
  for (const Case& c : cases) {
    const IncidentMediaOutboxModel after = stored(c.mediaSfid);
    EXPECT_EQ(after.uploadStatus, c.reset ? s("queued") : s("uploading")) << c.mediaSfid;
    if (c.reset) {
      EXPECT_EQ(after.lastError, s("Reset after stale uploading state"));
    }
  }
  // This variant ignores age: row 1 is only nine minutes old and is requeued all the same, with a
  // different error text to tell the two recoveries apart.
  EXPECT_EQ(dao_->requeueAllUploading(), 1);
  EXPECT_EQ(stored(1).lastError, s("Recovered uploading state on worker start"));
}

TEST_F(OutboxTest, RequeueAllFailedLeavesOtherStatusesAlone) {
  const std::pair<qint64, const char*> rows[] = {{1, "failed"}, {2, "queued"}, {3, "uploaded"}, {4, "orphaned"}, {5, "failed"}};
  for (const auto& [sfid, status] : rows) {
    IncidentMediaOutboxModel model = row(sfid, 100);
    model.uploadStatus = s(status);
    // Every row starts at 5 attempts, so a reset that reaches too far shows up even on row 2,
    // whose status is already queued.
    model.attemptCount = 5;
    dao_->insert(model);
  }
  dao_->softDeleteMedia(5);
  dao_->requeueAllFailedForIncident(42);
  EXPECT_EQ(stored(1).uploadStatus, s("queued"));
  EXPECT_EQ(stored(1).attemptCount, 0);
  for (qint64 sfid : {2, 3, 4}) EXPECT_EQ(stored(sfid).attemptCount, 5) << sfid;
  // Row 5 was failed as well, but its soft delete came first, so the bulk requeue passes it by.
  EXPECT_EQ(stored(5).uploadStatus, s("failed"));
  const QHash<QString, qint64> counts = dao_->getStatusCounts();
  // Queued counts 2 because row 1 has joined row 2. The deleted row 5 is left out, so there is no
  // failed entry at all, not one with a zero.
  EXPECT_EQ(counts, (QHash<QString, qint64>{{s("queued"), 2}, {s("uploaded"), 1}, {s("orphaned"), 1}}));
}

// One media id may have only one row, and the DAO reports a clash by throwing.
// FailedInsertLeavesNoCopy relies on this to provoke a failed enqueue.
TEST_F(OutboxTest, DuplicateMediaSfidFailsInsert) {
  dao_->insert(row(5, 1));
  EXPECT_ANY_THROW(dao_->insert(row(5, 2)));
}

TEST_F(OutboxTest, ReadsLooselyTypedRows) {
  // Numbers may arrive as text: "42" is read as 42, while "x" is no number and gives an absent
  // size. Missing types fall back to general defaults.
  const IncidentMediaOutboxModel model = IncidentMediaOutboxModel::fromJson(
      {{s("incident_sfid"), s("42")}, {s("media_sfid"), qint64{7}}, {s("size_bytes"), s("x")}});
  EXPECT_EQ(model.incidentSfid, 42);
  EXPECT_EQ(model.mimeType, s("application/octet-stream"));
  EXPECT_EQ(model.mediaType, s("file"));
  EXPECT_EQ(model.sizeBytes, std::nullopt);
  // Matching is case-sensitive, and text that matches no status falls back to queued.
  EXPECT_EQ(media_upload_status::fromString(s("Uploaded")), MediaUploadStatus::queued);
  EXPECT_EQ(media_upload_status::fromString(s("orphaned")), MediaUploadStatus::orphaned);
  // The stored form round-trips.
  IncidentMediaOutboxModel full = row(8, 123);
  full.id = 3;
  full.sha256Hash = s("ab");
  EXPECT_EQ(IncidentMediaOutboxModel::fromJson(full.toJson()), full);
}

// A name is built from the kind and the time to the second, so two photos in one second would
// clash. The suffix starts at _2 and rises past names already in the list.
TEST(IncidentMediaServiceTest, NamesGetSuffixesWithinOneSecond) {
  const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5));
  QList<IncidentMediaAttachmentItem> attachments;
  QList<VoiceNoteAttachment> notes;
  const QString first = IncidentMediaService::generateMediaName(s("photo"), s("jpg"), attachments, notes, at);
  EXPECT_EQ(first, s("incident_photo_20260102_030405.jpg"));
  attachments.append({first, true, std::nullopt, {}});
  const QString second = IncidentMediaService::generateMediaName(s("photo"), s("jpg"), attachments, notes, at);
  EXPECT_EQ(second, s("incident_photo_20260102_030405_2.jpg"));
  attachments.append({second, true, std::nullopt, {}});
  EXPECT_EQ(IncidentMediaService::generateMediaName(s("photo"), s("jpg"), attachments, notes, at),
            s("incident_photo_20260102_030405_3.jpg"));
  // The kind is part of the name, so a voice note in the same second clashes with neither photo
  // and gets no suffix.
  EXPECT_EQ(IncidentMediaService::generateMediaName(s("voice_note"), s("m4a"), attachments, notes, at),
            s("incident_voice_note_20260102_030405.m4a"));
}

TEST(IncidentMediaServiceTest, FileKinds) {
  struct Case {
    const char* path;
    bool image;
    bool approved;
  };
  // The two checks are independent: .heic and .webp are images but not approved, .mov and .m4a are
  // approved but not images. Upper-case extensions match too.
  for (const Case& c : {Case{"a.JPG", true, true}, Case{"b.MOV", false, true}, Case{"c.M4A", false, true},
                        Case{"d.heic", true, false}, Case{"e.webp", true, false}, Case{"f.png", true, true},
                        Case{"g.txt", false, false}}) {
    EXPECT_EQ(IncidentMediaService::isImageFile(s(c.path)), c.image) << c.path;
    EXPECT_EQ(IncidentMediaService::isApprovedMediaFile(s(c.path)), c.approved) << c.path;
  }
}

TEST(IncidentMediaServiceTest, PayloadsAndBase64) {
  const QList<IncidentMediaAttachmentItem> attachments{{s("p.png"), true, s("AAAA"), s("/x/p.png")},
                                                       {s("v.mp4"), false, std::nullopt, s("/x/v.mp4")}};
  const QList<VoiceNoteAttachment> notes{{s("1"), s("/x/n.m4a"), std::chrono::milliseconds(3), s("n.m4a")}};
  // Attachments come first and voice notes after them, each in list order, which the indexes below
  // depend on.
  const QList<IncidentMediaAttachmentPayload> payloads = IncidentMediaService::buildPayloads(attachments, notes);
  ASSERT_EQ(payloads.size(), 3);
  EXPECT_EQ(payloads[0].mimeType, s("image/jpeg"));
  EXPECT_EQ(payloads[1].mimeType, s("video/mp4"));
  EXPECT_EQ(payloads[2].mimeType, s("audio/m4a"));
  EXPECT_EQ(payloads[2].localPath, s("/x/n.m4a"));

  // Base64 length must be a multiple of 4. These 10 characters need two padding signs to reach 12,
  // and they decode to 7 bytes.
  EXPECT_EQ(IncidentMediaService::normalizeBase64(s("QUJDREVGRw")), s("QUJDREVGRw=="));
  const IncidentMediaAttachmentItem unpadded{s("i.jpg"), true, s("QUJDREVGRw"), {}};
  EXPECT_EQ(unpadded.decodedImage(), QByteArray("ABCDEFG"));
  const IncidentMediaAttachmentItem broken{s("i.jpg"), true, s("!!!!"), {}};
  // Undecodable data gives no value instead of an empty array, so callers can tell it from an
  // empty image.
  EXPECT_EQ(broken.decodedImage(), std::nullopt);
}

TEST(IncidentMediaServiceTest, HostileNamesStayInsideTheFolder) {
  struct Case {
    const char* name;
    const char* extension;
  };
  // An extension survives only if it is short and plain: the 11 characters of "toolongext1" and
  // the trailing space in "mp4 " are refused. Dots in front of a later slash don't count, as in
  // "x.j/../../y".
  for (const Case& c : {Case{"photo.jpg", ".jpg"}, Case{"../../etc/passwd", ""}, Case{"a/b/../x.m4a", ".m4a"},
                        Case{"x.j/../../y", ""}, Case{"evil.jpg\\..\\..\\z.png", ".png"}, Case{"noext", ""},
                        Case{"x.toolongext1", ""}, Case{"x.mp4 ", ""}, Case{"..", ""}}) {
    EXPECT_EQ(IncidentMediaUploadService::safeExtension(s(c.name)), s(c.extension)) << c.name;
    EXPECT_FALSE(IncidentMediaUploadService::safeBaseName(s(c.name)).contains(u'/')) << c.name;
  }
}

TEST_F(OutboxTest, EnqueueCopiesFingerprintsAndQueues) {
  const QByteArray video(700'000, 'v');
  const QString videoPath = writeFile(s("clip.mp4"), video);
  const QByteArray png("\x89PNG fake");
  IncidentMediaUploadService service(adapter(), -1, preferences_, clock_);
  // The four items cover a file on disk, a path that doesn't exist, Base64 data without a path,
  // and a name without an extension. The missing file is dropped without failing the rest, so
  // gallery.png ends up at index 1.
  const QList<IncidentMediaOutboxModel> rows = QCoro::waitFor(service.enqueueMedia(
      {{s("clip.mp4"), videoPath, std::nullopt, s("video/mp4")},
       {s("missing.jpg"), source_.filePath(s("missing.jpg")), std::nullopt, s("image/jpeg")},
       {s("../../gallery.png"), QString(), QString::fromLatin1(png.toBase64()), s("image/jpeg")},
       {s("notes"), writeFile(s("notes"), "n"), std::nullopt, s("text/plain")}},
      99));
  ASSERT_EQ(rows.size(), 3);
  const QString folder = media_outbox_folder::path();
  // Nobody but the owner (Qt's "other" and "group" bits are the low byte).
  EXPECT_EQ(QFile::permissions(folder) & 0x00FF, 0);

  const IncidentMediaOutboxModel& clip = rows[0];
  EXPECT_EQ(clip.sizeBytes, video.size());
  EXPECT_EQ(clip.sha256Hash, QString::fromLatin1(QCryptographicHash::hash(video, QCryptographicHash::Sha256).toHex()));
  EXPECT_EQ(clip.mediaType, s("video"));
  EXPECT_EQ(QFileInfo(clip.localPath).absolutePath(), folder);
  EXPECT_TRUE(clip.localPath.endsWith(s(".mp4")));
  // The name on disk comes from the generated id plus the checked extension, not from the name the
  // caller passed.
  EXPECT_EQ(QFileInfo(clip.localPath).fileName(), SnowflakeIdGenerator::toText(clip.mediaSfid) + s(".mp4"));
  EXPECT_TRUE(QFile::exists(videoPath)) << "the source stays";
  EXPECT_EQ(QFile::permissions(clip.localPath) & 0x00FF, 0);
  EXPECT_EQ(stored(clip.mediaSfid), clip);

  const IncidentMediaOutboxModel& gallery = rows[1];
  EXPECT_EQ(gallery.mediaType, s("image"));
  // The size is that of the decoded data, 9 bytes, not of the 12 Base64 characters.
  EXPECT_EQ(gallery.sizeBytes, png.size());
  // The given name is kept unchanged as data only; the next check shows that it has no say in
  // where the copy goes.
  EXPECT_EQ(gallery.originalFileName, s("../../gallery.png"));
  EXPECT_EQ(QFileInfo(gallery.localPath).absolutePath(), folder);
  EXPECT_TRUE(gallery.localPath.endsWith(s(".png")));

  EXPECT_EQ(rows[2].mediaType, s("file"));
  EXPECT_EQ(QFileInfo(rows[2].localPath).fileName(), SnowflakeIdGenerator::toText(rows[2].mediaSfid));
  EXPECT_NE(rows[0].mediaSfid, rows[2].mediaSfid);

  // Only the three copies remain: no temporary file of the decoded data.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
  EXPECT_FALSE(QFile::exists(QDir(documents_.path()).filePath(s("gallery.png"))));
}

TEST_F(OutboxTest, FailedInsertLeavesNoCopy) {
  // A sequence store that hands out the same identifier twice makes the second insert fail.
  IncidentMediaUploadService first(adapter(), 1, preferences_, clock_);
  const auto kept = QCoro::waitFor(
      first.enqueueMedia({{s("a.jpg"), writeFile(s("a.jpg"), "a"), std::nullopt, s("image/jpeg")}}, 1));
  ASSERT_EQ(kept.size(), 1);
  // Rewinding the stored sequence while the clock stands still makes the second service produce
  // the first one's id. Both files end in .jpg, so their target paths are equal too.
  preferences_.setInt(s("snowflake_sequence"), 0);
  IncidentMediaUploadService second(adapter(), 1, preferences_, clock_);
  const auto rows = QCoro::waitFor(
      second.enqueueMedia({{s("b.jpg"), writeFile(s("b.jpg"), "b"), std::nullopt, s("image/jpeg")}}, 1));
  // The failed insert does not reach the caller as an exception; the item is just absent from the
  // result.
  EXPECT_TRUE(rows.isEmpty());
  EXPECT_EQ(QDir(media_outbox_folder::path()).entryList(QDir::Files).size(), 1);
  // The first row's copy is neither replaced nor removed by the collision.
  QFile copy(kept.first().localPath);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("a"));
}

TEST_F(OutboxTest, EmptyEnqueueTouchesNothing) {
  IncidentMediaUploadService service(adapter(), 1, preferences_, clock_);
  // Cleared after the service is built, so only statements from the enqueue call itself can be
  // counted.
  statements().clear();
  EXPECT_TRUE(QCoro::waitFor(service.enqueueMedia({}, 1)).isEmpty());
  EXPECT_TRUE(statements().empty());
  // The path is spelled out here instead of asking media_outbox_folder::path(), which keeps the
  // check independent of that function.
  EXPECT_FALSE(QFileInfo::exists(QDir(documents_.path()).filePath(s("incident_media_outbox"))));
}

TEST_F(OutboxTest, CleanupDeletesOnlyOutboxFiles) {
  const QString outside = writeFile(s("keep.jpg"), "k");
  const QString inside = QDir(media_outbox_folder::path()).filePath(s("00ab.jpg"));
  QFile(inside).open(QIODevice::WriteOnly);
  // The link's own path lies in the outbox while its target does not, so a cleanup that followed
  // it would delete keep.jpg.
  QFile::link(outside, QDir(media_outbox_folder::path()).filePath(s("link.jpg")));
  QCoro::waitFor(IncidentMediaUploadService::cleanupLocalFile(outside));
  QCoro::waitFor(IncidentMediaUploadService::cleanupLocalFile(media_outbox_folder::path() + s("/../../keep.jpg")));
  QCoro::waitFor(IncidentMediaUploadService::cleanupLocalFile(QDir(media_outbox_folder::path()).filePath(s("link.jpg"))));
  QCoro::waitFor(IncidentMediaUploadService::cleanupLocalFile(inside));
  QCoro::waitFor(IncidentMediaUploadService::cleanupLocalFile(inside));  // gone already: no failure
  EXPECT_TRUE(QFile::exists(outside));
  EXPECT_FALSE(QFile::exists(inside));
}

}  // namespace
}  // namespace gt
