#pragma once

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// A parsed identity document: the badge number it stands for and its fields (firstName,
// lastName, licenseNumber, expirationDate, ...).
struct IdentityDocument {
  QString badgeNumber;
  QMap<QString, QString> fields;
};

// What a parse of driving-licence text gives: the document, or the parser's message for the
// operator.
struct IdentityDocumentParse {
  std::optional<IdentityDocument> document;
  QString errorText;
};

// The validator of deferred entry/exit, as the page base runs its first half: the holder of a
// read, identified without a door. The door chooser runs the second half on the same object.
class DeferredEntryExitValidator {
 public:
  virtual ~DeferredEntryExitValidator() = default;
  // The activity of the first half; none when the read logged the operator out.
  virtual QCoro::Task<std::optional<UserActivityObject>> validateBadgeBasic(QString rawBadgeData, qint64 userId,
                                                                            bool bSearched) = 0;
};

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
