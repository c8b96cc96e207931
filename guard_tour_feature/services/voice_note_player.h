#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

#include "guard_tour_feature/core/interfaces/sound_output.h"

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

// Qt Multimedia's player on the default audio output. The player and its output are made when a
// note is first played, and only once `soundOutput` says sounds can play here: made with the form,
// they would look for the sound system as a tour starts or a checkpoint opens, where a machine
// without a sound output logs the server's refusal and a loaded one keeps the reads waiting.
class QtVoiceNotePlayer final : public VoiceNotePlayer {
  Q_OBJECT

 public:
  explicit QtVoiceNotePlayer(SoundOutputCheck soundOutput = {}, QObject* parent = nullptr);
  ~QtVoiceNotePlayer() override;

  QCoro::Task<bool> play(QString path) override;
  void pause() override;
  bool resume() override;
  void stop() override;
  bool seek(qint64 positionMs) override;

 private:
  // The player, made on first use; null while sounds cannot play here.
  QMediaPlayer* player();

  SoundOutputCheck soundOutput_;
  std::unique_ptr<QAudioOutput> output_;
  std::unique_ptr<QMediaPlayer> player_;
};

}  // namespace gt
