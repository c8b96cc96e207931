#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>

#include "vane/secure_store.h"

namespace host {

// Secrets kept in a file, for readers without a Secret Service (headless readers, test machines).
//
// This store is WEAKER than a keychain: the values lie unencrypted in `secure_store.json`, and
// the only protection is the file permissions of the user account (folder 0700, file 0600).
// Root, anyone who can act as this account, and anyone holding the disk or a backup of it
// read them.
//
// The file is one JSON object of key -> string. It is replaced atomically on every change and
// read afresh on every call, so another process writing the same folder is seen at once;
// writers take `secure_store.json.lock` beside it so that two processes never lose each
// other's changes. A file that cannot be understood is never taken for an empty store: reads
// and writes both fail, and the file stays as it is for inspection, because a caller finding
// no secret would make a new one and lose access to whatever the old one protects.
class FileSecureStore : public vane::SecureStore {
 public:
  // `lockTimeout`: how long a write waits for another process's write to end.
  explicit FileSecureStore(QString folder, std::chrono::milliseconds lockTimeout = std::chrono::seconds(10));

  QString name() const override { return QStringLiteral("file"); }
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

  QString folder() const { return folder_; }
  QString filePath() const;

 private:
  QJsonObject load() const;
  void update(const std::function<bool(QJsonObject&)>& change) const;
  void ensureFolder() const;
  void save(const QJsonObject& entries) const;

  QString folder_;
  std::chrono::milliseconds lockTimeout_;
};

}  // namespace host
