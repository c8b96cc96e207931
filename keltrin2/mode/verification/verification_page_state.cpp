/*
 * Keeps the verification screen: start() initialises the page once and sets the model's current
 * mode, and a tap on the single drawer tile detaches chooseZone(), which awaits the password check
 * before it switches the drawer to the zones.
 */
#include "keltrin2/mode/verification/verification_page_state.h"

#include "keltrin2/base/password_validator.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {

VerificationPageState::VerificationPageState(QObject* parent) : ModeBannerPageState(Mode::verification, parent) {}

void VerificationPageState::start() {
  if (isMounted()) return;
  initState();
  Model::instance().currentMode = Mode::verification;
}

QList<DrawerTile> VerificationPageState::getDrawerTiles() const {
  return {DrawerTile{QLatin1String(kSetZoneTile), AppLocalizations::translate("set_zone"), QStringLiteral("zone")}};
}

void VerificationPageState::tapDrawerTile(const QString& id) {
  if (id == QLatin1String(kSetZoneTile)) detach(chooseZone());
}

QCoro::Task<void> VerificationPageState::chooseZone() {
  QCoro::Task<bool> gate = PasswordValidator::validatePassword(PasswordValidationType::ZONE_CHANGE);
  // A refused password ends the task here, so the drawer stays as it was and the zone list stays
  // closed.
  if (co_await std::move(gate)) DrawerUpdateStream::instance().setDrawerMode(DrawerMode::zones);
}

QString VerificationPageState::title() const { return AppLocalizations::translate("verification_mode"); }

}  // namespace ktr
