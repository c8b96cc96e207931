#pragma once

#include <QString>

#include "vane/secure_store.h"

namespace host {

// Secrets in the desktop's keychain through the Secret Service (GNOME Keyring, KWallet), as
// entries of one service name. Never falls back to a plain file: where no keychain answers,
// the file store is chosen openly instead (see makeDesktopSecureStore).
class KeychainSecureStore : public vane::SecureStore {
 public:
  explicit KeychainSecureStore(QString service = QStringLiteral("Keltrin"));

  QString name() const override { return QStringLiteral("keychain"); }
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  QString service_;
};

}  // namespace host
