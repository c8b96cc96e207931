#pragma once

#include <QString>
#include <QStringList>

#include "ktr_server_sync/sync/sync_table_applier.h"

namespace ktr {

// Applies one pass's files to the local database: the pictures, then the face embeddings, then
// the CSV file of every table headers.txt lists with rows, in its order.
//
// Only tables the server synchronises are written: the versioned, inventory and picture tables
// of the schema. A file named after any other table (the activity queue, the error log, the
// versions, the media outbox) is ignored, whatever headers.txt says. The embeddings table is
// written by the embeddings step alone; a headers.txt entry for it only records its version.
//
// Each table's version is decided before and recorded after it by SyncVersionRules. Rows the
// reader created itself are removed first from the tables the server mirrors back. A table that
// fails does not stop the others; its version is emptied, so the next run asks for it whole. A
// table the run's cancel interrupts keeps its version and gives no result. Rows whose line has
// fewer cells than the header are left out, counted in the table's result and reported.
//
// All writing runs on a worker thread through a connection of its own, in short transactions;
// the UI thread only decides, records versions and shows progress.
class SyncDataApplier : public SyncTableApplier {
 public:
  QCoro::Task<SyncPassApplication> apply(SyncPassContent content, SyncPassControl& control) override;

  // The tables whose locally created rows go before the server's rows are applied.
  static const QStringList& tablesWithLocalRows();
  // The tables that feed the reader profile.
  static const QStringList& readerProfileTables();
  // Whether a table of this name is one the server's files may write.
  static bool isSynchronisedTable(const QString& table);

  // Workers of every applier still running: a pass that was cancelled or reset may leave its
  // last unit of work finishing after the pass itself has ended.
  static int activeWorkers();
};

}  // namespace ktr
