/*
 * Decides which language the application runs in and words the server link's messages and dialogs
 * in it. The server's culture code is cut to a language code and weighed against the two stored
 * preferences; the result is left alone, only stored, or handed to updateLanguage, which stores it
 * and then announces it through LanguageProvider. The text functions look up AppLocalizations when
 * called, so what they return keeps its language and must be fetched again after a change.
 */
#include "keltrin2/localization/locale_helper.h"

#include <QLoggingCategory>
#include <QStringList>

#include <string_view>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/language_provider.h"
#include "keltrin2/localization/settings_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/reader_enrollment.h"
#include "ktr_server_sync/sync/sync_tables.h"

namespace ktr {

// The category is defined in app_localizations.cpp, so both files log under one name.
Q_DECLARE_LOGGING_CATEGORY(lcLocalization)

namespace {

// Created on first use and empty until setToast fills it; while it is empty, showToast logs
// instead.
std::function<void(const QString&)>& toastHandler() {
  static std::function<void(const QString&)> toast;
  return toast;
}

void showToast(const QString& key) {
  if (toastHandler()) {
    // The handler receives the key and not the text, so the translation is left to it.
    toastHandler()(key);
  } else {
    qCInfo(lcLocalization).noquote() << "Toast:" << AppLocalizations::translate(key);
  }
}

}  // namespace

QString LocaleHelper::getLocaleSetOnServer(const std::optional<QString>& cultureCode) {
  // Only a missing code reads the profile. One that is given but empty does not fall back to it
  // and ends as "en".
  const QString code = cultureCode ? *cultureCode : ReaderProfileModel().cultureCode();
  if (code.isEmpty()) return QStringLiteral("en");
  return code.left(2).toLower();
}

// The code is taken by value because the coroutine still needs it after a suspension, when the
// caller's string may be gone.
QCoro::Task<void> LocaleHelper::updateLanguage(QString languageCode, bool isDefault) {
  if (!AppLocalizations::isSupported(languageCode)) {
    qCWarning(lcLocalization).noquote() << QStringLiteral("Locale not supported: ") + languageCode;
    showToast(textKey("locale_not_supported"));
    co_return;
  }
  const QString code = AppLocalizations::canonicalLanguageCode(languageCode);
  PreferenceHelper& preferences = PreferenceHelper::instance();
  // Both values are stored before the announcement because LanguageProvider::locale() prefers the
  // stored code: announced first, a listener would read the previous language.
  co_await preferences.setString(kSelectedLanguageKey, code);
  co_await preferences.setBool(kIsDefaultLanguageKey, isDefault);
  LanguageProvider::instance().changeLanguage(code);
}

QCoro::Task<void> LocaleHelper::checkAndSetLocaleIfNeeded(QString cultureCode) {
  // Passing a string always fills the optional, so the reader profile is not consulted here, even
  // for an empty code.
  const QString server = getLocaleSetOnServer(cultureCode);
  PreferenceHelper& preferences = PreferenceHelper::instance();
  const QString stored = settings_utils::getSavedLocale();
  if (!stored.isEmpty()) {
    const bool storedIsDefault = settings_utils::isDefaultLocaleSet();
    // Only a stored default that differs from the server's language gets past this test. With the
    // operator's own "fr" and the server's "de", nothing changes. With a default "en" and the
    // server's "de", the switch goes ahead. With the operator's own "fr" and the server's "fr",
    // the flag becomes true, so a later "de" from the server will be followed.
    if (!storedIsDefault || stored == server) {
      // The operator's own choice stays; it becomes the default again once it is the server's.
      if (stored == server) co_await preferences.setBool(kIsDefaultLanguageKey, true);
      co_return;
    }
  }
  // The language on screen already (a fresh reader's first profile, most of the time): kept as
  // the default without announcing it. An announcement rebuilds the application, which opens the
  // start screen once more, and a read presented meanwhile would go with the page it replaced.
  if (AppLocalizations::isSupported(server) &&
      AppLocalizations::canonicalLanguageCode(server) == AppLocalizations::instance().languageCode()) {
    // Stored although the screen stays as it is: LanguageProvider holds "en" in a new process, and
    // only the preference brings this language back.
    co_await preferences.setString(kSelectedLanguageKey, AppLocalizations::canonicalLanguageCode(server));
    co_await preferences.setBool(kIsDefaultLanguageKey, true);
    co_return;
  }
  // An unsupported server language arrives here too; updateLanguage then shows its toast and
  // stores nothing.
  co_await updateLanguage(server, true);
}

QMap<QString, QString> LocaleHelper::getStringResourcesForSync() {
  // The left-hand texts are lookup keys, so their punctuation counts: "Please wait..." and "Please
  // wait.." are two entries with one translation. Keys with %1 are the templates before a value is
  // filled in.
  return {{QStringLiteral("title"), AppLocalizations::translate("downloading_from_server")},
          {QStringLiteral("cancel"), AppLocalizations::translate("cancel")},
          {QStringLiteral("Connecting"), AppLocalizations::translate("connecting")},
          // What the run shows as it goes, in its words (see SyncProgressDialogOptions).
          {QStringLiteral("Please wait..."), AppLocalizations::translate("please_wait")},
          {QStringLiteral("Please wait.."), AppLocalizations::translate("please_wait")},
          {QStringLiteral("Preparing Connection..."), AppLocalizations::translate("sync_preparing_connection")},
          {QStringLiteral("Extracting Files..."), AppLocalizations::translate("sync_extracting_files")},
          {QStringLiteral("Extracting images..."), AppLocalizations::translate("sync_extracting_images")},
          {QStringLiteral("Processing Images..."), AppLocalizations::translate("sync_processing_images")},
          {QStringLiteral("Processing Images"), AppLocalizations::translate("sync_processing_images")},
          {QStringLiteral("Images Updated"), AppLocalizations::translate("sync_images_updated")},
          {QStringLiteral("Processing facial recognition data"),
           AppLocalizations::translate("sync_processing_face_data")},
          {QStringLiteral("Updating %1"), AppLocalizations::translate("sync_updating_table")},
          {QStringLiteral("Processing %1..."), AppLocalizations::translate("sync_processing_table")},
          {QStringLiteral("Users remaining - %1"), AppLocalizations::translate("sync_users_remaining")},
          {QStringLiteral("Download Complete: More Data Available"),
           AppLocalizations::translate("sync_more_data_available")},
          {QStringLiteral("Downloaded"), AppLocalizations::translate("sync_downloaded")},
          {QStringLiteral("Handheld Sync Complete"), AppLocalizations::translate("sync_finished")},
          {QStringLiteral("Handheld Sync Failed"), AppLocalizations::translate("sync_run_failed")}};
}

// One table serves both outcomes only while the enrolment words its shared failures as the
// synchronisation does.
static_assert(std::string_view(DeviceSetup::kCanNotConnect) == std::string_view(SyncTables::kCanNotConnect));
// Wrapped in string_view so that the characters are compared; bare character pointers would
// compare addresses.
static_assert(std::string_view(DeviceSetup::kNoNetwork) == std::string_view(SyncTables::kNoNetwork));
static_assert(std::string_view(DeviceSetup::kConnectionError) == std::string_view(SyncTables::kConnectionError));
static_assert(std::string_view(DeviceSetup::kHandshakeError) == std::string_view(SyncTables::kHandshakeError));

QString LocaleHelper::localizedSyncMessage(const QString& message) {
  // The whole text must match, case included. A fixed failure with anything added to it falls
  // through and is returned untranslated.
  const auto is = [&message](const char* text) { return message == QLatin1String(text); };
  if (is(SyncTables::kCanNotConnect)) return AppLocalizations::translate("can_not_connect_to_server");
  if (is(SyncTables::kNoNetwork)) return AppLocalizations::translate("no_network_connection");
  if (is(SyncTables::kConnectionError)) return AppLocalizations::translate("connection_error");
  if (is(SyncTables::kHandshakeError)) return AppLocalizations::translate("secure_connection_failed");
  if (is(SyncViewModel::kStoppedByDataReset)) return AppLocalizations::translate("sync_stopped_by_reset");
  // An enrolment shares the four above (checked below) and adds its empty reply.
  if (is(DeviceSetup::kEmptyReply)) return AppLocalizations::translate("error_on_reader_setup");
  return message;
}

// Works on its own copy: the facts (changed, thumbprint, issuer, subject) are read and kept, while
// title, body and button labels are overwritten.
CertConfirmationTexts LocaleHelper::localizedCertificateConfirmation(CertConfirmationTexts texts) {
  texts.title = AppLocalizations::translate(texts.changed ? "certificate_changed" : "trust_server_certificate");
  QStringList lines;
  // Without a thumbprint its line and the blank one after it are both left out, so the body has
  // four lines instead of six and starts with the issuer.
  if (!texts.thumbprint.isEmpty()) {
    lines << AppLocalizations::translate("certificate_thumbprint").arg(texts.thumbprint) << QString();
  }
  // Each of these translations needs its %1 in every language: QString::arg leaves a text without
  // a placeholder unchanged, and the value would not be shown.
  lines << AppLocalizations::translate("certificate_issuer").arg(texts.issuer)
        << AppLocalizations::translate("certificate_subject").arg(texts.subject) << QString()
        << AppLocalizations::translate("do_you_trust_this_certificate");
  texts.body = lines.join(QLatin1Char('\n'));
  texts.cancelLabel = AppLocalizations::translate("cancel");
  texts.acceptLabel = AppLocalizations::translate(texts.changed ? "trust_and_update" : "trust_and_save");
  return texts;
}

CheckServerDialogState::Texts LocaleHelper::checkServerDialogTexts() {
  CheckServerDialogState::Texts texts;
  texts.title = AppLocalizations::translate("checking_for_server");
  texts.available = AppLocalizations::translate("server_available");
  texts.notAvailable = AppLocalizations::translate("server_not_available");
  texts.cancel = AppLocalizations::translate("cancel");
  texts.ok = AppLocalizations::translate("ok");
  return texts;
}

// Replaces any earlier handler; an empty function has the same effect as reset().
void LocaleHelper::setToast(std::function<void(const QString& key)> toast) { toastHandler() = std::move(toast); }

void LocaleHelper::reset() { toastHandler() = {}; }

}  // namespace ktr
