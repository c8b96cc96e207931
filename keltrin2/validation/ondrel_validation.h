#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "keltrin2/mode/ondrel/ondrel_response_service.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/validation/base_validation.h"
#include "keltrin2/wiegand/wiegand_format.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// What the board-mode validator asks of the result screen it runs on.
struct OndrelValidationScreen {
  // The PIN dialog: what the holder typed, none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>()> askPin;
  // A red snack bar with a failure.
  std::function<void(const QString& text)> showErrorSnackBar;
  // The board's answer for a technician (the link's debug setting): a long toast at the bottom.
  std::function<void(const QString& text)> showToast;
};

// Decides a read in the door-controller board modes: `ondrel` (on the reader's synchronised
// data) and `ondrelStandalone` (on the board mode's own settings, without any look-up in the
// database). The board decides; none of the profile's access rules run. The read becomes the
// board's Wiegand hex, marked with the outcome of a local biometric check when it carries a
// template after a comma; the board link sends it, and the read is granted when the board
// opened the relay and the biometric check passed. Nothing is queued and no last zone moves.
//
// A read is "badge[,template]": the badge is raw Wiegand input for the decoder or Wiegand hex
// ("0x..."); the template is hexadecimal, a PIN's (a length byte, then the PIN's character
// codes) or a fingerprint's, which this platform cannot match: that check always fails.
//
// One validator per read, dropped with its result; it must outlive the task it returns. Sounds:
// 1 for a grant, 2 for anything else. UI thread only.
class OndrelValidation : public BaseValidation {
 public:
  // Sends one badge to the board: (Wiegand hex, entry direction, biometric success,
  // standalone). Throws for a failure of the link itself.
  using BoardLink = std::function<QCoro::Task<OndrelResponseResult>(QString wiegandHex, bool isEntry,
                                                                    bool biometricSuccess, bool standalone)>;

  // Without a board link, the board of the mode's settings (OndrelBoardService).
  OndrelValidation(Mode mode, OndrelValidationScreen screen, BoardLink board = {});

  Mode mode() const { return mode_; }
  bool standalone() const { return mode_ == Mode::ondrelStandalone; }

  // A read (`userId` up to 0) or a user chosen on screen (`userId` above 0).
  QCoro::Task<UserActivityObject> validateBadge(QString rawBadgeData, qint64 userId);

  // The holder of a badge number: stored exactly so, as the same integer, or zero-padded to 4,
  // 5, 6 or 8 digits. None for no row or a database failure (logged).
  static std::optional<UserInfo> getUserInfoByBadgeNo(const QString& badgeNo);
  static std::optional<UserInfo> getUserInfo(qint64 userId);

  // The hex with bit 0 of its first data byte cleared (biometric success) or set (failure), for
  // a bit length whose format has a biometric-failure field; else the hex unchanged.
  static QString updateHexWithBiometricResult(const QString& wiegandHex, bool biometricSuccess);
  // The first enabled format of `bitLength` bits with a field "biometricfailure"; the built-in
  // definitions load first when none are loaded.
  static std::optional<WiegandFormat> findWiegandFormatForBitLength(qint64 bitLength);

 private:
  QCoro::Task<UserActivityObject> handleUserSelection(qint64 userId);
  QCoro::Task<std::optional<OndrelResponseResult>> sendToOndrelBoard(QString wiegandHex, bool biometricSuccess);
  QCoro::Task<bool> performLocalBiometricValidation(QString rawBadgeData);
  QCoro::Task<bool> performLocalPinValidation(QString pinTemplate);
  // The deny of an undecodable read: invalidBadge, or unknownUser standalone.
  UserActivityObject deny(UserActivityObject activity, AccessStatus status) const;

  Mode mode_;
  OndrelValidationScreen screen_;
  BoardLink board_;
};

}  // namespace ktr
