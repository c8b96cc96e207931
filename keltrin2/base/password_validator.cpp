/*
 * Decides whether an operator action is guarded by a password of the reader profile and, if so,
 * has the operator enter it. A mode is first turned into a kind of guard, and requirement() turns
 * that kind into a password and a message key, with one fallback rule shared by all guarded kinds.
 * validatePassword() ties this together: it lets the action through when the password comes out
 * empty, and otherwise hands the dialog a check to run on entries. The class keeps no state, and
 * each lookup builds its own profile model.
 */
#include "keltrin2/base/password_validator.h"

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

namespace {

// Whether a password is needed follows from the resolved password, not from the switch alone: a
// switch that is on with both passwords empty gives needed = false. The message key is filled in
// either way.
PasswordValidator::Requirement guarded(bool needed, const QString& own, const ReaderProfileModel& profile,
                                       const QString& messageKey) {
  const QString password = PasswordValidator::getPassword(needed, own, profile.setupPassword());
  return {!password.isEmpty(), password, messageKey};
}

}  // namespace

PasswordValidationType PasswordValidator::getPasswordValidationTypeFromMode(Mode mode) {
  switch (mode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::multiEntry:
    case Mode::multiExit:
      return PasswordValidationType::MODE_ENTRY;
    case Mode::muster:
      return PasswordValidationType::MODE_MUSTER;
    case Mode::verification:
      return PasswordValidationType::MODE_VERIFICATION;
    case Mode::ondrel:
      return PasswordValidationType::MODE_ONDREL_ENTRY;
    case Mode::enrollment:
      return PasswordValidationType::MODE_ENROLLMENT;
    case Mode::autoEntryExit:
      return PasswordValidationType::MODE_AUTO_ENTRY_EXIT;
    // A mode without a case above gets NONE, so validatePassword() lets the switch through without
    // asking.
    default:
      return PasswordValidationType::NONE;
  }
}

PasswordValidator::Requirement PasswordValidator::requirement(PasswordValidationType type,
                                                              const ReaderProfileModel& p) {
  const QString kSwitchMode = textKey("enter_password_to_switch_mode");
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind that has no rule here.
  switch (type) {
    case PasswordValidationType::NONE:
    case PasswordValidationType::MAIN_SETUP:
      return {};
    case PasswordValidationType::DOOR_CHANGE:
      return guarded(p.needPassSetDoor(), p.passSetDoor(), p, textKey("enter_password_to_set_door"));
    case PasswordValidationType::ZONE_CHANGE:
      return guarded(p.needPassSetZone(), p.passSetZone(), p, textKey("enter_password_to_set_zone"));
    case PasswordValidationType::OCCUPANCY_VIEW:
      return guarded(p.needPassOccupancy(), p.passOccupancy(), p, textKey("enter_password_to_view_occupants"));
    case PasswordValidationType::ACTIVITY_LOG:
      return guarded(p.needPassActivity(), p.passActivity(), p, textKey("enter_password_to_view_log"));
    case PasswordValidationType::SEARCH_USER:
      return guarded(p.needPassSearchUsers(), p.passSearchUsers(), p, textKey("enter_password_to_search_user"));
    case PasswordValidationType::SETTINGS:
      return guarded(p.needPassSettings(), p.passSettings(), p, textKey("enter_password_to_access_settings"));
    case PasswordValidationType::EXIT:
      return guarded(p.needPassExitApp(), p.passExitApp(), p, textKey("enter_password_to_exit"));
    case PasswordValidationType::LOCKSCREEN:
      // This kind and LOCK_MODE show the same message but have separate switches and passwords.
      return guarded(p.needPassLockscreen(), p.passLockScreen(), p, textKey("enter_password_to_toggle_lock"));
    case PasswordValidationType::LOCK_MODE:
      return guarded(p.needPassLockMode(), p.passLockMode(), p, textKey("enter_password_to_toggle_lock"));
    case PasswordValidationType::MODE_ENTRY:
    // Automatic entry and exit has a kind of its own yet shares the switch and password of plain
    // entry, so changing that password affects both.
    case PasswordValidationType::MODE_AUTO_ENTRY_EXIT:
      return guarded(p.needPassEntryExit(), p.passEntryExit(), p, kSwitchMode);
    case PasswordValidationType::MODE_MUSTER:
      return guarded(p.needPassMuster(), p.passMuster(), p, kSwitchMode);
    case PasswordValidationType::MODE_VERIFICATION:
      return guarded(p.needPassVerification(), p.passVerification(), p, kSwitchMode);
    case PasswordValidationType::MODE_ENROLLMENT:
      return guarded(p.needPassEnroll(), p.passEnroll(), p, kSwitchMode);
    case PasswordValidationType::MODE_ONDREL_ENTRY:
      return guarded(p.needPassOndrel(), p.passOndrel(), p, kSwitchMode);
  }
  return {};
}

QString PasswordValidator::getPassword(bool need, const QString& own, const QString& setup) {
  if (!need) return {};
  // With the switch on, an empty own password and a set-up password "42" give "42"; an own
  // password "7" gives "7" whatever the set-up password is.
  return own.isEmpty() && !setup.isEmpty() ? setup : own;
}

QString PasswordValidator::checkIfPasswordNeeded(PasswordValidationType type) {
  // NONE is answered without building a profile model; requirement() would give the same empty
  // result.
  if (type == PasswordValidationType::NONE) return {};
  return requirement(type, ReaderProfileModel()).password;
}

QString PasswordValidator::getDialogMessage(PasswordValidationType type) {
  // The key does not depend on the switch, so a guarded kind has a message even while no password
  // is asked for it.
  const QString key = requirement(type, ReaderProfileModel()).messageKey;
  return key.isEmpty() ? QString() : AppLocalizations::translate(key);
}

bool PasswordValidator::matches(const QString& entry, const QString& password) {
  const QString trimmed = entry.trimmed();
  // The blank test comes first so that an empty entry is refused even against an empty password.
  // An entry " 42 " matches "42".
  return !trimmed.isEmpty() && trimmed == password;
}

QCoro::Task<bool> PasswordValidator::validatePassword(PasswordValidationType type) {
  const QString password = checkIfPasswordNeeded(type);
  // An empty password means no guard, so the caller goes on without a dialog.
  if (password.isEmpty()) co_return true;
  PasswordRequest request;
  request.message = getDialogMessage(type);
  // The password stays in this closure; it is never logged or shown.
  request.accept = [password](const QString& entry) { return matches(entry, password); };
  request.refusedToast = AppLocalizations::translate("please_enter_a_valid_password");
  QCoro::Task<bool> asked = UiServices::current().askPassword(std::move(request));
  const bool granted = co_await std::move(asked);
  co_return granted;
}

}  // namespace ktr
