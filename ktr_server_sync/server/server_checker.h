#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace ktr {

// The reply of `utc_time`, or the synthetic reply that stands for a transport failure:
// 500 "InvalidServerUrl", 504 "getServerResponse - Timeout Error", 503 "SocketException",
// 502 "HttpException", 400 "FormatException", 495 "HandshakeException", 500 "UnknownException".
struct ServerResponse {
  int statusCode = 0;
  QString body;
};

// The certificate a server presents, read without trusting it.
struct ServerCertificateInfo {
  QSslCertificate certificate;  // the leaf
  bool trusted = false;         // whether the platform's trust store accepted the chain
  QString issuerDn;
  QString subjectDn;
};

// Is the configured server reachable, and which certificate does it present?
// UI thread only.
class ServerChecker {
 public:
  static constexpr int kDefaultTimeoutMs = 5000;

  static ServerChecker& instance();

  // True only when `utc_time` answered 200. While a check runs, a second call returns false at
  // once without waiting; calls that passed that test run one at a time.
  QCoro::Task<bool> checkServerConnection(int timeoutMs = kDefaultTimeoutMs);
  bool isBusy() const;

  // The reply of GET <server>/utc_time through the factory's certificate policy, or a synthetic
  // reply. Never throws for a transport failure; takes no lock.
  QCoro::Task<ServerResponse> getServerResponse(int timeoutMs = kDefaultTimeoutMs);

  // The certificate presented at `baseUrl`'s host and port, read with a TLS handshake that
  // accepts any certificate; nothing is sent over the connection, which is closed at once.
  // Nothing for a URL without host, a plain connection, a time-out or any failure.
  static QCoro::Task<std::optional<ServerCertificateInfo>> getServerCertificateInfo(QString baseUrl, int timeoutMs);

  // Forgets the busy state, as in a new process.
  void reset();

 private:
  ServerChecker();
  struct State;
  State& state();
};

}  // namespace ktr
