/*
 * Turns an access status, or a stored text read as one, into a translation by way of its key.
 */
#include "keltrin2/localization/access_status_text.h"

#include "keltrin2/localization/app_localizations.h"

namespace ktr {

QString localized(AccessStatus status) {
  const QString key = translateKey(status);
  return key.isEmpty() ? QString() : AppLocalizations::translate(key);
}

QString getLocalizedAccessStatusFromText(const QString& text) { return localized(getAccessStatusFromText(text)); }

}  // namespace ktr
