#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/reader_frames.h"

namespace ktr {

// What a command poll and an acknowledgement need to know of the reader.
struct ReaderIdentity {
  QString serverUrl;  // scheme://host:port of the server
  QString guid;
  QString credential;  // never logged
  qint64 readerId = -1;
  bool sendOnlySha256Credential = false;

  bool isComplete() const { return !serverUrl.isEmpty() && !guid.isEmpty() && !credential.isEmpty() && readerId > 0; }
};

// The HTTP side of device management when the reader stream cannot carry it: polls the server for
// pending commands, drops the ones it has handed over within the last five minutes, and posts the
// command router's acknowledgements and results. Never logs a digest or the credential; the
// acknowledgement bodies it prints are the router's status maps, which carry no secret.
// UI thread only.
class ReaderCommandPollingHelper {
 public:
  // How a request goes out: the stream's TLS policy decides the client.
  using Sender = std::function<QCoro::Task<HttpResult>(HttpRequest)>;
  using Clock = std::function<QDateTime()>;

  static constexpr int kRequestTimeoutMs = 15000;
  static constexpr qint64 kRecentWindowMs = 300'000;
  static constexpr int kRecentLimit = 500;
  static constexpr int kRecentKeep = 300;

  explicit ReaderCommandPollingHelper(Clock clock = {});

  void setClock(Clock clock);

  // The new command objects the server holds for this reader, in the server's order; empty when
  // a poll is already running, the identity is incomplete or anything fails.
  QCoro::Task<QList<QJsonObject>> pollOnce(Sender send, ReaderIdentity identity);
  // Posts one acknowledgement or result; whether the server answered 2xx.
  QCoro::Task<bool> sendCommandStatusPayload(Sender send, ReaderIdentity identity, OrderedJson status);

  // The addresses, signed as the server checks them.
  static QUrl buildPollCommandsUri(const ReaderIdentity& identity);
  static QUrl buildCommandAckUri(const ReaderIdentity& identity);

  // The reply's commands that were not handed over within the last five minutes. Throws
  // std::runtime_error for a body that is not JSON.
  QList<QJsonObject> extractUniqueCommandPayloads(const QString& body);
  qsizetype recentCount() const { return static_cast<qsizetype>(recent_.size()); }
  bool pollInFlight() const { return pollInFlight_; }
  // Forgets the commands seen, as in a new process.
  void clear();

 private:
  void expireRecentCache();
  QDateTime now() const;

  Clock clock_;
  bool pollInFlight_ = false;
  std::vector<QPair<QString, QDateTime>> recent_;  // in insertion order
};

// The address without its `credential` query parameter: what may be printed.
QString withoutCredentialParameter(const QString& address);

}  // namespace ktr
