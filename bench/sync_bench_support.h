#pragma once

// What the synchronisation benchmarks share: a reader's world in a folder of its own, and the
// server simulator as a process of its own, so its copy of the data set is not counted.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace keltrin::bench {

inline const QString kSimCredential = QStringLiteral("bench-credential");
inline const QString kSimDigestPrefix = QStringLiteral("BenchPrefix1");

// The preferences, the server details and a new main database of a reader whose program-data
// folder is `folder`, with the simulator's digest prefix.
inline void openReaderWorld(const QString& folder, const std::shared_ptr<vane::MemorySecureStore>& secureStore) {
  qputenv("ProgramData", folder.toUtf8());
  ktr::BuildSecrets secrets = ktr::BuildSecrets::current();
  secrets.digestPrefix = kSimDigestPrefix;
  ktr::BuildSecrets::setForTesting(secrets);
  ktr::PreferenceHelper::instance().reset();
  ktr::ServerDetails::instance().reset();
  ktr::PreferenceHelper::instance().setCollaborators({folder + QStringLiteral("/prefs.json"), secureStore});
  keltrin::testing::waitFor(ktr::ServerDetails::instance().init());
  ktr::DatabaseUtils::instance().reset();
  ktr::DatabaseUtils::instance().setCollaborators({secureStore, {}});
  keltrin::testing::waitFor(ktr::DatabaseUtils::instance().load(
      {QStringLiteral("keltrin_db.db3"), 19, QStringLiteral("db_password")}, {}));
}

// Starts the simulator (KELTRIN_SIM_SERVER_PATH) on a free port of 127.0.0.1 with a data set of
// `people` people in one page, and `more` arguments; the port, 0 when it did not start.
inline quint16 startSimulator(QProcess& simulator, int people, const QStringList& more = {}) {
  const quint16 port = keltrin::sim::closedLocalPort();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("KELTRIN_SIM_DIGEST_PREFIX"), kSimDigestPrefix);
  simulator.setProcessEnvironment(environment);
  simulator.start(QStringLiteral(KELTRIN_SIM_SERVER_PATH),
                  QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--credential"),
                              kSimCredential, QStringLiteral("--people"), QString::number(people),
                              QStringLiteral("--users-per-page"), QString::number(people)} +
                      more);
  return simulator.waitForReadyRead(10000) ? port : 0;
}

// Points the reader's server details at the simulator on `port`.
inline void pointAtSimulator(quint16 port) {
  auto& details = ktr::ServerDetails::instance();
  keltrin::testing::waitFor(details.setServerData(QStringLiteral("1.0.0"), QStringLiteral("bench-guid"),
                                                  QStringLiteral("127.0.0.1"), port, QStringLiteral("http"), false));
  keltrin::testing::waitFor(details.setDeviceCredential(kSimCredential));
}

}  // namespace keltrin::bench
