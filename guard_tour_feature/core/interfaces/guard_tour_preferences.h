#pragma once

#include <QString>

#include <optional>

namespace gt {

// The host's persistent key-value preference store, as far as the package uses it. A value set
// is readable at once, so a read followed by a write never lets another caller in between; the
// host writes it to permanent storage in the background.
class GuardTourPreferences {
 public:
  virtual ~GuardTourPreferences() = default;
  // None when the key has no value.
  virtual std::optional<qint64> getInt(const QString& key) const = 0;
  virtual void setInt(const QString& key, qint64 value) = 0;
};

}  // namespace gt
