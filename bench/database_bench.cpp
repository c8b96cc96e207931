// What the page cipher costs on the two database paths that matter most: applying a synced
// table in one batch, and looking a badge up. Each figure is measured against a baseline in the
// same run: the same work on an unencrypted file.
//
//   keltrin_database_bench [rows=100000] [lookupRows=200000] [lookups=100000]

#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "ktr_server_sync/database/database_ffi.h"
#include "vane/secure_store.h"

namespace {

using Clock = std::chrono::steady_clock;
const QString kPassword = QStringLiteral("bench-password-0123456789abcdef0123456789abcdef0123456789abcd");

// Columns shaped like the users table: a key, names, a badge number that is looked up without
// regard to case, and a few integers and texts.
void createUsers(ktr::DatabaseInterface& db, int) {
  db.execute(QStringLiteral(
      "CREATE TABLE users (id INTEGER PRIMARY KEY, first_name TEXT, last_name TEXT, badge_no TEXT COLLATE NOCASE, "
      "facility_code INTEGER, email TEXT, department TEXT, last_zone INTEGER, picture_id INTEGER, updated_at TEXT)"));
  db.execute(QStringLiteral("CREATE INDEX users_badge_no ON users (badge_no)"));
}

std::unique_ptr<ktr::DatabaseFfi> openDatabase(const QString& path, const QString& password, vane::SecureStore& store) {
  auto db = std::make_unique<ktr::DatabaseFfi>(path, password, false, store);
  QCoro::waitFor(db->open(createUsers, {}, ktr::DbParams{QStringLiteral("bench.db3"), 1, QStringLiteral("bench")}));
  return db;
}

ktr::DbRow userRow(int i) {
  return {{QStringLiteral("id"), i},
          {QStringLiteral("first_name"), QStringLiteral("First%1").arg(i)},
          {QStringLiteral("last_name"), QStringLiteral("Lastname%1").arg(i)},
          {QStringLiteral("badge_no"), QStringLiteral("B%1").arg(i, 8, 16, QLatin1Char('0'))},
          {QStringLiteral("facility_code"), i % 256},
          {QStringLiteral("email"), QStringLiteral("person%1@example.com").arg(i)},
          {QStringLiteral("department"), QStringLiteral("Department %1").arg(i % 40)},
          {QStringLiteral("last_zone"), i % 17},
          {QStringLiteral("picture_id"), i},
          {QStringLiteral("updated_at"), QStringLiteral("2026-12-14 08:00:00")}};
}

// Rows per second of one batch of `rows` inserts, the best of three runs on fresh files.
double insertRate(const QString& folder, const QString& password, int rows, vane::SecureStore& store) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const QString path = folder + QStringLiteral("/insert-%1-%2.db3").arg(password.isEmpty() ? 0 : 1).arg(run);
    auto db = openDatabase(path, password, store);
    const auto start = Clock::now();
    auto batch = db->batch();
    for (int i = 1; i <= rows; ++i) batch->insert(QStringLiteral("users"), userRow(i), ktr::DbConflictAlgorithm::replace);
    batch->commit(false, true);
    const std::chrono::duration<double> seconds = Clock::now() - start;
    best = std::max(best, rows / seconds.count());
  }
  return best;
}

// Median time of one look-up of a badge number, in microseconds, typed in another case.
double medianLookupMicros(const QString& folder, const QString& password, int tableRows, int lookups,
                          vane::SecureStore& store) {
  const QString path = folder + QStringLiteral("/lookup-%1.db3").arg(password.isEmpty() ? 0 : 1);
  auto db = openDatabase(path, password, store);
  auto batch = db->batch();
  for (int i = 1; i <= tableRows; ++i) batch->insert(QStringLiteral("users"), userRow(i), ktr::DbConflictAlgorithm::replace);
  batch->commit(false, true);

  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(1, tableRows);
  std::vector<double> micros;
  micros.reserve(size_t(lookups));
  const QString sql = QStringLiteral("SELECT id, first_name, last_name FROM users WHERE badge_no = ? COLLATE NOCASE");
  for (int i = 0; i < lookups; ++i) {
    const QString badge = QStringLiteral("b%1").arg(pick(random), 8, 16, QLatin1Char('0')).toUpper().replace(u'B', u'b');
    const auto start = Clock::now();
    const auto rows = db->rawQuery(sql, {badge});
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (rows.size() != 1) {
      std::fprintf(stderr, "look-up of %s found %lld rows\n", qPrintable(badge), static_cast<long long>(rows.size()));
      std::exit(1);
    }
  }
  std::nth_element(micros.begin(), micros.begin() + lookups / 2, micros.end());
  return micros[size_t(lookups / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const auto argument = [&](int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; };
  const int rows = argument(1, 100000);
  const int lookupRows = argument(2, 200000);
  const int lookups = argument(3, 100000);

  QTemporaryDir folder;
  vane::MemorySecureStore store;

  const double plainRate = insertRate(folder.path(), {}, rows, store);
  const double cipherRate = insertRate(folder.path(), kPassword, rows, store);
  std::printf("batch insert of %d users rows: plaintext %.0f rows/s, ChaCha20 %.0f rows/s, cipher cost %.1f %%\n", rows,
              plainRate, cipherRate, (plainRate / cipherRate - 1) * 100);

  const double plainLookup = medianLookupMicros(folder.path(), {}, lookupRows, lookups, store);
  const double cipherLookup = medianLookupMicros(folder.path(), kPassword, lookupRows, lookups, store);
  std::printf("badge look-up, %d look-ups in %d rows: median plaintext %.2f us, ChaCha20 %.2f us (ratio %.2f)\n", lookups,
              lookupRows, plainLookup, cipherLookup, cipherLookup / plainLookup);
  return 0;
}
