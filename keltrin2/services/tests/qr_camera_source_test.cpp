// The camera layer of the QR scanners: what the worker reads from a picture, and the fake camera
// through the same path as the real one (preview sink, worker, report only while running). The
// real camera is tried where this machine has none: its start answers false.

#include <QCameraDevice>
#include <QMediaDevices>
#include <QVideoFrame>

#include <gtest/gtest.h>

#include "keltrin2/services/qr_camera_source.h"
#include "keltrin2/services/testing/qr_pictures.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using keltrin::testing::spinUntil;

using ktr::s;

// What a camera said, in order.
struct Heard {
  QList<bool> starts;
  QList<QStringList> codes;
  explicit Heard(QrCameraSource& camera) {
    QObject::connect(&camera, &QrCameraSource::startFinished, &camera, [this](bool running) { starts << running; });
    QObject::connect(&camera, &QrCameraSource::codesDetected, &camera,
                     [this](const QStringList& found) { codes << found; });
  }
};

TEST(QrFrameDecoderTest, ReadsEveryCodeOfAPictureAndNothingFromABlankOne) {
  struct Case {
    const char* name;
    QImage picture;
    QStringList codes;
  };
  QImage blank(300, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  const Case cases[] = {
      {"one code", testing::qrCode(s("CP01")), {s("CP01")}},
      {"text beyond ASCII", testing::qrCode(s("Tür 3 · 门")), {s("Tür 3 · 门")}},
      {"a colour picture", testing::qrCodes({s("gate-7")}).convertToFormat(QImage::Format_ARGB32), {s("gate-7")}},
      {"blank", blank, {}},
      {"no picture", QImage(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(QrFrameDecoder::decode(c.picture), c.codes) << c.name;
  // Two codes in one frame: both are read, whatever order the reader finds them in.
  QStringList two = QrFrameDecoder::decode(testing::qrCodes({s("A-1"), s("B-2")}));
  two.sort();
  EXPECT_EQ(two, (QStringList{s("A-1"), s("B-2")}));
}

TEST(QrCameraSourceTest, TheFakeAnswersItsStartsLaterAndReportsCodesOnlyWhileRunning) {
  FakeQrCameraSource camera({false});
  Heard heard(camera);

  camera.start();
  // Never before start() returned: whoever waits for it connects after calling it.
  EXPECT_TRUE(heard.starts.isEmpty());
  ASSERT_TRUE(spinUntil([&] { return heard.starts.size() == 1; }, 5000));
  EXPECT_FALSE(heard.starts.takeFirst());
  camera.show(testing::qrCode(s("CP01")));
  EXPECT_FALSE(camera.setTorch(true));

  camera.start();
  ASSERT_TRUE(spinUntil([&] { return heard.starts.size() == 1; }, 5000));
  EXPECT_TRUE(heard.starts.takeFirst());
  EXPECT_TRUE(camera.setTorch(true));
  // Through a preview sink, as the screen attaches one.
  QVideoSink preview;
  int shown = 0;
  QObject::connect(&preview, &QVideoSink::videoFrameChanged, &preview, [&shown] { ++shown; });
  camera.setPreviewSink(&preview);
  camera.show(testing::qrCode(s("CP01")));
  ASSERT_TRUE(spinUntil([&] { return heard.codes.size() == 1; }, 10000)) << "the code was not read";
  EXPECT_EQ(heard.codes.takeFirst(), QStringList{s("CP01")});
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(preview.videoFrame().size(), QSize(240, 240));

  // A frame still being read when the camera stops is not reported.
  camera.show(testing::qrCode(s("CP02")));
  camera.stop();
  spinUntil([] { return false; }, 300);
  EXPECT_TRUE(heard.codes.isEmpty());
  EXPECT_FALSE(camera.torchOn());
  EXPECT_EQ(camera.starts(), 2);
}

TEST(QrCameraSourceTest, AStartPendingWhenTheCameraStopsOrGoesAnswersFalse) {
  auto camera = std::make_unique<FakeQrCameraSource>();
  QList<bool> answers;
  QObject::connect(camera.get(), &QrCameraSource::startFinished, [&answers](bool running) { answers << running; });
  camera->start();
  camera->stop();
  EXPECT_EQ(answers, QList<bool>{false});
  camera->start();
  camera.reset();
  EXPECT_EQ(answers, (QList<bool>{false, false}));
}

TEST(QrCameraSourceTest, TheRealCameraWithoutADeviceFailsToStart) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  CameraQrSource camera;
  Heard heard(camera);
  camera.start();
  ASSERT_TRUE(spinUntil([&] { return heard.starts.size() == 1; }, 15000));
  EXPECT_FALSE(heard.starts.first());
  EXPECT_FALSE(camera.setTorch(true));
}

TEST(QrCameraSourceTest, TheProgramsCameraIsTheFakeWhenAPictureIsNamed) {
  EXPECT_NE(dynamic_cast<CameraQrSource*>(QrCameraSources::forEnvironment({})().get()), nullptr);
  EXPECT_NE(dynamic_cast<FakeQrCameraSource*>(QrCameraSources::forEnvironment(s("/nonexistent.png"))().get()), nullptr);
}

}  // namespace
}  // namespace ktr
