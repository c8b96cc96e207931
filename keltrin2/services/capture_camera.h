#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVideoSink>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace ktr {

// Which way a camera looks. A desktop's webcam reports no side: it faces whoever sits at the
// screen, so it counts as a front camera.
enum class LensDirection { back, front, external };

struct CameraDescription {
  QString id;
  QString name;
  LensDirection lens = LensDirection::external;
  friend bool operator==(const CameraDescription&, const CameraDescription&) = default;
};

// Only these two: the capture screens never let the camera pick a flash by itself.
enum class FlashMode { off, torch };

// A failure of the camera facility. Its own failures carry a key of the application's text
// tables (the English text as what()); a failure the platform reports carries its text and no key.
class CameraError : public std::runtime_error {
 public:
  explicit CameraError(const QString& text, QString key = {})
      : std::runtime_error(text.toStdString()), key_(std::move(key)) {}
  const QString& key() const { return key_; }

 private:
  QString key_;
};

// One open (or opening) camera: preview, torch, focus, pictures and videos. Every wait ends:
// close() settles the waits under way with a failure, so a caller that keeps the connection
// alive while it waits (a shared_ptr) is never left hanging. UI thread only.
class CaptureCamera : public QObject {
  Q_OBJECT

 public:
  CaptureCamera(CameraDescription description, bool recordsAudio)
      : description_(std::move(description)), recordsAudio_(recordsAudio) {}

  const CameraDescription& description() const { return description_; }
  bool recordsAudio() const { return recordsAudio_; }
  bool isOpened() const { return opened_; }
  bool isClosed() const { return closed_; }
  // The frames' size in pixels; invalid while unknown.
  virtual QSize previewSize() const = 0;
  // Where the preview's frames go; null: nowhere.
  virtual void setPreviewSink(QVideoSink* sink) = 0;

  // Completes once the camera delivers frames; throws CameraError when it cannot.
  virtual QCoro::Task<void> open() = 0;
  virtual QCoro::Task<void> setFlashMode(FlashMode mode) = 0;
  // Both coordinates between 0 and 1 over the preview.
  virtual QCoro::Task<void> setFocusPoint(QPointF point) = 0;
  virtual QCoro::Task<void> setExposurePoint(QPointF point) = 0;
  // The file of the picture, in the private capture folder (gt::media_capture_folder).
  virtual QCoro::Task<QString> takePicture() = 0;
  // Completes once the recording runs.
  virtual QCoro::Task<void> startVideoRecording() = 0;
  // The file of the video, in the private capture folder.
  virtual QCoro::Task<QString> stopVideoRecording() = 0;
  // Frames stop reaching the preview; nothing is awaited.
  virtual void pausePreview() = 0;
  // Lets the device go; nothing is awaited. A second close does nothing.
  void close();

 Q_SIGNALS:
  // A wait under way may have ended: each waiter looks again at what it waits for.
  void settled();

 protected:
  virtual void doClose() = 0;
  void setOpened(bool opened) { opened_ = opened; }
  // Throws when the connection was closed (the waits' common end).
  void throwIfClosed() const;
  // Waits for the next settled(): a step of the platform, or close().
  QCoro::Task<void> nextSettle();

 private:
  CameraDescription description_;
  bool recordsAudio_ = false;
  bool opened_ = false;
  bool closed_ = false;
};

// The device's camera facility: which cameras there are, and a connection to one of them.
class CameraFacility {
 public:
  virtual ~CameraFacility() = default;
  // Throws CameraError where the platform offers no camera facility.
  virtual QCoro::Task<QList<CameraDescription>> availableCameras() = 0;
  // A connection at the camera's highest resolution, with sound when `recordsAudio`; not opened.
  virtual std::shared_ptr<CaptureCamera> createCamera(const CameraDescription& description, bool recordsAudio) = 0;
};

// The device's cameras through Qt Multimedia: QCamera for the preview and the torch,
// QImageCapture for pictures, QMediaRecorder (with the default microphone) for videos.
class QtCameraFacility final : public CameraFacility {
 public:
  QCoro::Task<QList<CameraDescription>> availableCameras() override;
  std::shared_ptr<CaptureCamera> createCamera(const CameraDescription& description, bool recordsAudio) override;
};

// Cameras without a device, for tests and for trying the capture screens by hand: each shows its
// picture through the preview's path, a picture taken is that picture as a JPEG file, and a
// video is a clip of that picture with a tone, made by ffmpeg. Its script decides what fails.
// Made with make_shared: its cameras hold on to it.
class FakeCameraFacility final : public CameraFacility, public std::enable_shared_from_this<FakeCameraFacility> {
 public:
  struct Script {
    QList<CameraDescription> cameras;
    // Non-empty: listing fails with this text.
    QString listError;
    QImage picture;
    // Opening waits for finishOpening() instead of completing by itself.
    bool holdOpening = false;
    // Non-empty: the operation fails with this text.
    QString openError;
    QString torchError;
    QString focusError;
    QString pictureError;
    QString startError;
    QString stopError;
  };

  explicit FakeCameraFacility(Script script);
  // One back camera showing `picture`.
  static std::shared_ptr<FakeCameraFacility> showing(const QImage& picture);

  QCoro::Task<QList<CameraDescription>> availableCameras() override;
  std::shared_ptr<CaptureCamera> createCamera(const CameraDescription& description, bool recordsAudio) override;

  Script& script() { return script_; }
  // What the cameras were asked, in order, one line each ("open back", "flash torch",
  // "picture", "pause", "close", ...).
  const QStringList& journal() const { return journal_; }
  void note(const QString& line) { journal_ << line; }
  // The connections made, oldest first (those already dropped are null).
  QList<QPointer<CaptureCamera>> cameras() const { return cameras_; }
  // Completes the opening of every connection that waits (holdOpening).
  void finishOpening();

 private:
  Script script_;
  QStringList journal_;
  QList<QPointer<CaptureCamera>> cameras_;
};

// The camera facility of the capture screens, set at start-up.
class CameraFacilities {
 public:
  // Null when the program offers none (the screens then show the facility's failure).
  static std::shared_ptr<CameraFacility> current();
  static void set(std::shared_ptr<CameraFacility> facility);
  // A fake camera showing the picture file `fakePicturePath` when it is set, else the real ones.
  static std::shared_ptr<CameraFacility> forEnvironment(const QString& fakePicturePath);
};

}  // namespace ktr
