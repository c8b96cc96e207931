#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/setup/setup_flow_service.h"
#include "ktr_server_sync/server/reader_enrollment.h"
#include "ktr_server_sync/sync/sync_view_model.h"

namespace ktr {

// The reader setup screen (route "/setup"): turns an unconfigured reader into an enrolled one,
// from a setup code, a provisioning code, a server URL or the "Legacy login" form, then runs the
// first synchronisation and opens the reader's start-up screen. Also connects an enrolment that
// an approval left in PENDING_APPROVED_CONNECT, and offers the advanced options (check server,
// update, demo mode, the stand-alone board).
//
// One connect at a time: the connecting flag is set the moment a connect starts, before its first
// wait, and every later press or code is ignored until it ends. The operator's password goes into
// the enrolment request only; it is neither logged nor stored. UI thread only.
class ReaderSetupPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString ipAddress READ ipAddress WRITE setIpAddress NOTIFY formChanged)
  Q_PROPERTY(QString login READ login WRITE setLogin NOTIFY formChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
  Q_PROPERTY(QString httpPort READ httpPort WRITE setHttpPort NOTIFY formChanged)
  Q_PROPERTY(QString httpsPort READ httpsPort WRITE setHttpsPort NOTIFY formChanged)
  Q_PROPERTY(bool useHttps READ useHttps WRITE setUseHttps NOTIFY formChanged)
  Q_PROPERTY(QString guid READ guid NOTIFY formChanged)
  Q_PROPERTY(bool legacyLogin READ legacyLogin WRITE setLegacyLogin NOTIFY formChanged)
  Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY formChanged)
  Q_PROPERTY(bool advancedOpen READ advancedOpen NOTIFY formChanged)
  Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
  Q_PROPERTY(bool progressShown READ progressShown NOTIFY progressChanged)
  Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY progressChanged)
  Q_PROPERTY(QString appVersion READ appVersion NOTIFY formChanged)
  Q_PROPERTY(bool deviceOwner READ deviceOwner NOTIFY formChanged)

 public:
  // The address the form offers when neither a stored one nor the reader's own is known.
  static constexpr char kFallbackAddress[] = "192.168.1.100";

  // What the screen uses of the platform; each empty one is the real thing.
  struct Collaborators {
    // The reader's own IPv4 address, if it has one.
    std::function<std::optional<QString>()> ownAddress;
    // Opens a URL in the browser; false when it could not.
    std::function<bool(const QString& url)> openUrl;
    // The first synchronisation (SyncTables with the window's dialogs when empty).
    std::function<QCoro::Task<void>(SyncCallbacks callbacks, QString syncType, std::function<void()> onCancel)>
        startTableSync;
  };
  static void setCollaborators(Collaborators collaborators);
  static void resetCollaborators();

  explicit ReaderSetupPageState(QObject* parent = nullptr);
  ~ReaderSetupPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  Mode getRecordMode() const override { return Mode::readerSetup; }
  // No reading screen lies behind this one until the reader is set up.
  const char* noReadsRefusalKey() const override { return "read_refused_reader_not_set_up"; }
  void onBadgeScan(const BadgeScanData& scan) override;

  // The screen's own start, then the base's; the post-frame steps follow on the event loop.
  void componentComplete() override;
  // Runs the start as the page's QML does (tests without QML).
  void start();

  QString ipAddress() const { return ipAddress_; }
  void setIpAddress(const QString& value);
  QString login() const { return login_; }
  void setLogin(const QString& value);
  QString password() const { return password_; }
  void setPassword(const QString& value);
  QString httpPort() const { return httpPort_; }
  void setHttpPort(const QString& value);
  QString httpsPort() const { return httpsPort_; }
  void setHttpsPort(const QString& value);
  bool useHttps() const { return useHttps_; }
  void setUseHttps(bool value);
  QString guid() const { return guid_; }
  QString readerName() const { return readerName_; }
  bool legacyLogin() const { return legacyLogin_; }
  void setLegacyLogin(bool value);
  bool passwordHidden() const { return passwordHidden_; }
  void setPasswordHidden(bool value);
  bool advancedOpen() const { return advancedOpen_; }
  bool connecting() const { return connecting_; }
  bool progressShown() const { return progressShown_; }
  QString progressMessage() const { return progressMessage_; }
  QString appVersion() const { return appVersion_; }
  bool deviceOwner() const { return deviceOwner_; }

  // The connect button: nothing while connecting.
  Q_INVOKABLE void pressConnect();
  Q_INVOKABLE void pressQuickSetup();
  Q_INVOKABLE void toggleAdvancedOptions();
  Q_INVOKABLE void checkServer();
  Q_INVOKABLE void openDemoMode();
  // The board switch; `confirmed` is the dialog's answer.
  Q_INVOKABLE void chooseOndrelStandalone();

  // The steps, awaitable for tests.
  QCoro::Task<void> onPressConnect();
  QCoro::Task<void> parseReaderSetupData(QString text);
  // The camera's QR scanner, whose code goes to parseReaderSetupData; "scan_cancelled" when it
  // closes without one. Where there is no camera the check says so and nothing opens.
  QCoro::Task<void> openQrCodeScanner();
  QCoro::Task<bool> gateAndConnect(DeviceCredentials credentials, bool promptOnMismatch = true,
                                   bool ignoreSuppression = true);
  QCoro::Task<void> connectDevice(DeviceCredentials credentials, bool credentialForm);
  QCoro::Task<bool> connectFromApprovedPayload(QJsonObject payload);
  QCoro::Task<void> handlePostRelaunchRouting();
  QCoro::Task<void> runAfterFirstFrame();
  QCoro::Task<void> showOndrelConfirmation();
  QCoro::Task<void> resetAndStopConnecting(bool onlyIfOnPage = false);

  void showBlockingProgress(const QString& message);
  void hideBlockingProgress();

 Q_SIGNALS:
  void formChanged();
  void connectingChanged();
  void progressChanged();
  // The view scrolls to the end (opening) or keeps its place (closing).
  void scrollRequested(bool toEnd);

 private:
  using Self = QPointer<ReaderSetupPageState>;

  void setConnecting(bool value);
  void loadIpAddress();
  DeviceCredentials credentialsFromForm() const;
  static QCoro::Task<bool> persistCredentials(Self self, DeviceCredentials credentials, QString resultCredential,
                                              qint64 resultReaderId);
  static QCoro::Task<void> startDataSync(Self self);

  QString ipAddress_;
  QString login_;
  QString password_;
  QString httpPort_;
  QString httpsPort_;
  bool useHttps_ = true;
  QString guid_;
  QString readerName_;
  bool legacyLogin_ = false;
  bool passwordHidden_ = true;
  bool advancedOpen_ = false;
  bool connecting_ = false;
  bool progressShown_ = false;
  QString progressMessage_;
  QString appVersion_;
  bool deviceOwner_ = false;
  bool started_ = false;
};

}  // namespace ktr
