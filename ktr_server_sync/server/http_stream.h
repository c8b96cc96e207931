#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/server/network_factory.h"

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
    int idleTimeoutMs = 300000;    // at most this long without a byte from the server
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

  // Sends `request` (its timeoutMs is not used: see Options) and hands the reply over as it
  // comes. Never throws for a transport failure. A body cut short (fewer bytes than its
  // Content-Length, or a chunked body without its last chunk) is a `protocol` failure with the
  // head already received.
  static QCoro::Task<Result> exchange(HttpRequest request, Options options, HeadHandler onHead, DataHandler onData);
};

}  // namespace ktr
