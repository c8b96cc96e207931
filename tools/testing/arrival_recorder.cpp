/*
 * Sits between a client and an upstream server on the loopback interface, passes bytes both ways
 * and keeps what the client sent together with the kernel's arrival time. The listening server
 * turns an accepted descriptor into a link, and the link's notifiers and upstream socket drive the
 * traffic from the event loop. Client bytes are recorded piece by piece before they go upstream,
 * while answers pass through a buffer and are not recorded. Call start() first, let the traffic
 * run, then collect() to take in what still waits in the kernel before reading connections().
 */
#include "tools/testing/arrival_recorder.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace keltrin::testing {
namespace {

// Set on the listening socket well before anything arrives: the kernel starts stamping segments
// a moment after the first socket asks, and an accepted socket inherits the option.
void stampArrivals(int descriptor) {
  const int on = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

}  // namespace

// One client's connection: read from its descriptor with the kernel's stamps, passed on to the
// upstream server over a socket of its own, and the server's answers written back.
class ArrivalRecorder::Link : public QObject {
 public:
  Link(int descriptor, quint16 upstreamPort) : descriptor_(descriptor) {
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
    stampArrivals(descriptor_);
    reading_ = new QSocketNotifier(descriptor_, QSocketNotifier::Read, this);
    writing_ = new QSocketNotifier(descriptor_, QSocketNotifier::Write, this);
    // A socket with room in its send buffer counts as writable, so this notifier would fire
    // constantly; answer() enables it only while bytes are held back.
    writing_->setEnabled(false);
    connect(reading_, &QSocketNotifier::activated, this, [this] { receive(); });
    connect(writing_, &QSocketNotifier::activated, this, [this] { answer(); });
    upstream_ = new QTcpSocket(this);
    connect(upstream_, &QTcpSocket::readyRead, this, [this] {
      toClient_ += upstream_->readAll();
      answer();
    });
    connect(upstream_, &QTcpSocket::disconnected, this, [this] {
      upstreamClosed_ = true;
      answer();
    });
    // What the client sends before the upstream connection stands waits in the socket's buffer.
    upstream_->connectToHost(QHostAddress::LocalHost, upstreamPort);
  }

  ~Link() override {
    // abort() can emit disconnected, which would run answer() on a half-destroyed link, so the
    // signals are cut first.
    QObject::disconnect(upstream_, nullptr, this, nullptr);
    upstream_->abort();
    // The notifiers must go before the descriptor is closed, or they would watch a number the
    // system may already have reused.
    delete reading_;
    delete writing_;
    ::close(descriptor_);
  }

  const Connection& record() const { return record_; }

  // Reads what has arrived; false once nothing more is there.
  bool receive() {
    char data[64 * 1024];
    // The CMSG macros read cmsghdr structures straight out of this buffer, hence the alignment.
    alignas(cmsghdr) char control[256];
    iovec vector{data, sizeof data};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (!reading_->isEnabled()) return false;
    const ssize_t got = ::recvmsg(descriptor_, &message, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (got <= 0) {
      // At end of stream the descriptor stays readable and would wake the notifier endlessly. The
      // disabled notifier also marks the link as finished, so later calls return false at once.
      // The descriptor stays open because answers may still be on their way.
      reading_->setEnabled(false);
      upstream_->disconnectFromHost();
      return false;
    }
    // Stays 0 if the kernel supplied no stamp; arrivalOf() turns that into an empty result.
    qint64 arrived = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec time{};
      std::memcpy(&time, CMSG_DATA(header), sizeof time);
      arrived = qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }
    record_.pieces.append({arrived, QByteArray(data, qsizetype(got))});
    upstream_->write(data, qint64(got));
    return true;
  }

 private:
  // Sends until the buffer is empty or the kernel takes no more; in the latter case the rest stays
  // in toClient_ and the write notifier calls back here.
  void answer() {
    while (!toClient_.isEmpty()) {
      const ssize_t sent = ::send(descriptor_, toClient_.constData(), size_t(toClient_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writing_->setEnabled(true);
        return;
      }
      // Any other failure drops the pending answers, since keeping them would make this loop spin.
      if (sent <= 0) {
        toClient_.clear();
        break;
      }
      toClient_.remove(0, qsizetype(sent));
    }
    writing_->setEnabled(false);
    // Reached only with an empty buffer, so the client gets all pending answers before the end of
    // stream. Only the sending side closes; receive() can go on reading.
    if (upstreamClosed_ && !shutDown_) {
      shutDown_ = true;
      ::shutdown(descriptor_, SHUT_WR);
    }
  }

  int descriptor_;
  QSocketNotifier* reading_ = nullptr;
  QSocketNotifier* writing_ = nullptr;
  QTcpSocket* upstream_ = nullptr;
  QByteArray toClient_;
  bool upstreamClosed_ = false;
  bool shutDown_ = false;
  Connection record_;
};

QByteArray ArrivalRecorder::Connection::sent() const {
  QByteArray all;
  for (const Piece& piece : pieces) all += piece.bytes;
  return all;
}

// Finds the piece holding the byte at this offset by summing sizes. With pieces of 10 and 5 bytes,
// offset 9 falls in the first, 10 in the second, and 15 gives nothing.
std::optional<qint64> ArrivalRecorder::Connection::arrivalOf(qsizetype offset) const {
  qsizetype end = 0;
  for (const Piece& piece : pieces) {
    end += piece.bytes.size();
    if (offset < end) return piece.arrivedNs > 0 ? std::optional<qint64>(piece.arrivedNs) : std::nullopt;
  }
  return std::nullopt;
}

// Walks the frames after the upgrade request and returns the first text frame, unmasked; empty if
// a frame is still incomplete or the stamp is missing.
std::optional<ArrivalRecorder::TextFrame> ArrivalRecorder::Connection::firstWebSocketText() const {
  const QByteArray bytes = sent();
  const auto byte = [&bytes](qsizetype at) { return quint8(bytes.at(at)); };
  qsizetype at = bytes.indexOf("\r\n\r\n");  // the end of the upgrade request
  if (at < 0) return std::nullopt;
  at += 4;
  while (at + 2 <= bytes.size()) {
    const int opcode = byte(at) & 0x0F;
    const bool masked = (byte(at + 1) & 0x80) != 0;
    qint64 length = byte(at + 1) & 0x7F;
    // Lengths up to 125 sit in the second byte itself; 126 and 127 announce 2 or 8 further bytes,
    // highest first. Bytes 0x81 0xFE 0x01 0x2C give opcode 1, masked, length 1 * 256 + 44 = 300,
    // and a header of 4 + 4 mask bytes.
    const int extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    qsizetype header = 2 + extended;
    if (at + header > bytes.size()) return std::nullopt;
    if (extended > 0) length = 0;
    for (int i = 0; i < extended; ++i) length = length << 8 | byte(at + 2 + i);
    const qsizetype mask = at + header;
    if (masked) header += 4;
    if (at + header + length > bytes.size()) return std::nullopt;
    if (opcode == 1) {
      QByteArray text = bytes.mid(at + header, length);
      for (qsizetype i = 0; masked && i < text.size(); ++i) text[i] = char(text.at(i) ^ bytes.at(mask + i % 4));
      // The frame counts as arrived when its last byte did, which matters when it spans several
      // pieces.
      const std::optional<qint64> arrived = arrivalOf(at + header + length - 1);
      if (!arrived) return std::nullopt;
      return TextFrame{text, *arrived};
    }
    at += header + length;
  }
  return std::nullopt;
}

ArrivalRecorder::ArrivalRecorder(quint16 upstreamPort, QObject* parent) : QTcpServer(parent), upstreamPort_(upstreamPort) {}

ArrivalRecorder::~ArrivalRecorder() = default;

bool ArrivalRecorder::start() {
  // Port 0 lets the system pick a free port. The descriptor exists only after listen(), so the
  // stamping option has to follow it.
  if (!listen(QHostAddress::LocalHost, 0)) return false;
  stampArrivals(int(socketDescriptor()));
  return true;
}

QList<ArrivalRecorder::Connection> ArrivalRecorder::connections() const {
  QList<Connection> all;
  for (const auto& link : links_) all.append(link->record());
  return all;
}

// Works without returning to the event loop: accepts the waiting connections with a zero timeout,
// then drains the links until receive() reports nothing more.
void ArrivalRecorder::collect() {
  while (waitForNewConnection(0)) {
  }
  for (const auto& link : links_) {
    while (link->receive()) {
    }
  }
}

// Keeps the raw descriptor instead of letting QTcpServer wrap it in a QTcpSocket, whose own reads
// would take the bytes without handing over the stamps. The link owns the descriptor from here on.
void ArrivalRecorder::incomingConnection(qintptr descriptor) {
  links_.push_back(std::make_unique<Link>(int(descriptor), upstreamPort_));
}

}  // namespace keltrin::testing
