// The media crash test's victim: opens the database, preferences and outbox folder the test
// prepared, starts the outbox worker and lets it run one cycle, unless the test kills it first.
//
//   gt_media_upload_kill_helper <database file> <documents folder> <preference file> <world.json>
//
// world.json: {"digest_prefix", "database_password", "secure_store": {entry: value}}

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <exception>
#include <memory>

#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "guard_tour_feature/data/adapters/ktr_network_adapter.h"
#include "guard_tour_feature/services/incident_media_outbox_worker.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

// Takes its arguments by value because a coroutine keeps its parameters in its own frame, so they
// stay valid across each co_await. The order matters: the store, secrets and preferences are in
// place before ServerDetails starts and the database opens with them.
QCoro::Task<void> uploadOnce(QString databaseFile, QString preferenceFile, QJsonObject world) {
  auto store = std::make_shared<vane::MemorySecureStore>();
  const QJsonObject entries = world.value(QStringLiteral("secure_store")).toObject();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    store->entries().insert(entry.key(), entry.value().toString());
  }
  // Starts from the current secrets and replaces only the digest prefix, so the other fields keep
  // their values.
  ktr::BuildSecrets secrets = ktr::BuildSecrets::current();
  secrets.digestPrefix = world.value(QStringLiteral("digest_prefix")).toString();
  ktr::BuildSecrets::setForTesting(secrets);
  ktr::PreferenceHelper::instance().setCollaborators({preferenceFile, store});
  co_await ktr::ServerDetails::instance().init();

  ktr::DatabaseFfi database(databaseFile, world.value(QStringLiteral("database_password")).toString(), false, *store);
  database.openForTesting(ktr::CipherScheme::ChaCha20, 19, &ktr::TableHelper::createTables);
  auto worker = gt::IncidentMediaOutboxWorker::create(std::make_shared<gt::KtrDatabaseAdapter>(database),
                                                      std::make_shared<gt::KtrGuardTourNetworkAdapter>());
  // Output to a pipe is buffered in blocks, so without the flush the line could sit in memory and
  // be lost when the process is killed.
  std::printf("ready\n");
  std::fflush(stdout);
  // A QCoro task starts running when it is called, so the cycle is under way before the co_await,
  // which then waits for its end.
  auto starting = worker->start();
  co_await std::move(starting);
  worker->dispose();
  std::printf("cycle ended\n");
  std::fflush(stdout);
}

}  // namespace

// Exit status 2 means bad arguments or an unreadable world file, 1 an exception during the run,
// and 0 that the cycle ended.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <database file> <documents folder> <preference file> <world.json>\n", argv[0]);
    return 2;
  }
  gt::media_outbox_folder::setDocumentsFolder(QString::fromLocal8Bit(argv[2]));
  QFile worldFile(QString::fromLocal8Bit(argv[4]));
  if (!worldFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "gt_media_upload_kill_helper: cannot read %s\n", argv[4]);
    return 2;
  }
  // Text that is not valid JSON gives an empty object here, so the prefix and password become
  // empty strings and no store entries are added.
  const QJsonObject world = QJsonDocument::fromJson(worldFile.readAll()).object();
  try {
    keltrin::testing::waitFor(uploadOnce(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[3]), world));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gt_media_upload_kill_helper: %s\n", error.what());
    return 1;
  }
  return 0;
}
