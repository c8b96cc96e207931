#pragma once

#include <QLatin1String>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/check_server_dialog_state.h"

namespace ktr {

// The reader's language between the operator and the server. The server sets a default through
// the reader profile's culture code; the operator may choose another on the language screen, and
// that choice stays until the operator chooses the server's language again.
class LocaleHelper {
 public:
  // The language code chosen last (by the operator or from the server); empty when none.
  static constexpr QLatin1String kSelectedLanguageKey{"selected_language"};
  // Whether that language is the server's default (true) or the operator's own choice (false).
  static constexpr QLatin1String kIsDefaultLanguageKey{"is_default_language"};

  // The server's language: the first two letters of the culture code given, or of the reader
  // profile's when none is given; "en" for an empty code. A code of one letter is taken as it is
  // and so is no supported language.
  static QString getLocaleSetOnServer(const std::optional<QString>& cultureCode = std::nullopt);

  // Switches to `languageCode`: stores it with `isDefault`, then announces it on LanguageProvider,
  // which rebuilds the application in it. A language the reader does not offer changes nothing
  // and shows the toast "locale_not_supported".
  static QCoro::Task<void> updateLanguage(QString languageCode, bool isDefault);
  // Applies the server's language unless the operator chose another: when nothing is stored, or
  // the stored language is the server's previous default, the server's language is switched to
  // (as the default); a stored language equal to the server's is marked as the default. The
  // language shown already is only stored: nothing is rebuilt for it.
  static QCoro::Task<void> checkAndSetLocaleIfNeeded(QString cultureCode);

  // The texts of the synchronisation progress dialog: "title", "cancel" and "Connecting", and the
  // operator's words for the run's own headings and detail lines ("Updating %1", ...).
  static QMap<QString, QString> getStringResourcesForSync();
  // The outcome a synchronisation or an enrolment reports, as the operator reads it: their fixed
  // failures ("Can not connect to server", "Error on reader setup", ...) in the operator's
  // language, any other text (a server's) as it is.
  static QString localizedSyncMessage(const QString& message);

  // The server link's two dialogs in the operator's language: the certificate question (title,
  // body and buttons made from its facts) and the "Checking for Server" dialog.
  static CertConfirmationTexts localizedCertificateConfirmation(CertConfirmationTexts texts);
  static CheckServerDialogState::Texts checkServerDialogTexts();

  // Shows a toast by localization key; the root sets it at start-up. Without one the text goes
  // to the console.
  static void setToast(std::function<void(const QString& key)> toast);
  static void reset();
};

}  // namespace ktr
