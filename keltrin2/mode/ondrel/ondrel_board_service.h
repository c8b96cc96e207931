#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "keltrin2/mode/ondrel/ondrel_response_service.h"

namespace ktr {

// The board's state as the board screen shows it.
enum class ConnectionStatus { connecting, connected, disconnected };

// The one entry point of the door-controller board link: the status probe of the board screen,
// the board check of the settings screen and the exchange of one badge for the board-mode
// validator. It runs the board's exchanges in their order with the settings of
// OndrelConfigService, read afresh at every call from the source the standalone flag names, and
// turns their outcomes into what its callers show. It holds no connection and never throws.
//
// Its texts are the operator's, translated. Every operation copies what it needs when it starts,
// so the service may go while one runs; the callbacks are the caller's to guard. UI thread only.
class OndrelBoardService {
 public:
  using StatusCallback = std::function<void(ConnectionStatus status, const QString& text)>;
  using MessageCallback = std::function<void(const QString& message)>;

  explicit OndrelBoardService(bool standalone, StatusCallback onStatus = {});

  bool standalone() const { return standalone_; }

  // The board screen's probe: "Checking Board...", then "Config Error", "Board Online" (an
  // answer with a body), "Ondrel Board Online" (an empty one) or "Connection Failed", each
  // through the status callback.
  QCoro::Task<void> checkBoardStatus() const;
  // The settings screen's check: each message for the operator through `onMessage`, every one
  // beginning "Ondrel Board: ".
  QCoro::Task<void> checkBoardStatusWithToast(MessageCallback onMessage) const;
  // One badge: the challenge, the enciphered command with the direction and the Wiegand hex,
  // the board's verdict. Unsuccessful with "N/A - Configuration Error", "N/A - Encryption
  // failed", "N/A - Connection failed", "N/A - Exception occurred" or the board's own answer when
  // the exchange fails; nothing is sent without a usable configuration and challenge.
  QCoro::Task<OndrelResponseResult> processBadgeScanWithResult(QString wiegandHex, bool isEntry,
                                                               bool biometricSuccess) const;

 private:
  bool standalone_;
  StatusCallback onStatus_;
};

}  // namespace ktr
