#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace ktr {

// The machine-readable-zone component's channel and method.
namespace multi_scan_channel {
inline constexpr QLatin1String kName{"com.quillbrook/multiscan_channel"};
inline constexpr QLatin1String kStartScan{"startScan"};
}  // namespace multi_scan_channel

// The machine-readable zone of a passport or identity card, as the component read it. Every
// entry is its value's text, empty when absent or not a single text or number.
struct MrzScanResult {
  QString documentType;
  QString fullName;
  QString firstName;
  QString lastName;
  QString dateOfBirth;
  QString expirationDate;
  QString documentNumber;
  QString gender;
  QString issuingState;
  QString nationality;

  static MrzScanResult fromMap(const QVariantMap& map);
  bool hasData() const { return !documentNumber.isEmpty() || !fullName.isEmpty() || !firstName.isEmpty(); }
  // The trimmed issuing state and the trimmed document number, in upper case; empty without a
  // document number.
  QString formattedBadgeNumber() const;
};

// One answer of the component.
struct MultiScanResult {
  bool success = false;
  std::optional<QString> error;
  std::optional<MrzScanResult> mrz;

  static MultiScanResult fromMap(const QVariantMap& map);
  bool isCancelled() const { return error == QStringLiteral("cancelled"); }
  bool hasMrzData() const { return mrz && mrz->hasData(); }
};

// The machine-readable-zone scanner. One per process; nothing in this build marks it ready,
// since no component answers on the desktop. UI thread only.
class MultiScanService {
 public:
  static MultiScanService& instance();

  bool isInitialized() const { return initialized_; }
  void setInitialized(bool initialized) { initialized_ = initialized; }
  // How long a scan may take before it is given up.
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // Asks the component for a scan; none when it times out, answers nothing or not a map, is
  // cancelled or fails.
  QCoro::Task<std::optional<MultiScanResult>> startScan();

  // Not ready, the usual time-out: as in a new process.
  void reset();

 private:
  MultiScanService() = default;
  bool initialized_ = false;
  std::chrono::milliseconds timeout_ = std::chrono::minutes(5);
};

}  // namespace ktr
