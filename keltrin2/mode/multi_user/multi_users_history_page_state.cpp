/*
 * Rebuilds the view of a recorded group passage from its rows, without validating or storing
 * anything. start() takes the group from setArguments or from the route and fills users_; after
 * that the getters work out colours, lines and banner at each read. The group's outcome is derived
 * from the people and not from the recorded status, which counts only when nobody is listed.
 * Reasons are recovered by cutting known prefixes out of the stored messages, so this code depends
 * on the wording used when the passage was recorded.
 */
#include "keltrin2/mode/multi_user/multi_users_history_page_state.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>

#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/multi_user/multi_user_utils.h"
#include "keltrin2/model/access_status.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/ui_kit/kit_rules.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

constexpr int kHistoryBackgroundAlpha = 160;

// "Group Access Denied - Reason" -> "Reason": every group prefix out, then the first dash.
QString withoutGroupPrefix(QString text) {
  // In the example, removing the prefix and trimming leaves "- Reason", and dropping the dash
  // gives "Reason". Only the first dash goes, so "- Anti-Passback" keeps its inner one.
  text.remove(getText(AccessStatus::groupAccessDenied));
  text = text.trimmed();
  const qsizetype dash = text.indexOf(QLatin1Char('-'));
  if (dash >= 0) text.remove(dash, 1);
  return text.trimmed();
}

QString localizedOrItself(const QString& text) {
  const QString localizedText = getLocalizedAccessStatusFromText(text);
  return localizedText.isEmpty() ? text : localizedText;
}

}  // namespace

MultiUsersHistoryPageState::MultiUsersHistoryPageState(QObject* parent) : PageState(Mode::settings, parent) {}

void MultiUsersHistoryPageState::setArguments(MultiUserHistoryArguments arguments) {
  arguments_ = std::move(arguments);
  // The flag records that a group was given, even an empty one, so start() does not ask the route
  // for another.
  argumentsGiven_ = true;
}

void MultiUsersHistoryPageState::start() {
  // componentComplete also calls start(), so a state that was already started by hand is not set
  // up twice.
  if (isMounted()) return;
  if (!argumentsGiven_) {
    const QVariant argument = Navigator::instance().currentArgument();
    // A route argument of another type is ignored, and arguments_ keeps its default values.
    if (argument.canConvert<MultiUserHistoryArguments>()) arguments_ = argument.value<MultiUserHistoryArguments>();
  }
  // The mode must be set before isVehicleGroup() is asked below, since that reads groupMode_.
  // Removing the vehicle's row also keeps it out of the count of people who passed.
  groupMode_ = arguments_.mode;
  users_ = arguments_.items;
  // The vehicle shows as its card, not as a person.
  if (isVehicleGroup()) users_.removeIf([](const UserInfo& user) { return user.isVehicle; });
  initState();
  rebuild();
}

void MultiUsersHistoryPageState::close() {
  navigateWhenReturned([] { Navigator::instance().pop(); });
}

ValidationStatus MultiUsersHistoryPageState::displayedStatus() const {
  // Without this test an empty list would pass as granted, because zero passed equals zero listed.
  if (users_.isEmpty()) return arguments_.validationStatus;
  // With four people, four passed gives granted, none gives denied, and three gives the partly
  // allowed status, which makes the banner show both counts.
  const qsizetype passed =
      std::count_if(users_.begin(), users_.end(), [](const UserInfo& user) { return user.hasValidAccess(); });
  if (passed == users_.size()) return ValidationStatus::ACCESS_GRANTED;
  if (passed == 0) return ValidationStatus::ACCESS_DENIED;
  return ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS;
}

ColorPair MultiUsersHistoryPageState::listItemColors(const UserInfo& user) const {
  // The person's outcome by the rule every activity row is judged by: a refusal may name the
  // word "allowed" further on ("Group Access Denied - Not Allowed on Holidays").
  ColorPair pair = visual::getInvalidColorPair();
  const UserInfo::AccessVerdict verdict = user.accessVerdict();
  if (verdict == UserInfo::AccessVerdict::granted) {
    pair = visual::getValidColorPair();
  } else if (verdict == UserInfo::AccessVerdict::grantedWithWarning) {
    pair = visual::getWarningColorPair();
  } else if (!user.message.isEmpty() && user.message.contains(QLatin1Char('-'))) {
    // The reason after the dash may have colours of its own. A refusal without a dash keeps the
    // plain invalid pair.
    pair = visual::getColorPairForInvalidReason(withoutGroupPrefix(user.message));
  }
  // The alpha is set last, so it applies whichever pair was chosen.
  pair.background.setAlpha(kHistoryBackgroundAlpha);
  return pair;
}

QString MultiUsersHistoryPageState::refusalReason(const QString& message) const {
  // A message without a dash has no separate reason, so it is returned whole, prefix included.
  if (!message.contains(QLatin1Char('-'))) return message;
  QString reason = withoutGroupPrefix(message);
  // In the vehicle modes memberMessage puts the vehicle's prefix before the reason, not the
  // group's, so this one has to be removed as well.
  if (isVehicleGroup()) {
    const QString vehiclePrefix = getText(AccessStatus::vehicleEntryDenied);
    const qsizetype at = reason.indexOf(vehiclePrefix);
    if (at >= 0) reason = reason.remove(at, vehiclePrefix.size()).trimmed();
  }
  return reason;
}

QString MultiUsersHistoryPageState::statusLine(const UserInfo& user) const {
  const ValidationStatus group = displayedStatus();
  QString line;
  // The warning branch is only for a group in which somebody passed. In a denied group, a person
  // with a warning is handled here like the other refused members.
  if (group == ValidationStatus::ACCESS_DENIED ||
      user.validationStatus != ValidationStatus::ACCESS_GRANTED_WITH_WARNING) {
    // A person who passed needs no line; one who was let through alone but refused with the
    // group is a verified member of a denied group.
    if (group == ValidationStatus::ACCESS_GRANTED || user.hasValidAccess()) return {};
    if (user.validationStatus == ValidationStatus::ACCESS_GRANTED) {
      line = AppLocalizations::translate("group_denied_verified_user");
    } else {
      // The look-up compares texts, so the prefixes and the escaping must be gone before it. A
      // reason it does not know is shown as it was recorded.
      line = localizedOrItself(wire::unescapeFieldValue(refusalReason(user.message)));
    }
  } else {
    // The log keeps a reason as it was queued, with its "&" and line breaks escaped.
    QString warning = wire::unescapeFieldValue(user.message);
    // Removing the prefix that memberMessage wrote leaves the warning text itself, with a space in
    // front that the trim below takes off.
    warning.remove(getMessageContent(AccessStatus::accessGrantedWithWarning));
    line = AppLocalizations::translate("warning_") + QLatin1Char(' ') + localizedOrItself(warning.trimmed());
  }
  return validation_utils::toTitleCase(line);
}

QVariantList MultiUsersHistoryPageState::rowList() const {
  QVariantList list;
  for (const UserInfo& user : users_) {
    const UserRowContent content = kit_rules::userRowContent(readerProfile(), user, KtrListType::multiUserItem);
    const ColorPair colors = listItemColors(user);
    list << QVariantMap{{s("name"), content.name},
                        {s("lines"), content.lines},
                        {s("statusText"), statusLine(user)},
                        {s("foreground"), colors.foreground},
                        {s("background"), colors.background},
                        {s("picture"), user.userImage.isEmpty() ? QVariant() : QVariant(user.userImage)},
                        {s("userId"), user.id},
                        {s("gender"), user.gender},
                        {s("lookUpPicture"), user.bNeedPictureLookup}};
  }
  return list;
}

QVariantList MultiUsersHistoryPageState::bannerBands() const {
  // The time is left empty because the banner code reads only the status. Using the live screen's
  // function keeps both banners alike.
  return multi_user_utils::bandsToVariant(
      multi_user_utils::getValidationStatusTextWidget({displayedStatus(), {}}, users_));
}

QColor MultiUsersHistoryPageState::groupForeground() const {
  // A partly allowed group gets the invalid colours here, since only a full grant gives the valid
  // pair.
  return multi_user_utils::getMultiUserValidationStatusColors({displayedStatus(), {}}).foreground;
}

QColor MultiUsersHistoryPageState::groupBackground() const {
  return multi_user_utils::getMultiUserValidationStatusColors({displayedStatus(), {}}).background;
}

}  // namespace ktr
