#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace gt {

// A video that could not be opened or cut. Its text is for the log; the screens show their own.
class VideoFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A player of one local video file: the picture goes to the output the screen gives it. UI
// thread only.
class VideoPlayer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Completes once the file can play; throws VideoFailure when it cannot be opened.
  virtual QCoro::Task<void> open(QString path) = 0;
  virtual qint64 durationMs() const = 0;
  virtual qint64 positionMs() const = 0;
  virtual bool isPlaying() const = 0;
  // Width over height of the picture; 0 while unknown.
  virtual double aspectRatio() const = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(qint64 positionMs) = 0;
  // Where the frames go: a QVideoSink, or null for none.
  virtual void setVideoOutput(QObject* output) = 0;
  // Lets the file go; the player plays nothing afterwards.
  virtual void close() = 0;

 Q_SIGNALS:
  // The playing flag or the picture's shape changed.
  void stateChanged();
};

}  // namespace gt
