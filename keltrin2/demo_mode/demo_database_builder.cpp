// Builds the demo database asset from its SQL seed, on the engine the application uses:
//
//   keltrin_demo_database_builder <seed.sql> <ktr_demo_mode.db3>
//
// The file gets the application's full schema, then the seed's rows; the reader profile's
// settings are encoded in Base64 as the server sends them, the seed's avatars are drawn and
// stored as the users' photos, its site plans as the maps' images, and the pages are enciphered
// with the build's demo key. The file
// is written beside the destination and renamed over it once complete, so an interrupted build
// never leaves half an asset to be shipped.

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPainter>
#include <QPainterPath>
#include <QStringDecoder>

#include <qcoro/qcorotask.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

QString readSeed(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("Cannot read the seed %1: %2").arg(path, file.errorString()));
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString seed = utf8(file.readAll());
  if (utf8.hasError()) fail(QStringLiteral("The seed %1 is not UTF-8").arg(path));
  return seed;
}

QColor colour(const DbRow& row, const char* column) {
  const QString name = row.value(QLatin1String(column)).toString();
  const QColor parsed = QColor::fromString(name);
  if (!parsed.isValid()) fail(QStringLiteral("Avatar colour %1 = \"%2\" is not a colour").arg(QLatin1String(column), name));
  return parsed;
}

// A head-and-shoulders figure on a plain background: enough to tell people apart at a glance.
QByteArray drawAvatar(const DbRow& row) {
  constexpr int kSize = 256;
  QImage image(kSize, kSize, QImage::Format_RGB32);
  image.fill(colour(row, "background"));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QColor hair = colour(row, "hair");
  if (row.value(QStringLiteral("long_hair")).toLongLong() != 0) {
    painter.setBrush(hair);
    painter.drawRoundedRect(QRectF(72, 58, 112, 136), 48, 48);
  }
  painter.setBrush(colour(row, "clothing"));
  painter.drawEllipse(QRectF(36, 176, 184, 160));
  painter.setBrush(colour(row, "skin"));
  painter.drawRect(QRectF(110, 150, 36, 40));
  painter.drawEllipse(QRectF(80, 62, 96, 108));
  painter.setBrush(hair);
  QPainterPath top;
  top.moveTo(78, 104);
  top.arcTo(QRectF(78, 54, 100, 84), 180, -180);
  top.lineTo(178, 104);
  top.quadTo(128, 84, 78, 104);
  painter.drawPath(top);
  painter.end();

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) fail(QStringLiteral("Cannot encode an avatar"));
  return bytes;
}

// The seed writes each profile's settings as readable JSON; the server sends them, and the
// profile copy reads them, as Base64 of the JSON text.
void encodeProfileSettings(DatabaseInterface& database) {
  for (const DbRow& row : database.rawQuery(QStringLiteral("SELECT id, json_settings FROM reader_profiles"))) {
    const QByteArray json = row.value(QStringLiteral("json_settings")).toString().toUtf8();
    QJsonParseError error;
    if (!QJsonDocument::fromJson(json, &error).isObject()) {
      fail(QStringLiteral("The settings of reader profile %1 are not a JSON object: %2")
               .arg(row.value(QStringLiteral("id")).toString(), error.errorString()));
    }
    database.rawUpdate(QStringLiteral("UPDATE reader_profiles SET json_settings = ? WHERE id = ?"),
                       {QString::fromLatin1(json.toBase64()), row.value(QStringLiteral("id"))});
  }
}

void drawPhotos(DatabaseInterface& database) {
  const DbRows avatars = database.rawQuery(
      QStringLiteral("SELECT user_id, background, skin, hair, clothing, long_hair FROM temp.avatars ORDER BY user_id"));
  for (const DbRow& avatar : avatars) {
    const DbValue userId = avatar.value(QStringLiteral("user_id"));
    if (database.rawQuery(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {userId}).isEmpty()) {
      fail(QStringLiteral("An avatar is listed for user %1, who does not exist").arg(userId.toString()));
    }
    database.rawInsert(QStringLiteral("INSERT INTO pictures (id, picture) VALUES (?, ?)"), {userId, drawAvatar(avatar)});
  }
}

// A site plan of the demo's head office, seen from above: the yard, the main building with its
// rooms, the warehouse, the car park and the roads between them, in the colours of a printed plan.
QByteArray drawSitePlan() {
  QImage image(1000, 700, QImage::Format_RGB32);
  image.fill(QColor(0xEE, 0xF2, 0xE6));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPen wall(QColor(0x47, 0x55, 0x69), 4);
  const auto block = [&painter, &wall](const QRectF& box, const QColor& fill) {
    painter.setPen(wall);
    painter.setBrush(fill);
    painter.drawRect(box);
  };
  // Lawns and trees.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xC8, 0xE6, 0xC0));
  painter.drawRect(QRectF(0, 0, 1000, 120));
  painter.drawRect(QRectF(0, 600, 240, 100));
  painter.setBrush(QColor(0x86, 0xB8, 0x7A));
  for (int x = 30; x < 1000; x += 90) painter.drawEllipse(QPointF(x, 60 + (x % 3) * 12), 18, 18);
  // Roads and the yard.
  painter.setBrush(QColor(0xCB, 0xD5, 0xE1));
  painter.drawRect(QRectF(0, 120, 1000, 40));
  painter.drawRect(QRectF(860, 160, 60, 540));
  painter.drawRect(QRectF(240, 560, 620, 40));
  painter.setPen(QPen(Qt::white, 3, Qt::DashLine));
  painter.drawLine(QPointF(0, 140), QPointF(1000, 140));
  painter.drawLine(QPointF(890, 160), QPointF(890, 700));
  // The main building and its rooms.
  block(QRectF(60, 200, 520, 330), QColor(0xF8, 0xFA, 0xFC));
  painter.setPen(QPen(QColor(0x94, 0xA3, 0xB8), 2));
  painter.drawLine(QPointF(240, 200), QPointF(240, 530));
  painter.drawLine(QPointF(420, 200), QPointF(420, 530));
  painter.drawLine(QPointF(60, 360), QPointF(240, 360));
  painter.drawLine(QPointF(420, 380), QPointF(580, 380));
  // The entrance and the lobby's desk.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xFD, 0xE6, 0x8A));
  painter.drawRect(QRectF(280, 520, 60, 14));
  painter.setBrush(QColor(0xA8, 0x8B, 0x6C));
  painter.drawRoundedRect(QRectF(285, 370, 50, 20), 4, 4);
  // The warehouse with its loading bays.
  block(QRectF(640, 200, 200, 300), QColor(0xE2, 0xE8, 0xF0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x64, 0x74, 0x8B));
  for (int y = 230; y < 480; y += 60) painter.drawRect(QRectF(836, y, 24, 36));
  // The car park.
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(QColor(0x9C, 0xA3, 0xAF));
  painter.drawRect(QRectF(260, 610, 580, 80));
  for (int x = 300; x < 840; x += 40) painter.drawLine(QPointF(x, 612), QPointF(x, 650));
  // The fence around the site.
  painter.setPen(QPen(QColor(0x33, 0x41, 0x55), 3, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(8, 8, 984, 684));
  painter.end();

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) fail(QStringLiteral("Cannot encode a site plan"));
  return bytes;
}

// The maps listed in temp.map_plans get the site plan, as Base64 text like the server's.
void drawSitePlans(DatabaseInterface& database) {
  const QByteArray plan = drawSitePlan();
  for (const DbRow& row : database.rawQuery(QStringLiteral("SELECT map_id FROM temp.map_plans"))) {
    if (database.rawUpdate(QStringLiteral("UPDATE maps SET ba_image = ? WHERE id = ?"),
                           {QString::fromLatin1(plan.toBase64()), row.value(QStringLiteral("map_id"))}) != 1) {
      fail(QStringLiteral("A site plan is listed for map %1, which does not exist")
               .arg(row.value(QStringLiteral("map_id")).toString()));
    }
  }
}

QCoro::Task<void> build(const QString& seedPath, const QString& assetPath) {
  const QString seed = readSeed(seedPath);
  if (!QDir().mkpath(QFileInfo(assetPath).absolutePath())) fail(QStringLiteral("Cannot create the folder of ") + assetPath);
  const QString building = assetPath + QStringLiteral(".building");
  DatabaseUtils::deleteDatabaseFiles(building);

  vane::MemorySecureStore store;
  {
    DatabaseFfi database(building, Conversion::base64toString(), false, store);
    co_await database.open(&TableHelper::createTables, {}, demo_mode_utils::dbParams());

    database.execute(QStringLiteral("CREATE TEMP TABLE build_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    database.rawInsert(QStringLiteral("INSERT INTO temp.build_settings (name, value) VALUES ('demo_reader_guid', ?)"),
                       {BuildSecrets::current().demoReaderGuid});
    database.execute(QStringLiteral("BEGIN"));
    database.execute(seed);
    encodeProfileSettings(database);
    drawPhotos(database);
    drawSitePlans(database);
    database.execute(QStringLiteral("COMMIT"));
    if (database.rawQuery(QStringLiteral("SELECT 1 FROM readers WHERE guid = ?"), {BuildSecrets::current().demoReaderGuid})
            .isEmpty()) {
      fail(QStringLiteral("The seed has no reader with the demo reader's GUID"));
    }

    // One self-contained, compact file: no log beside it, no free pages.
    database.execute(QStringLiteral("DROP TABLE temp.build_settings; DROP TABLE temp.avatars; DROP TABLE temp.map_plans"));
    database.rawQuery(QStringLiteral("PRAGMA journal_mode = DELETE"));
    database.execute(QStringLiteral("VACUUM"));
    const DbRows check = database.rawQuery(QStringLiteral("PRAGMA integrity_check"));
    if (check.size() != 1 || check.first().values().value(0).toString() != QLatin1String("ok")) {
      fail(QStringLiteral("The built database fails its integrity check"));
    }
    database.close();
  }
  // An asset like the others: enciphered, it holds nothing the program's users may not read.
  QFile::setPermissions(building, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ReadOther);
  if (std::rename(QFile::encodeName(building).constData(), QFile::encodeName(assetPath).constData()) != 0) {
    fail(QStringLiteral("Cannot move the built database into place: ") + QString::fromLocal8Bit(std::strerror(errno)));
  }
}

// The build, with what it threw kept in `failure`: QCoro's waitFor would never return from a
// task that throws.
QCoro::Task<void> buildCatching(QString seedPath, QString assetPath, std::exception_ptr& failure) {
  try {
    QCoro::Task<void> building = build(seedPath, assetPath);
    co_await std::move(building);
  } catch (...) {
    failure = std::current_exception();
  }
}

}  // namespace
}  // namespace ktr

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: keltrin_demo_database_builder <seed.sql> <ktr_demo_mode.db3>\n");
    return 2;
  }
  try {
    std::exception_ptr failure;
    QCoro::waitFor(ktr::buildCatching(arguments[1], arguments[2], failure));
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    ktr::DatabaseUtils::deleteDatabaseFiles(arguments[2] + QStringLiteral(".building"));
    std::fprintf(stderr, "keltrin_demo_database_builder: %s\n", error.what());
    return 1;
  }
  return 0;
}
