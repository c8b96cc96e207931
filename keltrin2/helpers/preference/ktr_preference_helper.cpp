#include "keltrin2/helpers/preference/ktr_preference_helper.h"

#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

QString KTRPreferenceHelper::getBleConnectedPref() {
  return PreferenceHelper::instance().getString(QStringLiteral("CorvitagBLE"));
}

}  // namespace ktr
