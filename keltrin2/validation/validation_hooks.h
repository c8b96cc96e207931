#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ktr {

// What the result screen and its helpers use of the muster area, which lives elsewhere. The area
// sets its entries when it registers at start-up; an entry that is not set behaves as a reader
// without muster settings, as each line says. UI thread only.
struct ValidationHooks {
  // The name of the muster site assigned to the reader. Unset, or none: no site is assigned.
  std::function<std::optional<QString>()> musterSiteName;
  // The muster list's custom display text of a user (the profile's query, the user id). Unset:
  // empty.
  std::function<QString(const QString& sql, qint64 userId)> musterCustomDisplay;
  // The muster point (the zone people report to) and the muster site in effect. Unset: -1.
  std::function<qint64()> musterPointId;
  std::function<qint64()> musterSiteId;

  static ValidationHooks& instance();
  // Every entry unset, as in a new process.
  static void reset();
};

}  // namespace ktr
