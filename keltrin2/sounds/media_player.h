#pragma once

#include <QString>

#include <memory>

#include "vane/platform_services.h"

class QTemporaryFile;

namespace ktr {

// The application's one audio player: every sound goes to the platform's playback service, and
// a sound started while another plays replaces it. Without a playback service (a machine without
// one, or tests that install none) nothing plays and nothing fails. A playback error is logged
// once while it repeats (a machine without a sound output fails every sound alike). UI thread
// only.
class MediaPlayer {
 public:
  static MediaPlayer& instance();
  // Forgets the player, as in a new process: for tests.
  void reset();

  // Takes the platform's playback service unless it has one.
  void init();
  // Has the playback service make ready what playing needs, so that the first sound starts as
  // soon as later ones; where nothing can play, logs why.
  void prepare();
  // Whether sounds can be played here, or why not, as prepare() finds it: the check that every
  // other player of the program (the incident form's voice notes, a video's sound) asks before
  // it opens anything of the sound system.
  vane::MediaStart soundOutput();
  bool isInitialized() const { return initialized_; }

  // Starts an application asset ("assets/sounds/success.wav") and returns at once. A failure is
  // logged as "Playback error: " and the error; nothing else happens.
  void playAudio(const QString& assetPath);
  // Plays Base64 audio of the server's (AMR) the same way; undecodable text is a playback error.
  void playBase64Audio(const QString& base64);
  // How a start went: a failure is logged unless it is the one logged last; a sound that starts
  // ends the repeat.
  void noteStart(const vane::MediaStart& start);

 private:
  MediaPlayer();
  ~MediaPlayer();
  void play(const QString& file);

  std::shared_ptr<vane::AudioPlayer> player_;
  bool initialized_ = false;
  // The decoded custom sound, kept until the next one replaces it.
  std::unique_ptr<QTemporaryFile> customSound_;
  // The playback error logged last, while sounds keep failing with it.
  QString repeatedError_;
};

}  // namespace ktr
