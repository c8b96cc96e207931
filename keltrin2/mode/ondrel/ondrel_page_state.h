#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>

#include "keltrin2/base/page_mixins.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/ondrel/ondrel_board_service.h"
#include "keltrin2/navigation/navigator.h"

namespace ktr {

// The board modes' screen ("/mode/ondrel"): the banner that invites badges in the colours of the
// direction, and the status panel of the door-controller board, probed at once and every 30
// seconds and at a tap on the panel. Each read goes to the result screen, whose board-mode
// validator sends it to the board; one read at a time.
//
// The screen runs in Mode::ondrelStandalone while `ondrel_standalone_enabled` is set (the board
// settings are the reader's own), else in Mode::ondrel (the reader profile's), which always
// starts with the direction entry. The direction and its lock are the process-wide ones the
// entry/exit screens share. Of overlapping probes only the one started last reports. UI thread
// only.
class OndrelPageState : public PageState, protected EntryExitMixin {
  Q_OBJECT
  Q_PROPERTY(bool entryDirection READ entryDirection NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString bannerLogo READ bannerLogo NOTIFY changed)
  Q_PROPERTY(bool useCustomLogo READ useCustomLogo NOTIFY changed)
  Q_PROPERTY(QString customLogo READ customLogo NOTIFY changed)
  Q_PROPERTY(int logoHeight READ logoHeight NOTIFY changed)
  // The board's status: "connecting", "connected" or "disconnected", its text, the local time of
  // the last report ("yyyy-MM-dd HH:mm:ss") and the board's address with its port.
  Q_PROPERTY(QString connectionStatus READ connectionStatusName NOTIFY statusChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
  Q_PROPERTY(QString lastCheck READ lastCheck NOTIFY statusChanged)
  Q_PROPERTY(QString boardAddress READ boardAddress NOTIFY statusChanged)
  Q_PROPERTY(bool processing READ processing NOTIFY changed)

 public:
  explicit OndrelPageState(QObject* parent = nullptr);
  ~OndrelPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  Mode getRecordMode() const override { return standalone_ ? Mode::ondrelStandalone : Mode::ondrel; }
  void onBadgeScan(const BadgeScanData& scan) override;
  QList<DrawerTile> getDrawerTiles() const override { return EntryExitMixin::getDrawerTiles(readerProfile()); }
  void tapDrawerTile(const QString& id) override { EntryExitMixin::tapDrawerTile(id); }

  // Starts the page base, the board service and the probes.
  void start();
  void componentComplete() override { start(); }

  bool standalone() const { return standalone_; }
  bool entryDirection() const;
  QString title() const;
  QString bannerLogo() const { return entryDirection() ? QStringLiteral("entry.png") : QStringLiteral("exit.png"); }
  bool useCustomLogo() const { return readerProfile().useLogoFile(); }
  QString customLogo() const { return readerProfile().logoFile(); }
  int logoHeight() const { return int(readerProfile().logoHeight()); }
  ConnectionStatus connectionStatus() const { return connectionStatus_; }
  QString connectionStatusName() const;
  QString statusText() const { return statusText_; }
  QString lastCheck() const { return lastCheck_; }
  QString boardAddress() const;
  bool processing() const { return processing_; }
  const QString& currentBadge() const { return currentBadge_; }
  bool statusTimerRunning() const { return statusTimer_.isActive(); }

  // A tap on the banner: flips the direction unless it is locked.
  Q_INVOKABLE void tapBanner();
  // A tap on the status panel: a probe at once.
  Q_INVOKABLE void checkBoardStatus();

  // The application became active again: the processing state is reset unless a read is still
  // on the result screen.
  void onApplicationResumed();

  // The probe interval (30 s); tests shorten it before the state starts.
  static void setProbeIntervalForTests(int milliseconds);

 Q_SIGNALS:
  void statusChanged();

 private:
  void updateConnectionStatus(quint64 probe, ConnectionStatus status, const QString& text);
  QCoro::Task<void> processBadge(BadgeScanData scan);
  void resetProcessing();

  bool standalone_ = false;
  ConnectionStatus connectionStatus_ = ConnectionStatus::connecting;
  QString statusText_;
  QString lastCheck_;
  QTimer statusTimer_;
  bool processing_ = false;
  QString currentBadge_;
  // The probe started last: only its reports are shown.
  quint64 latestProbe_ = 0;
  // The result screen of the read being processed, while it is open.
  std::shared_ptr<PageResult> validation_;
};

}  // namespace ktr
