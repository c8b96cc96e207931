#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QVariantList>

#include <memory>
#include <optional>

#include "guard_tour_feature/bloc/guard_tour/scanned_map.h"
#include "guard_tour_feature/bloc/incident/incident_bloc.h"
#include "guard_tour_feature/presentation/incident_details_page_state.h"
#include "guard_tour_feature/core/managers/guard_tour_scan_coordinator.h"
#include "guard_tour_feature/core/managers/guard_tour_scan_manager.h"
#include "guard_tour_feature/presentation/inline_qr_scanner.h"
#include "guard_tour_feature/presentation/reported_incidents_list_state.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_map_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"

namespace ktr {

// The active tour (pushed by the tour list): joins the tour, shows its checkpoints unscanned and
// scanned, takes one scan at a time from the badge reads (and NFC), hands it to the state
// machine, opens the point options for an accepted checkpoint, and ends the tour through the
// finish or quit dialog, or by itself after 6000 s without scan activity.
//
// The points of each tour stay in a process-wide cache, so that a tour opened again shows its
// points and statuses at once; a synchronisation of the route tables drops the cache and makes
// every open tour reload, keeping the statuses it shows. UI thread only.
class GuardTourPointsViewState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QVariantList unscannedRows READ unscannedRows NOTIFY changed)
  Q_PROPERTY(QVariantList scannedRows READ scannedRows NOTIFY changed)
  Q_PROPERTY(int unscannedCount READ unscannedCount NOTIFY changed)
  Q_PROPERTY(int scannedCount READ scannedCount NOTIFY changed)
  Q_PROPERTY(bool hasPoints READ hasPoints NOTIFY changed)
  Q_PROPERTY(QString unscannedQuery READ unscannedQuery NOTIFY changed)
  Q_PROPERTY(QString scannedQuery READ scannedQuery NOTIFY changed)
  Q_PROPERTY(bool showUnscannedSearch READ showUnscannedSearch NOTIFY changed)
  Q_PROPERTY(bool showScannedSearch READ showScannedSearch NOTIFY changed)
  Q_PROPERTY(bool processing READ processing NOTIFY changed)
  // The processing overlay over the body: while a scan is processed and the QR scanner is closed
  // (the scanner shows its own cover, and its Retry Camera stays within reach).
  Q_PROPERTY(bool processingOverlay READ processingOverlay NOTIFY changed)
  Q_PROPERTY(bool allPointsScanned READ allPointsScanned NOTIFY changed)
  Q_PROPERTY(bool incidentPanel READ incidentPanel NOTIFY changed)
  // The panel shows the tour's reported incidents rather than the form.
  Q_PROPERTY(bool reportedIncidents READ reportedIncidents NOTIFY changed)
  // The reported incidents' list, made the first time the panel opens; null before.
  Q_PROPERTY(QObject* reportedIncidentsList READ reportedIncidentsList NOTIFY changed)
  // The app bar's leading button: "back" (closes the QR scanner), "viewIncidents" or
  // "reportIncident" (the panel's switch to the list or to the form), or "map" (the map switch).
  Q_PROPERTY(QString leadingButton READ leadingButton NOTIFY changed)
  // The bottom bar's item marked selected: "checkpoints", "incident" or "scanQr".
  Q_PROPERTY(QString selectedItem READ selectedItem NOTIFY changed)
  // The Incident tab's form, built with the page and kept while the tab is hidden.
  Q_PROPERTY(QObject* incidentFormState READ incidentFormState NOTIFY changed)
  Q_PROPERTY(bool qrEnabled READ qrEnabled NOTIFY changed)
  // "" (none), "finish", "quit" or "deleted".
  Q_PROPERTY(QString dialog READ dialog NOTIFY changed)
  Q_PROPERTY(QString quitError READ quitError NOTIFY changed)
  Q_PROPERTY(bool endRequested READ endRequested NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY changed)
  // The package's texts in the tour's language, by key: the language the tour opened in.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  // The texts of the bottom bar and of the QR scanner, which follow the language now in force.
  Q_PROPERTY(QVariantMap currentTexts READ currentTexts NOTIFY changed)
  // The camera QR scanner shown in place of the list: open, validating a code, its camera's
  // error ("" while none) and torch.
  Q_PROPERTY(bool qrScannerOpen READ qrScannerOpen NOTIFY changed)
  Q_PROPERTY(bool qrProcessing READ qrProcessing NOTIFY changed)
  Q_PROPERTY(QString qrCameraError READ qrCameraError NOTIFY changed)
  Q_PROPERTY(bool torchOn READ torchOn NOTIFY changed)
  // The image map shown in place of the list.
  Q_PROPERTY(ktr::GuardTourMapState* map READ map CONSTANT)

 public:
  static constexpr int kIdleMs = 6000 * 1000;
  static constexpr int kProcessingMs = 12 * 1000;
  static constexpr int kRefreshMs = 30 * 1000;

  explicit GuardTourPointsViewState(QObject* parent = nullptr);
  ~GuardTourPointsViewState() override;

  Mode getRecordMode() const override { return Mode::guardTour; }
  // The checkpoint codes read through the scan manager, also under the point options this page
  // opens; busy while a scan is being decided or the tour's points load.
  OwnReadUptake ownReadUptake() const override;
  // Takes its context from the Navigator's argument unless one was given.
  void start(GuardTourScreenArgument context = {});
  void componentComplete() override { start(); }

  // Drops every tour's cached points and makes every open tour reload.
  static void invalidatePointsCache();
  static bool hasCachedPoints(qint64 tourId);

  QString title() const;
  QVariantList unscannedRows() const;
  QVariantList scannedRows() const;
  int unscannedCount() const;
  int scannedCount() const;
  bool hasPoints() const { return !points_.isEmpty(); }
  QString unscannedQuery() const { return unscannedQuery_; }
  QString scannedQuery() const { return scannedQuery_; }
  bool showUnscannedSearch() const { return showUnscannedSearch_; }
  bool showScannedSearch() const { return showScannedSearch_; }
  bool processing() const { return processing_; }
  bool processingOverlay() const { return processing_ && !qrScannerOpen(); }
  bool allPointsScanned() const { return allPointsScanned_; }
  bool incidentPanel() const { return incidentPanel_; }
  bool reportedIncidents() const { return reportedIncidents_; }
  gt::ReportedIncidentsListState* reportedIncidentsList() const { return reportedList_.get(); }
  QString leadingButton() const;
  QString selectedItem() const;
  gt::IncidentDetailsPageState* incidentFormState() const { return incidentForm_.get(); }
  bool qrEnabled() const { return currentConfig_.qrEnabled; }
  QString dialog() const { return dialog_; }
  QString quitError() const { return quitError_; }
  bool endRequested() const { return endRequested_; }
  QString elapsedText() const;
  QString languageCode() const { return context_ ? context_->config.languageCode : QString(); }
  QVariantMap texts() const;
  QVariantMap currentTexts() const;
  const gt::ScannedMap& statuses() const { return statuses_; }
  qint64 nextCheckpointId() const;
  bool idleTimerArmed() const { return idleTimer_ != nullptr; }
  bool qrScannerOpen() const { return qrScanner_ && qrScanner_->isOpen(); }
  bool qrProcessing() const { return qrScanner_ && qrScanner_->isProcessing(); }
  QString qrCameraError() const;
  bool torchOn() const { return qrScanner_ && qrScanner_->isTorchOn(); }
  // The scanner's camera session while it is open.
  std::shared_ptr<gt::QrCameraScanner> qrCamera() const { return qrScanner_ ? qrScanner_->scanner() : nullptr; }

  GuardTourMapState* map() const { return map_; }
  const QList<QVariantMap>& points() const { return points_; }
  bool inOrder() const { return inOrder_; }
  qint64 tourId() const { return tourId_; }
  const QDateTime& tourStartedAt() const { return tourStartedAt_; }
  std::shared_ptr<const gt::GuardTourRepository> repository() const {
    return context_ ? context_->repository : nullptr;
  }

  // A text of the package in the page's language.
  QString gtText(const QString& key) const;
  Q_INVOKABLE void setUnscannedQuery(const QString& text);
  Q_INVOKABLE void setScannedQuery(const QString& text);
  Q_INVOKABLE void toggleUnscannedSearch();
  Q_INVOKABLE void toggleScannedSearch();
  // The bottom bar.
  Q_INVOKABLE void tapCheckpoints();
  Q_INVOKABLE void tapIncident();
  Q_INVOKABLE void tapScanQr();
  Q_INVOKABLE void tapFinishOrQuit();
  // The app bar's leading button, and the panel's switch between the form and the list.
  Q_INVOKABLE void pressLeading();
  Q_INVOKABLE void toggleIncidentView();
  // The dialogs' buttons: Finish Tour with its note; Quit Tour with its reason (refused when
  // blank); a dialog closed without its action; Exit of the deleted-tour dialog.
  Q_INVOKABLE void finishTour(const QString& note);
  Q_INVOKABLE void quitTour(const QString& reason);
  Q_INVOKABLE void closeDialog();
  Q_INVOKABLE void exitDeletedTour();
  // A back request: the dialog, then the QR scanner, then the incident panel, then the finish or
  // quit dialog.
  Q_INVOKABLE void back();
  // The QR scanner: Retry Camera, its close and its torch; the preview's video sink.
  Q_INVOKABLE void retryCamera();
  Q_INVOKABLE void closeQrScanner();
  Q_INVOKABLE void toggleTorch();
  Q_INVOKABLE void setQrPreviewSink(QObject* sink);

 private:
  void onState(const gt::GuardTourState& state);
  void onScan(const QString& text);
  void setProcessingActive();
  void clearProcessing();
  void resetIdleTimer();
  void handleIdleTimeout();
  void updatePointsCache();
  bool tryRestorePointsFromCache();
  void checkAllPointsScanned();
  void checkDeletedDialog();
  void showFinishDialog();
  void showQuitDialog();
  // After the current frame, while the page is still there.
  void afterFrame(std::function<void()> step);
  // Closes the pages above this one and this one: the tour is over.
  void leaveTour();
  // Opens the options of an accepted checkpoint, unless that checkpoint's options are open.
  void openOptions(const gt::CheckpointScanDataValidationSuccess& accepted);
  // Closes the top page when it is options this screen opened (the answer to their Confirm or
  // Cancel), and forgets the options pages that are gone.
  void closeTopOptions();
  void update() { Q_EMIT changed(); }
  // Reads the tour's incidents again, following the upload worker that runs now.
  void reloadReportedIncidents();

  GuardTourScreenArgument context_;
  qint64 tourId_ = 0;
  gt::GuardTourConfig currentConfig_;
  gt::ScannedMap statuses_;
  bool inOrder_ = true;
  QList<QVariantMap> points_;
  std::optional<QList<qint64>> deletedIds_;
  bool allPointsScanned_ = false;
  bool deletedDialogShown_ = false;
  bool processing_ = false;
  bool incidentPanel_ = false;
  bool reportedIncidents_ = false;
  bool endRequested_ = false;
  QString dialog_;
  QString quitError_;
  QString unscannedQuery_;
  QString scannedQuery_;
  bool showUnscannedSearch_ = false;
  bool showScannedSearch_ = false;
  QDateTime tourStartedAt_;
  // The options pages this screen opened that are still open, each with its checkpoint.
  struct OptionsPage {
    quint64 key = 0;
    qint64 checkpointId = 0;
  };
  QList<OptionsPage> optionsPages_;
  std::shared_ptr<gt::GuardTourScanManager> scanManager_;
  std::unique_ptr<gt::GuardTourScanCoordinator> coordinator_;
  std::shared_ptr<void> idleTimer_;
  std::shared_ptr<void> processingTimer_;
  std::shared_ptr<void> refreshTimer_;
  std::unique_ptr<gt::InlineQrScanner> qrScanner_;
  QPointer<QObject> qrPreviewSink_;
  vane::EventStream<gt::GuardTourState>::Subscription blocSubscription_;
  vane::EventStream<std::optional<qint64>>::Subscription invalidationSubscription_;
  vane::EventStream<gt::GuardTourConfig>::Subscription configSubscription_;
  GuardTourMapState* map_;
  std::shared_ptr<gt::IncidentBloc> incidentBloc_;
  std::unique_ptr<gt::IncidentDetailsPageState> incidentForm_;
  std::unique_ptr<gt::ReportedIncidentsListState> reportedList_;
};

}  // namespace ktr
