/*
 * Maps a group's status and each person's own result to the colours, status lines and banner bands
 * shown on screen. The functions keep no state, so the same arguments can be used by the live
 * group screen and by the history. The group's status is tested first and decides which of the
 * row's fields count: its listed status, its activity's status or its reason text. The two banner
 * overloads differ only in how they count refused people; they then share one builder, and
 * bandsToVariant turns the result into data for QML.
 */
#include "keltrin2/mode/multi_user/multi_user_utils.h"

#include <QVariantMap>

#include <algorithm>

#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"

namespace ktr::multi_user_utils {
namespace {

constexpr int kBackgroundAlpha = 160;
constexpr int kSingleBandFont = 30;
constexpr int kCountingBandFont = 18;

QString text(const char* key) { return AppLocalizations::translate(key); }

// The pair comes in by value, so fading it leaves the caller's colours alone. Only the background
// gets the alpha; the text colour stays as it was.
ColorPair withRowAlpha(ColorPair pair) {
  pair.background.setAlpha(kBackgroundAlpha);
  return pair;
}

// A refused row's reason: its own invalid mark, else its status in the operator's language.
QString refusalText(const UserActivityObject& activity) {
  return activity.invalidReason.isEmpty() ? localized(activity.accessStatus) : activity.invalidReason;
}

QList<BannerBand> singleBand(const MultiUsersValidationStatus& group) {
  // Only an exact ACCESS_GRANTED reads as granted. Every other status, NOT_VALIDATED included,
  // gives the denied text, and the colours come from the same test, so text and colour agree.
  const bool granted = group.validationStatus == ValidationStatus::ACCESS_GRANTED;
  return {{text(granted ? "access_granted" : "access_denied"), getMultiUserValidationStatusColors(group),
           kSingleBandFont}};
}

}  // namespace

ColorPair getMultiUserValidationStatusColors(const MultiUsersValidationStatus& group) {
  return group.validationStatus == ValidationStatus::ACCESS_GRANTED ? visual::getValidColorPair()
                                                                    : visual::getInvalidColorPair();
}

ColorPair getMultiUserListItemColors(const MultiUserItem& row, const MultiUsersValidationStatus& group) {
  const UserActivityObject& activity = row.userActivityObject;
  // Each pair is looked up only when it is the row's: a look-up reads the profile's colour
  // settings and the holder's company colours.
  switch (group.validationStatus) {
    case ValidationStatus::NOT_VALIDATED:
    case ValidationStatus::GROUP_ACCESS_DENIED:
    case ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS:
      // While the group is undecided, mixed or denied, the person's own activity picks the colour.
      // A verified member of a denied group therefore keeps the valid colours although the status
      // line reads denied.
      if (activity.validationStatus == ValidationStatus::ACCESS_GRANTED_WITH_WARNING) {
        return withRowAlpha(visual::getWarningColorPair());
      }
      if (activity.validationStatus == ValidationStatus::ACCESS_GRANTED) {
        return withRowAlpha(visual::getValidColorPair(&activity));
      }
      break;
    case ValidationStatus::ACCESS_GRANTED:
      // The row's own status is not asked here, so a member with a warning also gets the valid
      // colours once the whole group is granted.
      return withRowAlpha(visual::getValidColorPair(&activity));
    // A group refused as a whole ends here, as does a status not listed above, so an unexpected
    // value is shown as a refusal and not as a pass.
    default:
      break;
  }
  return withRowAlpha(visual::getInvalidColorPair(&activity));
}

QString getValidationStatusForListItem(const MultiUserItem& row, const MultiUsersValidationStatus& group) {
  const UserActivityObject& activity = row.userActivityObject;
  switch (group.validationStatus) {
    case ValidationStatus::NOT_VALIDATED:
      if (row.validationStatus == ValidationStatus::ACCESS_GRANTED) return text("granted");
      // Both the listed status and the activity must carry the warning. If they differ, the row
      // falls through to the refusal text.
      if (row.validationStatus == ValidationStatus::ACCESS_GRANTED_WITH_WARNING &&
          activity.validationStatus == ValidationStatus::ACCESS_GRANTED_WITH_WARNING) {
        const QString warning = activity.checkDateMessage.trimmed();
        // The warning is first looked up as a known status text. If that finds nothing, the
        // warning is shown as it stands, or the granted word takes its place when the warning is
        // blank.
        QString reason = getLocalizedAccessStatusFromText(warning);
        if (reason.isEmpty()) reason = warning.isEmpty() ? text("granted") : warning;
        return text("warning_") + QLatin1Char(' ') + reason;
      }
      return refusalText(activity);
    case ValidationStatus::ACCESS_GRANTED:
      return text("granted");
    case ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS:
      // A member with a warning does not match this test. Without an invalid reason, the line is
      // then the localized access status.
      if (activity.validationStatus == ValidationStatus::ACCESS_GRANTED) return text("granted");
      return refusalText(activity);
    case ValidationStatus::ACCESS_DENIED:
    case ValidationStatus::GROUP_ACCESS_DENIED:
      if (activity.validationStatus == ValidationStatus::ACCESS_DENIED && !activity.invalidReason.isEmpty()) {
        return activity.invalidReason;
      }
      // This member passed alone but was refused with the group, so the activity's own access
      // status would name a grant; the plain denied text is shown instead.
      if (isGrantedStatus(activity.validationStatus)) return text("denied");
      return localized(activity.accessStatus);
    default:
      return localized(activity.accessStatus);
  }
}

QList<BannerBand> getGroupAccessStatusWidget(qsizetype rows, qsizetype denied) {
  if (rows == 0) return {};
  const qsizetype granted = denied >= 1 ? rows - denied : 0;
  // The look-ups get no activity because a band stands for several people, not for one holder with
  // company colours.
  return {{text("access_granted") + QLatin1Char(' ') + QString::number(granted), visual::getValidColorPair(),
           kCountingBandFont},
          {text("access_denied") + QLatin1Char(' ') + QString::number(denied), visual::getInvalidColorPair(),
           kCountingBandFont}};
}

QList<BannerBand> getValidationStatusTextWidget(const MultiUsersValidationStatus& group,
                                                const QList<MultiUserItem>& rows) {
  if (group.validationStatus != ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS) return singleBand(group);
  const qsizetype denied = std::count_if(rows.begin(), rows.end(), [](const MultiUserItem& row) {
    // The count reads the activity, because listAllAs has replaced each row's listed status with
    // the group's. With five rows, two of them neither granted nor granted with a warning, denied
    // is 2 and the bands show 3 and 2.
    const AccessStatus status = row.userActivityObject.accessStatus;
    return status != AccessStatus::accessGranted && status != AccessStatus::accessGrantedWithWarning;
  });
  return getGroupAccessStatusWidget(rows.size(), denied);
}

QList<BannerBand> getValidationStatusTextWidget(const MultiUsersValidationStatus& group, const QList<UserInfo>& rows) {
  if (group.validationStatus != ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS) return singleBand(group);
  // History rows hold no activity object, so hasValidAccess decides, the same test displayedStatus
  // uses to call the group partly allowed.
  const qsizetype denied =
      std::count_if(rows.begin(), rows.end(), [](const UserInfo& row) { return !row.hasValidAccess(); });
  return getGroupAccessStatusWidget(rows.size(), denied);
}

QVariantList bandsToVariant(const QList<BannerBand>& bands) {
  QVariantList list;
  for (const BannerBand& band : bands) {
    // QML finds the values by these key names, so renaming one here would not fail to compile but
    // would leave the banner without that value.
    list << QVariantMap{{QStringLiteral("text"), band.text},
                        {QStringLiteral("foreground"), band.colors.foreground},
                        {QStringLiteral("background"), band.colors.background},
                        {QStringLiteral("fontSize"), band.fontSize}};
  }
  return list;
}

}  // namespace ktr::multi_user_utils
