// The zone-move crash test's victim: opens the main database in the given program-data folder,
// says "ready" and moves people between zones until it is killed.
//
//   keltrin_zone_move_helper <program-data folder> <password> <people> <zones>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>

#include "keltrin2/database/database_helper.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/db_password.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <program-data folder> <password> <people> <zones>\n", argv[0]);
    return 2;
  }
  qputenv("ProgramData", QByteArray(argv[1]));
  QCoreApplication app(argc, argv);
  const QString password = QString::fromUtf8(argv[2]);
  const int people = std::atoi(argv[3]);
  const int zones = std::atoi(argv[4]);

  try {
    namespace dh = ktr::database_helper;
    auto store = std::make_shared<vane::MemorySecureStore>();
    keltrin::testing::waitFor(ktr::storePassword(*store, QStringLiteral("db_password"), password));
    keltrin::testing::waitFor(ktr::markCipherMigrated(*store, dh::getMainDbPath()));
    ktr::DatabaseUtils::instance().setCollaborators({store, {}});
    keltrin::testing::waitFor(dh::load());

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> person(1, people);
    std::uniform_int_distribution<int> zone(0, zones);  // 0: out of every zone
    std::printf("ready\n");
    std::fflush(stdout);
    // Nothing else between the moves, so that a kill lands inside one.
    for (;;) dh::updateUsersLastZone(person(random), zone(random));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keltrin_zone_move_helper: %s\n", error.what());
    return 1;
  }
}
