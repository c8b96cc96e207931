#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvitag {

// The key-value store the package keeps its preferences in: the application's preference store
// once the application has given it, else one in memory for this run.
class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;
  virtual QStringList getStringList(const QString& key) const = 0;
  virtual void setStringList(const QString& key, const QStringList& value) = 0;
  virtual std::optional<QString> getString(const QString& key) const = 0;
};

class MemoryPreferenceStore final : public PreferenceStore {
 public:
  QStringList getStringList(const QString& key) const override;
  void setStringList(const QString& key, const QStringList& value) override;
  std::optional<QString> getString(const QString& key) const override;
  void setString(const QString& key, const QString& value);

 private:
  QHash<QString, QStringList> lists_;
  QHash<QString, QString> strings_;
};

// The package's preferences. UI thread only.
class CorvitagBLEPref {
 public:
  CorvitagBLEPref() = delete;

  static constexpr const char* kPreviouslyConnectedDevices = "previously_connected_devices";
  static constexpr const char* kNoneSelected = "none_selected";

  // The readers connected before, newest first (see DeviceHistoryNotifier).
  static void saveStringList(const QStringList& entries);
  static QStringList getStringList();
  // The text under "none_selected", read by the application's Bluetooth band.
  static std::optional<QString> getString();

  // The store to use from now on; none: a new one in memory.
  static void setStore(std::shared_ptr<PreferenceStore> store);
  static PreferenceStore& store();
};

}  // namespace corvitag
