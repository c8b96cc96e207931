#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/server/network_factory.h"

namespace ktr {

// Trust on first use of server certificates. Per host and port the preference store keeps the
// pin (SHA-1 of the leaf certificate's DER bytes, 40 lower-case hex digits), a pending flag (a
// certificate that differs from the pin awaits the operator) and a suppressed flag (the operator
// declined; automatic paths do not ask again).
namespace cert_utils {
// "CERT_STATE:" + host + ":" + port + ":" + suffix
QString certStateKey(const QString& host, int port, const QString& suffix);
QString certPendingKey(const QString& host, int port);
QString sha1Hex(const QByteArray& der);
// Trimmed, lower case, without ":" or blanks, without a leading "sha1/". Nothing stays nothing.
std::optional<QString> normalizeSha1(const std::optional<QString>& value);
}  // namespace cert_utils

struct CertProbeResult {
  bool matchesPinned = false;
  bool caTrusted = false;
  QString issuerDn;
  QString subjectDn;
  QString presentedSha1;
  QString pinnedSha1;  // the pin after the probe; empty when none
};

struct CertConfirmationRequest {
  QString authority;  // host + ":" + port
  QString presentedSha1;
  QString issuerDn;
  QString subjectDn;
};

// What the operator is asked, ready to show in English, and the facts it is made of, from which
// the application words it in the operator's language.
struct CertConfirmationTexts {
  QString title;           // "Trust server certificate" or "Server certificate changed"
  QString body;            // thumbprint, issuer, subject and the question
  QString cancelLabel;     // "Cancel"
  QString acceptLabel;     // "Trust & Save" or "Trust & Update"
  bool changed = false;    // a pin is stored for the host and port: the certificate changed
  QString thumbprint{};    // the presented fingerprint in upper case; empty when unknown
  QString issuer{};        // without its leading "CN=" prefix
  QString subject{};       // likewise
};

class CertPinningHelper {
 public:
  // The screens the helper needs; the application sets them at start-up. Without a prompt a
  // confirmation answers false and changes nothing (nobody declined); without a toast the text
  // goes to the console.
  struct Ui {
    // Shows a modal dialog that tapping outside does not close; true when accepted.
    std::function<QCoro::Task<bool>(CertConfirmationTexts)> confirm;
    // Shows the localized text of `key` briefly.
    std::function<void(QString key)> toast;
  };
  static void setUi(Ui ui);

  static QString buildBaseUrl(const QString& host, int port);
  static QCoro::Task<std::optional<CertProbeResult>> probe(QString baseUrl);
  static QCoro::Task<bool> pin(QString baseUrl, QString fingerprint);
  // The pin of host:port, normalised; nothing when none is stored.
  static std::optional<QString> pinnedSha1(const QString& host, int port);
  // May the caller connect to host:port?
  static QCoro::Task<bool> ensurePinnedAndOverride(QString host, int port, bool usesTls, bool promptOnMismatch = true,
                                                   bool ignoreSuppression = false);
  // The same decision on a probe of host:port the caller has just made: no second connection to
  // the server to see the certificate it has just presented.
  static QCoro::Task<bool> ensurePinnedAfterProbe(QString host, int port, CertProbeResult probed,
                                                  bool promptOnMismatch = true, bool ignoreSuppression = false);
  static QCoro::Task<bool> confirmAndPinFromAlert(CertConfirmationRequest request);
  // A port of the server's host that has no certificate state of its own (the stream's port,
  // which the profile names only after the operator trusted the server's certificate at setup)
  // takes the pin of the server's own port: the certificate already trusted is not asked about
  // again, and one that differs from it still is. A port with a state of its own keeps it.
  static QCoro::Task<void> carryServerPinToPort(QString host, int port);
  static void applyOverrideForBaseUrl(const QString& baseUrl);
  static QCoro::Task<bool> isSuppressedForBaseUrl(QString baseUrl);
  static bool hasPendingForBaseUrlSync(const QString& baseUrl);
  // The certificate check of a client of its own for host:port alone: a certificate the platform
  // refused is accepted only when it is the one pinned for that host and port. Nothing is
  // stored, installed process-wide or announced, whatever the server presents.
  static NetworkFactory::CertificateOverride pinnedCertificateCheck(const QString& host, int port);

  // The texts of the confirmation for `request`, given whether a pin is stored.
  static CertConfirmationTexts confirmationTexts(const CertConfirmationRequest& request, bool hasPin);

  // Forgets the UI and the one-dialog guard, as in a new process.
  static void reset();
};

// The process-wide certificate override, applied through the NetworkFactory to every connection
// made after it is installed.
class PinnedHttp {
 public:
  static void enable(const QString& host, int port, const QString& fingerprint);
  static void block(const QString& host, int port);
  static void reset();
  static void clearLastMismatch(const QString& host, int port);

  // For tests and the drawer: the last mismatching pair and the blocked pair; empty and -1
  // when none.
  static QString lastMismatchHost();
  static int lastMismatchPort();
  static QString blockedHost();
  static int blockedPort();
};

}  // namespace ktr
