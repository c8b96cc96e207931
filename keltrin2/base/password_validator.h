#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

class ReaderProfileModel;

// The operator actions a password of the reader profile can guard, in their order.
enum class PasswordValidationType {
  NONE,
  DOOR_CHANGE,
  ZONE_CHANGE,
  OCCUPANCY_VIEW,
  ACTIVITY_LOG,
  SEARCH_USER,
  SETTINGS,
  EXIT,
  LOCKSCREEN,
  LOCK_MODE,
  MODE_ENTRY,
  MODE_MUSTER,
  MODE_VERIFICATION,
  MODE_ENROLLMENT,
  MODE_ONDREL_ENTRY,
  // The main set-up password: never asked through the gate.
  MAIN_SETUP,
  MODE_AUTO_ENTRY_EXIT,
};

// The password gate: whether an action needs a password, and asking for it. UI thread only.
class PasswordValidator {
 public:
  // What the gate asks for one kind under one profile: nothing, or `password` with the message
  // of `messageKey`.
  struct Requirement {
    bool needed = false;
    QString password;
    QString messageKey;
  };

  PasswordValidator() = delete;

  // The kind that guards switching to `mode`.
  static PasswordValidationType getPasswordValidationTypeFromMode(Mode mode);
  // A kind asks when its switch is on and it has a password: its own, or the set-up password in
  // its place. NONE and the set-up kind never ask.
  static Requirement requirement(PasswordValidationType type, const ReaderProfileModel& profile);
  // The password to ask for under the current profile; empty when none is asked.
  static QString checkIfPasswordNeeded(PasswordValidationType type);
  // The rule of every kind: nothing unless `need` is on; then the own password, or the set-up
  // password while the own one is empty (both empty: nothing).
  static QString getPassword(bool need, const QString& own, const QString& setup);
  // The dialog's message for `type`, translated; empty for the kinds that never ask.
  static QString getDialogMessage(PasswordValidationType type);
  // Whether an entry opens the gate: not blank, and equal to the password once the blanks
  // around it are gone (case matters).
  static bool matches(const QString& entry, const QString& password);

  // True at once when `type` needs no password under the current profile; otherwise the password
  // dialog (never closed by a tap outside, unlimited tries) and true once the right password was
  // entered, false when the operator cancelled.
  static QCoro::Task<bool> validatePassword(PasswordValidationType type);
};

}  // namespace ktr
