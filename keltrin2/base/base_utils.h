#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

class ReaderProfileModel;

// Short transient messages in the middle of the window.
class ToastHelper {
 public:
  ToastHelper() = delete;
  static void showToast(const QString& message);
};

// The continuous fingerprint scan. While `suppressBadgeScans` is on, the pages drop every badge
// read. Nothing in this build sets the flags. UI thread only.
struct FingerprintContinuousScanController {
  bool scanning = false;
  bool paused = false;
  bool suppressBadgeScans = false;

  static FingerprintContinuousScanController& instance();
  // Every flag off, as in a new process.
  void reset() { *this = {}; }
};

// Whether the device is away from its door's GPS position; the scan prompt and the banner follow
// it. False at start; nothing on the desktop sets it. QML knows it as the singleton of that name.
class GPSLocationAwayNotifier : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool away READ isAway NOTIFY awayChanged)

 public:
  static GPSLocationAwayNotifier& instance();
  bool isAway() const { return away_; }
  void setAway(bool away);

 Q_SIGNALS:
  void awayChanged();

 private:
  GPSLocationAwayNotifier() = default;
  bool away_ = false;
};

// The frame's shared helpers and the reader-wide actions the pages start.
namespace base_utils {

// Set by the lock screen's page for as long as it lives: a lock order then opens no second one.
bool isLockScreenShowing();
void setLockScreenShowing(bool showing);

// The scan prompt of the mode pages, translated (the profile's own prompt as it is).
QString getPresentBadgeText(const ReaderProfileModel& profile, bool isMultiUser = false);
// Whether the manual synchronisation is offered in the current mode.
bool isManualSyncEnabled(bool disableManualServerSync);
// Whether the scanner sled runs for the pages; never on the desktop, whatever the setting.
bool checkGrabbaStatus(bool enableGrabba);
// The sled icon's colour for its connection text: green when connected, else red.
QColor getGrabbaStatusColor(const QString& connectionText);

// True, after the snack bar "please_set_zone_first", in verification mode while no verification
// zone is chosen; every scan option stops then.
bool checkZoneError(Mode mode);
// Whether a camera can scan; without one (the desktop) the toast "feature_not_supported_on_desktop"
// and false.
QCoro::Task<bool> checkIsCameraAvailable();
QCoro::Task<void> doBarcodeScan(Mode mode);
QCoro::Task<void> doMultiScan(Mode mode);
void handleFacialRecognitionButtonPressed();
QCoro::Task<void> handleNameBasedLookup(QString firstName, QString lastName, Mode mode);

// Outside demo mode: loads the device's facts and starts the diagnostic log (crash and verbose
// files) with them as its header. Start-up calls it, and so does reader setup, which a new reader
// reaches as it leaves demo mode: from then on its crash and warning records are kept. Later
// calls change nothing.
void initFileLogger();

// The password of EXIT, then the confirmation; on this platform the application then stays open.
QCoro::Task<void> exitKeltrin();
// Resets the reader's data and makes reader setup the only page; a failure keeps the page and
// shows "failed_to_reset_application_data". One reset at a time, process-wide: a call while one
// runs waits for it.
QCoro::Task<void> resetData();
bool isResetRunning();
// After a completed reset of the reader's data: reader setup becomes the only page, in the
// language a reader without a stored one runs in (the reset took the stored one).
void openSetupAfterReset();
// The notice that the reader wiped its data after too long without a synchronisation; only "ok"
// closes it.
QCoro::Task<DialogChoice> showDeviceWipedDialog();

// Forgets the flags and a reset under way, as in a new process: for tests.
void resetForTests();

}  // namespace base_utils
}  // namespace ktr
