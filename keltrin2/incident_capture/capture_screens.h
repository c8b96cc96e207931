#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

#include "keltrin2/incident_capture/camera_controller.h"

namespace ktr {

// The photo capture page's state: one picture, and the page closes with its file's path at once.
class PhotoCaptureScreenState : public CameraControllerMixin {
  Q_OBJECT
  Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY changed)

 public:
  explicit PhotoCaptureScreenState(QObject* parent = nullptr);

  bool isCapturing() const { return isCapturing_; }
  QCoro::Task<void> capturePhotoTask();
  // The shutter; nothing while a picture is being taken.
  Q_INVOKABLE void capturePhoto();
  // The close button and the system's back: the page leaves without a picture.
  Q_INVOKABLE void close() { releaseAndPop(std::nullopt); }
  Q_INVOKABLE void backGesture() { releaseAndPop(std::nullopt); }

 private:
  bool isCapturing_ = false;
};

// The video recording page's state: one video with sound, counted in one-second ticks up to
// `maxDuration`, when it stops by itself; the page closes with the video's path.
class VideoRecordingScreenState : public CameraControllerMixin {
  Q_OBJECT
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
  Q_PROPERTY(int maxDurationSeconds READ maxDurationSeconds WRITE setMaxDurationSeconds NOTIFY changed)

 public:
  static constexpr std::chrono::seconds kDefaultMaxDuration{300};
  static constexpr std::chrono::seconds kTick{1};

  explicit VideoRecordingScreenState(QObject* parent = nullptr);
  ~VideoRecordingScreenState() override;

  // Two-digit minutes (modulo 60) and seconds, joined by ":"; hours are not shown.
  static QString fmt(std::chrono::seconds duration);

  bool isRecording() const { return isRecording_; }
  std::chrono::seconds elapsed() const { return elapsed_; }
  QString elapsedText() const { return fmt(elapsed_); }
  int maxDurationSeconds() const { return int(maxDuration_.count()); }
  void setMaxDurationSeconds(int seconds);

  QCoro::Task<void> onRecordPressedTask();
  // The record button: starts a recording, or stops the running one and leaves with its video.
  Q_INVOKABLE void onRecordPressed();
  // No switch while a recording runs: its file belongs to the camera that records.
  Q_INVOKABLE void switchCamera() override;
  Q_INVOKABLE void close();
  // The system's back: ignored while a recording runs.
  Q_INVOKABLE void backGesture();

  // The recording tickers still asleep, of every screen. A ticker ends at its next tick once its
  // recording or its screen is gone; one still asleep when the program ends keeps its frame,
  // which the leak checker reports, so a test waits for none before it ends.
  static int recordingTickersAsleep();

 private:
  QCoro::Task<void> startRecording(std::shared_ptr<CaptureCamera> camera);
  QCoro::Task<void> stopRecording(std::shared_ptr<CaptureCamera> camera);
  QCoro::Task<void> runRecordingTimer(quint64 timer);
  void cancelRecordingTimer() { ++recordingTimer_; }

  std::chrono::seconds maxDuration_ = kDefaultMaxDuration;
  bool isRecording_ = false;
  // A start or a stop is under way: a second press waits for its end instead of racing it.
  bool recordBusy_ = false;
  // The running timer's number; a tick of an older one does nothing.
  quint64 recordingTimer_ = 0;
  std::chrono::seconds elapsed_{0};
};

}  // namespace ktr
