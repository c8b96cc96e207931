// What applying the server's tables costs, against the engine's own tool in the same run, and
// what a synchronisation costs the UI thread.
//
// 1. Apply rate: a users file of `rows` rows in the server's dialect (protected cells, coded
//    commas and line breaks, "true"/"false") applied through the table synchronisation's real
//    path (the worker thread's own connection, slices of 5,000 lines, 1,000 rows a committed
//    transaction) into a new ChaCha20-enciphered database of the full schema, against the
//    `sqlite3` shell built on the program's own engine (keltrin_engine_shell) importing the same
//    rows as plain CSV with .import, in one transaction, into a file with the same table and
//    indexes and the program's connection settings: ChaCha20 with the engine's key derivation
//    from a key of the bench's own, WAL, synchronous NORMAL, the same page cache. That file is
//    then opened the way the program opens its database, which fails unless the settings match.
//    Beside it, for reference, Debian's own `sqlite3` tool importing into a plain file (its older
//    engine, no cipher). Rows per second of each, the ratios, and whether the sync path reaches
//    kGoal of the engine's tool.
// 2. UI stall: a whole synchronisation of `people` people (users, badges, groups and their
//    pictures) from the simulator running as a process of its own into a new database, while a
//    5 ms timer on the UI thread records how late each of its ticks comes; against the same
//    timer on an idle event loop for as long. The longest and the 99th percentile lateness.
//
//   keltrin_sync_apply_bench [rows=1000000] [runs=3] [people=200000]
//
// The engine's shell is built only when asked for: `cmake --build <dir> --target
// keltrin_engine_shell` (`make bench` does).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/sync_bench_support.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/sync/sync_data_applier.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::spread;

// The sync path's rate against the engine's own tool that the goal asks for.
constexpr double kGoal = 0.8;
// One frame at 60 Hz: the longest the UI thread may stall during a synchronisation.
constexpr double kUiStallGoalMs = 16;
// Not a secret: a key of the bench's own for its throw-away files.
const QByteArray kBenchKey = "sync-apply-bench-key";


template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

// CPU seconds (user and system) so far of this process (RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN): beside the rates, what a loaded machine does not change.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void fail(const QString& what) {
  std::fprintf(stderr, "%s\n", qPrintable(what));
  std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// The users file, twice

const QList<QByteArray> kFirstNames = {"Ada", "Bruno", "Chiara", "Dmitri", "Elif", "Farah", "Gustav", "Hana",
                                       "Ivo", "José", "Kaito", "Lena", "Mateo", "Noor", "Oskar", "Priya"};
const QList<QByteArray> kLastNames = {"Abbott",   "Brennan, Jr.", "Castellanos", "Dąbrowski", "Eriksen",  "O'Farrell",
                                      "Grünwald", "Haddad",       "Ishikawa",    "Jovanović", "Kowalczyk", "Lindqvist",
                                      "Mbeki",    "Nakamura",     "\"Okafor\"",  "Petrov"};

// The server's columns of a users row, and its values as the server means them.
const QList<QByteArray> kServerColumns = {"id",        "first_name", "last_name",  "mi",       "employee_no",
                                          "email",     "telephone",  "company_id", "role_id",  "picture",
                                          "is_visitor", "start_date", "end_date",  "updated_at", "deleted_at"};

QList<QByteArray> userValues(int id) {
  const QByteArray first = kFirstNames[(id * 7) % kFirstNames.size()];
  const QByteArray last = kLastNames[(id * 11) % kLastNames.size()];
  const bool visitor = id % 25 == 0;
  return {QByteArray::number(id),
          first,
          last,
          QByteArray(1, char('A' + id % 26)),
          "E" + QByteArray::number(id).rightJustified(7, '0'),
          first.toLower() + "." + QByteArray::number(id) + "@example.org",
          "+41 44 " + QByteArray::number(1000000 + id),
          QByteArray::number(id % 5 + 1),
          QByteArray::number(id % 3 + 1),
          id % 4 == 0 ? QByteArray::number(id) : QByteArray(),
          visitor ? "1" : "0",
          "2024-01-01 00:00:00",
          visitor ? "2024-06-30 18:00:00" : "2030-12-31 00:00:00",
          "2024-04-0" + QByteArray::number(id % 9 + 1) + " 08:00:00",
          ""};
}

// A cell as the server writes it: a comma in turns protected or coded, booleans as words.
QByteArray serverCell(const QByteArray& column, const QByteArray& value, int id) {
  if (column == "is_visitor") return value == "1" ? "true" : "false";
  if (!value.contains(',')) return value;
  if (id % 2 == 0) return "<<<" + value + ">>>";
  return QByteArray(value).replace(",", "0x2C");
}

QByteArray plainCell(const QByteArray& value) {
  if (!value.contains(',') && !value.contains('"')) return value;
  return '"' + QByteArray(value).replace("\"", "\"\"") + '"';
}

// The users file in the server's dialect, and the same rows as plain CSV of every column of the
// table in its order (the defaults where the server gives no value), without a header.
void writeUsers(const QString& serverPath, const QString& plainPath, int rows) {
  const std::optional<ktr::GenericTable> table = ktr::TableHelper::makeTable(QStringLiteral("users"));
  QStringList tableColumns;
  for (const ktr::ColumnDefinition& column : table->columns()) tableColumns << column.name;
  QFile server(serverPath);
  QFile plain(plainPath);
  if (!server.open(QIODevice::WriteOnly) || !plain.open(QIODevice::WriteOnly)) fail(QStringLiteral("users files"));
  server.write(kServerColumns.join(',') + "\r\n");
  QByteArray serverBuffer;
  QByteArray plainBuffer;
  for (int id = 1; id <= rows; ++id) {
    const QList<QByteArray> values = userValues(id);
    QList<QByteArray> cells;
    for (qsizetype c = 0; c < kServerColumns.size(); ++c) cells << serverCell(kServerColumns[c], values[c], id);
    serverBuffer += cells.join(',') + "\r\n";
    QList<QByteArray> plainCells;
    for (const QString& column : tableColumns) {
      const qsizetype known = kServerColumns.indexOf(column.toUtf8());
      if (known >= 0) {
        plainCells << plainCell(values[known]);
      } else if (column == QLatin1String("partition_id")) {
        plainCells << "-1";
      } else if (column.startsWith(QLatin1String("is_")) || column == QLatin1String("created_locally")) {
        plainCells << "0";
      } else {
        plainCells << "";
      }
    }
    plainBuffer += plainCells.join(',') + '\n';
    if (serverBuffer.size() > (1 << 20)) {
      server.write(serverBuffer);
      plain.write(plainBuffer);
      serverBuffer.clear();
      plainBuffer.clear();
    }
  }
  server.write(serverBuffer);
  plain.write(plainBuffer);
}

// ---------------------------------------------------------------------------------------------
// A world of the reader's own: preferences, server details, the main database

struct World {
  QTemporaryDir folder;

  World() { keltrin::bench::openReaderWorld(folder.path(), std::make_shared<vane::MemorySecureStore>()); }
  ~World() {
    ktr::SyncCoordinator::instance().reset();
    ktr::DatabaseUtils::instance().reset();
  }
};

class QuietControl : public ktr::SyncPassControl {
 public:
  bool isCancelled() const override { return false; }
  void setProgress(const QString&) override {}
  void setProgressText(const QString&) override {}
  void setProgressPrint(const QString&) override {}
};

// ---------------------------------------------------------------------------------------------
// 1. Apply rate

double applyRate(const QString& usersCsv, int rows, std::vector<double>& cpuMicrosPerRow) {
  World world;
  const QString folder = world.folder.filePath(QStringLiteral("pass"));
  QDir().mkpath(folder);
  if (!QFile::copy(usersCsv, QDir(folder).filePath(QStringLiteral("users.csv")))) fail(QStringLiteral("copy"));
  const QString headers = QStringLiteral("&server_version=7.4.2&users=2024-05-01 10:00:00Z&users_count=%1").arg(rows);
  QuietControl control;
  ktr::SyncDataApplier applier;
  QElapsedTimer clock;
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  clock.start();
  const ktr::SyncPassApplication applied = run(applier.apply(ktr::SyncPassContent{folder, headers, {}, {}}, control));
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  cpuMicrosPerRow.push_back((cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1e6 / rows);
  if (applied.results.size() != 1 || !applied.results[0].success || applied.results[0].inserted.size() != rows) {
    fail(QStringLiteral("the users file was not applied"));
  }
  return rows / seconds;
}

// The users table and its indexes, as the program creates them.
QByteArray usersSchema() {
  QByteArray schema = ktr::TableHelper::buildTableStatement(*ktr::TableHelper::makeTable(QStringLiteral("users"))).toUtf8() + ";\n";
  for (const QString& index : ktr::TableHelper::getCreateHandheldIndexes()) {
    if (index.contains(QStringLiteral(" ON users("))) schema += index.toUtf8() + ";\n";
  }
  return schema;
}

// Rows per second of `tool`'s .import of `plainCsv` into a new file. With `enciphered`, the
// file gets the program's cipher, key derivation and connection settings, and is checked
// afterwards by opening it as the program does.
double importRate(const QString& tool, const QString& plainCsv, int rows, const QString& folder, const QString& name,
                  bool enciphered, std::vector<double>& cpuMicrosPerRow) {
  const QString file = QDir(folder).filePath(name);
  // The key goes in on standard input, not on the command line.
  const QByteArray key = enciphered ? "PRAGMA cipher = 'chacha20';\nPRAGMA key = '" + kBenchKey + "';\n" : QByteArray();
  const auto runTool = [&](const QByteArray& script) {
    QProcess process;
    process.start(tool, {QStringLiteral("-bail"), file});
    process.write(script);
    process.closeWriteChannel();
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      fail(tool + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError()));
    }
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty()) fail(tool + QStringLiteral(": ") + QString::fromUtf8(errors));
  };
  runTool(key + "PRAGMA journal_mode = WAL;\n" + usersSchema());
  QElapsedTimer clock;
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  clock.start();
  runTool(key + "PRAGMA synchronous = NORMAL;\nPRAGMA cache_size = -65536;\n.mode csv\n.import " +
          QFile::encodeName(plainCsv) + " users\n");
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  cpuMicrosPerRow.push_back((cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) * 1e6 / rows);
  if (enciphered) {
    QFile raw(file);
    if (!raw.open(QIODevice::ReadOnly) || raw.read(16) == QByteArray("SQLite format 3", 16)) {
      fail(QStringLiteral("the engine's shell wrote a plain file"));
    }
    qint64 count = -1;
    try {
      auto connection = ktr::SqliteConnection::open(file, ktr::SqliteConnection::Mode::ReadOnly,
                                                    ktr::CipherScheme::ChaCha20, QString::fromUtf8(kBenchKey));
      count = connection->query(QStringLiteral("SELECT count(*) FROM users")).first().values().value(0).toLongLong();
    } catch (const std::exception& error) {
      fail(QStringLiteral("the engine's shell's file does not open as the program opens its database: ") +
           QString::fromUtf8(error.what()));
    }
    if (count != rows) fail(QStringLiteral("the engine's shell imported %1 rows of %2").arg(count).arg(rows));
  }
  QFile::remove(file);
  QFile::remove(file + QStringLiteral("-wal"));
  QFile::remove(file + QStringLiteral("-shm"));
  return rows / seconds;
}

// ---------------------------------------------------------------------------------------------
// 2. UI stall

// Lateness in milliseconds of a 5 ms timer's ticks while `busy` holds.
template <class Busy>
std::vector<double> tickLateness(Busy&& busy) {
  std::vector<double> lateness;
  QElapsedTimer clock;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(5);
  qint64 expected = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    lateness.push_back(std::max<double>(0, double(now - expected) / 1e6));
    expected = now + 5'000'000;
  });
  QEventLoop loop;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!busy()) loop.quit();
  });
  clock.start();
  expected = 5'000'000;
  ticker.start();
  watch.start();
  loop.exec();
  ticker.stop();
  return lateness;
}

struct StallFigures {
  double seconds = 0;
  double worst = 0;
  double p99 = 0;
};

StallFigures syncStall(int people, quint16 port) {
  World world;
  keltrin::bench::pointAtSimulator(port);
  run(ktr::ServerDetails::instance().setSyncType(QStringLiteral("versioned_tables")));
  ktr::SyncCoordinator::Collaborators collaborators;
  collaborators.outZipFolder = world.folder.filePath(QStringLiteral("outzip"));
  ktr::SyncCoordinator::instance().setCollaborators(collaborators);

  ktr::SyncViewModel model;
  bool done = false;
  bool success = false;
  QElapsedTimer clock;
  clock.start();
  auto request = model.synchronizeLists({[&](bool ok, const QString&) {
                                           done = true;
                                           success = ok;
                                         },
                                         {}, {}, {}},
                                        false);
  const std::vector<double> lateness = tickLateness([&] {
    return !done || ktr::SyncCoordinator::instance().syncInProgress() || ktr::SyncDataApplier::activeWorkers() > 0;
  });
  StallFigures figures{double(clock.nsecsElapsed()) / 1e9, *std::max_element(lateness.begin(), lateness.end()),
                       keltrin::bench::percentile(lateness, 0.99)};
  if (!success) fail(QStringLiteral("the synchronisation failed: ") + model.progressText());
  const qint64 users = ktr::DatabaseUtils::instance().getCount(QStringLiteral("users"));
  if (users != people) fail(QStringLiteral("%1 users arrived of %2").arg(users).arg(people));
  return figures;
}

StallFigures idleStall(double seconds) {
  QElapsedTimer clock;
  clock.start();
  const std::vector<double> lateness = tickLateness([&] { return clock.elapsed() < qint64(seconds * 1000); });
  return {seconds, *std::max_element(lateness.begin(), lateness.end()), keltrin::bench::percentile(lateness, 0.99)};
}

void printSpread(const char* label, const std::vector<double>& values, const char* unit) {
  const auto s = spread(values);
  std::printf("  %-64s min %10.1f  median %10.1f  max %10.1f %s\n", label, s.min, s.median, s.max, unit);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("keltrin.*=false"));
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  const int people = argc > 3 ? std::atoi(argv[3]) : 200000;

  QTemporaryDir files;
  const QString serverCsv = files.filePath(QStringLiteral("users.csv"));
  const QString plainCsv = files.filePath(QStringLiteral("users-plain.csv"));
  writeUsers(serverCsv, plainCsv, rows);
  std::printf("users file of %d rows: %.1f MiB in the server's dialect, %.1f MiB as plain CSV\n", rows,
              double(QFile(serverCsv).size()) / (1 << 20), double(QFile(plainCsv).size()) / (1 << 20));

  // 1. Apply rate, the three interleaved run by run.
  const QString debianTool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
  const QString engineTool = QStringLiteral(KELTRIN_ENGINE_SHELL_PATH);
  const bool haveEngineTool = QFileInfo(engineTool).isExecutable();
  std::vector<double> applied;
  std::vector<double> engineImported;
  std::vector<double> plainImported;
  std::vector<double> appliedCpu, engineCpu, plainCpu;
  for (int i = 0; i < runs; ++i) {
    applied.push_back(applyRate(serverCsv, rows, appliedCpu));
    if (haveEngineTool) {
      engineImported.push_back(
          importRate(engineTool, plainCsv, rows, files.path(), QStringLiteral("engine-%1.db3").arg(i), true, engineCpu));
    }
    if (!debianTool.isEmpty()) {
      plainImported.push_back(
          importRate(debianTool, plainCsv, rows, files.path(), QStringLiteral("plain-%1.db3").arg(i), false, plainCpu));
    }
  }
  std::printf("apply of the users file, %d runs:\n", runs);
  printSpread("sync path, ChaCha20, 1,000 rows a transaction", applied, "rows/s");
  if (haveEngineTool) {
    printSpread("engine's sqlite3 .import, ChaCha20, one transaction (baseline)", engineImported, "rows/s");
    std::vector<double> ratios;
    for (size_t i = 0; i < applied.size(); ++i) ratios.push_back(applied[i] / engineImported[i]);
    const auto r = spread(ratios);
    const double ratio = spread(applied).median / spread(engineImported).median;
    std::printf("  sync path / engine's sqlite3 (medians): %.2f (run by run min %.2f median %.2f max %.2f), goal %.2f: %s\n",
                ratio, r.min, r.median, r.max, kGoal, ratio >= kGoal ? "met" : "NOT met");
  } else {
    std::printf("  engine's sqlite3 .import: not built (cmake --build <dir> --target keltrin_engine_shell); goal %.2f: "
                "NOT measured\n", kGoal);
  }
  if (plainImported.empty()) {
    std::printf("  Debian sqlite3 .import: the sqlite3 tool is not installed\n");
  } else {
    printSpread("Debian sqlite3 .import, plain, one transaction", plainImported, "rows/s");
    std::printf("  sync path / Debian sqlite3 plain (medians): %.2f\n", spread(applied).median / spread(plainImported).median);
  }
  std::printf("CPU time per row (user and system; the sync path's includes its process's other threads):\n");
  printSpread("sync path", appliedCpu, "us");
  if (haveEngineTool) printSpread("engine's sqlite3 .import, ChaCha20 (baseline)", engineCpu, "us");
  if (!plainCpu.empty()) printSpread("Debian sqlite3 .import, plain", plainCpu, "us");

  // 2. The UI thread during a whole synchronisation.
  if (people > 0) {
    QProcess simulator;
    const quint16 port = keltrin::bench::startSimulator(simulator, people);
    if (port == 0) fail(QStringLiteral("the simulator did not start"));
    std::vector<double> syncSeconds, syncWorst, syncP99, idleWorst, idleP99;
    for (int i = 0; i < runs; ++i) {
      const StallFigures sync = syncStall(people, port);
      const StallFigures idle = idleStall(sync.seconds);
      syncSeconds.push_back(sync.seconds);
      syncWorst.push_back(sync.worst);
      syncP99.push_back(sync.p99);
      idleWorst.push_back(idle.worst);
      idleP99.push_back(idle.p99);
    }
    simulator.kill();
    simulator.waitForFinished();
    std::printf("UI thread during a whole synchronisation of %d people (simulator as its own process), %d runs:\n",
                people, runs);
    printSpread("synchronisation", syncSeconds, "s");
    printSpread("longest lateness of a 5 ms tick, synchronising", syncWorst, "ms");
    printSpread("99th percentile lateness, synchronising", syncP99, "ms");
    printSpread("longest lateness of a 5 ms tick, idle (baseline)", idleWorst, "ms");
    printSpread("99th percentile lateness, idle (baseline)", idleP99, "ms");
    const double worst = spread(syncWorst).max;
    std::printf("  longest UI stall of a whole synchronisation: %.1f ms (idle event loop, same run: %.1f ms), goal under %.0f ms: "
                "%s\n",
                worst, spread(idleWorst).max, kUiStallGoalMs, worst < kUiStallGoalMs ? "met" : "NOT met");
  }
  return 0;
}
