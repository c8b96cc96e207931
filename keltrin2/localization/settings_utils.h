#pragma once

#include <QLatin1String>
#include <QLocale>
#include <QString>

namespace ktr::settings_utils {

// The four operator preferences the settings screen and the language logic share. The language
// keys are LocaleHelper's; the verbose switch is the file logger's own key.
inline constexpr QLatin1String kLockScreenKey{"lock_screen"};
inline constexpr QLatin1String kVerboseLogKey{"enable_verbose_log_output"};

// Each setter writes without waiting for the store: the value is readable at once.
void setDefaultLocale(bool isDefault);
// Stores the language subtag only, in its current form ("iw" becomes "he"); country and script
// are dropped.
void saveSelectedLocale(const QLocale& locale);
void saveSelectedLocale(const QString& languageCode);
bool isDefaultLocaleSet();
// "" when none was chosen.
QString getSavedLocale();
void setVerboseLogEnabled(bool enabled);
void setScreenLocked(bool locked);
bool isScreenLocked();

}  // namespace ktr::settings_utils
