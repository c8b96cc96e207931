#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

#include "corvitag_ble/utils/ble_texts.h"

// The observable states of the reader (see ble_providers.h). Holders replace them whole.
namespace corvitag {

struct BleConnectionState {
  bool isConnected = false;
  // A connect or an automatic reconnect is running.
  bool isConnecting = false;
  // The reader connected last; none until the first connection.
  std::optional<QString> connectedDeviceName;
  // The status line, by key with the reader's name or the failure's text.
  OperatorText status{textKey("ble_status_disconnected"), {}};
  // Whether this platform offers a Bluetooth LE central at all.
  bool bleAvailable = false;

  // The status line in English ("Connected to TesselBLE 1").
  QString connectionStatus() const { return status.english(); }
  friend bool operator==(const BleConnectionState&, const BleConnectionState&) = default;
};

struct BatteryState {
  // Percent; none until reported, -1 when the reader reported none in time.
  std::optional<int> level;
  bool isCharging = false;
  bool isPowerGood = false;
  friend bool operator==(const BatteryState&, const BatteryState&) = default;
};

// The last text read from a badge, stamped in milliseconds since the epoch.
struct TagData {
  QString text;
  qint64 receivedAtMs = 0;
  friend bool operator==(const TagData&, const TagData&) = default;
};

struct FileTransferState {
  bool isUploading = false;
  double progress = 0.0;
  // Empty before the first transfer.
  OperatorText status;
  friend bool operator==(const FileTransferState&, const FileTransferState&) = default;
};

}  // namespace corvitag
