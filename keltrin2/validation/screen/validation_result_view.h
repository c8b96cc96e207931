#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QVariantMap>

#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/validation_results.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// What the result view draws for a finished result that needs no PIN, questionnaire or logout
// choice: its colours and every line, decided here so that the QML only binds. A result whose
// kind has a badge layout shows the painted badge instead (UserValidationPageState::badgeState).
struct ValidationResultView {
  // "warning" (a failed read or a door change: a title and a message) or "details".
  QString kind;
  QColor background;
  QColor foreground;
  int validationStatus = 0;

  QString warningTitle;
  QString warningMessage;

  QString statusTitle;
  bool reasonVisible = false;
  QString reasonText;
  double reasonSize = 30;
  QString nameText;
  double nameSize = 36;  // bold
  bool badgeVisible = false;
  QString badgeText;
  double badgeSize = 30;
  // The custom display text 2 takes the badge line: it is sized by its length (badgeSize does
  // not count then).
  bool badgeSizedByLength = false;

  bool photoVisible = false;
  QByteArray picture;
  QString placeholder;
  double photoSize = 0;  // 0: the room the layout offers
  bool genderFilter = false;
  qint64 gender = -1;

  // The "submit" under a user's details.
  bool submitVisible = false;
  QString companyMessage;
  // "allowAccess" (the events override), "bar" (the mode's scan options), "spacer" or "none".
  QString options;
  bool whiteOptionIcons = true;
  bool historyStampVisible = false;
  QString historyStamp;

  QVariantMap toVariant() const;
};

namespace validation_result_view {

// Where the screen is: its data state, the badge type of its read and whether the result came
// from the activity history.
struct ScreenFacts {
  ValidationDataType dataState = ValidationDataType::NOT_VALIDATED;
  QString readBadgeType{};
  bool hideBoardBadgeNumber = false;  // the board mode's own setting (stand-alone board mode)
};

ValidationResultView describe(const UserActivityObject& activity, const ReaderProfileModel& profile,
                              const ScreenFacts& facts);

// The result's colours by its status (background, text). A refusal takes the invalid pair,
// whatever its kind: a group's refusal, and a recorded group or vehicle passage whose message
// does not begin with its grant.
std::pair<QColor, QColor> colorsOf(const UserActivityObject& activity);

// Whether a decided result offers "allow_access": a refusal (not an unknown holder) at an event
// of a profile that lets the operator override event refusals.
bool offersAllowAccess(const UserActivityObject& activity, const ReaderProfileModel& profile);

// The reason line's text (before the questionnaire text takes it over).
QString reasonText(const UserActivityObject& activity);

}  // namespace validation_result_view
}  // namespace ktr
