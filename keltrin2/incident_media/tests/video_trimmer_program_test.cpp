// The video trimmer in the program as it starts (runStartup, the program's QML offscreen): the
// incident form's route with a clip in the private media folder shows the picture and the
// handles, and Save closes the page with the cut; a path from anywhere else is refused.

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/presentation/video_trimmer_state.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "keltrin2/incident_media/incident_media_uploads.h"
#include "keltrin2/incident_media/video_trimmer_screen_state.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/child_process.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::testing::runInChildProcess;
using keltrin::testing::waitUntil;

using ktr::s;

QByteArray runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

class VideoTrimmerProgramTest : public app_testing::ProgramWindowTest {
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
    IncidentMediaUploads::instance().reset();
    ProgramWindowTest::TearDown();
    gt::media_outbox_folder::setDocumentsFolder({});
  }

  void start() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "the program did not start";
  }
  // `seconds` of a moving test picture with a tone, as the recording screen leaves it.
  static QString makeClip(const QString& path, int seconds = 2, const QString& size = s("320x240")) {
    runTool(s("ffmpeg"), {s("-hide_banner"), s("-loglevel"), s("error"), s("-y"), s("-f"), s("lavfi"), s("-i"),
                          s("testsrc=duration=%1:size=%2:rate=25").arg(seconds).arg(size), s("-f"), s("lavfi"),
                          s("-i"), s("sine=frequency=440:duration=%1").arg(seconds), s("-c:v"), s("libx264"),
                          s("-preset"), s("ultrafast"), s("-pix_fmt"), s("yuv420p"), s("-c:a"), s("aac"),
                          s("-shortest"), path});
    return path;
  }
  gt::VideoTrimmerState* trimmer() const {
    QQuickItem* page = item("videoTrimmerPage");
    auto* state = page ? page->property("pageState").value<VideoTrimmerScreenState*>() : nullptr;
    return state ? static_cast<gt::VideoTrimmerState*>(state->trimmer()) : nullptr;
  }
  // A press on the middle of the item, a horizontal move by `dx` in small steps, and a release.
  void drag(const char* name, double dx) {
    QQuickItem* strip = item(name);
    ASSERT_NE(strip, nullptr) << name;
    const QPointF from = strip->mapToScene(QPointF(strip->width() / 2, strip->height() / 2));
    const auto send = [this](QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent event(type, at, view_->mapToGlobal(at), button, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(view_.get(), &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int kSteps = 10;
    for (int step = 1; step <= kSteps; ++step) {
      send(QEvent::MouseMove, from + QPointF(dx * step / kSteps, 0), Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::LeftButton, Qt::NoButton);
    app_testing::processEvents();
  }
  void review(const char* name, int settleMs = 600) {
    if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
      saveReviewShot(folder, s(name), settleMs);
    }
  }
};

TEST_F(VideoTrimmerProgramTest, ARecordedClipIsCutAndTheCutIsTheResult) {
  start();
  const QString clip = makeClip(QDir(gt::media_capture_folder::path()).filePath(s("incident_video_1.mp4")));
  const auto result = Navigator::instance().pushNamed(routes::kIncidentVideoTrimmer, QVariantMap{{s("path"), clip}});
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(waitUntil([this] { return trimmer() && trimmer()->view() == s("trimmer") && showing("trimEndHandle"); },
                        30000))
      << "no trimmer: " << (trimmer() ? trimmer()->view().toStdString() + " " + trimmer()->loadError().toStdString() : "");
  gt::VideoTrimmerState& state = *trimmer();
  EXPECT_TRUE(showing("trimStartHandle"));
  EXPECT_EQ(text("trimTotal"), s("00:02"));
  EXPECT_EQ(text("trimKept"), s("00:02"));
  EXPECT_NEAR(double(state.trimEndMs()), 2000, 100);
  ASSERT_GT(state.trackWidth(), 100);
  // A picture of the clip reaches the page.
  ASSERT_TRUE(waitUntil([this] { return item("videoTrimmerPicture")->property("hasFrame").toBool(); }, 30000))
      << "no frame of the clip was drawn";

  // Keep the middle: a quarter of the track dragged off each end with the pointer.
  const double quarter = state.trackWidth() / 4;
  drag("trimEndHandle", -quarter);
  drag("trimStartHandle", quarter);
  EXPECT_NEAR(double(state.trimStartMs()), state.durationMs() / 4.0, state.durationMs() / 50.0);
  EXPECT_NEAR(double(state.trimEndMs()), state.durationMs() * 3 / 4.0, state.durationMs() / 50.0);
  const qint64 start = state.trimStartMs();
  const qint64 end = state.trimEndMs();
  review("video_trimmer");

  // It plays from the range's start, and the playhead follows the player.
  ASSERT_TRUE(tap("trimPlayPause"));
  ASSERT_TRUE(waitUntil([&state, start] { return state.playing() && state.positionMs() > start; }, 30000))
      << "the clip did not play: at " << state.positionMs();
  EXPECT_GE(state.positionMs(), start);
  ASSERT_TRUE(tap("trimPlayPause"));
  ASSERT_TRUE(waitUntil([&state] { return !state.playing(); }));

  ASSERT_TRUE(tap("trimSaveButton"));
  ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }, 120000)) << "Save did not close the trimmer";
  const QString cut = result->value().toString();
  EXPECT_NE(cut, clip);
  EXPECT_TRUE(gt::media_capture_folder::contains(cut)) << cut.toStdString();
  EXPECT_TRUE(QFile::exists(clip));
  EXPECT_FALSE(showing("videoTrimmerPage"));
  const QString probe = QString::fromUtf8(runTool(s("ffprobe"), {s("-v"), s("error"), s("-show_entries"),
                                                                  s("format=duration:stream=codec_type"), s("-of"),
                                                                  s("default=noprint_wrappers=1"), cut}));
  EXPECT_TRUE(probe.contains(s("codec_type=audio"))) << probe.toStdString();
  EXPECT_NEAR(probe.section(s("duration="), 1).section(u'\n', 0, 0).toDouble(), (end - start) / 1000.0, 0.1);
}

// Where no sound can play (no sound server, no sound card: the host's check says so), a clip
// plays without its sound: its picture and playhead as ever, and nothing looks for the sound
// system, whose refusals Qt Multimedia would log. Qt Multimedia takes the process's sound server
// once: the case runs in a process of its own, whose sound server is nowhere.
TEST_F(VideoTrimmerProgramTest, WithoutASoundOutputAClipPlaysWithoutItsSound) {
  if (!qEnvironmentVariableIsSet("KELTRIN_TEST_NO_SOUND_OUTPUT")) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(s("PULSE_SERVER"), s("unix:/nonexistent/keltrin-sound-server"));
    runInChildProcess("KELTRIN_TEST_NO_SOUND_OUTPUT", environment);
    return;
  }
  const keltrin::testing::WarningCapture mediaWarnings("qt.multimedia");
  struct WithoutOutput : app_testing::RecordingPlayer {
    vane::MediaStart prepare() override {
      ++prepared;
      return {false, s("there is no sound output")};
    }
  };
  const auto player = std::make_shared<WithoutOutput>();
  PlatformPlugins::replace<vane::AudioPlayer>(player);
  MediaPlayer::instance().reset();

  start();
  const int askedAtStart = player->prepared;
  const QString clip = makeClip(QDir(gt::media_capture_folder::path()).filePath(s("incident_video_3.mp4")));
  const auto result = Navigator::instance().pushNamed(routes::kIncidentVideoTrimmer, QVariantMap{{s("path"), clip}});
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(waitUntil([this] { return trimmer() && trimmer()->view() == s("trimmer") && showing("trimEndHandle"); },
                        30000))
      << "no trimmer: " << (trimmer() ? trimmer()->loadError().toStdString() : "");
  EXPECT_GT(player->prepared, askedAtStart) << "the video's player did not ask whether sounds can play";
  ASSERT_TRUE(waitUntil([this] { return item("videoTrimmerPicture")->property("hasFrame").toBool(); }, 30000))
      << "no frame of the clip was drawn";
  gt::VideoTrimmerState& state = *trimmer();
  ASSERT_TRUE(tap("trimPlayPause"));
  ASSERT_TRUE(waitUntil([&state] { return state.playing() && state.positionMs() > 0; }, 30000))
      << "the clip did not play: at " << state.positionMs();
  ASSERT_TRUE(tap("trimPlayPause"));
  ASSERT_TRUE(waitUntil([&state] { return !state.playing(); }));
  const QPointer<gt::VideoTrimmerState> closing(&state);
  ASSERT_TRUE(tap("trimmerClose"));
  ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }, 20000));
  // The trimmer follows its player every 100 ms until it finds itself gone: the process, which
  // ends with this case, waits for that, so that the leak check finds nothing left suspended.
  ASSERT_TRUE(waitUntil([&closing] { return closing.isNull(); }));
  keltrin::testing::spinFor(1000);
  EXPECT_EQ(mediaWarnings.text().toStdString(), "");
}

// While a cut runs only the handles, the playhead and the two bottom buttons wait for it: Close
// leaves at once with the video as it was recorded, and the cut stops without leaving a file.
TEST_F(VideoTrimmerProgramTest, CloseLeavesDuringACutWithTheRecordedVideo) {
  start();
  // Long enough that cutting the whole of it takes ffmpeg a good while.
  const QString clip = makeClip(QDir(gt::media_capture_folder::path()).filePath(s("incident_video_2.mp4")), 90,
                                s("1280x720"));
  const auto result = Navigator::instance().pushNamed(routes::kIncidentVideoTrimmer, QVariantMap{{s("path"), clip}});
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(waitUntil([this] { return trimmer() && trimmer()->view() == s("trimmer") && showing("trimEndHandle"); },
                        30000));
  ASSERT_TRUE(waitUntil([this] { return item("videoTrimmerPicture")->property("hasFrame").toBool(); }, 30000));
  ASSERT_TRUE(tap("trimSaveButton"));
  ASSERT_TRUE(trimmer()->exporting());
  review("video_trimmer_cutting", 1000);
  ASSERT_TRUE(trimmer()->exporting()) << "the cut ended before Close was tapped";
  EXPECT_TRUE(showing("trimSaveSpinner"));
  ASSERT_TRUE(tap("trimmerClose"));
  ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }, 5000)) << "Close did nothing during the cut";
  EXPECT_EQ(result->value().toString(), clip);
  // ffmpeg is stopped and takes its unfinished file with it.
  ASSERT_TRUE(waitUntil([] {
    return QDir(gt::media_capture_folder::path()).entryList(QDir::Files) == QStringList{s("incident_video_2.mp4")};
  }, 20000)) << QDir(gt::media_capture_folder::path()).entryList(QDir::Files).join(u' ').toStdString();
}

TEST_F(VideoTrimmerProgramTest, AVideoFromOutsideThePrivateFolderIsRefused) {
  start();
  const QString outside = makeClip(folder_.filePath(s("elsewhere.mp4")));
  // A way back into the folder by name is no way in either.
  const QString sneaky = gt::media_capture_folder::path() + s("/../../elsewhere.mp4");
  for (const QString& path : {outside, sneaky, QString()}) {
    SCOPED_TRACE(path.toStdString());
    const auto result = Navigator::instance().pushNamed(routes::kIncidentVideoTrimmer, QVariantMap{{s("path"), path}});
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(waitUntil([this] { return showing("trimmerGoBack"); }, 20000));
    EXPECT_EQ(text("trimmerErrorText"), s("Only videos recorded on this reader can be trimmed."));
    EXPECT_FALSE(showing("trimStartHandle"));
    if (path == outside) review("video_trimmer_refused");
    ASSERT_TRUE(tap("trimmerGoBack"));
    ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }));
    EXPECT_FALSE(result->value().isValid());
  }

  // Opened by a form in another language, the page speaks it; its way back reads the same in
  // every language.
  const auto result = Navigator::instance().pushNamed(routes::kIncidentVideoTrimmer,
                                                      QVariantMap{{s("path"), outside}, {s("languageCode"), s("ar")}});
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("trimmerGoBack"); }, 20000));
  EXPECT_EQ(text("trimmerErrorText"), gt::GuardTourStrings::get(s("ar"), s("gt_trim_not_allowed")));
  EXPECT_EQ(text("trimmerGoBack"), s("Go Back"));
  ASSERT_TRUE(tap("trimmerGoBack"));
  ASSERT_TRUE(waitUntil([&result] { return result->isDone(); }));
}

}  // namespace
}  // namespace ktr
