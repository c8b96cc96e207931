#pragma once

#include <QList>
#include <QVariantList>

#include <memory>
#include <optional>

#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc.h"
#include "guard_tour_feature/core/managers/guard_tour_scan_manager.h"
#include "guard_tour_feature/repository/guard_tour_repository.h"
#include "guard_tour_feature/repository/incident_repository.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_app_hooks.h"
#include "keltrin2/mode/guard_tour/guard_tour_bloc_override.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/sync/update_db_result.h"

namespace ktr {

// What the two guard-tour mode pages share: an operator must be logged in (else the login screen
// opens over the page, and leaving it without a login leaves the mode); the package's settings
// (the profile's QR and NFC switches, the operator, the badge reads that carry data, the
// language); the tour state machine over the application's hook; the scan refusals as the
// package's red toast; and the reload after synchronisations of the guard-tour tables.
class GuardTourModeState : public PageState {
  Q_OBJECT
  Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
  Q_PROPERTY(bool qrEnabled READ qrEnabled NOTIFY configChanged)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY configChanged)
  // The package's texts in the current language, by key.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY configChanged)
  // The mode's name in the app bar.
  Q_PROPERTY(QString title READ title NOTIFY configChanged)
  // The list's state: "" before the first load, "loading", "error" or "loaded".
  Q_PROPERTY(QString listState READ listState NOTIFY listChanged)
  Q_PROPERTY(QString searchText READ searchText NOTIFY listChanged)

 public:
  // The phrases by which the state machine refuses a scan.
  static bool isInvalidScanError(const QString& message);

  bool loggedIn() const { return loggedIn_; }
  bool qrEnabled() const { return qrEnabled_; }
  bool nfcEnabled() const { return nfcEnabled_; }
  QString languageCode() const;
  QVariantMap texts() const;
  QString title() const;
  QString listState() const { return listState_; }
  QString searchText() const { return searchText_; }
  Q_INVOKABLE void setSearchText(const QString& text);

  // The settings as the page builds them now.
  gt::GuardTourConfig config() const;
  const std::shared_ptr<gt::GuardTourBloc>& bloc() const { return bloc_; }
  const std::shared_ptr<KTRGuardTourBlocOverride>& hook() const { return hook_; }
  const std::shared_ptr<gt::GuardTourRepository>& repository() const { return repository_; }
  const std::shared_ptr<gt::IncidentRepository>& incidentRepository() const { return incidentRepository_; }
  // The texts the page shows from the package's tables.
  // A text of the package in the page's language.
  QString gtText(const QString& key) const;

  void start();
  void componentComplete() override { start(); }

 Q_SIGNALS:
  void loggedInChanged();
  void configChanged();
  void listChanged();

 protected:
  GuardTourModeState(Mode mode, QObject* parent);
  ~GuardTourModeState() override;

  // After the page's first frame, before the login gate.
  virtual void onFirstFrame() {}
  // The logged-in body is shown: subscriptions of the page's own start here.
  virtual void onLoggedIn() {}
  virtual void onBlocState(const gt::GuardTourState& state);
  // A successful synchronisation result of one table.
  virtual void onTableUpdated(const UpdateDBResult& result) = 0;
  // Whether a camera QR scanner can be opened now: wherever the program offers a camera. Without a
  // device the scanner shows the camera error, and Retry finds a camera plugged in meanwhile.
  static QCoro::Task<bool> qrScanningPossible();
  // The context for a page this page opens.
  GuardTourScreenArgument makeContext() const;
  void clearTourPointsCache();

  QString listState_;
  QString searchText_;

 private:
  QCoro::Task<void> checkLogin();
  void showLoggedInBody();
  void readProfileSwitches();
  void publishConfig();

  bool loggedIn_ = false;
  bool tablesSubscribed_ = false;
  bool qrEnabled_ = false;
  bool nfcEnabled_ = false;
  std::shared_ptr<gt::GuardTourDatabaseInterface> database_;
  std::shared_ptr<gt::GuardTourRepository> repository_;
  std::shared_ptr<gt::IncidentRepository> incidentRepository_;
  std::shared_ptr<KTRGuardTourBlocOverride> hook_;
  std::shared_ptr<gt::GuardTourBloc> bloc_;
  std::shared_ptr<gt::ScanTextStream> scanStream_ = std::make_shared<gt::ScanTextStream>();
  std::shared_ptr<vane::EventStream<gt::GuardTourConfig>> configChanges_ =
      std::make_shared<vane::EventStream<gt::GuardTourConfig>>();
  vane::EventStream<gt::GuardTourState>::Subscription blocSubscription_;
};

// "/mode/guard_tour": the tour list. A tap on a route asks to start it and opens the active
// tour; the media worker runs while the page is open; a tour that a synchronisation ended or
// removed is left.
class GuardTourViewOverrideState : public GuardTourModeState {
  Q_OBJECT
  Q_PROPERTY(QString errorText READ errorText NOTIFY listChanged)
  // Each route shown as {"id", "name", "nextRun", "confirmName"}, in the list's order.
  Q_PROPERTY(QVariantList tours READ tours NOTIFY listChanged)

 public:
  explicit GuardTourViewOverrideState(QObject* parent = nullptr);
  ~GuardTourViewOverrideState() override;

  Mode getRecordMode() const override { return Mode::guardTour; }
  // The checkpoints' codes are read once a tour has started: the way on is the list's own.
  const char* noReadsRefusalKey() const override { return "read_refused_pick_tour"; }
  QString errorText() const { return errorText_; }
  QVariantList tours() const;
  const std::shared_ptr<IncidentOutboxWorker>& outboxWorker() const { return worker_; }
  bool syncExitRunning() const { return syncExitRunning_; }

  // Clears the search and reads the routes again.
  Q_INVOKABLE void loadTours();
  // The guard confirmed the start of the route: the active tour opens. One tour at a time: while
  // the tour page this list opened is still on the stack, a second start does nothing.
  Q_INVOKABLE void startTour(qint64 routeId);

  // Leaves the running tour when the database says a synchronisation ended or removed it.
  void exitActiveGuardTourIfEndedBySync();
  // Console diagnostics of the tour tables.
  void logGuardTourLocalSnapshot(const QString& reason) const;

 protected:
  void onFirstFrame() override { logGuardTourLocalSnapshot(QStringLiteral("mode_init")); }
  void onLoggedIn() override;
  void onBlocState(const gt::GuardTourState& state) override;
  void onTableUpdated(const UpdateDBResult& result) override;

 private:
  QString errorText_;
  QList<QVariantMap> routes_;
  std::shared_ptr<IncidentOutboxWorker> worker_;
  bool syncExitRunning_ = false;
  // The tour page startTour opened; done once it has left the stack.
  std::shared_ptr<PageResult> openTour_;
};

// "/mode/checkpoint": every checkpoint with its schedule, the longest due first, and how many are
// overdue. A code from the badge reader (one at a time: the scan manager pauses until the scan is
// settled) or from the camera's full-screen page (the app bar's QR button) opens the point
// options; a confirmed scan closes them, and the camera page under them, and moves the
// checkpoint's due time on in the list at once.
class CheckpointViewOverrideState : public GuardTourModeState {
  Q_OBJECT
  // Each checkpoint shown as its row: CheckpointCard::toVariantMap plus "id".
  Q_PROPERTY(QVariantList checkpoints READ checkpoints NOTIFY listChanged)
  // Overdue checkpoints, also those the search hides.
  Q_PROPERTY(int overdueCount READ overdueCount NOTIFY listChanged)

 public:
  explicit CheckpointViewOverrideState(QObject* parent = nullptr);
  ~CheckpointViewOverrideState() override;

  Mode getRecordMode() const override { return Mode::checkpoint; }
  // The checkpoint codes read through the scan manager, also under the camera page and the point
  // options this page opens; busy while a scan is being decided.
  OwnReadUptake ownReadUptake() const override;
  QVariantList checkpoints() const;
  int overdueCount() const;
  // The checkpoints as the list holds them (rows of `checkpoints`), in the order loaded.
  const QList<QVariantMap>& entries() const { return rows_; }
  bool qrPageOpen() const { return qrPageOpen_; }
  const gt::GuardTourScanManager* scanManager() const { return scanManager_.get(); }
  Q_INVOKABLE void openQrScanner();

 protected:
  void onLoggedIn() override;
  void onBlocState(const gt::GuardTourState& state) override;
  void onTableUpdated(const UpdateDBResult& result) override;

 private:
  void onScan(const QString& text);
  // Lets the next scanned text through.
  void resumeScanning(bool restart);
  void openQrPage();
  // Closes the top page (one this page opened over itself); never this page.
  void popOwnPage();

  QList<QVariantMap> rows_;
  bool qrPageOpen_ = false;
  quint64 qrPageKey_ = 0;
  std::unique_ptr<gt::GuardTourScanManager> scanManager_;
  std::shared_ptr<void> refreshTimer_;
};

}  // namespace ktr
