// The media upload banner and the reported incidents list: their rules on snapshots and outbox
// rows, and both drawn in a window. With KELTRIN_REVIEW_SHOTS naming a folder, pictures of them
// are saved there for review.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/presentation/guard_tour_qml.h"
#include "guard_tour_feature/presentation/media_upload_status_banner_state.h"
#include "guard_tour_feature/presentation/reported_incidents_list_state.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"
#include <ctime>

namespace gt {
namespace {

using gt::s;

// The process's time zone for one scope.
class ScopedTimeZone {
 public:
  // Both members are read in the initializer list, before the body overwrites TZ. Whether TZ was
  // set is kept apart from its value because qgetenv gives an empty array both for an unset
  // variable and for an empty one.
  explicit ScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    // The C library caches the zone, so it has to be told to read TZ again, here and after the
    // restore.
    tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ means the system's zone while an empty one does not, so a variable that was
    // absent is removed again rather than set to an empty value.
    had_ ? qputenv("TZ", previous_) : qunsetenv("TZ");
    tzset();
  }
  // A copy would restore TZ a second time, at the end of some other scope, and so change the zone
  // under code that still relies on it.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_;
  QByteArray previous_;
};

// The counts are positional and share one type, so a swapped pair compiles: queued, uploading,
// uploaded, failed, orphaned. The error text and the current file name follow and may be left out.
OutboxStatusSnapshot snap(OutboxWorkerStatus status, qint64 queued, qint64 uploading, qint64 uploaded, qint64 failed,
                          qint64 orphaned, std::optional<QString> error = std::nullopt,
                          std::optional<QString> file = std::nullopt) {
  return {status, queued, uploading, uploaded, failed, orphaned, std::move(error), std::move(file)};
}

using W = OutboxWorkerStatus;

// Plays the snapshots of a case in order into a fresh banner and checks what the last one leaves.
// The all-done case needs two snapshots: one with work pending, then one with none left.
TEST(MediaUploadBannerTest, SnapshotTable) {
  struct Case {
    const char* name;
    std::vector<OutboxStatusSnapshot> snapshots;
    bool open;
    const char* tile;
    // The fraction is uploaded over queued + uploading + uploaded + failed, with orphaned rows
    // left out. Counts 2, 1, 3, 1 give 3/7; the stopped case with 3 queued, 2 failed and 1
    // orphaned gives 0/5.
    const char* title;
    const char* subtitle;
    const char* trailing;
  };
  // Longer than the subtitle may be, so that the failed tile has to shorten it to 80 characters,
  // the ellipsis included.
  const QString longError = QString(100, u'e');
  const Case cases[] = {
      {"stopped stays closed", {snap(W::stopped, 3, 0, 0, 2, 1)}, false, "uploading", "Uploading media (0/5)", "3 queued", "2 Failed"},
      {"only orphaned: open but empty", {snap(W::idle, 0, 0, 4, 0, 1)}, true, "", "", "", ""},
      {"failed + queued: uploading tile", {snap(W::uploading, 2, 1, 3, 1, 0, s("boom"), s("clip.mp4"))}, true, "uploading",
       "Uploading media (3/7)", "clip.mp4", "1 Failed"},
      {"failed only", {snap(W::idle, 0, 0, 1, 2, 0, longError)}, true, "failed", "2 upload(s) failed",
       "", ""},
      {"failed without error", {snap(W::idle, 0, 0, 1, 2, 0)}, true, "failed", "2 upload(s) failed", "Will retry automatically", ""},
      {"paused without error", {snap(W::paused, 1, 0, 0, 0, 0)}, true, "paused", "Uploads paused", "Server unreachable", ""},
      {"last one done", {snap(W::uploading, 1, 0, 0, 0, 0), snap(W::uploading, 0, 0, 1, 0, 0)}, true, "allDone",
       "All media uploaded", "", ""},
      {"done with an orphan: no all-done", {snap(W::uploading, 1, 0, 0, 0, 0), snap(W::idle, 0, 0, 0, 0, 1)}, true, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaUploadStatusBannerState banner;
    for (const OutboxStatusSnapshot& snapshot : c.snapshots) banner.onSnapshot(snapshot);
    EXPECT_EQ(banner.isOpen(), c.open);
    EXPECT_EQ(banner.tile(), s(c.tile));
    EXPECT_EQ(banner.title(), s(c.title));
    // The empty subtitle in this row of the table is a placeholder: the expected text is built
    // here, 79 letters and the ellipsis, as a literal would be hard to count.
    if (std::string(c.name) == "failed only") {
      EXPECT_EQ(banner.subtitle(), QString(79, u'e') + QChar(0x2026));
    } else {
      EXPECT_EQ(banner.subtitle(), s(c.subtitle));
    }
    EXPECT_EQ(banner.trailing(), s(c.trailing));
  }
}

// Drives one banner through two completions and the end of the all-done period. The second
// completion comes while the first strip is still showing, so the tile has to go from allDone to
// uploading and back.
TEST(MediaUploadBannerTest, AllDoneLastsThreeSecondsAndEachCompletionRestartsIt) {
  MediaUploadStatusBannerState banner;
  banner.onSnapshot(snap(W::uploading, 2, 0, 0, 0, 0));
  banner.onSnapshot(snap(W::uploading, 0, 0, 2, 0, 0));
  EXPECT_TRUE(banner.isOpen());
  EXPECT_EQ(banner.tile(), s("allDone"));
  EXPECT_TRUE(banner.allDoneTimer().isActive());
  EXPECT_EQ(banner.allDoneTimer().interval(), 3000);

  // New work and its completion within the three seconds: the period starts again.
  banner.onSnapshot(snap(W::uploading, 1, 0, 2, 0, 0));
  EXPECT_EQ(banner.tile(), s("uploading"));
  banner.onSnapshot(snap(W::idle, 0, 0, 3, 0, 0));
  EXPECT_EQ(banner.tile(), s("allDone"));
  // A loose bound, because some time has gone by since the timer started; the check holds as long
  // as less than a second passes in between.
  EXPECT_GT(banner.allDoneTimer().remainingTime(), 2000);

  // Stands in for the end of the period, so the test need not wait three real seconds.
  banner.onAllDoneElapsed();
  EXPECT_FALSE(banner.isOpen());
  EXPECT_EQ(banner.tile(), s(""));
}

// The maximum counts code points and includes the ellipsis: 41 letters with a maximum of 40 become
// 39 letters and the ellipsis. Thirty-nine letters and an emoji are 41 UTF-16 units but 40 code
// points, so they stay whole. Counting units instead would shorten that text and could split a
// surrogate pair.
TEST(MediaUploadBannerTest, TruncationByCodePoint) {
  struct Case {
    QString text;
    int maximum;
    QString expected;
  };
  const QString forty(40, u'a');
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one code point, two UTF-16 units
  for (const Case& c : {Case{forty, 40, forty}, Case{forty + u'b', 40, QString(39, u'a') + QChar(0x2026)},
                        Case{QString(39, u'x') + smile, 40, QString(39, u'x') + smile},
                        Case{smile.repeated(41), 40, smile.repeated(39) + QChar(0x2026)}}) {
    EXPECT_EQ(MediaUploadStatusBannerState::truncate(c.text, c.maximum), c.expected) << c.text.size();
  }
}

TEST(ReportedIncidentsFormatTest, BytesAndTime) {
  // The unit is chosen before rounding: 1048575 bytes are below 1048576, so they stay in KB, and
  // 1023.999 is printed as 1024.0. The last entry is 5767168 bytes, which is 5.5 times 1048576.
  const std::pair<qint64, const char*> sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
                                                  {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5 * 1048576 + 524288, "5.5 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(ReportedIncidentsListState::formatBytes(bytes), s(text)) << bytes;

  // In UTC a missing conversion to local time would go unnoticed. Kolkata is 5:30 ahead, so local
  // midnight on 4 March is stored as 18:30 UTC on 3 March and would read 6:30 PM if it were shown
  // unconverted.
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    ScopedTimeZone scoped(zone);
    // Built after the zone is set, because Qt::LocalTime is interpreted in the zone of the
    // process. Building these times above the loop would fix them to the wrong instants.
    const QDateTime midnight(QDate(2026, 3, 4), QTime(0, 0), Qt::LocalTime);
    const QDateTime noonFive(QDate(2026, 3, 4), QTime(12, 5), Qt::LocalTime);
    const QDateTime morning(QDate(2026, 3, 4), QTime(9, 7), Qt::LocalTime);
    EXPECT_EQ(ReportedIncidentsListState::formatTime(midnight.toUTC().toString(Qt::ISODate)), s("12:00 AM")) << zone;
    EXPECT_EQ(ReportedIncidentsListState::formatTime(noonFive.toUTC().toString(Qt::ISODate)), s("12:05 PM")) << zone;
    EXPECT_EQ(ReportedIncidentsListState::formatTime(morning.toUTC().toString(Qt::ISODate)), s("9:07 AM")) << zone;
  }
  // Text that is no time is shown as it stands instead of being blanked.
  EXPECT_EQ(ReportedIncidentsListState::formatTime(s("soon")), s("soon"));
}

// Sets just the id and the status and leaves the model's defaults elsewhere. The status is passed
// as raw text, so a case can use a value the program does not know, such as "Sent".
IncidentMediaOutboxModel mediaRow(qint64 sfid, const char* status) {
  IncidentMediaOutboxModel row;
  row.mediaSfid = sfid;
  row.uploadStatus = s(status);
  return row;
}

// Pins the order of precedence: a failed row decides the summary before an uploading one, and an
// uploading one before queued. A single row that is not uploaded, even an orphaned one, is enough
// to rule out allUploaded.
TEST(ReportedIncidentsFormatTest, SummaryCases) {
  using C = IncidentMediaSummaryCase;
  struct Case {
    const char* name;
    std::vector<const char*> statuses;
    C kind;
  };
  const Case cases[] = {{"all uploaded", {"uploaded", "uploaded", "uploaded"}, C::allUploaded},
                        {"one orphan among uploaded", {"uploaded", "uploaded", "orphaned"}, C::queued},
                        {"failed beats uploading", {"failed", "uploading"}, C::failed},
                        {"nothing uploading", {"queued", "uploaded"}, C::queued},
                        {"uploading", {"queued", "uploading"}, C::uploading},
                        {"unknown status counts as queued", {"Sent"}, C::queued}};
  for (const Case& c : cases) {
    QList<IncidentMediaOutboxModel> rows;
    // Numbers the rows from 1 so that no two in a case share an id.
    qint64 sfid = 1;
    for (const char* status : c.statuses) rows.append(mediaRow(sfid++, status));
    EXPECT_EQ(ReportedIncidentsListState::summarize(rows).kind, c.kind) << c.name;
  }
}

// A tour with four incidents on a real database and real files in the outbox folder.
class ReportedIncidentsTest : public testing::GuardTourDatabaseTest {
 protected:
  // The base set-up runs first, since the repository is built on its adapter, and the documents
  // folder is set before the rows are added, since add() writes its files below it.
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    ASSERT_TRUE(documents_.isValid());
    media_outbox_folder::setDocumentsFolder(documents_.path());
    repository_ = std::make_shared<IncidentRepository>(adapter());
    // The incidents are inserted out of time order: 21:15, 22:40 and 20:00. Newest first therefore
    // gives 502, 501 and then the one without an sfid, which neither insertion order nor id order
    // would produce.
    insertRow(s("incidents"), {{s("id"), 1}, {s("sfid"), 501}, {s("guard_tour_id"), 7}, {s("severity"), 3},
                               {s("description"), s("Fire door on level 2 propped open with a wedge; removed it.")},
                               {s("created_at"), s("2026-03-04T21:15:00Z")}});
    insertRow(s("incidents"), {{s("id"), 2}, {s("sfid"), 502}, {s("guard_tour_id"), 7}, {s("severity"), 1},
                               {s("description"), s("<b>Broken</b> light in car park B.")},
                               {s("created_at"), s("2026-03-04T22:40:00Z")}});
    insertRow(s("incidents"), {{s("id"), 3}, {s("guard_tour_id"), 7}, {s("description"), s("Noted without an sfid.")},
                               {s("created_at"), s("2026-03-04T20:00:00Z")}});
    // Belongs to tour 8, so it must not turn up among the cards of tour 7.
    insertRow(s("incidents"), {{s("id"), 4}, {s("sfid"), 504}, {s("guard_tour_id"), 8}, {s("created_at"), s("x")}});
    // Incident 501 gets one row in each of four statuses. The tests address them by position, so
    // sfid 2 is expected at index 1 and sfid 4 at index 3; adding or reordering rows here shifts
    // those checks.
    add(501, 1, "queued", "entrance.jpg", 734003, 0);
    add(501, 2, "uploading", "walkthrough.mp4", 8 * 1048576, 3 * 524288);
    add(501, 3, "failed", "voice_note.m4a", 48213, 0, s("UploadException(503): Service Unavailable"), 2);
    add(501, 4, "uploaded", "door_closeup.jpg", 512000, 0, std::nullopt, 1);
    add(502, 5, "orphaned", "lamp.jpg", 2048, 0, s("Terminal error (404): UploadException(404): Not Found"), 1);
    add(3, 6, "queued", "never.jpg", 10, 0);  // rows of an incident the list cannot key
  }
  // The documents folder is a process-wide setting, so it is cleared before the temporary folder
  // it names is deleted with the fixture.
  void TearDown() override {
    media_outbox_folder::setDocumentsFolder({});
    GuardTourDatabaseTest::TearDown();
  }

  // Inserts a row together with a real file for it. The file holds one byte whatever `size` says,
  // so sizes shown in the list must come from the row: 8.0 MB is expected for a file of one byte.
  void add(qint64 incident, qint64 sfid, const char* status, const char* name, qint64 size, qint64 uploaded,
           std::optional<QString> error = std::nullopt, qint64 attempts = 0) {
    IncidentMediaOutboxModel row = mediaRow(sfid, status);
    row.incidentSfid = incident;
    row.originalFileName = s(name);
    // The file is named after the sfid, as in 4.bin. Tests use that name to delete a row's file or
    // to put a real picture in its place.
    row.localPath = QDir(media_outbox_folder::path()).filePath(QString::number(sfid) + s(".bin"));
    QFile file(row.localPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // The type follows from the extension; whatever is neither .jpg nor .mp4 counts as audio,
    // which here is the .m4a note.
    row.mediaType = s(name).endsWith(s(".jpg")) ? s("image") : s(name).endsWith(s(".mp4")) ? s("video") : s("audio");
    row.sizeBytes = size;
    row.uploadedBytes = uploaded;
    row.lastError = error;
    row.attemptCount = attempts;
    // The sfid becomes the seconds, padded to two digits, so sfid 4 gives 21:16:04 and the times
    // rise with the ids. This holds for ids below 60.
    row.createdAt = QStringLiteral("2026-03-04T21:16:%1.000Z").arg(sfid, 2, 10, QLatin1Char('0'));
    repository_->incidentMediaOutboxDao().insert(row);
  }

  // Finds a card by its key and returns a copy, so it has to be called again after the state
  // changes. A missing card is recorded as a failure and yields an empty map, whose lookups give
  // invalid values instead of crashing.
  QVariantMap card(const ReportedIncidentsListState& state, const char* key) {
    for (const QVariant& card : state.cards()) {
      if (card.toMap().value(s("key")).toString() == s(key)) return card.toMap();
    }
    ADD_FAILURE() << "no card " << key;
    return {};
  }

  QTemporaryDir documents_;
  std::shared_ptr<IncidentRepository> repository_;
};

// Checks how stored rows become texts and permitted actions. Loading is finished when configure()
// returns, so the cards can be read straight away without running the event loop.
TEST_F(ReportedIncidentsTest, CardsAndRows) {
  ReportedIncidentsListState state;
  EXPECT_TRUE(state.isLoading());
  state.configure(7, repository_, nullptr, s("en"));
  EXPECT_FALSE(state.isLoading());
  ASSERT_EQ(state.cards().size(), 3);
  EXPECT_EQ(state.cards().first().toMap().value(s("key")), s("502")) << "newest first";

  QVariantMap busy = card(state, "501");
  EXPECT_EQ(busy.value(s("severityText")), s("High"));
  // One failed row is enough for the failed form of the summary; the fraction is the uploaded
  // rows, one, over the four rows of the incident.
  EXPECT_EQ(busy.value(s("summaryText")), s("1 Failed · 1/4 Uploaded"));
  EXPECT_FALSE(busy.value(s("expanded")).toBool());
  state.toggleExpanded(s("501"));
  busy = card(state, "501");
  const QVariantList rows = busy.value(s("media")).toList();
  // Fatal, because the lines below index into the list and would run past its end if rows were
  // missing.
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(busy.value(s("retryAllText")), s("Retry all failed 1 Failed"));
  const QVariantMap uploading = rows[1].toMap();
  EXPECT_TRUE(uploading.value(s("showBytes")).toBool());
  // 3 * 524288 bytes sent are 1572864, which is 1.5 times 1048576.
  EXPECT_EQ(uploading.value(s("bytesText")), s("1.5 MB / 8.0 MB"));
  EXPECT_EQ(uploading.value(s("cancelDialog")), s("uploading"));
  const QVariantMap failed = rows[2].toMap();
  EXPECT_EQ(failed.value(s("attemptsText")), s("2 attempts"));
  EXPECT_TRUE(failed.value(s("canRetry")).toBool());
  EXPECT_EQ(failed.value(s("cancelDialog")), s("failed"));
  const QVariantMap done = rows[3].toMap();
  // The stored attempt count is 1, so the empty text comes from the status and not from a count of
  // zero.
  EXPECT_EQ(done.value(s("attemptsText")), s("")) << "no attempts note once uploaded";
  EXPECT_TRUE(done.value(s("canRemoveLocal")).toBool());
  EXPECT_FALSE(done.value(s("canCancel")).toBool());

  const QVariantMap orphanCard = card(state, "502");
  // An orphaned row still counts in the total but not as uploaded, so a lone orphan reads 0/1 and
  // is named again in a text of its own.
  EXPECT_EQ(orphanCard.value(s("summaryText")), s("Queued 0/1"));
  EXPECT_EQ(orphanCard.value(s("orphanedText")), s("1 Orphaned"));

  // Without an sfid the card's key falls back to "id:" and the row id. The outbox row stored under
  // incident 3 matches that id but no sfid, and must not be attached to this card.
  const QVariantMap keyless = card(state, "id:3");
  EXPECT_FALSE(keyless.value(s("hasMedia")).toBool());
  state.toggleExpanded(s("id:3"));
  EXPECT_FALSE(card(state, "id:3").value(s("expanded")).toBool()) << "a card without media never expands";

  // The uploaded row's file goes: no action is left and the thumbnail is the type's icon.
  QFile::remove(QDir(media_outbox_folder::path()).filePath(s("4.bin")));
  state.reload();
  const QVariantMap gone = card(state, "501").value(s("media")).toList()[3].toMap();
  EXPECT_FALSE(gone.value(s("canRemoveLocal")).toBool());
  EXPECT_TRUE(gone.value(s("thumbnail")).toString().isEmpty());
}

// Runs each action against the real outbox and reads the rows back through the DAO. The steps
// build on each other: once row 2 is cancelled, the remaining rows are 1, 3 and 4, so last() is
// the uploaded one.
TEST_F(ReportedIncidentsTest, ActionsChangeTheOutboxAndReload) {
  ReportedIncidentsListState state;
  state.configure(7, repository_, nullptr, s("en"));
  auto& dao = repository_->incidentMediaOutboxDao();

  state.retryMedia(s("3"));
  IncidentMediaOutboxModel retried = dao.getByIncidentSfid(501)[2];
  EXPECT_EQ(retried.uploadStatus, s("queued"));
  // A manual retry starts the count afresh and clears the error, so the row is not held back by
  // its earlier failures.
  EXPECT_EQ(retried.attemptCount, 0);
  EXPECT_EQ(retried.lastError, std::nullopt);

  // The path is taken before the cancel, since afterwards the row is no longer listed and could
  // not tell it.
  const QString path = dao.getByIncidentSfid(501)[1].localPath;
  state.cancelMedia(s("2"));
  EXPECT_EQ(dao.getByIncidentSfid(501).size(), 3) << "the cancelled row is no longer listed";
  // The file may still be there when cancelMedia() returns, so its removal is waited for rather
  // than checked at once.
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return !QFile::exists(path); }));

  const QString uploadedPath = dao.getByIncidentSfid(501).last().localPath;
  state.clearLocalFile(s("4"));
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return !QFile::exists(uploadedPath); }));
  EXPECT_EQ(dao.getByIncidentSfid(501).last().uploadStatus, s("uploaded")) << "the row stays";

  // A failing read keeps what is on screen.
  const int cards = int(state.cards().size());
  // With the incidents table renamed, the reload cannot read its cards although the outbox table
  // is still in place. The name is put back at the end for whatever uses the database next.
  adapter()->rawQuery("ALTER TABLE incidents RENAME TO incidents_away");
  state.retryMedia(s("1"));
  EXPECT_EQ(state.cards().size(), cards);
  adapter()->rawQuery("ALTER TABLE incidents_away RENAME TO incidents");
}

// The visual items under `item` with that object name (a view's delegates have no QObject parent).
QList<QQuickItem*> itemsNamed(QQuickItem* item, const QString& name) {
  QList<QQuickItem*> found;
  // Walks the visual tree depth first, listing a match before the matches below it. The starting
  // item itself is not tested.
  for (QQuickItem* child : item->childItems()) {
    if (child->objectName() == name) found << child;
    found << itemsNamed(child, name);
  }
  return found;
}

// Both elements in a portrait window, as the tour screen shows them.
class IncidentMediaScreensTest : public ReportedIncidentsTest {
 protected:
  // The style has to be chosen before any QML that imports Qt Quick Controls is loaded, hence once
  // for the suite and not in a test body.
  static void SetUpTestSuite() { QQuickStyle::setStyle(s("Material")); }

  std::unique_ptr<QQuickWindow> show(const QByteArray& body) {
    registerGuardTourQmlTypes();
    // Connected before the component is created, so that warnings from loading are collected as
    // well; TearDown turns each into a failure.
    QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    QQmlComponent component(&engine_);
    component.setData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\n"
                                        "import \"qrc:/guard_tour_feature/widgets\"\n"
                                        "ApplicationWindow { width: 720; height: 1280; visible: true; color: '#F1F5F9'\n") +
                          body + "\n}\n",
                      QUrl(s("qrc:/guard_tour_feature/tests/Screens.qml")));
    // The caller owns the window. The cast gives null when creation failed, and because a function
    // returning a value cannot use a fatal assertion, callers check the pointer themselves.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_NE(window, nullptr) << component.errorString().toStdString();
    return window;
  }

  QImage grab(QQuickWindow& window, const char* name) {
    // A window that is not yet exposed has nothing dependable to grab, so exposure is waited for
    // first, up to ten seconds.
    EXPECT_TRUE(keltrin::testing::spinUntil([&] { return window.isExposed(); }, 10000));
    keltrin::testing::spinFor(400);  // the strip's slide and the thumbnails' decoding
    const QImage image = window.grabWindow();
    const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
    if (!folder.isEmpty()) image.save(QDir(folder).filePath(QString::fromLatin1(name)));
    return image;
  }

  void TearDown() override {
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    ReportedIncidentsTest::TearDown();
  }

  // A fixture member, so it outlives the windows, which are locals of the test bodies and need
  // their engine until they are destroyed.
  QQmlEngine engine_;
  QList<QQmlError> warnings_;
};

TEST_F(IncidentMediaScreensTest, BannerTilesAndTheListDrawn) {
  // A real photo for the queued image's thumbnail.
  QImage photo(64, 48, QImage::Format_RGB32);
  photo.fill(QColor(s("#7DD3FC")));
  // The format is named because QImage would otherwise take it from the extension, and .bin tells
  // it nothing.
  ASSERT_TRUE(photo.save(QDir(media_outbox_folder::path()).filePath(s("1.bin")), "PNG"));

  // Declared before the window and so destroyed after it: the QML list keeps a plain pointer to
  // this state.
  ReportedIncidentsListState listState;
  listState.configure(7, repository_, nullptr, s("en"));
  listState.toggleExpanded(s("501"));
  auto window = show(
      "ColumnLayout { anchors.fill: parent; spacing: 0\n"
      "  MediaUploadStatusBanner { objectName: 'b1'; Layout.fillWidth: true }\n"
      "  MediaUploadStatusBanner { objectName: 'b2'; Layout.fillWidth: true }\n"
      "  MediaUploadStatusBanner { objectName: 'b3'; Layout.fillWidth: true }\n"
      "  MediaUploadStatusBanner { objectName: 'b4'; Layout.fillWidth: true }\n"
      "  ReportedIncidentsList { objectName: 'list'; Layout.fillWidth: true; Layout.fillHeight: true }\n"
      "}");
  ASSERT_NE(window, nullptr);
  window->findChild<QObject*>(s("list"))->setProperty("listState", QVariant::fromValue<QObject*>(&listState));
  const std::pair<const char*, OutboxStatusSnapshot> banners[] = {
      {"b1", snap(W::uploading, 2, 1, 3, 1, 0, std::nullopt, s("walkthrough_of_the_loading_dock_at_night_2026.mp4"))},
      {"b2", snap(W::paused, 1, 0, 0, 0, 0)},
      {"b3", snap(W::idle, 0, 0, 1, 2, 0, s("UploadException(503): Service Unavailable"))},
      {"b4", snap(W::idle, 0, 0, 0, 0, 0)}};
  for (const auto& [name, snapshot] : banners) {
    auto* banner = window->findChild<QQuickItem*>(QString::fromLatin1(name));
    ASSERT_NE(banner, nullptr);
    auto* state = qvariant_cast<MediaUploadStatusBannerState*>(banner->property("bannerState"));
    ASSERT_NE(state, nullptr);
    // The fourth banner sees pending work first. Its final snapshot has zero in every count and
    // means "all done" as the end of that work.
    if (std::string(name) == "b4") state->onSnapshot(snap(W::uploading, 1, 0, 0, 0, 0));
    state->onSnapshot(snapshot);
  }
  const QImage image = grab(*window, "incident_media_list.png");
  ASSERT_FALSE(image.isNull());
  // The all-done strip is green, the failed one red, the paused one orange.
  auto* b4 = window->findChild<QQuickItem*>(s("b4"));
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return b4->height() > 20; }, 5000));
  // The grabbed image is in device pixels while item positions are in logical ones. At a ratio of
  // 2 the 720 wide window gives a 1440 wide image, so x = 400 is read at pixel 800.
  const double scale = image.width() / double(window->width());
  const QColor allDone = image.pixelColor(int(400 * scale), int((b4->y() + 8) * scale));
  EXPECT_EQ(allDone, QColor(s("#E8F5E9")));
  const QList<QQuickItem*> texts = itemsNamed(window->contentItem(), s("incidentMediaName"));
  // Four names are the rows of incident 501, the card that was expanded; the collapsed card of 502
  // adds none. They are found through the visual tree because findChild follows QObject parents.
  EXPECT_EQ(texts.size(), 4);
  // File names come from outside, so they must be shown literally and not interpreted as markup.
  for (QQuickItem* text : texts) EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText);

  window->resize(1280, 720);
  grab(*window, "incident_media_list_landscape.png");

  // Cancelling the uploading row asks first; dismissing the question changes nothing.
  QObject* list = window->findChild<QObject*>(s("list"));
  auto* dialog = list->findChild<QObject*>(s("incidentMediaConfirm"));
  ASSERT_NE(dialog, nullptr);
  // Functions written in QML take their arguments as QVariant when invoked from C++, so even the
  // strings and the bool are wrapped. The first names the question to ask, the second the media
  // row.
  QMetaObject::invokeMethod(list, "confirm", Q_ARG(QVariant, s("uploading")), Q_ARG(QVariant, s("2")), Q_ARG(QVariant, false));
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return dialog->property("opened").toBool(); }, 5000));
  grab(*window, "incident_media_cancel_dialog.png");
  // Closing by reject must leave the four rows as they were. The same question is then asked again
  // and accepted, which takes the uploading row off the list.
  QMetaObject::invokeMethod(dialog, "reject");
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return !dialog->property("visible").toBool(); }, 5000));
  EXPECT_EQ(repository_->incidentMediaOutboxDao().getByIncidentSfid(501).size(), 4);
  QMetaObject::invokeMethod(list, "confirm", Q_ARG(QVariant, s("uploading")), Q_ARG(QVariant, s("2")), Q_ARG(QVariant, false));
  QMetaObject::invokeMethod(dialog, "accept");
  EXPECT_EQ(repository_->incidentMediaOutboxDao().getByIncidentSfid(501).size(), 3);
}

TEST_F(IncidentMediaScreensTest, EmptyTourAndArabic) {
  ReportedIncidentsListState listState;
  // The fixture's incidents belong to tours 7 and 8, so tour 99 has nothing to list and the empty
  // notice has to show, here in Arabic. QML warnings raised while it is drawn fail the test in
  // TearDown.
  listState.configure(99, repository_, nullptr, s("ar"));
  auto window = show("ReportedIncidentsList { objectName: 'list'; anchors.fill: parent }");
  ASSERT_NE(window, nullptr);
  window->findChild<QObject*>(s("list"))->setProperty("listState", QVariant::fromValue<QObject*>(&listState));
  auto* empty = window->findChild<QQuickItem*>(s("reportedIncidentsEmpty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  grab(*window, "incident_media_list_empty_ar.png");
}

}  // namespace
}  // namespace gt
