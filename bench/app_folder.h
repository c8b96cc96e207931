#pragma once

// The application's preferences, secret store and database in a throw-away folder of the bench's
// own, opened as the program opens them. It lives as long as the bench's main().

#include <QTemporaryDir>

#include <memory>

#include "keltrin2/database/database_helper.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace keltrin::bench {

class AppFolder {
 public:
  AppFolder() {
    qputenv("ProgramData", folder_.path().toUtf8());
    auto& preferences = ktr::PreferenceHelper::instance();
    preferences.setCollaborators({folder_.filePath(QStringLiteral("prefs.json")), secureStore_});
    keltrin::testing::waitFor(preferences.init());
    keltrin::testing::waitFor(ktr::ServerDetails::instance().init());
    ktr::DatabaseUtils::instance().setCollaborators({secureStore_, {}});
    keltrin::testing::waitFor(ktr::database_helper::load());
  }
  AppFolder(const AppFolder&) = delete;
  AppFolder& operator=(const AppFolder&) = delete;

 private:
  QTemporaryDir folder_;
  std::shared_ptr<vane::MemorySecureStore> secureStore_ = std::make_shared<vane::MemorySecureStore>();
};

}  // namespace keltrin::bench
