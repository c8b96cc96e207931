#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>

class QThreadPool;

namespace ktr {

// Keeps the badge layouts the reader profile names ready for the result screen: on every profile
// change each named layout is parsed once and cached as JSON in the preferences, beside its
// placeholder query, so that showing a result never parses XML. Called on the UI thread; the
// parse itself runs on a worker of its own, and its result is stored back on the UI thread.
class BadgeLayoutHelper {
 public:
  // The preference keys of the three kinds of layout.
  struct Keys {
    const char* id;
    const char* query;
    const char* json;
  };
  static constexpr Keys kUnknown{"unknown_badge_layout_id", "unknown_badge_layout_query", "unknown_bp"};
  static constexpr Keys kGranted{"granted_badge_layout_id", "granted_badge_layout_query", "granted_bp"};
  static constexpr Keys kDenied{"denied_badge_layout_id", "denied_badge_layout_query", "denied_bp"};

  static BadgeLayoutHelper& instance();

  // The profile's customBadgeLayoutIds ("&"-separated; parts 1 to 3 name the unknown, granted
  // and denied layouts, each after its first "=") as {unknown, granted, denied}; nothing when it
  // names none or has fewer than four parts.
  static std::optional<std::array<qint64, 3>> parseLayoutIds(const QString& customBadgeLayoutIds);

  // Stores the ids the profile names and caches each named layout; a value that names none
  // changes nothing. Completes once every layout is stored.
  QCoro::Task<void> setBadgeLayoutData(QString customBadgeLayoutIds);
  // From now on a synchronisation that writes the layouts' table has the layouts the stored
  // profile names cached again: the server can change a layout without changing the profile
  // that names it. Once is enough.
  void followLayoutRows();
  // Caches one layout: its query and its JSON are stored together once it has parsed; a layout
  // that does not parse is reported and stores nothing. An id of -1 changes nothing.
  QCoro::Task<void> saveBadgeLayoutData(qint64 layoutId, QString queryKey, QString jsonKey);

  // Where the layouts are parsed: one worker, so that layouts parse one at a time, in the order
  // they were asked for, and the one a later profile change names is always stored last.
  static QThreadPool& parsingPool();

 private:
  BadgeLayoutHelper() = default;
};

}  // namespace ktr
