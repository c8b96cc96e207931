/*
 * Serves POST /all_lists for a simulated server: the body is split into fields, its credentials
 * are checked, and the answer is a ZIP of CSV tables plus a headers.txt with their versions and
 * row counts. Rows are computed from fixed data, the Config and the person's number, so repeated
 * requests agree. The route handler and the endpoint's methods share one State, which is how touch
 * or setProfile changes the next answer. Within build, State::tables decides which tables exist,
 * tables the reader already holds are left out, users are paged, and the lists and pictures are
 * packed with one password.
 */
#include "tools/sim_server/lists_endpoint.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace keltrin::sim {

namespace {

// Marks where the signed part of a request body ends. The leading ampersand belongs to the marker,
// so the digest covers the text before it without a trailing separator.
const QString kListsCredentialKey = QStringLiteral("&credential=");
// Used both for date cells and for table versions. It carries no zone and stops at whole seconds,
// which is why touch has to move a version by at least one second.
const QString kVersionFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Sixteen first names and sixteen last names, picked in State::users with the steps 7 and 11.
// Neither step shares a factor with 16, so each list is walked completely before it repeats; the
// same pairing returns after 16 people. Accented letters are there to exercise the UTF-8 output.
const QStringList kFirstNames = {
    QStringLiteral("Ada"),   QStringLiteral("Bruno"), QStringLiteral("Chiara"), QStringLiteral("Dmitri"),
    QStringLiteral("Elif"),  QStringLiteral("Farah"), QStringLiteral("Gustav"), QStringLiteral("Hana"),
    QStringLiteral("Ivo"),   QStringLiteral("José"),  QStringLiteral("Kaito"),  QStringLiteral("Lena"),
    QStringLiteral("Mateo"), QStringLiteral("Noor"),  QStringLiteral("Oskar"),  QStringLiteral("Priya"),
};
// Holds awkward values on purpose to the CSV dialect: a comma, an apostrophe and double quotes.
// The quotes pass through cell unchanged, since they have no meaning in this dialect.
const QStringList kLastNames = {
    QStringLiteral("Abbott"),    QStringLiteral("Brennan, Jr."), QStringLiteral("Castellanos"), QStringLiteral("Dąbrowski"),
    QStringLiteral("Eriksen"),   QStringLiteral("O'Farrell"),    QStringLiteral("Grünwald"),    QStringLiteral("Haddad"),
    QStringLiteral("Ishikawa"),  QStringLiteral("Jovanović"),    QStringLiteral("Kowalczyk"),   QStringLiteral("Lindqvist"),
    QStringLiteral("Mbeki"),     QStringLiteral("Nakamura"),     QStringLiteral("\"Okafor\""),  QStringLiteral("Petrov"),
};

// One table of the data set: its CSV header and a maker of its rows in the cells' plain values.
struct TableData {
  // The order here fixes the order of the cells in rows. A row must not have more cells than there
  // are columns, because csvFile looks up the column's name by the cell's index.
  QStringList columns;
  QList<QStringList> rows;
};

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A cell as the server writes it: line breaks as codes, and a comma either as the code "0x2C"
// or inside "<<<…>>>", the dialect's only quoting (in turns, so both forms occur).
QString cell(QString value, bool quoteCommas) {
  value.replace(QLatin1Char('\r'), QStringLiteral("0x0D"));
  value.replace(QLatin1Char('\n'), QStringLiteral("0x0A"));
  if (!value.contains(QLatin1Char(','))) return value;
  if (quoteCommas) return QStringLiteral("<<<") + value + QStringLiteral(">>>");
  return value.replace(QLatin1Char(','), QStringLiteral("0x2C"));
}

// Joins the header and the rows with commas and ends each line, the last one included, with the
// chosen line end. Column names do not go through cell, so they must be free of commas and line
// breaks. A table without rows still gives its header line.
QByteArray csvFile(const TableData& table, bool crlf) {
  const QString end = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
  QString text = table.columns.join(QLatin1Char(',')) + end;
  for (qsizetype i = 0; i < table.rows.size(); ++i) {
    QStringList cells;
    cells.reserve(table.rows[i].size());
    for (qsizetype c = 0; c < table.rows[i].size(); ++c) {
      // Geometry is never decoded by the reader, so the server quotes it rather than coding it.
      const bool geometry = table.columns[c].contains(QLatin1String("polygon"));
      // The row's index picks the form for commas: rows 0, 2, 4 use brackets and rows 1, 3, 5 use
      // the code. For the second company, at index 1, both the name and the second address line
      // are therefore coded.
      cells << cell(table.rows[i][c], geometry || i % 2 == 0);
    }
    text += cells.join(QLatin1Char(',')) + end;
  }
  return text.toUtf8();
}

// A small square portrait: a coloured background and a lighter circle, one of eight colours.
QByteArray portrait(int variant) {
  static QHash<int, QByteArray> cache;
  const int key = variant % 8;
  auto found = cache.find(key);
  if (found != cache.end()) return *found;
  QImage image(48, 48, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(key * 45, 120, 200));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromHsv(key * 45, 40, 250));
  painter.drawEllipse(QRect(12, 6, 24, 24));
  // The shoulders reach down to y = 60 in an image 48 high, so the lower part is cut off by the
  // image's edge.
  painter.drawEllipse(QRect(6, 30, 36, 30));
  // The painter has to let go of the image before it is saved, since a QPainter must have finished
  // before its device is read.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  cache.insert(key, bytes);
  return bytes;
}

// The time is taken as UTC and formatted as UTC, so the host's time zone never shifts a cell.
// Without a time the result is midnight: 31 December 2030 gives "2030-12-31 00:00:00".
QString dateText(const QDate& date, const QTime& time = QTime(0, 0)) {
  return QDateTime(date, time, Qt::UTC).toString(kVersionFormat);
}

// The ids must run from 1 to 5, because State::users assigns company id % 5 + 1. Removing a
// company here would leave users pointing at a row that is not sent.
TableData companies() {
  return {{"id", "name", "address", "address_2", "deleted_at"},
          {{"1", "Northgate Logistics", "12 Mill Road\nUnit 4", "", ""},
           {"2", "Harbor, Lane & Sons", "8 Quay Street", "Floor 2, East", ""},
           {"3", "Meridian Works", "300 Canal Way", "", ""},
           {"4", "Tallow Foods", "5 Orchard Close", "", ""},
           {"5", "Brightwater Labs", "1 Science Park", "Building C", ""}}};
}

// State::users assigns role id % 3 + 1, so the three ids are needed as they are. Person 3 becomes
// role 1, person 4 role 2 and person 5 role 3.
TableData roles() {
  return {{"id", "name", "is_admin", "can_login", "deleted_at"},
          {{"1", "Employee", flag(false), flag(false), ""},
           {"2", "Supervisor", flag(false), flag(true), ""},
           {"3", "Security Administrator", flag(true), flag(true), ""}}};
}

// State::badges refers to these ids: type 2 for the badge of every 25th person, type 1 for its
// other badges. Type 3 is sent without a badge that uses it.
TableData badgeTypes() {
  return {{"id", "name", "is_uhf", "temporary", "visitor", "guest", "deleted_at"},
          {{"1", "Staff", flag(false), flag(false), flag(false), "0", ""},
           {"2", "Visitor", flag(false), flag(true), flag(true), "1", ""},
           {"3", "Vehicle tag", flag(true), flag(false), flag(false), "0", ""}}};
}

// Ids come from the position in the list, 1 to 10, and State::groupsUsers spreads people with id %
// 10 + 1. A changed number of names needs a change there, and siteGroup starts its own ids right
// after these.
TableData groups() {
  TableData table{{"id", "name", "allows_reader_login", "deleted_at"}, {}};
  const QStringList names = {"All staff", "Operations", "Warehouse, night shift", "Laboratory", "Visitors",
                             "Contractors", "Security", "Management", "Cleaning", "Drivers"};
  for (int i = 0; i < names.size(); ++i) {
    table.rows.append({QString::number(i + 1), names[i], flag(names[i] == QLatin1String("Security")), ""});
  }
  return table;
}

// Ids follow the position in the list, so a name inserted in the middle renumbers the later zones.
// The doors, the site's rights and the reader refer to zones by number, among them 2 for the Lobby
// and 4 for the Laboratory.
TableData zones() {
  TableData table{{"id", "name", "is_muster_point", "is_hazard_area", "max_occupancy", "polygon_json", "deleted_at"}, {}};
  const QStringList names = {"Main entrance", "Lobby", "Warehouse", "Laboratory", "Loading dock", "Car park",
                             "Assembly point A", "Roof"};
  for (int i = 0; i < names.size(); ++i) {
    // A rectangle 8 wide and 4 high, shifted by 10 and 5 per zone so that no two overlap. The
    // third zone, i = 2, gives [[20,10],[28,10],[28,14],[20,14]].
    const QString polygon = QStringLiteral("[[%1,%2],[%3,%2],[%3,%4],[%1,%4]]").arg(i * 10).arg(i * 5).arg(i * 10 + 8).arg(i * 5 + 4);
    table.rows.append({QString::number(i + 1), names[i], flag(names[i].startsWith(QLatin1String("Assembly"))),
                       flag(names[i] == QLatin1String("Roof")), QString::number((i + 1) * 25), polygon, ""});
  }
  return table;
}

// Who asks for the lists: the site's door and rights are laid out for that reader.
struct Asker {
  qint64 readerId = 1;
  QString guid;
};

using Site = ListsEndpoint::Site;

// Twelve plain doors link neighbouring zones in a ring over the eight zones: door 1 joins 1 and 2,
// door 8 joins 8 and 1, and door 9 starts again with 1 and 2. A null siteReader means there is no
// site, and the thirteenth row is left out.
TableData doors(const Asker* siteReader) {
  TableData table{{"id", "name", "zone_1_id", "zone_2_id", "external_entry_reader_id", "external_exit_reader_id",
                   "gps_location", "gps_radius", "deleted_at"},
                  {}};
  for (int i = 1; i <= 12; ++i) {
    table.rows.append({QString::number(i), QStringLiteral("Door %1").arg(i), QString::number((i - 1) % 8 + 1),
                       QString::number(i % 8 + 1), "", "", QStringLiteral("47.%1,8.%2").arg(3700 + i).arg(5400 + i), "25",
                       ""});
  }
  // The asking reader is both the entry and the exit reader of the site's door, whatever its
  // number. The zones 2 and 4 are the pair that siteGroupsZones opens to the holders, so the two
  // places must stay in step.
  if (siteReader) {
    const QString reader = QString::number(siteReader->readerId);
    table.rows.append({QString::number(Site::kDoor), "Lab door", "2", "4", reader, reader, "", "-1", ""});
  }
  return table;
}

// The site's time zones: one per holder, every day from 00:00:01 to 23:59:58, asking the
// holder's further steps.
int siteTimezone(const Site::Holder& holder) { return 20 + holder.userId; }
// Holder 1 gets group 11 and time zone 21. The offset of 10 keeps these groups clear of the ten
// ordinary ones, which would otherwise share their ids. The tables of the site find each other
// through these two functions, so ids should not be written out by hand.
int siteGroup(const Site::Holder& holder) { return 10 + holder.userId; }

TableData siteTimezones() {
  TableData table{{"id", "name", "external_data", "deleted_at"}, {}};
  for (const Site::Holder& holder : Site::kHolders) {
    table.rows.append({QString::number(siteTimezone(holder)), QStringLiteral("Lab hours %1").arg(holder.badge),
                       QString::fromLatin1(holder.extras), ""});
  }
  return table;
}

// Each interval takes the holder's user id as its own id and points back through siteTimezone to
// the row made in siteTimezones. Start and end carry the same date, so they differ in their time
// of day alone.
TableData siteTimezoneIntervals() {
  TableData table{{"id", "timezone_id", "start_time", "end_time", "monday", "tuesday", "wednesday", "thursday",
                   "friday", "saturday", "sunday", "deleted_at"},
                  {}};
  for (const Site::Holder& holder : Site::kHolders) {
    table.rows.append({QString::number(holder.userId), QString::number(siteTimezone(holder)), "2024-01-01 00:00:01",
                       "2024-01-01 23:59:58", "true", "true", "true", "true", "true", "true", "true", ""});
  }
  return table;
}

// The zones the site's holders may enter, by their groups: the Lobby and the Laboratory.
TableData siteGroupsZones() {
  TableData table{{"id", "group_id", "zone_id", "timezone_id", "deleted_at"}, {}};
  for (const Site::Holder& holder : Site::kHolders) {
    for (const int zone : {2, 4}) {
      // The row count supplies the id, giving 1 and 2 to the first holder and 3 and 4 to the
      // second. The time zone is the same one the holder's reader right uses, so zone and reader
      // admit the holder at the same hours.
      table.rows.append({QString::number(table.rows.size() + 1), QString::number(siteGroup(holder)),
                         QString::number(zone), QString::number(siteTimezone(holder)), ""});
    }
  }
  return table;
}

// The rights are written for the reader that asks, so any reader number finds itself admitted to
// the site. A holder gets one row, which ties the holder's group to that reader within the
// holder's time zone.
TableData siteGroupsReaders(const Asker& asker) {
  TableData table{{"id", "group_id", "reader_id", "timezone_id", "deleted_at"}, {}};
  for (const Site::Holder& holder : Site::kHolders) {
    table.rows.append({QString::number(holder.userId), QString::number(siteGroup(holder)),
                       QString::number(asker.readerId), QString::number(siteTimezone(holder)), ""});
  }
  return table;
}

TableData validationMessages() {
  TableData table{{"id", "message_id", "message", "external_data", "deleted_at"}, {}};
  // The first number is the message_id, not the row's id, which is counted separately below: the
  // third entry is row 3 with message_id 9.
  const std::pair<int, const char*> messages[] = {
      {2, "Card not known"},       {3, "Not active yet"},          {9, "Not allowed at this door"},
      {11, "Outside your hours"},  {12, "PIN timed out"},          {13, "Wrong PIN"},
      {514, "Fingerprint not recognised"}, {538, "Badge expired"}, {602, "PIN cancelled"},
      {603, "Fingerprint reader unavailable"}};
  for (const auto& [id, text] : messages) {
    table.rows.append({QString::number(table.rows.size() + 1), QString::number(id), text, "6", ""});
  }
  return table;
}

// One question of each kind: a decimal in a range (required), a check box, a yes/no question
// (required), a whole number with an upper bound, a free text, a text to read and a refusal.
TableData activityFormFields() {
  return {{"id", "name", "prompt", "input_field_type", "validation_type", "validation_success_value", "is_required",
           "deleted_at"},
          {{"1", "temperature", "Body temperature in °C", "4", "6", "35,37.5", "true", ""},
           {"2", "no_symptoms", "I have no cold or flu symptoms", "1", "0", "", "false", ""},
           {"3", "travelled", "Have you travelled abroad in the last 14 days?", "5", "0", "", "true", ""},
           {"4", "companions", "People entering with you", "3", "5", "4", "false", ""},
           {"5", "remarks", "Anything security should know", "2", "0", "", "false", ""},
           {"6", "hand_washing", "Please wash your hands before entering the laboratory.", "7", "0", "", "false", ""},
           {"7", "refuse", "I do not want to answer", "6", "0", "", "false", ""}}};
}

// This single row connects the site: it gives the asking reader its door, its zone and, through
// profile_id, one of the rows of readerProfiles. Changing the endpoint's profile therefore changes
// this table and not the profiles themselves.
TableData siteReaders(const Asker& asker, ListsEndpoint::Profile profile) {
  return {{"id", "name", "door_id", "zone_id", "profile_id", "guid", "deleted_at"},
          {{QString::number(asker.readerId), "Lab reader", QString::number(Site::kDoor), "2",
            QString::number(int(profile)), asker.guid, ""}}};
}

// The profile of a guard's reader: the entry row with guard tours and checkpoint mode switched on,
// starting in the tour list, under its own id and name.
void appendGuardTourProfile(TableData& table) {
  using Profile = ListsEndpoint::Profile;
  const int settingsColumn = int(table.columns.indexOf(QStringLiteral("json_settings")));
  const int startupColumn = int(table.columns.indexOf(QStringLiteral("startup_mode")));
  // The loop runs over a copy of the list because a row is appended to the table inside it.
  // Appending to the list being walked could move its rows and leave the reference row dangling.
  for (const QStringList& row : QList<QStringList>(table.rows)) {
    if (row.value(0) != QString::number(int(Profile::entry))) continue;
    const QString name = QStringLiteral("Lab guard tours");
    // The cell is Base64 around JSON, so it is decoded, changed as an object and encoded again.
    // Keys not named below keep the entry profile's values.
    QJsonObject settings =
        QJsonDocument::fromJson(QByteArray::fromBase64(row.value(settingsColumn).toLatin1())).object();
    settings.insert(QStringLiteral("rp_name"), name);
    settings.insert(QStringLiteral("profile_id"), int(Profile::guardTour));
    settings.insert(QStringLiteral("startup_mode"), QStringLiteral("GUARD_TOUR"));
    settings.insert(QStringLiteral("enable_guard_tour"), true);
    settings.insert(QStringLiteral("enable_checkpoint"), true);
    QStringList guard = row;
    guard[0] = QString::number(int(Profile::guardTour));
    guard[1] = name;
    guard[startupColumn] = QStringLiteral("GUARD_TOUR");
    guard[settingsColumn] = QString::fromLatin1(QJsonDocument(settings).toJson(QJsonDocument::Compact).toBase64());
    table.rows.append(guard);
    return;
  }
}

// The guard's site: three checkpoints with typed codes, walked in order on "Lab round".
TableData guardCheckpoints() {
  return {{"id", "name", "scan_code", "alert_frequency", "created_at", "updated_at", "deleted_at"},
          {{"1", "Lab door", "SIM01", "ByHour;1", "2026-01-01 00:00:00", "2026-01-01 00:00:00", ""},
           {"2", "Store room", "SIM02", "ByMin;30", "2026-01-01 00:00:00", "2026-01-01 00:00:00", ""},
           {"3", "Back exit", "SIM03", "", "2026-01-01 00:00:00", "2026-01-01 00:00:00", ""}}};
}

TableData guardTourRoutes() {
  return {{"id", "name", "order_type", "active", "created_at", "updated_at", "deleted_at"},
          {{"1", "Lab round", "1", "1", "2026-01-01 00:00:00", "2026-01-01 00:00:00", ""}}};
}

// Ties the three checkpoints to route 1 by id, with the order counting from 1. The seconds lead to
// the following checkpoint: 120 after the first and the second, and 0 for the last, which has none
// after it.
TableData guardTourRouteCheckpoints() {
  return {{"id", "guard_tour_route_id", "checkpoint_id", "order", "seconds_to_next", "deleted_at"},
          {{"1", "1", "1", "1", "120", ""}, {"2", "1", "2", "2", "120", ""}, {"3", "1", "3", "3", "0", ""}}};
}

// The entry profile with the operator login switched on: a copy of the entry row under its own id
// and name.
void appendOperatorLoginProfile(TableData& table) {
  using Profile = ListsEndpoint::Profile;
  const int settingsColumn = int(table.columns.indexOf(QStringLiteral("json_settings")));
  for (const QStringList& row : QList<QStringList>(table.rows)) {
    if (row.value(0) != QString::number(int(Profile::entry))) continue;
    const QString name = QStringLiteral("Lab entry with operator login");
    QJsonObject settings =
        QJsonDocument::fromJson(QByteArray::fromBase64(row.value(settingsColumn).toLatin1())).object();
    settings.insert(QStringLiteral("rp_name"), name);
    settings.insert(QStringLiteral("profile_id"), int(Profile::operatorLogin));
    settings.insert(QStringLiteral("disable_login"), false);
    QStringList login = row;
    login[0] = QString::number(int(Profile::operatorLogin));
    login[1] = name;
    login[settingsColumn] = QString::fromLatin1(QJsonDocument(settings).toJson(QJsonDocument::Compact).toBase64());
    table.rows.append(login);
    return;
  }
}

// The profiles, their settings in json_settings (Base64 of a JSON object) as the server sends
// them. The object names the reader's door and the columns the reader would otherwise read
// from the row, so a cell the CSV leaves empty changes nothing.
TableData readerProfiles(const ListsEndpoint::Config& config) {
  using Profile = ListsEndpoint::Profile;
  TableData table{{"id", "name", "startup_mode", "data_update_freq", "enable_reader_stream", "websocket_port",
                   "websocket_ssl", "json_settings", "deleted_at"},
                  {}};
  const std::pair<Profile, const char*> profiles[] = {{Profile::entry, "Lab entry"},
                                                      {Profile::questionnaire, "Lab entry with health check"},
                                                      {Profile::liveValidation, "Lab live validation"},
                                                      {Profile::badgeLayout, "Lab entry with badges"},
                                                      {Profile::deferredEntry, "Lab entry, door chosen after the read"}};
  for (const auto& [profile, name] : profiles) {
    // Goes into both the row's cell and the JSON below, so that the two cannot disagree.
    const QString startupMode = profile == Profile::liveValidation ? "LIVE_VALIDATION" : "ENTRY";
    QJsonObject settings{
        {"startup_mode", startupMode},
        {"rp_name", name},
        {"reader_name", "Lab reader"},
        {"profile_id", int(profile)},
        {"door_id", Site::kDoor},
        {"muster_site_id", 0},
        {"mustering_site_zone_name", ""},
        {"mustering_site_zones", ""},
        {"wiegand_file_b64", ""},
        {"enable_entry_exit", true},
        {"verification_methods", "user_start_end_date,badge_activation_expiration_date,readers,times"},
        {"result_display_time", 5000},
        {"display_images", true},
        {"disable_login", true},
        {"data_update_freq", config.dataUpdateFreq},
        {"enable_reader_stream", config.readerStream},
        {"websocket_port", config.streamPort},
        {"websocket_ssl", config.streamTls},
        {"online_timeout", 3000},
        // The server's own checks: without a clock tolerance every check finds the reader's
        // clock wrong, and the reader never counts the server as connected.
        {"server_connection_check_time_interval", 5},
        {"device_time_sync_max_difference", 120000},
        {"reauthentication_time", 0},
        {"notify_last_sync_mins", 2},
        {"enable_form_field_on_entry", profile == Profile::questionnaire},
        {"enable_form_field_on_exit", profile == Profile::questionnaire},
        {"form_fields_displayed", "1;2;3;4;5;6;7"},
        {"form_field_title", Site::kQuestionnaireTitle},
        {"enable_deferred_entry_exit", profile == Profile::deferredEntry},
    };
    // Unknown, granted and denied, after an empty first part.
    if (profile == Profile::badgeLayout) settings.insert("custom_badge_layouts", "&unknown=3&granted=1&denied=2");
    // The key is left out altogether when no culture is configured, so the reader sees a missing
    // setting and not an empty one.
    if (!config.cultureCode.isEmpty()) settings.insert("culture_code", config.cultureCode);
    // The cells must follow the column order above. The Base64 text holds neither commas nor line
    // breaks, so cell passes it on unchanged, although the JSON inside is full of commas.
    table.rows.append({QString::number(int(profile)), name, startupMode, QString::number(config.dataUpdateFreq),
                       flag(config.readerStream), QString::number(config.streamPort), flag(config.streamTls),
                       QString::fromLatin1(QJsonDocument(settings).toJson(QJsonDocument::Compact).toBase64()), ""});
  }
  // Both calls copy the entry row and so have to come after the loop that adds it.
  appendOperatorLoginProfile(table);
  appendGuardTourProfile(table);
  return table;
}

}  // namespace

namespace {

// --- The sample badge layouts, in the server's data-contract XML -----------------------------

// A small emblem of our own, Base64 as the layouts carry pictures: a teal disc on white.
QString emblemBase64() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 150, 136));
  painter.drawEllipse(QRect(2, 2, 28, 28));
  painter.setBrush(Qt::white);
  painter.drawRect(QRect(13, 7, 6, 18));
  painter.drawRect(QRect(7, 13, 18, 6));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

// The name fills both the opening and the closing tag, so one function serves for "Fill" and
// "Stroke". The d5p1 prefix is declared on the root element in sampleLayout, so the fragment is
// valid only inside that document. An alpha of 0 makes the colour fully transparent.
QString xmlColor(const char* name, int a, int r, int g, int b) {
  return QStringLiteral("<%1><d5p1:Color><d5p1:A>%2</d5p1:A><d5p1:R>%3</d5p1:R><d5p1:G>%4</d5p1:G><d5p1:B>%5</d5p1:B>"
                        "</d5p1:Color></%1>")
      .arg(QLatin1String(name))
      .arg(a)
      .arg(r)
      .arg(g)
      .arg(b);
}

// The arguments come as width, then height, while the XML has Height before Width, hence the
// swapped arg calls. Numbers are written with a decimal point in any locale: 27.52 stays "27.52".
QString xmlBox(double x, double y, double width, double height, int z) {
  return QStringLiteral("<Location><X>%1</X><Y>%2</Y></Location><Size><Height>%3</Height><Width>%4</Width></Size>"
                        "<ZOrder>%5</ZOrder><IsVisible>true</IsVisible>")
      .arg(x)
      .arg(y)
      .arg(height)
      .arg(width)
      .arg(z);
}

// The text is escaped here, so callers pass it plain; fill and stroke are ready XML from xmlColor
// and must not be escaped. Name and text must not contain a percent sign followed by a digit,
// because the later arg calls search the already filled string for markers again.
QString xmlLabel(const QString& name, const QString& text, double x, double y, double width, double height, int z,
                 int fontSize, const char* alignment, bool bold, const QString& fill, const QString& stroke) {
  return QStringLiteral("<DrawingObject i:type=\"Label\"><Name>%1</Name>%2<Text>%3</Text><FontSize>%4</FontSize>"
                        "<FontWeightAsString>%5</FontWeightAsString><TextAlignment>%6</TextAlignment>"
                        "<VerticalAlignment>Center</VerticalAlignment>%7%8</DrawingObject>")
      .arg(name, xmlBox(x, y, width, height, z), text.toHtmlEscaped())
      .arg(fontSize)
      .arg(bold ? QStringLiteral("Bold") : QStringLiteral("Normal"), QLatin1String(alignment), fill, stroke);
}

QString xmlRectangle(double x, double y, double width, double height, int z, const QString& fill) {
  return QStringLiteral("<DrawingObject i:type=\"Rectangle\"><Name>band</Name>%1<BorderThickness>0</BorderThickness>"
                        "<CornerRadius>0</CornerRadius>%2</DrawingObject>")
      .arg(xmlBox(x, y, width, height, z), fill);
}

// The source is either a Base64 picture or a placeholder such as [@picture]. It is inserted
// without escaping, which suits both forms, as neither holds characters special to XML.
QString xmlImage(const QString& source, double x, double y, double width, double height, int z, const char* stretch) {
  return QStringLiteral("<DrawingObject i:type=\"Image\"><Name>picture</Name>%1<Source>%2</Source>"
                        "<Stretch>%3</Stretch></DrawingObject>")
      .arg(xmlBox(x, y, width, height, z), source, QLatin1String(stretch));
}

// A portrait ID-1 card: a coloured band with the site's name, the holder's photo, the name and
// badge lines, and a footer band with the emblem. The badge's size is given once and referred to.
QString sampleLayout(const char* title, const QColor& band, const QString& headline, const QString& nameLine,
                     const QString& detailLine) {
  const QString white = xmlColor("Stroke", 255, 255, 255, 255);
  const QString clear = xmlColor("Fill", 0, 255, 255, 255);
  const QString dark = xmlColor("Stroke", 255, 33, 33, 33);
  const QString bandFill = xmlColor("Fill", 255, band.red(), band.green(), band.blue());
  QString objects;
  // The bands have z order 0, the photo 1 and the texts and emblem 2, so the headline lies over
  // its band. The labels' clear fill lets the band's colour show through behind the white text.
  objects += xmlRectangle(0, 0, 204, 58, 0, bandFill);
  objects += xmlLabel(QStringLiteral("site"), headline, 44, 6, 154, 46, 2, 15, "Left", true, clear, white);
  objects += xmlImage(emblemBase64(), 8, 13, 32, 32, 2, "Uniform");
  objects += xmlImage(QStringLiteral("[@picture]"), 47, 70, 110, 130, 1, "Uniform");
  objects += xmlLabel(QStringLiteral("name"), nameLine, 6, 206, 192, 44, 2, 16, "Center", true, clear, dark);
  objects += xmlLabel(QStringLiteral("details"), detailLine, 6, 252, 192, 36, 2, 11, "Center", false, clear, dark);
  objects += xmlRectangle(0, 296, 204, 27.52, 0, bandFill);
  return QStringLiteral(
             "<BadgeVM xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xmlns:z=\"http://schemas.microsoft.com/2003/10/Serialization/\" "
             "xmlns:d5p1=\"http://schemas.datacontract.org/2004/07/System.Windows.Media\" z:Id=\"1\">"
             "<Title>%1</Title><Sizes><Size z:Id=\"2\"><Height>323.52</Height><Width>204</Width></Size></Sizes>"
             "<d2p1:DrawingVM z:Id=\"3\"><Size z:Ref=\"2\"/></d2p1:DrawingVM><DrawingObjects>%2</DrawingObjects></BadgeVM>")
      .arg(QLatin1String(title), objects);
}

// Ids are positions in the configured list, counted from 1, so reordering the names gives the
// sites other ids.
TableData musterSites(const QStringList& names) {
  TableData table{{"id", "name", "deleted_at"}, {}};
  for (int i = 0; i < names.size(); ++i) table.rows.append({QString::number(i + 1), names[i], ""});
  return table;
}

// The ids are fixed by meaning: the badge profile's custom_badge_layouts names 1 as granted, 2 as
// denied and 3 as unknown. The doubled backslashes put a backslash and the letter n into the
// layout, not a line break, so cell does not turn them into 0x0A.
TableData badgeLayouts(const QMap<int, QString>& texts) {
  TableData table{{"id", "query_string", "badge_data", "deleted_at"},
          {{"1", "SELECT first_name, last_name, employee_no FROM users WHERE id = @user_id",
            sampleLayout("Granted", QColor(46, 125, 50), QStringLiteral("Lab door\\nWelcome"),
                         QStringLiteral("[@first_name]\\n[@last_name]"),
                         QStringLiteral("Badge [@badge_no] · [@employee_no]")),
            ""},
           {"2", "", sampleLayout("Denied", QColor(198, 40, 40), QStringLiteral("Lab door\\nNo entry"),
                                  QStringLiteral("[@first_name] [@last_name]"), QStringLiteral("Badge [@badge_no]")),
            ""},
           {"3", "", sampleLayout("Unknown", QColor(97, 97, 97), QStringLiteral("Lab door\\nUnknown badge"),
                                  QStringLiteral("Please see reception"), QStringLiteral("Badge [@badge_no]")),
            ""}}};
  // A configured text replaces the sample with the same id, and ids without one keep their sample.
  // Texts for ids other than 1 to 3 have no effect. Replacements go through cell like other
  // values, so their line breaks are coded.
  for (QStringList& row : table.rows) row[2] = texts.value(row[0].toInt(), row[2]);
  return table;
}

}  // namespace

// Held by a shared pointer in both the endpoint and the route handler, so the handler can still
// answer after the endpoint object is gone. The server is a plain pointer that State does not own,
// and it must outlive the use of this object.
struct ListsEndpoint::State {
  SimServer* server = nullptr;
  Config config;
  // Holds entries for touched tables only; for the others version falls back to the configured
  // base version.
  QHash<QString, QDateTime> versions;
  QList<Request> requests;

  bool hasSite() const { return config.profile != Profile::none; }

  // Decides what a full answer contains, and in which order headers and files appear. A name added
  // here also needs a line in table, because a name unknown there is answered with the users'
  // rows.
  QStringList tables() const {
    QStringList names{QStringLiteral("companies"), QStringLiteral("roles"), QStringLiteral("badge_types"),
                      QStringLiteral("groups"),    QStringLiteral("zones"), QStringLiteral("doors"),
                      QStringLiteral("users"),     QStringLiteral("badges"), QStringLiteral("groups_users")};
    if (hasSite()) {
      names << QStringLiteral("timezones") << QStringLiteral("timezone_intervals") << QStringLiteral("groups_readers")
            << QStringLiteral("validation_messages") << QStringLiteral("activity_form_fields")
            << QStringLiteral("readers") << QStringLiteral("reader_profiles");
    }
    if (config.profile == Profile::badgeLayout) names << QStringLiteral("badge_layouts");
    if (config.profile == Profile::deferredEntry) names << QStringLiteral("groups_zones");
    if (config.profile == Profile::guardTour) {
      names << QStringLiteral("checkpoints") << QStringLiteral("guard_tour_routes")
            << QStringLiteral("guard_tour_route_checkpoints");
    }
    if (!config.musterSites.isEmpty()) names << QStringLiteral("muster_sites");
    return names;
  }

  // The trailing Z is part of the version sent in the headers. The reader's known version is
  // compared in build without it.
  QString version(const QString& table) const {
    return versions.value(table, config.baseVersion).toString(kVersionFormat) + QLatin1Char('Z');
  }

  bool hasPicture(int person) const { return config.pictures != Pictures::none && person <= config.maxPictures; }

  // Makes the rows for both ends of the range included. Values depend on the id and the
  // configuration, not on the page, so a person looks the same on whichever page they arrive.
  // Person 25 is a visitor with company 1, role 2, initial Z, number E000025 and an end date of
  // 2024-06-30 18:00:00.
  TableData users(int firstId, int lastId) const {
    TableData table{{"id", "first_name", "last_name", "mi", "employee_no", "email", "telephone", "company_id",
                     "role_id", "picture", "is_visitor", "start_date", "end_date", "updated_at", "deleted_at"},
                    {}};
    // With no people the range is 1 to 0; the lower bound of 0 also covers ranges that end further
    // before their start, whose size would be negative.
    table.rows.reserve(std::max(0, lastId - firstId + 1));
    for (int id = firstId; id <= lastId; ++id) {
      const QString first = kFirstNames[(id * 7) % kFirstNames.size()];
      const QString last = kLastNames[(id * 11) % kLastNames.size()];
      const bool visitor = id % 25 == 0;
      table.rows.append({QString::number(id), first, last, QString(QChar(u'A' + id % 26)),
                         QStringLiteral("E%1").arg(id, 6, 10, QLatin1Char('0')),
                         QStringLiteral("%1.%2@example.org").arg(first.toLower()).arg(id),
                         QStringLiteral("+41 44 %1").arg(1000000 + id), QString::number(id % 5 + 1),
                         QString::number(id % 3 + 1), hasPicture(id) ? QString::number(id) : QString(), flag(visitor),
                         dateText(QDate(2024, 1, 1)),
                         visitor ? dateText(QDate(2024, 6, 30), QTime(18, 0)) : dateText(QDate(2030, 12, 31)),
                         dateText(QDate(2024, 4, 1).addDays(id % 30), QTime(8, 0)), ""});
    }
    return table;
  }

  // Three id ranges keep the kinds of badges apart: the person's id for the ordinary ones, from
  // 1000001 for retired ones and from 2000001 for the site's. Person 40 gets badge 100280 with PIN
  // 0040, and also the retired row 1000040 with number 900040 and a deletion date.
  TableData badges() const {
    TableData table{{"id", "user_id", "badge_no", "facility_code", "badge_type_id", "pin", "pin_exempt",
                     "expiration_date", "activation_date", "invalid", "deleted_at"},
                    {}};
    for (int id = 1; id <= config.people; ++id) {
      table.rows.append({QString::number(id), QString::number(id), QString::number(100000 + id * 7), "42",
                         id % 25 == 0 ? "2" : "1", QStringLiteral("%1").arg(id % 10000, 4, 10, QLatin1Char('0')),
                         flag(id % 3 == 0), dateText(QDate(2030, 12, 31)), dateText(QDate(2024, 1, 1)), "", ""});
      // A badge the server retired: the reader deletes it.
      if (id % 40 == 0) {
        table.rows.append({QString::number(1000000 + id), QString::number(id), QString::number(900000 + id), "42", "1",
                           "", flag(false), "", "", "", dateText(QDate(2024, 3, 1))});
      }
    }
    if (hasSite()) {
      const auto siteBadge = [&table](int id, int userId, const char* badgeNo) {
        table.rows.append({QString::number(id), QString::number(userId), QString::fromLatin1(badgeNo), "42", "1",
                           QString::fromLatin1(Site::kPin), flag(false), dateText(QDate(2030, 12, 31)),
                           dateText(QDate(2024, 1, 1)), "", ""});
      };
      int id = 2000000;
      // A holder whose user is not among the configured people gets no badge, so no badge points
      // at a missing user. The id grows only when a badge is added, which keeps the numbers
      // without gaps.
      for (const Site::Holder& holder : Site::kHolders) {
        if (holder.userId <= config.people) siteBadge(++id, holder.userId, holder.badge);
      }
      // These badges all belong to the first holder, so they need at least one person in the data
      // set.
      for (const char* badgeNo : Site::kScriptedBadges) {
        if (config.people >= 1) siteBadge(++id, Site::kHolders[0].userId, badgeNo);
      }
    }
    return table;
  }

  TableData groupsWithSite() const {
    TableData table = groups();
    if (hasSite()) {
      for (const Site::Holder& holder : Site::kHolders) {
        table.rows.append({QString::number(siteGroup(holder)), QStringLiteral("Lab %1").arg(holder.badge), flag(false), ""});
      }
    }
    return table;
  }

  TableData groupsUsers() const {
    TableData table{{"id", "group_id", "user_id", "activation_date", "expiration_date", "deleted_at"}, {}};
    for (int id = 1; id <= config.people; ++id) {
      // The site's holders belong to their own groups only, so only their time zone admits them.
      const bool holder = hasSite() && id <= int(std::size(Site::kHolders));
      // Looks the holder up by position, which requires kHolders to list users 1, 2, 3 and so on
      // in that order. Everyone else falls into the ordinary groups: person 12 into group 3,
      // person 20 into group 1.
      const int group = holder ? siteGroup(Site::kHolders[id - 1]) : id % 10 + 1;
      table.rows.append({QString::number(id), QString::number(group), QString::number(id), "", "", ""});
    }
    return table;
  }

  // The asker matters to the doors, groups_readers and readers; the other tables ignore it. Here
  // users means the whole list, as rowCount and csv need it, while build fetches its pages from
  // users directly.
  TableData table(const QString& name, const Asker& asker) const {
    if (name == QLatin1String("companies")) return companies();
    if (name == QLatin1String("roles")) return roles();
    if (name == QLatin1String("badge_types")) return badgeTypes();
    if (name == QLatin1String("groups")) return groupsWithSite();
    if (name == QLatin1String("zones")) return zones();
    if (name == QLatin1String("doors")) return doors(hasSite() ? &asker : nullptr);
    if (name == QLatin1String("badges")) return badges();
    if (name == QLatin1String("groups_users")) return groupsUsers();
    if (name == QLatin1String("timezones")) return siteTimezones();
    if (name == QLatin1String("timezone_intervals")) return siteTimezoneIntervals();
    if (name == QLatin1String("groups_readers")) return siteGroupsReaders(asker);
    if (name == QLatin1String("groups_zones")) return siteGroupsZones();
    if (name == QLatin1String("validation_messages")) return validationMessages();
    if (name == QLatin1String("activity_form_fields")) return activityFormFields();
    if (name == QLatin1String("readers")) return siteReaders(asker, config.profile);
    if (name == QLatin1String("reader_profiles")) return readerProfiles(config);
    if (name == QLatin1String("badge_layouts")) return badgeLayouts(config.badgeLayoutTexts);
    if (name == QLatin1String("checkpoints")) return guardCheckpoints();
    if (name == QLatin1String("guard_tour_routes")) return guardTourRoutes();
    if (name == QLatin1String("guard_tour_route_checkpoints")) return guardTourRouteCheckpoints();
    if (name == QLatin1String("muster_sites")) return musterSites(config.musterSites);
    return users(1, config.people);
  }
};

// Returns the first value when a key occurs more than once. An empty string means the key was sent
// without a value, whereas nullopt means it was not sent.
std::optional<QString> ListsEndpoint::Request::field(const QString& key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// Shows repeated keys, which field hides by stopping at the first one.
int ListsEndpoint::Request::count(const QString& key) const {
  return int(std::count_if(fields.cbegin(), fields.cend(), [&key](const auto& entry) { return entry.first == key; }));
}

// Keeps order and duplicates and does no percent decoding, so values stay as they were sent. A
// piece is cut at its first equals sign, and empty pieces are dropped: "?a=b=c&d&&e=" gives a with
// "b=c", and d and e with empty values.
QList<QPair<QString, QString>> ListsEndpoint::parseFields(const QString& body) {
  QList<QPair<QString, QString>> fields;
  const QString text = body.startsWith(QLatin1Char('?')) ? body.mid(1) : body;
  for (const QString& piece : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype equals = piece.indexOf(QLatin1Char('='));
    fields.append(equals < 0 ? qMakePair(piece, QString()) : qMakePair(piece.left(equals), piece.mid(equals + 1)));
  }
  return fields;
}

// The handler captures the shared state and not the endpoint itself, so moving or destroying the
// endpoint does not leave it with a dangling pointer.
ListsEndpoint::ListsEndpoint(SimServer& server, Config config) : state_(std::make_shared<State>()) {
  state_->server = &server;
  state_->config = std::move(config);
  const std::shared_ptr<State> state = state_;
  server.route("POST", QStringLiteral("/all_lists"), [state](const SimRequest& incoming) {
    Request request;
    request.request = incoming;
    request.body = QString::fromUtf8(incoming.body);
    // The last occurrence counts, so a field of the same name earlier in the body stays part of
    // the signed text. "a=1&credential=xyz" is signed as "a=1", with "xyz" as its digest; without
    // the marker the whole body is used.
    const qsizetype credentialAt = request.body.lastIndexOf(kListsCredentialKey);
    const QString signedText = credentialAt < 0 ? request.body : request.body.left(credentialAt);
    if (credentialAt >= 0) {
      request.formDigest = request.body.mid(credentialAt + kListsCredentialKey.size());
      request.formDigestValid = *request.formDigest == state->server->formDigest(signedText);
    }
    request.headerDigestValid = state->server->headerDigestValid(incoming);
    request.fields = parseFields(signedText);

    SimReply reply;
    // A request is refused for a bad header digest or for a form digest that is present and wrong;
    // a missing form digest alone is no reason. With checkCredential off the request is served,
    // but both results are still recorded for the caller to look at.
    const bool refused =
        state->config.checkCredential && (!request.headerDigestValid || (request.formDigest && !request.formDigestValid));
    if (refused) {
      // The refusal shows in the text and the content type; the handler leaves the reply's status
      // at its default.
      reply.body = "Error: invalid credential";
      reply.headers = {{"Content-Type", "text/html"}};
    } else {
      const Archive archive = build(*state, request.fields);
      request.headers = archive.headers;
      request.tables = archive.tables;
      reply.body = archive.bytes;
      reply.headers = {{"Content-Type", "application/zip"}};
    }
    // Recorded last so that the entry includes the headers and tables that were sent. Refused
    // requests are kept too, with those two left empty.
    state->requests.append(request);
    return reply;
  });
}

ListsEndpoint::ListsEndpoint(SimServer& server) : ListsEndpoint(server, Config{}) {}

const ListsEndpoint::Config& ListsEndpoint::config() const { return state_->config; }

QStringList ListsEndpoint::tables() const { return state_->tables(); }

QString ListsEndpoint::version(const QString& table) const { return state_->version(table); }

// Versions have whole seconds, so the new one is at least a second after the old one; otherwise
// two changes within a second would look like one. If the version and the clock both read
// 10:00:05, the result is 10:00:06. The same holds when the server's clock is behind the base
// version.
void ListsEndpoint::touch(const QString& table) {
  const QDateTime current = state_->versions.value(table, state_->config.baseVersion);
  const QDateTime now = state_->server->now().toUTC();
  state_->versions.insert(table, std::max(now, current.addSecs(1)));
}

// Touches the readers table because that row names the profile. The rows of reader_profiles do not
// depend on the choice.
void ListsEndpoint::setProfile(Profile profile) {
  state_->config.profile = profile;
  touch(QStringLiteral("readers"));
}

void ListsEndpoint::setReaderStream(bool on) {
  state_->config.readerStream = on;
  touch(QStringLiteral("reader_profiles"));
}

// A default asker is enough, because who asks changes the cells of the rows but not their number.
int ListsEndpoint::rowCount(const QString& table) const { return int(state_->table(table, Asker{}).rows.size()); }

// Gives the whole table with plain line feeds and without paging. For groups this differs from the
// archive's file, which has CRLF line ends.
QByteArray ListsEndpoint::csv(const QString& table, qint64 readerId, const QString& readerGuid) const {
  return csvFile(state_->table(table, Asker{readerId, readerGuid}), false);
}

QList<ListsEndpoint::Request> ListsEndpoint::requests() const { return state_->requests; }

ListsEndpoint::Archive ListsEndpoint::buildArchive(const QList<QPair<QString, QString>>& fields) const {
  return build(*state_, fields);
}

// Does not change the state, so the same fields give the same lists until a table is touched or
// the configuration changes.
ListsEndpoint::Archive ListsEndpoint::build(const State& state, const QList<QPair<QString, QString>>& fields) {
  const Config& config = state.config;
  const auto field = [&fields](const QString& key) -> std::optional<QString> {
    for (const auto& [name, value] : fields) {
      if (name == key) return value;
    }
    return std::nullopt;
  };
  // Any other sync type, or none, asks for the full set, and no table is then skipped as up to
  // date.
  const bool versioned = field(QStringLiteral("sync_type")).value_or(QString()).toLower() == QLatin1String("versioned_tables");
  // Compares for equality, not age, so a version newer than the server's also brings the table
  // again. The reader's value may hold %20 for the space, as parseFields does not decode it:
  // "2024-04-01%2008:00:00" matches the version "2024-04-01 08:00:00Z".
  const auto current = [&](const QString& table) {
    if (!versioned) return false;
    QString known = field(table).value_or(QString());
    known.replace(QStringLiteral("%20"), QStringLiteral(" "));
    return known == QString(state.version(table)).remove(QLatin1Char('Z'));
  };

  Asker asker;
  bool isNumber = false;
  const qint64 readerId = field(QStringLiteral("reader_id")).value_or(QString()).toLongLong(&isNumber);
  // A missing or non-numeric reader_id leaves the default of 1, so the site's tables still refer
  // to one consistent reader.
  if (isNumber) asker.readerId = readerId;
  asker.guid = field(QStringLiteral("reader_guid")).value_or(QString());

  Archive archive;
  QString tableHeaders;
  QList<ZipEntry> lists;
  QList<int> pictured;
  int moreUsers = 0;
  QString usersOffset;
  for (const QString& name : state.tables()) {
    TableData data;
    if (name == QLatin1String("users")) {
      bool ok = false;
      int offset = field(QStringLiteral("users_offset")).value_or(QString()).toInt(&ok);
      if (!ok || offset < 0) offset = 0;
      const bool upToDate = current(name);
      // An offset of 0 or one at or past the end starts a new round: nothing is sent if the
      // version matches, otherwise paging begins again at the first person. An offset inside the
      // list is answered even when the version matches, so a reader in the middle of its pages can
      // finish.
      if (offset >= config.people || (offset == 0 && upToDate)) {
        if (upToDate) continue;
        offset = 0;
      }
      // At least one person per page, or the offset would never advance. With 250 people and pages
      // of 100, the offsets 0, 100 and 200 give persons 1 to 100, 101 to 200 and 201 to 250, with
      // 150, 50 and 0 still to come.
      const int last = std::min(config.people, offset + std::max(1, config.usersPerPage));
      data = state.users(offset + 1, last);
      moreUsers = config.people - last;
      usersOffset = QString::number(last);
      // Pictures travel with the page that holds their users, so later pages do not send earlier
      // ones again.
      for (int id = offset + 1; id <= last; ++id) {
        if (state.hasPicture(id)) pictured << id;
      }
    } else {
      if (current(name)) continue;
      data = state.table(name, asker);
    }
    // The count is the number of rows in this archive; for users that is the page and not the
    // total.
    tableHeaders += QStringLiteral("&%1=%2&%1_count=%3").arg(name, state.version(name)).arg(data.rows.size());
    // The groups file alone gets CRLF line ends, so one archive holds both kinds.
    lists.append({name + QStringLiteral(".csv"), csvFile(data, name == QLatin1String("groups")), ZipEntry::Kind::file});
    archive.tables << name;
  }

  // When the users are skipped, more_user_data is 0 and users_offset is left out, since there is
  // no page to continue from.
  archive.headers = QStringLiteral("&server_version=") + config.serverVersion + QStringLiteral("&server_type=") +
                    config.serverType + QStringLiteral("&more_user_data=") + QString::number(moreUsers);
  if (!usersOffset.isEmpty()) archive.headers += QStringLiteral("&users_offset=") + usersOffset;
  archive.headers += tableHeaders;

  const QByteArray password = state.server->options().deviceCredential.toUtf8();
  // Every archive, nested ones included, with its names as the configuration writes them.
  const auto pack = [&config, &password](QList<ZipEntry> packed) {
    if (config.rootedNames) {
      for (ZipEntry& entry : packed) entry.name.prepend(u'/');
    }
    return zipBytes(packed, password, config.encryption);
  };
  // Placed first and kept in the outer archive even when the lists are nested, so the headers can
  // be read without opening the inner ZIP.
  QList<ZipEntry> entries{{QStringLiteral("headers.txt"), archive.headers.toUtf8(), ZipEntry::Kind::file}};
  if (config.nestLists) {
    entries.append({QStringLiteral("lists/all_lists.zip"), pack(lists), ZipEntry::Kind::file});
  } else {
    entries += lists;
  }
  if (config.paddingBytes > 0) {
    QByteArray padding(config.paddingBytes, Qt::Uninitialized);
    // The fixed seed makes the padding repeatable. Random content hardly compresses, so the
    // archive really grows by about the configured size.
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32*>(padding.data()), padding.size() / qsizetype(sizeof(quint32)));
    entries.append({QStringLiteral("padding.bin"), padding, ZipEntry::Kind::file});
  }
  if (config.pictures == Pictures::loose) {
    for (const int id : std::as_const(pictured)) {
      entries.append({QStringLiteral("images/picture/%1.png").arg(id), portrait(id), ZipEntry::Kind::file});
    }
  } else if (config.pictures == Pictures::archived) {
    // The lower bound of 1 keeps the loop's step from being zero, which would never end, and also
    // keeps the division for the file number valid. Five pictures at two per archive give
    // pictures_1.zip and pictures_2.zip with two each and pictures_3.zip with one.
    const int perArchive = std::max(1, config.picturesPerArchive);
    for (qsizetype start = 0; start < pictured.size(); start += perArchive) {
      QList<ZipEntry> images;
      for (qsizetype i = start; i < std::min<qsizetype>(pictured.size(), start + perArchive); ++i) {
        images.append({QStringLiteral("%1.png").arg(pictured[i]), portrait(pictured[i]), ZipEntry::Kind::file});
      }
      entries.append({QStringLiteral("images/picture/pictures_%1.zip").arg(start / perArchive + 1), pack(images),
                      ZipEntry::Kind::file});
    }
  }
  // The inner archives are already packed at this point, so their bytes go in as ordinary files,
  // under the same password and encryption as the outer one.
  archive.bytes = pack(entries);
  return archive;
}

}  // namespace keltrin::sim
