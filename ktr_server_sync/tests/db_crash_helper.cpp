// The crash tests' victim.
//
//   ktr_db_crash_helper <file> <password> <delete|wal|wal-worker> <rows per batch>
//     opens a ChaCha20 database and commits numbered batches of rows until it is killed,
//     reporting each batch once its commit has returned. "wal-worker": WAL mode, the log copied
//     into the file by a worker thread every few batches.
//   ktr_db_crash_helper <file> <password> migrate [largest file size in bytes]
//     opens the file as the reader opens its main database, migrating its cipher, and reports
//     "opened". With a size, no file may grow beyond it: a write past it fails as on a full disk.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QCoreApplication>
#include <QString>

#include "ktr_server_sync/database/database_ffi.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

int migrate(const QString& path, const QString& password) {
  vane::MemorySecureStore store;
  ktr::DatabaseFfi db(path, password, false, store);
  const ktr::DbParams params{path, 19, QStringLiteral("db_password")};
  keltrin::testing::waitFor(db.open({}, {}, params));
  std::printf("opened\n");
  std::fflush(stdout);
  return 0;
}

int commitUntilKilled(const QString& path, const QString& password, bool wal, bool workerCheckpoints,
                      int rowsPerBatch) {
  vane::MemorySecureStore store;
  ktr::DatabaseFfi db(path, password, false, store);
  db.openForTesting(ktr::CipherScheme::ChaCha20, 1, [](ktr::DatabaseInterface& database, int) {
    database.execute(
        QStringLiteral("CREATE TABLE entries(id INTEGER PRIMARY KEY, batch INTEGER NOT NULL, payload TEXT NOT NULL);"
                       "CREATE INDEX entries_batch ON entries(batch)"));
  });
  db.execute(wal ? QStringLiteral("PRAGMA journal_mode = WAL") : QStringLiteral("PRAGMA journal_mode = DELETE"));
  if (workerCheckpoints) {
    db.execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    db.checkpointOnWorker({.workerPages = 100, .ownPages = 2000});
  }

  // Numbers continue after the batches an earlier, killed run left.
  qint64 batch =
      ktr::DatabaseInterface::firstIntValue(db.rawQuery(QStringLiteral("SELECT COALESCE(MAX(batch), 0) FROM entries")))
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
}

}  // namespace

int main(int argc, char** argv) {
  const bool migrating = argc >= 4 && QString::fromLatin1(argv[3]) == QLatin1String("migrate");
  if (!(migrating ? argc == 4 || argc == 5 : argc == 5)) {
    std::fprintf(stderr, "usage: %s <file> <password> <delete|wal|wal-worker> <rows per batch>\n", argv[0]);
    std::fprintf(stderr, "       %s <file> <password> migrate [largest file size in bytes]\n", argv[0]);
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const QString password = QString::fromUtf8(argv[2]);

  try {
    if (!migrating) {
      const QString journal = QString::fromLatin1(argv[3]);
      const bool worker = journal == QLatin1String("wal-worker");
      return commitUntilKilled(path, password, worker || journal == QLatin1String("wal"), worker, std::atoi(argv[4]));
    }
    if (argc == 5) {
      // The failed write is reported as an error rather than ending the process.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
      const rlimit fileSize{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
        std::perror("setrlimit");
        return 2;
      }
    }
    QCoreApplication app(argc, argv);
    return migrate(path, password);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ktr_db_crash_helper: %s\n", error.what());
    return 1;
  }
}
