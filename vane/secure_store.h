#pragma once

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace vane {

// The store could not be read or written (locked, unreachable, damaged). Never carries a value.
class SecureStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operating system's store of secrets (passwords, keys), as the secure_storage plugin
// publishes it. Values are never logged by any implementation.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // Which store this is, for the log ("keychain", "file", "memory").
  virtual QString name() const = 0;
  // Nothing when the entry does not exist; SecureStoreError when the store cannot be read.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // SecureStoreError when the value cannot be stored.
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing a missing entry is not an error.
  virtual QCoro::Task<void> remove(QString key) = 0;
};

// A store in memory, for tests: starts empty and can be told to fail.
class MemorySecureStore : public SecureStore {
 public:
  QString name() const override { return QStringLiteral("memory"); }
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

  QHash<QString, QString>& entries() { return entries_; }
  void setFailReads(bool fail) { failReads_ = fail; }
  void setFailWrites(bool fail) { failWrites_ = fail; }
  // Fails writes of this one key only (empty: none).
  void setFailWritesOf(const QString& key) { failWritesOf_ = key; }

 private:
  QHash<QString, QString> entries_;
  bool failReads_ = false;
  bool failWrites_ = false;
  QString failWritesOf_;
};

}  // namespace vane
