// The two database paths that matter most, each against the engine itself in the same run:
//
// - Applying a synced table: rows of the real `badges` table, as the CSV parser hands them over
//   (one byte string a cell), written in committed batches of 1,000 rows through the database
//   layer, against a minimal C loop over the same SQLite3 Multiple Ciphers build with the same
//   settings (ChaCha20, WAL, synchronous=NORMAL, the application's page cache, INSERT OR
//   REPLACE, the same batches) and the same statement shape: the layer's bulk writer sends as
//   many rows a statement as the engine's 999 bound values allow, its batch of row maps one row
//   a statement, and each is set against the C loop that does the same. The paths take turns,
//   run by run, so load on the machine falls on all of them; and against the `sqlite3` tool's
//   .import into a plain file (Debian's engine, one transaction).
// - Looking a badge up: the validators' query by badge number on an encrypted file of badges,
//   users and badge types, through the layer and through a C loop with the same page cache,
//   median and p99 and their ratio, then the C loop again over a range of page cache sizes with
//   the cache memory each one used.
//
//   keltrin_database_bench [rows=100000] [runs=5] [badges=200000] [lookups=100000]

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::Clock;
using keltrin::bench::percentile;
using keltrin::bench::spread;

const QString kPassword = QStringLiteral("bench-password-0123456789abcdef0123456789abcdef0123456789abcd");
constexpr int kBatchRows = 1000;  // the table synchronisation commits this many rows at a time

// The validators' look-up of a badge holder by badge number (no partition selected).
const char* const kLookupSql =
    "SELECT users.id as user_id, users.start_date, users.end_date, badges.id as badge_id, badges.badge_no, "
    "badges.invalid, badges.badge_field_data_1, picture, first_name, last_name, gender, badge_types.visitor, "
    "badge_types.id as badge_type_id, badges.expiration_date, badges.activation_date, users.employee_no, start_date, "
    "end_date, users.created_locally, users.host_id as host_id, last_form_field_response, badges.pin, "
    "badges.pin_exempt FROM badges LEFT JOIN badge_types ON badges.badge_type_id = badge_types.id LEFT JOIN users ON "
    "badges.user_id = users.id WHERE users.id IS NOT NULL AND badges.badge_no = ? COLLATE NOCASE LIMIT 1";

[[noreturn]] void fail(const char* what, sqlite3* db = nullptr) {
  std::fprintf(stderr, "%s%s%s\n", what, db ? ": " : "", db ? sqlite3_errmsg(db) : "");
  std::exit(1);
}

// The synced columns of a table: all of them but deleted_at, in table order.
QStringList syncedColumns(const QString& table) {
  const std::optional<ktr::GenericTable> definition = ktr::TableHelper::makeTable(table);
  QStringList columns;
  for (const auto& column : definition->columns()) {
    if (column.name != QLatin1String("deleted_at")) columns << column.name;
  }
  return columns;
}

// Rows of one table as a CSV parser yields them: `columns.size()` cells a row, row after row.
struct Cells {
  QString table;
  QStringList columns;
  QList<QByteArray> cells;
  int rows() const { return int(cells.size() / columns.size()); }
};

QByteArray badgeNumber(int i) { return "B" + QByteArray::number(i, 16).rightJustified(8, '0'); }

Cells badgeCells(int rows, int users) {
  Cells data{QStringLiteral("badges"), syncedColumns(QStringLiteral("badges")), {}};
  data.cells.reserve(qsizetype(rows) * data.columns.size());
  for (int i = 1; i <= rows; ++i) {
    // id, user_id, badge_no, facility_code, badge_field_data_1, badge_type_id, pin, pin_exempt,
    // expiration_date, activation_date, invalid, created_locally
    data.cells << QByteArray::number(i) << QByteArray::number((i - 1) % users + 1) << badgeNumber(i)
               << QByteArray::number(i % 256) << "" << QByteArray::number(i % 5 + 1) << "" << "0"
               << "2027-12-31 00:00:00" << "2024-01-01 00:00:00" << "" << "0";
  }
  return data;
}

Cells userCells(int rows) {
  Cells data{QStringLiteral("users"), syncedColumns(QStringLiteral("users")), {}};
  for (int i = 1; i <= rows; ++i) {
    for (const QString& column : data.columns) {
      const QByteArray n = QByteArray::number(i);
      if (column == QLatin1String("id")) data.cells << n;
      else if (column == QLatin1String("first_name")) data.cells << "First" + n;
      else if (column == QLatin1String("last_name")) data.cells << "Lastname" + n;
      else if (column == QLatin1String("employee_no")) data.cells << "E" + n;
      else if (column == QLatin1String("email")) data.cells << "person" + n + "@example.com";
      else if (column.endsWith(QLatin1String("_date"))) data.cells << "2024-01-01 00:00:00";
      else if (column == QLatin1String("partition_id")) data.cells << "-1";
      else if (column.startsWith(QLatin1String("is_")) || column == QLatin1String("created_locally")) data.cells << "0";
      else data.cells << "";
    }
  }
  return data;
}

Cells badgeTypeCells() {
  Cells data{QStringLiteral("badge_types"), syncedColumns(QStringLiteral("badge_types")), {}};
  for (int i = 1; i <= 5; ++i) {
    data.cells << QByteArray::number(i) << "Type " + QByteArray::number(i) << "0" << "0" << (i == 5 ? "1" : "0") << "0";
  }
  return data;
}

// ---------------------------------------------------------------------------------------------
// The engine without the layer

struct Engine {
  sqlite3* db = nullptr;
  ~Engine() { sqlite3_close_v2(db); }
  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql, db);
  }
};

// Opens as the application does: keyed (ChaCha20 is the build's default cipher), WAL,
// synchronous=NORMAL; `cacheSize` is the cache_size PRAGMA's value (negative: KiB), 0 keeps the
// engine's default page cache.
std::unique_ptr<Engine> openEngine(const QString& path, const QString& password, int cacheSize = 0) {
  auto engine = std::make_unique<Engine>();
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &engine->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fail("open", engine->db);
  }
  if (!password.isEmpty()) {
    const QByteArray key = password.toUtf8();
    if (sqlite3_key_v2(engine->db, "main", key.constData(), int(key.size())) != SQLITE_OK) fail("key", engine->db);
  }
  engine->exec("PRAGMA journal_mode = WAL");
  engine->exec("PRAGMA synchronous = NORMAL");
  if (cacheSize != 0) engine->exec(QByteArray("PRAGMA cache_size = " + QByteArray::number(cacheSize)).constData());
  return engine;
}

QByteArray insertSql(const Cells& data) {
  QByteArray sql = "INSERT OR REPLACE INTO \"" + data.table.toUtf8() + "\" (";
  for (qsizetype c = 0; c < data.columns.size(); ++c) sql += (c ? ", \"" : "\"") + data.columns[c].toUtf8() + '"';
  sql += ") VALUES (";
  for (qsizetype c = 0; c < data.columns.size(); ++c) sql += c ? ", ?" : "?";
  return sql + ')';
}

// As many rows a statement as the engine's limit of 999 bound values allows, as the layer's bulk
// writer sends them.
int rowsPerBulkStatement(const Cells& data) { return std::max(1, 999 / int(data.columns.size())); }

// INSERT OR REPLACE of `rows` rows in one statement.
QByteArray insertSql(const Cells& data, int rows) {
  QByteArray sql = insertSql(data);
  const QByteArray group = sql.mid(sql.indexOf(") VALUES (") + 9);
  for (int row = 1; row < rows; ++row) sql += ", " + group;
  return sql;
}

sqlite3_stmt* prepare(const Engine& engine, const QByteArray& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(engine.db, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    fail("prepare", engine.db);
  }
  return statement;
}

// The minimal loop: prepared statements of `rowsPerStatement` rows (and one for the rest of a
// batch), each cell bound from its bytes, one transaction a batch.
void engineInsert(const Engine& engine, const Cells& data, int rowsPerStatement = 1) {
  sqlite3_stmt* full = prepare(engine, insertSql(data, rowsPerStatement));
  sqlite3_stmt* tail = nullptr;
  int tailRows = 0;
  const int columns = int(data.columns.size());
  const int rows = data.rows();
  for (int first = 0; first < rows; first += kBatchRows) {
    engine.exec("BEGIN");
    const int end = std::min(rows, first + kBatchRows);
    for (int row = first; row < end; row += rowsPerStatement) {
      const int count = std::min(rowsPerStatement, end - row);
      sqlite3_stmt* statement = full;
      if (count != rowsPerStatement) {
        if (count != tailRows) {
          sqlite3_finalize(tail);
          tail = prepare(engine, insertSql(data, count));
          tailRows = count;
        }
        statement = tail;
      }
      for (int r = 0; r < count; ++r) {
        for (int c = 0; c < columns; ++c) {
          const QByteArray& cell = data.cells[qsizetype(row + r) * columns + c];
          sqlite3_bind_text(statement, r * columns + c + 1, cell.constData(), int(cell.size()), SQLITE_STATIC);
        }
      }
      if (sqlite3_step(statement) != SQLITE_DONE) fail("insert", engine.db);
      sqlite3_reset(statement);
    }
    engine.exec("COMMIT");
  }
  sqlite3_finalize(tail);
  sqlite3_finalize(full);
}

// ---------------------------------------------------------------------------------------------
// Files

struct Bench {
  QTemporaryDir folder;
  vane::MemorySecureStore store;
  int fileNumber = 0;
  // The page cache the application's open gives a connection, which the C loop then uses too.
  int appCacheSize = 0;

  QString newPath() { return folder.filePath(QStringLiteral("db-%1.db3").arg(++fileNumber)); }

  // A new file with the application's whole schema, opened through the layer.
  std::unique_ptr<ktr::DatabaseFfi> createLayer(const QString& path, const QString& password, bool readOnly = false) {
    auto db = std::make_unique<ktr::DatabaseFfi>(path, password, readOnly, store);
    keltrin::testing::waitFor(db->open(&ktr::TableHelper::createTables, {},
                                       ktr::DbParams{QStringLiteral("bench.db3"), 19, QStringLiteral("bench")}));
    return db;
  }
};

// ---------------------------------------------------------------------------------------------
// Batch insert

using InsertPath = std::function<void(const QString& path, const Cells& data)>;

// Rows per second of writing `data` into a new file. `bareTable` drops the table's indexes first,
// which leaves the per-row cost of the path in sight.
double insertRate(Bench& bench, const Cells& data, const InsertPath& path, const QString& password, bool bareTable) {
  const QString file = bench.newPath();
  {
    auto db = bench.createLayer(file, password);
    bench.appCacheSize = int(ktr::DatabaseInterface::firstIntValue(db->rawQuery(QStringLiteral("PRAGMA cache_size"))).value_or(0));
    if (bareTable) {
      for (const ktr::DbRow& index : db->rawQuery(QStringLiteral(
               "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL"),
               {data.table})) {
        db->execute(QStringLiteral("DROP INDEX ") + ktr::quoteIdentifier(index.value(QStringLiteral("name")).toString()));
      }
    }
  }
  const auto start = Clock::now();
  path(file, data);
  const double seconds = keltrin::bench::millisSince(start) / 1000;
  QFile::remove(file);
  QFile::remove(file + QStringLiteral("-wal"));
  QFile::remove(file + QStringLiteral("-shm"));
  return data.rows() / seconds;
}

// The layer's ordinary batch: one insert of a row map per row, committed every 1,000 rows.
void layerBatchInsert(Bench& bench, const QString& path, const Cells& data, const QString& password,
                      const QList<ktr::DbRow>& rows) {
  auto db = std::make_unique<ktr::DatabaseFfi>(path, password, false, bench.store);
  keltrin::testing::waitFor(db->open({}, {}, ktr::DbParams{QStringLiteral("bench.db3"), 19, QStringLiteral("bench")}));
  for (qsizetype first = 0; first < rows.size(); first += kBatchRows) {
    auto batch = db->batch();
    for (qsizetype row = first; row < std::min(rows.size(), first + kBatchRows); ++row) {
      batch->insert(data.table, rows[row], ktr::DbConflictAlgorithm::replace);
    }
    batch->commit(false, true);
  }
}

// The layer's bulk path: one writer for the file, one call a slice of 1,000 rows.
void layerBulkInsert(Bench& bench, const QString& path, const Cells& data, const QString& password,
                     const QList<QList<QByteArray>>& slices) {
  auto db = std::make_unique<ktr::DatabaseFfi>(path, password, false, bench.store);
  keltrin::testing::waitFor(db->open({}, {}, ktr::DbParams{QStringLiteral("bench.db3"), 19, QStringLiteral("bench")}));
  const auto writer = db->bulkInsert(data.table, data.columns, ktr::DbConflictAlgorithm::replace);
  for (const QList<QByteArray>& slice : slices) writer->insertRows(slice);
}

QList<QList<QByteArray>> slices(const Cells& data) {
  QList<QList<QByteArray>> result;
  const qsizetype sliceCells = qsizetype(kBatchRows) * data.columns.size();
  for (qsizetype first = 0; first < data.cells.size(); first += sliceCells) result << data.cells.mid(first, sliceCells);
  return result;
}

QList<ktr::DbRow> rowMaps(const Cells& data) {
  QList<ktr::DbRow> rows;
  const qsizetype columns = data.columns.size();
  for (int row = 0; row < data.rows(); ++row) {
    ktr::DbRow map;
    for (qsizetype c = 0; c < columns; ++c) map.insert(data.columns[c], QString::fromUtf8(data.cells[row * columns + c]));
    rows << map;
  }
  return rows;
}

// Seconds of the sqlite3 tool importing `data` as CSV into a plain file in one transaction, the
// whole process timed; -1 when the tool is not installed.
std::vector<double> importRates(Bench& bench, const Cells& data, int runs) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
  if (tool.isEmpty()) return {};
  const QString csvPath = bench.folder.filePath(QStringLiteral("badges.csv"));
  {
    QFile csv(csvPath);
    if (!csv.open(QIODevice::WriteOnly)) fail("badges.csv");
    const qsizetype columns = data.columns.size();
    for (int row = 0; row < data.rows(); ++row) {
      QByteArray line;
      for (qsizetype c = 0; c < columns; ++c) line += (c ? "," : "") + data.cells[row * columns + c];
      csv.write(line + ",\n");  // deleted_at, the last column, stays empty
    }
  }
  const std::optional<ktr::GenericTable> definition = ktr::TableHelper::makeTable(data.table);
  QByteArray schema = ktr::TableHelper::buildTableStatement(*definition).toUtf8() + ";\n";
  for (const QString& index : ktr::TableHelper::getCreateHandheldIndexes()) {
    if (index.contains(QStringLiteral(" ON ") + data.table + QLatin1Char('('))) schema += index.toUtf8() + ";\n";
  }
  const auto runTool = [&](const QString& file, const QByteArray& script) {
    QProcess process;
    process.start(tool, {file});
    process.write(script);
    process.closeWriteChannel();
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      fail(QByteArray("sqlite3: " + process.readAllStandardError()).constData());
    }
  };
  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) {
    const QString file = bench.newPath();
    runTool(file, "PRAGMA journal_mode = WAL;\n" + schema);
    const auto start = Clock::now();
    runTool(file, "PRAGMA synchronous = NORMAL;\n.mode csv\n.import " + QFile::encodeName(csvPath) + " " +
                      data.table.toUtf8() + "\n");
    rates.push_back(data.rows() / (keltrin::bench::millisSince(start) / 1000));
  }
  return rates;
}

void printRates(const char* label, const std::vector<double>& rates, double baselineMedian = 0,
                const char* baseline = "") {
  const auto s = spread(rates);
  std::printf("  %-52s %9.0f %9.0f %9.0f rows/s", label, s.min, s.median, s.max);
  if (baselineMedian > 0) std::printf("   time / %s's %.2fx", baseline, baselineMedian / s.median);
  std::printf("\n");
}

// ---------------------------------------------------------------------------------------------
// Look-up

// A file of `badges` badges held by half as many users, with five badge types.
QString lookupFile(Bench& bench, const QString& password, int badges) {
  const QString path = bench.newPath();
  bench.createLayer(path, password).reset();
  const auto engine = openEngine(path, password);
  const int users = std::max(1, badges / 2);
  engineInsert(*engine, userCells(users));
  engineInsert(*engine, badgeTypeCells());
  engineInsert(*engine, badgeCells(badges, users));
  engine->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return path;
}

// Badge numbers picked at random and typed in lower case, as a reader may deliver them.
std::vector<QByteArray> lookupKeys(int badges, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(1, badges);
  std::vector<QByteArray> keys;
  keys.reserve(size_t(count));
  for (int i = 0; i < count; ++i) keys.push_back(badgeNumber(pick(random)).toLower());
  return keys;
}

struct LookupFigures {
  double median = 0;
  double p99 = 0;
  qint64 cacheBytes = -1;  // the connection's page cache after the run, where known
};

// Microseconds a look-up after a warm-up of as many look-ups (a reader runs for days: its cache
// is warm).
template <typename LookUp>
LookupFigures timeLookups(int badges, int lookups, LookUp&& lookUp) {
  for (const QByteArray& key : lookupKeys(badges, lookups, 7)) lookUp(key);
  std::vector<double> micros;
  micros.reserve(size_t(lookups));
  for (const QByteArray& key : lookupKeys(badges, lookups, 42)) {
    const auto start = Clock::now();
    lookUp(key);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return {percentile(micros, 0.5), percentile(micros, 0.99)};
}

LookupFigures engineLookups(const QString& path, const QString& password, int badges, int lookups, int cacheKiB) {
  const auto engine = openEngine(path, password, cacheKiB);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(engine->db, kLookupSql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    fail("prepare look-up", engine->db);
  }
  LookupFigures figures = timeLookups(badges, lookups, [&](const QByteArray& key) {
    sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_STATIC);
    int found = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // Every column read as the layer reads it, so both do the same work in the engine.
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        if (sqlite3_column_type(statement, c) == SQLITE_TEXT) sqlite3_column_text(statement, c);
      }
      ++found;
    }
    sqlite3_reset(statement);
    if (found != 1) fail(QByteArray("look-up of " + key + " missed").constData());
  });
  int used = 0;
  int highwater = 0;
  sqlite3_db_status(engine->db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  figures.cacheBytes = used;
  sqlite3_finalize(statement);
  return figures;
}

LookupFigures layerLookups(Bench& bench, const QString& path, const QString& password, int badges, int lookups) {
  // Reads go through the read-only handle, opened as the database owner opens it.
  ktr::DatabaseFfi db(path, password, true, bench.store);
  keltrin::testing::waitFor(db.open({}, {}, ktr::DbParams{QStringLiteral("bench.db3"), 19, QStringLiteral("bench")}));
  const QString sql = QString::fromLatin1(kLookupSql);
  return timeLookups(badges, lookups, [&](const QByteArray& key) {
    if (db.rawQuery(sql, {QString::fromLatin1(key)}).size() != 1) fail(QByteArray("look-up of " + key + " missed").constData());
  });
}

void printLookup(const char* label, const LookupFigures& figures, const LookupFigures* baseline = nullptr) {
  std::printf("  %-52s median %6.2f us   p99 %7.2f us", label, figures.median, figures.p99);
  if (figures.cacheBytes >= 0) std::printf("   page cache %6.1f MiB", double(figures.cacheBytes) / (1 << 20));
  if (baseline) {
    std::printf("   / C loop: median %.2fx, p99 %.2fx", figures.median / baseline->median, figures.p99 / baseline->p99);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("keltrin.*.info=false"));
  const auto argument = [&](int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; };
  const int rows = argument(1, 100000);
  const int runs = argument(2, 5);
  const int badges = argument(3, 200000);
  const int lookups = argument(4, 100000);

  Bench bench;
  const Cells data = badgeCells(rows, std::max(1, rows / 2));
  const QList<ktr::DbRow> maps = rowMaps(data);

  const QList<QList<QByteArray>> sliced = slices(data);
  const int bulkRows = rowsPerBulkStatement(data);
  for (const bool bareTable : {false, true}) {
    std::printf("batch insert of %d badges rows (%lld columns) in slices of %d, %s, %d runs taking turns:%*s min    median       max\n",
                rows, static_cast<long long>(data.columns.size()), kBatchRows,
                bareTable ? "table without its indexes" : "the real table and its indexes", runs, bareTable ? 2 : 0, "");
    const std::vector<std::pair<const char*, InsertPath>> paths{
        {"C loop, ChaCha20, rows a statement as the bulk writer",
         [&](const QString& path, const Cells& cells) {
           engineInsert(*openEngine(path, kPassword, bench.appCacheSize), cells, bulkRows);
         }},
        {"layer bulk insert, ChaCha20",
         [&](const QString& path, const Cells& cells) { layerBulkInsert(bench, path, cells, kPassword, sliced); }},
        {"C loop, ChaCha20, one row a statement",
         [&](const QString& path, const Cells& cells) { engineInsert(*openEngine(path, kPassword, bench.appCacheSize), cells); }},
        {"layer row maps, one row a statement, ChaCha20",
         [&](const QString& path, const Cells& cells) { layerBatchInsert(bench, path, cells, kPassword, maps); }},
        {"C loop, plain, rows a statement as the bulk writer",
         [&](const QString& path, const Cells& cells) { engineInsert(*openEngine(path, {}, bench.appCacheSize), cells, bulkRows); }},
    };
    std::vector<std::vector<double>> rates(paths.size());
    for (int run = 0; run < runs; ++run) {
      for (size_t p = 0; p < paths.size(); ++p) {
        rates[p].push_back(insertRate(bench, data, paths[p].second, p == 4 ? QString() : kPassword, bareTable));
      }
    }
    const double bulkBaseline = spread(rates[0]).median;
    const double rowBaseline = spread(rates[2]).median;
    printRates("C loop, ChaCha20, bulk shape (baseline)", rates[0]);
    printRates(paths[1].first, rates[1], bulkBaseline, "baseline");
    printRates("C loop, ChaCha20, one row a statement (baseline)", rates[2]);
    printRates(paths[3].first, rates[3], rowBaseline, "baseline");
    printRates("C loop, plain, bulk shape", rates[4], bulkBaseline, "ChaCha20 C loop");
  }
  std::printf("the same rows into a plain file of the real table by the sqlite3 tool, %d runs:\n", runs);
  const auto imported = importRates(bench, data, runs);
  if (imported.empty()) {
    std::printf("  sqlite3 .import: the sqlite3 tool is not installed\n");
  } else {
    printRates("sqlite3 tool .import, plain, one transaction", imported);
  }

  std::printf("badge look-up, %d look-ups at random in %d badges of %d users (warm cache):\n", lookups, badges,
              std::max(1, badges / 2));
  const QString cipherFile = lookupFile(bench, kPassword, badges);
  const QString plainFile = lookupFile(bench, {}, badges);
  std::printf("  file sizes: ChaCha20 %.1f MiB, plain %.1f MiB\n", double(QFile(cipherFile).size()) / (1 << 20),
              double(QFile(plainFile).size()) / (1 << 20));
  // The layer and the C loop with the application's page cache, taking turns.
  const LookupFigures cipherEngine = engineLookups(cipherFile, kPassword, badges, lookups, bench.appCacheSize);
  const LookupFigures cipherLayer = layerLookups(bench, cipherFile, kPassword, badges, lookups);
  const LookupFigures plainEngine = engineLookups(plainFile, {}, badges, lookups, bench.appCacheSize);
  const LookupFigures plainLayer = layerLookups(bench, plainFile, {}, badges, lookups);
  printLookup("C loop, ChaCha20, the application's cache (baseline)", cipherEngine);
  printLookup("layer, ChaCha20, as opened by the application", cipherLayer, &cipherEngine);
  printLookup("C loop, plain, the application's cache (baseline)", plainEngine);
  printLookup("layer, plain, as opened by the application", plainLayer, &plainEngine);
  printLookup("C loop, ChaCha20, engine's default cache", engineLookups(cipherFile, kPassword, badges, lookups, 0));
  printLookup("C loop, plain, engine's default cache", engineLookups(plainFile, {}, badges, lookups, 0));
  for (const int mib : {2, 4, 8, 16, 32, 64}) {
    const QByteArray label = "C loop, ChaCha20, cache_size " + QByteArray::number(mib) + " MiB";
    printLookup(label.constData(), engineLookups(cipherFile, kPassword, badges, lookups, -mib * 1024));
  }
  return 0;
}
