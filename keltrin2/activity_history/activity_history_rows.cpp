/*
 * Turns stored activity records into what the history shows. readPage loads a page of records and
 * appendUnique merges it into the list already held; listRow then builds the values of one row
 * from the label, colour, badge and name helpers. readGroupPassage loads the members behind a
 * grouped row and judges them together. The record's enter_exit code steers much of this, with
 * group and vehicle codes taking their own paths.
 */
#include "keltrin2/activity_history/activity_history_rows.h"

#include <QSet>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr::activity_history {
namespace {

RowColors fromPair(const ColorPair& pair) { return {pair.foreground, pair.background}; }

}  // namespace

// Maps the stored number to a mode; a code not listed becomes Mode::none, for which
// accessTypeLabel gives an empty label.
Mode modeOfCode(qint64 code) {
  switch (code) {
    case 0:
      return Mode::exit;
    case 1:
      return Mode::entry;
    case 3:
      return Mode::muster;
    case 6:
      return Mode::enrollment;
    case 8:
      return Mode::verification;
    case 10:
      return Mode::autoEntryExit;
    case 15:
      return Mode::events;
    case 22:
      return Mode::multiEntry;
    case 23:
      return Mode::multiExit;
    case 43:
      return Mode::vehicleEntry;
    case 44:
      return Mode::vehicleExit;
    default:
      return Mode::none;
  }
}

// These two checks repeat numbers from modeOfCode: 22 and 23 are multiEntry and multiExit, 43 and
// 44 vehicleEntry and vehicleExit. A change to one place has to be made in the other.
bool isGroupCode(qint64 code) { return code == 22 || code == 23; }
bool isVehicleCode(qint64 code) { return code == 43 || code == 44; }

QString accessTypeLabel(const UserInfo& record) {
  const Mode mode = modeOfCode(record.enter_exit);
  // Tested before the visitor flag, so a visitor's record with an unlisted code gets no label
  // either.
  if (mode == Mode::none) return {};
  if (record.isVisitor) return AppLocalizations::translate(mode == Mode::exit ? "visitor_exit" : "visitor_entry");
  switch (mode) {
    case Mode::exit:
      return AppLocalizations::translate("exit");
    case Mode::entry:
      return AppLocalizations::translate("entry");
    case Mode::verification:
      return AppLocalizations::translate("verification");
    case Mode::events:
      return AppLocalizations::translate("events");
    case Mode::multiEntry:
      return AppLocalizations::translate("multi_user_entry");
    case Mode::multiExit:
      return AppLocalizations::translate("multi_user_exit");
    case Mode::vehicleEntry:
      return AppLocalizations::translate("vehicle_entry");
    case Mode::vehicleExit:
      return AppLocalizations::translate("vehicle_exit");
    default:
      // MUSTER, ENROLLMENT, AUTOENTRYEXIT: the mode's own name.
      return toString(mode).mid(5).toUpper();
  }
}

// Group and vehicle rows are coloured by hasValidAccess alone and never reach the switch; for all
// other rows validationStatus decides.
RowColors rowColors(const UserInfo& record) {
  if (isGroupCode(record.enter_exit) || isVehicleCode(record.enter_exit)) {
    // By how the message begins: a refusal may name the word further on ("Group Access Denied -
    // Not Allowed on Holidays").
    return fromPair(record.hasValidAccess() ? visual::getValidColorPair() : visual::getInvalidColorPair());
  }
  switch (record.validationStatus) {
    case ValidationStatus::ACCESS_GRANTED:
    case ValidationStatus::VISITOR_ENTRY:
      return fromPair(visual::getValidColorPair());
    case ValidationStatus::ACCESS_GRANTED_WITH_WARNING:
      return {Qt::black, QColor(0xFF, 0xA5, 0x00)};
    case ValidationStatus::ACCESS_USER_NOT_FOUND:
      return fromPair(visual::getUnknownUserColorPair());
    case ValidationStatus::ACCESS_DENIED:
      return fromPair(visual::getInvalidColorPair());
    case ValidationStatus::USER_ENROLLED:
      return {Qt::black, QColor(0x00, 0xBF, 0xFF)};
    case ValidationStatus::DOOR_CHANGED:
      return {Qt::black, QColor(0xFF, 0x8A, 0x5F)};
    default:
      return {QColor(0x9E, 0x9E, 0x9E), QColor(0x9E, 0x9E, 0x9E)};
  }
}

// The second line of a row: the size of the party where there is one, otherwise the employee
// number or badge. A group or vehicle record that stands for no further people falls through to
// the latter.
QString badgeLine(const UserInfo& record, const ReaderProfileModel& profile) {
  if (isGroupCode(record.enter_exit) && record.groupCount > 1) {
    // The record itself is one of the count: 3 gives " + 2 users", 2 gives " + 1 user".
    const qint64 others = record.groupCount - 1;
    return s(" + ") + QString::number(others) + s(" ") + AppLocalizations::translate(others == 1 ? "user" : "users");
  }
  if (isVehicleCode(record.enter_exit) && record.groupCount > 1) {
    // Two are taken off here, so a count of 4 gives " + 2 passengers" and 3 gives " + 1
    // passenger". A count of 2 leaves nobody to mention and goes on to the badge.
    const qint64 others = record.groupCount - 2;
    if (others > 0)
      return s(" + ") + QString::number(others) + s(" ") +
             AppLocalizations::translate(others == 1 ? "passenger" : "passengers");
  }
  // The profile's choice comes before the badge check, so the employee number shows even when the
  // record has a badge.
  if (profile.displayEmployeeNoInstead())
    return AppLocalizations::translate("employee_number_") + s(" ") + record.employeeNo;
  if (record.badgeNo.isEmpty()) return AppLocalizations::translate("badge_none_");
  return AppLocalizations::translate("badge__") + s(" ") + record.badgeNo;
}

// Vehicles go by their plate. A person called Ann Lee becomes "ANN LEE" or "LEE, ANN", depending
// on the profile.
QString displayName(const UserInfo& record, const ReaderProfileModel& profile) {
  if (record.isVehicle) return record.licensePlate.toUpper();
  const QString name = profile.firstNameFirst() ? record.firstName + s(" ") + record.lastName
                                                : record.lastName + s(", ") + record.firstName;
  return name.toUpper();
}

// Pages count from 1, so page 3 starts after 2 * kPageSize records. A maximum of zero or less sets
// no cutoff here.
QList<UserInfo> readPage(int page, LogHistoryType type, qint64 eventId, qint64 maximum) {
  QList<UserInfo> records;
  // The query reads a full page again past its maximum; a history that shows at most that many
  // asks for no page starting at or beyond it.
  const qint64 offset = page >= 2 ? qint64(page - 1) * kPageSize : 0;
  // With a maximum of exactly kPageSize, page 2 starts at the maximum and comes back empty without
  // touching the database.
  if (maximum > 0 && offset >= maximum) return records;
  for (const DbRow& row : database_helper::readAllActivityLogs(page, type, eventId, QString(), maximum)) {
    UserInfo record;
    record.setUser(row);
    records.append(record);
  }
  return records;
}

namespace {
// One activity: a grouped passage is one (code, time); the user and badge tell single rows of
// the queue and the events apart.
QString identity(const UserInfo& record) {
  // The separators keep neighbouring fields from running together: without them id 1 with badge 23
  // would equal id 12 with badge 3.
  return QString::number(record.enter_exit) + QLatin1Char('|') + record.timestamp + QLatin1Char('|') +
         QString::number(record.id) + QLatin1Char('|') + record.badgeNo;
}
}  // namespace

// Adds the page's records in order and skips those already listed. Records that arrive between two
// reads can shift the pages, so a later page may repeat rows of an earlier one.
void appendUnique(QList<UserInfo>& logs, const QList<UserInfo>& page) {
  QSet<QString> seen;
  for (const UserInfo& record : logs) seen.insert(identity(record));
  for (const UserInfo& record : page) {
    const QString key = identity(record);
    if (seen.contains(key)) continue;
    // Noting the new key as well catches a duplicate within the page itself.
    seen.insert(key);
    logs.append(record);
  }
}

// Loads all records sharing this one's code and timestamp, the pair that marks a grouped passage.
// One member without valid access turns the verdict to denied.
GroupPassage readGroupPassage(const UserInfo& record) {
  GroupPassage passage;
  bool allGranted = true;
  for (const DbRow& row : database_helper::readActivityLogUsersByTime(record.enter_exit, record.timestamp)) {
    UserInfo member;
    member.setUser(row);
    // The rule the row itself is coloured by, over every member's message.
    if (!member.hasValidAccess()) allGranted = false;
    passage.members.append(member);
  }
  // allGranted is still true when no row was found, so the empty case is tested separately and
  // counts as denied.
  passage.verdict = !passage.members.isEmpty() && allGranted ? ValidationStatus::ACCESS_GRANTED
                                                             : ValidationStatus::ACCESS_DENIED;
  return passage;
}

// The keys are what readers of the map look up by name, so renaming one means changing its readers
// too. A door change shows a fixed text in place of a person's name, and isVehicle is true if
// either the record's flag or its code says so.
QVariantMap listRow(const UserInfo& record, const ReaderProfileModel& profile) {
  const RowColors colors = rowColors(record);
  const bool doorChanged = record.validationStatus == ValidationStatus::DOOR_CHANGED;
  return {{s("name"), doorChanged ? AppLocalizations::translate("door_changed") : displayName(record, profile)},
          {s("badgeLine"), badgeLine(record, profile)},
          {s("time"), record.timestampFormatted},
          {s("accessType"), accessTypeLabel(record)},
          {s("foreground"), colors.foreground},
          {s("background"), colors.background},
          {s("picture"), record.userImage},
          {s("gender"), record.gender},
          {s("isVehicle"), record.isVehicle || isVehicleCode(record.enter_exit)},
          {s("doorChanged"), doorChanged},
          {s("userId"), record.id},
          {s("code"), record.enter_exit}};
}

}  // namespace ktr::activity_history
