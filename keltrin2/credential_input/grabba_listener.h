#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

#include "vane/messenger.h"

namespace ktr {

// The scanner sled's channels: its events (JSON texts) and its methods.
namespace grabba_channel {
inline constexpr QLatin1String kEvents{"com.quillbrook/grabba_event_channel"};
inline constexpr QLatin1String kMethods{"com.quillbrook/grabba_method_channel"};
inline constexpr QLatin1String kCheckConnection{"checkGrabbaConnection"};
inline constexpr QLatin1String kScanType{"scan_type"};
inline constexpr QLatin1String kSetSdkType{"setGrabbaSdkType"};
inline constexpr QLatin1String kTriggerProxcard{"triggerProxcard"};
inline constexpr QLatin1String kTriggerBarcode{"triggerBarcode"};
}  // namespace grabba_channel

enum class GrabbaConnection { CONNECTED, DISCONNECTED, NOT_SUPPORTED, NO_DRIVER };

// The scanner sled: its events become badge reads on the badge-scan stream and connection texts
// on the sled's connection stream, and a badge held at the sled is published once however often
// it is re-read within 3 seconds of the read before. The window runs on a monotonic clock, so a
// change of the wall clock neither opens nor closes it. Failing calls to the sled (this desktop
// has none: every call answers "not implemented") are reported and change nothing else. One per
// process. UI thread only.
class GrabbaListener {
 public:
  static GrabbaListener& instance();

  // Starts (true) or stops (false) listening; starting also sends the SDK type and refreshes the
  // connection state and scan mode, none of them awaited.
  void set(bool listen);
  // When listening, stops and starts the subscription again.
  void restartListening();
  bool isListening() const { return listening_; }

  QCoro::Task<void> triggerGrabbaScanType(bool continuous);
  static QCoro::Task<void> setGrabbaSdkType(QString sdkType);
  // The sled's connection text; none, after a report, when the call fails.
  static QCoro::Task<std::optional<QString>> checkGrabbaConnection();
  // Calls `method` on the sled; false, after a report, when it fails.
  static QCoro::Task<bool> invoke(QString method, QVariant arguments = {});

  static GrabbaConnection getGrabbaConnectionStatus(const QString& connectionText);

  const QString& lastBadgeData() const { return lastBadgeData_; }

  // For tests: the monotonic clock in milliseconds, and how long the handshake may take.
  void setMonotonicClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
  void setHandshakeTimeout(std::chrono::milliseconds timeout) { handshakeTimeout_ = timeout; }
  // Not listening, nothing read, the system's clock: as in a new process.
  void reset();

 private:
  GrabbaListener() = default;
  void startListening();
  void stopListening();
  QCoro::Task<void> refreshConnectionStateAndScanMode();
  QCoro::Task<void> processGrabbaEvent(QVariant event);
  QCoro::Task<void> processScan(QString eventData);
  void processError(const QString& eventData);
  void processConnection(const QString& eventData);
  qint64 now() const;

  vane::EventSubscription subscription_;
  bool listening_ = false;
  QString lastBadgeData_;
  std::optional<qint64> lastReadTime_;
  std::function<qint64()> clock_;
  std::chrono::milliseconds handshakeTimeout_ = std::chrono::seconds(4);
};

}  // namespace ktr
