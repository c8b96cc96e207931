#include "host/linux/file_secure_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLockFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace host {

namespace {

// Error texts name the file and the cause, never a value nor the file's content.
[[noreturn]] void fail(const QString& text) { throw vane::SecureStoreError(text.toStdString()); }

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

FileSecureStore::FileSecureStore(QString folder, std::chrono::milliseconds lockTimeout)
    : folder_(QDir::cleanPath(QDir(folder).absolutePath())), lockTimeout_(lockTimeout) {}

QString FileSecureStore::filePath() const { return QDir(folder_).filePath(QStringLiteral("secure_store.json")); }

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key) {
  const QJsonObject entries = load();
  const auto found = entries.constFind(key);
  if (found == entries.constEnd()) co_return std::nullopt;
  co_return found->toString();
}

QCoro::Task<void> FileSecureStore::write(QString key, QString value) {
  update([&](QJsonObject& entries) {
    entries.insert(key, value);
    return true;
  });
  co_return;
}

QCoro::Task<void> FileSecureStore::remove(QString key) {
  // Removing from a store that never held the key changes nothing, so it must not create the
  // folder nor wait for the lock either.
  if (!load().contains(key)) co_return;
  update([&](QJsonObject& entries) {
    if (!entries.contains(key)) return false;
    entries.remove(key);
    return true;
  });
  co_return;
}

void FileSecureStore::update(const std::function<bool(QJsonObject&)>& change) const {
  ensureFolder();
  // Read, change and replace under one lock: without it, two processes writing at once would
  // each save their own change only.
  QLockFile lock(filePath() + QStringLiteral(".lock"));
  if (!lock.tryLock(int(lockTimeout_.count()))) {
    fail(lock.error() == QLockFile::LockFailedError
             ? QStringLiteral("The secure store in %1 is being written by another process.").arg(folder_)
             : QStringLiteral("The secure store in %1 cannot be written: its lock cannot be taken.").arg(folder_));
  }
  QJsonObject entries = load();
  if (change(entries)) save(entries);
}

QJsonObject FileSecureStore::load() const {
  const QString path = filePath();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (!QFileInfo::exists(path)) return {};
    fail(QStringLiteral("The secure store file %1 cannot be read: %2").arg(path, file.errorString()));
  }
  const QByteArray content = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    fail(QStringLiteral("The secure store file %1 cannot be read: %2").arg(path, file.errorString()));
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    fail(QStringLiteral("The secure store file %1 is damaged: %2 at byte %3.")
             .arg(path, parseError.errorString())
             .arg(parseError.offset));
  }
  if (!document.isObject()) fail(QStringLiteral("The secure store file %1 is damaged: it holds no object.").arg(path));
  const QJsonObject entries = document.object();
  for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
    if (!entry->isString()) {
      fail(QStringLiteral("The secure store file %1 is damaged: the entry %2 is not a text.").arg(path, entry.key()));
    }
  }
  return entries;
}

void FileSecureStore::ensureFolder() const {
  const QByteArray path = QFile::encodeName(folder_);
  if (!QDir().mkpath(QFileInfo(folder_).path())) {
    fail(QStringLiteral("The folder of the secure store %1 cannot be created.").arg(folder_));
  }
  // Made private from the start rather than tightened after: mkpath would leave it open to
  // everyone for a moment.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    fail(QStringLiteral("The folder of the secure store %1 cannot be created: %2").arg(folder_, systemError()));
  }
  struct stat status {};
  if (::stat(path.constData(), &status) != 0) {
    fail(QStringLiteral("The folder of the secure store %1 cannot be examined: %2").arg(folder_, systemError()));
  }
  if (!S_ISDIR(status.st_mode)) fail(QStringLiteral("The secure store folder %1 is not a folder.").arg(folder_));
  if ((status.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
    fail(QStringLiteral("The folder of the secure store %1 cannot be made private: %2").arg(folder_, systemError()));
  }
}

void FileSecureStore::save(const QJsonObject& entries) const {
  const QString path = filePath();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    fail(QStringLiteral("The secure store file %1 cannot be written: %2").arg(path, file.errorString()));
  }
  // Before any content is written: the new file is never readable by others, not even for the
  // moment before it replaces the old one.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    fail(QStringLiteral("The secure store file %1 cannot be made private: %2").arg(path, file.errorString()));
  }
  const QByteArray content = QJsonDocument(entries).toJson(QJsonDocument::Compact);
  // On failure the QSaveFile discards its temporary file and the old store stays whole. The
  // explicit flush matters: Qt 6.4's commit() ignores a failure to write out its buffer (a
  // full disk) and would put a cut-off file in place of the store.
  if (file.write(content) != content.size() || !file.flush() || !file.commit()) {
    fail(QStringLiteral("The secure store file %1 cannot be written: %2").arg(path, file.errorString()));
  }
}

}  // namespace host
