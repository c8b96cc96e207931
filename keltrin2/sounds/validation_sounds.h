#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "vane/event_stream.h"

namespace ktr {

// The result sounds of the reader profile, by kind.
inline constexpr int kGrantedSound = 1;
inline constexpr int kDeniedSound = 2;
inline constexpr int kWarningSound = 3;
inline constexpr int kUnknownUserSound = kWarningSound;

// Confirms each validation result with its sound and, when the reader profile asks for it, a
// spoken text a second later; and plays the beep of a vehicle scan, a log-out or a fingerprint
// step. Result kinds: 1 entry granted, 2 access denied, 3 user not found (also warnings),
// 4 exit granted.
//
// The profile is the one read at creation, replaced by every profile announced on the
// reader-profile change stream, so a new profile counts from the next result. UI thread only.
class ValidationSounds {
 public:
  static ValidationSounds& instance();
  // Reads the profile again and listens to the change stream anew, as a new process: for tests.
  void reset();

  // The kind's sound (the profile's choice, or the built-in one without a sound list), then,
  // with spoken results on, the kind's text a second after the sound was handed to the player.
  // Kinds outside 1 … 4 play and say nothing.
  QCoro::Task<void> playReaderValidationSound(int kind);
  // Plays the sound that `number` selects for `kind`: 1 and 4 success, 2 failure, 3 error,
  // 0 the kind's custom sound from the profile (nothing when it has none), any other nothing.
  void setSound(int number, int kind);
  // The beep, then "Beep" spoken a second later when spoken results are on.
  QCoro::Task<void> playBeepSound();

  // The sound number the profile's list chooses for `kind` (1 … 4): an entry that is not a
  // number, or a missing one, stands for the kind's own number.
  static int soundNumberFor(const QString& soundList, int kind);
  // The fixed English text spoken for `kind`, empty for other kinds.
  static QString spokenText(int kind);

  // How long the spoken text waits after its sound: one second, shorter in tests.
  void setSpeechDelay(std::chrono::milliseconds delay) { speechDelay_ = delay; }

 private:
  ValidationSounds();
  QCoro::Task<void> speakAfterDelay(QString text);

  ReaderProfileModel profile_;
  vane::EventStream<ReaderProfileModel>::Subscription profileChanges_;
  std::chrono::milliseconds speechDelay_{1000};
};

}  // namespace ktr
