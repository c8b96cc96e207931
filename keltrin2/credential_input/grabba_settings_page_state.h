#pragma once

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "keltrin2/base/page_state.h"
#include "keltrin2/common/guarded_zone.h"

namespace ktr {

// The scanner sled's settings screen ("/grabba_settings"): its SDK generation, continuous
// proximity scanning, manual triggers, the raw output of the last read, and what the sled reports
// of itself. Every read of the badge-scan stream lands here while it is on top. A sled that does
// not answer (this desktop has none) leaves the rows at "closed", "disconnected" and "N/A" and
// both triggers disabled; the failure is reported. UI thread only.
class GrabbaSettingsPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString sdkType READ sdkType NOTIFY changed)
  Q_PROPERTY(QString driverText READ driverText NOTIFY changed)
  Q_PROPERTY(QString readerText READ readerText NOTIFY changed)
  Q_PROPERTY(QString model READ modelText NOTIFY changed)
  Q_PROPERTY(QString buildNumber READ buildNumber NOTIFY changed)
  Q_PROPERTY(QString driverVersion READ driverVersion NOTIFY changed)
  Q_PROPERTY(QString platform READ platform NOTIFY changed)
  Q_PROPERTY(QString batteryLevel READ batteryLevel NOTIFY changed)
  Q_PROPERTY(bool continuousScan READ continuousScan NOTIFY changed)
  Q_PROPERTY(bool showRawData READ showRawData NOTIFY changed)
  Q_PROPERTY(bool proxcardTriggerEnabled READ proxcardTriggerEnabled NOTIFY changed)
  Q_PROPERTY(bool barcodeTriggerEnabled READ barcodeTriggerEnabled NOTIFY changed)
  Q_PROPERTY(QString lastTag READ lastTag NOTIFY changed)

 public:
  explicit GrabbaSettingsPageState(QObject* parent = nullptr);

  Mode getRecordMode() const override { return Mode::settings; }
  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  void onBadgeScan(const BadgeScanData& scan) override;
  void start();
  void componentComplete() override { start(); }

  QString sdkType() const { return sdkType_; }
  QString driverText() const;
  QString readerText() const;
  QString modelText() const { return entry("model"); }
  QString buildNumber() const { return entry("build_number"); }
  QString driverVersion() const { return entry("driver_version"); }
  QString platform() const { return entry("platform"); }
  QString batteryLevel() const;
  bool continuousScan() const { return continuousScan_; }
  bool showRawData() const { return showRawData_; }
  bool sledConnected() const { return sledConnected_; }
  bool proxcardTriggerEnabled() const { return sledConnected_ && !continuousScan_; }
  bool barcodeTriggerEnabled() const { return sledConnected_ && sdkType_ == QLatin1String("legacy"); }
  QString lastTag() const { return lastTag_; }

  Q_INVOKABLE void chooseSdkType(const QString& type);
  Q_INVOKABLE void checkConnectionWithToast() { detach(checkGrabbaConnection(true)); }
  // Unticking takes effect at once; ticking asks first, since continuous reading drains the sled.
  Q_INVOKABLE void setContinuousScan(bool continuous);
  Q_INVOKABLE void setShowRawData(bool show);
  Q_INVOKABLE void triggerProxcard();
  Q_INVOKABLE void triggerBarcode();

  QCoro::Task<void> checkGrabbaConnection(bool showToast);
  void setConnectionData(const QString& json, bool showToast);

 private:
  // The connection data's entry as text, trimmed; "N/A" when missing or blank.
  QString entry(const char* key) const;
  QCoro::Task<void> confirmContinuousScan();

  QJsonObject connection_;
  QString lastTag_;
  bool sledConnected_ = false;
  bool continuousScan_ = true;
  bool showRawData_ = false;
  QString sdkType_;
};

}  // namespace ktr
