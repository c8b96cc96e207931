#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

namespace ktr {

// The outcome of extracting one synchronisation archive.
struct ExtractionResult {
  enum class Status {
    extracted,  // the files are in `folder`
    cancelled,  // the run was cancelled; the folder may hold part of the files
    failed,     // the archive could not be read, or headers.txt is missing: see `error`
  };

  Status status = Status::failed;
  QString error;       // "Error: …" when failed
  QString folder;      // the working directory
  QStringList images;  // for the picture step; see SyncPassContent::images
  // Entries left out because their name or kind would write outside their folder: their names,
  // as the archive has them. Logged as they are found.
  QStringList skippedEntries;
  // Lines for the verbose log, which only the UI thread may write.
  QStringList verboseLines;

  // The step's result text: the folder, "Cancelled" or the error.
  QString resultText() const;
};

// A file of the archive could not be written to the working directory (a full disk, a name that
// collides with a folder): the pass ends with "Error on unzipping".
class ExtractionWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The synchronisation archive: a ZIP protected with the device credential (ZipCrypto or AES),
// holding headers.txt, one CSV file per table, images, archives of images directly in
// "images/picture" (or "images/pictures") and "images/map_view", and possibly one nested
// "all_lists.zip" with more of the same, protected alike.
//
// Entries are streamed to disk one at a time through a 1 MiB buffer; no archive is held in
// memory. Whatever tool packed it, a valid archive is read: ZipCrypto or AES entries, sizes in
// the headers or after the data. Entry names are relative to the working directory: leading "/"
// characters are dropped. Every entry stays inside its folder at every nesting level: a name
// with a ".." segment, a backslash or a drive letter, a name left empty, and a symbolic link,
// are skipped and logged. The password is never logged.
class SyncArchive {
 public:
  // Which progress value a step publishes.
  enum class ProgressField { progress, progressText };
  // Called on the extracting thread.
  using ProgressFn = std::function<void(ProgressField field, const QString& text)>;

  // Extracts `archivePath` into `folder` (created when missing), unpacks the image archives and
  // the nested archive, checks that headers.txt arrived and deletes `archivePath`. Blocking: runs
  // on a worker thread. Stops with `cancelled` before each entry and between buffers. Throws
  // ExtractionWriteError when a file cannot be written; every other failure is a result.
  static ExtractionResult extract(const QString& archivePath, const QString& folder, const QByteArray& password,
                                  const std::atomic_bool& cancelled, const ProgressFn& progress);

  // The entry name without its leading "/" characters, or nothing when it must not be written:
  // empty once they are gone, a ".." segment, a backslash, a drive letter.
  static std::optional<QString> safeEntryName(const QString& name);
  // A name ending in .jpg, .jpeg, .gif, .bmp or .png, in any letter case.
  static bool isImageName(const QString& name);

  // A new working directory for one pass in `outZipFolder`: "sync_<ms since 1970>_<0..1048575>",
  // created with its missing parents. Throws when it cannot be created.
  static QString createSyncOutZipDir(const QString& outZipFolder);
  // What a working directory is renamed to while it is deleted.
  static inline const QString kRemovingSuffix = QStringLiteral(".removing");
  // The working directories in `outZipFolder`, being deleted or not, except those in `inUse`:
  // only what createSyncOutZipDir names, never anything else that may lie there.
  static QStringList leftoverWorkingDirectories(const QString& outZipFolder, const QStringList& inUse);
  // Deletes `zipFile` (when not empty) and then `directory` with everything in it; failures are
  // printed and written to the verbose log, never thrown. UI thread.
  static void cleanupSyncArtifacts(const QString& directory, const QString& zipFile = {});
};

}  // namespace ktr
