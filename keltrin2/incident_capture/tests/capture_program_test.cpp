// The capture pages as the program wires them (runStartup, its QML): the photo route over the
// fake camera that KELTRIN_FAKE_CAMERA names gives the path of a JPEG in the private folder; on
// this machine without a camera the page says so and Go Back leaves with nothing; the video route
// records and stops.

#include <QCameraDevice>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMediaDevices>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "keltrin2/incident_capture/capture_screens.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/services/capture_camera.h"
#include "keltrin2/services/qr_camera_source.h"
#include "ktr_server_sync/helpers/text_literal.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC 12's leak checker takes a dynamically loaded library's thread-local block that starts 16
// bytes into a page for an old C library's header, reads a bogus range from it and crashes while
// it scans ("Tracer caught signal 11"); the media libraries this program loads for the camera
// place such a block. Here thread-local storage is not scanned for pointers: what only it holds
// counts as a leak, a stricter check rather than a looser one.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class CaptureProgramTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    useTheBuildsDemoDatabaseKey();
    gt::media_outbox_folder::setDocumentsFolder(folder_.filePath(s("documents")));
    if (!qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_SHOTS")) {
      const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
      if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
      if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT")) view_->resize(720, 1280);
    }
  }
  void TearDown() override {
    qunsetenv("KELTRIN_FAKE_CAMERA");
    ProgramWindowTest::TearDown();
    CameraFacilities::set(nullptr);
    CameraControllerMixin::setClock(nullptr);
    QrCameraSources::setFactory({});
    gt::media_outbox_folder::setDocumentsFolder({});
  }

  // The program with the fake camera showing a picture of a scene, as a developer starts it.
  void startWithFakeCamera() {
    QImage scene(640, 480, QImage::Format_RGB32);
    scene.fill(QColor(52, 78, 110));
    QPainter painter(&scene);
    painter.fillRect(QRect(0, 330, 640, 150), QColor(96, 96, 88));
    painter.setBrush(QColor(230, 190, 70));
    painter.drawEllipse(QPoint(500, 110), 50, 50);
    painter.fillRect(QRect(120, 190, 180, 160), QColor(150, 60, 50));
    painter.end();
    const QString picture = folder_.filePath(s("scene.png"));
    ASSERT_TRUE(scene.save(picture));
    qputenv("KELTRIN_FAKE_CAMERA", picture.toLocal8Bit());
    start();
  }
  void start() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  }
  void review(const char* name) {
    if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
      saveReviewShot(folder, s(name), 600);
    }
  }
  QString captureFolder() const { return QDir(folder_.filePath(s("documents"))).filePath(s("incident_media_capture")); }
};

TEST_F(CaptureProgramTest, ThePhotoRouteGivesTheFakeCamerasPictureAsAJpegInThePrivateFolder) {
  startWithFakeCamera();
  const auto first = Navigator::instance().pushNamed(routes::kIncidentPhotoCapture);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("shutterButton") && showing("cameraPreview") &&
                                        item("cameraPreview")->property("hasFrame").toBool(); }, 20000))
      << "the preview did not show the camera";
  EXPECT_TRUE(showing("torchButton"));
  EXPECT_TRUE(showing("switchCameraButton"));
  EXPECT_EQ(text("torchButtonLabel"), s("Off"));
  review("photo_capture");

  // A tap on the preview draws the focus ring there, for 800 ms of the screens' clock.
  auto clock = std::make_shared<gt::testing::FakeGuardTourClock>();
  CameraControllerMixin::setClock(clock);
  ASSERT_TRUE(Navigator::instance().pop());
  const auto result = Navigator::instance().pushNamed(routes::kIncidentPhotoCapture);
  // The camera that opens a second time is offered again.
  ASSERT_TRUE(waitUntil([this] { return showing("shutterButton"); }, 20000)) << text("cameraErrorText").toStdString();
  tapAt(QPointF(300, 200));
  ASSERT_TRUE(waitUntil([this] { return showing("cameraFocusRing"); }));
  const QQuickItem* ring = item("cameraFocusRing");
  EXPECT_EQ(ring->mapToScene(QPointF(ring->width() / 2, ring->height() / 2)), QPointF(300, 200));
  review("photo_focus_ring");
  clock->advance(std::chrono::milliseconds(800));
  EXPECT_FALSE(showing("cameraFocusRing"));

  ASSERT_TRUE(tap("torchButton"));
  ASSERT_TRUE(waitUntil([this] { return text("torchButtonLabel") == s("On"); }));
  ASSERT_TRUE(tap("shutterButton"));
  ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }, 20000)) << "the page did not close";
  const QString path = result->value().toString();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(QFileInfo(path).absolutePath(), captureFolder());
  EXPECT_EQ(QImageReader(path).format(), QByteArray("jpeg"));
  EXPECT_EQ(QImage(path).size(), QSize(640, 480));
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));
}

TEST_F(CaptureProgramTest, WithoutACameraThePageSaysSoAndGoBackLeavesWithNothing) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  start();
  const auto result = Navigator::instance().pushNamed(routes::kIncidentPhotoCapture);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("cameraGoBack"); }, 20000)) << "no error view";
  EXPECT_EQ(text("cameraErrorText"), s("No cameras found."));
  EXPECT_FALSE(showing("shutterButton"));
  review("no_camera");
  ASSERT_TRUE(tap("cameraGoBack"));
  ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }, 20000));
  EXPECT_FALSE(result->value().isValid());
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));

  // The system's back leaves the same way.
  const auto again = Navigator::instance().pushNamed(routes::kIncidentPhotoCapture);
  ASSERT_TRUE(waitUntil([this] { return showing("cameraGoBack"); }, 20000));
  keltrin::testing::pressKey(*view_, Qt::Key_Back, {});
  ASSERT_TRUE(waitUntil([&again] { return again->isDone(); }, 20000)) << "the back key did not close the page";
  EXPECT_FALSE(again->value().isValid());
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));
}

// The camera's own words stay English whatever the reader's language: the torch's "Off" and
// "On", and without a camera "No cameras found." with "Go Back".
TEST_F(CaptureProgramTest, TheCamerasWordsAreEnglishInEveryLanguage) {
  app_testing::run(prefs().setString(s("selected_language"), s("de")));
  startWithFakeCamera();
  ASSERT_EQ(AppLocalizations::instance().languageCode(), s("de"));
  ASSERT_NE(Navigator::instance().pushNamed(routes::kIncidentPhotoCapture), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("torchButton"); }, 20000)) << text("cameraErrorText").toStdString();
  EXPECT_EQ(text("torchButtonLabel"), s("Off"));
  ASSERT_TRUE(tap("torchButton"));
  ASSERT_TRUE(waitUntil([this] { return text("torchButtonLabel") == s("On"); }))
      << text("torchButtonLabel").toStdString();
}

TEST_F(CaptureProgramTest, WithoutACameraTheErrorViewIsEnglishInEveryLanguage) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  app_testing::run(prefs().setString(s("selected_language"), s("de")));
  start();
  ASSERT_EQ(AppLocalizations::instance().languageCode(), s("de"));
  ASSERT_NE(Navigator::instance().pushNamed(routes::kIncidentPhotoCapture), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("cameraGoBack"); }, 20000)) << "no error view";
  EXPECT_EQ(text("cameraErrorText"), s("No cameras found."));
  EXPECT_EQ(text("cameraGoBack"), s("Go Back"));
}

TEST_F(CaptureProgramTest, TheVideoRouteRecordsUntilStoppedAndGivesTheVideo) {
  startWithFakeCamera();
  const auto result = Navigator::instance().pushNamed(routes::kIncidentVideoRecording);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("recordButton") && item("cameraPreview")->property("hasFrame").toBool(); },
                        20000));
  EXPECT_FALSE(showing("recordingTime"));
  ASSERT_TRUE(tap("recordButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("recordingTime"); }));
  EXPECT_EQ(text("recordingTime"), s("00:00"));
  EXPECT_FALSE(showing("closeCameraButton"));
  review("video_recording");
  // The system's back while recording: nothing.
  keltrin::testing::pressKey(*view_, Qt::Key_Back, {});
  app_testing::processEvents();
  EXPECT_TRUE(showing("recordingTime"));
  EXPECT_FALSE(result->isDone());
  ASSERT_TRUE(tap("recordButton"));
  ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }, 60000)) << "the page did not close";
  // The screen's ticker ends at its next tick: not asleep when the program ends.
  ASSERT_TRUE(waitUntil([] { return VideoRecordingScreenState::recordingTickersAsleep() == 0; }, 20000));
  const QString path = result->value().toString();
  EXPECT_TRUE(path.endsWith(s(".mp4")));
  EXPECT_EQ(QFileInfo(path).absolutePath(), captureFolder());
  // A video with sound, as the trimmer after this page expects.
  QProcess probe;
  probe.start(s("ffprobe"), {s("-v"), s("error"), s("-show_entries"), s("stream=codec_type"), s("-of"), s("csv=p=0"), path});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
            (QStringList{s("video"), s("audio")}));
}

}  // namespace
}  // namespace ktr
