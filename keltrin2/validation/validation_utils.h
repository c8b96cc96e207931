#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/validation_results.h"
#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

class ReaderProfileModel;

// What the result screen, the validators and a few other screens share about a result: page
// titles, the status line and its texts, a holder's name and badge number, the custom display
// texts the server writes as SQL, the badge layout of a result kind and its placeholder values,
// when the questionnaire is due, and small text functions. Stateless; texts are translated in
// the operator's language at the call. UI thread only.
namespace validation_utils {

// --- titles and status texts ----------------------------------------------------------------

// The result screen's title for `mode`.
QString getValidationPageTitle(Mode mode);
// The status line: "validating" before a result, else the status text of the mode's kind.
QString getAccessStatusTitle(const UserActivityObject& activity, const ReaderProfileModel& profile);
// The status text of a decided result: the profile's own texts first, then the translations.
QString getAccessStatusText(const UserActivityObject& activity, const ReaderProfileModel& profile);
// A refusal in entry, exit, events or verification, which has a reason line.
bool hasDeniedReasonContent(const UserActivityObject& activity);

// --- the holder -----------------------------------------------------------------------------

// The display name: first and last name on two lines in the profile's order, the unknown-user
// text when both are empty; with `singleLine` on one line in upper case. Empty without an
// activity.
QString getUserName(const UserActivityObject* activity, const ReaderProfileModel& profile, bool singleLine = false);
// "ID #: " and the badge text, or the text for none.
QString getDisplayBadgeNumber(const QString& badge);
// The size of a result text: 40 for a long text when `fixed`, the profile's text size when it
// sets one, else `base` (6 smaller for a text longer than 18 UTF-16 code units).
double getFontSize(const ReaderProfileModel& profile, const QString& text, bool fixed, double base);

// --- SQL the server configures --------------------------------------------------------------

// The custom display text of a result: parseCustomDisplaySQL when `enabled` and there is SQL.
QString getCustomDisplaySQLText(const UserActivityObject& activity, bool enabled, const QString& sql);
// Runs the server's custom display query for the activity and gives the first column of its
// first row, trimmed, with the escaped line breaks it may hold made real. Empty for no SQL, no
// row or any failure.
QString parseCustomDisplaySQL(const QString& sql, const UserActivityObject& activity);

// A server statement made ready to run: its text and the values bound to its parameters.
struct BoundStatement {
  QString sql;
  DbArgs arguments;
  friend bool operator==(const BoundStatement&, const BoundStatement&) = default;
};
// The statement parseCustomDisplaySQL runs. The scanned badge number only ever travels as a
// bound value: its marker, "SCANNED_BADGE_NO", becomes the parameter ?1, also inside a quoted
// literal (which then becomes a concatenation around it). "SCANNED_USER_ID" becomes the user id
// in decimal; a query without it gets " WHERE users.id = " and the id appended.
BoundStatement bindCustomDisplaySQL(const QString& sql, const UserActivityObject& activity);

// --- badge layouts --------------------------------------------------------------------------

// Whether the profile names badge layouts at all: a list that is neither empty nor "-1".
bool checkForBadgeLayout(const QString& customBadgeLayoutIds);

// The kinds of result a badge layout can be configured for.
enum class BadgeLayoutKind { granted, denied, unknown };
// The layout of a result kind as the preferences keep it.
struct StoredBadgeLayout {
  BadgeLayoutKind kind = BadgeLayoutKind::granted;
  qint64 layoutId = -1;
  QString layoutJson;  // the layout's cached form
  QString query;       // its placeholder query
  friend bool operator==(const StoredBadgeLayout&, const StoredBadgeLayout&) = default;
};
// The kind of a shown result, for its layout: granted (with or without a warning), denied,
// unknown user; none for any other status or before the result is validated.
std::optional<BadgeLayoutKind> badgeLayoutKind(const UserActivityObject& activity, ValidationDataType dataState);
// The stored layout of the result's kind, when one is set up for it (an id above 0).
std::optional<StoredBadgeLayout> getBadgeLayout(const UserActivityObject& activity, ValidationDataType dataState);
// The placeholder values of a layout ("[@column]" to text) from its query (the default query
// when it has none) run for the activity's user and badge, completed by the activity's own
// values for the usual placeholders the query did not give.
QMap<QString, QString> getUserDataToDisplayInBadgeLayout(const QString& query, const UserActivityObject& activity);

// --- the questionnaire ----------------------------------------------------------------------

// Whether the holder must answer the questionnaire before passing in `mode`.
bool isQuestionnaireValidationRequired(Mode mode, const ReaderProfileModel& profile, const UserActivityObject& activity);
// The time rule: the questionnaire is due again once the profile's hours have passed since the
// last answer (or on a new UTC day with once-daily prompting).
bool checkQuestionnaireValidationTimePeriods(const ReaderProfileModel& profile, const UserActivityObject& activity);
// The time of the holder's last questionnaire answer as the users table stores it, in the
// 12-hour form with AM/PM or the 24-hour form, as UTC; none when it reads in neither.
std::optional<QDateTime> parseLastFormFieldResponse(const QString& text);

// --- texts ----------------------------------------------------------------------------------

// The first character upper case, the rest lower case.
QString toCapitalized(const QString& text);
// Each blank-separated word capitalised, runs of blanks made one.
QString toTitleCase(const QString& text);
// Without the leading (trimCharLeft) or trailing (trimCharRight) commas.
QString trimCharLeft(const QString& text);
QString trimCharRight(const QString& text);

}  // namespace validation_utils
}  // namespace ktr
