#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVideoSink>

#include <functional>
#include <memory>

class QCamera;
class QMediaCaptureSession;

namespace ktr {

// A picture as a camera frame, as the fake cameras put it through a camera's path.
QVideoFrame videoFrameOf(const QImage& picture);

// Reads the QR codes in camera frames on a worker thread, one frame at a time: frames that arrive
// while one is being read are dropped, so a slow read never queues up the camera's frame rate.
class QrFrameDecoder : public QObject {
  Q_OBJECT

 public:
  explicit QrFrameDecoder(QObject* parent = nullptr);
  // Waits for a read under way: its result goes nowhere.
  ~QrFrameDecoder() override;

  void submit(const QVideoFrame& frame);
  // The texts of every QR code in the image, in the order found; a code without text is "".
  static QStringList decode(const QImage& image);

 Q_SIGNALS:
  // Only frames with at least one code.
  void decoded(const QStringList& codes);

 private:
  QThreadPool pool_;
  bool busy_ = false;
};

// A camera that shows a preview and reports the QR codes it sees: the real one over Qt
// Multimedia, or a fake that shows pictures. start() always answers later, through
// startFinished; codes are reported only while the camera runs. UI thread only.
class QrCameraSource : public QObject {
  Q_OBJECT

 public:
  explicit QrCameraSource(QObject* parent = nullptr);
  // A start still pending answers false.
  ~QrCameraSource() override;

  void start();
  void stop();
  bool isRunning() const { return running_; }
  virtual bool setTorch(bool on) = 0;
  // Where the preview is drawn (a VideoOutput's sink); null: frames are still read, not shown.
  void setPreviewSink(QVideoSink* sink);

 Q_SIGNALS:
  void startFinished(bool running);
  void codesDetected(const QStringList& codes);

 protected:
  virtual void doStart() = 0;
  virtual void doStop() = 0;
  // The sink the frames go to changed.
  virtual void frameSinkChanged() {}
  // Answers the pending start (after the caller has returned).
  void finishStart(bool running);
  QVideoSink* frameSink() const;

 private:
  QVideoSink ownSink_;
  QPointer<QVideoSink> preview_;
  QMetaObject::Connection frames_;
  QrFrameDecoder decoder_;
  bool pending_ = false;
  bool running_ = false;
};

// The machine's default camera through Qt Multimedia, chosen anew at each start, so that a camera
// plugged in later is found by Retry. A camera that neither runs nor fails within 10 s has failed.
class CameraQrSource final : public QrCameraSource {
  Q_OBJECT

 public:
  explicit CameraQrSource(QObject* parent = nullptr);
  ~CameraQrSource() override;
  bool setTorch(bool on) override;

 protected:
  void doStart() override;
  void doStop() override;
  void frameSinkChanged() override;

 private:
  std::unique_ptr<QMediaCaptureSession> session_;
  std::unique_ptr<QCamera> camera_;
  QTimer startTimeout_;
};

// A camera without a device, for tests and for trying the program by hand: each start answers
// the next of `startResults` (true once they are used up); show() puts a picture through the
// camera's path, preview and reading alike. With a picture and an interval it shows that picture
// again and again while it runs.
class FakeQrCameraSource final : public QrCameraSource {
  Q_OBJECT

 public:
  explicit FakeQrCameraSource(QList<bool> startResults = {}, QImage picture = {}, int intervalMs = 0,
                              QObject* parent = nullptr);
  bool setTorch(bool on) override;
  // One frame of `picture`, while running.
  void show(const QImage& picture);
  // The picture shown at each interval from now on, as a camera pointed elsewhere.
  void setPicture(const QImage& picture) { picture_ = picture; }
  int starts() const { return starts_; }
  int stops() const { return stops_; }
  bool torchOn() const { return torch_; }

 protected:
  void doStart() override;
  void doStop() override;

 private:
  QList<bool> startResults_;
  QImage picture_;
  QTimer repeat_;
  int starts_ = 0;
  int stops_ = 0;
  bool torch_ = false;
};

// The camera the program's QR scanners use, set at start-up.
class QrCameraSources {
 public:
  using Factory = std::function<std::unique_ptr<QrCameraSource>()>;
  // Null when the program offers no camera.
  static std::unique_ptr<QrCameraSource> make();
  static bool isOffered();
  // An empty one offers none.
  static void setFactory(Factory factory);
  // The fake camera showing the picture file `path` when it is set, else the real camera.
  static Factory forEnvironment(const QString& fakePicturePath);
};

}  // namespace ktr
