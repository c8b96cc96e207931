#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace keltrin::sim {

// How the entries of an archive are protected.
enum class ZipEncryption {
  none,
  zipCrypto,  // the traditional PKWARE scheme
  aes256,     // WinZip AES-256
};

// One entry of an archive the simulator writes.
struct ZipEntry {
  QString name;  // written exactly as given, "../" and "/" included: tests build hostile archives
  QByteArray data;
  enum class Kind { file, directory, symlink } kind = Kind::file;  // a link's target is `data`
};

// Writes `entries` in order to a new archive at `path`, every file (and link) protected with
// `password` by `encryption`. False, with the reason in `error`, when libzip refuses.
bool writeZip(const QString& path, const QList<ZipEntry>& entries, const QByteArray& password,
              ZipEncryption encryption, QString* error = nullptr);

// The same archive as bytes; empty on failure.
QByteArray zipBytes(const QList<ZipEntry>& entries, const QByteArray& password, ZipEncryption encryption);

}  // namespace keltrin::sim
