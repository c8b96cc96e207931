#include "ktr_server_sync/sync/sync_archive.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <zip.h>

#include <algorithm>
#include <memory>

#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/sync/sync_log.h"

namespace ktr {
namespace {

constexpr zip_uint64_t kBufferBytes = 1024 * 1024;
constexpr qint64 kProgressIntervalMs = 250;
const QString kHeadersFile = QStringLiteral("headers.txt");
const QString kNestedArchive = QStringLiteral("all_lists.zip");

// Unix file-type bits in the upper half of an entry's external attributes.
constexpr zip_uint32_t kFileTypeMask = 0170000;
constexpr zip_uint32_t kSymlinkType = 0120000;

// Reading the archive failed: its text becomes the step's "Error: " result.
class ArchiveError : public std::runtime_error {
 public:
  explicit ArchiveError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString text() const { return QString::fromUtf8(what()); }
};

QString libzipMessage(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const QString message = QString::fromUtf8(zip_error_strerror(&error));
  zip_error_fini(&error);
  return message;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Opened read-only with the stricter consistency checks, so an archive whose central directory
// is cut off or does not match its entries fails here rather than reading as fewer entries.
ArchiveHandle openArchive(const QString& path, const QByteArray& password) {
  int code = ZIP_ER_OK;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) throw ArchiveError(libzipMessage(code));
  ArchiveHandle handle(archive);
  if (zip_set_default_password(archive, password.isEmpty() ? nullptr : password.constData()) != 0) {
    throw ArchiveError(QString::fromUtf8(zip_strerror(archive)));
  }
  return handle;
}

struct EntryInfo {
  QString name;  // as the archive has it
  bool directory = false;
  bool symlink = false;
};

EntryInfo entryInfo(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (!raw) throw ArchiveError(QString::fromUtf8(zip_strerror(archive)));
  EntryInfo info;
  info.name = QString::fromUtf8(raw);
  info.directory = info.name.endsWith(QLatin1Char('/'));
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
    info.symlink = ((attributes >> 16) & kFileTypeMask) == kSymlinkType;
  }
  return info;
}

// One extraction: the outer archive, its image archives and its nested archive.
class Extractor {
 public:
  Extractor(QString folder, QByteArray password, const std::atomic_bool& cancelled,
            const SyncArchive::ProgressFn& progress)
      : folder_(std::move(folder)), password_(std::move(password)), cancelled_(cancelled), progress_(progress) {}

  ExtractionResult run(const QString& archivePath) {
    result_.folder = folder_;
    if (cancelled_) return cancelled();
    ArchiveHandle archive;
    zip_int64_t count = 0;
    try {
      archive = openArchive(archivePath, password_);
      count = zip_get_num_entries(archive.get(), 0);
      if (count <= 0) return failed(QStringLiteral("Error: Empty archive"));
    } catch (const ArchiveError& error) {
      return failed(QStringLiteral("Error: ") + error.text());
    }
    if (!QDir().mkpath(folder_)) throw ExtractionWriteError("the working directory cannot be created");
    base_ = QDir(folder_).canonicalPath();

    // The outer archive: a failure to read it fails the step.
    std::optional<QString> nested;
    try {
      QElapsedTimer sinceUpdate;
      sinceUpdate.start();
      int files = 0;
      for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        if (cancelled_) return cancelled();
        const EntryInfo entry = entryInfo(archive.get(), index);
        if (entry.directory) continue;
        ++files;
        if (sinceUpdate.elapsed() > kProgressIntervalMs) {
          publish(SyncArchive::ProgressField::progress, QString::number(files) + u'/' + QString::number(count));
          sinceUpdate.restart();
        }
        const std::optional<QString> written = extractEntry(archive.get(), index, entry, base_, looseImages_);
        if (!written) {
          if (cancelled_) return cancelled();
          continue;
        }
        const QString name = QDir(base_).relativeFilePath(*written);
        if (!nested && (name == kNestedArchive || name.endsWith(u'/' + kNestedArchive))) nested = *written;
      }
    } catch (const ArchiveError& error) {
      return failed(QStringLiteral("Error: ") + error.text());
    }

    extractImageArchives();
    if (cancelled_) return cancelled();
    if (nested) {
      extractNested(*nested);
      if (cancelled_) return cancelled();
    }

    if (!QFileInfo(QDir(folder_).filePath(kHeadersFile)).isFile()) {
      qCWarning(lcSync).noquote() << QStringLiteral("ERROR: headers.txt not found after extraction!");
      return failed(QStringLiteral("Error: headers.txt not found - sync failed"));
    }

    if (!archiveImages_.isEmpty()) {
      publish(SyncArchive::ProgressField::progressText, QStringLiteral("Processing Images..."));
      result_.images = archiveImages_;
    } else if (!looseImages_.isEmpty()) {
      publish(SyncArchive::ProgressField::progressText, QStringLiteral("Processing In-Memory Images..."));
      result_.images = looseImages_;
    }
    QFile::remove(archivePath);
    result_.status = ExtractionResult::Status::extracted;
    return result_;
  }

 private:
  ExtractionResult cancelled() {
    result_.status = ExtractionResult::Status::cancelled;
    return result_;
  }

  ExtractionResult failed(const QString& error) {
    result_.status = ExtractionResult::Status::failed;
    result_.error = error;
    return result_;
  }

  void publish(SyncArchive::ProgressField field, const QString& text) {
    if (progress_) progress_(field, text);
  }

  void skip(const QString& name, const char* why) {
    qCWarning(lcSync).noquote() << QStringLiteral("Skipped archive entry \"%1\": %2").arg(name, QLatin1String(why));
    result_.skippedEntries << name;
  }

  // Writes one file entry below `directory` (a canonical folder inside the working directory).
  // The path written, or nothing when the entry was skipped or the run cancelled. An image's
  // path is also added to `images`.
  std::optional<QString> extractEntry(zip_t* archive, zip_uint64_t index, const EntryInfo& entry,
                                      const QString& directory, QStringList& images) {
    if (entry.symlink) {
      skip(entry.name, "a symbolic link");
      return std::nullopt;
    }
    const std::optional<QString> name = SyncArchive::safeEntryName(entry.name);
    if (!name) {
      skip(entry.name, "its name leaves its folder");
      return std::nullopt;
    }
    const QString target = QDir::cleanPath(directory + u'/' + *name);
    if (!target.startsWith(directory + u'/')) {
      skip(entry.name, "its name leaves its folder");
      return std::nullopt;
    }
    // Only this step makes folders here and it never makes a link, but a folder is checked
    // where it really is before anything is written into it.
    const QString parent = QFileInfo(target).path();
    if (!QDir().mkpath(parent)) throw ExtractionWriteError("a folder of the archive cannot be created");
    const QString realParent = QDir(parent).canonicalPath();
    if (realParent != base_ && !realParent.startsWith(base_ + u'/')) {
      skip(entry.name, "its folder leaves the working directory");
      return std::nullopt;
    }
    if (!copyEntry(archive, index, target)) return std::nullopt;
    if (SyncArchive::isImageName(*name)) images << target;
    return target;
  }

  // Streams one entry to `target`; false when the run was cancelled meanwhile.
  bool copyEntry(zip_t* archive, zip_uint64_t index, const QString& target) {
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) throw ArchiveError(QString::fromUtf8(zip_strerror(archive)));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
      throw ExtractionWriteError(QString(QStringLiteral("cannot write ") + QFileInfo(target).fileName()).toStdString());
    }
    buffer_.resize(qsizetype(kBufferBytes));
    for (;;) {
      if (cancelled_) return false;
      const zip_int64_t read = zip_fread(entry.get(), buffer_.data(), kBufferBytes);
      if (read < 0) throw ArchiveError(QString::fromUtf8(zip_file_strerror(entry.get())));
      if (read == 0) break;
      if (out.write(buffer_.constData(), read) != read) {
        throw ExtractionWriteError(QString(QStringLiteral("cannot write ") + QFileInfo(target).fileName()).toStdString());
      }
    }
    // Closing checks the entry's CRC: a wrong ZipCrypto password that passed the one-byte check
    // fails here.
    const int closed = zip_fclose(entry.release());
    if (closed != ZIP_ER_OK) throw ArchiveError(libzipMessage(closed));
    return true;
  }

  // The archives of images directly in images/picture (else images/pictures) and
  // images/map_view: each is unpacked into its own folder and deleted. A bad one is reported
  // and skipped.
  void extractImageArchives() {
    QStringList folders;
    const QDir root(base_);
    if (root.exists(QStringLiteral("images/picture"))) {
      folders << root.filePath(QStringLiteral("images/picture"));
    } else if (root.exists(QStringLiteral("images/pictures"))) {
      folders << root.filePath(QStringLiteral("images/pictures"));
    }
    if (root.exists(QStringLiteral("images/map_view"))) folders << root.filePath(QStringLiteral("images/map_view"));

    QStringList archives;
    for (const QString& folder : std::as_const(folders)) {
      const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
      for (const QFileInfo& file : files) {
        if (file.fileName().toLower().endsWith(QStringLiteral(".zip"))) archives << file.absoluteFilePath();
      }
    }
    if (archives.isEmpty()) return;

    publish(SyncArchive::ProgressField::progressText, QStringLiteral("Extracting images..."));
    for (qsizetype i = 0; i < archives.size(); ++i) {
      if (cancelled_) return;
      publish(SyncArchive::ProgressField::progress, QString::number(i + 1) + u'/' + QString::number(archives.size()));
      const QString& path = archives[i];
      try {
        const ArchiveHandle archive = openArchive(path, password_);
        const QString directory = QDir(QFileInfo(path).path()).canonicalPath();
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        for (zip_uint64_t index = 0; index < zip_uint64_t(std::max<zip_int64_t>(count, 0)); ++index) {
          if (cancelled_) return;
          const EntryInfo entry = entryInfo(archive.get(), index);
          if (entry.directory) continue;
          extractEntry(archive.get(), index, entry, directory, archiveImages_);
        }
        QFile::remove(path);
      } catch (const std::exception& error) {
        const QString text = QStringLiteral("Error extracting nested image zip: ") + QString::fromUtf8(error.what());
        qCWarning(lcSync).noquote() << text;
        result_.verboseLines << text;
      }
    }
  }

  // The nested archive of lists: its entries join the working directory (replacing files of the
  // same name); a bad one is reported and skipped.
  void extractNested(const QString& path) {
    publish(SyncArchive::ProgressField::progressText, QStringLiteral("Extracting nested archive..."));
    try {
      const ArchiveHandle archive = openArchive(path, password_);
      const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
      int files = 0;
      for (zip_uint64_t index = 0; index < zip_uint64_t(std::max<zip_int64_t>(count, 0)); ++index) {
        if (cancelled_) return;
        const EntryInfo entry = entryInfo(archive.get(), index);
        if (entry.directory) continue;
        ++files;
        if (files % 10 == 0 || files == count) {
          publish(SyncArchive::ProgressField::progress, QString::number(files) + u'/' + QString::number(count));
        }
        extractEntry(archive.get(), index, entry, base_, looseImages_);
      }
    } catch (const std::exception& error) {
      qCWarning(lcSync).noquote() << QStringLiteral("Warning extracting nested zip: ") + QString::fromUtf8(error.what());
      return;
    }
    QFile::remove(path);
    extractImageArchives();
  }

  QString folder_;
  QString base_;  // canonical path of folder_
  QByteArray password_;
  const std::atomic_bool& cancelled_;
  const SyncArchive::ProgressFn& progress_;
  QByteArray buffer_;
  QStringList looseImages_;
  QStringList archiveImages_;
  ExtractionResult result_;
};

}  // namespace

QString ExtractionResult::resultText() const {
  switch (status) {
    case Status::extracted: return folder;
    case Status::cancelled: return QStringLiteral("Cancelled");
    case Status::failed: break;
  }
  return error;
}

ExtractionResult SyncArchive::extract(const QString& archivePath, const QString& folder, const QByteArray& password,
                                      const std::atomic_bool& cancelled, const ProgressFn& progress) {
  Extractor extractor(folder, password, cancelled, progress);
  return extractor.run(archivePath);
}

std::optional<QString> SyncArchive::safeEntryName(const QString& name) {
  qsizetype start = 0;
  while (start < name.size() && name[start] == u'/') ++start;
  const QString relative = name.mid(start);
  if (relative.isEmpty() || relative.contains(u'\\')) return std::nullopt;
  if (relative.size() >= 2 && relative[1] == u':' && relative[0].isLetter()) return std::nullopt;
  for (const QStringView segment : QStringView(relative).split(u'/')) {
    if (segment == u"..") return std::nullopt;
  }
  return relative;
}

bool SyncArchive::isImageName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("\\.(?:jpe?g|gif|bmp|png)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern.match(name).hasMatch();
}

QString SyncArchive::createSyncOutZipDir(const QString& outZipFolder) {
  const QString name = QStringLiteral("sync_%1_%2")
                           .arg(QDateTime::currentMSecsSinceEpoch())
                           .arg(QRandomGenerator::global()->bounded(1048576));
  const QString path = QDir(outZipFolder).filePath(name);
  if (!QDir().mkpath(path)) throw std::runtime_error("the synchronisation folder cannot be created");
  return path;
}

void SyncArchive::cleanupSyncArtifacts(const QString& directory, const QString& zipFile) {
  if (!zipFile.isEmpty() && QFileInfo::exists(zipFile) && !QFile::remove(zipFile)) {
    const QString text = QStringLiteral("[CLEANUP] Failed deleting zip file: ") + QFileInfo(zipFile).fileName();
    qCWarning(lcSync).noquote() << text;
    FileLogger::instance().log(text);
  }
  if (!directory.isEmpty() && QFileInfo(directory).isDir() && !QDir(directory).removeRecursively()) {
    const QString text = QStringLiteral("[CLEANUP] Failed deleting output dir ") + directory +
                         QStringLiteral(": not every file could be removed");
    qCWarning(lcSync).noquote() << text;
    FileLogger::instance().log(text);
  }
}

}  // namespace ktr
