/*
 * Keeps the parsed JSON of three badge layouts in the preferences, working from one string that
 * holds their ids. The string is split into ids, the ids are stored, and each layout's data is
 * then read from the database, parsed on a worker thread and saved with its query under that
 * layout's own pair of keys. Once the table subscription is set up, a reported change to the
 * layouts table runs the same path again with the ids current at that moment.
 */
#include "keltrin2/badge_layout/badge_layout_helper.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

#include "keltrin2/badge_layout/badge_parser.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

Q_DECLARE_LOGGING_CATEGORY(lcBadgeLayout)

namespace ktr {

namespace {

// Takes the number after the first equals sign, or the whole part if there is none: "a=12" and
// "12" both give 12. "a=" and "a=x" give -1, the id that saveBadgeLayoutData skips.
qint64 layoutIdOf(const QString& part) {
  const qsizetype equals = part.indexOf(QLatin1Char('='));
  const QString number = equals < 0 ? part : part.mid(equals + 1);
  bool ok = false;
  const qint64 id = number.toLongLong(&ok, 10);
  return ok ? id : -1;
}

// The JSON of a layout's XML, or why there is none.
struct ParsedLayout {
  QString json;
  // Null when parsing succeeded; otherwise `json` is empty.
  std::exception_ptr failure;
};

// Static, so that the subscription outlives the call that made it.
vane::EventStream<QList<UpdateDBResult>>::Subscription& layoutRowUpdates() {
  static vane::EventStream<QList<UpdateDBResult>>::Subscription subscription;
  return subscription;
}

// Runs on the pool's thread. A parser's exception comes back as a value, so the awaiting coroutine
// decides what to do with it.
ParsedLayout parseLayout(const QString& badgeData) {
  try {
    return {BadgeParser(badgeData).toJson(), nullptr};
  } catch (...) {
    return {QString(), std::current_exception()};
  }
}

}  // namespace

QThreadPool& BadgeLayoutHelper::parsingPool() {
  static QThreadPool pool;
  // A static's initializer runs once, so the limit is set before the first caller gets the pool,
  // and layouts parse one after another.
  static const bool oneAtATime = [] {
    pool.setMaxThreadCount(1);
    return true;
  }();
  Q_UNUSED(oneAtATime);
  return pool;
}

BadgeLayoutHelper& BadgeLayoutHelper::instance() {
  static BadgeLayoutHelper helper;
  return helper;
}

// The text before the first "&" is ignored, as are parts after the fourth: "x&a=5&b=6&c=?" gives
// {5, 6, -1}. An unreadable number spoils its own slot only.
std::optional<std::array<qint64, 3>> BadgeLayoutHelper::parseLayoutIds(const QString& customBadgeLayoutIds) {
  if (customBadgeLayoutIds.isEmpty() || customBadgeLayoutIds == s("-1")) return std::nullopt;
  const QStringList parts = customBadgeLayoutIds.split(QLatin1Char('&'));
  if (parts.size() < 4) return std::nullopt;
  return std::array<qint64, 3>{layoutIdOf(parts.at(1)), layoutIdOf(parts.at(2)), layoutIdOf(parts.at(3))};
}

void BadgeLayoutHelper::followLayoutRows() {
  // A repeated call must not add a second listener, which would reload everything twice for each
  // update.
  if (layoutRowUpdates().active()) return;
  layoutRowUpdates() =
      TablesUpdatedStream::instance().tablesUpdatedStream().listen([](const QList<UpdateDBResult>& results) {
        if (!TablesUpdatedStream::includes(results, QLatin1String("badge_layouts"))) return;
        detach(instance().setBadgeLayoutData(ReaderProfileModel().customBadgeLayoutIds()));
      });
}

QCoro::Task<void> BadgeLayoutHelper::setBadgeLayoutData(QString customBadgeLayoutIds) {
  if (customBadgeLayoutIds.isEmpty() || customBadgeLayoutIds == s("-1")) {
    qCInfo(lcBadgeLayout).noquote() << "customBadgeLayoutIds is Empty";
    co_return;
  }
  const std::optional<std::array<qint64, 3>> ids = parseLayoutIds(customBadgeLayoutIds);
  if (!ids) {
    qCWarning(lcBadgeLayout).noquote() << s("customBadgeLayoutIds malformed: ") + customBadgeLayoutIds;
    co_return;
  }
  // The string's order is unknown, granted, denied, unlike the order of the writes below.
  const auto [unknownId, grantedId, deniedId] = *ids;
  PreferenceHelper& preferences = PreferenceHelper::instance();
  co_await preferences.setInt(s(kUnknown.id), unknownId);
  co_await preferences.setInt(s(kDenied.id), deniedId);
  co_await preferences.setInt(s(kGranted.id), grantedId);
  // The three start together; none waits for the one before.
  QCoro::Task<void> unknown = saveBadgeLayoutData(unknownId, s(kUnknown.query), s(kUnknown.json));
  QCoro::Task<void> denied = saveBadgeLayoutData(deniedId, s(kDenied.query), s(kDenied.json));
  QCoro::Task<void> granted = saveBadgeLayoutData(grantedId, s(kGranted.query), s(kGranted.json));
  co_await std::move(unknown);
  co_await std::move(denied);
  co_await std::move(granted);
}

QCoro::Task<void> BadgeLayoutHelper::saveBadgeLayoutData(qint64 layoutId, QString queryKey, QString jsonKey) {
  // Whatever was saved earlier under these keys stays.
  if (layoutId == -1) co_return;
  const QString query = database_helper::selectBadgeSQL(layoutId);
  const QString badgeData = database_helper::selectBadgeData(layoutId);
  // The layout can carry pictures of megabytes: its length says enough.
  qCInfo(lcBadgeLayout).noquote() << s("sBadgeData: ") + QString::number(badgeData.size()) + s(" characters");
  // A layout of megabytes takes a while to read, and the window must not wait for it.
  QFuture<ParsedLayout> parsing = QtConcurrent::run(&parsingPool(), parseLayout, badgeData);
  const ParsedLayout parsed = co_await parsing;
  if (parsed.failure) {
    // The cache and its query stay as they were, together.
    reportUncaughtError(parsed.failure);
    co_return;
  }
  PreferenceHelper& preferences = PreferenceHelper::instance();
  co_await preferences.setString(queryKey, query);
  co_await preferences.setString(jsonKey, parsed.json);
}

}  // namespace ktr
