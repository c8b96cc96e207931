#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "keltrin2/setup/setup_codes.h"
#include "ktr_server_sync/server/reader_enrollment.h"

namespace ktr {

// The two halves of the blocking progress dialog of the setup screen.
struct SetupProgress {
  std::function<void(const QString& message)> show;
  std::function<void()> hide;
};

// The setup codes and the provisioning flow of a reader being set up: the reading of a setup code
// into enrolment credentials (after its server certificate is checked), the hand-over of a
// provisioning code to the approval screen, and the resumption of a provisioning text left for
// the setup screen. No state of its own: what outlives a call is in the preference store.
// UI thread only.
class SetupFlowService {
 public:
  struct Collaborators {
    // Deciphers the payload of a setup code; DeviceSetup's (the build's setup key) when empty.
    std::function<QString(const QString& payload)> decipher;
    // Whether the reader runs as device owner; never on the desktop when empty.
    std::function<bool()> isDeviceOwner;
  };

  static constexpr char kSetupCodePrefix[] = "KTRSETUP=";

  static SetupFlowService& instance();
  void setCollaborators(Collaborators collaborators);
  void reset();

  bool isDeviceOwner() const;

  // The enrolment credentials of a setup code, its reader id and credential stored once its
  // server certificate has passed; nothing, with a toast where the flow gives one, otherwise.
  QCoro::Task<std::optional<DeviceCredentials>> parseReaderDataFromQR(QString code, QString deviceGuid);
  // The provisioning flow: ends on the approval screen, or with a message and nothing stored.
  QCoro::Task<void> handleMdmQr(QString text, SetupProgress progress);
  // Handles a provisioning text left in PENDING_MDM_QR_JSON, emptied first.
  QCoro::Task<void> resumePendingMdmQrIfAny(SetupProgress progress);

 private:
  SetupFlowService() = default;
  Collaborators collaborators_;
};

}  // namespace ktr
