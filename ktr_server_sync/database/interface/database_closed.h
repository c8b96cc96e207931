#pragma once

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// Using a handle that is closed: after close(), while a reset of the reader's data replaces the
// file, or after an open that failed. Its code is SQLITE_MISUSE; its text "The database is not
// open.". What has to stop for good once its database is gone (the media upload worker) tells it
// from any other failure by this type.
class DatabaseClosedException : public DatabaseException {
 public:
  DatabaseClosedException();
};

}  // namespace ktr
