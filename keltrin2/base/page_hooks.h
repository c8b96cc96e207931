#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/model/deferred_entry_exit_validator.h"
#include "keltrin2/model/identity_document.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// What the page base and its frame use of areas that live elsewhere. Each area sets its entry
// when it registers at start-up; an entry that is not set behaves as this desktop build does
// without that area, as each line says. UI thread only.
struct PageHooks {
  // Parses driving-licence text. Unset: the parser is not connected on the desktop, and the parse
  // fails with the notice that the feature is not supported.
  std::function<QCoro::Task<IdentityDocumentParse>(QString text)> parseIdentityDocument;
  // Looks a holder up by name and goes on with what it finds. Unset: nothing is looked up.
  std::function<QCoro::Task<void>(QString firstName, QString lastName, Mode mode)> handleNameBasedLookup;
  // A validator for deferred entry/exit in `mode`. Unset: such reads are not validated.
  std::function<std::shared_ptr<DeferredEntryExitValidator>(Mode mode)> makeDeferredValidation;
  // Resets the reader's data (pinned certificates, device management, the server link and its
  // preferences, the synchronisation state, the local database). Unset: a reset fails, and says so.
  std::function<QCoro::Task<void>()> resetDataCore;
  // The last-sync notice's text. Unset: empty.
  std::function<QString()> timeSinceLastSync;
  // The camera flows of the scan options (barcode, machine-readable zone). Unset: the desktop's
  // answers, "no camera" and "scanner not initialised".
  std::function<QCoro::Task<void>(Mode mode)> doBarcodeScan;
  std::function<QCoro::Task<void>(Mode mode)> doMultiScan;
  // Asks the scanner sled for a read. Unset: nothing (there is no sled on the desktop).
  std::function<void()> triggerSledRead;
  // Submits the open enrolment form. Unset: there is no enrolment form.
  std::function<void()> submitEnrollment;

  static PageHooks& instance();
  // Every entry unset, as in a new process.
  static void reset();
};

}  // namespace ktr
