/*
 * Lists the supported languages for the language screen and passes the operator's choice on to
 * LocaleHelper. The server's language and the demo flag are read once, at construction, while the
 * language in use is read afresh each time the rows are built. A language change emits
 * languagesChanged, which makes the view fetch the rows again.
 */
#include "keltrin2/settings/localization/language_selection_page_state.h"

#include <QVariantMap>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/model/app_model.h"

namespace ktr {

LanguageSelectionPageState::LanguageSelectionPageState(QObject* parent)
    : PageState(Mode::settings, parent),
      serverDefault_(LocaleHelper::getLocaleSetOnServer()),
      demoMode_(DemoModeState::current().isEnabled()) {
  holdReaderMode(Mode::settings);
  // Passing this as the context object ends the connection when the page is destroyed, so the
  // lambda cannot run on a dead page.
  connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, [this] {
    // Every build of the screen makes it the current mode's page again.
    holdReaderMode(Mode::settings);
    Q_EMIT languagesChanged();
  });
}

QVariantList LanguageSelectionPageState::languages() const {
  const QString current = AppLocalizations::instance().languageCode();
  QVariantList rows;
  for (const SupportedLanguage& language : AppLocalizations::supportedLanguages()) {
    rows << QVariantMap{{QStringLiteral("name"), language.name},
                        {QStringLiteral("code"), language.code},
                        {QStringLiteral("isDefault"), language.code == serverDefault_},
                        {QStringLiteral("isCurrent"), language.code == current}};
  }
  return rows;
}

void LanguageSelectionPageState::choose(const QString& code) {
  detach(LocaleHelper::updateLanguage(code, code == serverDefault_));
}

}  // namespace ktr
