/*
 * Resolves the language to run in from the stored preference first and the held code second, and
 * signals when it should be read again. The signal carries no code and listeners read locale(), so
 * a new preference has to be stored before changeLanguage is called.
 */
#include "keltrin2/localization/language_provider.h"

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

LanguageProvider& LanguageProvider::instance() {
  static LanguageProvider* provider = new LanguageProvider();  // lives as long as the process
  return *provider;
}

QString LanguageProvider::locale() const {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  if (preferences.isInitialized()) {
    const QString stored = preferences.getString(LocaleHelper::kSelectedLanguageKey);
    if (!stored.isEmpty()) return stored;
  }
  return held_;
}

void LanguageProvider::changeLanguage(const QString& languageCode) {
  held_ = languageCode;
  Q_EMIT localeChanged();
}

bool LanguageProvider::followStoredLanguage() {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  if (preferences.isInitialized() && preferences.getString(LocaleHelper::kSelectedLanguageKey).isEmpty()) {
    held_ = QStringLiteral("en");
  }
  // Compared in canonical form: a stored "en-US" while the texts are in "en" announces nothing.
  if (AppLocalizations::canonicalLanguageCode(locale()) == AppLocalizations::instance().languageCode()) return false;
  Q_EMIT localeChanged();
  return true;
}

void LanguageProvider::reset() { held_ = QStringLiteral("en"); }

}  // namespace ktr
