#include "tools/sim_server/lists_endpoint.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <utility>

namespace keltrin::sim {

namespace {

const QString kCredentialKey = QStringLiteral("&credential=");
const QString kVersionFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

const QStringList kFirstNames = {
    QStringLiteral("Ada"),   QStringLiteral("Bruno"), QStringLiteral("Chiara"), QStringLiteral("Dmitri"),
    QStringLiteral("Elif"),  QStringLiteral("Farah"), QStringLiteral("Gustav"), QStringLiteral("Hana"),
    QStringLiteral("Ivo"),   QStringLiteral("José"),  QStringLiteral("Kaito"),  QStringLiteral("Lena"),
    QStringLiteral("Mateo"), QStringLiteral("Noor"),  QStringLiteral("Oskar"),  QStringLiteral("Priya"),
};
const QStringList kLastNames = {
    QStringLiteral("Abbott"),    QStringLiteral("Brennan, Jr."), QStringLiteral("Castellanos"), QStringLiteral("Dąbrowski"),
    QStringLiteral("Eriksen"),   QStringLiteral("O'Farrell"),    QStringLiteral("Grünwald"),    QStringLiteral("Haddad"),
    QStringLiteral("Ishikawa"),  QStringLiteral("Jovanović"),    QStringLiteral("Kowalczyk"),   QStringLiteral("Lindqvist"),
    QStringLiteral("Mbeki"),     QStringLiteral("Nakamura"),     QStringLiteral("\"Okafor\""),  QStringLiteral("Petrov"),
};

// One table of the data set: its CSV header and a maker of its rows in the cells' plain values.
struct TableData {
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

QByteArray csvFile(const TableData& table, bool crlf) {
  const QString end = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
  QString text = table.columns.join(QLatin1Char(',')) + end;
  for (qsizetype i = 0; i < table.rows.size(); ++i) {
    QStringList cells;
    cells.reserve(table.rows[i].size());
    for (qsizetype c = 0; c < table.rows[i].size(); ++c) {
      // Geometry is never decoded by the reader, so the server quotes it rather than coding it.
      const bool geometry = table.columns[c].contains(QLatin1String("polygon"));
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
  painter.drawEllipse(QRect(6, 30, 36, 30));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  cache.insert(key, bytes);
  return bytes;
}

QString dateText(const QDate& date, const QTime& time = QTime(0, 0)) {
  return QDateTime(date, time, Qt::UTC).toString(kVersionFormat);
}

TableData companies() {
  return {{"id", "name", "address", "address_2", "deleted_at"},
          {{"1", "Northgate Logistics", "12 Mill Road\nUnit 4", "", ""},
           {"2", "Harbor, Lane & Sons", "8 Quay Street", "Floor 2, East", ""},
           {"3", "Meridian Works", "300 Canal Way", "", ""},
           {"4", "Tallow Foods", "5 Orchard Close", "", ""},
           {"5", "Brightwater Labs", "1 Science Park", "Building C", ""}}};
}

TableData roles() {
  return {{"id", "name", "is_admin", "can_login", "deleted_at"},
          {{"1", "Employee", flag(false), flag(false), ""},
           {"2", "Supervisor", flag(false), flag(true), ""},
           {"3", "Security Administrator", flag(true), flag(true), ""}}};
}

TableData badgeTypes() {
  return {{"id", "name", "is_uhf", "temporary", "visitor", "guest", "deleted_at"},
          {{"1", "Staff", flag(false), flag(false), flag(false), "0", ""},
           {"2", "Visitor", flag(false), flag(true), flag(true), "1", ""},
           {"3", "Vehicle tag", flag(true), flag(false), flag(false), "0", ""}}};
}

TableData groups() {
  TableData table{{"id", "name", "allows_reader_login", "deleted_at"}, {}};
  const QStringList names = {"All staff", "Operations", "Warehouse, night shift", "Laboratory", "Visitors",
                             "Contractors", "Security", "Management", "Cleaning", "Drivers"};
  for (int i = 0; i < names.size(); ++i) {
    table.rows.append({QString::number(i + 1), names[i], flag(names[i] == QLatin1String("Security")), ""});
  }
  return table;
}

TableData zones() {
  TableData table{{"id", "name", "is_muster_point", "is_hazard_area", "max_occupancy", "polygon_json", "deleted_at"}, {}};
  const QStringList names = {"Main entrance", "Lobby", "Warehouse", "Laboratory", "Loading dock", "Car park",
                             "Assembly point A", "Roof"};
  for (int i = 0; i < names.size(); ++i) {
    const QString polygon = QStringLiteral("[[%1,%2],[%3,%2],[%3,%4],[%1,%4]]").arg(i * 10).arg(i * 5).arg(i * 10 + 8).arg(i * 5 + 4);
    table.rows.append({QString::number(i + 1), names[i], flag(names[i].startsWith(QLatin1String("Assembly"))),
                       flag(names[i] == QLatin1String("Roof")), QString::number((i + 1) * 25), polygon, ""});
  }
  return table;
}

TableData doors() {
  TableData table{{"id", "name", "zone_1_id", "zone_2_id", "gps_location", "gps_radius", "deleted_at"}, {}};
  for (int i = 1; i <= 12; ++i) {
    table.rows.append({QString::number(i), QStringLiteral("Door %1").arg(i), QString::number((i - 1) % 8 + 1),
                       QString::number(i % 8 + 1), QStringLiteral("47.%1,8.%2").arg(3700 + i).arg(5400 + i), "25", ""});
  }
  return table;
}

}  // namespace

struct ListsEndpoint::State {
  SimServer* server = nullptr;
  Config config;
  QHash<QString, QDateTime> versions;
  QList<Request> requests;

  QStringList tables() const {
    return {QStringLiteral("companies"), QStringLiteral("roles"), QStringLiteral("badge_types"),
            QStringLiteral("groups"),    QStringLiteral("zones"), QStringLiteral("doors"),
            QStringLiteral("users"),     QStringLiteral("badges"), QStringLiteral("groups_users")};
  }

  QString version(const QString& table) const {
    return versions.value(table, config.baseVersion).toString(kVersionFormat) + QLatin1Char('Z');
  }

  bool hasPicture(int person) const { return config.pictures != Pictures::none && person <= config.maxPictures; }

  TableData users(int firstId, int lastId) const {
    TableData table{{"id", "first_name", "last_name", "mi", "employee_no", "email", "telephone", "company_id",
                     "role_id", "picture", "is_visitor", "start_date", "end_date", "updated_at", "deleted_at"},
                    {}};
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
    return table;
  }

  TableData groupsUsers() const {
    TableData table{{"id", "group_id", "user_id", "activation_date", "expiration_date", "deleted_at"}, {}};
    for (int id = 1; id <= config.people; ++id) {
      table.rows.append({QString::number(id), QString::number(id % 10 + 1), QString::number(id), "", "", ""});
    }
    return table;
  }

  TableData table(const QString& name) const {
    if (name == QLatin1String("companies")) return companies();
    if (name == QLatin1String("roles")) return roles();
    if (name == QLatin1String("badge_types")) return badgeTypes();
    if (name == QLatin1String("groups")) return groups();
    if (name == QLatin1String("zones")) return zones();
    if (name == QLatin1String("doors")) return doors();
    if (name == QLatin1String("badges")) return badges();
    if (name == QLatin1String("groups_users")) return groupsUsers();
    return users(1, config.people);
  }
};

std::optional<QString> ListsEndpoint::Request::field(const QString& key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

int ListsEndpoint::Request::count(const QString& key) const {
  return int(std::count_if(fields.cbegin(), fields.cend(), [&key](const auto& entry) { return entry.first == key; }));
}

QList<QPair<QString, QString>> ListsEndpoint::parseFields(const QString& body) {
  QList<QPair<QString, QString>> fields;
  const QString text = body.startsWith(QLatin1Char('?')) ? body.mid(1) : body;
  for (const QString& piece : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype equals = piece.indexOf(QLatin1Char('='));
    fields.append(equals < 0 ? qMakePair(piece, QString()) : qMakePair(piece.left(equals), piece.mid(equals + 1)));
  }
  return fields;
}

ListsEndpoint::ListsEndpoint(SimServer& server, Config config) : state_(std::make_shared<State>()) {
  state_->server = &server;
  state_->config = std::move(config);
  const std::shared_ptr<State> state = state_;
  server.route("POST", QStringLiteral("/all_lists"), [state](const SimRequest& incoming) {
    Request request;
    request.request = incoming;
    request.body = QString::fromUtf8(incoming.body);
    const qsizetype credentialAt = request.body.lastIndexOf(kCredentialKey);
    const QString signedText = credentialAt < 0 ? request.body : request.body.left(credentialAt);
    if (credentialAt >= 0) {
      request.formDigest = request.body.mid(credentialAt + kCredentialKey.size());
      request.formDigestValid = *request.formDigest == state->server->formDigest(signedText);
    }
    request.headerDigestValid = state->server->headerDigestValid(incoming);
    request.fields = parseFields(signedText);

    SimReply reply;
    const bool refused =
        state->config.checkCredential && (!request.headerDigestValid || (request.formDigest && !request.formDigestValid));
    if (refused) {
      reply.body = "Error: invalid credential";
      reply.headers = {{"Content-Type", "text/html"}};
    } else {
      const Archive archive = build(*state, request.fields);
      request.headers = archive.headers;
      request.tables = archive.tables;
      reply.body = archive.bytes;
      reply.headers = {{"Content-Type", "application/zip"}};
    }
    state->requests.append(request);
    return reply;
  });
}

ListsEndpoint::ListsEndpoint(SimServer& server) : ListsEndpoint(server, Config{}) {}

const ListsEndpoint::Config& ListsEndpoint::config() const { return state_->config; }

QStringList ListsEndpoint::tables() const { return state_->tables(); }

QString ListsEndpoint::version(const QString& table) const { return state_->version(table); }

void ListsEndpoint::touch(const QString& table) {
  const QDateTime current = state_->versions.value(table, state_->config.baseVersion);
  const QDateTime now = state_->server->now().toUTC();
  state_->versions.insert(table, std::max(now, current.addSecs(1)));
}

int ListsEndpoint::rowCount(const QString& table) const { return int(state_->table(table).rows.size()); }

QList<ListsEndpoint::Request> ListsEndpoint::requests() const { return state_->requests; }

ListsEndpoint::Archive ListsEndpoint::buildArchive(const QList<QPair<QString, QString>>& fields) const {
  return build(*state_, fields);
}

ListsEndpoint::Archive ListsEndpoint::build(const State& state, const QList<QPair<QString, QString>>& fields) {
  const Config& config = state.config;
  const auto field = [&fields](const QString& key) -> std::optional<QString> {
    for (const auto& [name, value] : fields) {
      if (name == key) return value;
    }
    return std::nullopt;
  };
  const bool versioned = field(QStringLiteral("sync_type")).value_or(QString()).toLower() == QLatin1String("versioned_tables");
  const auto current = [&](const QString& table) {
    if (!versioned) return false;
    QString known = field(table).value_or(QString());
    known.replace(QStringLiteral("%20"), QStringLiteral(" "));
    return known == QString(state.version(table)).remove(QLatin1Char('Z'));
  };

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
      if (offset >= config.people || (offset == 0 && upToDate)) {
        if (upToDate) continue;
        offset = 0;
      }
      const int last = std::min(config.people, offset + std::max(1, config.usersPerPage));
      data = state.users(offset + 1, last);
      moreUsers = config.people - last;
      usersOffset = QString::number(last);
      for (int id = offset + 1; id <= last; ++id) {
        if (state.hasPicture(id)) pictured << id;
      }
    } else {
      if (current(name)) continue;
      data = state.table(name);
    }
    tableHeaders += QStringLiteral("&%1=%2&%1_count=%3").arg(name, state.version(name)).arg(data.rows.size());
    lists.append({name + QStringLiteral(".csv"), csvFile(data, name == QLatin1String("groups")), ZipEntry::Kind::file});
    archive.tables << name;
  }

  archive.headers = QStringLiteral("&server_version=") + config.serverVersion + QStringLiteral("&server_type=") +
                    config.serverType + QStringLiteral("&more_user_data=") + QString::number(moreUsers);
  if (!usersOffset.isEmpty()) archive.headers += QStringLiteral("&users_offset=") + usersOffset;
  archive.headers += tableHeaders;

  const QByteArray password = state.server->options().deviceCredential.toUtf8();
  QList<ZipEntry> entries{{QStringLiteral("headers.txt"), archive.headers.toUtf8(), ZipEntry::Kind::file}};
  if (config.nestLists) {
    entries.append({QStringLiteral("lists/all_lists.zip"), zipBytes(lists, password, config.encryption), ZipEntry::Kind::file});
  } else {
    entries += lists;
  }
  if (config.paddingBytes > 0) {
    QByteArray padding(config.paddingBytes, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32*>(padding.data()), padding.size() / qsizetype(sizeof(quint32)));
    entries.append({QStringLiteral("padding.bin"), padding, ZipEntry::Kind::file});
  }
  if (config.pictures == Pictures::loose) {
    for (const int id : std::as_const(pictured)) {
      entries.append({QStringLiteral("images/picture/%1.png").arg(id), portrait(id), ZipEntry::Kind::file});
    }
  } else if (config.pictures == Pictures::archived) {
    const int perArchive = std::max(1, config.picturesPerArchive);
    for (qsizetype start = 0; start < pictured.size(); start += perArchive) {
      QList<ZipEntry> images;
      for (qsizetype i = start; i < std::min<qsizetype>(pictured.size(), start + perArchive); ++i) {
        images.append({QStringLiteral("%1.png").arg(pictured[i]), portrait(pictured[i]), ZipEntry::Kind::file});
      }
      entries.append({QStringLiteral("images/picture/pictures_%1.zip").arg(start / perArchive + 1),
                      zipBytes(images, password, config.encryption), ZipEntry::Kind::file});
    }
  }
  archive.bytes = zipBytes(entries, password, config.encryption);
  return archive;
}

}  // namespace keltrin::sim
