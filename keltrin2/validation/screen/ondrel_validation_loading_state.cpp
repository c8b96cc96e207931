/*
 * Feeds the waiting view from the screen's arguments, its reader profile and a badge number that
 * is decoded a turn of the event loop later. Attaching a screen fills the inputs, which clears the
 * old number and queues decode(). The getters work out their values on request, so one changed()
 * signal refreshes the whole view.
 */
#include "keltrin2/validation/screen/ondrel_validation_loading_state.h"

#include <QTimer>

#include <exception>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/validation/validation_utils.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"

namespace ktr {

OndrelValidationLoadingState::OndrelValidationLoadingState(QObject* parent) : QObject(parent) {}

void OndrelValidationLoadingState::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  decodedBadge_.clear();
  // Two calls before the event loop runs queue two decodes, numbered 1 and 2 say; only number 2
  // still matches and runs.
  const int generation = ++generation_;
  Q_EMIT changed();
  if (inputs_.badgeText.isEmpty()) return;
  // After the view is up; a view that went meanwhile shows nothing more.
  QTimer::singleShot(0, this, [this, generation] {
    if (generation == generation_) decode();
  });
}

// Leaves the decoded number and the generation alone, so a profile change neither repeats nor
// cancels a queued decode.
void OndrelValidationLoadingState::setProfile(const ReaderProfileModel& profile) {
  inputs_.profile = profile;
  Q_EMIT changed();
}

void OndrelValidationLoadingState::setScreen(UserValidationPageState* screen) {
  if (screen == screen_) return;
  // Without this the former screen's profile changes would still arrive here.
  if (screen_) screen_->disconnect(this);
  screen_ = screen;
  if (!screen) return;
  connect(screen, &PageState::readerProfileChanged, this, [this] {
    if (screen_) setProfile(screen_->readerProfile());
  });
  const ValidationScreenArguments& arguments = screen->arguments();
  Inputs inputs;
  inputs.user = arguments.userInfo;
  if (arguments.badgeScanData) {
    const QString data = arguments.badgeScanData->badgeData;
    // "123456,abc" gives "123456"; a read without a comma is taken whole.
    const qsizetype comma = data.indexOf(u',');
    inputs.badgeText = comma < 0 ? data : data.left(comma);
  }
  if (arguments.userInfo) inputs.picture = arguments.userInfo->userImage;
  inputs.standalone = arguments.mode == Mode::ondrelStandalone;
  inputs.profile = screen->readerProfile();
  setInputs(std::move(inputs));
}

void OndrelValidationLoadingState::decode() {
  try {
    const WiegandInputParser parser = WiegandInputParser::create(inputs_.badgeText);
    QString number = parser.sBadgeNo();
    if (inputs_.standalone && !number.isEmpty()) {
      bool isNumber = false;
      // Standalone decodes a second time, now with the default facility code, or 1 when that
      // setting is not a number. An empty second result keeps the first.
      qint64 facilityCode = OndrelConfigService::getDefaultFacilityCode(true).trimmed().toLongLong(&isNumber);
      if (!isNumber) facilityCode = 1;
      const QString again = WiegandInputParser::createWithFacilityCode(number, facilityCode).sBadgeNo();
      if (!again.isEmpty()) number = again;
    }
    if (number.isEmpty()) return;
    decodedBadge_ = number;
    Q_EMIT changed();
  } catch (...) {
    // Nothing to show: the result follows anyway.
  }
}

QByteArray OndrelValidationLoadingState::picture() const {
  if (!inputs_.picture.isEmpty()) return inputs_.picture;
  return inputs_.user ? inputs_.user->userImage : QByteArray();
}

bool OndrelValidationLoadingState::photoVisible() const { return inputs_.profile.displayImages() || inputs_.standalone; }

double OndrelValidationLoadingState::smallPhotoSize() const {
  return inputs_.profile.enableSmallImage() ? double(inputs_.profile.smallImageSize()) : 0.0;
}

QString OndrelValidationLoadingState::nameText() const {
  if (inputs_.standalone || !inputs_.user) return {};
  // Trimming removes the joining space when either name is empty.
  return QString(inputs_.user->firstName + u' ' + inputs_.user->lastName).trimmed();
}

QString OndrelValidationLoadingState::badgeText() const {
  const std::optional<UserInfo>& user = inputs_.user;
  if (inputs_.profile.enableNameBasedLookup() && user && !user->employeeNo.isEmpty()) {
    return AppLocalizations::translate("email__") + user->employeeNo;
  }
  // A missing badge and the literal text "None" both count as unknown, and the number decoded from
  // the read takes their place.
  QString number = user ? user->badgeNo : QString();
  if (number.isEmpty() || number == QLatin1String("None")) number = decodedBadge_;
  return number.isEmpty() ? QString() : validation_utils::getDisplayBadgeNumber(number);
}

bool OndrelValidationLoadingState::badgeVisible() const {
  if (inputs_.profile.hideBadgeNo()) return false;
  if (inputs_.standalone && OndrelConfigService::shouldHideBadgeNumber(true)) return false;
  return !badgeText().isEmpty();
}

double OndrelValidationLoadingState::photoBoxWidth(double screenWidth) {
  // The bounds are strict: 1000 gives 480, while exactly 900 falls to the middle share and gives
  // 360.
  if (screenWidth > 900) return screenWidth * 0.48;
  if (screenWidth > 600) return screenWidth * 0.40;
  return screenWidth * 0.35;
}

}  // namespace ktr
