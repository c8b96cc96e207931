#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/model/shared_values.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/muster/muster_list_model.h"
#include "keltrin2/muster/muster_repository.h"
#include "ktr_server_sync/sync/update_db_result.h"

namespace ktr {

// The state behind a muster screen: the missing list and the scanned list (the rows loaded so
// far, 30 a page), their counts, the muster points and the zones that may be monitored, and the
// work that keeps them current while badges are scanned, people are marked safe by hand, the
// server's tables arrive and the muster is finished. Every change ends with `changed` (and the
// two list models following the records).
//
// A list that reloads goes back to its own first page; the other list keeps its rows and page.
// One per muster screen, dropped with it. UI thread only.
class MusterViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPageSize = MusterRepository::kPageSize;

  explicit MusterViewModel(QObject* parent = nullptr);

  // --- what the screen reads ---------------------------------------------------------------------
  const QList<UserInfo>& missingRecords() const { return missingRecords_; }
  const QList<UserInfo>& scannedRecords() const { return scannedRecords_; }
  const QList<KTRZone>& musterPointZones() const { return musterPointZones_; }
  const QList<KTRZone>& monitoredZones() const { return monitoredZones_; }
  int missingPage() const { return missingPage_; }
  int scannedPage() const { return scannedPage_; }
  bool hasMoreMissing() const { return hasMoreMissing_; }
  bool hasMoreScanned() const { return hasMoreScanned_; }
  bool isMissingListLoading() const { return isMissingListLoading_; }
  bool isScannedListLoading() const { return isScannedListLoading_; }
  qint64 missingCount() const { return missingCount_; }
  qint64 scannedCount() const { return scannedCount_; }
  bool isMissingListEmpty() const { return missingRecords_.isEmpty(); }
  bool isScannedListEmpty() const { return scannedRecords_.isEmpty(); }
  bool isEmpty() const { return isMissingListEmpty() && isScannedListEmpty(); }
  MusterListModel* missingModel() { return &missingModel_; }
  MusterListModel* scannedModel() { return &scannedModel_; }
  MusterRepository& repository() { return repository_; }

  // --- loading -------------------------------------------------------------------------------------
  // The muster points, the monitored zones, the default muster point, then page 1 of both lists.
  // A failure is logged and thrown again.
  void setupMuster();
  void loadMusterPointZones();
  // By default every zone that may be monitored is monitored.
  void loadMonitoredZones();
  void setupDefaultMusterPoint();
  // The page last asked for of each list; a failure leaves the list as it was.
  void getMissingList();
  void getScannedList();
  void setMissingRecords(const QList<UserInfo>& records, bool firstPage);
  void setScannedRecords(const QList<UserInfo>& records, bool firstPage);
  void setMissingListLoading(bool loading);
  void setScannedListLoading(bool loading);
  void setMonitoredZones(const QList<KTRZone>& zones);
  void setMusterPointZones(const QList<KTRZone>& zones);
  // Both counts; a failure leaves them as they were.
  void updateCounts();
  qint64 getMissingCount() { return repository_.updateMissingCount(); }
  qint64 getScannedCount() { return repository_.updateScannedCount(); }
  void nextMissingPage() { ++missingPage_; }
  void nextScannedPage() { ++scannedPage_; }
  void resetPagination();
  void resetMissingPage() { missingPage_ = 1; }
  void resetScannedPage() { scannedPage_ = 1; }

  // --- reactions -----------------------------------------------------------------------------------
  void handleCustomListSqlUpdate();
  void handleMusterSiteChange();
  void handleMusterZoneChange();
  void handleUserScanned(qint64 userId);
  void updateMusterLists(const QList<UpdateDBResult>& results);
  // The end of the muster; both lists and counts again after it. False: nothing changed.
  QCoro::Task<bool> finishMuster();

  // --- single-record edits -------------------------------------------------------------------------
  bool removeMissingUser(qint64 userId);
  bool removeScannedUser(qint64 userId);
  // The row of that record (same person, badge and time); true when it was there.
  bool removeMissingUserByObject(const UserInfo& record);
  void insertRecordToMissingList(const UserInfo& record, qsizetype index);
  std::optional<UserInfo> getMissingUserById(qint64 userId) const;
  void addScannedUser(const UserInfo& record);
  void addScannedRecords(const QList<UserInfo>& records);
  void addMissingRecords(const QList<UserInfo>& records);
  void sortScannedRecords();
  void sortMissingRecords();
  void clearAllRecords();
  // Both lists empty and loading, both pages 1, both counts 0, without a notification.
  void clearAllRecordsSilently();

  // --- pass-throughs -------------------------------------------------------------------------------
  QList<MusterSites> getAllMusterSites() { return repository_.getAllMusterSites(); }
  // The records of those changed activities that are not listed yet.
  QList<UserInfo> getMusteredUsersToAdd(const QList<qint64>& changedIds, const QList<qint64>& deletedIds);
  // The hazard areas among the monitored zones.
  QList<qint64> getHazardZonesOnly();

  // Records without a time first, then the newest first.
  static int compareDateTime(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

 Q_SIGNALS:
  void changed();

 private:
  void notify();
  void addUserToScannedList(qint64 userId);
  void checkForMusterSiteChange();
  QList<UserInfo> mapRowsToUsers(const DbRows& rows) const;

  MusterRepository repository_;
  QList<UserInfo> missingRecords_;
  QList<UserInfo> scannedRecords_;
  QList<KTRZone> musterPointZones_;
  QList<KTRZone> monitoredZones_;
  int missingPage_ = 1;
  int scannedPage_ = 1;
  bool hasMoreMissing_ = true;
  bool hasMoreScanned_ = true;
  bool isMissingListLoading_ = true;
  bool isScannedListLoading_ = true;
  qint64 missingCount_ = 0;
  qint64 scannedCount_ = 0;
  MusterListModel missingModel_;
  MusterListModel scannedModel_;
};

}  // namespace ktr
