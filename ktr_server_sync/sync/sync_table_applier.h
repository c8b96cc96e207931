#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stdexcept>

#include "ktr_server_sync/sync/update_db_result.h"

namespace ktr {

// What a step of a synchronisation pass sees of its run: whether to stop, and where its progress
// goes (every open progress view shows it). UI thread only.
class SyncPassControl {
 public:
  virtual ~SyncPassControl() = default;
  // The run was cancelled or reset: stop at the next unit of work, write nothing more.
  virtual bool isCancelled() const = 0;
  virtual void setProgress(const QString& text) = 0;      // the short figure ("12/40")
  virtual void setProgressText(const QString& text) = 0;  // the heading of the current step
  virtual void setProgressPrint(const QString& text) = 0; // the detail lines
};

// What one pass extracted, for the step that applies it to the local database.
struct SyncPassContent {
  QString folder;   // the pass's working directory: headers.txt and one "<table>.csv" per table
  QString headers;  // headers.txt with its line breaks removed
  // The image files the picture step stores, in order (absolute paths below `folder`): the
  // images of the image archives when there were any, else the archives' loose images.
  QStringList images;
  // "Users remaining" while the server reports more user data, else empty: the detail line
  // while the users table is applied.
  QString usersRemainingText;
};

// What the apply step did.
struct SyncPassApplication {
  // One result per table it considered, in the order of headers.txt; a table without rows or
  // without a file gives none.
  QList<UpdateDBResult> results;
  // A table that feeds the reader profile (reader_profiles, readers, groups_readers,
  // mdm_profiles) was applied successfully.
  bool readerProfileChanged = false;
};

// Thrown by an applier when a pass's files cannot be applied at all, before anything of them is
// written (headers.txt breaks the server's format): the pass fails with this text as its error
// heading.
class SyncPassError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies the extracted files of one pass to the local database: the pictures, the face
// embeddings and each listed table's CSV file, deciding with SyncVersionRules whether a table is
// applied and recording its version afterwards. The run calls it once per pass with the
// extraction folder and takes the pass's outcome from the results (LIST_ERROR when one failed);
// it deletes the folder afterwards. It stops early when `control` says the run was cancelled.
// A thrown SyncPassError ends the pass with its text; any other exception with "Error on
// unzipping".
class SyncTableApplier {
 public:
  virtual ~SyncTableApplier() = default;
  virtual QCoro::Task<SyncPassApplication> apply(SyncPassContent content, SyncPassControl& control) = 0;
};

}  // namespace ktr
