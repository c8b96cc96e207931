/*
 * Keeps integer preferences in a hash for the object's lifetime; a key that was never set reads as
 * nullopt, which stays distinct from a stored 0, and setting a key again replaces its value.
 */
#pragma once

#include <QHash>
#include <QString>

#include "guard_tour_feature/core/interfaces/guard_tour_preferences.h"

namespace gt::testing {

// Preferences held in memory.
class MemoryGuardTourPreferences final : public GuardTourPreferences {
 public:
  std::optional<qint64> getInt(const QString& key) const override {
    const auto found = values_.constFind(key);
    return found == values_.constEnd() ? std::nullopt : std::optional<qint64>(*found);
  }
  void setInt(const QString& key, qint64 value) override { values_.insert(key, value); }

 private:
  QHash<QString, qint64> values_;
};

}  // namespace gt::testing
