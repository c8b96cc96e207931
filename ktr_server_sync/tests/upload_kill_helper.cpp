// The upload crash test's victim: opens the reader's world the test prepared (program-data folder
// with the main database, preference file, secrets), runs one upload pass and reports its end.
// The test kills it while the server holds back its reply.
//
//   ktr_upload_kill_helper <program-data folder> <preference file> <world.json>
//
// world.json: {"digest_prefix", "database_file", "database_version", "database_password_key",
//              "secure_store": {entry: value}}

#include <cstdio>
#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

QCoro::Task<void> uploadOnce(QString preferenceFile, QJsonObject world) {
  auto store = std::make_shared<vane::MemorySecureStore>();
  const QJsonObject entries = world.value(QStringLiteral("secure_store")).toObject();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    store->entries().insert(entry.key(), entry.value().toString());
  }

  ktr::BuildSecrets secrets = ktr::BuildSecrets::current();
  secrets.digestPrefix = world.value(QStringLiteral("digest_prefix")).toString();
  ktr::BuildSecrets::setForTesting(secrets);

  ktr::PreferenceHelper::instance().setCollaborators({preferenceFile, store});
  co_await ktr::ServerDetails::instance().init();

  ktr::DatabaseUtils::instance().setCollaborators({store, {}});
  // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary twice.
  const ktr::DbParams params{world.value(QStringLiteral("database_file")).toString(),
                             world.value(QStringLiteral("database_version")).toInt(),
                             world.value(QStringLiteral("database_password_key")).toString()};
  co_await ktr::DatabaseUtils::instance().load(params, {});

  // Long enough that only the kill ends the wait.
  ktr::PostDataToServer::instance().setOptions({.postTimeoutMs = 120000, .checkTimeoutMs = 10000});
  std::printf("posting\n");
  std::fflush(stdout);
  co_await ktr::PostDataToServer::instance().postNow();
  std::printf("pass ended\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <program-data folder> <preference file> <world.json>\n", argv[0]);
    return 2;
  }
  qputenv("ProgramData", QByteArray(argv[1]));
  QFile worldFile(QString::fromLocal8Bit(argv[3]));
  if (!worldFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "ktr_upload_kill_helper: cannot read %s\n", argv[3]);
    return 2;
  }
  const QJsonObject world = QJsonDocument::fromJson(worldFile.readAll()).object();

  try {
    keltrin::testing::waitFor(uploadOnce(QString::fromLocal8Bit(argv[2]), world));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ktr_upload_kill_helper: %s\n", error.what());
    return 1;
  }
  return 0;
}
