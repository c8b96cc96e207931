#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include "keltrin2/model/multi_user_records.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/ui_kit/validation_colors.h"

// How a group passage is shown: the colours and status texts of its rows and its banner, shared
// by the group screen and the group's history. Texts are in the operator's language.
namespace ktr::multi_user_utils {

// One band of a group banner: its text (bold, centred) in its colours.
struct BannerBand {
  QString text;
  ColorPair colors;
  int fontSize = 30;

  friend bool operator==(const BannerBand&, const BannerBand&) = default;
};

// The group's colours: the valid pair for a granted group, else the invalid pair.
ColorPair getMultiUserValidationStatusColors(const MultiUsersValidationStatus& group);
// A row's colours under the group's status; the background at alpha 160.
ColorPair getMultiUserListItemColors(const MultiUserItem& row, const MultiUsersValidationStatus& group);
// A row's status line under the group's status.
QString getValidationStatusForListItem(const MultiUserItem& row, const MultiUsersValidationStatus& group);

// The group banner: the two counting bands of a partly allowed group, else one band reading
// "access granted" or "access denied".
QList<BannerBand> getValidationStatusTextWidget(const MultiUsersValidationStatus& group,
                                                const QList<MultiUserItem>& rows);
QList<BannerBand> getValidationStatusTextWidget(const MultiUsersValidationStatus& group, const QList<UserInfo>& rows);
// The two bands of a partly allowed group of `rows` people of whom `denied` were refused;
// nothing for an empty group.
QList<BannerBand> getGroupAccessStatusWidget(qsizetype rows, qsizetype denied);

// {"text", "foreground", "background", "fontSize"} per band, as the screens' QML reads them.
QVariantList bandsToVariant(const QList<BannerBand>& bands);

}  // namespace ktr::multi_user_utils
