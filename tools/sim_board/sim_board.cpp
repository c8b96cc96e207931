/*
 * Plays a door-controller board over HTTP on a loopback port, so that a reader can be run against
 * it. Bytes from a socket gather in that connection's buffer; onReadyRead takes whole requests off
 * it, and answer picks a status and body, records the request, emits requestReceived and passes
 * the bytes to write. nextChallenge and judgeCommand share openChallenges_: the first adds a
 * number, the second removes it when a command names it. Apart from the port, options are read
 * while requests are handled, so a change made through options() applies without a restart.
 */
#include "tools/sim_board/sim_board.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <array>

namespace keltrin::sim {
namespace {

const QByteArray kBlankLine = "\r\n\r\n";

// A request whose header and body (by its Content-Length) have arrived, taken off the front of
// `buffer`.
std::optional<BoardRequest> takeRequest(QByteArray& buffer) {
  const qsizetype headerEnd = buffer.indexOf(kBlankLine);
  // Nothing is removed from the buffer until the request is complete, so the caller can simply try
  // again when more bytes have come.
  if (headerEnd < 0) return std::nullopt;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  BoardRequest request;
  // value() gives an empty string for a missing part, so a malformed request line ends up with an
  // empty method, path or version instead of an index out of range.
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  request.method = requestLine.value(0);
  request.path = QString::fromLatin1(requestLine.value(1));
  request.version = requestLine.value(2);
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines.at(i).trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    request.headers.append({name, value});
    // With no Content-Length, or one that is not a number, the length stays or becomes 0 and the
    // request ends at the blank line. If the header repeats, the last one counts.
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
  }
  // For a 60-byte header block and Content-Length 10 the total is 60 + 4 + 10 = 74 bytes; with 73
  // in the buffer the request has to wait.
  const qsizetype total = headerEnd + kBlankLine.size() + length;
  if (buffer.size() < total) return std::nullopt;
  request.raw = buffer.left(total);
  request.body = buffer.mid(headerEnd + kBlankLine.size(), length);
  // What remains is the start of the next request on the same connection, which onReadyRead's loop
  // tries at once.
  buffer.remove(0, total);
  return request;
}

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 403:
      return "Forbidden";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 418:
      return "I'm a teapot";
    default:
      return "Error";
  }
}

// Reads four bytes with the lowest first: 01 02 03 04 gives 0x04030201. The caller must make sure
// that at + 3 is still inside `bytes`.
quint32 littleEndian(const QByteArray& bytes, qsizetype at) {
  quint32 word = 0;
  for (int i = 3; i >= 0; --i) word = word << 8 | quint8(bytes[at + i]);
  return word;
}

}  // namespace

// What the board keeps for one open socket. connections_ owns it through a plain pointer, which is
// deleted either by the disconnected handler or by stop().
struct SimBoard::Connection {
  int number = 0;
  QByteArray buffer;
  QByteArray pending;  // what a trickle still has to write
  QTimer* trickle = nullptr;
  bool closeWhenWritten = false;
};

QByteArray BoardRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

SimBoard::SimBoard(QObject* parent) : QObject(parent) {}

SimBoard::~SimBoard() { stop(); }

bool SimBoard::start(Options options) {
  // Starting again drops the old server and its sockets, but keeps the recorded requests, the open
  // challenges and the connection count.
  stop();
  options_ = std::move(options);
  server_ = new QTcpServer(this);
  connect(server_, &QTcpServer::newConnection, this, &SimBoard::onNewConnection);
  if (!server_->listen(QHostAddress::LocalHost, options_.port)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  return true;
}

void SimBoard::stop() {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    // Our handlers must go before abort(), which can emit disconnected at once: the handler would
    // then take the entry out of connections_ during this loop and delete the state that is
    // deleted below.
    it.key()->disconnect(this);
    it.key()->abort();
    it.key()->deleteLater();
    delete it.value();
  }
  connections_.clear();
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
}

quint16 SimBoard::port() const { return server_ ? server_->serverPort() : 0; }

QList<BoardRequest> SimBoard::requestsTo(const QString& path) const {
  QList<BoardRequest> found;
  for (const BoardRequest& request : requests_) {
    if (request.path == path) found << request;
  }
  return found;
}

int SimBoard::connectionsOpen() const { return int(connections_.size()); }

void SimBoard::onNewConnection() {
  // One newConnection signal can stand for several waiting sockets, so the queue is emptied each
  // time.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    auto* connection = new Connection;
    connection->number = ++connectionCount_;
    connections_.insert(socket, connection);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
      Connection* state = connections_.value(socket);
      // Both places must be empty: `pending` holds what a trickle has not yet given to the socket,
      // bytesToWrite() what the socket has not yet sent. Checking only the socket would close a
      // trickled answer after its first chunk.
      if (state && state->closeWhenWritten && state->pending.isEmpty() && socket->bytesToWrite() == 0) {
        socket->disconnectFromHost();
      }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // take() removes the entry before the state is deleted, so later lookups for this socket
      // find null. The socket itself goes through deleteLater because it is still emitting this
      // signal.
      if (Connection* state = connections_.take(socket)) delete state;
      socket->deleteLater();
    });
  }
}

void SimBoard::onReadyRead(QTcpSocket* socket) {
  Connection* connection = connections_.value(socket);
  if (!connection) return;
  connection->buffer += socket->readAll();
  while (std::optional<BoardRequest> request = takeRequest(connection->buffer)) {
    request->connection = connection->number;
    answer(socket, std::move(*request));
    // An answer may have closed the connection.
    connection = connections_.value(socket);
    if (!connection) return;
  }
}

void SimBoard::answer(QTcpSocket* socket, BoardRequest request) {
  // 0 means that no status was forced for this path; the branches below fill in the normal answer
  // only in that case.
  int status = options_.statusForPath.value(request.path, 0);
  QByteArray body;
  bool command = false;
  if (request.path == QLatin1String("/send_wiegand") && request.method == "POST") {
    command = true;
    // Judged even when a status is forced, so the verdict is recorded and the challenge is spent
    // although the reader sees, say, a 403.
    const QString verdict = judgeCommand(request);
    if (status == 0) {
      status = 200;
      body = verdict == QLatin1String("granted") ? QByteArray("relay=1\r\nresult=2\r\n")
                                                 : QByteArray("relay=0\r\nresult=1\r\n");
      body.append(options_.oversizeBytes, '.');
    }
  } else if (status == 0 && request.path == QLatin1String("/status") && request.method == "GET") {
    status = 200;
    body = options_.statusBody;
  } else if (status == 0 && request.path == QLatin1String("/random") && request.method == "GET") {
    status = 200;
    body = nextChallenge();
  } else if (status == 0) {
    status = 404;
  }
  // Comes after the judging above, so a dropped command has already used up its challenge and
  // cannot be repeated with the same one.
  if (options_.dropWithoutAnswer.contains(request.path)) {
    requests_.append(request);
    Q_EMIT requestReceived(requests_.last());
    socket->disconnectFromHost();
    return;
  }
  // An empty body with status 200 is left alone, so an empty statusBody reaches the reader as it
  // is.
  if (status != 200 && body.isEmpty()) body = reasonOf(status);
  request.status = status;

  const QByteArray version = request.version == "HTTP/1.0" ? QByteArray("HTTP/1.0") : QByteArray("HTTP/1.1");
  QByteArray bytes = version + ' ' + QByteArray::number(status) + ' ' + reasonOf(status) +
                     "\r\nContent-Type: text/plain\r\n";
  // Without this header only the closing of the connection marks the end of the body; combined
  // with keepOpen, the reader gets no end mark at all.
  if (!(command && options_.omitContentLength)) bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  const bool keepOpen = command && options_.keepOpen;
  if (!keepOpen) bytes += "Connection: close\r\n";
  bytes += "\r\n" + body;

  requests_.append(request);
  // The signal carries a reference into requests_, so a slot that needs the request after the list
  // changes has to copy it.
  Q_EMIT requestReceived(requests_.last());
  write(socket, bytes, command && options_.trickleMs > 0, !keepOpen);
}

QString SimBoard::judgeCommand(BoardRequest& request) {
  const auto refuse = [&request](const QString& why) {
    request.verdict = QStringLiteral("refused: ") + why;
    return request.verdict;
  };
  if (!request.body.startsWith("auth=")) return refuse(QStringLiteral("no auth="));
  // Skips the five characters of "auth=" and takes the rest of the body as hex, without
  // form-decoding.
  const std::optional<QString> plaintext = decipher(QString::fromLatin1(request.body.mid(5)), options_.key);
  if (!plaintext) return refuse(QStringLiteral("not a ciphertext"));
  request.plaintext = plaintext;
  // Anchored at both ends and fixed in field order. Deciphering has no check of its own, so a
  // wrong key normally shows up here, as text that does not fit.
  static const QRegularExpression grammar(
      QStringLiteral("^r=(\\d+)&random=(\\d+)&direction=(entry|exit)&wiegand=(0x[0-9A-Fa-f]+)$"));
  const QRegularExpressionMatch match = grammar.match(*plaintext);
  if (!match.hasMatch()) return refuse(QStringLiteral("not a command (wrong key?)"));
  const qint64 challenge = match.captured(2).toLongLong();
  // remove() tests and spends the challenge in one step, so a second use fails. Leading zeros do
  // not matter: "0000000042" becomes 42, the number that was stored. Digits too large for 64 bits
  // become 0, which is never stored. As this comes before the card check, a refused card spends
  // its challenge too.
  if (!openChallenges_.remove(challenge)) return refuse(QStringLiteral("challenge unknown or used"));
  if (options_.refusedCards.contains(match.captured(4))) return refuse(QStringLiteral("card refused"));
  request.verdict = QStringLiteral("granted");
  return request.verdict;
}

// Only a fresh challenge is entered in openChallenges_; the other replies return early, so a
// command built on one of them finds nothing new to open the relay with.
QByteArray SimBoard::nextChallenge() {
  switch (options_.challenge) {
    case Challenge::zero:
      return "0";
    case Challenge::digitless:
      return "random=none\r\n";
    case Challenge::twentyDigits:
      return "random=12345678901234567890\r\n";
    case Challenge::error:
      return "Error 7\r\n";
    case Challenge::fresh:
      break;
  }
  // The upper bound is excluded, so the range is 1 to 9999999999 and the number fits the ten
  // digits it is padded to: 42 is sent as "0000000042".
  const qint64 challenge = QRandomGenerator::global()->bounded(qint64(1), qint64(10'000'000'000));
  openChallenges_.insert(challenge);
  return "random=" + QByteArray::number(challenge).rightJustified(10, '0') + "\r\n";
}

void SimBoard::write(QTcpSocket* socket, const QByteArray& bytes, bool trickle, bool close) {
  Connection* connection = connections_.value(socket);
  // A slot on requestReceived may have called stop() just before, in which case the connection is
  // gone and there is nothing to write to.
  if (!connection) return;
  connection->closeWhenWritten = close;
  if (!trickle) {
    socket->write(bytes);
    return;
  }
  connection->pending += bytes;
  if (connection->trickle) return;
  // The socket is the timer's parent, so the timer is destroyed along with it.
  connection->trickle = new QTimer(socket);
  QPointer<QTcpSocket> guarded(socket);
  connect(connection->trickle, &QTimer::timeout, this, [this, guarded] {
    if (!guarded) return;
    Connection* state = connections_.value(guarded);
    if (!state || state->pending.isEmpty()) return;
    // At least one byte goes out per tick, even if trickleBytes is 0, or the answer would never
    // end. A 19-byte answer in chunks of 8 leaves as 8, 8 and 3.
    const qsizetype chunk = std::max<qsizetype>(1, options_.trickleBytes);
    guarded->write(state->pending.left(chunk));
    state->pending.remove(0, std::min(chunk, state->pending.size()));
    if (state->pending.isEmpty()) state->trickle->stop();
  });
  connection->trickle->start(options_.trickleMs);
}

std::optional<QString> SimBoard::decipher(const QString& hexCiphertext, const QString& key) {
  const QByteArray cipher = QByteArray::fromHex(hexCiphertext.toLatin1());
  // fromHex skips characters that are not hex digits, so the last test compares lengths: 16 digits
  // and a space decode to 8 bytes, but 8 * 2 is not 17.
  if (cipher.isEmpty() || cipher.size() % 8 != 0 || cipher.size() * 2 != hexCiphertext.size()) return std::nullopt;
  QByteArray keyBytes = key.toLatin1().left(16);
  // Shorter keys are filled up with zero bytes and longer ones cut to 16, so exactly four key
  // words can be read below.
  keyBytes.append(16 - keyBytes.size(), '\0');
  std::array<quint32, 4> k{};
  for (int i = 0; i < 4; ++i) k[size_t(i)] = littleEndian(keyBytes, i * 4);

  QByteArray plain;
  for (qsizetype at = 0; at < cipher.size(); at += 8) {
    quint32 y = littleEndian(cipher, at);
    quint32 z = littleEndian(cipher, at + 4);
    // Deciphering starts from the sum that enciphering ends with, 0xC6EF3720 after 32-bit
    // wrap-around, and is back at 0 after 32 cycles.
    quint32 sum = 0x9E3779B9u * 32u;
    for (int cycle = 0; cycle < 32; ++cycle) {
      // The steps undo enciphering in reverse, z first, then the sum, then y; changing their order
      // or the key word indexes gives garbage. The unsigned arithmetic is meant to wrap.
      z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + k[(sum >> 11) & 3]);
      sum -= 0x9E3779B9u;
      y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + k[sum & 3]);
    }
    // Writes each word lowest byte first, matching littleEndian, so that the text comes out in its
    // original order.
    for (const quint32 word : {y, z}) {
      for (int shift = 0; shift < 32; shift += 8) plain.append(char(quint8(word >> shift)));
    }
  }
  while (plain.endsWith('\0')) plain.chop(1);
  return QString::fromLatin1(plain);
}

}  // namespace keltrin::sim
