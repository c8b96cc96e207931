#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace gt {

// Plays the incident form's voice notes, one at a time, with pause, resume and seek; reports the
// loaded note's length, its position and the end of playback. UI thread only.
class VoiceNotePlayer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Loads the file and starts it; completes once it really plays (true) or cannot (false).
  virtual QCoro::Task<bool> play(QString path) = 0;
  virtual void pause() = 0;
  // False when nothing is loaded or the player refuses.
  virtual bool resume() = 0;
  virtual void stop() = 0;
  // False when nothing is loaded or the medium cannot seek.
  virtual bool seek(qint64 positionMs) = 0;

 Q_SIGNALS:
  void durationChanged(qint64 durationMs);
  void positionChanged(qint64 positionMs);
  // The loaded note played to its end.
  void completed();
};

// Qt Multimedia's player on the default audio output.
class QtVoiceNotePlayer final : public VoiceNotePlayer {
  Q_OBJECT

 public:
  explicit QtVoiceNotePlayer(QObject* parent = nullptr);
  ~QtVoiceNotePlayer() override;

  QCoro::Task<bool> play(QString path) override;
  void pause() override;
  bool resume() override;
  void stop() override;
  bool seek(qint64 positionMs) override;

 private:
  std::unique_ptr<QAudioOutput> output_;
  std::unique_ptr<QMediaPlayer> player_;
};

}  // namespace gt
