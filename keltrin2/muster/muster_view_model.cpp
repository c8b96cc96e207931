/*
 * Holds the missing and scanned lists of a muster with their pages, loading flags and counts, and
 * keeps them in step with the local database. Rows from the repository become UserInfo records,
 * replace or extend a list according to its page, and reach the list models through notify.
 * setupMuster loads zones and defaults before the lists, because the list queries depend on the
 * stored zones. Synchronisation results are applied either as edits of single rows or as a fresh
 * read of the first page.
 */
#include "keltrin2/muster/muster_view_model.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcMuster)

namespace {

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The ids of the rows a synchronisation changed: its updated ones, then its inserted ones.
QList<qint64> changedIds(const UpdateDBResult& result) { return result.updated + result.inserted; }

}  // namespace

MusterViewModel::MusterViewModel(QObject* parent) : QObject(parent) {}

void MusterViewModel::notify() {
  // The models get their rows before the signal, so a slot on changed finds models and lists in
  // agreement.
  missingModel_.setRecords(missingRecords_);
  scannedModel_.setRecords(scannedRecords_);
  Q_EMIT changed();
}

QList<UserInfo> MusterViewModel::mapRowsToUsers(const DbRows& rows) const {
  QList<UserInfo> users;
  users.reserve(rows.size());
  for (const DbRow& row : rows) {
    UserInfo user;
    user.setUser(row);
    users << user;
  }
  return users;
}

// --- loading ---------------------------------------------------------------------------------------

void MusterViewModel::setupMuster() {
  MusterRepository::ensureIndexes();
  try {
    // The order matters: loadMonitoredZones may store the zones that the list queries filter by,
    // and setupDefaultMusterPoint picks from the zones that loadMusterPointZones has set.
    loadMusterPointZones();
    loadMonitoredZones();
    setupDefaultMusterPoint();
    getMissingList();
    getScannedList();
  } catch (const std::exception& error) {
    qCWarning(lcMuster).noquote() << s("Error setting up muster: ") + errorText(error);
    throw;
  }
}

void MusterViewModel::loadMusterPointZones() {
  QList<KTRZone> zones;
  try {
    zones = repository_.getMusterPointZones();
  } catch (const std::exception& error) {
    qCWarning(lcMuster).noquote() << s("loadMusterPointZones: ") + errorText(error);
  }
  // Reached for an empty result and for a failed query alike. The placeholder's id -1 is also the
  // value for "none chosen", so setupDefaultMusterPoint stores nothing new with it.
  if (zones.isEmpty()) zones = {KTRZone{-1, s("No muster point set")}};
  setMusterPointZones(zones);
}

void MusterViewModel::loadMonitoredZones() {
  QList<KTRZone> zones;
  try {
    zones = repository_.getMonitoredZonesFiltered();
  } catch (const std::exception& error) {
    qCWarning(lcMuster).noquote() << s("loadMonitoredZones: ") + errorText(error);
  }
  // With no stored choice, all the zones found become monitored: ids -1, 4 and 7 are saved as
  // "-1,4,7". An existing choice is kept, and a failed read leaves zones empty and saves nothing.
  if (!zones.isEmpty() && MusterHelper::getMonitoredZones().isEmpty()) {
    QStringList ids;
    for (const KTRZone& zone : zones) ids << QString::number(zone.id);
    MusterHelper::saveMonitoredZones(ids.join(QLatin1Char(',')));
  }
  setMonitoredZones(zones);
}

void MusterViewModel::setupDefaultMusterPoint() {
  if (MusterHelper::getMusterPointId() == -1 && !musterPointZones_.isEmpty()) {
    MusterHelper::saveMusterPointId(musterPointZones_.first().id);
  }
}

void MusterViewModel::getMissingList() {
  setMissingListLoading(true);
  try {
    // Page 1 replaces the list and a later page extends it, so missingPage_ must be set before the
    // call. If the read throws, the records already shown stay.
    const QList<UserInfo> records = mapRowsToUsers(repository_.getMusterMissingUsers(missingPage_));
    setMissingRecords(records, missingPage_ == 1);
    updateCounts();
  } catch (const std::exception& error) {
    FileLogger::instance().severe(s("Error loading missing list"), errorText(error));
  }
  // Outside the try block, so that the loading flag also falls after a failure.
  setMissingListLoading(false);
}

void MusterViewModel::getScannedList() {
  setScannedListLoading(true);
  try {
    // Unlike getMissingList this does not refresh the counts; callers that need them call
    // updateCounts.
    setScannedRecords(mapRowsToUsers(repository_.getMusterScannedUsers(scannedPage_)), scannedPage_ == 1);
  } catch (const std::exception& error) {
    FileLogger::instance().severe(s("Error loading scanned list"), errorText(error));
  }
  setScannedListLoading(false);
}

void MusterViewModel::setMissingRecords(const QList<UserInfo>& records, bool firstPage) {
  if (firstPage) {
    missingRecords_ = records;
  } else {
    missingRecords_ += records;
  }
  // A full page is taken as a sign of more. When the total is an exact multiple of the page size,
  // one further read returns no rows and turns the flag off.
  hasMoreMissing_ = records.size() >= kPageSize;
  isMissingListLoading_ = false;
  notify();
}

void MusterViewModel::setScannedRecords(const QList<UserInfo>& records, bool firstPage) {
  if (firstPage) {
    scannedRecords_ = records;
  } else {
    scannedRecords_ += records;
  }
  hasMoreScanned_ = records.size() >= kPageSize;
  isScannedListLoading_ = false;
  notify();
}

void MusterViewModel::setMissingListLoading(bool loading) {
  isMissingListLoading_ = loading;
  notify();
}

void MusterViewModel::setScannedListLoading(bool loading) {
  isScannedListLoading_ = loading;
  notify();
}

void MusterViewModel::setMonitoredZones(const QList<KTRZone>& zones) {
  monitoredZones_ = zones;
  notify();
}

void MusterViewModel::setMusterPointZones(const QList<KTRZone>& zones) {
  musterPointZones_ = zones;
  notify();
}

void MusterViewModel::updateCounts() {
  try {
    // Both counts are read into locals first, so an exception from either query leaves the old
    // pair unchanged.
    const qint64 missing = repository_.updateMissingCount();
    const qint64 scanned = repository_.updateScannedCount();
    missingCount_ = missing;
    scannedCount_ = scanned;
  } catch (const std::exception& error) {
    qCWarning(lcMuster).noquote() << s("Error updating counts: ") + errorText(error);
  }
  notify();
}

void MusterViewModel::resetPagination() {
  missingPage_ = 1;
  scannedPage_ = 1;
}

// --- reactions -------------------------------------------------------------------------------------

void MusterViewModel::handleCustomListSqlUpdate() {
  resetPagination();
  getMissingList();
  getScannedList();
  updateCounts();
}

void MusterViewModel::handleMusterSiteChange() {
  // The pages go back to 1 before the reload; otherwise the new site's rows would be appended to
  // those of the old one.
  resetPagination();
  setupMuster();
  updateCounts();
  notify();
}

void MusterViewModel::handleMusterZoneChange() {
  resetPagination();
  getMissingList();
  getScannedList();
}

void MusterViewModel::handleUserScanned(qint64 userId) {
  addUserToScannedList(userId);
  notify();
}

void MusterViewModel::addUserToScannedList(qint64 userId) {
  // The record is the newest one in scope and is not looked up by userId, so this must run after
  // the scan has been written. userId just decides whether the first page is read again.
  const UserInfo record = repository_.getUserFromId();
  // No row in scope (a read of another site, or a failed query): nothing to show.
  if (record.id != -1 || !record.badgeNo.isEmpty()) {
    addScannedUser(record);
    sortScannedRecords();
  }
  if (userId == -1) {
    // Unknown badges are grouped by number: the first page again, for the scanned list alone.
    resetScannedPage();
    getScannedList();
  }
  updateCounts();
}

void MusterViewModel::updateMusterLists(const QList<UpdateDBResult>& results) {
  // Works in three stages: the results are sorted by table into these id lists, then the missing
  // list is brought up to date, then the scanned one. Sorting and counting wait until the end, so
  // that they run once for the whole batch.
  QList<qint64> activities;  // A: changed muster activities
  QList<qint64> deleted;     // D
  QList<qint64> lastZones;   // Z: users whose last zone changed
  for (const UpdateDBResult& result : results) {
    const QString& table = result.tableName;
    if (table == QLatin1String("muster_activities")) {
      activities += changedIds(result);
      deleted += result.deleted;
    } else if (table == QLatin1String("users_last_zone")) {
      lastZones += changedIds(result);
    } else if (table == QLatin1String("muster_sites_monitored_zones")) {
      // The lambda captures nothing, so the coroutine does not depend on the temporary lambda,
      // which is gone once this statement ends. The code below does not wait for the two removals.
      detach([]() -> QCoro::Task<void> {
        co_await PreferenceHelper::instance().remove(s("muster_from_site_zone_ids"));
        co_await PreferenceHelper::instance().remove(s("muster_from_zone_ids"));
      }());
      MusterHelper::clearMonitoredZones();
      MusterSiteChangeStream::instance().setStatus({});
    } else if (table == QLatin1String("muster_sites")) {
      // Without a site in effect, a change to the sites table has no stored id or name to bring up
      // to date.
      if (MusterHelper::getMusterSiteId() == -1) continue;
      checkForMusterSiteChange();
      MusterSiteChangeStream::instance().setStatus({});
    } else if (table == QLatin1String("zones")) {
      MusterSiteChangeStream::instance().setStatus({});
    }
  }

  bool missingEdited = false;
  bool missingAppended = false;
  if (!activities.isEmpty() || !lastZones.isEmpty()) {
    const QList<qint64> removedUsers = repository_.getMusteredUsersToRemove(activities);
    // A short list is read again from page 1 instead of being edited: 9 rows are reread, 10 are
    // edited in place.
    if (missingRecords_.size() < 10) {
      resetMissingPage();
      getMissingList();
    } else {
      for (const qint64 userId : removedUsers) {
        if (removeMissingUser(userId)) missingEdited = true;
      }
      const QList<UserInfo> moved = repository_.getUsersLastZones(lastZones);
      if (!moved.isEmpty()) {
        const QList<qint64> hazards = getHazardZonesOnly();
        const QSet<qint64> removed(removedUsers.begin(), removedUsers.end());
        QList<UserInfo> candidates;
        for (const UserInfo& user : moved) {
          // Users with a changed muster activity were already taken off the list above and must
          // not come back because of their zone.
          if (removed.contains(user.id) || hazards.isEmpty()) continue;
          // The old row goes first, whatever the new zone is. A user moving from one hazard zone
          // to another is then appended again with the new zone and is not listed twice.
          if (removeMissingUser(user.id)) missingEdited = true;
          if (hazards.contains(user.zoneId)) candidates << user;
        }
        if (!candidates.isEmpty()) {
          // Being in a hazard zone is not enough: a candidate who already has a muster activity
          // does not count as missing.
          const QList<qint64> mustered = repository_.checkUsersMustered(candidates);
          QList<UserInfo> missing;
          for (const UserInfo& user : candidates) {
            if (!mustered.contains(user.id)) missing << user;
          }
          if (!missing.isEmpty()) {
            addMissingRecords(missing);
            missingAppended = true;
            missingEdited = true;
          }
        }
      }
    }
  }

  bool scannedRan = false;
  if (!activities.isEmpty() || !deleted.isEmpty()) {
    scannedRan = true;
    QList<UserInfo> added;
    // One to ten changed activities are added row by row. Eleven, deletions alone, or a batch with
    // nobody new to the list lead to a reread of the first page, which also drops deleted rows.
    if (!activities.isEmpty() && activities.size() <= 10) added = getMusteredUsersToAdd(activities, deleted);
    if (!added.isEmpty()) {
      addScannedRecords(added);
    } else {
      resetScannedPage();
      getScannedList();
    }
  }

  if (missingEdited || scannedRan) {
    // Appended rows sit at the end until this sort; removals alone keep the order and need none.
    if (missingAppended) sortMissingRecords();
    if (scannedRan) sortScannedRecords();
    updateCounts();
  }
}

void MusterViewModel::checkForMusterSiteChange() {
  const QList<MusterSites> sites = getAllMusterSites();
  // Without a local choice the profile's site is checked against the list and kept under the
  // muster_site preferences; otherwise the local choice is, under its own pair of keys.
  if (MusterHelper::getLocalMusterSiteId() == -1) {
    const ReaderProfileModel profile;
    MusterHelper::updateMusterSitePreference(sites, profile.musterSiteID(), s("muster_site_id"),
                                             s("muster_site_zone_name"));
  } else {
    MusterHelper::updateMusterSitePreference(sites, MusterHelper::getLocalMusterSiteId(), s("local_muster_site_id"),
                                             s("local_muster_site_name"));
  }
  MusterHelper::clearMusterZoneIds();
}

QCoro::Task<bool> MusterViewModel::finishMuster() {
  // Becomes null if the view model is destroyed while the coroutine is suspended.
  QPointer<MusterViewModel> self(this);
  // The screen may go while the request is queued: the repository lives in this frame.
  MusterRepository repository;
  const bool finished = co_await repository.finishMuster();
  // After the wait no member may be touched before self is checked. A failed request leaves the
  // lists as they were.
  if (!finished || !self) co_return finished;
  // Also sets both pages to 1, so the reads below replace the lists.
  clearAllRecords();
  setMissingListLoading(true);
  setScannedListLoading(true);
  getMissingList();
  getScannedList();
  updateCounts();
  co_return true;
}

// --- single-record edits ---------------------------------------------------------------------------

bool MusterViewModel::removeMissingUser(qint64 userId) {
  const qsizetype removed = missingRecords_.removeIf([userId](const UserInfo& user) { return user.id == userId; });
  // No notification when nothing was removed; updateMusterLists uses the result to decide whether
  // to recount.
  if (removed == 0) return false;
  notify();
  return true;
}

bool MusterViewModel::removeScannedUser(qint64 userId) {
  const qsizetype removed = scannedRecords_.removeIf([userId](const UserInfo& user) { return user.id == userId; });
  if (removed == 0) return false;
  notify();
  return true;
}

bool MusterViewModel::removeMissingUserByObject(const UserInfo& record) {
  for (qsizetype i = 0; i < missingRecords_.size(); ++i) {
    if (!MusterListModel::sameRow(missingRecords_[i], record)) continue;
    // Stops at the first match, so an equal row further down stays.
    missingRecords_.removeAt(i);
    notify();
    return true;
  }
  return false;
}

void MusterViewModel::insertRecordToMissingList(const UserInfo& record, qsizetype index) {
  // The index is forced into range: with 3 rows, 7 inserts at the end and -2 at the front.
  missingRecords_.insert(std::clamp<qsizetype>(index, 0, missingRecords_.size()), record);
  notify();
}

std::optional<UserInfo> MusterViewModel::getMissingUserById(qint64 userId) const {
  for (const UserInfo& user : missingRecords_) {
    if (user.id == userId) return user;
  }
  return std::nullopt;
}

void MusterViewModel::addScannedUser(const UserInfo& record) {
  // Any row with the same id goes first, so a second scan moves the user instead of listing them
  // twice. The new row lands at the end; the caller sorts.
  scannedRecords_.removeIf([&record](const UserInfo& user) { return user.id == record.id; });
  scannedRecords_ << record;
  notify();
}

void MusterViewModel::addScannedRecords(const QList<UserInfo>& records) {
  scannedRecords_ += records;
  notify();
}

void MusterViewModel::addMissingRecords(const QList<UserInfo>& records) {
  missingRecords_ += records;
  notify();
}

int MusterViewModel::compareDateTime(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
  // Ascending order with a missing time after any real one; two missing times are equal, which
  // keeps the ordering consistent for the sorts.
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  if (*a < *b) return -1;
  return *a == *b ? 0 : 1;
}

void MusterViewModel::sortScannedRecords() {
  std::stable_sort(scannedRecords_.begin(), scannedRecords_.end(), [](const UserInfo& x, const UserInfo& y) {
    // The swapped arguments turn the order round: 10:00 comes before 09:00, and a record without a
    // time comes before both. Equal times keep their present order.
    return compareDateTime(y.dTimestamp, x.dTimestamp) < 0;
  });
  notify();
}

void MusterViewModel::sortMissingRecords() {
  std::stable_sort(missingRecords_.begin(), missingRecords_.end(), [](const UserInfo& x, const UserInfo& y) {
    // Same rule as for the scanned list, but by the time the person was last seen.
    return compareDateTime(y.dLastSeenTimestamp, x.dLastSeenTimestamp) < 0;
  });
  notify();
}

void MusterViewModel::clearAllRecords() {
  clearAllRecordsSilently();
  notify();
}

void MusterViewModel::clearAllRecordsSilently() {
  missingRecords_.clear();
  scannedRecords_.clear();
  resetPagination();
  // Both flags stay up until the next load clears them, so a load should follow a clear.
  isMissingListLoading_ = true;
  isScannedListLoading_ = true;
  missingCount_ = 0;
  scannedCount_ = 0;
  // The models are emptied here directly because this variant does not emit changed;
  // clearAllRecords adds the signal.
  missingModel_.setRecords(missingRecords_);
  scannedModel_.setRecords(scannedRecords_);
}

// --- pass-throughs ---------------------------------------------------------------------------------

QList<UserInfo> MusterViewModel::getMusteredUsersToAdd(const QList<qint64>& changed, const QList<qint64>& deletedIds) {
  QList<UserInfo> records = repository_.getMusteredUsersToAdd(changed, deletedIds);
  // Drops people already on the scanned list, since addScannedRecords appends without looking for
  // duplicates.
  records.removeIf([this](const UserInfo& record) {
    return std::any_of(scannedRecords_.cbegin(), scannedRecords_.cend(),
                       [&record](const UserInfo& listed) { return listed.id == record.id; });
  });
  return records;
}

QList<qint64> MusterViewModel::getHazardZonesOnly() {
  // Only the zones the operator monitors: a move into an unmonitored hazard area is not missing.
  const QList<qint64> monitored = MusterHelper::getMonitoredZoneIds();
  QList<KTRZone> zones;
  for (const KTRZone& zone : monitoredZones_) {
    if (monitored.contains(zone.id)) zones << zone;
  }
  return repository_.getHazardZonesOnly(zones);
}

}  // namespace ktr
