/*
 * Gives ordinary, non-coroutine code access to single preferences. The setters start an
 * asynchronous write and return without waiting or reporting its result, and the getters answer at
 * once. Saving a locale here only stores it: LanguageProvider announces nothing.
 */
#include "keltrin2/localization/settings_utils.h"

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr::settings_utils {

namespace {
// The value is in memory once the setter returns; the file write finishes on its own.
void write(QCoro::Task<bool> task) {
  // The task is passed as a parameter, which lives in the coroutine's frame until the write ends.
  // A capture would belong to the temporary lambda and be gone after this statement.
  detach([](QCoro::Task<bool> pending) -> QCoro::Task<void> { co_await std::move(pending); }(std::move(task)));
}
}  // namespace

void setDefaultLocale(bool isDefault) {
  write(PreferenceHelper::instance().setBool(LocaleHelper::kIsDefaultLanguageKey, isDefault));
}

// Only the language is kept: a pt_BR locale is stored as "pt".
void saveSelectedLocale(const QLocale& locale) { saveSelectedLocale(QLocale::languageToCode(locale.language())); }

void saveSelectedLocale(const QString& languageCode) {
  write(PreferenceHelper::instance().setString(LocaleHelper::kSelectedLanguageKey,
                                               AppLocalizations::canonicalLanguageCode(languageCode)));
}

bool isDefaultLocaleSet() { return PreferenceHelper::instance().getBool(LocaleHelper::kIsDefaultLanguageKey); }

QString getSavedLocale() { return PreferenceHelper::instance().getString(LocaleHelper::kSelectedLanguageKey); }

void setVerboseLogEnabled(bool enabled) { write(PreferenceHelper::instance().setBool(kVerboseLogKey, enabled)); }

void setScreenLocked(bool locked) { write(PreferenceHelper::instance().setBool(kLockScreenKey, locked)); }

bool isScreenLocked() { return PreferenceHelper::instance().getBool(kLockScreenKey); }

}  // namespace ktr::settings_utils
