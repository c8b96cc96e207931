/*
 * Owns the process's two handles on the main database and the table helpers that run through them.
 * A load finds the path, fetches the password, opens the read-write handle and then tries a
 * read-only one; each of these steps may suspend, so generation_ is compared afterwards to notice
 * that newer state has taken over. setCollaborators has to run before a load, because the secure
 * store that holds the password comes from there. Reading helpers turn a failed query into an
 * empty or zero answer, while server(), readServer() and the writes throw.
 */
#include "ktr_server_sync/database/database_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ktr_server_sync/database/database_log.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/helpers/private_permissions.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

// 1 << 20 is 1,048,576 bytes, so a copy holds about one mebibyte at a time however large the
// database is.
constexpr qint64 kCopyChunkBytes = 1 << 20;

}  // namespace

// Built on the first call and kept until the process ends, which lets the coroutines and the
// deferred lambda below hold `this` across suspensions.
DatabaseUtils& DatabaseUtils::instance() {
  static DatabaseUtils owner;
  return owner;
}

// Replaces the whole set, so a call without a secure store drops the previous one. The schema
// default is filled in here, not at open time, which is why a reset has to be followed by another
// call before load.
void DatabaseUtils::setCollaborators(Collaborators collaborators) {
  collaborators_ = std::move(collaborators);
  if (!collaborators_.createSchema) collaborators_.createSchema = &TableHelper::createTables;
}

void DatabaseUtils::reset() {
  // Raised first, so that a load or read-only open still suspended sees another number when it
  // resumes and drops its handle. The handles were constructed with the secure store, so they go
  // before collaborators_ releases it.
  ++generation_;
  readOnlyDb_.reset();
  mainDb_.reset();
  onUpgradeDb_ = {};
  collaborators_ = {};
}

// Throws logic_error because an absent store means setCollaborators was not called with one, or
// reset() has cleared it. The reference does not prolong the store's life.
vane::SecureStore& DatabaseUtils::secureStore() const {
  if (!collaborators_.secureStore) throw std::logic_error("The database owner has no secure store.");
  return *collaborators_.secureStore;
}

QString DatabaseUtils::dataFolder() {
  // Machine-wide when the deployment names a program-data folder; otherwise the user's own.
  QString base = qEnvironmentVariable("ProgramData");
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString folder = QDir(base).filePath(QStringLiteral("Keltrin"));
  // mkpath creates with the process's default mode, hence the explicit permissions, set only on a
  // folder made here. If creation fails the path is still returned, and the failure surfaces when
  // a file in it is opened.
  if (!QFileInfo(folder).isDir() && QDir().mkpath(folder)) QFile::setPermissions(folder, kPrivateFolder);
  // The folder holds the database and, during a migration, its backup: nobody else may read
  // it, also when an earlier build or an installer made it with a wider mode. A folder made
  // read-only stays so.
  narrowToOwner(folder, true);
  return folder;
}

// Creates the folder as a side effect, through dataFolder().
QString DatabaseUtils::getSafeDbPath(const QString& fileName) { return QDir(dataFolder()).filePath(fileName); }

void DatabaseUtils::narrowToOwner(const QString& path, bool folder) {
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  // lstat looks at a link itself and not at its target, so a link fails the type test below and
  // its target keeps its mode.
  if (::lstat(name.constData(), &status) != 0 || status.st_uid != ::geteuid()) return;
  if ((status.st_mode & S_IFMT) != (folder ? S_IFDIR : S_IFREG)) return;
  // Masking with 07700 clears only group and other bits: 0755 becomes 0700, 0644 becomes 0600 and
  // 0555 becomes 0500. A mode such as 0500 has none of the 077 bits and needs no chmod.
  if ((status.st_mode & 077) != 0) ::chmod(name.constData(), status.st_mode & 07700);
}

void DatabaseUtils::deleteDatabaseFiles(const QString& path) {
  // The empty suffix stands for the database file itself. Handles on it must be closed beforehand,
  // as clearDatabase does.
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal"),
                                QStringLiteral(".cipher_backup"), QStringLiteral(".cipher_restore")}) {
    QFile::remove(path + suffix);
  }
}

// `from` and `to` must differ, since `to` is removed before the source is even opened. When the
// result is not empty, a partial `to` may remain and must not be used.
QString DatabaseUtils::copyFileDurably(const QString& from, const QString& to) {
  QFile::remove(to);
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) return source.errorString();
  QFile target(to);
  // NewOnly refuses a file that has appeared since the removal, and passing the permissions to
  // open gives the file its private mode from creation instead of narrowing it later.
  if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) return target.errorString();
  for (;;) {
    const QByteArray chunk = source.read(kCopyChunkBytes);
    // An empty chunk means either the end of the file or a read error; the check of source.error()
    // after the loop tells them apart.
    if (chunk.isEmpty()) break;
    if (target.write(chunk) != chunk.size()) return target.errorString();
  }
  if (source.error() != QFileDevice::NoError) return source.errorString();
  // flush hands Qt's buffer to the system and fsync then forces it to the disk. In the other
  // order, bytes still in the buffer would miss the sync.
  if (!target.flush()) return target.errorString();
  if (::fsync(target.handle()) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  return {};
}

// True for a regular file or a link to one, false for a folder.
bool DatabaseUtils::databaseExists(const QString& path) {
  try {
    return QFileInfo(path).isFile();
  } catch (...) {
    return false;
  }
}

QCoro::Task<QString> DatabaseUtils::databasePassword(const DbParams& params, const QString& path) {
  // A cipher migration cut short can leave only its backup, which the open restores: it holds the
  // data under the stored password as much as the file does.
  const bool dataExists = QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".cipher_backup"));
  // dataExists decides what a missing password means: with data present retrievePassword throws,
  // without data it makes and stores a new one.
  co_return co_await retrievePassword(secureStore(), params.passwordKey, dataExists);
}

// Returns the handle instead of assigning mainDb_, so that load can first check whether it has
// been superseded. `params` is a reference kept across suspensions: the caller must await this
// task while its own copy lives.
QCoro::Task<std::unique_ptr<DatabaseFfi>> DatabaseUtils::openMainDatabase(const DbParams& params) {
  const QString path = getSafeDbPath(params.fileName);
  const QString password = co_await databasePassword(params, path);
  auto database = std::make_unique<DatabaseFfi>(path, password, false, secureStore());
  co_await database->open(
      collaborators_.createSchema,
      [this](DatabaseInterface& db, int oldVersion, int newVersion) {
        // The hook is looked up when the upgrade runs, so the reopening in clearDatabase uses the
        // one the last load stored. An unset hook is skipped.
        if (onUpgradeDb_) onUpgradeDb_(db, oldVersion, newVersion);
      },
      params);
  // The UI thread commits through this handle: the copies of its log into the file must not
  // hold that thread for a frame or more.
  database->checkpointOnWorker();
  co_return database;
}

// Takes `params` by value because a deferred run can start after load has returned. The generation
// is checked on entry and after each suspension, so a late result never replaces newer state.
QCoro::Task<void> DatabaseUtils::openReadOnlyDatabase(DbParams params, quint64 generation) {
  if (generation != generation_) co_return;
  try {
    const QString path = getSafeDbPath(params.fileName);
    const QString password = co_await databasePassword(params, path);
    if (generation != generation_) co_return;
    auto database = std::make_unique<DatabaseFfi>(path, password, true, secureStore());
    // Both hooks do nothing: the schema was created or upgraded when the read-write handle opened,
    // and a read-only handle could not write it.
    co_await database->open([](DatabaseInterface&, int) {}, [](DatabaseInterface&, int, int) {}, params);
    if (generation != generation_) co_return;
    readOnlyDb_ = std::move(database);
  } catch (const std::exception& error) {
    qCWarning(lcDatabase).noquote() << "Failed to open read-only database: " + QString::fromUtf8(error.what());
    // A superseded open that fails must leave the read-only handle of the newer generation alone.
    if (generation == generation_) readOnlyDb_.reset();
  }
}

QCoro::Task<void> DatabaseUtils::load(DbParams params, UpgradeHook onUpgrade) {
  // The open waits for the key derivation on a worker: a reset or another load meanwhile
  // supersedes this one, whose handle then closes unused instead of replacing the newer state.
  const quint64 generation = ++generation_;
  onUpgradeDb_ = std::move(onUpgrade);
  auto database = co_await openMainDatabase(params);
  if (generation != generation_) co_return;
  // The old read-only handle goes before the main one is replaced, so reads cannot reach the
  // previous database once the new one is in place. If the open above throws, both earlier handles
  // stay.
  readOnlyDb_.reset();
  mainDb_ = std::move(database);
  if (databaseExists(mainDb_->path())) qCInfo(lcDatabase).noquote() << "mainDBExists at " + mainDb_->path();
  // A QCoro task starts when called and carries on after its Task object is destroyed, so the
  // local `opening` may end with the lambda.
  if (const auto& defer = collaborators_.deferReadOnlyOpen) {
    // Nobody awaits the later open; a failure is printed and leaves reads on the main handle.
    defer([this, params, generation] { QCoro::Task<void> opening = openReadOnlyDatabase(params, generation); });
    co_return;
  }
  co_await openReadOnlyDatabase(params, generation);
}

bool DatabaseUtils::isDatabaseInitialized() const {
  if (mainDb_) return true;
  qCWarning(lcDatabase).noquote() << QStringLiteral("Database has not been initialized.");
  return false;
}

// The reference lasts until a load, clearDatabase or reset replaces mainDb_; ask again after a
// suspension instead of keeping it.
DatabaseInterface& DatabaseUtils::server() {
  if (!isDatabaseInitialized()) throw DatabaseNotInitialized();
  return *mainDb_;
}

DatabaseInterface& DatabaseUtils::readServer() {
  if (!isDatabaseInitialized()) throw DatabaseNotInitialized();
  if (readOnlyDb_ && readOnlyDb_->isOpen()) return *readOnlyDb_;
  return *mainDb_;
}

DatabaseFfi::SiblingSpec DatabaseUtils::workerConnectionSpec() {
  if (!isDatabaseInitialized()) throw DatabaseNotInitialized();
  return mainDb_->siblingSpec();
}

qint64 DatabaseUtils::create(const QString& table, const DbRow& values) { return server().insert(table, values); }

QCoro::Task<void> DatabaseUtils::markCurrentCipher(QString path) { co_await markCipherMigrated(secureStore(), path); }

std::unique_ptr<DatabaseFfi> DatabaseUtils::createDatabaseInstance(const QString& path, const QString& password) {
  return std::make_unique<DatabaseFfi>(path, password, false, secureStore());
}

QCoro::Task<void> DatabaseUtils::clearDatabase(DbParams params) {
  if (!isDatabaseInitialized()) throw DatabaseNotInitialized();
  // Makes a read-only open still under way drop its handle, which would otherwise belong to the
  // deleted file.
  ++generation_;
  mainDb_->close();
  if (readOnlyDb_) {
    readOnlyDb_->close();
    readOnlyDb_.reset();
  }
  const QString path = getSafeDbPath(params.fileName);
  deleteDatabaseFiles(path);
  // deleteDatabaseFiles reports no failures, so this check is what reveals a file that could not
  // be removed.
  qCInfo(lcDatabase).noquote() << (QFileInfo::exists(path) ? QStringLiteral("Main Database Still exists after deletion")
                                                           : QStringLiteral("Main Database deleted"));
  qCInfo(lcDatabase).noquote() << QStringLiteral("Recreating main db");
  // Until the new file is open, the owner keeps its closed handle: uses fail with the engine's error.
  auto database = co_await openMainDatabase(params);
  mainDb_ = std::move(database);
  // Opened directly, without deferReadOnlyOpen. The argument is the raised number, so it matches
  // generation_ on entry.
  co_await openReadOnlyDatabase(params, ++generation_);
}

// Throws when the database is not loaded or the insert fails, unlike the getters below, which
// answer with nothing.
void DatabaseUtils::setTableVersion(const QString& name, const QString& version) {
  server().rawInsert(QStringLiteral("INSERT OR REPLACE INTO versions (name, version) VALUES (?, ?)"), {name, version});
}

// An empty answer can mean no row, an unloaded database or a failed query; the three are not
// distinguished.
QString DatabaseUtils::getTableVersion(const QString& name) {
  if (!isDatabaseInitialized()) return {};
  try {
    const DbRows rows = server().query(QStringLiteral("versions"),
                                       {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("version")},
                                       QStringLiteral("name = ?"), {name});
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("version")).toString();
  } catch (const std::exception&) {
    return {};
  }
}

QString DatabaseUtils::getAllTableVersions() {
  if (!isDatabaseInitialized()) return {};
  try {
    QString versions;
    for (const DbRow& row : server().rawQuery(QStringLiteral("SELECT name, version FROM versions"))) {
      // The ampersand precedes each pair, the first included: rows items 3 and units 7 give
      // "&items=3&units=7".
      versions += QLatin1Char('&') + row.value(QStringLiteral("name")).toString() + QLatin1Char('=') +
                  row.value(QStringLiteral("version")).toString();
    }
    return versions;
  } catch (const std::exception&) {
    return {};
  }
}

// Sorted by name, not in row order; if a name occurs twice, the later row wins.
QMap<QString, QString> DatabaseUtils::getAllTableVersionsMap() {
  QMap<QString, QString> versions;
  if (!isDatabaseInitialized()) return versions;
  try {
    for (const DbRow& row : server().rawQuery(QStringLiteral("SELECT name, version FROM versions"))) {
      versions.insert(row.value(QStringLiteral("name")).toString(), row.value(QStringLiteral("version")).toString());
    }
  } catch (const std::exception&) {
  }
  return versions;
}

ColumnMap DatabaseUtils::getHashMapForCSV(const QString& table) {
  ColumnMap columns;
  // The name comes from a server file: it reaches SQL only as the quoted name of a table of the
  // schema that exists in the file.
  if (!TableHelper::isKnownTable(table) || !doesTableExist(table)) return columns;
  try {
    // SQLite binds parameters only for values, not for a table name, so the name is checked above
    // and quoted here.
    for (const DbRow& row : server().rawQuery(QStringLiteral("PRAGMA table_info(") + quoteIdentifier(table) + u')')) {
      const QString name = row.value(QStringLiteral("name")).toString();
      // Left out so that an import cannot fill this column: selectCsvColumns ignores headers that
      // are not in the map.
      if (name == QStringLiteral("deleted_at")) continue;
      const QString key = name.toLower();
      const bool known = std::any_of(columns.cbegin(), columns.cend(), [&](const auto& entry) { return entry.first == key; });
      if (!known) columns.append({key, row.value(QStringLiteral("type")).toString()});
    }
  } catch (const std::exception&) {
  }
  return columns;
}

CsvColumns DatabaseUtils::selectCsvColumns(const ColumnMap& columns, const HeaderMap& header) {
  CsvColumns selected;
  // Names are compared exactly, so the header must already be lower-cased like the column map.
  // With columns id and name, the header 0 id, 1 foo, 2 name, 3 id selects id and name with cell
  // positions 0 and 2.
  for (const auto& [index, name] : header) {
    const bool known = std::any_of(columns.cbegin(), columns.cend(), [&](const auto& entry) { return entry.first == name; });
    if (!known || index < 0 || selected.columns.contains(name)) continue;
    selected.columns << name;
    selected.cellIndexes << index;
  }
  return selected;
}

DbRow DatabaseUtils::insertOrUpdateGenericRecordForBatch(const ColumnMap& columns, const HeaderMap& header,
                                                         const QStringList& cells) {
  const CsvColumns selected = selectCsvColumns(columns, header);
  DbRow row;
  // The two lists run in parallel. With positions 0 and 2, a line of two cells fills only the
  // first column, since 2 < 2 fails.
  for (qsizetype i = 0; i < selected.columns.size(); ++i) {
    // A short line leaves its missing columns to their defaults rather than inventing values.
    if (selected.cellIndexes[i] < cells.size()) row.insert(selected.columns[i], cells.at(selected.cellIndexes[i]));
  }
  return row;
}

void DatabaseUtils::insertOrUpdatePictureToBatch(BatchInterface& batch, const QString& id, const QByteArray& bytes,
                                                 const QString& table) {
  bool isInteger = false;
  const qint64 numericId = id.toLongLong(&isInteger);
  if (!isInteger) {
    qCWarning(lcDatabase).noquote() << "Warning: Could not parse record ID: " + id;
    // The picture tables key their rows by an integer id: this row would make SQLite refuse the
    // whole batch, and every other picture in it would be lost with it.
    return;
  }
  DbRow row;
  // The image column's name depends on the table, and the two item tables also repeat the record's
  // number in a reference column.
  row.insert(table == QStringLiteral("maps_pictures") ? QStringLiteral("ba_image") : QStringLiteral("picture"), bytes);
  if (table == QStringLiteral("item_pictures")) row.insert(QStringLiteral("item_id"), numericId);
  if (table == QStringLiteral("catalog_item_pictures")) row.insert(QStringLiteral("catalog_item_id"), numericId);
  row.insert(QStringLiteral("id"), id);
  // With replace, a picture sent again takes the place of the row that has the same id.
  batch.insert(table, row, DbConflictAlgorithm::replace);
}

int DatabaseUtils::getCount(const QString& table) {
  // The name is concatenated into the SQL, so only known tables get that far. doesTableExist also
  // answers false before a load, which makes the count 0.
  if (!TableHelper::isKnownTable(table) || !doesTableExist(table)) return 0;
  try {
    const auto count = DatabaseInterface::firstIntValue(
        server().rawQuery(QStringLiteral("SELECT COUNT(*) FROM ") + quoteIdentifier(table)));
    return int(count.value_or(0));
  } catch (const std::exception&) {
    return 0;
  }
}

bool DatabaseUtils::hasRows(const QString& table) {
  if (!TableHelper::isKnownTable(table) || !doesTableExist(table)) return false;
  try {
    const auto exists = DatabaseInterface::firstIntValue(
        server().rawQuery(QStringLiteral("SELECT EXISTS (SELECT 1 FROM ") + quoteIdentifier(table) + u')'));
    return exists.value_or(0) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The name is bound as a value and compared with case, although SQLite itself ignores case in
// table names. Views do not count.
bool DatabaseUtils::doesTableExist(const QString& table) {
  if (!isDatabaseInitialized()) return false;
  try {
    return !server()
                .rawQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name = ?"), {table})
                .isEmpty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ktr
