/*
 * Writes ZIP archives with libzip, entry by entry, to a file or, by way of a temporary file, to a
 * byte array. Adding an entry only queues it; the data is read and encrypted when the archive is
 * closed.
 */
#include "tools/sim_server/sim_zip.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

namespace keltrin::sim {

namespace {

// The message belongs to `archive`, so it is copied before zip_discard frees the archive and drops
// the queued changes.
bool fail(zip_t* archive, QString* error) {
  if (error) *error = QString::fromUtf8(zip_strerror(archive));
  zip_discard(archive);
  return false;
}

}  // namespace

bool writeZip(const QString& path, const QList<ZipEntry>& entries, const QByteArray& password,
              ZipEncryption encryption, QString* error) {
  int code = ZIP_ER_OK;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    if (error) {
      // No archive exists to ask for a message, so the text is built from the bare error code.
      zip_error_t reason;
      zip_error_init_with_code(&reason, code);
      *error = QString::fromUtf8(zip_error_strerror(&reason));
      zip_error_fini(&reason);
    }
    return false;
  }
  const zip_uint16_t method = encryption == ZipEncryption::aes256      ? ZIP_EM_AES_256
                              : encryption == ZipEncryption::zipCrypto ? ZIP_EM_TRAD_PKWARE
                                                                       : ZIP_EM_NONE;
  for (const ZipEntry& entry : entries) {
    const QByteArray name = entry.name.toUtf8();
    if (entry.kind == ZipEntry::Kind::directory) {
      if (zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8) < 0) return fail(archive, error);
      continue;
    }
    // The bytes stay with `entries` until zip_close has written them.
    zip_source_t* source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
    if (!source) return fail(archive, error);
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier file instead of failing. The
    // archive owns `source` only once this succeeds; on failure it must be freed here.
    const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return fail(archive, error);
    }
    // Unix keeps the file mode in the upper 16 bits: 0120777 (symlink, rwx for all) is 0xA1FF,
    // shifted to 0xA1FF0000.
    if (entry.kind == ZipEntry::Kind::symlink &&
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0120777) << 16) != 0) {
      return fail(archive, error);
    }
    if (method != ZIP_EM_NONE &&
        zip_file_set_encryption(archive, zip_uint64_t(index), method, password.constData()) != 0) {
      return fail(archive, error);
    }
  }
  // A failed zip_close leaves the archive open, so `fail` can still read its error and discard it.
  if (zip_close(archive) != 0) return fail(archive, error);
  return true;
}

QByteArray zipBytes(const QList<ZipEntry>& entries, const QByteArray& password, ZipEncryption encryption) {
  QTemporaryDir folder;
  if (!folder.isValid()) return {};
  const QString path = folder.filePath(QStringLiteral("archive.zip"));
  if (!writeZip(path, entries, password, encryption)) return {};
  QFile file(path);
  // The bytes are read before `folder` goes out of scope and deletes the file.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace keltrin::sim
