#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/helpers/screen_awake.h"
#include "ktr_server_sync/sync/sync_progress_dialog_state.h"
#include "ktr_server_sync/sync/sync_view_model.h"

namespace ktr {

class DatabaseInterface;

// Where a synchronisation's dialogs appear for the screen that asked for it: the application's
// window, or a test's double.
class SyncDialogHost {
 public:
  virtual ~SyncDialogHost() = default;
  // Whether the screen that asked is still shown.
  virtual bool isMounted() const = 0;
  // Shows the modal progress dialog over `state` on the window's overlay, where a tap beside it
  // does not close it. The view calls `start()` once it is open, closes itself on
  // `closeRequested`, and calls `viewClosed()` when it closes by other means.
  virtual void openProgressDialog(SyncProgressDialogState* state) = 0;
  // Shows the modal loader: a spinner and `text`, not closed by a tap beside it. Calls
  // `onClosed` when it closes by any means; gives the function that closes it.
  virtual std::function<void()> openLoaderDialog(const QString& text, std::function<void()> onClosed) = 0;
};

// The server could not be reached for its TLS handshake: the certificate it presents is not one
// the reader trusts.
class TlsHandshakeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a screen may add to its request for a synchronisation with the progress dialog.
struct SyncStartOptions {
  // With it, Cancel leaves the run going on in the background; without it, Cancel stops it.
  bool allowBackground = true;
  std::function<void()> onCancel;
  // The dialog's texts under "title" and "cancel".
  QMap<QString, QString> stringResources;
};

// The front door of a synchronisation that a screen asks for: checks that the reader is online
// and the server answers, starts the upload of queued activities, and shows the progress dialog,
// which runs the synchronisation and reports its outcome to the caller. Also the partial
// synchronisation without a dialog, the copy of the reader profile into the preferences and the
// wiping of the preferences.
//
// One dialog at a time: a request while one is open, or while one is being opened, is ignored.
// UI thread only.
class SyncTables {
 public:
  static constexpr char kNoNetwork[] = "You are not connected to WIFI or Cellular. Please connect to a network";
  static constexpr char kCanNotConnect[] = "Can not connect to server";
  static constexpr char kHandshakeError[] = "Error! HandshakeException";
  static constexpr char kConnectionError[] = "Connection Error";

  struct Collaborators {
    // Whether the server answers; throws TlsHandshakeError when the handshake failed. The
    // server checker with its default time-out when empty.
    std::function<QCoro::Task<bool>()> serverCheck;
    // The desktop's screen saver when empty.
    std::shared_ptr<ScreenAwake> screenAwake;
    // The window's dialogs, for requests that name no host of their own (the application
    // installs its window at start-up). Without one, nothing is shown: the run goes on unseen
    // and its outcome reaches the caller directly.
    std::shared_ptr<SyncDialogHost> dialogHost;
  };

  static SyncTables& instance();
  void setCollaborators(Collaborators collaborators);
  // Where the dialogs of a request without a host of its own appear: the installed host, or
  // one that shows nothing. For the "Connecting..." loader of a screen that has no host either.
  std::shared_ptr<SyncDialogHost> dialogHost() const;
  // Forgets the collaborators, the running flag and the background requests, closes a loader
  // that is shown and drops the delayed closes still pending, as in a new process.
  void reset();

  // Completes once the progress dialog is open or a check has failed; the dialog appears in
  // `host`, or in dialogHost() when it is null. Every outcome reaches the caller through
  // `onResult` (success, message) or, for a cancel, `onCancel`: the run's
  // message on success, its failure message, the no-network, no-server, handshake or connection
  // error texts above. A cancel calls `onCancel` twice: when pressed, and when the dialog has
  // closed (the setup screen resets itself on the second). `syncType`, trimmed, is stored when
  // not empty. Tables written and a refreshed profile stamp the last synced time.
  QCoro::Task<void> startTableSync(std::shared_ptr<SyncDialogHost> host, SyncCallbacks callbacks, QString syncType,
                                   SyncStartOptions options = {});
  // Starts a synchronisation without a dialog that re-reads the reader profile after a complete
  // run, and returns at once. Its outcome reaches the caller only through the three callbacks.
  void callAllListUpdate(std::function<void(const QList<UpdateDBResult>&)> onTablesUpdated,
                         std::function<void()> onUpdateReaderProfile, std::function<void()> onWipeData);

  // Copies this reader's profile row from the main database into the preferences.
  QCoro::Task<void> updateReaderProfile();
  // The same from `database` (the demo database), whose reader becomes this device.
  QCoro::Task<void> updateDemoModeReaderProfile(DatabaseInterface& database);
  // Clears the whole preference store, the server settings included.
  QCoro::Task<void> clearReaderProfileData();

  // From the moment a dialog is being opened until its outcome has been handled.
  bool isRunning() const { return running_ || starting_; }

  SyncTables(const SyncTables&) = delete;
  SyncTables& operator=(const SyncTables&) = delete;

 private:
  SyncTables() = default;
  SyncCallbacks wrapCallbacks(const std::shared_ptr<SyncDialogHost>& host, const SyncCallbacks& callbacks,
                              const std::shared_ptr<QPointer<SyncProgressDialogState>>& dialog);
  void dialogClosed(std::optional<SyncDialogResult> result, const SyncCallbacks& callbacks,
                    const std::function<void()>& onCancel);

  Collaborators collaborators_;
  bool running_ = false;
  // Set synchronously by a request until its dialog is open or a check has failed: a second
  // request meanwhile (a double tap) must not open a second dialog.
  bool starting_ = false;
  // Bumped by reset: the outcome of a dialog from before it must not clear a later flag.
  quint64 generation_ = 0;
  // Owns the requests of callAllListUpdate until their result; never destroyed at exit, when
  // the run they belong to may be gone already.
  QObject* background_ = new QObject;
};

// The "Connecting..." loader that reader enrolment opens and the synchronisation's start closes,
// so that one waiting indicator spans both. Process-wide; UI thread only.
void showLoaderDialog(SyncDialogHost& host);
// Closes the loader that is shown; nothing otherwise.
void closeLoader();
// Closes the loader that is shown one second from now.
void closeLoaderDialog();
bool isLoaderShown();

}  // namespace ktr
