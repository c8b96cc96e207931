#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/muster/muster_view_model.h"
#include "keltrin2/muster/zone_selection.h"

class QTimer;

namespace ktr {

// The muster screen ("/mode/muster"): who is still missing from the monitored hazard zones of the
// reader's muster site and who has been accounted for at the muster point, with a count each,
// kept current while people badge in, are marked safe by hand and the server's tables change;
// the zones page (muster point and monitored zones), the sites menu and the end of the muster.
//
// Pages: 0 missing, 1 scanned, 2 zones, 3 both lists side by side (landscape); Model's
// musterListType follows. The base takes every badge read to the result screen. The one-time
// start (the stream handlers and the muster's set-up) runs once the page has been shown.
//
// Marking safe: a swipe takes the person off the missing list at once and records the muster
// scan 2 seconds later unless "undo" was pressed; a mark still pending when the screen goes is
// recorded then. A drop on the scanned list records at once. UI thread only.
class MusterPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY titleChanged)
  Q_PROPERTY(int currentPage READ currentPage NOTIFY currentPageChanged)
  Q_PROPERTY(qint64 missingCount READ missingCount NOTIFY listsChanged)
  Q_PROPERTY(qint64 scannedCount READ scannedCount NOTIFY listsChanged)
  Q_PROPERTY(QObject* missingModel READ missingModel CONSTANT)
  Q_PROPERTY(QObject* scannedModel READ scannedModel CONSTANT)
  Q_PROPERTY(QObject* viewModel READ viewModelObject CONSTANT)
  Q_PROPERTY(QObject* zoneSelection READ zoneSelectionObject CONSTANT)
  Q_PROPERTY(bool missingLoading READ missingLoading NOTIFY listsChanged)
  Q_PROPERTY(bool scannedLoading READ scannedLoading NOTIFY listsChanged)
  Q_PROPERTY(bool hasMoreMissing READ hasMoreMissing NOTIFY listsChanged)
  Q_PROPERTY(bool hasMoreScanned READ hasMoreScanned NOTIFY listsChanged)
  // Missing rows are swiped to safe (portrait, the profile's swipe_to_muster); in landscape they
  // are dragged onto the scanned list instead.
  Q_PROPERTY(bool swipeToMuster READ swipeToMuster NOTIFY listsChanged)
  // The muster point choice: each zone as {"id", "name"}, and the one shown.
  Q_PROPERTY(QVariantList musterPointZones READ musterPointZoneRows NOTIFY listsChanged)
  Q_PROPERTY(qint64 musterPointId READ musterPointId NOTIFY listsChanged)
  // Where the profile's custom line sits in a missing row (a Qt alignment flag).
  Q_PROPERTY(int customLineAlignment READ customLineAlignment NOTIFY listsChanged)

 public:
  enum Page { missing = 0, scanned = 1, zones = 2, both = 3 };
  Q_ENUM(Page)

  static constexpr int kUndoMs = 2000;

  explicit MusterPageState(QObject* parent = nullptr);
  ~MusterPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInBase; }
  Mode getRecordMode() const override { return Mode::muster; }
  void onPartitionChanged(qint64 partitionId) override;
  QList<DrawerTile> getDrawerTiles() const override;
  void tapDrawerTile(const QString& id) override;

  // The state starts with its page; start() follows once the page has been shown (a test calls
  // it itself).
  void componentComplete() override;
  Q_INVOKABLE void start();

  QString title() const { return title_; }
  int currentPage() const { return int(currentPage_); }
  qint64 missingCount() const { return viewModel_->missingCount(); }
  qint64 scannedCount() const { return viewModel_->scannedCount(); }
  QObject* missingModel() const { return viewModel_->missingModel(); }
  QObject* scannedModel() const { return viewModel_->scannedModel(); }
  QObject* viewModelObject() const { return viewModel_; }
  QObject* zoneSelectionObject() const { return zoneSelection_; }
  MusterViewModel& viewModel() { return *viewModel_; }
  ZoneSelectionState& zoneSelection() { return *zoneSelection_; }
  bool missingLoading() const { return viewModel_->isMissingListLoading(); }
  bool scannedLoading() const { return viewModel_->isScannedListLoading(); }
  bool hasMoreMissing() const { return viewModel_->hasMoreMissing(); }
  bool hasMoreScanned() const { return viewModel_->hasMoreScanned(); }
  bool swipeToMuster() const;
  QVariantList musterPointZoneRows() const;
  qint64 musterPointId() const { return musterPointId_; }
  int customLineAlignment() const;
  // Whether the subscriptions run (after start()).
  bool started() const { return started_; }
  QStringList musterSubscriptionNames() const { return subscriptions_.keys(); }

  // The tab bar's choice (a position 0 to 3).
  Q_INVOKABLE void selectPage(int position);
  // How the tab bar draws the tab of `position`: as the current one or not.
  Q_INVOKABLE bool isTabCurrent(int position) const;
  // The title again (the site in effect, or demo mode).
  void setMusterSite();
  // Loads the muster; a failure is logged and the lists keep what they had.
  void setupMuster();
  void removeUserFromMissingList(qint64 userId);
  // Both counts again.
  Q_INVOKABLE void setLabels();
  // The muster point chosen on the zones page (-1 for an empty choice).
  Q_INVOKABLE void chooseMusterPoint(qint64 zoneId);

  // The list views: scrolled to the end, a tap on a row, a swipe, a drop, an undo.
  Q_INVOKABLE void loadMoreMissing();
  Q_INVOKABLE void loadMoreScanned();
  Q_INVOKABLE void openMissing(int index);
  Q_INVOKABLE void openScanned(int index);
  Q_INVOKABLE void swipeToSafe(int index);
  Q_INVOKABLE void dropOnScanned(int missingIndex);
  // "undo" of the swipe `markId` (the snack bar's action).
  void undoSwipe(int markId);
  // The finish dialog; "yes" ends the muster, then the drawer closes.
  QCoro::Task<void> showFinishMusterDialog();
  // The muster scans of people marked safe by hand that this screen started and that have not
  // ended yet; for a test to wait on.
  static int musterScansRunning();

 Q_SIGNALS:
  void titleChanged();
  void currentPageChanged();
  void listsChanged();
  // The drawer from which an entry was used is to close.
  void closeDrawerRequested();

 private:
  struct PendingMark {
    UserInfo record;
    qsizetype index = 0;
    QTimer* timer = nullptr;
  };

  void setupStreamListeners();
  void onOrientation();
  void onReaderProfile();
  void onViewModelChanged();
  void refreshMusterPoint();
  void commitMark(int markId);
  void setPage(Page page);

  Page currentPage_ = missing;
  QString title_;
  ScreenOrientation lastOrientation_ = ScreenOrientation::portrait;
  bool started_ = false;
  bool loadingMoreMissing_ = false;
  bool loadingMoreScanned_ = false;
  qint64 musterPointId_ = -1;
  MusterViewModel* viewModel_;
  ZoneSelectionState* zoneSelection_;
  QHash<QString, std::shared_ptr<void>> subscriptions_;
  std::shared_ptr<void> orientationSubscription_;
  std::optional<ScreenOrientation> announcedOrientation_;
  QHash<int, PendingMark> pendingMarks_;
  int nextMarkId_ = 1;
};

}  // namespace ktr
