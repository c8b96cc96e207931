// The crash test's victim: opens a ChaCha20 database and commits numbered batches of rows until
// it is killed, reporting each batch once its commit has returned.
//
//   ktr_db_crash_helper <file> <password> <delete|wal> <rows per batch>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QString>

#include "ktr_server_sync/database/database_ffi.h"
#include "vane/secure_store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <file> <password> <delete|wal> <rows per batch>\n", argv[0]);
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const QString password = QString::fromUtf8(argv[2]);
  const bool wal = QString::fromLatin1(argv[3]) == QLatin1String("wal");
  const int rowsPerBatch = std::atoi(argv[4]);

  try {
    vane::MemorySecureStore store;
    ktr::DatabaseFfi db(path, password, false, store);
    db.openForTesting(ktr::CipherScheme::ChaCha20, 1, [](ktr::DatabaseInterface& database, int) {
      database.execute(
          QStringLiteral("CREATE TABLE entries(id INTEGER PRIMARY KEY, batch INTEGER NOT NULL, payload TEXT NOT NULL);"
                         "CREATE INDEX entries_batch ON entries(batch)"));
    });
    db.execute(wal ? QStringLiteral("PRAGMA journal_mode = WAL") : QStringLiteral("PRAGMA journal_mode = DELETE"));

    // Numbers continue after the batches an earlier, killed run left.
    qint64 batch = ktr::DatabaseInterface::firstIntValue(
                       db.rawQuery(QStringLiteral("SELECT COALESCE(MAX(batch), 0) FROM entries")))
                       .value_or(0);
    for (;;) {
      ++batch;
      auto statements = db.batch();
      for (int row = 0; row < rowsPerBatch; ++row) {
        statements->insert(
            QStringLiteral("entries"),
            {{QStringLiteral("batch"), batch},
             {QStringLiteral("payload"), QStringLiteral("batch %1 row %2 ").arg(batch).arg(row).repeated(4)}},
            ktr::DbConflictAlgorithm::replace);
      }
      statements->commit(false, true);
      std::printf("committed %lld\n", static_cast<long long>(batch));
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ktr_db_crash_helper: %s\n", error.what());
    return 1;
  }
}
