#pragma once

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

class PreferenceHelper;

// Copies this reader's profile from the local database into the preference store, where
// ReaderProfileModel reads it, and announces every completed copy on ReaderProfileChangeStream.
//
// The profile is the `reader_profiles` row of the reader whose GUID contains the device GUID the
// server details keep; most settings arrive as a Base64-encoded JSON object in `json_settings`,
// each member becoming a preference of its own name, and a few come from the row's columns
// unless the object carries them.
//
// Copies run one at a time: a copy asked for while another runs (the start-up refresh and a
// synchronisation, say) waits for it to finish, so the store never holds a mix of two profiles
// and the announcements come in the order the copies were asked for.
//
// Setting values are never logged: among them are card keys, passwords and the board key.
class SyncReaderProfile {
 public:
  static SyncReaderProfile& instance();
  // Forgets any waiting copies, as in a new process.
  void reset();

  // Copies the profile of this reader from the main database. Fails with DatabaseNotInitialized
  // ("Database has not been initialized.") before the database is loaded; every later problem
  // ends the copy with a console line and the operation itself completes. `stillWanted`, when
  // given, is asked after each wait (its turn, each card key on disk): once it says no, the copy
  // ends there without writing anything more or announcing a profile.
  QCoro::Task<void> extractReaderProfileSettings(std::function<bool()> stillWanted = {});
  // Copies the demo reader's profile from `database` (the demo database, or the main one outside
  // demo mode) and makes that reader this device: its id and GUID go to the server details.
  // Fails when the row's reader id is not an integer or its GUID not a text. The caller keeps
  // `database` open until the operation completes.
  QCoro::Task<void> extractDemoModeReaderProfile(DatabaseInterface& database);
  // The copy itself, from the rows of the profile query (only the first is used); announces the
  // new model at its end.
  QCoro::Task<void> extractReaderProfileData(DbRows rows);
  // Sets `wiegand_file_b64_updated` to whether `wiegandFileB64` differs from the stored Wiegand
  // file. The value is current at once; the task completes with the store's write flag.
  static QCoro::Task<bool> checkWiegandFileB64(const QString& wiegandFileB64, PreferenceHelper& preferences);

  // How a text member of the profile is stored: these names as a boolean (the text "1" is true),
  // as an integer (-1 when the text is not one) or as a double (0.0 when the text is not one).
  const QSet<QString>& boolKeys() const { return boolKeys_; }
  const QSet<QString>& intKeys() const { return intKeys_; }
  const QSet<QString>& doubleKeys() const { return doubleKeys_; }

  // The profile query, with one parameter: a LIKE pattern for the reader's GUID, `\` escaping.
  static const QString& profileQuery();

  SyncReaderProfile(const SyncReaderProfile&) = delete;
  SyncReaderProfile& operator=(const SyncReaderProfile&) = delete;

 private:
  class SerialGate;

  SyncReaderProfile();
  QCoro::Task<void> copyProfile(DbRows rows, std::function<bool()> stillWanted = {});

  QSet<QString> boolKeys_;
  QSet<QString> intKeys_;
  QSet<QString> doubleKeys_;
  std::shared_ptr<SerialGate> gate_;
};

}  // namespace ktr
