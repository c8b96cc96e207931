// What the table synchronisation's download and extraction cost on a large data set, and that
// their memory does not grow with the archive.
//
// 1. Extraction of the simulator's AES archive of `people` people (CSV files, picture archives),
//    against a baseline in the same run: decoding every entry of the same archive, and of the
//    archives inside it, with libzip into a buffer that is thrown away. The difference is what
//    extraction adds: the checks of every name, the files written, the folders made. Peak memory
//    growth is measured around each extraction.
// 2. A whole pass against the simulator running as a process of its own (so its copy of the
//    archive is not counted here): request, streamed download and extraction, with a table step
//    that applies nothing. Its peak memory growth is compared with the archive's size.
//
// Both archives carry `paddingMiB` MiB of random bytes besides the data set, so the archive is
// much larger than any buffer of the reader's.
//
//   keltrin_sync_bench [people=100000] [runs=5] [paddingMiB=128]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/sync_bench_support.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/sync/sync_archive.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/sim_server.h"
#include "vane/secure_store.h"

namespace {

const QString kCredential = keltrin::bench::kSimCredential;
const QString kPrefix = keltrin::bench::kSimDigestPrefix;

// A figure of /proc/self/status in KiB (Linux): "VmHWM" the peak resident memory since the last
// reset, "VmRSS" the current one.
long statusKiB(const QByteArray& field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(QByteArray(field + ':'))) return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
  }
  return -1;
}
long peakKiB() { return statusKiB("VmHWM"); }
long currentKiB() { return statusKiB("VmRSS"); }
// Starts a new peak at the current resident size.
void resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

struct Figures {
  std::vector<double> values;
  void add(double value) { values.push_back(value); }
  double min() const { return *std::min_element(values.begin(), values.end()); }
  double max() const { return *std::max_element(values.begin(), values.end()); }
  double median() const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void print(const char* label, const Figures& figures, const char* unit) {
  std::printf("%-34s min %9.1f  median %9.1f  max %9.1f %s\n", label, figures.min(), figures.median(), figures.max(), unit);
}

// Decodes every entry of `archive` (and of the archives in it) into a buffer of the size the
// extraction uses, and throws the bytes away; the number of bytes decoded.
qint64 decodeAll(zip_t* archive, QByteArray& buffer) {
  qint64 total = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(index), 0));
    zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!entry) std::abort();
    QByteArray inner;
    const bool nested = name.endsWith(QLatin1String(".zip"));
    for (;;) {
      const zip_int64_t read = zip_fread(entry, buffer.data(), zip_uint64_t(buffer.size()));
      if (read <= 0) break;
      total += read;
      if (nested) inner.append(buffer.constData(), read);
    }
    zip_fclose(entry);
    if (nested) {
      zip_source_t* source = zip_source_buffer_create(inner.constData(), zip_uint64_t(inner.size()), 0, nullptr);
      zip_t* innerArchive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
      if (!innerArchive) std::abort();
      zip_set_default_password(innerArchive, kCredential.toUtf8().constData());
      total += decodeAll(innerArchive, buffer);
      zip_discard(innerArchive);
    }
  }
  return total;
}

qint64 decodeFile(const QString& path) {
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
  if (!archive) std::abort();
  zip_set_default_password(archive, kCredential.toUtf8().constData());
  QByteArray buffer(1024 * 1024, '\0');
  const qint64 total = decodeAll(archive, buffer);
  zip_discard(archive);
  return total;
}

class NothingApplied : public ktr::SyncTableApplier {
 public:
  QCoro::Task<ktr::SyncPassApplication> apply(ktr::SyncPassContent, ktr::SyncPassControl&) override { co_return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("keltrin.*=false"));
  const int people = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  const int paddingMiB = std::max(0, argc > 3 ? std::atoi(argv[3]) : 128);

  QTemporaryDir folder;
  const QString archivePath = folder.filePath(QStringLiteral("all.zip"));
  qint64 archiveBytes = 0;
  {
    keltrin::sim::SimServer server;
    keltrin::sim::SimServer::Options options;
    options.deviceCredential = kCredential;
    options.digestPrefix = kPrefix;
    server.start(options);
    keltrin::sim::ListsEndpoint::Config config;
    config.people = people;
    config.usersPerPage = people;
    config.paddingBytes = qint64(paddingMiB) * 1024 * 1024;
    keltrin::sim::ListsEndpoint endpoint(server, config);
    const QByteArray bytes = endpoint.buildArchive({}).bytes;
    QFile file(archivePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
    archiveBytes = bytes.size();
  }
  std::printf("Archive of %d people and %d MiB of random bytes: %.1f MiB (AES-256)\n\n", people, paddingMiB,
              double(archiveBytes) / (1024.0 * 1024.0));

  // 1. Extraction against decoding alone.
  Figures decodeMs, extractMs, extractGrowthKiB;
  qint64 decoded = 0;
  const QString source = folder.filePath(QStringLiteral("source.zip"));
  QFile::copy(archivePath, source);
  for (int i = 0; i < runs; ++i) {
    const QString work = folder.filePath(QStringLiteral("work"));
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    QElapsedTimer clock;
    clock.start();
    decoded = decodeFile(source);
    decodeMs.add(double(clock.nsecsElapsed()) / 1e6);
    QFile::copy(source, QDir(work).filePath(QStringLiteral("all.zip")));

    std::atomic_bool cancelled{false};
    resetPeak();
    const long before = currentKiB();
    clock.restart();
    const ktr::ExtractionResult result = ktr::SyncArchive::extract(QDir(work).filePath(QStringLiteral("all.zip")), work,
                                                                   kCredential.toUtf8(), cancelled, {});
    extractMs.add(double(clock.nsecsElapsed()) / 1e6);
    extractGrowthKiB.add(double(peakKiB() - before));
    if (result.status != ktr::ExtractionResult::Status::extracted) {
      std::printf("extraction failed: %s\n", qPrintable(result.error));
      return 1;
    }
  }
  std::printf("Decoded content: %.1f MiB\n", double(decoded) / (1024.0 * 1024.0));
  print("decoding alone (baseline)", decodeMs, "ms");
  print("extraction", extractMs, "ms");
  std::printf("%-34s %.2f x the decoding\n", "extraction / baseline (medians)", extractMs.median() / decodeMs.median());
  print("extraction peak memory growth", extractGrowthKiB, "KiB");
  std::printf("\n");

  // 2. Whole passes against the simulator as a process of its own.
  QTemporaryDir world;
  keltrin::bench::openReaderWorld(world.path(), std::make_shared<vane::MemorySecureStore>());
  QProcess simulator;
  const quint16 port = keltrin::bench::startSimulator(
      simulator, people, {QStringLiteral("--padding-mb"), QString::number(paddingMiB)});
  if (port == 0) return 1;
  keltrin::bench::pointAtSimulator(port);

  ktr::SyncCoordinator::Collaborators collaborators;
  collaborators.applier = std::make_shared<NothingApplied>();
  collaborators.outZipFolder = world.filePath(QStringLiteral("outzip"));
  ktr::SyncCoordinator::instance().setCollaborators(collaborators);

  Figures passMs, passGrowthKiB;
  for (int i = 0; i < runs; ++i) {
    ktr::SyncViewModel model;
    bool done = false;
    bool success = false;
    resetPeak();
    const long before = currentKiB();
    QElapsedTimer clock;
    clock.start();
    auto request = model.synchronizeLists(
        {[&](bool ok, const QString&) {
           done = true;
           success = ok;
         },
         {}, {}, {}},
        false);
    while (!done || ktr::SyncCoordinator::instance().syncInProgress()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    passMs.add(double(clock.nsecsElapsed()) / 1e6);
    passGrowthKiB.add(double(peakKiB() - before));
    if (!success) {
      std::printf("pass failed: %s\n", qPrintable(model.progressText()));
      return 1;
    }
  }
  simulator.kill();
  simulator.waitForFinished();
  print("pass (server builds, download, extract)", passMs, "ms");
  print("pass peak memory growth", passGrowthKiB, "KiB");
  std::printf("%-34s %.2f of the archive's size (medians)\n", "pass memory growth / archive",
              passGrowthKiB.median() * 1024.0 / double(archiveBytes));
  ktr::SyncCoordinator::instance().reset();
  ktr::DatabaseUtils::instance().reset();
  return 0;
}
