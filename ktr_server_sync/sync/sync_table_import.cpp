/*
 * Loads the files extracted for one synchronisation into the local database: a table's CSV file,
 * the image files and the picture embeddings. A CSV file is opened as FileText, its header is
 * matched against the table's columns, and one of two readers turns its lines into rows to write
 * and ids to delete. Both readers write rows first and delete afterwards, so an id that occurs in
 * both roles ends up deleted. The SyncWorkerContext passed through carries progress out and the
 * stop request in. Stopping leaves what was already written in place and omits the deletions
 * collected so far.
 */
#include "ktr_server_sync/sync/sync_table_import.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <stdexcept>

#include "ktr_server_sync/sync/sync_csv.h"
#include "ktr_server_sync/sync/sync_log.h"

namespace ktr::sync_import {

namespace {

// Lines taken between two looks at the stop request, and also the unit in which the slice reader
// checks the encoding.
constexpr int kSliceLines = 5000;
// Rows handed to the bulk writer in one call; it bounds how many converted cells the slice reader
// holds.
constexpr int kRowsPerBatch = 1000;
constexpr int kImportIdsPerDelete = 500;
// Images, counted whether or not they were stored, after which the batch is committed and
// replaced; it bounds the picture bytes queued in memory.
constexpr int kImagesPerCommit = 200;
constexpr int kEmbeddingRowsPerStatement = 249;
constexpr int kEmbeddingRowsPerCommit = 200;
constexpr qint64 kImportProgressMs = 200;

// A file's bytes for reading: mapped into memory where the system allows, so a large file costs
// no copy and its pages come and go as the reader passes; read whole otherwise.
class FileText {
 public:
  // Throws when the file cannot be opened or read completely, so a constructed FileText covers the
  // whole file.
  explicit FileText(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::ReadOnly)) throw std::runtime_error(file_.errorString().toStdString());
    const qint64 size = file_.size();
    // An empty file has nothing to map; text_ stays an empty view and the readers find no header
    // line in it.
    if (size == 0) return;
    if (uchar* mapped = file_.map(0, size)) {
      text_ = QByteArrayView(reinterpret_cast<const char*>(mapped), size);
      return;
    }
    copy_ = file_.readAll();
    // readAll reports a read error only by returning fewer bytes, so the length is compared to
    // keep a truncated file from being imported as a complete one.
    if (copy_.size() != size) throw std::runtime_error(file_.errorString().toStdString());
    text_ = copy_;
  }
  QByteArrayView text() const { return text_; }

 private:
  // The mapping belongs to file_ and the fallback bytes to copy_, while text_ only points into one
  // of them. Views taken from text() end with this object.
  QFile file_;
  QByteArray copy_;
  QByteArrayView text_;
};

// The positions of the header's "id" and "deleted_at" columns: the last of each name counts.
struct HeaderLayout {
  // The header's length is also the minimum number of cells a data row needs; shorter rows are
  // skipped.
  QStringList names;
  qsizetype idIndex = -1;
  qsizetype deletedAtIndex = -1;
  CsvColumns selected;          // the table's columns among the names, each once
  QList<bool> protectedColumn;  // of each selected column
};

// Throws without an "id" column, since each row needs an id to be reported or deleted. The header
// "id,name,deleted_at" gives idIndex 0 and deletedAtIndex 2; a missing deleted_at leaves -1, and
// then no row counts as deleted.
HeaderLayout readHeader(QByteArrayView line, const ColumnMap& columns) {
  HeaderLayout layout;
  layout.names = sync_csv::parseHeader(line);
  HeaderMap header;
  for (qsizetype i = 0; i < layout.names.size(); ++i) {
    const QString& name = layout.names[i];
    if (name == QLatin1String("id")) layout.idIndex = i;
    if (name == QLatin1String("deleted_at")) layout.deletedAtIndex = i;
    // The position travels with the name so that the selected columns can be traced back to their
    // cells, whatever order the file uses.
    header.append({int(i), name});
  }
  if (layout.idIndex < 0) throw std::runtime_error("Missing id column");
  layout.selected = DatabaseUtils::selectCsvColumns(columns, header);
  // Worked out once here, in the order of selected.columns, so the row loops can use the same
  // index for the column, its cell and its flag.
  for (const QString& column : std::as_const(layout.selected.columns)) {
    layout.protectedColumn << sync_csv::isProtectedColumn(column);
  }
  return layout;
}

// fromRawData copies nothing, so that result must not outlive the FileText. A joined cell shares
// its own buffer instead and stays valid when the caller reuses its list of cells for the next
// line.
QByteArray cellBytes(const sync_csv::RawCell& cell) {
  // The view points into the file, which stays mapped until the rows are written.
  return cell.joined.isEmpty() ? QByteArray::fromRawData(cell.view.data(), cell.view.size()) : cell.joined;
}

// The caller must have checked the row's length first. A bad id throws and fails the whole table,
// whereas a row with too few cells is only skipped.
qint64 rowId(const QList<sync_csv::RawCell>& cells, qsizetype idIndex) {
  const std::optional<qint64> id = sync_csv::parseInteger(cells[idIndex].bytes());
  if (!id) throw std::runtime_error("The id of a row is not an integer");
  return *id;
}

// Any text other than white space marks the row as deleted, whether or not it is a date; a cell of
// blanks leaves it a row to write.
bool isDeleted(const QList<sync_csv::RawCell>& cells, const HeaderLayout& layout) {
  return layout.deletedAtIndex >= 0 && layout.deletedAtIndex < cells.size() &&
         !cells[layout.deletedAtIndex].bytes().trimmed().isEmpty();
}

void requireUtf8(QByteArrayView text) {
  if (!text.isValidUtf8()) throw std::runtime_error("The file is not UTF-8 text");
}

// DELETE ... WHERE id IN (...), 500 ids a statement, each its own transaction.
void deleteIds(DatabaseInterface& database, const QString& table, const QList<qint64>& ids) {
  // 1200 ids make statements of 500, 500 and 200. With no ids the loop does not run, so count is
  // at least 1 and the repeat count below cannot go negative.
  for (qsizetype first = 0; first < ids.size(); first += kImportIdsPerDelete) {
    const qsizetype count = std::min<qsizetype>(kImportIdsPerDelete, ids.size() - first);
    DbArgs arguments;
    arguments.reserve(count);
    for (qsizetype i = first; i < first + count; ++i) arguments << ids[i];
    database.rawDelete(QStringLiteral("DELETE FROM ") + quoteIdentifier(table) + QStringLiteral(" WHERE id IN (") +
                           QStringLiteral("?,").repeated(count - 1) + QStringLiteral("?)"),
                       arguments);
  }
}

QString fraction(qint64 count, qint64 total) { return QString::number(count) + u'/' + QString::number(total); }

// The row number counts the non-empty lines after the header, so it differs from the line number
// in the file once blank lines occur.
void printSkipped(const QString& what, qint64 row, qsizetype cells, qsizetype expected) {
  // The row itself stays off the console: it can carry personal data and badge PINs.
  qCWarning(lcSync).noquote() << QStringLiteral("Skipping malformed %1 %2: %3 cells, the header has %4")
                                     .arg(what)
                                     .arg(row)
                                     .arg(cells)
                                     .arg(expected);
}

// The slice reader: every table but the streamed ones.
void processCSVInChunks(DatabaseInterface& database, QByteArrayView text, const QString& table,
                        const ColumnMap& columns, SyncWorkerContext& context, TableImport& result) {
  sync_csv::LineReader lines(text);
  const std::optional<QByteArrayView> headerLine = lines.next();
  // A file without a header line leaves the result untouched, and the caller then reports success
  // with nothing inserted or deleted.
  if (!headerLine) return;
  const HeaderLayout layout = readHeader(*headerLine, columns);
  const qsizetype total = sync_csv::countLines(text.sliced(lines.position()), false);
  const qsizetype columnCount = layout.selected.columns.size();

  // Created by the first flush, so a file that only deletes rows opens no writer and needs none of
  // the table's columns.
  std::unique_ptr<BulkInsertInterface> writer;
  // One flat list, row after row: with 3 columns, 1000 rows make 3000 entries. pendingIds has one
  // entry per row, and both must be filled and cleared together.
  QList<QByteArray> pending;
  QList<qint64> pendingIds;
  pending.reserve(kRowsPerBatch * columnCount);
  const auto flush = [&] {
    if (pendingIds.isEmpty()) return;
    if (!writer) {
      if (columnCount == 0) throw std::runtime_error("A row to write has no column of the table");
      writer = database.bulkInsert(table, layout.selected.columns, DbConflictAlgorithm::replace);
    }
    writer->insertRows(pending);
    // The ids are reported only after insertRows has returned, so the result never lists rows that
    // are still waiting.
    result.inserted += pendingIds;
    pending.clear();
    pendingIds.clear();
  };

  QList<sync_csv::RawCell> cells;
  QList<QByteArrayView> slice;
  slice.reserve(kSliceLines);
  qint64 counter = 0;
  QElapsedTimer sinceProgress;
  sinceProgress.start();
  for (;;) {
    // Checked between slices, so up to 5000 lines are still handled after a request. Rows not yet
    // flushed are dropped here; those already flushed stay listed in result.inserted.
    if (context.stopRequested()) {
      result.stopped = true;
      return;
    }
    const qsizetype sliceStart = lines.position();
    slice.clear();
    while (slice.size() < kSliceLines) {
      const std::optional<QByteArrayView> line = lines.next();
      if (!line) break;
      slice << *line;
    }
    if (slice.isEmpty()) break;
    // The slice is checked as a whole before its first row is split, so a bad byte near its end
    // keeps all of its rows from being written.
    requireUtf8(text.sliced(sliceStart, lines.position() - sliceStart));

    for (const QByteArrayView line : std::as_const(slice)) {
      if (line.isEmpty()) continue;
      ++counter;
      // The clock is consulted only at every 500th row, which keeps the check cheap in this loop.
      if (counter % 500 == 0 && sinceProgress.elapsed() > kImportProgressMs) {
        context.setProgress(fraction(counter, total));
        sinceProgress.restart();
      }
      sync_csv::splitDataLine(line, cells);
      // Only too few cells disqualify a row; surplus ones are ignored. Past this point the id and
      // the selected columns can be indexed without further checks.
      if (cells.size() < layout.names.size()) {
        printSkipped(QStringLiteral("row"), counter, cells.size(), layout.names.size());
        ++result.skippedRows;
        continue;
      }
      const qint64 id = rowId(cells, layout.idIndex);
      if (isDeleted(cells, layout)) {
        // Only collected here. Deleting at once would let a waiting or later row with the same id
        // bring the record back.
        result.deleted << id;
        continue;
      }
      for (qsizetype c = 0; c < columnCount; ++c) {
        pending << sync_csv::convertCell(cellBytes(cells[layout.selected.cellIndexes[c]]), layout.protectedColumn[c]);
      }
      pendingIds << id;
      if (pendingIds.size() == kRowsPerBatch) flush();
    }
  }
  // Writes the last partial batch: of 2300 rows, 2000 went out in the loop and 300 go here. It
  // must come before the deletions.
  flush();
  deleteIds(database, table, result.deleted);
  context.setProgress(fraction(counter, total));
}

// The streaming reader: a row at a time, each written (and committed) on its own.
void processCSVStreaming(DatabaseInterface& database, QByteArrayView text, const QString& table,
                         const ColumnMap& columns, SyncWorkerContext& context, TableImport& result) {
  // The header line is not a row; the lower bound keeps an empty file from giving a total of -1.
  const qint64 total = std::max<qint64>(0, sync_csv::countLines(text, true) - 1);
  sync_csv::LineReader lines(text);
  std::optional<HeaderLayout> layout;
  std::unique_ptr<BulkInsertInterface> writer;
  QList<sync_csv::RawCell> cells;
  QList<QByteArray> row;
  qint64 rowNumber = 0;
  QElapsedTimer sinceProgress;
  sinceProgress.start();
  const QString heading = QStringLiteral("Updating ") + table;
  while (const std::optional<QByteArrayView> line = lines.next()) {
    // Asked at each line, so at most the row in hand is finished after a request. The rows before
    // it are already written.
    if (context.stopRequested()) {
      result.stopped = true;
      return;
    }
    if (line->isEmpty()) continue;
    // Checked line by line, so a bad line fails the import after the rows before it have been
    // written.
    requireUtf8(*line);
    // The first line that is not empty is the header; blank lines ahead of it are passed over.
    if (!layout) {
      layout = readHeader(*line, columns);
      continue;
    }
    ++rowNumber;
    // The first and last rows are shown regardless of the clock, so even a short table displays
    // its figure; between them updates are more than 200 ms apart.
    if (rowNumber == 1 || rowNumber == total || sinceProgress.elapsed() > kImportProgressMs) {
      context.setProgressText(heading);
      context.setProgress(fraction(rowNumber, total));
      sinceProgress.restart();
    }
    sync_csv::splitDataLine(*line, cells);
    if (cells.size() < layout->names.size()) {
      printSkipped(table + QStringLiteral(" row"), rowNumber, cells.size(), layout->names.size());
      ++result.skippedRows;
      continue;
    }
    const qint64 id = rowId(cells, layout->idIndex);
    if (isDeleted(cells, *layout)) {
      result.deleted << id;
      continue;
    }
    const qsizetype columnCount = layout->selected.columns.size();
    // Checked only once a row has to be written, so a file of deletions passes without any
    // matching column.
    if (columnCount == 0) throw std::runtime_error("A row to write has no column of the table");
    row.clear();
    for (qsizetype c = 0; c < columnCount; ++c) {
      row << sync_csv::convertCell(cellBytes(cells[layout->selected.cellIndexes[c]]), layout->protectedColumn[c]);
    }
    if (!writer) writer = database.bulkInsert(table, layout->selected.columns, DbConflictAlgorithm::replace);
    writer->insertRows(row);
    result.inserted << id;
  }
  deleteIds(database, table, result.deleted);
  context.setProgress(QString::number(rowNumber) + QStringLiteral(" rows"));
}

// With root "/tmp/p", the image "/tmp/p/maps/7.png" becomes "/maps/7.png". The leading slash lets
// patterns such as "/maps/" match a folder directly below the root.
QString relativeImagePath(const QString& root, const QString& image) {
  return u'/' + QDir(root).relativeFilePath(image);
}

}  // namespace

// For these tables only one row's cells are held at a time, against up to 1000 rows for the
// others.
bool isStreamedTable(const QString& table) {
  static const QStringList streamed{QStringLiteral("maps"), QStringLiteral("maps_pictures"),
                                    QStringLiteral("fingerprints"), QStringLiteral("badge_layouts"),
                                    QStringLiteral("map_view_objects")};
  return streamed.contains(table);
}

// Turns a std::exception from reading or writing into a failed result, so the caller judges the
// table by the result. A stopped import has success false and sets no error here; `stopped` tells
// it apart from a failure.
TableImport updateDatabaseFromCSVFile(DatabaseInterface& database, const QString& path, const QString& table,
                                      const ColumnMap& columns, SyncWorkerContext& context) {
  TableImport result;
  if (!QFileInfo::exists(path)) {
    context.verboseLog(QStringLiteral("Update Database from CSV File - File doesn't exist: ") + path);
    result.error = QStringLiteral("Update File Doesn't Exist");
    return result;
  }
  try {
    const FileText file(path);
    if (isStreamedTable(table)) {
      processCSVStreaming(database, file.text(), table, columns, context, result);
    } else {
      processCSVInChunks(database, file.text(), table, columns, context, result);
    }
  } catch (const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    qCWarning(lcSync).noquote() << QStringLiteral("Error caught: ") + text;
    for (const QString& line : csvReadDiagnostics(path, table, text)) context.verboseLog(line);
    context.verboseException(text);
    // A fresh result drops the ids gathered before the failure, although some of those rows may
    // already be in the database; only the count of skipped rows is carried over.
    TableImport failed;
    failed.error = text;
    failed.skippedRows = result.skippedRows;
    return failed;
  }
  result.success = !result.stopped;
  return result;
}

// Gives lines for the maps table only and an empty list for others. It opens the file anew, so it
// also works when the import could not read it.
QStringList csvReadDiagnostics(const QString& path, const QString& table, const QString& error) {
  if (table != QLatin1String("maps")) return {};
  const QString prefix = QStringLiteral("[SYNC][CSV_DEBUG] table=") + table;
  try {
    QFile file(path);
    const bool exists = file.exists();
    QByteArray head;
    // 256 bytes can end in the middle of a character, which garbles the text form; the hex line
    // shows the exact bytes.
    if (exists && file.open(QIODevice::ReadOnly)) head = file.read(256);
    QString text = QString::fromUtf8(head);
    // Line breaks are spelled out so that the excerpt stays on one log line.
    text.replace(u'\r', QStringLiteral("\\r"));
    text.replace(u'\n', QStringLiteral("\\n"));
    return {prefix + QStringLiteral(" error=") + error + QStringLiteral(" path=") + path + QStringLiteral(" exists=") +
                (exists ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" size=") +
                QString::number(exists ? file.size() : 0),
            prefix + QStringLiteral(" headHex=") + QString::fromLatin1(head.toHex()),
            prefix + QStringLiteral(" headText=") + text};
  } catch (const std::exception& failure) {
    return {QString::fromUtf8(failure.what())};
  }
}

// The first match wins, so a path that fits several patterns goes to the table tested earliest. No
// match means the image is not stored.
std::optional<QString> pictureTable(const QString& path) {
  if (path.contains(QLatin1String("images/picture/")) || path.contains(QLatin1String("images/pictures/"))) {
    return QStringLiteral("pictures");
  }
  if (path.contains(QLatin1String("/maps/")) || path.contains(QLatin1String("images/map_view/")) ||
      path.contains(QLatin1String("/map_view/"))) {
    return QStringLiteral("maps_pictures");
  }
  if (path.contains(QLatin1String("/catalog_items/"))) return QStringLiteral("catalog_item_pictures");
  if (path.contains(QLatin1String("/items/"))) return QStringLiteral("item_pictures");
  return std::nullopt;
}

// "/images/picture/7.jpg" gives "7", ".jpg" and "picture". When the two folders above the file are
// both numbers they take over: "/images/12/34/a.png" gives "34", ".png" and "12", and the file
// name is ignored.
ImageTypeAndId getImageTypeAndId(const QString& path) {
  static const QRegularExpression numeric(QStringLiteral("^\\d+$"));
  const QStringList parts = path.split(u'/');
  const QString fileName = parts.last();
  // Only the last dot separates the extension, which keeps its dot: "7.thumb.jpg" has the stem
  // "7.thumb".
  const qsizetype dot = fileName.lastIndexOf(u'.');
  const QString stem = dot < 0 ? fileName : fileName.left(dot);
  const QString extension = dot < 0 ? QString() : fileName.mid(dot);
  const QString parent = parts.size() >= 2 ? parts[parts.size() - 2] : QString();
  const QString grandparent = parts.size() >= 3 ? parts[parts.size() - 3] : QString();
  // A "/" precedes the grandparent when the path has a part before it.
  if (parts.size() >= 4 && numeric.match(parent).hasMatch() && numeric.match(grandparent).hasMatch()) {
    return {parent, extension, grandparent};
  }
  return {stem, extension, parent};
}

// An image that cannot be read or queued is logged and the rest go on, so one bad file does not
// cost the others.
void updatePictures(DatabaseInterface& database, const QString& root, const QStringList& images,
                    SyncWorkerContext& context) {
  if (images.isEmpty()) return;
  const QString total = QString::number(images.size());
  context.setProgressText(QStringLiteral("Processing Images"));
  context.setProgress(QStringLiteral("0/") + total);
  std::unique_ptr<BatchInterface> batch = database.batch();
  int sinceCommit = 0;
  int count = 0;
  for (const QString& image : images) {
    // Returning here leaves the current batch uncommitted: the images queued since the last commit
    // are not stored, earlier ones are.
    if (context.stopRequested()) return;
    try {
      const QString path = relativeImagePath(root, image);
      const ImageTypeAndId target = getImageTypeAndId(path);
      ++count;
      if (count % 50 == 0 || count == images.size()) context.setProgress(QString::number(count) + u'/' + total);
      if (const std::optional<QString> table = pictureTable(path)) {
        QFile file(image);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        DatabaseUtils::insertOrUpdatePictureToBatch(*batch, target.id, file.readAll(), *table);
      }
    } catch (const std::exception& error) {
      const QString text = QString::fromUtf8(error.what());
      qCWarning(lcSync).noquote() << QStringLiteral("Error processing image: ") + text;
      context.verboseException(text);
    }
    // 450 images are committed after 200 and 400, and the remaining 50 after the loop. Failed and
    // unmatched images count too.
    if (++sinceCommit >= kImagesPerCommit) {
      batch->commit(false, true);
      batch = database.batch();
      sinceCommit = 0;
    }
  }
  try {
    batch->commit(false, true);
  } catch (const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    qCWarning(lcSync).noquote() << QStringLiteral("[IMG][FINAL COMMIT][ERROR] ") + text;
    context.verboseException(text);
  }
  context.setProgressText(QStringLiteral("Images Updated"));
}

// True only when the file was processed to its end; a missing or empty file, a missing column, a
// stop or an exception gives false. Groups committed before a stop or an exception remain in the
// database.
bool processPictureEmbeddings(DatabaseInterface& database, const QString& path, SyncWorkerContext& context) {
  if (!QFileInfo::exists(path)) {
    qCInfo(lcSync).noquote() << QStringLiteral("[Embedding] Picture embeddings CSV file not found");
    return false;
  }
  try {
    context.setProgressText(QStringLiteral("Processing facial recognition data"));
    const FileText file(path);
    sync_csv::PlainCsvReader reader(file.text());
    const std::optional<QList<QByteArray>> header = reader.next();
    if (!header) {
      qCInfo(lcSync).noquote() << QStringLiteral("[Embedding] Empty embeddings file");
      return false;
    }
    // The first column of a name counts, with blanks around the header text ignored; -1 means
    // absent.
    const auto column = [&header](const char* name) -> qsizetype {
      for (qsizetype i = 0; i < header->size(); ++i) {
        if (header->at(i).trimmed() == name) return i;
      }
      return -1;
    };
    const qsizetype idIndex = column("id");
    const qsizetype pictureIdIndex = column("picture_id");
    const qsizetype userIdIndex = column("user_id");
    const qsizetype embeddingIndex = column("embedding");
    const qsizetype deletedAtIndex = column("deleted_at");
    if (idIndex < 0 || pictureIdIndex < 0 || userIdIndex < 0 || embeddingIndex < 0) {
      qCWarning(lcSync).noquote() << QStringLiteral("[Embedding] Missing required columns in picture_embeddings CSV");
      return false;
    }

    // A row too short to reach a column gives an empty value there instead of being rejected.
    const auto cell = [](const QList<QByteArray>& row, qsizetype index) -> DbValue {
      return index < row.size() ? DbValue(QString::fromUtf8(row[index])) : DbValue();
    };
    QList<DbArgs> pending;
    std::unique_ptr<BatchInterface> batch = database.batch();
    // Folds the waiting rows into one statement of four parameters each: 3 rows give three groups
    // and 12 arguments. The early return matters, as the repeat count needs at least one row.
    const auto queuePending = [&] {
      if (pending.isEmpty()) return;
      const QString group = QStringLiteral("(?, ?, ?, ?)");
      DbArgs arguments;
      for (const DbArgs& row : std::as_const(pending)) arguments += row;
      batch->execute(QStringLiteral("INSERT OR REPLACE INTO picture_embeddings (id, picture_id, user_id, embedding) VALUES ") +
                         QString(group + QStringLiteral(", ")).repeated(pending.size() - 1) + group,
                     arguments);
      pending.clear();
    };
    QList<qint64> deletions;
    qint64 written = 0;
    qint64 rowNumber = 0;
    const auto progress = [&] { context.setProgress(QStringLiteral("Processed %1 embeddings").arg(written)); };
    while (const std::optional<QList<QByteArray>> row = reader.next()) {
      // Leaves without committing, so the rows since the last commit and all collected deletions
      // are dropped.
      if (context.stopRequested()) return false;
      ++rowNumber;
      if (row->size() <= idIndex) continue;
      if (deletedAtIndex >= 0 && deletedAtIndex < row->size() && !row->at(deletedAtIndex).isEmpty()) {
        // A deletion whose id is not an integer is passed over without failing the file.
        if (const std::optional<qint64> id = sync_csv::parseInteger(row->at(idIndex))) deletions << *id;
        continue;
      }
      DbValue embedding;
      const QByteArray encoded = embeddingIndex < row->size() ? row->at(embeddingIndex).trimmed() : QByteArray();
      if (!encoded.isEmpty()) {
        // With the abort option a stray character makes decoding fail; by default Qt would skip it
        // and yield altered bytes. The row is still written after a failure, with an empty
        // embedding.
        const auto decoded =
            QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
          embedding = *decoded;
        } else {
          const QString error = QStringLiteral("the embedding is not Base64 text");
          qCWarning(lcSync).noquote() << QStringLiteral("[Embedding] Error decoding embedding for id %1 (row %2): %3")
                                             .arg(QString::fromUtf8(row->at(idIndex)))
                                             .arg(rowNumber)
                                             .arg(error);
          context.verboseException(error);
        }
      }
      pending << DbArgs{cell(*row, idIndex), cell(*row, pictureIdIndex), cell(*row, userIdIndex), embedding};
      if (pending.size() == kEmbeddingRowsPerStatement) queuePending();
      // 450 rows are committed at 200 and 400, the rest after the loop. Waiting rows must be
      // queued before the commit, and a new batch started after it.
      if (++written % kEmbeddingRowsPerCommit == 0) {
        queuePending();
        batch->commit(false, true);
        batch = database.batch();
        progress();
      }
    }
    // The remaining rows are queued ahead of the deletions, which share the final batch, so a
    // deletion prevails over a row with the same id.
    queuePending();
    for (qsizetype first = 0; first < deletions.size(); first += kImportIdsPerDelete) {
      const qsizetype count = std::min<qsizetype>(kImportIdsPerDelete, deletions.size() - first);
      DbArgs ids;
      for (qsizetype i = first; i < first + count; ++i) ids << deletions[i];
      batch->execute(QStringLiteral("DELETE FROM picture_embeddings WHERE id IN (") +
                         QStringLiteral("?,").repeated(count - 1) + QStringLiteral("?)"),
                     ids);
    }
    batch->commit(false, true);
    progress();
    return true;
  } catch (const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    qCWarning(lcSync).noquote() << QStringLiteral("[Embedding] Error processing picture embeddings: ") + text;
    context.verboseException(text);
    return false;
  }
}

}  // namespace ktr::sync_import
