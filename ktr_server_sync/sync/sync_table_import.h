#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "ktr_server_sync/database/database_utils.h"

namespace ktr {

// What a step of the table synchronisation that runs on a worker thread sees of its pass: a
// cancel to honour at each unit of work, progress for the progress views, and lines for the
// verbose log (which only the UI thread writes). Every member may be called on the worker.
class SyncWorkerContext {
 public:
  virtual ~SyncWorkerContext() = default;
  virtual bool stopRequested() const = 0;
  virtual void setProgress(const QString& text) = 0;
  virtual void setProgressText(const QString& text) = 0;
  virtual void setProgressPrint(const QString& text) = 0;
  // An error for the verbose log.
  virtual void verboseException(const QString& error) = 0;
  // A line for the verbose log.
  virtual void verboseLog(const QString& line) = 0;
};

// What applying one table file did.
struct TableImport {
  bool success = false;
  QString error;  // the reader's failure, empty on success
  QList<qint64> inserted;
  QList<qint64> deleted;
  // Data lines with fewer cells than the header has names: left out, counted.
  int skippedRows = 0;
  // The pass was cancelled part-way: rows already committed stay, the rest were not written.
  bool stopped = false;
};

// The parts of a synchronisation pass that write to the local database. Each runs on a worker
// thread, through a connection of its own to the main database (see
// DatabaseUtils::workerConnectionSpec), and writes in short transactions so that the UI
// thread's own writes never wait long.
namespace sync_import {

// The tables whose files are read and written a row at a time: their rows can carry large
// pictures, so no more than one of them is ever held.
bool isStreamedTable(const QString& table);

// Applies the CSV file at `path` to `table`, whose columns `columns` are (as
// DatabaseUtils::getHashMapForCSV gives them): the streamed tables a row at a time, the others
// in slices of 5,000 lines written 1,000 rows to a transaction; then the rows the file marks
// deleted go, 500 ids a statement. Values are always bound; names reach SQL only as the quoted
// names of the table's own columns. A file that is not UTF-8 text fails (the slices before
// the bad one stay written). Never throws.
TableImport updateDatabaseFromCSVFile(DatabaseInterface& database, const QString& path, const QString& table,
                                      const ColumnMap& columns, SyncWorkerContext& context);

// The verbose-log lines of a failed read of "maps": the file's size and first 256 bytes, in hex
// and as text. Other tables give none.
QStringList csvReadDiagnostics(const QString& path, const QString& table, const QString& error);

// Where a picture of the archive goes: its table, by the first folder in the path that names
// one; nothing when none does. `path` is relative to the pass's working directory, with a
// leading "/".
std::optional<QString> pictureTable(const QString& path);

// A picture's record id, the extension of its file and the folder the id was taken beside:
// the parent folder's name when the parent and the grandparent folder are both numbers (and a
// folder precedes the grandparent), else the file name without its extension.
struct ImageTypeAndId {
  QString id;
  QString extension;
  QString qualifier;
};
ImageTypeAndId getImageTypeAndId(const QString& path);

// Stores the pictures `images` (files below `root`) in their tables, committing every 200.
// A picture that cannot be read or stored is logged and skipped.
void updatePictures(DatabaseInterface& database, const QString& root, const QStringList& images,
                    SyncWorkerContext& context);

// Stores and deletes the face embeddings of the file at `path` (an ordinary CSV file with any
// line ends): the Base64 embedding as bytes, NULL when it is empty or not Base64; a row whose
// "deleted_at" holds any text deletes its id. False when the file is missing, has no rows or
// lacks a required column, or when writing failed (logged); rows committed before a failure
// stay.
bool processPictureEmbeddings(DatabaseInterface& database, const QString& path, SyncWorkerContext& context);

}  // namespace sync_import
}  // namespace ktr
