#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

#include <memory>
#include <optional>
#include <vector>

namespace keltrin::testing {

// A relay on 127.0.0.1 in front of a server on 127.0.0.1, which passes every connection through
// both ways unchanged and notes when each piece a client sent reached this machine's network
// stack. The kernel stamps each segment as it arrives (SO_TIMESTAMPNS), so the times of pieces on
// two connections, or two relays, compare by their arrival even when this side reads them late or
// in another order. Linux only. UI thread only.
class ArrivalRecorder : public QTcpServer {
 public:
  struct Piece {
    qint64 arrivedNs = 0;  // the kernel's receive time, nanoseconds since 1970
    QByteArray bytes;
  };
  // A text message a WebSocket client sent, and when its last byte arrived.
  struct TextFrame {
    QByteArray text;
    qint64 arrivedNs = 0;
  };
  // What one client sent, in the pieces it arrived in.
  struct Connection {
    QList<Piece> pieces;

    QByteArray sent() const;
    // When the byte at `offset` of what was sent arrived; none before it has.
    std::optional<qint64> arrivalOf(qsizetype offset) const;
    // The first text frame of a WebSocket client's connection, unmasked; none before it has
    // arrived whole.
    std::optional<TextFrame> firstWebSocketText() const;
  };

  explicit ArrivalRecorder(quint16 upstreamPort, QObject* parent = nullptr);
  ~ArrivalRecorder() override;

  // Listens on any free port of 127.0.0.1; false when it cannot.
  bool start();
  quint16 port() const { return serverPort(); }
  // Every connection accepted so far, in the order accepted.
  QList<Connection> connections() const;
  // Takes in at once, without the event loop, the connections and pieces that have reached this
  // machine's network stack by now: on loopback what a client wrote is there when its write returns.
  void collect();

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  class Link;
  quint16 upstreamPort_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace keltrin::testing
