// The capture screens' states on the fake camera and a clock the test moves: which camera opens,
// the switch and the torch, the focus ring's time, the way out (camera first, then the page with
// its result), one picture per tap with the flash set first, and the recording's ticks up to its
// longest. Each page is a real page of the Navigator; the files are real files.

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "keltrin2/incident_capture/capture_screens.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using keltrin::testing::spinUntil;
using namespace std::chrono_literals;

using ktr::s;

// The id fills both text fields, so cameras of one direction differ only when a test passes
// different ids, such as "wide" and "tele".
CameraDescription back(const char* id = "back-1") { return {s(id), s(id), LensDirection::back}; }
CameraDescription front(const char* id = "front-1") { return {s(id), s(id), LensDirection::front}; }
CameraDescription external(const char* id = "usb-1") { return {s(id), s(id), LensDirection::external}; }

// The file's mode bits as `ls -l` shows them.
int modeOf(const QString& path) {
  const QFileDevice::Permissions p = QFile::permissions(path);
  int mode = 0;
  // Qt's permission flags are not laid out like the octal mode, so each one is mapped by hand:
  // owner read and write give 0400 | 0200 = 0600.
  const std::pair<QFileDevice::Permission, int> bits[] = {
      {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
      {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
      {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01}};
  for (const auto& [permission, bit] : bits) {
    if (p.testFlag(permission)) mode |= bit;
  }
  return mode;
}

// The picture the fake camera delivers. Its size, 320 by 240, is what the saved JPEG is compared
// with.
QImage scene() {
  QImage picture(320, 240, QImage::Format_RGB32);
  picture.fill(QColor(40, 90, 160));
  return picture;
}

// Gives each test a documents folder of its own, a clock that moves only when told to, and a
// Navigator stack holding just the opener. A test first calls useCameras(), then open(), because a
// state begins to list and open cameras as soon as it exists.
class CaptureScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(documents_.isValid());
    gt::media_outbox_folder::setDocumentsFolder(documents_.path());
    CameraControllerMixin::setClock(clock_);
    // The tests build the screen states themselves, so the pages need only a registered name and
    // an address.
    Navigator::registerScreen(s("CaptureOpener"), QUrl(s("qrc:/none/Opener.qml")));
    Navigator::registerScreen(s("CaptureScreen"), QUrl(s("qrc:/none/Capture.qml")));
    // A page that closes must leave exactly this one entry, which is what the screenStack() checks
    // rely on.
    Navigator::instance().reset({s("CaptureOpener"), {}, {}});
  }
  void TearDown() override {
    // Every wait the screens started ends before the clock goes.
    clock_->advance(1h);
    Navigator::instance().clear();
    Navigator::unregisterScreen(s("CaptureOpener"));
    Navigator::unregisterScreen(s("CaptureScreen"));
    // These settings are static and outlive the fixture; left in place, they would carry this
    // test's cameras, clock and folder into the next one.
    CameraFacilities::set(nullptr);
    CameraControllerMixin::setClock(nullptr);
    gt::media_outbox_folder::setDocumentsFolder({});
  }

  // Each call installs a new facility with an empty journal and a script without errors. The
  // returned pointer lets a test change the script later, even while a screen is using it.
  std::shared_ptr<FakeCameraFacility> useCameras(QList<CameraDescription> cameras) {
    FakeCameraFacility::Script script;
    script.cameras = std::move(cameras);
    script.picture = scene();
    facility_ = std::make_shared<FakeCameraFacility>(std::move(script));
    CameraFacilities::set(facility_);
    return facility_;
  }
  // The screen's page on top of the opener, as the form pushes it, and its state.
  template <typename State>
  std::unique_ptr<State> open() {
    // A further open() replaces result_, so waitResult() speaks of the page opened last.
    result_ = Navigator::instance().push({s("CaptureScreen"), {}, {}});
    EXPECT_NE(result_, nullptr);
    return std::make_unique<State>();
  }
  // Both flags are needed: during a switch the state is not ready, and while an opening is held it
  // has not opened.
  static bool ready(const CameraControllerMixin& state) { return state.isCameraReady() && state.isCameraOpened(); }
  bool waitReady(const CameraControllerMixin& state) {
    // An error ends the wait as well, so a camera that fails to open is reported at once instead
    // of at the timeout; the second ready() then turns that case into false.
    return spinUntil([&state] { return ready(state) || state.hasCameraError(); }) && ready(state);
  }
  bool waitResult() const {
    return spinUntil([this] { return result_->isDone(); });
  }

  // Pictures and videos are written below this folder, which is removed with the fixture.
  QTemporaryDir documents_;
  std::shared_ptr<gt::testing::FakeGuardTourClock> clock_ = std::make_shared<gt::testing::FakeGuardTourClock>();
  std::shared_ptr<FakeCameraFacility> facility_;
  std::shared_ptr<PageResult> result_;
};

// External cameras are dropped even when nothing else is there. The result is back before front
// whatever the listed order, and the first of each kind wins: wide, tele, front gives wide, front.
TEST(CameraSelectionTest, KeepsTheFirstBackAndTheFirstFrontCameraBackFirst) {
  struct Case {
    const char* name;
    QList<CameraDescription> cameras;
    QList<CameraDescription> picked;
  };
  const Case cases[] = {
      {"back and front", {back(), front()}, {back(), front()}},
      {"front listed first", {front(), back()}, {back(), front()}},
      {"two backs and a front", {back("wide"), back("tele"), front()}, {back("wide"), front()}},
      {"front only", {front()}, {front()}},
      {"external only", {external(), external("usb-2")}, {}},
      {"external among them", {external(), front(), back()}, {back(), front()}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CameraControllerMixin::pickPrimaryBackAndFront(c.cameras), c.picked) << c.name;
}

// The box keeps the size of the frames and at most swaps width and height; it is not scaled to the
// area. Frames of 1920 by 1080 in an area of 720 by 1280 give 1080 by 1920.
TEST(CameraSelectionTest, ThePreviewBoxSwapsOnlyWhenTheOrientationsDiffer) {
  struct Case {
    const char* name;
    QSize frames;
    QSizeF area;
    QSizeF box;
  };
  const Case cases[] = {
      {"a wide webcam in a wide window", {1280, 720}, {1280, 720}, {1280, 720}},
      {"a wide sensor on an upright screen", {1920, 1080}, {720, 1280}, {1080, 1920}},
      {"upright frames in a wide window", {720, 1280}, {1280, 720}, {1280, 720}},
      {"upright frames on an upright screen", {720, 1280}, {720, 1280}, {720, 1280}},
      {"no size yet", {}, {1280, 720}, {1, 1}},
  };
  for (const Case& c : cases) {
    FakeCameraFacility::Script script;
    script.cameras = {back()};
    // The "no size yet" case has a default QSize, which is invalid, so the camera gets a null
    // picture and the box falls back to 1 by 1.
    script.picture = c.frames.isValid() ? QImage(c.frames, QImage::Format_RGB32) : QImage();
    CameraFacilities::set(std::make_shared<FakeCameraFacility>(script));
    PhotoCaptureScreenState state;
    ASSERT_TRUE(spinUntil([&state] { return state.isCameraOpened(); })) << c.name;
    EXPECT_EQ(state.previewBox(c.area.width(), c.area.height()), c.box) << c.name;
  }
  // This test runs without the fixture, so it has to take its facility back itself.
  CameraFacilities::set(nullptr);
}

TEST_F(CaptureScreensTest, TheBackCameraOpensFirstElseTheFrontOneElseNoCamerasFound) {
  struct Case {
    const char* name;
    QList<CameraDescription> cameras;
    int offered;
    const char* opened;  // nullptr: the error view
  };
  const Case cases[] = {
      {"back and front", {front(), back()}, 2, "open back"},
      {"two backs and a front", {back("wide"), back("tele"), front()}, 2, "open back"},
      {"front only", {front()}, 1, "open front"},
      {"external only", {external()}, 0, nullptr},
      {"none", {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facility = useCameras(c.cameras);
    auto state = open<PhotoCaptureScreenState>();
    // Some cases are meant to end in the error view, so the wait accepts either outcome and the
    // checks below tell them apart.
    ASSERT_TRUE(spinUntil([&state] { return ready(*state) || state->hasCameraError(); }));
    EXPECT_EQ(state->cameraCount(), c.offered);
    if (c.opened) {
      // The whole journal is compared, which also proves that no second camera was tried.
      EXPECT_EQ(facility->journal(), (QStringList{s("list"), s(c.opened)}));
      EXPECT_FALSE(state->hasCameraError());
      // A front camera offers no torch.
      EXPECT_EQ(state->isFrontCamera(), QString(s(c.opened)) == s("open front"));
    } else {
      EXPECT_EQ(state->cameraError(), s("No cameras found."));
      // Only the listing took place: with an external camera alone, nothing is opened before the
      // error shows.
      EXPECT_EQ(facility->journal(), QStringList{s("list")});
    }
    // The state goes before its page, so that the next case starts with no camera in use and only
    // the opener on the stack.
    state.reset();
    Navigator::instance().pop();
  }
}

// The program keeps one facility for every opening of the pages.
TEST_F(CaptureScreensTest, EveryOpeningIsOfferedTheSameCameras) {
  const auto facility = useCameras({back(), front()});
  // The second pass shows that destroying the first state, and with it its camera, takes nothing
  // away from what the facility lists.
  for (int opening = 0; opening < 2; ++opening) {
    auto state = open<PhotoCaptureScreenState>();
    ASSERT_TRUE(waitReady(*state)) << opening << ": " << state->cameraError().toStdString();
    EXPECT_EQ(state->cameras(), (QList<CameraDescription>{back(), front()}));
    state.reset();
    Navigator::instance().pop();
  }
}

TEST_F(CaptureScreensTest, AFacilityThatCannotListOrOpenShowsItsFailure) {
  auto facility = useCameras({back()});
  // Set before open(), because the state asks for the list on its own once it is built.
  facility->script().listError = s("camera service unavailable");
  auto state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(spinUntil([&state] { return state->hasCameraError(); }));
  EXPECT_EQ(state->cameraError(), s("camera service unavailable"));
  state.reset();
  Navigator::instance().pop();

  // A new facility has no listError, so this time the listing succeeds and the failure comes from
  // opening the camera.
  facility = useCameras({back()});
  facility->script().openError = s("device busy");
  state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(spinUntil([&state] { return state->hasCameraError(); }));
  EXPECT_EQ(state->cameraError(), s("device busy"));
  EXPECT_FALSE(state->isCameraReady());
}

TEST_F(CaptureScreensTest, GoBackFromTheErrorViewClosesThePageWithNoResult) {
  useCameras({});
  auto state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(spinUntil([&state] { return state->hasCameraError(); }));
  state->goBack();
  ASSERT_TRUE(waitResult());
  // An invalid QVariant is how the opener learns that the user left without a picture.
  EXPECT_FALSE(result_->value().isValid());
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("CaptureOpener")});
}

TEST_F(CaptureScreensTest, UntilTheCameraHasOpenedOnlyTheSpinnerShowsAndNothingActs) {
  auto facility = useCameras({back(), front()});
  // Holds the opening until finishOpening(), which gives the test time to act in between. The
  // journal notes "open back" when the opening begins, not when it is done.
  facility->script().holdOpening = true;
  auto state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(spinUntil([&facility] { return facility->journal().contains(s("open back")); }));
  EXPECT_FALSE(state->isCameraOpened());
  state->toggleFlash();
  state->handleTapToFocus(10, 10, 100, 100);
  state->capturePhoto();
  // Work started by mistake would reach the journal only through the event loop, so it gets a
  // moment to run before the journal is checked.
  keltrin::testing::spinFor(20);
  EXPECT_EQ(facility->journal(), (QStringList{s("list"), s("open back")}));
  EXPECT_FALSE(state->torchOn());
  EXPECT_FALSE(state->isCapturing());
  facility->finishOpening();
  EXPECT_TRUE(waitReady(*state));
}

TEST_F(CaptureScreensTest, SwitchingAlternatesTheTwoCamerasAndTurnsTheTorchOff) {
  auto facility = useCameras({back("wide"), back("tele"), front()});
  auto state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(waitReady(*state));
  // The torch is lit first, so that the switch has something to turn off.
  state->toggleFlash();
  ASSERT_TRUE(spinUntil([&state] { return state->torchOn(); }));

  // With the second opening held, the state halfway through the switch can be examined: switching,
  // not ready, torch already off.
  facility->script().holdOpening = true;
  state->switchCamera();
  ASSERT_TRUE(spinUntil([&facility] { return facility->journal().contains(s("open front")); }));
  EXPECT_TRUE(state->isSwitchingCamera());
  EXPECT_FALSE(state->isCameraReady());
  EXPECT_FALSE(state->torchOn());
  // A second switch while one is under way changes nothing.
  state->switchCamera();
  keltrin::testing::spinFor(20);
  EXPECT_EQ(facility->journal().count(s("open front")), 1);
  facility->finishOpening();
  ASSERT_TRUE(waitReady(*state));
  EXPECT_FALSE(state->isSwitchingCamera());
  EXPECT_TRUE(state->isFrontCamera());
  // The kept list is back then front, so the front camera has index 1 although the facility listed
  // it third.
  EXPECT_EQ(state->selectedCameraIndex(), 1);

  facility->script().holdOpening = false;
  state->switchCamera();
  // Waiting for readiness alone could be satisfied by the front camera that is still open, so the
  // direction is part of the condition.
  ASSERT_TRUE(spinUntil([&state] { return ready(*state) && !state->isFrontCamera(); }));
  // The switch goes between the two kept cameras, not through the full list, so it returns to
  // "wide" and never reaches "tele".
  EXPECT_EQ(state->cameraController()->description(), back("wide"));
  // The old connection goes before the new one opens; the torch was never lit again.
  EXPECT_EQ(facility->journal(), (QStringList{s("list"), s("open back"), s("flash torch"), s("close"), s("open front"),
                                              s("close"), s("open back")}));
}

TEST_F(CaptureScreensTest, TheTorchChangesOnlyWhenTheCameraAgrees) {
  auto facility = useCameras({back()});
  auto state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(waitReady(*state));
  facility->script().torchError = s("no torch here");
  state->toggleFlash();
  // The journal notes the request even though the camera refuses it, so this marks the moment of
  // asking; the short spin after it lets the refusal arrive.
  ASSERT_TRUE(spinUntil([&facility] { return facility->journal().contains(s("flash torch")); }));
  keltrin::testing::spinFor(10);
  EXPECT_FALSE(state->torchOn());
  // The same camera now accepts, which shows that a refusal leaves the button usable.
  facility->script().torchError.clear();
  state->toggleFlash();
  ASSERT_TRUE(spinUntil([&state] { return state->torchOn(); }));
  state->toggleFlash();
  ASSERT_TRUE(spinUntil([&state] { return !state->torchOn(); }));
}

TEST_F(CaptureScreensTest, TheFocusRingFollowsTheLastTapAndGoes800MillisecondsAfterIt) {
  auto facility = useCameras({back()});
  auto state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(waitReady(*state));

  // The arguments are the tap's position and the size of the view. The camera is given fractions,
  // 100/200 and 50/100, so 0.50 and 0.50, while focusPoint() stays in view coordinates.
  state->handleTapToFocus(100, 50, 200, 100);
  ASSERT_TRUE(spinUntil([&state] { return state->hasFocusPoint(); }));
  EXPECT_EQ(state->focusPoint(), QPointF(100, 50));
  EXPECT_TRUE(facility->journal().contains(s("focus 0.50,0.50")));
  EXPECT_TRUE(facility->journal().contains(s("exposure 0.50,0.50")));

  // The first ring has 200 ms left when the second tap comes.
  clock_->advance(600ms);
  facility->script().focusError = s("cannot focus");
  state->handleTapToFocus(20, 75, 200, 100);
  // Focusing failed there, and the ring shows all the same.
  ASSERT_TRUE(spinUntil([&state] { return state->focusPoint() == QPointF(20, 75); }));
  EXPECT_TRUE(facility->journal().contains(s("focus 0.10,0.75")));
  // Exposure is set only after focusing has succeeded, so the failed tap leaves no exposure entry
  // at 20/200 = 0.10, 75/100 = 0.75.
  EXPECT_FALSE(facility->journal().contains(s("exposure 0.10,0.75")));
  // This is 1399 ms after the first tap, well past its 800 ms, but 1 ms short of the second tap's.
  clock_->advance(799ms);
  EXPECT_TRUE(state->hasFocusPoint()) << "the first tap's timer removed the second ring";
  clock_->advance(1ms);
  EXPECT_FALSE(state->hasFocusPoint());
}

TEST_F(CaptureScreensTest, TwoQuickTapsTakeOnePictureWithTheFlashSetFirst) {
  struct Case {
    const char* name;
    bool torch;
    const char* flash;
  };
  for (const Case& c : {Case{"torch on", true, "flash torch"}, Case{"torch off", false, "flash off"}}) {
    SCOPED_TRACE(c.name);
    auto facility = useCameras({back()});
    auto state = open<PhotoCaptureScreenState>();
    ASSERT_TRUE(waitReady(*state));
    if (c.torch) {
      // Lighting the torch already writes one "flash torch" entry. The check below looks at the
      // end of the journal, so it needs a second one just before the picture.
      state->toggleFlash();
      ASSERT_TRUE(spinUntil([&state] { return state->torchOn(); }));
    }
    state->capturePhoto();
    // No event runs between the two calls, so the first must raise the capturing flag before it
    // returns; otherwise two pictures would be started.
    state->capturePhoto();
    EXPECT_TRUE(state->isCapturing());
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(facility->journal().count(s("picture")), 1);
    // The flash just before the picture, then the camera goes before the page closes.
    const QStringList journal = facility->journal();
    // Only the last four entries are compared, since the earlier ones differ between the cases.
    EXPECT_EQ(journal.mid(journal.size() - 4), (QStringList{s(c.flash), s("picture"), s("pause"), s("close")}));

    const QString path = result_->value().toString();
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo file(path);
    EXPECT_EQ(file.absolutePath(), QDir(documents_.path()).filePath(s("incident_media_capture")));
    // Folder and file are open to their owner alone: 0700 lets the owner enter and list the
    // folder, 0600 lets the owner read and write the picture.
    EXPECT_EQ(modeOf(file.absolutePath()), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(QImageReader(path).format(), QByteArray("jpeg"));
    EXPECT_EQ(QImage(path).size(), scene().size());
    // The page closed by itself after the picture; the test never calls pop().
    EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("CaptureOpener")});
  }
}

TEST_F(CaptureScreensTest, AFailedPictureShowsTheErrorViewAndTheOpenerGetsNothing) {
  auto facility = useCameras({back()});
  facility->script().pictureError = s("capture pipeline stalled");
  auto state = open<PhotoCaptureScreenState>();
  ASSERT_TRUE(waitReady(*state));
  state->capturePhoto();
  ASSERT_TRUE(spinUntil([&state] { return state->hasCameraError(); }));
  EXPECT_EQ(state->cameraError(), s("capture pipeline stalled"));
  // The flag must fall on failure too, or the state would count as taking a picture for good.
  EXPECT_FALSE(state->isCapturing());
  // A failed picture does not close the page. It stays with the error view until the user leaves,
  // and only then is the result done.
  state->goBack();
  ASSERT_TRUE(waitResult());
  EXPECT_FALSE(result_->value().isValid());
}

TEST_F(CaptureScreensTest, TheBackGestureWhileOpeningOrTakingAPictureLeavesWithNoResult) {
  for (const bool whileCapturing : {false, true}) {
    SCOPED_TRACE(whileCapturing ? "while the picture is taken" : "while the camera opens");
    auto facility = useCameras({back()});
    // The first pass holds the opening and never finishes it, so leaving must not depend on the
    // camera's answer. The second lets the camera open and leaves during the picture.
    facility->script().holdOpening = !whileCapturing;
    auto state = open<PhotoCaptureScreenState>();
    if (whileCapturing) {
      ASSERT_TRUE(waitReady(*state));
      state->capturePhoto();
      // Checked before any event runs, so the picture is certainly still under way when the back
      // gesture comes.
      ASSERT_TRUE(state->isCapturing());
    } else {
      ASSERT_TRUE(spinUntil([&facility] { return facility->journal().contains(s("open back")); }));
    }
    state->backGesture();
    ASSERT_TRUE(waitResult());
    EXPECT_FALSE(result_->value().isValid());
    // Work cut short by leaving is not reported as a camera failure.
    EXPECT_FALSE(state->hasCameraError());
    EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("CaptureOpener")});
    EXPECT_TRUE(facility->journal().contains(s("close")));
    // A picture that was under way must not stay on disk once its page has gone. A folder that was
    // not created yet counts as empty too.
    EXPECT_TRUE(QDir(documents_.filePath(s("incident_media_capture"))).isEmpty());
  }
}

TEST(VideoRecordingFormatTest, MinutesAndSecondsWithTwoDigitsEach) {
  struct Case {
    std::chrono::seconds duration;
    const char* shown;
  };
  // Hours are dropped, not added to the minutes: 3661 s is 61 minutes and 1 second, shown as
  // 01:01, the same as 61 s.
  for (const Case& c : {Case{0s, "00:00"}, Case{9s, "00:09"}, Case{61s, "01:01"}, Case{299s, "04:59"},
                        Case{3599s, "59:59"}, Case{3661s, "01:01"}}) {
    EXPECT_EQ(VideoRecordingScreenState::fmt(c.duration), s(c.shown)) << c.duration.count();
  }
}

TEST_F(CaptureScreensTest, ARecordingStopsByItselfAtTheThreeHundredthTickShowing0459AtMost) {
  auto facility = useCameras({back(), front()});
  auto state = open<VideoRecordingScreenState>();
  ASSERT_TRUE(waitReady(*state));
  EXPECT_EQ(state->maxDurationSeconds(), 300);
  QStringList shown;
  // Collects each text the page shows while recording. The signal also comes for changes other
  // than the time, so a text equal to the last one is skipped.
  QObject::connect(state.get(), &CameraControllerMixin::changed, state.get(), [&shown, &state] {
    if (state->isRecording() && (shown.isEmpty() || shown.last() != state->elapsedText())) shown << state->elapsedText();
  });
  state->onRecordPressed();
  ASSERT_TRUE(spinUntil([&state] { return state->isRecording(); }));
  EXPECT_EQ(state->elapsedText(), s("00:00"));
  // The video screen opens its camera with sound, which the journal writes as an entry different
  // from the photo screen's "open back".
  EXPECT_TRUE(facility->journal().contains(s("open back with sound")));

  clock_->advance(1s);
  EXPECT_EQ(state->elapsedText(), s("00:01"));
  // While recording: no close, no switch, no back.
  state->close();
  state->backGesture();
  state->switchCamera();
  // Gives a close or a camera switch that was wrongly accepted time to show itself.
  keltrin::testing::spinFor(20);
  EXPECT_FALSE(result_->isDone());
  EXPECT_EQ(facility->journal().count(s("open front with sound")), 0);

  // The tick at 00:01 has already been made, so these 298 steps bring the count to 299, shown as
  // 04:59, with the recording still running.
  for (int tick = 2; tick < 300; ++tick) clock_->advance(1s);
  EXPECT_EQ(state->elapsedText(), s("04:59"));
  EXPECT_TRUE(state->isRecording());
  EXPECT_FALSE(facility->journal().contains(s("stop")));
  clock_->advance(1s);
  ASSERT_TRUE(waitResult());
  // Reaching the limit stops the recording once, without a press of the button.
  EXPECT_EQ(facility->journal().count(s("stop")), 1);
  // The texts run from 00:00 to 04:59, which is 300 of them. The last tick stops the recording and
  // adds none.
  EXPECT_EQ(shown.size(), 300);
  EXPECT_EQ(shown.last(), s("04:59"));
  EXPECT_FALSE(shown.contains(s("05:00")));

  const QString path = result_->value().toString();
  EXPECT_TRUE(path.endsWith(s(".mp4")));
  EXPECT_GT(QFileInfo(path).size(), 0);
  EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(documents_.path()).filePath(s("incident_media_capture")));
}

TEST_F(CaptureScreensTest, AFailedStopShowsTheErrorViewAndHandsNoVideoOn) {
  auto facility = useCameras({back()});
  facility->script().stopError = s("muxer failed");
  auto state = open<VideoRecordingScreenState>();
  ASSERT_TRUE(waitReady(*state));
  state->onRecordPressed();
  ASSERT_TRUE(spinUntil([&state] { return state->isRecording(); }));
  clock_->advance(3s);
  // During a recording the same button stops it, so this press begins the stop that the script
  // makes fail.
  state->onRecordPressed();
  // A second press while the stop is under way starts nothing.
  state->onRecordPressed();
  ASSERT_TRUE(spinUntil([&state] { return state->hasCameraError(); }));
  EXPECT_EQ(state->cameraError(), s("muxer failed"));
  EXPECT_FALSE(state->isRecording());
  EXPECT_EQ(facility->journal().count(s("stop")), 1);
  // Had the second press been taken as a new start, a second "record" entry would be here.
  EXPECT_EQ(facility->journal().count(s("record")), 1);
  // The ticks stopped with the recording.
  clock_->advance(5s);
  // The time stays at the three ticks made before the stop, although five more seconds have
  // passed.
  EXPECT_EQ(state->elapsedText(), s("00:03"));
  state->goBack();
  ASSERT_TRUE(waitResult());
  EXPECT_FALSE(result_->value().isValid());
}

TEST_F(CaptureScreensTest, AFailedStartShowsTheErrorView) {
  auto facility = useCameras({back()});
  // The camera itself opens normally here; the failure comes only when the recording is started.
  facility->script().startError = s("no microphone");
  auto state = open<VideoRecordingScreenState>();
  ASSERT_TRUE(waitReady(*state));
  state->onRecordPressed();
  ASSERT_TRUE(spinUntil([&state] { return state->hasCameraError(); }));
  EXPECT_EQ(state->cameraError(), s("no microphone"));
  EXPECT_FALSE(state->isRecording());
}

// The page goes while recording (the form closed under it): the camera goes with it, and the
// ticks that were due change nothing.
TEST_F(CaptureScreensTest, APageDisposedWhileRecordingLetsTheCameraGo) {
  auto facility = useCameras({back()});
  auto state = open<VideoRecordingScreenState>();
  ASSERT_TRUE(waitReady(*state));
  state->onRecordPressed();
  ASSERT_TRUE(spinUntil([&state] { return state->isRecording(); }));
  // Destroys the state directly, without the button or the back gesture, which are the ways that
  // wait for the camera.
  state.reset();
  // There is no wait before this check, so the camera must be closed within the state's
  // destruction.
  EXPECT_EQ(facility->journal().last(), s("close"));
  // Goes beyond the 300 second limit, so that a tick or an automatic stop left over from the page
  // would come due here.
  clock_->advance(400s);
  EXPECT_FALSE(facility->journal().contains(s("stop")));
  // A QPointer becomes null when its object is destroyed, so as many null entries as cameras means
  // that none is still alive.
  EXPECT_EQ(facility->cameras().count(QPointer<CaptureCamera>()), facility->cameras().size()) << "a camera outlived its page";
}

}  // namespace
}  // namespace ktr
