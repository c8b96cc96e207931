// Incident media in the program as it starts (runStartup, the program's QML offscreen), against
// the simulated server: a reader in guard-tour mode with an incident photo queued uploads it, the
// banner of the tour screen, under its app bar and above the tour list, shows the upload and then
// "All media uploaded", and the incidents page lists the photo as uploaded.

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "guard_tour_feature/presentation/media_upload_status_banner_state.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/incident_media/incident_media_uploads.h"
#include "keltrin2/mode/guard_tour/guard_tour_app_hooks.h"
#include "keltrin2/mode/guard_tour/incident_bloc_override.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/media_upload_endpoints.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/window_picture.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::waitUntil;

using ktr::s;

constexpr char kCredential[] = "media-credential-60";
constexpr qint64 kTourRouteId = 12;
constexpr qint64 kIncidentSfid = 0x0123456789ab;

// Preferences of the package's identifiers, in memory.
class Sequence final : public gt::GuardTourPreferences {
 public:
  std::optional<qint64> getInt(const QString&) const override { return value; }
  void setInt(const QString&, qint64 next) override { value = next; }
  std::optional<qint64> value;
};

class IncidentMediaProgramTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    AppAssets::setFolder(QStringLiteral(KELTRIN_DATA_DIR "/vane_assets"));
    FileLogger::instance().setCollaborators({folder_.filePath(s("documents")), folder_.filePath(s("data")), {}, nullptr});
    gt::media_outbox_folder::setDocumentsFolder(folder_.filePath(s("documents")));
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kCredential);
    ASSERT_TRUE(sim_.start(options));

    setUpReader(s("GUARD_TOUR"));
    // The guard logged in earlier: the tour screen shows its tours rather than the login.
    LoginUserModel::current() = LoginUserModel{7, s("4242")};
    db().insert(s("guard_tour_routes"), {{s("id"), kTourRouteId},
                                         {s("name"), s("Night patrol")},
                                         {s("frequency"), s("ByHour;4")},
                                         {s("order_type"), 1},
                                         {s("active"), 1},
                                         {s("created_at"), s("2026-01-01 00:00:00")},
                                         {s("updated_at"), s("2026-01-01 00:00:00")}});
    // Review pictures in another language or across.
    if (!qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_SHOTS")) {
      const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
      if (!language.isEmpty()) run(prefs().setString(s("selected_language"), language));
    }
    run(ServerDetails::instance().setServerData(s("1.0"), s("reader-guid"), s("127.0.0.1"), sim_.port(), s("http"), false));
    run(ServerDetails::instance().setServerDeviceId(4));
    run(ServerDetails::instance().setDeviceCredential(s(kCredential)));

    // An incident of the tour with a photo the incident form queued.
    db().insert(s("incidents"), {{s("sfid"), kIncidentSfid},
                                 {s("guard_tour_id"), kTourRouteId},
                                 {s("description"), s("Side gate found unlocked.")},
                                 {s("severity"), 2},
                                 {s("created_at"), s("2026-03-04T21:15:00Z")}});
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(QColor(s("#94A3B8")));
    const QString source = folder_.filePath(s("gate.jpg"));
    ASSERT_TRUE(photo.save(source, "JPG"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    photoBytes_ = file.readAll();
    gt::IncidentMediaUploadService service(std::make_shared<gt::KtrDatabaseAdapter>(db()), 4, sequence_);
    const auto rows =
        run(service.enqueueMedia({{s("gate.jpg"), source, std::nullopt, s("image/jpeg")}}, kIncidentSfid));
    ASSERT_EQ(rows.size(), 1);
    row_ = rows.first();

    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(720, 1280);
    if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_LANDSCAPE")) view_->resize(1280, 720);
    environment_.preferencesFile = folder_.filePath(s("prefs.json"));
    environment_.assetsFolder = QStringLiteral(KELTRIN_DATA_DIR "/vane_assets");
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(s("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };
  }

  void TearDown() override {
    IncidentMediaUploads::instance().reset();
    removePlatformErrorHook();
    Navigator::instance().clear();
    app_testing::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gt::media_outbox_folder::setDocumentsFolder({});
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    StartupWorldTest::TearDown();
  }

  QQuickItem* item(const char* name, bool visibleOnly = true) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->rootObject(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == QLatin1String(name) && (!visibleOnly || found->isVisible())) return found;
    }
    return nullptr;
  }

  void saveReviewShot(const char* name) {
    const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
    if (folder.isEmpty()) return;
    keltrin::testing::spinFor(500);
    const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
    const QString orientation = view_->width() > view_->height() ? s("landscape") : s("portrait");
    keltrin::testing::settledWindowPicture(*view_).save(QDir(folder).filePath(
        QString::fromLatin1(name) + (language.isEmpty() ? QString() : u'_' + language) + u'_' + orientation + s(".png")));
  }

  // The banner of the tour screen once it shows, and every tile it shows from then on (starting
  // from the worker's last snapshot, as the banner does).
  QQuickItem* followTourBanner() {
    QQuickItem* banner = nullptr;
    EXPECT_TRUE(waitUntil([this, &banner] { return (banner = item("mediaUploadStatusBanner")) != nullptr; }, 20000))
        << "no upload banner on the tour screen";
    if (!banner) return nullptr;
    auto* state = qvariant_cast<gt::MediaUploadStatusBannerState*>(banner->property("bannerState"));
    const auto record = [this, state] {
      if (tiles_.isEmpty() || tiles_.last() != state->tile()) tiles_ << state->tile();
    };
    record();
    QObject::connect(state, &gt::MediaUploadStatusBannerState::changed, view_.get(), record);
    return banner;
  }

  // The banner stands in the tour screen's body: under its app bar, above the tour list.
  void expectBannerUnderTheAppBarAboveTheTours(QQuickItem* banner) {
    QQuickItem* page = item("guardTourPage");
    ASSERT_NE(page, nullptr) << "not on the tour screen";
    bool onPage = false;
    for (QQuickItem* parent = banner; parent; parent = parent->parentItem()) onPage = onPage || parent == page;
    EXPECT_TRUE(onPage) << "the banner stands outside the tour screen";
    // Laid out as the window draws it (it is never shown: a picture of it lays it out).
    keltrin::testing::hiddenWindowPicture(*view_);
    QQuickItem* bar = item("appBar");
    QQuickItem* list = item("tourList");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(list, nullptr) << "no tour list";
    ASSERT_GT(banner->height(), 0);
    EXPECT_GE(banner->mapToScene(QPointF(0, 0)).y() + 0.5, bar->mapToScene(QPointF(0, bar->height())).y())
        << "the banner covers the app bar";
    EXPECT_LE(banner->mapToScene(QPointF(0, banner->height())).y(), list->mapToScene(QPointF(0, 0)).y() + 0.5)
        << "the banner covers the tour list";
    EXPECT_NEAR(banner->width(), page->width(), 0.5);
  }

  keltrin::sim::SimServer sim_;
  keltrin::sim::MediaUploadEndpoints media_{sim_};
  Sequence sequence_;
  QByteArray photoBytes_;
  gt::IncidentMediaOutboxModel row_;
  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
  QStringList tiles_;
};

TEST_F(IncidentMediaProgramTest, AGuardTourReaderUploadsItsQueuedPhotoAndShowsIt) {
  run(runStartup(environment_));
  ASSERT_TRUE(IncidentMediaUploads::instance().isRunning()) << "no upload worker in guard-tour mode";
  QQuickItem* banner = followTourBanner();
  ASSERT_NE(banner, nullptr);

  ASSERT_TRUE(waitUntil([this] { return media_.stored().size() == 1; }, 30000)) << "the photo never reached the server";
  EXPECT_EQ(media_.stored().first().bytes, photoBytes_);
  EXPECT_EQ(media_.stored().first().mediaSfid, row_.mediaSfid);
  const auto upload = media_.uploads().first();
  EXPECT_TRUE(upload.headerDigestValid && upload.formDigestValid && upload.hasFormDigest);
  EXPECT_EQ(upload.field(s("reader_id")), s("4"));

  ASSERT_TRUE(waitUntil([this] { return tiles_.contains(s("allDone")); }, 20000)) << tiles_.join(u',').toStdString();
  EXPECT_LT(tiles_.indexOf(s("uploading")), tiles_.indexOf(s("allDone"))) << tiles_.join(u',').toStdString();
  EXPECT_TRUE(item("mediaUploadBannerTile") != nullptr);
  ASSERT_TRUE(waitUntil([banner] { return banner->height() > 0; }, 5000)) << "the banner did not open";
  expectBannerUnderTheAppBarAboveTheTours(banner);
  saveReviewShot("incident_media_program_banner_all_done");
  const auto stored = gt::IncidentMediaOutboxDao(std::make_shared<gt::KtrDatabaseAdapter>(DatabaseUtils::instance().server()))
                          .getByIncidentSfid(kIncidentSfid);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().uploadStatus, s("uploaded"));
  EXPECT_FALSE(QFile::exists(row_.localPath));

  // The tour's incidents page, as the tour screen opens it, lists the photo as uploaded; the
  // banner stays with the tour screen under it.
  Navigator::instance().push(ScreenRequest{s("ReportedIncidentsPage"), {}, kTourRouteId});
  ASSERT_TRUE(waitUntil([this] { return item("incidentMediaSummary") != nullptr; }, 20000));
  EXPECT_EQ(item("incidentMediaSummary")->property("text").toString(),
            gt::GuardTourStrings::get(IncidentMediaUploads::instance().languageCode(), s("gt_all_uploaded")) + s(" (1)"));
  EXPECT_FALSE(banner->isVisible()) << "the tour screen's banner stands over another page";
  saveReviewShot("incident_media_program_incidents_page");
  ASSERT_TRUE(Navigator::instance().pop());
  ASSERT_TRUE(waitUntil([banner] { return banner->isVisible(); }, 20000));

  // The all-done strip goes after its three seconds.
  ASSERT_TRUE(waitUntil([this] { return tiles_.last().isEmpty(); }, 20000));
  ASSERT_TRUE(waitUntil([banner] { return banner->height() == 0; }, 5000));
}

// The tour's incident hook hands a reported incident's media to the outbox that start-up
// connected, and the running worker sends them on.
TEST_F(IncidentMediaProgramTest, TheMediaOfAReportedIncidentAreQueuedAndSent) {
  run(runStartup(environment_));
  ASSERT_TRUE(IncidentMediaUploads::instance().isRunning()) << "no upload worker in guard-tour mode";
  ASSERT_TRUE(waitUntil([this] { return media_.stored().size() == 1; }, 30000)) << "the queued photo was not sent";
  const auto& queue = GuardTourMediaHooks::instance().queueMedia;
  ASSERT_TRUE(queue) << "a reported incident's media have nowhere to go";

  QImage photo(64, 48, QImage::Format_RGB32);
  photo.fill(QColor(s("#B91C1C")));
  const QString source = folder_.filePath(s("fence.jpg"));
  ASSERT_TRUE(photo.save(source, "JPG"));
  constexpr qint64 kReported = kIncidentSfid + 1;
  run(queue(QString::number(kReported, 16).rightJustified(16, u'0'), {{s("fence.jpg"), source, std::nullopt, s("image/jpeg")}},
            std::make_shared<gt::KtrDatabaseAdapter>(db()), 4, {}));

  ASSERT_TRUE(waitUntil([this] { return media_.stored().size() == 2; }, 30000)) << "the incident's photo was not sent";
  gt::IncidentMediaOutboxDao outbox(std::make_shared<gt::KtrDatabaseAdapter>(db()));
  ASSERT_TRUE(waitUntil([&] {
    const auto rows = outbox.getByIncidentSfid(kReported);
    return rows.size() == 1 && rows.first().uploadStatus == s("uploaded");
  }, 10000));
  EXPECT_TRUE(QFile::exists(source)) << "the guard's own file is not the outbox's to delete";

  // The tour screen's handle asks the running worker to take a row queued after a join at once,
  // well before the worker's next round.
  const auto& makeWorker = GuardTourMediaHooks::instance().makeOutboxWorker;
  ASSERT_TRUE(makeWorker) << "the tour screen has no handle on the upload worker";
  gt::IncidentMediaUploadService service(std::make_shared<gt::KtrDatabaseAdapter>(db()), 4, sequence_);
  ASSERT_EQ(run(service.enqueueMedia({{s("fence.jpg"), source, std::nullopt, s("image/jpeg")}}, kReported)).size(), 1);
  const std::shared_ptr<IncidentOutboxWorker> handle = makeWorker();
  handle->start();
  handle->processNow();
  EXPECT_TRUE(waitUntil([this] { return media_.stored().size() == 3; }, 10000)) << "the nudge was not taken";
  handle->dispose();
  EXPECT_TRUE(IncidentMediaUploads::instance().isRunning()) << "the screen's handle stopped the program's worker";
}

// What a report announced as a success has, at that very moment, before the event loop runs once
// more: a program closed right then must have lost nothing. Its photo and voice note are copied
// into the outbox with their rows, and the report is queued for the server.
TEST_F(IncidentMediaProgramTest, AReportIsASuccessOnlyOnceItsMediaAreInTheOutbox) {
  run(runStartup(environment_));
  ASSERT_TRUE(IncidentMediaUploads::instance().isRunning());
  // Made by the capture screens for this report: a picture and a voice note of some size, so that
  // copying and hashing them takes the worker a while.
  QByteArray noise(3 * 1024 * 1024, '\0');
  for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) >> 3);
  const auto capture = [&noise](const QString& name) {
    const QString path = QDir(gt::media_capture_folder::path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(noise);
    return path;
  };
  const QString photo = capture(s("incident_photo_1.jpg"));
  const QString voice = capture(s("incident_voice_1.m4a"));

  auto repository = std::make_shared<gt::IncidentRepository>(std::make_shared<gt::KtrDatabaseAdapter>(db()));
  auto hook = std::make_shared<KTRIncidentBlocOverride>(repository);
  gt::IncidentModel incident;
  incident.guardTourId = kTourRouteId;
  incident.description = s("Window broken");
  incident.type = 9;
  incident.severity = 3;
  incident.status = 1;
  incident.requestedBy = 7;
  incident.gps = s("51.5,-0.1");
  hook->setReportContext({incident,
                          {{s("incident_photo_20260304_211500.jpg"), photo, std::nullopt, s("image/jpeg")},
                           {s("incident_voice_note_20260304_211500.m4a"), voice, std::nullopt, s("audio/m4a")}}},
                         repository);
  hook->setResult();

  struct AtSuccess {
    bool reached = false;
    std::optional<QString> error;
    QList<gt::IncidentMediaOutboxModel> rows;
    QStringList missingCopies;
    qint64 queuedReports = 0;
  };
  // Runs on from the report's last step, in the same turn of the event loop as the success.
  const auto report = [](std::shared_ptr<KTRIncidentBlocOverride> reporter, std::shared_ptr<AtSuccess> seen,
                         DatabaseInterface* database) -> QCoro::Task<void> {
    QCoro::Task<void> reporting = reporter->onReportIncident();
    co_await std::move(reporting);
    seen->reached = true;
    seen->error = reporter->resultError();
    if (!reporter->resultIncident() || !reporter->resultIncident()->sfid) co_return;
    seen->rows = gt::IncidentMediaOutboxDao(std::make_shared<gt::KtrDatabaseAdapter>(*database))
                     .getByIncidentSfid(*reporter->resultIncident()->sfid);
    for (const gt::IncidentMediaOutboxModel& row : std::as_const(seen->rows)) {
      if (!QFile::exists(row.localPath)) seen->missingCopies << row.localPath;
    }
    seen->queuedReports =
        database->rawQuery(s("SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'CREATE_INCIDENT'"))
            .first()
            .value(s("n"))
            .toLongLong();
  };
  const auto seen = std::make_shared<AtSuccess>();
  run(report(hook, seen, &db()));
  ASSERT_TRUE(seen->reached);
  ASSERT_FALSE(seen->error) << seen->error->toStdString();
  ASSERT_EQ(seen->rows.size(), 2) << "the report was a success before its media were queued";
  EXPECT_EQ(seen->rows[0].originalFileName, s("incident_photo_20260304_211500.jpg"));
  EXPECT_EQ(seen->rows[1].originalFileName, s("incident_voice_note_20260304_211500.m4a"));
  EXPECT_EQ(seen->rows[1].mediaType, s("audio"));
  EXPECT_TRUE(seen->missingCopies.isEmpty()) << seen->missingCopies.join(u' ').toStdString();
  for (const gt::IncidentMediaOutboxModel& row : std::as_const(seen->rows)) {
    EXPECT_TRUE(gt::media_outbox_folder::contains(row.localPath)) << row.localPath.toStdString();
    EXPECT_EQ(row.sizeBytes.value_or(0), noise.size());
  }
  EXPECT_EQ(seen->queuedReports, 1);
  // The capture screens' files go once the outbox holds the copies.
  EXPECT_FALSE(QFile::exists(photo));
  EXPECT_FALSE(QFile::exists(voice));
}

// A report whose history row the database refuses is not queued either, so withdrawing its media
// leaves no incident behind for the server: the attempt that follows sends the incident once, with
// its photo.
TEST_F(IncidentMediaProgramTest, AReportWhoseHistoryRowFailsLeavesNothingQueuedAndItsRetryGoesOnce) {
  keltrin::sim::ActivitiesEndpoint activities(sim_);
  run(runStartup(environment_));
  ASSERT_TRUE(IncidentMediaUploads::instance().isRunning());
  ASSERT_TRUE(waitUntil([this] { return media_.stored().size() == 1; }, 30000)) << "the queued photo was not sent";
  const QString photo = QDir(gt::media_capture_folder::path()).filePath(s("incident_photo_2.jpg"));
  {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(s("#0F766E")));
    ASSERT_TRUE(picture.save(photo, "JPG"));
  }
  auto repository = std::make_shared<gt::IncidentRepository>(std::make_shared<gt::KtrDatabaseAdapter>(db()));
  auto hook = std::make_shared<KTRIncidentBlocOverride>(repository);
  gt::IncidentModel incident;
  incident.guardTourId = kTourRouteId;
  incident.description = s("Fence cut by the car park");
  incident.severity = 2;
  incident.requestedBy = 7;
  incident.gps = s("51.5,-0.1");
  hook->setReportContext({incident, {{s("incident_photo_20260304_221000.jpg"), photo, std::nullopt, s("image/jpeg")}}},
                         repository);
  const auto count = [this](const QString& sql) { return db().rawQuery(sql).first().value(s("n")).toLongLong(); };

  db().execute(s("CREATE TEMP TRIGGER refuse_history BEFORE INSERT ON activity_log WHEN NEW.request = 'CREATE_INCIDENT' "
                 "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END"));
  EXPECT_THROW(run(hook->onReportIncident()), std::exception);
  EXPECT_EQ(count(s("SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'CREATE_INCIDENT'")), 0)
      << "a report that failed is queued for the server";
  EXPECT_EQ(count(s("SELECT COUNT(*) AS n FROM incident_media_outbox WHERE deleted_at IS NULL AND incident_sfid <> ") +
                  QString::number(kIncidentSfid)),
            0)
      << "the failed report's photo stays queued";
  ASSERT_TRUE(QFile::exists(photo)) << "the photo went with the failed report";

  db().execute(s("DROP TRIGGER refuse_history"));
  hook->setResult();
  run(hook->onReportIncident());
  ASSERT_FALSE(hook->resultError()) << hook->resultError()->toStdString();
  ASSERT_TRUE(hook->resultIncident() && hook->resultIncident()->sfid);
  const qint64 sfid = *hook->resultIncident()->sfid;

  // Everything queued has been sent.
  ASSERT_TRUE(waitUntil([&] { return count(s("SELECT COUNT(*) AS n FROM activity_queue")) == 0; }, 30000))
      << "the queue was not sent";
  QStringList incidents;
  for (const auto& upload : activities.uploads()) {
    for (const keltrin::sim::ActivityFields& activity : upload.activities) {
      if (keltrin::sim::activityField(activity, s("request")) == s("CREATE_INCIDENT")) {
        incidents << keltrin::sim::activityField(activity, s("incident_sfid")).value_or(QString()).toLower();
      }
    }
  }
  EXPECT_EQ(incidents, QStringList{QString::number(sfid, 16).rightJustified(16, u'0')});
  gt::IncidentMediaOutboxDao outbox(std::make_shared<gt::KtrDatabaseAdapter>(db()));
  const auto rows = outbox.getByIncidentSfid(sfid);
  ASSERT_EQ(rows.size(), 1);
  const qint64 mediaSfid = rows.first().mediaSfid;
  ASSERT_TRUE(waitUntil([&] {
    const auto stored = media_.stored();
    return std::any_of(stored.cbegin(), stored.cend(), [mediaSfid](const auto& media) { return media.mediaSfid == mediaSfid; });
  }, 30000)) << "the incident's photo was not sent";
}

// In demo mode the guard-tour screen runs the worker as well, on the main database: what a guard
// reported before the reader went into demo mode still reaches the server.
TEST_F(IncidentMediaProgramTest, InDemoModeTheGuardTourScreenRunsTheWorkerOnTheMainDatabase) {
  useTheBuildsDemoDatabaseKey();
  run(prefs().setBool(s("is_demo_mode"), true));
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }, 20000));
  EXPECT_FALSE(IncidentMediaUploads::instance().isRunning());
  ASSERT_NE(Navigator::instance().resetTo(routes::kGuardTour), nullptr);
  ASSERT_TRUE(waitUntil([] { return IncidentMediaUploads::instance().isRunning(); }, 20000))
      << "no upload worker on the guard-tour screen in demo mode";
  ASSERT_TRUE(waitUntil([this] { return media_.stored().size() == 1; }, 30000)) << "the queued photo was not sent";
  EXPECT_EQ(media_.stored().first().mediaSfid, row_.mediaSfid);
}

// In demo mode the program opens the main database only once its window has drawn (or, for a
// window that draws nothing, as this hidden one, a few seconds later). A guard-tour screen reached
// before then has its worker wait for that database without a word, rather than fail each round
// for want of it, and send what is queued there once it is open.
TEST_F(IncidentMediaProgramTest, InDemoModeTheWorkerWaitsQuietlyForTheMainDatabase) {
  useTheBuildsDemoDatabaseKey();
  run(prefs().setBool(s("is_demo_mode"), true));
  // A new process: the main database is not open yet.
  DatabaseUtils::instance().reset();
  environment_.window = view_.get();
  keltrin::testing::LogCapture log;
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }, 20000));
  ASSERT_NE(Navigator::instance().resetTo(routes::kGuardTour), nullptr);
  // Rounds a started worker would have run meanwhile: its start's and a nudge's.
  keltrin::testing::spinFor(300);
  if (const auto worker = IncidentMediaUploads::instance().worker()) run(worker->processNow());
  if (DatabaseUtils::instance().isLoaded()) GTEST_SKIP() << "the main database opened before the screen was reached";
  const QStringList complaints = log.allLines.filter(s("Database has not been initialized"));
  EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();
  EXPECT_FALSE(IncidentMediaUploads::instance().isRunning());

  ASSERT_TRUE(waitUntil([] { return DatabaseUtils::instance().isLoaded(); }, 30000)) << "the main database did not open";
  ASSERT_TRUE(waitUntil([] { return IncidentMediaUploads::instance().isRunning(); }, 20000))
      << "no upload worker once the main database is open";
  ASSERT_TRUE(waitUntil([this] { return media_.stored().size() == 1; }, 30000)) << "the queued photo was not sent";
  EXPECT_EQ(media_.stored().first().mediaSfid, row_.mediaSfid);
}

// The main database closed under the running worker (as a reset of the reader's data leaves it
// until the new file is open) stops the worker instead of failing every 15 seconds.
TEST_F(IncidentMediaProgramTest, AClosedMainDatabaseStopsTheWorker) {
  run(runStartup(environment_));
  const std::shared_ptr<gt::IncidentMediaOutboxWorker> worker = IncidentMediaUploads::instance().worker();
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(waitUntil([this] { return media_.stored().size() == 1; }, 30000));
  // The server's answer to the upload has been taken in: the round is over.
  ASSERT_TRUE(waitUntil([&worker] {
    const gt::OutboxStatusSnapshot& snapshot = worker->currentSnapshot();
    return snapshot.uploaded == 1 && snapshot.uploading == 0 && snapshot.queued == 0;
  }, 30000));
  ASSERT_FALSE(worker->isStopped());
  db().close();
  run(worker->processNow());
  EXPECT_TRUE(worker->isStopped());
  EXPECT_EQ(worker->status(), gt::OutboxWorkerStatus::stopped);
}

TEST_F(IncidentMediaProgramTest, NoWorkerOutsideGuardTourMode) {
  run(prefs().setString(s("startup_mode"), s("ENTRY")));
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }, 20000));
  EXPECT_FALSE(IncidentMediaUploads::instance().isRunning());
  keltrin::testing::spinFor(300);
  EXPECT_TRUE(media_.uploads().isEmpty());
  EXPECT_EQ(item("mediaUploadStatusBanner", false), nullptr) << "an upload banner outside guard-tour mode";
}

}  // namespace
}  // namespace ktr
