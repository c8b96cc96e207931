#include "ktr_server_sync/sync/sync_archive.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/sync/sync_log.h"

namespace ktr {
namespace {

constexpr size_t kBufferBytes = 1024 * 1024;
// What the reader asks of the file at a time; entries are streamed through kBufferBytes.
constexpr size_t kReadBlockBytes = 64 * 1024;
constexpr qint64 kArchiveProgressMs = 250;
const QString kHeadersFile = QStringLiteral("headers.txt");
const QString kNestedArchive = QStringLiteral("all_lists.zip");

// Reading the archive failed: its text becomes the step's "Error: " result.
class ArchiveError : public std::runtime_error {
 public:
  explicit ArchiveError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString text() const { return QString::fromUtf8(what()); }
};

QString readerMessage(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? QString::fromUtf8(text) : QStringLiteral("the archive cannot be read");
}

// libarchive gives an entry's name in the character set of the calling thread's locale. Under
// the "C" locale a service often runs with, a name beyond ASCII cannot be given in it at all and
// comes back empty, so the file is skipped. The names are read under a UTF-8 character type, on
// this thread alone and only while the archive is read; the other categories stay as they were.
class Utf8NamesOnThisThread {
 public:
  Utf8NamesOnThisThread() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (qstricmp(codeset, "UTF-8") == 0 || qstricmp(codeset, "utf8") == 0)) return;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      const locale_t base = duplocale(uselocale(locale_t(nullptr)));
      if (!base) break;
      utf8_ = newlocale(LC_CTYPE_MASK, name, base);
      if (utf8_) break;
      freelocale(base);  // a failed newlocale leaves it to the caller
    }
    if (utf8_) {
      previous_ = uselocale(utf8_);
    } else {
      qCWarning(lcSync).noquote() << QStringLiteral("No UTF-8 locale: entries named beyond ASCII may be skipped");
    }
  }
  ~Utf8NamesOnThisThread() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
  Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

 private:
  locale_t utf8_ = locale_t(nullptr);
  locale_t previous_ = locale_t(nullptr);
};

struct ReaderCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveHandle = std::unique_ptr<archive, ReaderCloser>;

// Read through its central directory, so an archive cut short (its directory missing or out of
// place) fails here rather than reading as fewer entries. Entries whose sizes follow their data
// (a streamed archive) are read by the sizes the directory gives; AES entries are checked by
// their authentication code, which is what protects an "AE-2" entry, whose CRC field is zero by
// design.
ArchiveHandle openArchive(const QString& path, const QByteArray& password) {
  ArchiveHandle reader(archive_read_new());
  if (!reader) throw ArchiveError(QStringLiteral("the archive reader cannot be made"));
  if (archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
      (!password.isEmpty() && archive_read_add_passphrase(reader.get(), password.constData()) != ARCHIVE_OK) ||
      archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), kReadBlockBytes) != ARCHIVE_OK) {
    throw ArchiveError(readerMessage(reader.get()));
  }
  return reader;
}

// Little-endian fields of the archive's directory records.
quint64 field(const QByteArray& bytes, qsizetype at, int size) {
  quint64 value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | quint8(bytes.at(at + i));
  return value;
}

// What the archive's end record and central directory say, read before the reader opens it: the
// number of entries, and the names with a backslash. The reader takes a backslash for a folder
// separator, while such a name is skipped all the same; for each, the name the reader gives
// (backslashes as "/") leads back to the name itself. Only those names are kept, so memory stays
// small however many entries there are. A record that cannot be found leaves `found` false and
// the archive to the reader, which refuses it.
struct DirectoryScan {
  bool found = false;
  quint64 entries = 0;
  QHash<QString, QString> backslashed;
};

DirectoryScan scanDirectory(const QString& path) {
  DirectoryScan scan;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return scan;
  constexpr qint64 kEndRecord = 22;
  constexpr qint64 kLongestTail = kEndRecord + 0xffff;  // the record and its comment
  const qint64 tailStart = std::max<qint64>(0, file.size() - kLongestTail);
  if (!file.seek(tailStart)) return scan;
  const QByteArray tail = file.readAll();
  const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
  if (end < 0 || tail.size() - end < kEndRecord) return scan;
  quint64 entries = field(tail, end + 10, 2);
  quint64 offset = field(tail, end + 16, 4);
  if (entries == 0xffff || offset == 0xffffffff) {
    // Zip64: the locator before the end record names the larger record.
    const qsizetype locator = end - 20;
    if (locator < 0 || field(tail, locator, 4) != 0x07064b50) return scan;
    if (!file.seek(qint64(field(tail, locator + 8, 8)))) return scan;
    const QByteArray record = file.read(56);
    if (record.size() < 56 || field(record, 0, 4) != 0x06064b50) return scan;
    entries = field(record, 32, 8);
    offset = field(record, 48, 8);
  }
  scan.found = true;
  scan.entries = entries;
  if (!file.seek(qint64(offset))) return scan;
  for (quint64 i = 0; i < entries; ++i) {
    const QByteArray header = file.read(46);
    if (header.size() < 46 || field(header, 0, 4) != 0x02014b50) break;
    const QByteArray raw = file.read(qint64(field(header, 28, 2)));
    if (raw.contains('\\')) {
      const QString name = QString::fromUtf8(raw);
      scan.backslashed.insert(QString(name).replace(u'\\', u'/'), name);
    }
    if (!file.skip(qint64(field(header, 30, 2) + field(header, 32, 2)))) break;
  }
  return scan;
}

struct EntryInfo {
  QString name;  // as the archive has it
  bool directory = false;
  bool symlink = false;
};

// The next entry, or nothing at the end of the archive. `backslashed` (DirectoryScan) gives back
// the name as the archive holds it.
std::optional<EntryInfo> nextEntry(archive* reader, const QHash<QString, QString>& backslashed = {}) {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(reader, &entry);
  if (status == ARCHIVE_EOF) return std::nullopt;
  EntryInfo info;
  if (entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = archive_entry_pathname(entry);
    info.name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(raw ? raw : "");
    info.name = backslashed.value(info.name, info.name);
    info.symlink = archive_entry_filetype(entry) == AE_IFLNK;
    info.directory = archive_entry_filetype(entry) == AE_IFDIR || info.name.endsWith(QLatin1Char('/'));
  }
  // A link is skipped whatever its data holds; any other entry that cannot be read fails the
  // archive, as a file missing from a synchronisation would be applied as an empty table.
  if (status == ARCHIVE_OK || status == ARCHIVE_WARN || (status == ARCHIVE_FAILED && entry && info.symlink)) return info;
  throw ArchiveError(readerMessage(reader));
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
    ArchiveHandle reader;
    const DirectoryScan directory = scanDirectory(archivePath);
    const quint64 count = directory.entries;
    if (directory.found && count == 0) return failed(QStringLiteral("Error: Empty archive"));
    try {
      reader = openArchive(archivePath, password_);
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
      for (;;) {
        if (cancelled_) return cancelled();
        const std::optional<EntryInfo> entry = nextEntry(reader.get(), directory.backslashed);
        if (!entry) break;
        if (entry->directory) continue;
        ++files;
        if (sinceUpdate.elapsed() > kArchiveProgressMs) {
          publish(SyncArchive::ProgressField::progress, QString::number(files) + u'/' + QString::number(count));
          sinceUpdate.restart();
        }
        const std::optional<QString> written = extractEntry(reader.get(), *entry, base_, looseImages_);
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
  std::optional<QString> extractEntry(archive* reader, const EntryInfo& entry, const QString& directory,
                                      QStringList& images) {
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
    if (!copyEntry(reader, target)) return std::nullopt;
    if (SyncArchive::isImageName(*name)) images << target;
    return target;
  }

  // Streams the current entry to `target`; false when the run was cancelled meanwhile. The bytes
  // go to a file beside it that replaces it once the entry has been read whole and passed its
  // checks: an entry that fails (a wrong password, altered data) leaves no file of its own, and
  // a file of the same name (the outer archive's, which a nested archive's entry replaces) as it was.
  bool copyEntry(archive* reader, const QString& target) {
    const QString partial = target + QStringLiteral(".part");
    const auto cannotWrite = [&target] {
      return ExtractionWriteError(QString(QStringLiteral("cannot write ") + QFileInfo(target).fileName()).toStdString());
    };
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) throw cannotWrite();
    buffer_.resize(qsizetype(kBufferBytes));
    for (;;) {
      if (cancelled_) {
        out.remove();
        return false;
      }
      // The entry's end checks its CRC or its authentication code: a wrong ZipCrypto password
      // that passed the one-byte check, or altered AES data, fails here.
      const la_ssize_t read = archive_read_data(reader, buffer_.data(), kBufferBytes);
      if (read < 0) {
        out.remove();
        throw ArchiveError(readerMessage(reader));
      }
      if (read == 0) break;
      if (out.write(buffer_.constData(), read) != read) {
        out.remove();
        throw cannotWrite();
      }
    }
    out.close();
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
      QFile::remove(partial);
      throw cannotWrite();
    }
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
        const ArchiveHandle reader = openArchive(path, password_);
        const QString directory = QDir(QFileInfo(path).path()).canonicalPath();
        const DirectoryScan scan = scanDirectory(path);
        for (;;) {
          if (cancelled_) return;
          const std::optional<EntryInfo> entry = nextEntry(reader.get(), scan.backslashed);
          if (!entry) break;
          if (entry->directory) continue;
          extractEntry(reader.get(), *entry, directory, archiveImages_);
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
      const DirectoryScan scan = scanDirectory(path);
      const ArchiveHandle reader = openArchive(path, password_);
      const quint64 count = scan.entries;
      quint64 files = 0;
      for (;;) {
        if (cancelled_) return;
        const std::optional<EntryInfo> entry = nextEntry(reader.get(), scan.backslashed);
        if (!entry) break;
        if (entry->directory) continue;
        ++files;
        if (files % 10 == 0 || files == count) {
          publish(SyncArchive::ProgressField::progress, QString::number(files) + u'/' + QString::number(count));
        }
        extractEntry(reader.get(), *entry, base_, looseImages_);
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
  const Utf8NamesOnThisThread utf8Names;
  Extractor extractor(folder, password, cancelled, progress);
  return extractor.run(archivePath);
}

std::optional<QString> SyncArchive::safeEntryName(const QString& name) {
  // Servers pack their files as "/headers.txt" as often as "headers.txt": both name the same
  // file of the working directory. What is left is checked as it will be written.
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

QStringList SyncArchive::leftoverWorkingDirectories(const QString& outZipFolder, const QStringList& inUse) {
  static const QRegularExpression pattern(QStringLiteral("^sync_\\d+_\\d+(?:\\.removing)?$"));
  QStringList leftovers;
  const QDir folder(outZipFolder);
  for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
    const QString path = folder.filePath(name);
    if (pattern.match(name).hasMatch() && !inUse.contains(path)) leftovers << path;
  }
  return leftovers;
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
