#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/server/network_factory.h"

class QTcpSocket;

namespace ktr {

// One HTTP/1.1 exchange whose reply body is handed over piece by piece as it arrives and is
// never held whole: the socket's read buffer is bounded, so a server faster than the reader is
// held back by TCP itself. (QNetworkAccessManager reads its socket without bound: on a fast link
// a large download ends up in memory whatever its read buffer size says.)
//
// The socket comes from NetworkFactory, so the certificate policy is the same as everywhere
// else. Redirects are not followed. Bodies in Content-Length, chunked or close-delimited form
// are understood. UI thread only.
class HttpStream {
 public:
  struct Head {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // in the order received
    qint64 contentLength = -1;                     // -1 without one (chunked or until close)

    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
  };

  struct Options {
    int connectTimeoutMs = 10000;  // until the connection (and its TLS handshake) stands
    // At most this long without a byte from the server or one of the request taken by the
    // network: a long upload is not idle.
    int idleTimeoutMs = 300000;
    // Above 0: the reply's head comes within this long of the start (connecting and sending
    // the request included) or the exchange ends. Between the request's last byte and the head
    // this is the only limit: the idle one runs again from the head on.
    int headTimeoutMs = 0;
    qint64 readBufferBytes = 256 * 1024;
    // Asked every 100 ms while the exchange waits; true ends it (aborted), even while the server
    // sends nothing.
    std::function<bool()> stopRequested;
  };

  struct Result {
    HttpResult::Failure failure = HttpResult::Failure::none;  // none: the whole reply arrived
    bool headReceived = false;
    bool aborted = false;      // a callback or abort() ended it
    qint64 bodyBytes = 0;      // body bytes handed over
    QString errorText;         // for the console; never a header value or body
  };

  // Called once the head has arrived; returning false ends the exchange (aborted).
  using HeadHandler = std::function<bool(const Head& head)>;
  // Called with each piece of the body in order; returning false ends the exchange (aborted).
  using DataHandler = std::function<bool(QByteArrayView piece)>;

  // A connection kept open from one exchange to the next (an HTTP/1.1 persistent connection).
  // An exchange given one sends over it when it still stands to the same scheme, host and port,
  // else opens a new one in its place, and leaves it open after a reply that allows it. When a
  // kept connection turns out to have been closed by the server before any reply came, the
  // request goes again once over a new one: give a connection only to requests that the server
  // takes twice as once. The certificate policy is the one the connection was opened under:
  // whoever keeps one decides which exchanges share it. UI thread only.
  class Connection {
   public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

   private:
    friend class HttpStream;
    std::unique_ptr<QTcpSocket, ScheduledDelete> socket_;
    QString peer_;  // scheme://host:port
  };

  // Sends `request` (its timeoutMs is not used: see Options) and hands the reply over as it
  // comes; over `connection` when given (see Connection), else over a connection of its own that
  // closes after the reply. A new connection's certificate policy is `request.certificateCheck`
  // when set, else the process-wide one (NetworkFactory::createSocket). A request body is sent
  // without being copied. Never throws for a transport failure. A body cut short (fewer bytes
  // than its Content-Length, or a chunked body without its last chunk) is a `protocol` failure
  // with the head already received. A header name or value with a line break is refused
  // (`format`): it would end the header early.
  static QCoro::Task<Result> exchange(HttpRequest request, Options options, HeadHandler onHead, DataHandler onData,
                                      Connection* connection = nullptr);
};

}  // namespace ktr
