/*
 * Decides from two version texts whether a table is applied, and writes its version row
 * afterwards. check weighs the local versions handed to the constructor against those in the
 * header text: nullopt lets the table through, while anything else is already its result. record
 * is for the time after the table has been applied, and what it stores becomes the local version
 * of a later pass.
 */
#include "ktr_server_sync/sync/sync_version_rules.h"

#include <QDateTime>

#include <utility>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/sync/sync_log.h"

namespace ktr {

namespace sync_headers {

// Breaks are dropped with nothing put in their place, so "&a=1\r\n&b=2" becomes "&a=1&b=2".
QString normalize(const QString& fileText) {
  QString text = fileText;
  text.remove(QLatin1Char('\r'));
  text.remove(QLatin1Char('\n'));
  return text;
}

// A number too large for int also gives 0. A negative one is returned as it is; applyArchive
// counts only values above 0 as more data.
int moreData(const QString& headers, const QString& key) {
  bool ok = false;
  const int count = ServerUtils::parseURL(headers, key).toInt(&ok);
  return ok ? count : 0;
}

QString serverVersion(const QString& headers, const QString& table) {
  return ServerUtils::parseURL(headers, table).remove(QLatin1Char('Z'));
}

}  // namespace sync_headers

namespace {

const QString kUsers = QStringLiteral("users");
const QString kUsersOffset = QStringLiteral("users_offset");

// SQLite binds a null QString as NULL; a version row holds text, the empty text at least.
QString text(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }

}  // namespace

SyncVersionRules::SyncVersionRules(QMap<QString, QString> localVersions, QString headers)
    : localVersions_(std::move(localVersions)), headers_(std::move(headers)) {}

std::optional<UpdateDBResult> SyncVersionRules::check(const QString& table) const {
  // A table without a version row reads as empty here, the same as one whose version was emptied.
  const QString local = localVersions_.value(table);
  const QString server = sync_headers::serverVersion(headers_, table);
  if (!local.isEmpty() && server.isEmpty()) return UpdateDBResult(QStringLiteral("Server Version Empty"), false, table);
  // Counts as a success although nothing is applied. Past this line the server's version is never
  // empty.
  if (local.isEmpty() && server.isEmpty()) return UpdateDBResult(QStringLiteral("Both Versions Empty"), true, table);
  if (checkOldVersion(local, server)) {
    DatabaseUtils::instance().setTableVersion(table, QStringLiteral(""));
    FileLogger::instance().log(QStringLiteral("Server Older than our version"));
    return UpdateDBResult(QStringLiteral("Server Older than our version"), false, table);
  }
  return std::nullopt;
}

// Emptying the version after a failure makes a later pass request the whole table again, rather
// than only what followed a version that was not fully applied.
void SyncVersionRules::record(const QString& table, bool success) const {
  auto& database = DatabaseUtils::instance();
  database.setTableVersion(table, text(success ? sync_headers::serverVersion(headers_, table) : QString()));
  if (table == kUsers) {
    // buildBody sends this row with the next request, so it has to move together with the users
    // version.
    database.setTableVersion(kUsersOffset, text(success ? ServerUtils::parseURL(headers_, kUsersOffset) : QString()));
  }
}

bool SyncVersionRules::checkOldVersion(const QString& localVersion, const QString& serverVersion) {
  const auto server = Conversion::parseIso8601(serverVersion);
  if (!server) {
    const QString error = QStringLiteral("the server version \"") + serverVersion +
                          QStringLiteral("\" is not an ISO 8601 date and time");
    qCWarning(lcSync).noquote() << QStringLiteral("Error caught: ") + error;
    FileLogger::instance().verboseException(error);
    return false;
  }
  std::optional<QDateTime> local;
  if (localVersion.isEmpty()) {
    // With no local version the comparison is against the start of 1970, so any later server
    // version lets the table be applied.
    local = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
  } else {
    QString error;
    local = Conversion::formatterStandard().parse(localVersion, Qt::LocalTime, &error);
    if (!local) {
      qCWarning(lcSync).noquote() << QStringLiteral("Error caught: ") + error;
      FileLogger::instance().verboseException(error);
      return false;
    }
  }
  // Strictly older: a server at 09:00 against a local 10:00 on the same day gives true, while
  // equal times give false and the table is applied.
  return *server < *local;
}

}  // namespace ktr
