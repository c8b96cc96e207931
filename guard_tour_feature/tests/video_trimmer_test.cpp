// The video trimmer: the timeline's arithmetic, the screen's state over a scripted player and
// trimmer on a clock the test moves, and real cuts with ffmpeg of clips the test makes with its
// lavfi sources, measured with ffprobe.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <memory>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/presentation/video_trim_timeline.h"
#include "guard_tour_feature/presentation/video_trimmer_state.h"
#include "guard_tour_feature/services/ffmpeg_video_trimmer.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "guard_tour_feature/testing/fake_video_player.h"
#include "tools/testing/event_loop.h"

namespace gt {
namespace {

namespace tl = trim_timeline;
using keltrin::testing::spinUntil;
using testing::FakeGuardTourClock;
using testing::FakeVideoPlayer;
using testing::FakeVideoTrimmer;

using gt::s;

// --- The timeline ---------------------------------------------------------------------------

TEST(VideoTrimTimelineTest, HandleDragsStayTwentyPixelsApartAndOnTheTrack) {
  // A 10 s video: 25 ms a pixel on a 400-pixel track.
  struct Case {
    // Positions and the movement dx are in pixels of a track that is width pixels long; expectedMs
    // is the time the dragged handle lands on.
    const char* what;
    bool startHandle;
    double startX, endX, dx, width;
    qint64 expectedMs;
  };
  // The gap is applied in pixels before the conversion: a start dragged from 0 by 500 with the end
  // at 200 stops at 180 px, which is 4500 ms, and an end dragged towards a start at 200 stops at
  // 220 px, 5500 ms. On the 15-pixel track the gap would put the handles at -5 and 20 px, so the
  // track's edges win and give 0 and 10000 ms.
  const Case cases[] = {
      {"start moves freely", true, 0, 400, 100, 400, 2500},
      {"start stops 20 px before the end", true, 0, 200, 500, 400, 4500},
      {"start stops at the track's left edge", true, 100, 400, -300, 400, 0},
      {"start already at the gap stays", true, 180, 200, 1, 400, 4500},
      {"end moves freely", false, 0, 400, -100, 400, 7500},
      {"end stops 20 px after the start", false, 200, 400, -500, 400, 5500},
      {"end stops at the track's right edge", false, 0, 300, 250, 400, 10000},
      {"start on a track narrower than the gap stays on it", true, 0, 15, 5, 15, 0},
      {"end on a track narrower than the gap stays on it", false, 0, 15, -5, 15, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 got = c.startHandle ? tl::dragStart(c.startX, c.endX, c.dx, 10000, c.width)
                                     : tl::dragEnd(c.startX, c.endX, c.dx, 10000, c.width);
    EXPECT_EQ(got, c.expectedMs);
  }
  // The playhead stays inside the range.
  EXPECT_EQ(tl::dragPlayhead(150, 100, 200, 80, 10000, 400), 5000);
  // 150 - 80 is 70 px, left of the range's start at 100 px, so the result is 100 × 25 = 2500 ms.
  // The case above is held at 200 px in the same way, and the one below moves freely to 160 px.
  EXPECT_EQ(tl::dragPlayhead(150, 100, 200, -80, 10000, 400), 2500);
  EXPECT_EQ(tl::dragPlayhead(150, 100, 200, 10, 10000, 400), 4000);
}

TEST(VideoTrimTimelineTest, TimesRoundToTheNearestMillisecondHalvesAwayFromZero) {
  struct Case {
    double ms;
    qint64 rounded;
  };
  // 2.5 tells this rounding from rounding halves to even, which would give 2, and -0.5 tells it
  // from adding a half and flooring, which would give 0.
  for (const Case c : {Case{0.4, 0}, Case{0.5, 1}, Case{1.49, 1}, Case{2.5, 3}, Case{-0.5, -1}, Case{1234.5, 1235}}) {
    EXPECT_EQ(tl::roundToMs(c.ms), c.rounded) << c.ms;
  }
  // 1 px of a 333 px track over 1001 ms is 3.006 ms; 2.5 px is 7.515 ms.
  EXPECT_EQ(tl::msAt(1, 1001, 333), 3);
  EXPECT_EQ(tl::msAt(2.5, 1001, 333), 8);
  // A drag lands on a whole millisecond, never a fraction carried into the cut.
  EXPECT_EQ(tl::dragStart(0, 333, 2.5, 1001, 333), 8);
  // A track without width, as before the first layout, gives 0 instead of a division by zero.
  EXPECT_EQ(tl::msAt(10, 1000, 0), 0);
}

TEST(VideoTrimTimelineTest, SkipTimeInRangeAndLabels) {
  // The skip goes to 100 ms before the end rather than onto it, which leaves a little to play
  // before the range loops.
  EXPECT_EQ(tl::skipToEndTarget(1000, 5000), 4900);
  // A range shorter than 100 ms: the skip lands on its start.
  EXPECT_EQ(tl::skipToEndTarget(1000, 1060), 1000);
  // The time counts from the start of the range and is held between 0 and its length, here 2000
  // ms.
  EXPECT_EQ(tl::timeInRange(500, 1000, 3000), 0);
  EXPECT_EQ(tl::timeInRange(1500, 1000, 3000), 500);
  EXPECT_EQ(tl::timeInRange(3000, 1000, 3000), 2000);
  EXPECT_EQ(tl::timeInRange(3500, 1000, 3000), 2000);
  EXPECT_EQ(tl::formatTime(0), s("00:00"));
  // Labels drop the part of a second instead of rounding it, so 59999 ms does not yet read as a
  // minute.
  EXPECT_EQ(tl::formatTime(59999), s("00:59"));
  EXPECT_EQ(tl::formatTime(299000), s("04:59"));
  // 61 minutes and 1 second: the minutes wrap at the hour, and the hour itself is not shown.
  EXPECT_EQ(tl::formatTime(3600000 + 61000), s("01:01"));
  // The playhead is held inside the range on the track.
  EXPECT_DOUBLE_EQ(tl::playheadX(500, 1000, 3000, 4000, 400), 100);
  // 3900 ms is held to the range's end at 3000 ms, and 3000 / 4000 of 400 px is 300.
  EXPECT_DOUBLE_EQ(tl::playheadX(3900, 1000, 3000, 4000, 400), 300);
  EXPECT_DOUBLE_EQ(tl::playheadX(2000, 1000, 3000, 4000, 400), 200);
}

// --- The screen's state over fakes ----------------------------------------------------------

class VideoTrimmerStateTest : public ::testing::Test {
 protected:
  // The fakes exist before the state does, so that a test can script a failure, a delay or a
  // result before it calls open().
  void SetUp() override {
    player_ = std::make_shared<FakeVideoPlayer>();
    trimmer_ = std::make_shared<FakeVideoTrimmer>();
    clock_ = std::make_shared<FakeGuardTourClock>();
  }
  void TearDown() override {
    // The state goes first, so that the wait still pending on the clock wakes up after its screen
    // is gone.
    state_.reset();
    // The tick's last wait ends and finds the screen gone.
    clock_->advance(std::chrono::milliseconds(200));
    // A wait left over here would mean that the tick goes on after its screen is destroyed.
    EXPECT_EQ(clock_->pendingWaits(), 0u);
  }

  // Builds the state over the fakes and opens the clip. The default 4000 ms on a 400-pixel track
  // makes one pixel 10 ms, which the pixel figures in many of these tests rely on. The signals are
  // connected before the state opens, so nothing emitted while opening is missed.
  VideoTrimmerState& open(qint64 durationMs = 4000, const char* language = "en") {
    player_->duration = durationMs;
    state_ = std::make_unique<VideoTrimmerState>(VideoTrimmerState::Collaborators{player_, trimmer_, clock_});
    QObject::connect(state_.get(), &VideoTrimmerState::closed, [this](const QVariant& result) { results_ << result; });
    QObject::connect(state_.get(), &VideoTrimmerState::messageRequested,
                     [this](const QString& message) { messages_ << message; });
    state_->open(s("/media/clip.mp4"), s(language));
    // Handle and playhead movements arrive in pixels, so they need the track's width before they
    // can become times.
    state_->setTrackWidth(400);
    return *state_;
  }
  // The player plays on by `ms` and the tick runs as often as it falls due.
  void play(qint64 ms) {
    // The player moves before the clock, so a tick that falls due sees the new position. Time
    // passes in whole steps of 100 ms; a value such as 250 would play 300 ms.
    for (qint64 step = 0; step < ms; step += 100) {
      player_->advance(100);
      clock_->advance(std::chrono::milliseconds(100));
    }
  }

  std::shared_ptr<FakeVideoPlayer> player_;
  std::shared_ptr<FakeVideoTrimmer> trimmer_;
  std::shared_ptr<FakeGuardTourClock> clock_;
  std::unique_ptr<VideoTrimmerState> state_;
  // One entry for each closed signal, so its size also shows whether the screen closed more than
  // once.
  QVariantList results_;
  QStringList messages_;
};

TEST_F(VideoTrimmerStateTest, OpeningSelectsTheWholeVideo) {
  VideoTrimmerState& state = open(83500);
  EXPECT_EQ(trimmer_->loaded, s("/media/clip.mp4"));
  EXPECT_EQ(player_->calls.first(), s("open /media/clip.mp4"));
  EXPECT_EQ(state.view(), s("trimmer"));
  EXPECT_EQ(state.trimStartMs(), 0);
  EXPECT_EQ(state.trimEndMs(), 83500);
  EXPECT_EQ(state.startLabel(), s("00:00"));
  // 83500 ms is 1 minute 23.5 seconds, and the half second is dropped.
  EXPECT_EQ(state.endLabel(), s("01:23"));
  EXPECT_EQ(state.totalLabel(), s("01:23"));
  EXPECT_EQ(state.keptLabel(), s("01:23"));
  EXPECT_DOUBLE_EQ(state.startX(), 0);
  EXPECT_DOUBLE_EQ(state.endX(), 400);
  EXPECT_EQ(state.texts().value(s("title")).toString(), s("Trim Video"));
}

TEST_F(VideoTrimmerStateTest, PlayingPastTheEndLoopsToTheStartWithinATick) {
  VideoTrimmerState& state = open(4000);
  state.moveStartHandle(100);  // 1000 ms
  state.moveEndHandle(-200);   // 2000 ms
  state.handleDragEnded();
  // Letting go of a handle moves the player to the start of the new range.
  EXPECT_EQ(player_->position, 1000);
  state.togglePlayback();
  EXPECT_TRUE(state.playing());
  // Ten steps take the player from 1000 to 2000 ms, the end of the range, and the tick of the last
  // step sends it back.
  play(1000);
  // The tick that finds the end reached seeks back; playback goes on.
  EXPECT_EQ(player_->position, 1000);
  EXPECT_TRUE(player_->playing);
  play(300);
  EXPECT_EQ(state.positionMs(), 1300);
  // The label counts from the start of the range: 300 ms in reads 00:00, where the position of
  // 1300 ms in the video would read 00:01.
  EXPECT_EQ(state.elapsedLabel(), s("00:00"));
}

TEST_F(VideoTrimmerStateTest, PlayFromOutsideTheRangeStartsAtItsStart) {
  VideoTrimmerState& state = open(4000);
  state.moveStartHandle(100);
  state.moveEndHandle(-100);
  // The range is 1000 to 3000 ms, so this position lies behind its end.
  player_->position = 3500;
  state.togglePlayback();
  // The first call is the opening, left out by mid(1). The rest also shows that moving the handles
  // without ending the drag did not seek the player.
  EXPECT_EQ(player_->calls.mid(1), (QStringList{s("seek 1000"), s("play")}));
  state.togglePlayback();
  EXPECT_FALSE(state.playing());
  // Inside the range it plays on from where it stands.
  player_->position = 1500;
  player_->calls.clear();
  state.togglePlayback();
  EXPECT_EQ(player_->calls, QStringList{s("play")});
}

TEST_F(VideoTrimmerStateTest, ScrubbingPausesForTheDragOnlyWhenPlaying) {
  VideoTrimmerState& state = open(4000);
  state.togglePlayback();
  state.beginScrub();
  EXPECT_FALSE(player_->playing);
  // The argument is a movement and not a position: 150 px from the start at 10 ms a pixel is 1500
  // ms.
  state.moveScrub(150);
  EXPECT_EQ(player_->position, 1500);
  EXPECT_EQ(state.positionMs(), 1500);
  // The tick leaves the playhead where the finger holds it.
  player_->position = 200;
  clock_->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(state.positionMs(), 1500);
  state.endScrub();
  EXPECT_TRUE(player_->playing);

  // Playback is stopped before this second scrub, so its end must not start it. The large movement
  // to the left is held at the start of the range.
  state.togglePlayback();
  state.beginScrub();
  state.moveScrub(-1000);
  state.endScrub();
  EXPECT_FALSE(player_->playing);
  EXPECT_EQ(state.positionMs(), 0);
}

TEST_F(VideoTrimmerStateTest, AScrubThatOutlastsTheStartOfACutLetsThePlayheadFollowAgain) {
  // With the fake clock and a delay the cut stays pending until the test advances 500 ms, and the
  // failure then leaves the screen open for the steps after it.
  trimmer_->clock = clock_;
  trimmer_->delay = std::chrono::milliseconds(500);
  trimmer_->failure = VideoTrimFailure::Reason::failed;
  VideoTrimmerState& state = open(4000);
  state.togglePlayback();
  state.beginScrub();
  state.exportTrim();
  ASSERT_TRUE(state.exporting());
  // The cut's own movements of the handles and the playhead are ignored.
  state.moveScrub(100);
  state.moveStartHandle(100);
  EXPECT_EQ(state.positionMs(), 0);
  EXPECT_EQ(state.trimStartMs(), 0);
  // The scrub began during playback, but its end must not resume the player while the cut runs.
  state.endScrub();
  EXPECT_FALSE(player_->playing);
  clock_->advance(std::chrono::milliseconds(500));
  ASSERT_FALSE(state.exporting());
  state.togglePlayback();
  // The playhead moves only if the end of the scrub was noted although a cut was running;
  // otherwise the tick would still treat it as held by the finger.
  play(300);
  EXPECT_EQ(state.positionMs(), 300);
}

TEST_F(VideoTrimmerStateTest, SkipButtons) {
  VideoTrimmerState& state = open(4000);
  state.moveStartHandle(100);
  state.skipToEnd();
  // The range still ends at 4000 ms, so the skip lands 100 ms before that, while the skip back
  // goes to the moved start at 1000 ms.
  EXPECT_EQ(state.positionMs(), 3900);
  EXPECT_EQ(player_->position, 3900);
  state.skipToStart();
  EXPECT_EQ(state.positionMs(), 1000);
}

TEST_F(VideoTrimmerStateTest, SkipAndCloseReturnTheVideoAsGiven) {
  VideoTrimmerState& state = open();
  state.moveStartHandle(50);
  state.useOriginal();
  // The second call must not close the screen again: the check below expects exactly one result.
  state.useOriginal();
  EXPECT_EQ(results_, QVariantList{s("/media/clip.mp4")});
  EXPECT_TRUE(trimmer_->cuts.isEmpty());
}

TEST_F(VideoTrimmerStateTest, SaveCutsWholeMillisecondsAndClosesWithTheNewFile) {
  trimmer_->result = s("/media/trimmed.mp4");
  VideoTrimmerState& state = open(1001);
  state.moveStartHandle(2.5);  // 1001 × 2.5 / 400 = 6.256 ms
  state.moveEndHandle(-1);     // 1001 × 399 / 400 = 998.4975 ms
  // Starts playback so that the check after exportTrim() shows that saving pauses the player.
  state.togglePlayback();
  state.exportTrim();
  EXPECT_FALSE(player_->playing);
  ASSERT_TRUE(spinUntil([this] { return !results_.isEmpty(); }));
  // Both ends are rounded to the nearest millisecond: 6.256 becomes 6 and 998.4975 becomes 998.
  EXPECT_EQ(trimmer_->cuts, (QList<QPair<qint64, qint64>>{{6, 998}}));
  EXPECT_EQ(results_, QVariantList{s("/media/trimmed.mp4")});
}

TEST_F(VideoTrimmerStateTest, AFailedCutKeepsTheScreenOpenWithItsRange) {
  trimmer_->failure = VideoTrimFailure::Reason::failed;
  trimmer_->failureText = s("no space left on the device");
  VideoTrimmerState& state = open(4000, "de");
  state.moveStartHandle(100);
  state.exportTrim();
  ASSERT_TRUE(spinUntil([this] { return !messages_.isEmpty(); }));
  // The failure's own words after the screen's "Trim failed".
  EXPECT_EQ(messages_, QStringList{s("Kürzen fehlgeschlagen: no space left on the device")});
  EXPECT_FALSE(state.exporting());
  EXPECT_TRUE(results_.isEmpty());
  // The range from before the cut is kept, so the user can try again without setting it anew.
  EXPECT_EQ(state.trimStartMs(), 1000);
  // The controls answer again.
  state.moveEndHandle(-100);
  EXPECT_EQ(state.trimEndMs(), 3000);

  trimmer_->failure = VideoTrimFailure::Reason::timedOut;
  trimmer_->failureText = s("ffmpeg took too long");
  // Emptied so that the wait below ends on the message of the second attempt and not on the first
  // one.
  messages_.clear();
  state.exportTrim();
  ASSERT_TRUE(spinUntil([this] { return !messages_.isEmpty(); }));
  EXPECT_EQ(messages_, QStringList{s("Kürzen fehlgeschlagen: ffmpeg took too long")});
}

// While a cut runs only the handles, the playhead and the two bottom buttons wait: the close
// button leaves with the video as given and stops the cut, whose file, made anyway, is not kept.
TEST_F(VideoTrimmerStateTest, CloseLeavesDuringACutWithTheVideoAsGiven) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString cutFile = folder.filePath(s("trimmed.mp4"));
  // The file really exists, so that its removal after the abandoned cut can be observed.
  QFile(cutFile).open(QIODevice::WriteOnly);
  trimmer_->result = cutFile;
  trimmer_->clock = clock_;
  // Keeps the cut unfinished while the buttons are tried; it ends only when the clock is advanced
  // below.
  trimmer_->delay = std::chrono::milliseconds(5000);
  VideoTrimmerState& state = open();
  state.moveStartHandle(100);
  state.exportTrim();
  ASSERT_TRUE(state.exporting());
  state.useOriginal();  // "Skip trimming" waits for the cut
  state.moveEndHandle(-100);
  EXPECT_EQ(state.trimEndMs(), 4000);
  EXPECT_TRUE(results_.isEmpty());

  state.closeTrimmer();
  EXPECT_EQ(results_, QVariantList{s("/media/clip.mp4")});
  // Closing clears the trimmer's cache at once, and this count is how the fake shows that the cut
  // was told to stop.
  EXPECT_EQ(trimmer_->cacheClears, 1) << "the cut was not stopped";
  // The fake now finishes its cut anyway. The late result must be deleted, and it must bring
  // neither a second closed signal nor a message.
  clock_->advance(std::chrono::milliseconds(5000));
  ASSERT_TRUE(spinUntil([this] { return !QFile::exists(trimmer_->result.value()); }));
  EXPECT_EQ(results_.size(), 1);
  EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(VideoTrimmerStateTest, AVideoWithoutLengthShowsTheErrorView) {
  VideoTrimmerState& state = open(0);
  EXPECT_EQ(state.view(), s("error"));
  EXPECT_EQ(state.loadError(), s("This video has no length and cannot be trimmed."));
  // With no video loaded for trimming, an export must not reach the trimmer.
  state.exportTrim();
  EXPECT_TRUE(trimmer_->cuts.isEmpty());
  state.goBack();
  EXPECT_EQ(results_.size(), 1);
  // Going back from the error view closes with an invalid value, unlike skipping or closing the
  // trimmer, which return the path of the video.
  EXPECT_FALSE(results_.first().isValid());
}

TEST_F(VideoTrimmerStateTest, AVideoThatWillNotOpenShowsTheErrorView) {
  player_->openFailure = s("no decoder");
  VideoTrimmerState& state = open(4000, "fr");
  EXPECT_EQ(state.view(), s("error"));
  EXPECT_EQ(state.loadError(), s("no decoder"));
  EXPECT_EQ(state.texts().value(s("title")).toString(), GuardTourStrings::get(s("fr"), s("gt_trim_video")));
  // This button's text is in English for French too, while the title comes from the translated
  // strings.
  EXPECT_EQ(state.texts().value(s("goBack")).toString(), s("Go Back"));
  state.togglePlayback();
  // The open call is the only one: the play button does nothing in the error view.
  EXPECT_EQ(player_->calls, QStringList{s("open /media/clip.mp4")});
}

TEST_F(VideoTrimmerStateTest, LeavingClosesThePlayerAndClearsTheCache) {
  open();
  // Destroying the state is enough; no button has to be pressed for the player to close and the
  // cache to be cleared.
  state_.reset();
  EXPECT_EQ(player_->calls.last(), s("close"));
  EXPECT_EQ(trimmer_->cacheClears, 1);
}

// --- Real cuts with ffmpeg ------------------------------------------------------------------

class FfmpegTrimTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test's body from running. The temporary folder becomes the
  // documents folder, so each test starts with an empty one of its own.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_FALSE(QStandardPaths::findExecutable(s("ffmpeg")).isEmpty()) << "ffmpeg is missing: scripts/install-deps.sh";
    media_outbox_folder::setDocumentsFolder(folder_.path());
  }
  // The setting outlives the test, so it is emptied before folder_ removes the directory it points
  // to.
  void TearDown() override { media_outbox_folder::setDocumentsFolder({}); }

  // Runs a program to its end and returns its standard output. It uses EXPECT because an ASSERT
  // needs a function returning void, so after a failure it still returns whatever was printed.
  static QByteArray run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
  }
  // 3 s of picture whose brightness rises with time (80 levels a second) and a 440 Hz tone.
  QString makeClip() {
    const QString clip = QDir(media_capture_folder::path()).filePath(s("recorded.mp4"));
    // The 3 s at 25 pictures a second are 75 pictures, fewer than the key frame interval of 250,
    // so the start of a cut at 0.5 s is not at a regular key frame.
    run(s("ffmpeg"), {s("-hide_banner"), s("-loglevel"), s("error"), s("-y"), s("-f"), s("lavfi"), s("-i"),
                      s("color=c=black:s=64x48:r=25:d=3,format=gray,geq=lum='T*80'"), s("-f"), s("lavfi"), s("-i"),
                      s("sine=frequency=440:duration=3"), s("-c:v"), s("libx264"), s("-g"), s("250"), s("-pix_fmt"),
                      s("yuv420p"), s("-c:a"), s("aac"), s("-shortest"), clip});
    return clip;
  }
  // Decodes one picture to raw grey, one byte a pixel, and averages the bytes. The result lies
  // between 0 and 255, so -1 can only mean that no picture came out.
  static double meanLumaOfFirstFrame(const QString& video) {
    const QByteArray frame = run(s("ffmpeg"), {s("-hide_banner"), s("-loglevel"), s("error"), s("-i"), video,
                                              s("-frames:v"), s("1"), s("-f"), s("rawvideo"), s("-pix_fmt"), s("gray"), s("-")});
    if (frame.isEmpty()) return -1;
    double sum = 0;
    // char may be signed, and without the cast a brightness of 200 would count as -56.
    for (const char byte : frame) sum += quint8(byte);
    return sum / frame.size();
  }

  QTemporaryDir folder_;
};

TEST_F(FfmpegTrimTest, CutsTheRangeExactlyAndKeepsTheSound) {
  const QString clip = makeClip();
  auto trimmer = std::make_shared<FfmpegVideoTrimmer>();
  std::optional<QString> out;
  bool done = false;
  // What the coroutine needs comes in as parameters, which live in its frame; captures would live
  // in the lambda object and be valid only as long as that object.
  auto cut = [](std::shared_ptr<FfmpegVideoTrimmer> cutter, QString input, std::optional<QString>* made,
                bool* finished) -> QCoro::Task<void> {
    co_await cutter->load(input);
    *made = co_await cutter->trim(500, 2000);
    *finished = true;
  };
  auto task = cut(trimmer, clip, &out, &done);
  ASSERT_TRUE(spinUntil([&done] { return done; }, 120000));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(media_capture_folder::contains(*out)) << out->toStdString();
  // The cut is written under a .part name, and none may remain once the finished file is there.
  EXPECT_FALSE(QFile::exists(*out + s(".part")));

  const QString probe = QString::fromUtf8(run(s("ffprobe"), {s("-v"), s("error"), s("-show_entries"),
                                                             s("format=duration:stream=codec_type"), s("-of"),
                                                             s("default=noprint_wrappers=1"), *out}));
  EXPECT_TRUE(probe.contains(s("codec_type=video"))) << probe.toStdString();
  EXPECT_TRUE(probe.contains(s("codec_type=audio"))) << probe.toStdString();
  // Takes the text after "duration=" up to the end of its line, so "duration=1.500000" gives 1.5.
  const double duration = probe.section(s("duration="), 1).section(u'\n', 0, 0).toDouble();
  // 2000 - 500 ms is 1.5 s. The tolerance leaves room for whole pictures of 40 ms and whole frames
  // of sound.
  EXPECT_NEAR(duration, 1.5, 0.1) << probe.toStdString();
  // The first picture is the one at 0.5 s (brightness 40), not the key frame at 0 s before it.
  EXPECT_NEAR(meanLumaOfFirstFrame(*out), 40, 8);
}

TEST_F(FfmpegTrimTest, ABrokenVideoFailsTheCutOnTheScreen) {
  const QString broken = QDir(media_capture_folder::path()).filePath(s("broken.mp4"));
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, 'x'));
  file.close();

  // The scripted player opens the broken file without complaint, so the failure can come only from
  // the real ffmpeg during the cut.
  auto player = std::make_shared<FakeVideoPlayer>();
  auto clock = std::make_shared<FakeGuardTourClock>();
  QStringList messages;
  {
    VideoTrimmerState state({player, std::make_shared<FfmpegVideoTrimmer>(), clock});
    QObject::connect(&state, &VideoTrimmerState::messageRequested,
                     [&messages](const QString& message) { messages << message; });
    state.open(broken, s("en"));
    state.setTrackWidth(400);
    ASSERT_EQ(state.view(), s("trimmer"));
    state.exportTrim();
    ASSERT_TRUE(spinUntil([&messages] { return !messages.isEmpty(); }, 120000));
    EXPECT_FALSE(state.exporting());
  }
  // The state was destroyed with the block above; this lets its last tick wake up and end.
  clock->advance(std::chrono::milliseconds(200));
  ASSERT_EQ(messages.size(), 1);
  // Only the beginning is compared, so the test does not depend on the exit status or on ffmpeg's
  // own wording.
  EXPECT_TRUE(messages[0].startsWith(s("Trim failed: ffmpeg exited with "))) << messages[0].toStdString();
  // Nothing half-made is left behind.
  EXPECT_EQ(QDir(media_capture_folder::path()).entryList(QDir::Files), QStringList{s("broken.mp4")});
}

TEST_F(FfmpegTrimTest, ACutThatHangsIsStoppedAtItsTimeOut) {
  // A stand-in for ffmpeg that never finishes.
  const QString program = folder_.filePath(s("stuck-ffmpeg"));
  QFile script(program);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // exec replaces the shell with sleep, so stopping the process stops the sleep itself and leaves
  // no child running.
  script.write("#!/bin/sh\nexec sleep 60\n");
  script.close();
  // Without the execute permission the script could not be started, and the cut would fail for
  // another reason than the time-out.
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString clip = QDir(media_capture_folder::path()).filePath(s("recorded.mp4"));
  QFile(clip).open(QIODevice::WriteOnly);

  auto trimmer = std::make_shared<FfmpegVideoTrimmer>();
  trimmer->setProgram(program);
  trimmer->setTimeout(std::chrono::milliseconds(300), 0);
  std::optional<VideoTrimFailure::Reason> reason;
  auto cut = [](std::shared_ptr<FfmpegVideoTrimmer> cutter, QString input,
                std::optional<VideoTrimFailure::Reason>* failed) -> QCoro::Task<void> {
    co_await cutter->load(input);
    // The failure is caught inside the coroutine and only its reason is handed out, which is also
    // what ends the wait below.
    try {
      co_await cutter->trim(0, 1000);
    } catch (const VideoTrimFailure& failure) {
      *failed = failure.reason();
    }
  };
  auto task = cut(trimmer, clip, &reason);
  ASSERT_TRUE(spinUntil([&reason] { return reason.has_value(); }, 60000));
  EXPECT_EQ(*reason, VideoTrimFailure::Reason::timedOut);
  // Only the clip is left: a cut stopped by its time-out leaves no partial file in the capture
  // folder.
  EXPECT_EQ(QDir(media_capture_folder::path()).entryList(QDir::Files), QStringList{s("recorded.mp4")});
}

TEST_F(FfmpegTrimTest, WithoutTheToolTheScreenSaysSoAtOnce) {
  const QString clip = QDir(media_capture_folder::path()).filePath(s("recorded.mp4"));
  QFile(clip).open(QIODevice::WriteOnly);
  auto trimmer = std::make_shared<FfmpegVideoTrimmer>();
  // Nothing was created at this path, so the program cannot be found, whatever is installed on the
  // machine.
  trimmer->setProgram(folder_.filePath(s("no-such-ffmpeg")));
  auto clock = std::make_shared<FakeGuardTourClock>();
  VideoTrimmerState state({std::make_shared<FakeVideoPlayer>(), trimmer, clock});
  state.open(clip, s("en"));
  // No event loop runs between open() and this check, so the missing tool has to be noticed while
  // opening and not at the first cut.
  EXPECT_EQ(state.view(), s("error"));
  EXPECT_EQ(state.loadError(), s("ffmpeg is not installed"));
}

TEST_F(FfmpegTrimTest, ArgumentsAreAListThatNoNameCanChange) {
  const QStringList arguments =
      FfmpegVideoTrimmer::arguments(s("/m/a;rm -rf ~.mp4"), s("/m/-out.mp4.part"), 500, 2000);
  // Times are in seconds with three decimals, and -t takes a length, not an end: 2000 - 500 ms
  // gives 1.500. The name stays one argument with its semicolon and spaces, and the file: prefix
  // makes ffmpeg read it as a local file.
  EXPECT_EQ(arguments.mid(arguments.indexOf(s("-ss")), 6),
            (QStringList{s("-ss"), s("0.500"), s("-i"), s("file:/m/a;rm -rf ~.mp4"), s("-t"), s("1.500")}));
  EXPECT_EQ(arguments.last(), s("file:/m/-out.mp4.part"));
  // The question mark makes the sound optional, so a video without a sound track can be cut too.
  EXPECT_TRUE(arguments.contains(s("0:a?")));
}

}  // namespace
}  // namespace gt
