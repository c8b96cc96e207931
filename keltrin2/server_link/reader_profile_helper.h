#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Brings the services that hold state derived from the reader profile in line with the profile
// now in the preference store: the Wiegand formats, location tracking, battery reports, error
// reporting, the muster site, the wake lock, the badge layouts, the custom colours, the activity
// wipe, the reader stream's port and TLS flag, the server status checks and, after a
// synchronisation, the server's language.
//
// A profile without a status-check interval (-1) keeps the stored one (5 seconds when none):
// only an explicit 0 stops the status checks, and with them the last-sync rules.
// UI thread only.
class ReaderProfileHelper {
 public:
  // What the reaction restarts; each empty one is the real thing.
  struct Collaborators {
    // Drops the reader stream and connects anew.
    std::function<QCoro::Task<void>()> resetReaderStream;
    // Stops the server status service and starts it again as the stored settings say.
    std::function<QCoro::Task<void>()> restartServerCheck;
    // Applies the server's language (only after a synchronisation).
    std::function<QCoro::Task<void>(QString cultureCode)> applyLanguage;
    // Keeps the screen awake, or lets it sleep again.
    std::function<void(bool keepOn)> keepScreenOn;
  };

  static ReaderProfileHelper& instance();
  void setCollaborators(Collaborators collaborators);
  // Applies the profile's muster site; the muster area sets it when it registers. Unset: the
  // step is skipped.
  void setMusterSiteAction(std::function<void(const ReaderProfileModel& profile)> action);
  // Forgets the collaborators and releases the wake lock, as in a new process.
  void reset();

  // Returns once every step has been started; the stream and server-check steps run on.
  void onHandleReaderProfileChange(bool fromSync = false);

  // The two steps that compare the profile with the stored server settings; each completes when
  // it has stored and restarted what changed.
  QCoro::Task<void> checkWebSocketChange(ReaderProfileModel model);
  QCoro::Task<void> startServerCheck(ReaderProfileModel model);

 private:
  ReaderProfileHelper() = default;
  void keepScreenOn(bool keepOn);

  Collaborators collaborators_;
  std::function<void(const ReaderProfileModel& profile)> musterSiteAction_;
  bool screenHeld_ = false;
};

}  // namespace ktr
