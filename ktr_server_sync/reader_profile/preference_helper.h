#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>

namespace vane {
class SecureStore;
}

namespace ktr {

// Using the store before `init` has completed.
class PreferencesNotInitialized : public std::logic_error {
 public:
  PreferencesNotInitialized() : std::logic_error("The preference store has not been initialized.") {}
};

// The reader's typed key-value store of everything it keeps between runs outside the database.
// Values keep their kind (text, integer, boolean, double, list of texts); getters convert any
// stored kind into the one asked for by fixed rules and never fail on a stored value.
//
// The store is held in memory: a value is readable the moment its setter returns, before the
// write to disk. Writes go to one JSON file (mode 0600, in a 0700 folder), replaced atomically;
// a burst of setters costs one write. Secret keys (passwords, credentials, card and board keys)
// never reach that file: they live in the secure store, behind the same getters and setters.
class PreferenceHelper {
 public:
  struct Collaborators {
    QString filePath;                                // the JSON file
    std::shared_ptr<vane::SecureStore> secureStore;  // where secret keys live
  };

  static PreferenceHelper& instance();
  void setCollaborators(Collaborators collaborators);
  // Forgets the loaded store and the collaborators, as in a new process.
  void reset();

  // Loads the file and the secret keys once; later calls return at once.
  QCoro::Task<void> init();
  bool isInitialized() const;

  // Throw PreferencesNotInitialized before `init`.
  bool contains(const QString& key) const;
  QString getString(const QString& key) const;
  QString getStringWithDefault(const QString& key, const QString& defaultValue) const;
  bool getBool(const QString& key) const;
  bool getBoolWithDefault(const QString& key, bool defaultValue) const;
  qint64 getInt(const QString& key) const;
  double getDouble(const QString& key) const;
  QStringList getStringList(const QString& key) const;

  // Each completes with whether the value reached permanent storage; the value itself is
  // current at once.
  QCoro::Task<bool> setString(QString key, QString value);
  QCoro::Task<bool> setBool(QString key, bool value);
  QCoro::Task<bool> setInt(QString key, qint64 value);
  QCoro::Task<bool> setDouble(QString key, double value);
  QCoro::Task<bool> setStringList(QString key, QStringList value);
  QCoro::Task<bool> remove(QString key);
  // Removes every key, the secret ones included.
  QCoro::Task<bool> clear();
  // Completes when every value set so far is on disk.
  QCoro::Task<bool> flush();

  // Whether the key's value is a secret kept in the secure store.
  static bool isSecretKey(const QString& key);

  // The text the preference file at `filePath` holds for a key that is not secret, read without
  // loading the store: nothing is written, the secure store is not asked. Empty when the file,
  // the key or a readable value is missing.
  static QString peekString(const QString& filePath, const QString& key);

 private:
  PreferenceHelper() = default;
  struct State;
  std::shared_ptr<State> state_;
  Collaborators collaborators_;
};

}  // namespace ktr
