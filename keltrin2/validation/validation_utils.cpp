/*
 * Turns a scan result and a reader profile into what the screens show: titles, status lines, the
 * holder's name, layout values and whether the questionnaire is due. The functions keep no result
 * between calls; they work on the activity record passed in and read shared state such as the
 * preferences, the model's reader direction and the demo switch. Two paths run configured SQL:
 * parseCustomDisplaySQL has its markers resolved by bindCustomDisplaySQL first, while
 * getUserDataToDisplayInBadgeLayout puts the ids into the text and reads one row. The layout path
 * starts at badgeLayoutKind, whose answer selects the preference keys. Questionnaire times are
 * compared in UTC.
 */
#include "keltrin2/validation/validation_utils.h"

#include <QRegularExpression>
#include <QStringList>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/validation/validation_hooks.h"
#include "keltrin2/validation/validation_log.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// The static is created on the first call and the same object is returned by reference, so a hook
// set through it is seen by later callers.
ValidationHooks& ValidationHooks::instance() {
  static ValidationHooks hooks;
  return hooks;
}

// Assigns default hooks into the existing object instead of replacing it, so references taken
// earlier stay valid.
void ValidationHooks::reset() { instance() = ValidationHooks(); }

namespace validation_utils {
namespace {

// Serves two purposes: replaceBadgeMarker looks for it in SQL, and getAccessStatusText replaces it
// in the user-not-found text.
const QString kBadgeMarker = QStringLiteral("SCANNED_BADGE_NO");
const QString kUserMarker = QStringLiteral("SCANNED_USER_ID");
// The one parameter every badge marker becomes, so the badge is bound once however often the
// query names it.
const QString kBadgeParameter = QStringLiteral("?1");

bool isDemo() { return DemoModeState::current().isEnabled(); }

bool isBoardMode(Mode mode) { return mode == Mode::ondrel || mode == Mode::ondrelStandalone; }

// A board mode goes the way the reader's shared direction says.
bool entersByDirection(Mode mode) { return isBoardMode(mode) && Model::instance().readerDirectionIsEntry; }
// Not the plain opposite of entersByDirection: outside the board modes both are false, so a caller
// has to test both and handle the case where neither holds.
bool exitsByDirection(Mode mode) { return isBoardMode(mode) && !Model::instance().readerDirectionIsEntry; }

// A text set in the profile wins over both translations, with or without a questionnaire message.
// The keys are translated at the call, so a change of language takes effect at once.
QString grantedText(const QString& profileText, bool hasQuestionnaireText, const char* plainKey,
                    const char* questionnaireKey) {
  if (!profileText.isEmpty()) return profileText;
  return AppLocalizations::translate(hasQuestionnaireText ? questionnaireKey : plainKey);
}

QString entryGrantedText(const UserActivityObject& activity, const ReaderProfileModel& profile) {
  // The keys differ only by the trailing "_": the plain text ends in an exclamation, the one
  // beside a questionnaire's answer does not.
  return grantedText(profile.statusAccessGrantedEntry(), !activity.questionnaireMessage.isEmpty(), "entry_granted_",
                     "entry_granted");
}

QString exitGrantedText(const UserActivityObject& activity, const ReaderProfileModel& profile) {
  return grantedText(profile.statusAccessGrantedExit(), !activity.questionnaireMessage.isEmpty(), "exit_granted_",
                     "exit_granted");
}

// The "\r\n", "\n" and "\r" a server text writes as two characters, made real line breaks.
QString unescapeLineBreaks(QString text, const QString& lineBreak) {
  // The four-character pair has to go first. If the single forms were replaced before it, a
  // written "\r\n" would turn into two line breaks instead of one.
  text.replace(s("\\r\\n"), lineBreak);
  text.replace(s("\\n"), lineBreak);
  text.replace(s("\\r"), lineBreak);
  return text;
}

// `sql` with every badge marker a parameter. Literals are walked as SQL reads them (a doubled
// quote stays inside), so a marker inside one is found and the literal split around it.
QString replaceBadgeMarker(const QString& sql) {
  QString out;
  out.reserve(sql.size() + 16);
  qsizetype i = 0;
  while (i < sql.size()) {
    const QChar c = sql.at(i);
    // Both quote characters open a literal and only the same one closes it, so an apostrophe
    // inside a double-quoted name is plain content.
    if (c == u'\'' || c == u'"') {
      // The literal's content, up to its closing quote (or the end of the text).
      qsizetype end = i + 1;
      QString content;
      while (end < sql.size()) {
        if (sql.at(end) == c) {
          if (end + 1 < sql.size() && sql.at(end + 1) == c) {
            // The doubled quote is kept doubled in the content, because the pieces are wrapped in
            // the same quote again below. 'O''Neil SCANNED_BADGE_NO' thus becomes ('O''Neil ' ||
            // ?1), still correctly escaped.
            content += c;
            content += c;
            end += 2;
            continue;
          }
          break;
        }
        content += sql.at(end);
        ++end;
      }
      // False when the text ends inside the literal. Then end equals sql.size(), and both the copy
      // and the next position leave out the closing quote that is not there.
      const bool closed = end < sql.size();
      if (!content.contains(kBadgeMarker)) {
        // A literal without the marker is copied unchanged, quotes included.
        out += sql.mid(i, (closed ? end + 1 : end) - i);
      } else if (content == kBadgeMarker) {
        // The quotes go as well: '?1' in quotes would be a text of two characters, not a
        // parameter.
        out += kBadgeParameter;
      } else {
        // 'A SCANNED_BADGE_NO B' reads ('A ' || ?1 || ' B').
        const QStringList parts = content.split(kBadgeMarker);
        QStringList pieces;
        // Between two neighbouring parts stood one marker, so a parameter goes before each part
        // but the first. Empty parts come from a marker at an edge or next to another one and are
        // skipped: 'SCANNED_BADGE_NO-X' splits into an empty part and "-X" and gives (?1 || '-X').
        for (qsizetype p = 0; p < parts.size(); ++p) {
          if (p > 0) pieces << kBadgeParameter;
          if (!parts[p].isEmpty()) pieces << c + parts[p] + c;
        }
        // The parentheses keep the concatenation a single operand, whatever operator stands beside
        // the former literal.
        out += QLatin1Char('(') + pieces.join(s(" || ")) + QLatin1Char(')');
      }
      i = closed ? end + 1 : end;
      continue;
    }
    // Outside a literal the match is case-sensitive and needs no blanks around the marker.
    if (sql.mid(i, kBadgeMarker.size()) == kBadgeMarker) {
      out += kBadgeParameter;
      i += kBadgeMarker.size();
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// A key that is not stored reads as empty text, so callers need no check of their own.
QString preferenceText(const QString& key) {
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  return preferences.contains(key) ? preferences.getString(key) : QString();
}

// The -1 for a key that is not stored lies below the smallest valid layout id, so getBadgeLayout
// treats it as no layout.
qint64 preferenceInt(const QString& key) {
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  return preferences.contains(key) ? preferences.getInt(key) : -1;
}

// The result starts the preference keys of a kind, for example "denied_badge_layout_id",
// "denied_bp" and "denied_badge_layout_query". Changing a word here would make layouts already
// stored unreachable.
QString kindPrefix(BadgeLayoutKind kind) {
  switch (kind) {
    case BadgeLayoutKind::granted:
      return s("granted");
    case BadgeLayoutKind::denied:
      return s("denied");
    case BadgeLayoutKind::unknown:
      break;
  }
  return s("unknown");
}

// Used when a layout brings no query of its own. The left joins keep the user's row when there is
// no badge, company or role; those columns are then null and shown as empty text. Column names
// become placeholder names, so the alias company_name fills "[@company_name]" and renaming it
// would break layouts that use it.
const char* const kDefaultLayoutQuery =
    "SELECT u.first_name, u.last_name, u.mi, u.employee_no, u.telephone, u.telephone_cell, u.email, u.is_visitor, "
    "u.is_host, u.start_date, u.end_date, b.badge_no, b.badge_field_data_1, b.activation_date, b.expiration_date, "
    "b.invalid, b.facility_code, b.invalid, c.name as company_name, r.name as role_name FROM users u "
    "LEFT JOIN badges b ON b.user_id = u.id AND b.id = @badge_id "
    "LEFT JOIN companies c ON c.id = u.company_id "
    "LEFT JOIN roles r ON r.id = u.role_id "
    "WHERE u.id = @user_id LIMIT 1";

}  // namespace

// --- titles and status texts ----------------------------------------------------------------

QString getValidationPageTitle(Mode mode) {
  // Demo mode replaces the title for muster, entry and exit; the other modes keep theirs. Modes
  // without a case of their own, the two board modes among them, get the general badge validation
  // title.
  switch (mode) {
    case Mode::muster: {
      if (isDemo()) return AppLocalizations::translate("keltrin_demo");
      const auto& site = ValidationHooks::instance().musterSiteName;
      // The hook may be unset or may give no name; both cases fall through to the title for all
      // zones.
      if (const std::optional<QString> name = site ? site() : std::nullopt) {
        return AppLocalizations::translate("site_") + *name;
      }
      return AppLocalizations::translate("all_zones");
    }
    case Mode::entry:
    case Mode::exit:
      return AppLocalizations::translate(isDemo() ? "keltrin_demo" : "entry_exit_mode");
    case Mode::events:
      return AppLocalizations::translate("events_mode");
    case Mode::enrollment:
      return AppLocalizations::translate("enroll_mode");
    case Mode::verification:
      return AppLocalizations::translate("verification_mode");
    case Mode::autoEntryExit:
      return AppLocalizations::translate("auto_entry_exit_mode");
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
      return AppLocalizations::translate("live_validation_mode");
    case Mode::multiEntry:
      return AppLocalizations::translate("multi_user_entry");
    case Mode::multiExit:
      return AppLocalizations::translate("multi_user_exit");
    case Mode::vehicleEntry:
      return AppLocalizations::translate("vehicle_entry");
    case Mode::vehicleExit:
      return AppLocalizations::translate("vehicle_exit");
    default:
      return AppLocalizations::translate("badge_validation");
  }
}

QString getAccessStatusTitle(const UserActivityObject& activity, const ReaderProfileModel& profile) {
  const ValidationStatus status = activity.validationStatus;
  switch (activity.mode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::events:
    case Mode::verification:
    case Mode::autoEntryExit:
    case Mode::ondrel:
    case Mode::ondrelStandalone:
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
      // An undecided result gets the waiting text here, since getAccessStatusText has no case for
      // NOT_VALIDATED and would return an empty text.
      return status == ValidationStatus::NOT_VALIDATED ? AppLocalizations::translate("validating_badge_")
                                                       : getAccessStatusText(activity, profile);
    case Mode::muster:
      // Muster has its own wording and does not consult the profile's status texts.
      switch (status) {
        case ValidationStatus::DISPLAY_USER_DETAILS:
          return AppLocalizations::translate("mustered");
        case ValidationStatus::ACCESS_GRANTED:
          return AppLocalizations::translate("muster_success");
        case ValidationStatus::NOT_VALIDATED:
          return AppLocalizations::translate("validating_badge_");
        default:
          return AppLocalizations::translate("validating_");
      }
    case Mode::enrollment:
      return AppLocalizations::translate("user_enrolled");
    default:
      return {};
  }
}

// Combinations of status and mode without a wording give an empty text, so a caller must be ready
// to show none.
QString getAccessStatusText(const UserActivityObject& activity, const ReaderProfileModel& profile) {
  const Mode mode = activity.mode;
  switch (activity.validationStatus) {
    case ValidationStatus::ACCESS_USER_NOT_FOUND: {
      QString text = profile.statusUserNotFound();
      if (text.isEmpty()) text = AppLocalizations::translate("user_not_found");
      // The marker is replaced in the profile's text and in the translated one alike: "No user for
      // SCANNED_BADGE_NO" with badge 1042 reads "No user for 1042".
      return text.replace(kBadgeMarker, activity.badgeNo);
    }
    case ValidationStatus::ACCESS_GRANTED:
    case ValidationStatus::VISITOR_ENTRY:
      // Events, verification and automatic entry/exit share the entry wording. A board mode is
      // sorted by the reader's direction at the time of the call, so the same record can read
      // differently after the direction changes.
      if (mode == Mode::entry || mode == Mode::events || mode == Mode::verification || mode == Mode::autoEntryExit ||
          entersByDirection(mode)) {
        return entryGrantedText(activity, profile);
      }
      if (mode == Mode::exit || exitsByDirection(mode)) return exitGrantedText(activity, profile);
      return {};
    case ValidationStatus::ACCESS_GRANTED_WITH_WARNING:
      if (mode == Mode::entry) return AppLocalizations::translate("entry_granted");
      if (mode == Mode::exit) return AppLocalizations::translate("exit_granted");
      return {};
    case ValidationStatus::ACCESS_DENIED:
      // The profile's refusal text comes before the distinctions below, so it applies in all
      // modes. Without it, a record with bFromActivityLog set gets the wording of its direction
      // and other records the general one.
      if (!profile.statusAccessDenied().isEmpty()) return profile.statusAccessDenied();
      if (!activity.bFromActivityLog) return AppLocalizations::translate("access_denied");
      if (mode == Mode::entry || entersByDirection(mode)) return AppLocalizations::translate("entry_denied");
      if (mode == Mode::exit || exitsByDirection(mode)) return AppLocalizations::translate("exit_denied");
      if (mode == Mode::events || mode == Mode::verification) return AppLocalizations::translate("access_denied");
      return {};
    default:
      return {};
  }
}

bool hasDeniedReasonContent(const UserActivityObject& activity) {
  const Mode mode = activity.mode;
  return (mode == Mode::entry || mode == Mode::exit || mode == Mode::events || mode == Mode::verification) &&
         activity.validationStatus == ValidationStatus::ACCESS_DENIED;
}

// --- the holder -----------------------------------------------------------------------------

QString getUserName(const UserActivityObject* activity, const ReaderProfileModel& profile, bool singleLine) {
  if (activity == nullptr) return {};
  QString name;
  // The unknown-user text needs both names to be empty; one name alone is still shown as a name.
  if (activity->firstName.isEmpty() && activity->lastName.isEmpty()) {
    name = AppLocalizations::translate(profile.firstNameFirst() ? "user_unknown_" : "unknown_user_");
  } else if (profile.firstNameFirst()) {
    name = activity->firstName + QLatin1Char('\n') + activity->lastName;
  } else {
    name = activity->lastName + QLatin1Char('\n') + activity->firstName;
  }
  // The line break becomes a blank before the text is put in upper case, so "Ada" and "Khan" on
  // two lines give "ADA KHAN". The unknown-user text goes through the same step.
  if (singleLine) name = name.replace(QLatin1Char('\n'), QLatin1Char(' ')).toUpper();
  return name;
}

QString getDisplayBadgeNumber(const QString& badge) {
  return badge.isEmpty() ? AppLocalizations::translate("id_#_none") : AppLocalizations::translate("id_#") + badge;
}

// A fixed size is settled before the profile is asked, so the profile's text size has no effect on
// it. Exactly 18 units still count as short: with a base of 30, a text of 18 gets 30 and one of 19
// gets 24. When useTextSize() holds, the length plays no part.
double getFontSize(const ReaderProfileModel& profile, const QString& text, bool fixed, double base) {
  constexpr qsizetype kLongText = 18;
  if (fixed) return text.size() > kLongText ? 40 : base;
  if (ReaderProfileModel::useTextSize()) return profile.textSize() > 0 ? double(profile.textSize()) : base;
  return text.size() > kLongText ? base - 6 : base;
}

// --- SQL the server configures --------------------------------------------------------------

QString getCustomDisplaySQLText(const UserActivityObject& activity, bool enabled, const QString& sql) {
  return enabled && !sql.isEmpty() ? parseCustomDisplaySQL(sql, activity) : QString();
}

BoundStatement bindCustomDisplaySQL(const QString& sql, const UserActivityObject& activity) {
  QString text = sql;
  // The character references are resolved before the markers are looked for, because a decoded
  // apostrophe opens or closes a literal that replaceBadgeMarker has to recognise. Encoded
  // carriage returns and line feeds are dropped, not turned into blanks.
  text.remove(s("&#13;"));
  text.remove(s("&#10;"));
  text.replace(s("&#44;"), s(","));
  text.replace(s("&#39;"), s("'"));

  BoundStatement statement;
  statement.sql = replaceBadgeMarker(text);
  // Replacing a marker changes the text, so a difference means that ?1 is present and needs its
  // value. One argument is enough for several markers, and a query without the marker gets none,
  // which keeps arguments and parameters in step.
  if (statement.sql != text) statement.arguments << activity.badgeNo;
  const QString userId = QString::number(activity.userId);
  if (statement.sql.contains(kUserMarker)) {
    // The id can stand in the text itself because it is a number written in decimal and cannot
    // bring in a quote or a keyword.
    statement.sql.replace(kUserMarker, userId);
  } else {
    // This fits a query that names the users table and has no WHERE, ORDER BY or LIMIT of its own;
    // for user 7 it ends in "WHERE users.id = 7".
    statement.sql += s(" WHERE users.id = ") + userId;
  }
  return statement;
}

QString parseCustomDisplaySQL(const QString& sql, const UserActivityObject& activity) {
  if (sql.isEmpty()) return {};
  // The server's statement runs as one statement that only reads (getCustomSQLData), which gives
  // the empty text for anything else and logs why.
  const BoundStatement statement = bindCustomDisplaySQL(sql, activity);
  const QString answer = database_helper::getCustomSQLData(statement.sql, statement.arguments);
  // Trimming comes after the breaks are made real, so escaped breaks at either end of the answer
  // disappear too.
  return unescapeLineBreaks(answer, s("\r\n")).trimmed();
}

// --- badge layouts --------------------------------------------------------------------------

bool checkForBadgeLayout(const QString& customBadgeLayoutIds) {
  return !customBadgeLayoutIds.isEmpty() && customBadgeLayoutIds != QLatin1String("-1");
}

std::optional<BadgeLayoutKind> badgeLayoutKind(const UserActivityObject& activity, ValidationDataType dataState) {
  if (dataState != ValidationDataType::VALIDATED) return std::nullopt;
  switch (activity.validationStatus) {
    case ValidationStatus::ACCESS_GRANTED:
    case ValidationStatus::ACCESS_GRANTED_WITH_WARNING:
      return BadgeLayoutKind::granted;
    case ValidationStatus::ACCESS_DENIED:
      return BadgeLayoutKind::denied;
    case ValidationStatus::ACCESS_USER_NOT_FOUND:
      return BadgeLayoutKind::unknown;
    default:
      return std::nullopt;
  }
}

std::optional<StoredBadgeLayout> getBadgeLayout(const UserActivityObject& activity, ValidationDataType dataState) {
  const std::optional<BadgeLayoutKind> kind = badgeLayoutKind(activity, dataState);
  if (!kind) return std::nullopt;
  const QString prefix = kindPrefix(*kind);
  const qint64 id = preferenceInt(prefix + s("_badge_layout_id"));
  // Covers a key that is not stored, read as -1, as well as a stored 0 or negative id.
  if (id <= 0) return std::nullopt;
  return StoredBadgeLayout{*kind, id, preferenceText(prefix + s("_bp")), preferenceText(prefix + s("_badge_layout_query"))};
}

// The query's values come first and the activity's own fill the gaps. A failing query is logged
// and not passed on, so the layout can still be drawn with the activity's values.
QMap<QString, QString> getUserDataToDisplayInBadgeLayout(const QString& query, const UserActivityObject& activity) {
  QMap<QString, QString> values;
  try {
    QString sql = unescapeLineBreaks(query, s("\n"));
    // Semicolons become commas throughout the text, literals included: "u.email; u.mi" is read as
    // "u.email, u.mi".
    sql.replace(QLatin1Char(';'), QLatin1Char(','));
    // Tested after the line breaks are made real, so a query made up of nothing but escaped breaks
    // counts as empty too. The default query carries the same @ markers and must be in place
    // before they are replaced.
    if (sql.trimmed().isEmpty()) sql = s(kDefaultLayoutQuery);
    // Both ids are whole numbers of the activity, written in decimal.
    sql.replace(s("@badge_id"), QString::number(activity.badgeId));
    sql.replace(s("@user_id"), QString::number(activity.userId));
    // The layout's query is the server's: it runs as one statement that only reads.
    const DbRows rows = database_helper::configuredSqlServer().queryOnly(sql);
    if (!rows.isEmpty()) {
      const DbRow& row = rows.first();
      for (qsizetype i = 0; i < row.size(); ++i) {
        const QVariant& value = row.values().at(i);
        // A null column is stored as empty text under its key. The key then exists, so the
        // activity's own value does not replace it below.
        values.insert(s("[@") + row.columns().at(i) + s("]"), value.isNull() ? QString() : parseStringSafely(value));
      }
    }
  } catch (const std::exception& error) {
    qCWarning(lcValidation).noquote() << s("Error: ") + QString::fromUtf8(error.what());
  }
  // Adds a value just where the query gave no such key. It runs after the try block, so it also
  // completes the map when the query has failed.
  const auto fill = [&values](const char* key, const QString& value) {
    if (!values.contains(s(key))) values.insert(s(key), value);
  };
  fill("[@badge_no]", activity.badgeNo);
  fill("[@first_name]", activity.firstName);
  fill("[@last_name]", activity.lastName);
  fill("[@door_name]", database_helper::findDoorByID(activity.doorId).name);
  fill("[@employee_no]", activity.employeeNo);
  fill("[@start_date]", activity.startDate);
  fill("[@end_date]", activity.endDate);
  return values;
}

// --- the questionnaire ----------------------------------------------------------------------

bool isQuestionnaireValidationRequired(Mode mode, const ReaderProfileModel& profile,
                                       const UserActivityObject& activity) {
  // Modes other than entry and exit are not due, whatever the profile says.
  const bool due = (mode == Mode::entry && profile.enableFormFieldOnEntry()) ||
                   (mode == Mode::exit && profile.enableFormFieldOnExit());
  // With neither time rule set the questionnaire is due at each passage; otherwise the time of the
  // last answer decides.
  if (due && (profile.disableFormFieldPromptHours() > 0 || profile.promptFormFieldOnceDaily())) {
    return checkQuestionnaireValidationTimePeriods(profile, activity);
  }
  return due;
}

std::optional<QDateTime> parseLastFormFieldResponse(const QString& text) {
  // The 12-hour form first: read by the 24-hour pattern, "11:00:00 PM" would be 11 in the
  // morning, the marker left over and ignored.
  static const DatePattern twelveHour(s("dd-MM-yyyy hh:mm:ss a"));
  static const DatePattern twentyFourHour(s("dd-MM-yyyy HH:mm:ss"));
  const QString trimmed = text.trimmed();
  if (std::optional<QDateTime> moment = twelveHour.parse(trimmed, Qt::UTC)) return moment;
  return twentyFourHour.parse(trimmed, Qt::UTC);
}

bool checkQuestionnaireValidationTimePeriods(const ReaderProfileModel& profile, const UserActivityObject& activity) {
  std::optional<QDateTime> queued;
  // The last answer can be known from two places, the activity queue and the holder's own field.
  // Both are read and the later one counts, so an answer in the queue is respected even when the
  // field still holds an older time.
  const LastQuestionnaireData last = database_helper::getActivityQueueForUser(activity.userId);
  if (!last.activityFormData.isEmpty()) {
    QString error;
    queued = Conversion::formatterStandard().parse(last.timestamp.trimmed(), Qt::UTC, &error);
    if (!queued) qCInfo(lcValidation).noquote() << s("LastActivityQueueDate parse failed: ") + error;
  }
  // No trace of an earlier answer: the questionnaire is due at once.
  if (activity.lastFormFieldResponse.isEmpty() && !queued) return true;

  std::optional<QDateTime> answered;
  if (!activity.lastFormFieldResponse.isEmpty()) {
    answered = parseLastFormFieldResponse(activity.lastFormFieldResponse);
    if (!answered) {
      qCInfo(lcValidation).noquote() << s("DateTimeLastResponse parse failed: ") + activity.lastFormFieldResponse;
    }
  }
  std::optional<QDateTime> reference = queued;
  // An unreadable time was logged above and counts as absent here. If both are unreadable there is
  // no reference, and the holder is asked.
  if (answered && (!reference || *answered > *reference)) reference = answered;
  if (!reference) return true;

  const QDateTime now = Clock::nowUtc();
  // Once-daily prompting takes precedence over the hours and compares calendar days, not elapsed
  // time: an answer at 23:50 UTC is due again at 00:10 UTC, twenty minutes later.
  if (profile.promptFormFieldOnceDaily()) return reference->toUTC().date() != now.date();
  // Whole hours only, the rest is dropped. With 8 hours set, 7 h 59 min is 28740 s and gives 7,
  // not yet due; 28800 s gives 8 and is due.
  const qint64 wholeHours = reference->secsTo(now) / 3600;
  return wholeHours >= profile.disableFormFieldPromptHours();
}

// --- texts ----------------------------------------------------------------------------------

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1).toLower();
}

QString toTitleCase(const QString& text) {
  QStringList words;
  // Skipping empty parts also removes blanks at both ends: "  main  GATE " becomes "Main Gate".
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) words << toCapitalized(word);
  return words.join(QLatin1Char(' '));
}

QString trimCharLeft(const QString& text) {
  // Commas inside the text stay: ",,a,b" becomes "a,b". A text of commas alone becomes empty.
  qsizetype start = 0;
  while (start < text.size() && text.at(start) == u',') ++start;
  return text.mid(start);
}

QString trimCharRight(const QString& text) {
  // The test for end above 0 stops the walk when the whole text is commas, which gives an empty
  // text.
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u',') --end;
  return text.left(end);
}

}  // namespace validation_utils
}  // namespace ktr
