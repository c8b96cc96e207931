/*
 * Acts as a BLE central by talking to a simulator over one TCP socket, one JSON object per line.
 * request() opens the socket when needed, numbers the message and waits in pending_ until
 * onReadyRead() finds the answer with that id; lines that carry a known event go to the current
 * link or discovery, or update what the central remembers. A link sends its setup steps and
 * operations as such requests, and a discovery lasts as long as its scan request. The central
 * keeps one current link and one current discovery, and a closed socket fails whatever still
 * waits.
 */
#include "corvitag_ble/gateway/simulator_central.h"

#include "corvitag_ble/gateway/reader_gatt.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "corvitag_ble/utils/text_literal.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvitag {

namespace {

using corvitag::s;

}  // namespace

// The link to the simulated reader: each step and each operation is one request to the
// simulator.
class SimulatorLink final : public BleLink {
 public:
  SimulatorLink(SimulatorCentral* central, QString mac) : central_(central), mac_(std::move(mac)) {}
  ~SimulatorLink() override { abort(); }

  QCoro::Task<void> connectDevice() override {
    const QJsonObject request{{s("op"), s("connect")}, {s("mac"), mac_}};
    co_await step(request, true);
  }
  QCoro::Task<void> discoverServices() override {
    const QJsonObject request{{s("op"), s("services")}};
    const QJsonObject answer = co_await step(request);
    // Compared exactly, case included, so the simulator has to list the UUID in lower case as
    // serviceUuid() does.
    if (!answer.value(s("services")).toArray().contains(reader_gatt::serviceUuid())) {
      throw BleLinkError(s("The device is not a badge reader: its service is missing"));
    }
  }
  QCoro::Task<void> discoverCharacteristics() override {
    const QJsonObject request{{s("op"), s("characteristics")}};
    const QJsonObject answer = co_await step(request);
    QStringList characteristics;
    for (const QJsonValue& uuid : answer.value(s("characteristics")).toArray()) characteristics << uuid.toString();
    characteristics_ = characteristics;
  }
  QCoro::Task<void> exchangeMtu() override {
    const QJsonObject request{{s("op"), s("mtu")}};
    const QJsonObject answer = co_await step(request);
    mtu_ = answer.value(s("mtu")).toInt();
  }
  // Gives the link up for good; a second call does nothing. A waiting setup step fails at once.
  // The simulator is sent a disconnect only if a connect was asked and the link is not down yet,
  // and nobody waits for its answer. lost() is not emitted, unlike in markLost().
  void abort() override {
    const auto keep = keepAlive();
    if (std::exchange(aborted_, true)) return;
    if (step_) std::exchange(step_, nullptr)->completeError(std::make_exception_ptr(BleLinkError(s("The connection was given up"))));
    if (down_ || !connectAsked_) {
      down_ = true;
      return;
    }
    down_ = true;
    // The reader is let go; what it answers is nobody's.
    if (central_) detachTask(letGo(central_), s("SimulatorLink.abort"));
  }

  QString mac() const override { return mac_; }
  bool hasCharacteristic(const QString& uuid) const override { return characteristics_.contains(uuid); }
  int mtu() const override { return mtu_; }

  // Bytes travel as hex text: 0x01 0x80 is sent as "0180". Like read() and setNotifying(), this
  // goes through ask() and not step(), so abort() does not itself end the wait.
  QCoro::Task<void> write(QString characteristic, QByteArray value, bool withResponse) override {
    const QJsonObject request{{s("op"), s("write")},
                              {s("char"), characteristic},
                              {s("data"), QString::fromLatin1(value.toHex())},
                              {s("response"), withResponse}};
    co_await ask(request);
  }
  QCoro::Task<QByteArray> read(QString characteristic) override {
    const QJsonObject request{{s("op"), s("read")}, {s("char"), characteristic}};
    const QJsonObject answer = co_await ask(request);
    co_return QByteArray::fromHex(answer.value(s("data")).toString().toLatin1());
  }
  QCoro::Task<void> setNotifying(QString characteristic, bool on) override {
    const QJsonObject request{{s("op"), s("notify")}, {s("char"), characteristic}, {s("on"), on}};
    co_await ask(request);
  }
  QCoro::Task<void> disconnect() override {
    if (down_) co_return;
    const QJsonObject request{{s("op"), s("disconnect")}};
    const QPointer<SimulatorCentral> central = central_;
    if (!central) co_return;
    // Down from here whatever the answer: nothing more is asked of it.
    down_ = true;
    co_await central->request(request, true);
  }

  // The simulator dropped the link, or went away.
  void markLost() {
    // The step it ends may let the link go.
    const auto keep = keepAlive();
    if (down_) return;
    down_ = true;
    if (step_) std::exchange(step_, nullptr)->completeError(std::make_exception_ptr(BleLinkError(s("BLE device disconnected"))));
    Q_EMIT lost();
  }
  bool isGivenUp() const { return aborted_; }

 private:
  QCoro::Task<QJsonObject> ask(QJsonObject message) {
    if (down_ || !central_) throw BleLinkError(s("BLE device disconnected"));
    const QPointer<SimulatorCentral> central = central_;
    // Sent as a request of the link, so that linkLost() can fail it when the simulator reports the
    // loss.
    co_return co_await central->request(std::move(message), true);
  }
  // A step's request, which abort() and a lost link end at once whatever the simulator does.
  QCoro::Task<QJsonObject> step(QJsonObject message, bool connects = false) {
    if (down_ || !central_) throw BleLinkError(aborted_ ? s("The connection was given up") : s("BLE device disconnected"));
    // The caller waits on this completer and not on the request itself, which is what lets abort()
    // and markLost() end the step while forward() still waits for the simulator. There is one
    // step_, so steps have to run one after another.
    const auto answer = Completer<QJsonObject>::create();
    step_ = answer;
    // Noted before the request goes out, so that an abort() during the connect knows there may be
    // a reader to let go.
    if (connects) connectAsked_ = true;
    detachTask(forward(central_, std::move(message), answer, QPointer<SimulatorLink>(this), connects),
               s("SimulatorLink.step"));
    co_return co_await answer->wait();
  }
  // Static, with guarded pointers, because it can still be waiting for the simulator when the link
  // or the central is gone.
  static QCoro::Task<void> forward(QPointer<SimulatorCentral> central, QJsonObject message,
                                   std::shared_ptr<Completer<QJsonObject>> answer, QPointer<SimulatorLink> link,
                                   bool connects) {
    try {
      const QJsonObject reply = co_await central->request(std::move(message), true);
      // A connect answered after it was given up (the link may be gone by now): the reader was
      // left linked with nobody, unless a newer link of this central has it.
      const bool givenUp = !link || link->isGivenUp();
      // The disconnect names no device and the simulator has one link, so sending it now would
      // drop a newer link's connection.
      const bool newer = central && central->link_ && central->link_ != link;
      if (connects && givenUp && central && !newer) {
        detachTask(letGo(central), s("SimulatorLink.abort"));
      }
      answer->complete(reply);
    } catch (...) {
      // A connect the simulator refused left nothing to let go.
      if (connects && link) link->connectAsked_ = false;
      answer->completeError(std::current_exception());
    }
  }
  // Needs only the central, so it can finish after the link that started it is destroyed.
  static QCoro::Task<void> letGo(QPointer<SimulatorCentral> central) {
    const QJsonObject request{{s("op"), s("disconnect")}};
    try {
      if (central) co_await central->request(request);
    } catch (...) {
      // Not linked after all: nothing to let go.
    }
  }

  // Guarded, since whoever holds the link may keep it longer than the central lives.
  QPointer<SimulatorCentral> central_;
  QString mac_;
  int mtu_ = 0;
  QStringList characteristics_;
  // Once set it stays set: a link is not connected again, linkTo() makes a new one.
  bool down_ = false;
  bool aborted_ = false;
  bool connectAsked_ = false;
  std::shared_ptr<Completer<QJsonObject>> step_;
};

// A scan of the simulated reader's neighbourhood: the adverts the simulator sends while its
// "scan" request runs; its answer ends the scan.
class SimulatorDiscovery final : public BleDiscovery {
 public:
  explicit SimulatorDiscovery(SimulatorCentral* central) : central_(central) {}

  void start() override {
    if (std::exchange(started_, true) || stopped_) return;
    const QPointer<SimulatorDiscovery> self(this);
    if (central_) {
      // Adverts go to one discovery only. The one replaced ends silently, with neither finished
      // nor failed.
      if (central_->discovery_ && central_->discovery_ != this) central_->discovery_->stop();
      central_->discovery_ = this;
      // What the central knows already is reported at once, as BlueZ does.
      const QList<QJsonObject> known = central_->heard_;
      for (const QJsonObject& advert : known) {
        heard(advert);
        // The listener may have stopped or destroyed this discovery; self is tested first, as
        // stopped_ can't be read once the object is gone.
        if (!self || stopped_) return;
      }
    }
    detachTask(run(self, central_), s("SimulatorCentral.makeDiscovery"));
  }
  // Sends nothing to the simulator: its scan runs on, and the adverts and the answer still to come
  // are dropped.
  void stop() override { stopped_ = true; }
  void heard(const QJsonObject& advert) {
    if (stopped_) return;
    AdvertisedDevice device;
    device.mac = advert.value(s("mac")).toString().toUpper();
    device.name = advert.value(s("name")).toString();
    for (const QJsonValue& uuid : advert.value(s("services")).toArray()) device.serviceUuids << uuid.toString().toLower();
    device.rssi = advert.value(s("rssi")).toInt();
    // An advert without "le" counts as Low Energy.
    device.lowEnergy = advert.value(s("le")).toBool(true);
    Q_EMIT deviceFound(device);
  }

 private:
  static QCoro::Task<void> run(QPointer<SimulatorDiscovery> self, QPointer<SimulatorCentral> central) {
    QString failure;
    try {
      if (!central) throw BleLinkError(s("The simulated reader's central is gone"));
      const QJsonObject asked{{s("op"), s("scan")}};
      co_await central->request(asked);
    } catch (...) {
      failure = errorText(std::current_exception());
    }
    if (!self || self->stopped_) co_return;
    // Set before the signal, so that adverts arriving after the end are ignored. Nothing of self
    // is touched after the emit, as the listener may destroy it.
    self->stopped_ = true;
    if (failure.isEmpty()) {
      Q_EMIT self->finished();
    } else {
      Q_EMIT self->failed(failure);
    }
  }

  QPointer<SimulatorCentral> central_;
  bool started_ = false;
  bool stopped_ = false;
};

SimulatorCentral::SimulatorCentral(QString host, quint16 port, QObject* parent)
    : BleCentral(parent), host_(std::move(host)), port_(port) {
  connect(&socket_, &QTcpSocket::readyRead, this, &SimulatorCentral::onReadyRead);
  connect(&socket_, &QTcpSocket::disconnected, this, &SimulatorCentral::onSocketGone);
  connect(&socket_, &QTcpSocket::connected, this, [this] {
    if (connecting_) std::exchange(connecting_, nullptr)->complete({});
  });
  connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    // Matters only while a connection is being made; the end of an established one is handled by
    // onSocketGone().
    if (connecting_) {
      std::exchange(connecting_, nullptr)
          ->completeError(std::make_exception_ptr(BleLinkError(QStringLiteral("The simulated reader at %1:%2 does not answer: %3")
                                                                    .arg(host_)
                                                                    .arg(port_)
                                                                    .arg(socket_.errorString()))));
    }
  });
}

SimulatorCentral::~SimulatorCentral() {
  // Set first: code resumed by the failures below may ask again, and request() then throws instead
  // of reopening the socket. The socket's signals are cut next, so that its closing does not call
  // back into a central being destroyed.
  gone_ = true;
  socket_.disconnect(this);
  failPending(s("The simulated reader's central is gone"));
  if (link_) link_->markLost();
}

std::optional<SimulatorCentral::Address> SimulatorCentral::parseAddress(const QString& text) {
  const QString trimmed = text.trimmed();
  const qsizetype colon = trimmed.lastIndexOf(u':');
  const QString host = colon < 0 ? s("127.0.0.1") : trimmed.left(colon);
  bool numeric = false;
  const uint port = (colon < 0 ? trimmed : trimmed.mid(colon + 1)).toUInt(&numeric);
  if (!numeric || port == 0 || port > 65535 || host.isEmpty()) return std::nullopt;
  return Address{host, quint16(port)};
}

QCoro::Task<AdapterState> SimulatorCentral::adapterState() {
  // A state the simulator announced on this connection saves the request; it is forgotten when the
  // socket closes or is opened anew.
  if (announcedAdapter_) co_return *announcedAdapter_;
  const QJsonObject asked{{s("op"), s("adapter")}};
  const QJsonObject answer = co_await request(asked);
  co_return answer.value(s("state")).toString() == s("on") ? AdapterState::on : AdapterState::off;
}

QCoro::Task<QList<BondedDevice>> SimulatorCentral::bondedDevices() {
  const QJsonObject asked{{s("op"), s("bonded")}};
  const QJsonObject answer = co_await request(asked);
  QList<BondedDevice> devices;
  for (const QJsonValue& entry : answer.value(s("devices")).toArray()) {
    const QJsonObject device = entry.toObject();
    devices << BondedDevice{device.value(s("mac")).toString(), device.value(s("name")).toString()};
  }
  co_return devices;
}

std::shared_ptr<BleLink> SimulatorCentral::linkTo(QString mac) {
  // The simulator has one link: a new one takes over from the last.
  if (link_) link_->markLost();
  auto link = std::make_shared<SimulatorLink>(this, mac.toUpper());
  // The caller owns the link; the central keeps it only to pass on notifications and losses.
  link_ = link.get();
  return link;
}

std::unique_ptr<BleDiscovery> SimulatorCentral::makeDiscovery() { return std::make_unique<SimulatorDiscovery>(this); }

// Requests made while the socket is still connecting share one attempt: the first opens it, the
// others wait on the same signal, and all of them fail if it fails.
QCoro::Task<void> SimulatorCentral::ensureConnected() {
  if (socket_.state() == QAbstractSocket::ConnectedState) co_return;
  if (!connecting_) {
    connecting_ = Signal::create();
    const std::shared_ptr<Signal> attempt = connecting_;
    socket_.abort();
    // Half a line left from the last connection would spoil the first message of the new one.
    buffer_.clear();
    announcedAdapter_.reset();
    socket_.connectToHost(host_, port_);
    co_await attempt->wait();
    co_return;
  }
  const std::shared_ptr<Signal> attempt = connecting_;
  co_await attempt->wait();
}

QCoro::Task<QJsonObject> SimulatorCentral::request(QJsonObject message, bool ofLink) {
  const QPointer<SimulatorCentral> self(this);
  if (gone_) throw BleLinkError(s("The simulated reader's central is gone"));
  co_await ensureConnected();
  // Checked again, because the central may have been destroyed during the wait for the socket.
  if (!self || gone_) throw BleLinkError(s("The simulated reader's central is gone"));
  const int id = nextId_++;
  message.insert(s("id"), id);
  const auto answer = Completer<QJsonObject>::create();
  pending_.insert(id, answer);
  if (ofLink) linkRequests_.insert(id);
  // Compact JSON holds no line break, so the one added here marks the message's end.
  socket_.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  const QJsonObject reply = co_await answer->wait();
  if (self) linkRequests_.remove(id);
  // An answer without a true "ok" becomes an exception carrying the simulator's error text, so
  // callers see only successful replies.
  if (!reply.value(s("ok")).toBool()) throw BleLinkError(reply.value(s("error")).toString());
  co_return reply;
}

void SimulatorCentral::onReadyRead() {
  const QPointer<SimulatorCentral> self(this);
  buffer_ += socket_.readAll();
  // One read may bring several lines or part of one. After {"id":1} with its line break and then
  // {"id, the first is handled and the rest stays in buffer_ for the next read.
  for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    const QString event = message.value(s("event")).toString();
    if (event == s("notify")) {
      if (link_) {
        Q_EMIT link_->notified(message.value(s("char")).toString(),
                               QByteArray::fromHex(message.value(s("data")).toString().toLatin1()));
      }
    } else if (event == s("lost")) {
      linkLost();
    } else if (event == s("advert")) {
      rememberHeard(message);
      if (discovery_) discovery_->heard(message);
    } else if (event == s("adapter")) {
      announcedAdapter_ = message.value(s("state")).toString() == s("on") ? AdapterState::on : AdapterState::off;
    } else if (const auto answer = pending_.take(message.value(s("id")).toInt())) {
      answer->complete(message);
    }
    // What the message started may have ended this central, or its connection.
    if (!self || socket_.state() != QAbstractSocket::ConnectedState) return;
  }
}

// Keeps one advert per address, the latest, compared without regard to case, for a discovery
// started later to report at once.
void SimulatorCentral::rememberHeard(const QJsonObject& advert) {
  const QString mac = advert.value(s("mac")).toString().toUpper();
  for (QJsonObject& known : heard_) {
    if (known.value(s("mac")).toString().toUpper() == mac) {
      known = advert;
      return;
    }
  }
  heard_ << advert;
}

void SimulatorCentral::onSocketGone() {
  announcedAdapter_.reset();
  failPending(s("The simulated reader went away"));
  if (link_) link_->markLost();
}

// Fails only the requests made for the link; a scan or an adapter query goes on, as the socket is
// still up.
void SimulatorCentral::linkLost() {
  const QPointer<SimulatorCentral> self(this);
  const auto failure = std::make_exception_ptr(BleLinkError(s("BLE device disconnected")));
  // The set is emptied before any answer is completed, as resumed code may make new requests that
  // must not fail with the old ones.
  for (const int id : std::exchange(linkRequests_, {})) {
    if (const auto answer = pending_.take(id)) answer->completeError(failure);
    if (!self) return;
  }
  if (link_) link_->markLost();
}

// Ends every wait on the simulator: the answers outstanding and the callers still waiting for the
// socket to connect. The map is swapped out first, so requests added by resumed code are not
// touched by the loop.
void SimulatorCentral::failPending(const QString& reason) {
  linkRequests_.clear();
  const auto waiting = std::exchange(pending_, {});
  for (const auto& answer : waiting) answer->completeError(std::make_exception_ptr(BleLinkError(reason)));
  if (connecting_) std::exchange(connecting_, nullptr)->completeError(std::make_exception_ptr(BleLinkError(reason)));
}

}  // namespace corvitag
