/*
 * Turns one access result and its reader profile into the values a result view shows. describe()
 * drives the work: it takes the colours first, leaves early for a failed read or a door change,
 * and otherwise fills the title, reason, name, badge, photo and option fields in turn, with the
 * helpers of the unnamed namespace choosing the texts. Colours and title both ask isRefusal(), so
 * a recorded refusal looks refused in both. No state is kept between calls, and toVariant()
 * flattens the finished view into a map of named values.
 */
#include "keltrin2/validation/screen/validation_result_view.h"

#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/access_status.h"
#include "keltrin2/model/company_validation.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {

namespace {

QString tr(const char* key) { return AppLocalizations::translate(key); }

bool isUnknown(const UserActivityObject& activity) {
  return activity.validationStatus == ValidationStatus::ACCESS_USER_NOT_FOUND;
}

// refusalTitle() has a case for each of these four modes; a mode added here without one there
// would take the plain "access_denied" text.
bool isGroupMode(Mode mode) {
  return mode == Mode::multiEntry || mode == Mode::multiExit || mode == Mode::vehicleEntry || mode == Mode::vehicleExit;
}

// A recorded group or vehicle passage is judged as the history judges it, by how its message
// begins: its rows keep each member's own status, so a member who passed alone stays
// ACCESS_GRANTED under the group's refusal, and the vehicle's row holds the group's status.
bool isRefusal(const UserActivityObject& activity) {
  // These two statuses refuse by themselves, live or recorded, so the message is not read for
  // them.
  if (activity.validationStatus == ValidationStatus::ACCESS_DENIED ||
      activity.validationStatus == ValidationStatus::GROUP_ACCESS_DENIED) {
    return true;
  }
  // A recorded multiEntry row with ACCESS_GRANTED and a refused message counts as a refusal; the
  // same row fresh from a scan does not, and neither does one recorded under Mode::entry.
  return activity.bFromActivityLog && isGroupMode(activity.mode) &&
         UserInfo::verdictOf(activity.message) == UserInfo::AccessVerdict::refused;
}

// The status line of a recorded refusal that its mode gives none (a group or vehicle passage):
// the profile's denied text, else the denial of the passage's direction.
QString refusalTitle(const UserActivityObject& activity, const ReaderProfileModel& profile) {
  // The profile's text wins whatever the direction, so the translated texts show only while it is
  // empty.
  if (!profile.statusAccessDenied().isEmpty()) return profile.statusAccessDenied();
  switch (activity.mode) {
    case Mode::multiEntry:
    case Mode::vehicleEntry:
      return tr("entry_denied");
    case Mode::multiExit:
    case Mode::vehicleExit:
      return tr("exit_denied");
    // describe() asks for a title for any recorded refusal that is still without one, so modes
    // outside the four above can arrive here too.
    default:
      return tr("access_denied");
  }
}

// Custom texts serve only a known holder in a live result; recorded and unknown ones show
// userName. A custom text needs both its profile setting and a value of its own, else userName
// stands in. Muster is decided by mode first, so it does not fall back to customDisplay1.
QString nameLine(const UserActivityObject& activity, const ReaderProfileModel& profile) {
  if (!isUnknown(activity) && !activity.bFromActivityLog) {
    if (activity.mode == Mode::muster) {
      if (!profile.musterCustomDisplaySql().isEmpty() && !activity.musterCustomDisplay.isEmpty()) {
        return activity.musterCustomDisplay;
      }
    } else if (profile.customDisplaySql1Enabled() && !activity.customDisplay1.isEmpty()) {
      return activity.customDisplay1;
    }
  }
  return activity.userName;
}

// Each early return leaves the line hidden and badgeText as it was, which is empty for the fresh
// view that describe() passes. The custom texts are settled before hideBadgeNo is read, so custom
// text 2 shows even in a profile that hides badge numbers.
void badgeLine(ValidationResultView& view, const UserActivityObject& activity, const ReaderProfileModel& profile,
               const validation_result_view::ScreenFacts& facts) {
  view.badgeVisible = false;
  // For this read type either sign of an unknown holder, the access status or the validation
  // status, is enough to drop the line.
  if (facts.readBadgeType == s("1ToNFP") &&
      (activity.accessStatus == AccessStatus::unknownUser || isUnknown(activity))) {
    return;
  }
  QString badgeText;
  if (profile.enableNameBasedLookup()) {
    // The label is joined only to a value that exists, so an empty employeeNo does not leave a
    // bare label behind.
    badgeText = activity.employeeNo.isEmpty() ? QString() : tr("email__") + activity.employeeNo;
  } else {
    badgeText = validation_utils::getDisplayBadgeNumber(profile.displayEmployeeNoInstead() ? activity.employeeNo
                                                                                           : activity.badgeNo);
  }
  if (!isUnknown(activity) && !activity.bFromActivityLog) {
    if (activity.mode == Mode::muster) {
      // The same condition puts the muster text on the name line in nameLine(), and the badge
      // number then gives way to it. If either part is empty, the number is still considered
      // below.
      if (!profile.musterCustomDisplaySql().isEmpty() && !activity.musterCustomDisplay.isEmpty()) return;
    } else if (profile.customDisplaySql2Enabled()) {
      // With text 2 enabled, an empty value hides the line instead of falling back to the badge
      // number.
      if (activity.customDisplay2.isEmpty()) return;
      view.badgeVisible = true;
      view.badgeText = activity.customDisplay2;
      view.badgeSizedByLength = true;
      return;
    } else if (profile.customDisplaySql1Enabled()) {
      // Text 1 alone replaces the badge number as well, even when its value is empty and
      // nameLine() shows userName.
      return;
    }
  }
  if (profile.hideBadgeNo()) return;
  // The board setting counts in this mode only; elsewhere it is ignored.
  if (activity.mode == Mode::ondrelStandalone && facts.hideBoardBadgeNumber) return;
  view.badgeVisible = true;
  view.badgeText = badgeText;
}

}  // namespace

// The keys are plain strings, so the compiler does not notice when a key and its reader differ. A
// field added to the struct reaches the map only when it is listed here too.
QVariantMap ValidationResultView::toVariant() const {
  return {{s("kind"), kind},
          {s("background"), background},
          {s("foreground"), foreground},
          {s("validationStatus"), validationStatus},
          {s("warningTitle"), warningTitle},
          {s("warningMessage"), warningMessage},
          {s("statusTitle"), statusTitle},
          {s("reasonVisible"), reasonVisible},
          {s("reasonText"), reasonText},
          {s("reasonSize"), reasonSize},
          {s("nameText"), nameText},
          {s("nameSize"), nameSize},
          {s("badgeVisible"), badgeVisible},
          {s("badgeText"), badgeText},
          {s("badgeSize"), badgeSize},
          {s("badgeSizedByLength"), badgeSizedByLength},
          {s("photoVisible"), photoVisible},
          {s("picture"), picture},
          {s("placeholder"), placeholder},
          {s("photoSize"), photoSize},
          {s("genderFilter"), genderFilter},
          {s("gender"), gender},
          {s("submitVisible"), submitVisible},
          {s("companyMessage"), companyMessage},
          {s("options"), options},
          {s("whiteOptionIcons"), whiteOptionIcons},
          {s("historyStampVisible"), historyStampVisible},
          {s("historyStamp"), historyStamp}};
}

namespace validation_result_view {

std::pair<QColor, QColor> colorsOf(const UserActivityObject& activity) {
  const auto pair = [](const ColorPair& colors) { return std::make_pair(colors.background, colors.foreground); };
  // This has to come before the switch: a recorded group row may still hold ACCESS_GRANTED and
  // would otherwise fall to the default and take the valid colours.
  if (isRefusal(activity)) return pair(visual::getInvalidColorPair(&activity));
  switch (activity.validationStatus) {
    case ValidationStatus::NOT_VALIDATED:
      // fromRgba() reads the value as alpha, red, green, blue, so the leading FF makes the colour
      // opaque.
      return {QColor::fromRgba(0xFFE0E0E0), Qt::black};
    case ValidationStatus::NO_BADGE_DATA:
      return {QColor::fromRgba(0xFFFFBF46), Qt::black};
    case ValidationStatus::USER_ENROLLED:
      return {QColor::fromRgba(0xFF00BFFF), Qt::black};
    case ValidationStatus::DOOR_CHANGED:
      return {QColor::fromRgba(0xFFFF8A5F), Qt::black};
    case ValidationStatus::ACCESS_GRANTED_WITH_WARNING:
      return pair(visual::getWarningColorPair());
    case ValidationStatus::ACCESS_USER_NOT_FOUND:
      return pair(visual::getUnknownUserColorPair());
    // Every status not named above lands here, DISPLAY_USER_DETAILS and VISITOR_ENTRY among them;
    // a new status shows the valid colours until it gets its own case.
    default:
      return pair(visual::getValidColorPair(&activity));
  }
}

// Decides by exclusion and does not look at the data state; describe() asks only once that state
// is VALIDATED.
bool offersAllowAccess(const UserActivityObject& activity, const ReaderProfileModel& profile) {
  return activity.mode == Mode::events && profile.overrideDeniedAccessInEvents() &&
         activity.validationStatus != ValidationStatus::ACCESS_GRANTED &&
         activity.validationStatus != ValidationStatus::ACCESS_USER_NOT_FOUND;
}

// A recorded message is stripped down to its bare reason and then localized, while a live result
// takes the first source that has a text. The warning prefix and the questionnaire text are laid
// over either one afterwards, in that order.
QString reasonText(const UserActivityObject& activity) {
  QString text;
  const bool warning = activity.validationStatus == ValidationStatus::ACCESS_GRANTED_WITH_WARNING;
  if (activity.bFromActivityLog) {
    // The log keeps the message as it was queued, its "&" and line breaks escaped.
    QString stored = wire::unescapeFieldValue(activity.message);
    if (warning) {
      stored.remove(getMessageContent(AccessStatus::accessGrantedWithWarning));
    } else {
      // Only the first dash goes, so a later hyphen in the reason survives. With T as the text of
      // accessDenied, "T - Re-entry" becomes "T  Re-entry", then loses T and the blanks, and
      // "Re-entry" is left.
      const qsizetype dash = stored.indexOf(QLatin1Char('-'));
      if (dash >= 0) stored.remove(dash, 1);
      stored = stored.trimmed();
      stored.remove(getText(AccessStatus::accessDenied));
    }
    stored = stored.trimmed();
    text = getLocalizedAccessStatusFromText(stored);
    // An empty lookup result means the wording is not a known status, so the stored words are
    // shown themselves, in title case.
    if (text.isEmpty()) text = validation_utils::toTitleCase(stored);
  } else {
    // A custom invalid badge and an expired field carry their reason in the activity itself.
    text = !activity.message.isEmpty()        ? activity.message
           : !activity.invalidReason.isEmpty() ? activity.invalidReason
                                               : localized(activity.accessStatus);
  }
  if (warning) {
    // A live warning prefers its check-date message, localized if it is known and as written if
    // not. A recorded one keeps what was taken from its stored message.
    if (!activity.bFromActivityLog) {
      const QString checkDate = activity.checkDateMessage.trimmed();
      const QString localizedCheckDate = getLocalizedAccessStatusFromText(checkDate);
      if (!localizedCheckDate.isEmpty()) {
        text = localizedCheckDate;
      } else if (!checkDate.isEmpty()) {
        text = checkDate;
      }
    }
    // Added after the replacement above, which would otherwise overwrite the prefix.
    text = tr("warning_") + s(" ") + text;
  }
  // Comes last, so it replaces the whole line, warning prefix included.
  if (!activity.questionnaireMessage.isEmpty()) text = activity.questionnaireMessage;
  return text;
}

ValidationResultView describe(const UserActivityObject& activity, const ReaderProfileModel& profile,
                              const ScreenFacts& facts) {
  ValidationResultView view;
  const auto [background, foreground] = colorsOf(activity);
  view.background = background;
  view.foreground = foreground;
  view.validationStatus = int(activity.validationStatus);
  view.historyStampVisible = activity.bFromActivityLog && !activity.timestampFormatted.isEmpty();
  view.historyStamp = activity.timestampFormatted;

  // The colours and history stamp are already set at this point; everything after the return keeps
  // its default, so no submit, photo or option shows for these two statuses.
  if (activity.validationStatus == ValidationStatus::NO_BADGE_DATA ||
      activity.validationStatus == ValidationStatus::DOOR_CHANGED) {
    view.kind = s("warning");
    view.warningTitle = activity.validationStatus == ValidationStatus::NO_BADGE_DATA ? activity.messageContent
                                                                                    : tr("door_changed");
    view.warningMessage = activity.message;
    return view;
  }

  view.kind = s("details");
  view.statusTitle = validation_utils::getAccessStatusTitle(activity, profile);
  // Only recorded refusals get a substitute title; a live result whose title is empty keeps it
  // empty.
  if (view.statusTitle.isEmpty() && activity.bFromActivityLog && isRefusal(activity)) {
    view.statusTitle = refusalTitle(activity, profile);
  }
  view.reasonVisible = validation_utils::hasDeniedReasonContent(activity) || !activity.questionnaireMessage.isEmpty() ||
                       activity.validationStatus == ValidationStatus::ACCESS_GRANTED_WITH_WARNING;
  if (view.reasonVisible) {
    view.reasonText = reasonText(activity);
    // The size depends on the text, so the text must be set first. The same holds for the name and
    // badge lines below.
    view.reasonSize = validation_utils::getFontSize(profile, view.reasonText, false, 30);
  }
  view.nameText = nameLine(activity, profile);
  view.nameSize = validation_utils::getFontSize(profile, view.nameText, false, 36);
  badgeLine(view, activity, profile, facts);
  view.badgeSize = validation_utils::getFontSize(profile, view.badgeText, false, 30);

  view.photoVisible = profile.displayImages() || activity.mode == Mode::ondrelStandalone;
  view.picture = activity.picture.value_or(QByteArray());
  view.placeholder = activity.isVehicle ? s("assets/images/car.png") : s("assets/images/unknown_user.png");
  // Until the result is VALIDATED the size stays 0, even when the profile asks for small images.
  view.photoSize = facts.dataState == ValidationDataType::VALIDATED && profile.enableSmallImage()
                       ? double(profile.smallImageSize())
                       : 0;
  view.genderFilter = profile.enableGenderFilter();
  view.gender = activity.gender;

  view.submitVisible = activity.validationStatus == ValidationStatus::NOT_VALIDATED;
  if (facts.dataState == ValidationDataType::VALIDATED) {
    if (const auto company =
            CompanyValidationProcessor::processCompanyValidation(profile.companyValidationColors(), activity.companyId)) {
      // A visitor's entry counts as a grant when the company's message is chosen. Without a
      // matching company the message stays empty.
      const bool granted = activity.validationStatus == ValidationStatus::ACCESS_GRANTED ||
                           activity.validationStatus == ValidationStatus::VISITOR_ENTRY;
      view.companyMessage = granted ? company->grantedMessage : company->deniedMessage;
    }
    view.options = offersAllowAccess(activity, profile) ? s("allowAccess") : s("bar");
    view.whiteOptionIcons = activity.validationStatus != ValidationStatus::ACCESS_USER_NOT_FOUND &&
                            activity.validationStatus != ValidationStatus::ACCESS_GRANTED_WITH_WARNING;
  } else {
    // Before a decision there are no scan options; muster details reserve a spacer and all else
    // shows "none".
    view.options = activity.mode == Mode::muster && activity.validationStatus == ValidationStatus::DISPLAY_USER_DETAILS
                       ? s("spacer")
                       : s("none");
  }
  return view;
}

}  // namespace validation_result_view
}  // namespace ktr
