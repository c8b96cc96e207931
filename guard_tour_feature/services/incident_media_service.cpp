/*
 * Turns captured incident photos, videos and voice notes into rows ready for background upload.
 * Work has two phases: staging copies and hashes a file into the outbox folder on a worker thread,
 * and inserting then writes its database row. Between the two, a staged copy belongs to whoever
 * holds the returned model, who must commit or discard it. enqueueMedia() runs both phases and
 * skips items that fail, while commitStaged() keeps either the whole list or nothing. The helpers
 * before that name files, re-encode photos and locate the capture and outbox folders.
 */
#include "guard_tour_feature/services/incident_media_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>

#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"

namespace gt {
namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit as well, or even its owner could not reach the files inside.
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;

// Shared by both folder helpers. A function-local static is built on first use, so it does not
// depend on the start-up order of other globals.
QString& documentsOverride() {
  static QString folder;
  return folder;
}

// The path is lower-cased but the suffixes are not, so they must be passed in lower case: "A.JPG"
// matches ".jpg".
bool endsWithAny(const QString& path, std::initializer_list<const char*> suffixes) {
  const QString lower = path.toLower();
  for (const char* suffix : suffixes) {
    if (lower.endsWith(QLatin1String(suffix))) return true;
  }
  return false;
}

// What the copy on the worker thread found out.
struct CopyResult {
  // Counts the bytes written to the copy, not the size the source reported beforehand.
  qint64 size = 0;
  QString sha256;
  QString error;  // empty on success
};

// Streams `source` into `destination` (created owner-only) and fingerprints the bytes written,
// in bounded buffers, so neither a large video nor its hash holds the UI thread.
CopyResult copyAndHash(const QString& source, const QString& destination) {
  CopyResult result;
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("cannot read the source: ") + in.errorString();
    return result;
  }
  QFile out(destination);
  // Never over another row's copy: an identifier used twice must fail, not replace its file.
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    // Returns without the removal done further down: a file already at this path may be another
    // row's copy.
    result.error = QStringLiteral("cannot write the copy: ") + out.errorString();
    return result;
  }
  // Set before the first byte is written, so the content does not sit under the default
  // permissions while a long copy runs.
  out.setPermissions(kOwnerFile);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // 256 KiB per round: a 600 KiB file takes reads of 256, 256 and 88 KiB, and a fourth read of 0
  // ends the loop.
  QByteArray buffer(256 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 read = in.read(buffer.data(), buffer.size());
    if (read < 0) {
      result.error = QStringLiteral("reading the source failed: ") + in.errorString();
      break;
    }
    if (read == 0) break;
    // A short write counts as a failure too, otherwise a truncated copy could pass as complete.
    if (out.write(buffer.constData(), read) != read) {
      result.error = QStringLiteral("writing the copy failed: ") + out.errorString();
      break;
    }
    hash.addData(QByteArrayView(buffer.constData(), read));
    result.size += read;
  }
  // Buffered data can still fail to reach the file, for instance on a full disk, so success is
  // decided after the flush. An earlier error skips it and keeps its own message.
  if (result.error.isEmpty() && !out.flush()) result.error = QStringLiteral("writing the copy failed: ") + out.errorString();
  // Closed before the removal below, because Windows does not delete a file that is still open.
  out.close();
  if (!result.error.isEmpty()) {
    QFile::remove(destination);
    return result;
  }
  result.sha256 = QString::fromLatin1(hash.result().toHex());
  return result;
}

}  // namespace

// Decodes on the first call and keeps the bytes, so a later change to base64Data is not seen once
// decoding has succeeded. Failures are not kept: invalid text is decoded again on each call and
// gives nullopt each time.
std::optional<QByteArray> IncidentMediaAttachmentItem::decodedImage() const {
  if (decoded) return decoded;
  if (!base64Data) return std::nullopt;
  // The abort flag makes an illegal character fail the decoding; without it Qt skips such
  // characters and returns damaged bytes.
  const auto decoding = QByteArray::fromBase64Encoding(IncidentMediaService::normalizeBase64(*base64Data).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
  if (!decoding) return std::nullopt;
  decoded = decoding.decoded;
  return decoded;
}

// Kind "photo" with extension "jpg" at 14:30:09 on 5 January 2024 gives
// incident_photo_20240105_143009.jpg; a second one within that second gets _2 before the dot.
// Names are unique only among the two lists passed in; the disk is not consulted.
QString IncidentMediaService::generateMediaName(const QString& kind, const QString& extension,
                                                const QList<IncidentMediaAttachmentItem>& attachments,
                                                const QList<VoiceNoteAttachment>& voiceNotes, const QDateTime& localNow) {
  const QString stem = QStringLiteral("incident_") + kind + u'_' + localNow.toString(QStringLiteral("yyyyMMdd_HHmmss"));
  QSet<QString> taken;
  for (const IncidentMediaAttachmentItem& item : attachments) taken.insert(item.fileName);
  for (const VoiceNoteAttachment& note : voiceNotes) taken.insert(note.fileName);
  QString candidate = stem + u'.' + extension;
  for (int n = 2; taken.contains(candidate); ++n) candidate = stem + u'_' + QString::number(n) + u'.' + extension;
  return candidate;
}

// Judges by the name alone, without opening the file. The list differs from isApprovedMediaFile():
// .webp and .heic count as images here but are not approved there.
bool IncidentMediaService::isImageFile(const QString& path) {
  return endsWithAny(path, {".jpg", ".jpeg", ".png", ".webp", ".heic"});
}

bool IncidentMediaService::isApprovedMediaFile(const QString& path) {
  return endsWithAny(path, {".jpg", ".jpeg", ".png", ".mp4", ".mov", ".m4a"});
}

// Attachments come first, then voice notes, each in its given order. The MIME type follows the
// isImage flag, not the file name. A voice note carries no inline data, so its path is its sole
// source when it is staged.
QList<IncidentMediaAttachmentPayload> IncidentMediaService::buildPayloads(
    const QList<IncidentMediaAttachmentItem>& attachments, const QList<VoiceNoteAttachment>& voiceNotes) {
  QList<IncidentMediaAttachmentPayload> payloads;
  for (const IncidentMediaAttachmentItem& item : attachments) {
    payloads.append({item.fileName, item.localPath, item.base64Data,
                     item.isImage ? QStringLiteral("image/jpeg") : QStringLiteral("video/mp4")});
  }
  for (const VoiceNoteAttachment& note : voiceNotes) {
    payloads.append({note.fileName, note.path, std::nullopt, QStringLiteral("audio/m4a")});
  }
  return payloads;
}

// Pads to a multiple of four: "TWE" becomes "TWE=", and a text whose length already fits is
// returned unchanged.
QString IncidentMediaService::normalizeBase64(const QString& text) {
  QString padded = text;
  while (padded.size() % 4 != 0) padded += u'=';
  return padded;
}

// Encodes in memory once, then writes those bytes to the destination and returns them as Base64,
// so file and text hold the same picture. Gives nullopt when reading, encoding or saving fails.
std::optional<IncidentMediaService::ProcessedPhoto> IncidentMediaService::processPhoto(const QString& source,
                                                                                     const QString& destination) {
  QImageReader reader(source);
  // Applies the orientation stored in the photo to its pixels, so the re-encoded picture does not
  // need that tag to appear upright.
  reader.setAutoTransform(true);
  // Scaled while decoding: a large photo never lives in memory at full size.
  const QSize size = reader.size();
  // The bounding box is square, so the result is right even if size() was measured before a
  // quarter turn. A 4:3 photo ends with its long side at kPhotoLongSide and the other at three
  // quarters of it; smaller photos are not enlarged.
  if (size.isValid() && std::max(size.width(), size.height()) > kPhotoLongSide) {
    reader.setScaledSize(size.scaled(kPhotoLongSide, kPhotoLongSide, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // A picture whose size the reader could not tell beforehand is scaled now.
  if (std::max(image.width(), image.height()) > kPhotoLongSide) {
    image = image.scaled(kPhotoLongSide, kPhotoLongSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kPhotoQuality);
  // JPEG has no transparency, so an alpha channel is dropped before encoding.
  if (!writer.write(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image)) return std::nullopt;
  // QSaveFile writes to a temporary file and renames it on commit, so an early return leaves an
  // existing destination as it was.
  QSaveFile file(destination);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return std::nullopt;
  file.setPermissions(kOwnerFile);
  if (!file.commit()) return std::nullopt;
  return ProcessedPhoto{destination, QString::fromLatin1(bytes.toBase64())};
}

namespace media_capture_folder {

// Sits beside the outbox folder under the same documents folder, so setDocumentsFolder() moves
// both. Asking for the outbox path also creates that folder if needed.
QString path() {
  const QString folder = QFileInfo(media_outbox_folder::path()).dir().filePath(QStringLiteral("incident_media_capture"));
  // Permissions are set on creation only; an existing folder keeps those it has.
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, kOwnerFolder);
  }
  return folder;
}

// Canonical paths resolve links and "..", so a link in the folder that points elsewhere does not
// count. Only direct children match, and a missing file gives false because its canonical path is
// empty.
bool contains(const QString& filePath) {
  const QString canonical = QFileInfo(filePath).canonicalFilePath();
  const QString folder = QFileInfo(path()).canonicalFilePath();
  return !canonical.isEmpty() && !folder.isEmpty() && QFileInfo(canonical).absolutePath() == folder;
}

// The extension must bring its own dot: prefix "a_", ".jpg" and 1000 give a_1000.jpg, then
// a_1000_2.jpg if that exists. Nothing is created here, so two calls before the first file is
// written return the same path.
QString newFilePath(const QString& prefix, const QString& extension, qint64 msSinceEpoch) {
  const QDir folder(path());
  const QString stem = prefix + QString::number(msSinceEpoch);
  QString candidate = folder.filePath(stem + extension);
  for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = folder.filePath(stem + u'_' + QString::number(n) + extension);
  return candidate;
}

}  // namespace media_capture_folder

namespace media_outbox_folder {

// Worked out anew on each call, so a changed documents folder applies from the next call on.
QString path() {
  const QString documents = documentsOverride().isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                : documentsOverride();
  const QString folder = QDir(documents).filePath(QStringLiteral("incident_media_outbox"));
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, kOwnerFolder);
  }
  return folder;
}

// Files staged earlier stay where they were, and contains() no longer accepts them, so
// cleanupLocalFile() leaves them alone.
void setDocumentsFolder(const QString& folder) { documentsOverride() = folder; }

// Guards deletion in cleanupLocalFile(); like its capture counterpart, it accepts existing direct
// children only, after resolving links.
bool contains(const QString& filePath) {
  const QString canonical = QFileInfo(filePath).canonicalFilePath();
  const QString folder = QFileInfo(path()).canonicalFilePath();
  return !canonical.isEmpty() && !folder.isEmpty() && QFileInfo(canonical).absolutePath() == folder;
}

}  // namespace media_outbox_folder

// Members are initialised in the order the class declares them, whatever the order here: dao_ must
// come before clock_, whose initialiser moves the pointer away, and generator_ after clock_, which
// it dereferences.
IncidentMediaUploadService::IncidentMediaUploadService(std::shared_ptr<GuardTourDatabaseInterface> database,
                                                       qint64 node, GuardTourPreferences& preferences,
                                                       std::shared_ptr<const GuardTourClock> clock)
    : dao_(std::move(database), clock),
      clock_(clock ? std::move(clock) : std::make_shared<SystemGuardTourClock>()),
      generator_(node, preferences, *clock_) {}

// Prefixes are matched case-sensitively; an unknown or empty type becomes "file".
QString IncidentMediaUploadService::resolveMediaType(const QString& mimeType) {
  if (mimeType.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
  if (mimeType.startsWith(QLatin1String("audio/"))) return QStringLiteral("audio");
  if (mimeType.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
  return QStringLiteral("file");
}

// "C:\photos\a.jpg" gives "a.jpg". Without a separator both searches return -1, so mid(0) keeps
// the whole name. A name ending in a separator gives an empty result.
QString IncidentMediaUploadService::safeBaseName(const QString& fileName) {
  // Both separators: a name from another platform may use either.
  QString base = fileName.mid(std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\')) + 1);
  if (base == QLatin1String("..") || base == QLatin1String(".")) base.clear();
  return base;
}

// Takes what follows the last dot: "photo.JPG" gives ".JPG" and "x.tar.gz" gives ".gz". No dot, or
// an ending that does not fit the pattern, gives an empty string, and the copy is then named by
// its identifier alone.
QString IncidentMediaUploadService::safeExtension(const QString& fileName) {
  static const QRegularExpression kExtension(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
  const QString base = safeBaseName(fileName);
  const qsizetype dot = base.lastIndexOf(u'.');
  if (dot < 0) return {};
  const QString extension = base.mid(dot + 1);
  return kExtension.match(extension).hasMatch() ? u'.' + extension : QString();
}

// Best effort: an item that fails is logged and left out, so the result may be shorter than the
// payloads. The service must outlive the task, since its members are used after the wait.
QCoro::Task<QList<IncidentMediaOutboxModel>> IncidentMediaUploadService::enqueueMedia(
    QList<IncidentMediaAttachmentPayload> payloads, qint64 incidentSfid) {
  QCoro::Task<QList<IncidentMediaOutboxModel>> staging = stageMedia(std::move(payloads), incidentSfid);
  const QList<IncidentMediaOutboxModel> staged = co_await std::move(staging);
  QList<IncidentMediaOutboxModel> queued;
  for (const IncidentMediaOutboxModel& row : staged) {
    try {
      queued.append(insertStaged(row));
    } catch (...) {
      qCWarning(lcGuardTour).noquote() << "IncidentMediaUploadService: Failed to enqueue " +
                                              row.originalFileName.value_or(QString()) + ": " +
                                              errorText(std::current_exception());
    }
  }
  co_return queued;
}

// Copies one file at a time, in the order given, and writes no rows. The caller must pass the
// result to commitStaged() or discardStaged(), or the copies stay on disk without a row.
QCoro::Task<QList<IncidentMediaOutboxModel>> IncidentMediaUploadService::stageMedia(
    QList<IncidentMediaAttachmentPayload> payloads, qint64 incidentSfid) {
  QList<IncidentMediaOutboxModel> staged;
  for (const IncidentMediaAttachmentPayload& payload : std::as_const(payloads)) {
    try {
      auto staging = stageSingleFile(payload, incidentSfid);
      // An empty result means the source was missing, which stageSingleFile() has already logged.
      if (auto row = co_await std::move(staging)) staged.append(std::move(*row));
    } catch (...) {
      qCWarning(lcGuardTour).noquote() << "IncidentMediaUploadService: Failed to enqueue " + payload.fileName + ": " +
                                              errorText(std::current_exception());
    }
  }
  co_return staged;
}

// With three rows and a failure on the second, the first is withdrawn, insertStaged() has already
// removed the second's copy, the third is discarded, and the original exception goes on to the
// caller.
QList<IncidentMediaOutboxModel> IncidentMediaUploadService::commitStaged(const QList<IncidentMediaOutboxModel>& staged) {
  QList<IncidentMediaOutboxModel> committed;
  for (qsizetype i = 0; i < staged.size(); ++i) {
    try {
      committed.append(insertStaged(staged[i]));
    } catch (...) {
      withdraw(committed);
      discardStaged(staged.mid(i + 1));
      throw;
    }
  }
  return committed;
}

// Deletes the row before its file. A failure is logged rather than thrown, so the remaining rows
// are still handled and commitStaged() can rethrow its own error.
void IncidentMediaUploadService::withdraw(const QList<IncidentMediaOutboxModel>& rows) {
  for (const IncidentMediaOutboxModel& row : rows) {
    try {
      dao_.softDeleteMedia(row.mediaSfid);
    } catch (...) {
      // The copy stays for a row that is still live: the worker would orphan it otherwise.
      qCWarning(lcGuardTour).noquote() << "IncidentMediaUploadService: Failed to withdraw " + row.originalFileName.value_or(QString()) + ": " +
                                              errorText(std::current_exception());
      continue;
    }
    QFile::remove(row.localPath);
  }
}

// For rows not yet inserted only: a row already in the database would lose the file it points to.
void IncidentMediaUploadService::discardStaged(const QList<IncidentMediaOutboxModel>& staged) {
  for (const IncidentMediaOutboxModel& row : staged) QFile::remove(row.localPath);
}

// A local path takes precedence over inline data. Throws when decoding or copying fails, returns
// nullopt when there is no source file, and otherwise returns a model that has no database row
// yet.
QCoro::Task<std::optional<IncidentMediaOutboxModel>> IncidentMediaUploadService::stageSingleFile(
    IncidentMediaAttachmentPayload payload, qint64 incidentSfid) {
  QString source;
  // A file decoded from the payload's data is ours: it goes once its copy is made (or fails).
  QString temporary;
  if (!payload.localPath.isEmpty()) {
    source = payload.localPath;
  } else if (payload.base64Data && !payload.base64Data->isEmpty()) {
    const auto decoding =
        QByteArray::fromBase64Encoding(payload.base64Data->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoding) throw FormatError("the attachment's data is not valid Base64");
    // Reduced to its base name so that a path inside the file name cannot lead out of the outbox
    // folder.
    temporary = QDir(media_outbox_folder::path()).filePath(QStringLiteral("tmp_") + safeBaseName(payload.fileName));
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(decoding.decoded) != decoding.decoded.size()) {
      QFile::remove(temporary);
      throw std::runtime_error(QString(QStringLiteral("cannot write the decoded attachment: ") + file.errorString()).toStdString());
    }
    file.setPermissions(kOwnerFile);
    source = temporary;
  }
  // Also covers a payload with neither path nor data, and a path that names a folder.
  if (source.isEmpty() || !QFileInfo(source).isFile()) {
    qCWarning(lcGuardTour).noquote() << "IncidentMediaUploadService: Source file not found for " + payload.fileName;
    co_return std::nullopt;
  }

  // One identifier serves twice: as text it names the copy, and read as hexadecimal it becomes the
  // row's mediaSfid, as "1f" would give 31.
  const QString identifier = generator_.generateId();
  const qint64 mediaSfid = identifier.toLongLong(nullptr, 16);
  const QString destination = QDir(media_outbox_folder::path()).filePath(identifier + safeExtension(payload.fileName));
  // The worker gets its own copies of both paths and touches no member of the service; the
  // coroutine resumes when the copy has ended.
  QFuture<CopyResult> copying = QtConcurrent::run(copyAndHash, source, destination);
  const CopyResult copy = co_await copying;
  // Comes before the error check, whose throw would skip it.
  if (!temporary.isEmpty()) QFile::remove(temporary);
  if (!copy.error.isEmpty()) throw std::runtime_error(copy.error.toStdString());

  IncidentMediaOutboxModel row;
  row.incidentSfid = incidentSfid;
  row.mediaSfid = mediaSfid;
  row.localPath = destination;
  row.mediaType = resolveMediaType(payload.mimeType);
  row.mimeType = payload.mimeType;
  row.originalFileName = payload.fileName;
  // Size and hash come from the copying itself, so they describe the outbox file even if the
  // source changes later.
  row.sizeBytes = copy.size;
  row.sha256Hash = copy.sha256;
  row.uploadStatus = media_upload_status::toString(MediaUploadStatus::queued);
  co_return row;
}

// Stamps the time of insertion, not of staging, with both timestamps equal, and returns the row
// with its new database id. On failure the copy is gone, so callers must not discard it again.
IncidentMediaOutboxModel IncidentMediaUploadService::insertStaged(IncidentMediaOutboxModel row) {
  row.createdAt = row.updatedAt = outboxTimestamp(clock_->nowUtc());
  try {
    row.id = dao_.insert(row);
  } catch (...) {
    // A copy without a row would never be uploaded nor cleaned up.
    QFile::remove(row.localPath);
    throw;
  }
  return row;
}

// Deletes only files of the outbox, so a wrong path cannot remove a user's original. Refusals and
// failures are logged, not thrown.
QCoro::Task<void> IncidentMediaUploadService::cleanupLocalFile(QString path) {
  // Checked first because contains() is false for a missing file too, and a copy already gone
  // would be logged as a foreign one.
  if (!QFileInfo::exists(path)) co_return;
  if (!media_outbox_folder::contains(path)) {
    qCWarning(lcGuardTour).noquote() << "IncidentMediaUploadService: Failed to cleanup " + path +
                                            ": not a file of the media outbox";
    co_return;
  }
  QFile file(path);
  if (!file.remove()) {
    qCWarning(lcGuardTour).noquote() << "IncidentMediaUploadService: Failed to cleanup " + path + ": " + file.errorString();
  }
}

}  // namespace gt
