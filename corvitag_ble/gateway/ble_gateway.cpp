#include "corvitag_ble/gateway/ble_gateway.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "corvitag_ble/gateway/reader_gatt.h"
#include "corvitag_ble/utils/crash_logger.h"

namespace corvitag {

namespace {

// What the link subscribes to once it is up.
QStringList notifiedCharacteristics() {
  return {reader_gatt::feedback(), reader_gatt::tagData(), reader_gatt::batteryLevel(), reader_gatt::batteryStatus(),
          reader_gatt::rawData()};
}

QStringList allCharacteristics() {
  return {reader_gatt::feedback(),      reader_gatt::tagData(),  reader_gatt::batteryLevel(),
          reader_gatt::batteryStatus(), reader_gatt::deviceMode(), reader_gatt::rawData(),
          reader_gatt::fileControl(),   reader_gatt::fileData()};
}

// The link's own disconnect, run to its end whoever waits for it.
QCoro::Task<void> runDisconnect(std::shared_ptr<BleLink> link, std::shared_ptr<Signal> done) {
  try {
    co_await link->disconnect();
    done->complete({});
  } catch (...) {
    done->completeError(std::current_exception());
  }
}

// Asks the link to go down and waits for it at most kDisconnectTimeoutMs: then BleTimeoutError,
// while the link goes on with it on its own.
QCoro::Task<void> disconnectWithin(std::shared_ptr<BleLink> link, std::shared_ptr<BleClock> clock) {
  const auto done = Signal::create();
  detachTask(runDisconnect(link, done), QStringLiteral("BleGateway.disconnect"));
  const auto timedOut = [] {
    return std::make_exception_ptr(
        BleTimeoutError(QStringLiteral("The reader did not confirm the disconnect"), BleGateway::kDisconnectTimeoutMs));
  };
  co_await waitWithTimeout<Done>(done, std::move(clock), BleGateway::kDisconnectTimeoutMs, timedOut);
}

QByteArray littleEndian32(quint32 value) {
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char((value >> (8 * i)) & 0xFF);
  return bytes;
}

QCoro::Task<void> readInto(std::shared_ptr<BleLink> link, QString characteristic, std::shared_ptr<QByteArray> value) {
  *value = co_await link->read(std::move(characteristic));
}

class ConnectGivenUp : public BleLinkError {
 public:
  ConnectGivenUp() : BleLinkError(QStringLiteral("The connection was given up")) {}
};

// The central's answer about its adapter, whoever still waits for it. The central is not kept:
// one that goes fails what waits on it.
QCoro::Task<void> askAdapter(BleCentral* central, std::shared_ptr<Completer<AdapterState>> answer) {
  try {
    answer->complete(co_await central->adapterState());
  } catch (...) {
    answer->completeError(std::current_exception());
  }
}

}  // namespace

BleGateway::BleGateway(std::shared_ptr<BleCentral> central, std::shared_ptr<BleClock> clock, QObject* parent)
    : QObject(parent), central_(std::move(central)), clock_(std::move(clock)) {}

BleGateway::~BleGateway() { dispose(); }

QCoro::Task<bool> BleGateway::connectDirectByMac(QString mac) {
  const QPointer<BleGateway> self(this);
  mac = mac.toUpper();
  if (current_ && current_->mac().toUpper() == mac) co_return true;
  // Within its own time, and given up with the connect: a central that never answers holds up
  // no connect after this one. Qt's answers at once, and then nothing here waits.
  const std::shared_ptr<BleClock> clock = clock_;
  const auto answer = Completer<AdapterState>::create();
  pendingAdapter_ = answer;
  detachTask(askAdapter(central_.get(), answer), QStringLiteral("BleGateway.connectDirectByMac"));
  const auto timedOut = [] {
    return std::make_exception_ptr(
        BleTimeoutError(QStringLiteral("The Bluetooth adapter did not tell its state"), kAdapterTimeoutMs));
  };
  std::optional<AdapterState> adapter;
  std::exception_ptr unanswered;
  try {
    adapter = co_await waitWithTimeout<AdapterState>(answer, clock, kAdapterTimeoutMs, timedOut);
  } catch (const ConnectGivenUp&) {
    CrashLogger::instance().recordError(QStringLiteral("BleGateway.connectDirectByMac"), std::current_exception());
  } catch (...) {
    unanswered = std::current_exception();
  }
  if (self && pendingAdapter_ == answer) pendingAdapter_.reset();
  if (unanswered) std::rethrow_exception(unanswered);
  if (!self || adapter != AdapterState::on) co_return false;
  try {
    co_await connectLink(mac);
  } catch (...) {
    CrashLogger::instance().recordError(QStringLiteral("BleGateway.connectDirectByMac"), std::current_exception());
    co_return false;
  }
  co_return self != nullptr;
}

QCoro::Task<void> BleGateway::linkStep(std::shared_ptr<BleLink> link, std::function<QCoro::Task<void>()> step,
                                       qint64 timeoutMs, QString whatTimedOut) {
  const QPointer<BleGateway> self(this);
  const std::shared_ptr<BleClock> clock = clock_;
  const auto done = Signal::create();
  pendingStep_ = done;
  // The link's loss ends the step, whatever the step itself still waits for.
  const QMetaObject::Connection lost = connect(link.get(), &BleLink::lost, this, [done] {
    done->completeError(std::make_exception_ptr(BleLinkError(QStringLiteral("BLE device disconnected"))));
  });
  detachTask(runStep(link, std::move(step), done), QStringLiteral("BleGateway.connectDirectByMac"));
  const auto timedOut = [whatTimedOut, timeoutMs] { return std::make_exception_ptr(BleTimeoutError(whatTimedOut, timeoutMs)); };
  std::exception_ptr failed;
  try {
    co_await waitWithTimeout<Done>(done, clock, timeoutMs, timedOut);
  } catch (...) {
    failed = std::current_exception();
  }
  QObject::disconnect(lost);
  if (self && pendingStep_ == done) pendingStep_.reset();
  if (failed) std::rethrow_exception(failed);
}

QCoro::Task<void> BleGateway::runStep([[maybe_unused]] std::shared_ptr<BleLink> link, std::function<QCoro::Task<void>()> step,
                                      std::shared_ptr<Signal> done) {
  // The link is kept until its step has ended.
  try {
    co_await step();
    done->complete({});
  } catch (...) {
    done->completeError(std::current_exception());
  }
}

QCoro::Task<void> BleGateway::connectLink(QString mac) {
  const QPointer<BleGateway> self(this);
  const std::shared_ptr<BleClock> clock = clock_;
  if (current_ || pendingMac_) {
    cancelSubscriptions();
    const std::shared_ptr<BleLink> previous = std::exchange(current_, nullptr);
    resetLink();
    if (previous) {
      try {
        co_await disconnectWithin(previous, clock);
      } catch (...) {
        // The old reader is left to itself; the new one is what was asked for.
      }
      if (!self) throw ConnectGivenUp();
    }
  }
  const quint64 generation = ++linkGeneration_;
  pendingMac_ = mac;
  const std::shared_ptr<BleLink> link = central_->linkTo(mac);
  pendingLink_ = link;
  const auto stillWanted = [&self, generation] { return self && self->linkGeneration_ == generation; };
  // Each step within its own time: a reader that stops answering, or a link lost on the way, ends
  // the attempt instead of holding up every connect after it.
  const auto step = [this, link](QCoro::Task<void> (BleLink::*run)(), qint64 ms, const char* whatTimedOut) {
    BleLink* target = link.get();
    return linkStep(link, [target, run] { return (target->*run)(); }, ms, QString::fromLatin1(whatTimedOut));
  };
  try {
    QCoro::Task<void> connecting = step(&BleLink::connectDevice, kConnectTimeoutMs, "The reader did not take the connection");
    co_await std::move(connecting);
    if (!stillWanted()) throw ConnectGivenUp();
    QCoro::Task<void> services = step(&BleLink::discoverServices, kDiscoveryTimeoutMs, "The reader did not list its services");
    co_await std::move(services);
    if (!stillWanted()) throw ConnectGivenUp();
    QCoro::Task<void> characteristics =
        step(&BleLink::discoverCharacteristics, kDiscoveryTimeoutMs, "The reader did not list its characteristics");
    co_await std::move(characteristics);
    if (!stillWanted()) throw ConnectGivenUp();
    try {
      QCoro::Task<void> mtu = step(&BleLink::exchangeMtu, kMtuTimeoutMs, "The reader did not agree an MTU");
      co_await std::move(mtu);
    } catch (const BleTimeoutError&) {
      // The link goes on with the MTU it has: the settings frames fit the least one.
    }
    if (!stillWanted()) throw ConnectGivenUp();
  } catch (...) {
    // Whatever the link still waits for ends, and the reader is let go.
    link->abort();
    if (stillWanted()) pendingLink_.reset();
    throw;
  }
  const auto givenUp = [&stillWanted, link, clock] {
    if (stillWanted()) return false;
    // Nobody wants this link any more: it goes down on its own.
    detachTask(disconnectWithin(link, clock), QStringLiteral("BleGateway.disconnect"));
    return true;
  };
  current_ = link;
  pendingLink_.reset();
  pendingMac_.reset();
  characteristics_.clear();
  for (const QString& uuid : allCharacteristics()) {
    if (link->hasCharacteristic(uuid)) characteristics_ << uuid;
  }
  BleLink* raw = link.get();
  subscriptions_ << connect(raw, &BleLink::notified, this, &BleGateway::onNotified);
  subscriptions_ << connect(raw, &BleLink::lost, this, [this, raw] { onLinkLost(raw); });
  std::exception_ptr failed;
  try {
    for (const QString& uuid : notifiedCharacteristics()) {
      if (!link->hasCharacteristic(uuid)) continue;
      // Named, not made inside the co_await: a temporary there is destroyed twice by this compiler.
      std::function<QCoro::Task<void>()> switchOn = [link, uuid] { return link->setNotifying(uuid, true); };
      QCoro::Task<void> switching =
          linkStep(link, std::move(switchOn), kAnswerTimeoutMs, QStringLiteral("The reader did not switch on its notifications"));
      co_await std::move(switching);
      if (givenUp()) throw ConnectGivenUp();
    }
  } catch (const ConnectGivenUp&) {
    throw;
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // A reader that cannot be listened to is no link: it is let go again.
    if (!givenUp()) {
      cancelSubscriptions();
      resetLink();
      detachTask(disconnectWithin(link, clock), QStringLiteral("BleGateway.disconnect"));
    }
    std::rethrow_exception(failed);
  }
  if (link->hasCharacteristic(reader_gatt::deviceMode())) {
    const auto mode = std::make_shared<QByteArray>();
    try {
      std::function<QCoro::Task<void>()> readMode = [link, mode] { return readInto(link, reader_gatt::deviceMode(), mode); };
      QCoro::Task<void> reading =
          linkStep(link, std::move(readMode), kAnswerTimeoutMs, QStringLiteral("The reader did not tell its mode"));
      co_await std::move(reading);
    } catch (...) {
      // The mode is only shown; the link is up without it.
      mode->clear();
    }
    if (givenUp()) throw ConnectGivenUp();
    if (!mode->isEmpty()) {
      if (const auto known = deviceModeFromCode(quint8(mode->at(0)))) Q_EMIT deviceModeReceived(*known);
    }
  }
  if (!disposed_) Q_EMIT connectionStateChanged(true);
}

void BleGateway::abandonConnect() {
  if (!pendingLink_ && !pendingAdapter_) return;
  cancelSubscriptions();
  resetLink();
}

QCoro::Task<void> BleGateway::disconnect() {
  if (disconnecting_) co_return;
  disconnecting_ = true;
  const QPointer<BleGateway> self(this);
  cancelSubscriptions();
  const std::shared_ptr<BleLink> link = std::exchange(current_, nullptr);
  resetLink();
  if (!disposed_) Q_EMIT connectionStateChanged(false);
  if (link) {
    try {
      co_await disconnectWithin(link, clock_);
    } catch (const BleTimeoutError&) {
      // The reader is left to go down on its own.
    } catch (...) {
      CrashLogger::instance().recordError(QStringLiteral("BleGateway.disconnect"), std::current_exception());
    }
  }
  if (self) disconnecting_ = false;
}

void BleGateway::dispose() {
  if (disposed_) return;
  detachTask(disconnect(), QStringLiteral("BleGateway.disconnect"));
  disposed_ = true;
  Q_EMIT streamsClosed();
}

int BleGateway::currentMtu() const {
  if (!current_) return kDefaultMtu;
  const int mtu = current_->mtu();
  return mtu > 0 ? mtu : kDefaultMtu;
}

std::optional<QString> BleGateway::currentDevice() const {
  if (!current_) return std::nullopt;
  return current_->mac().toUpper();
}

QCoro::Task<void> BleGateway::writeSettingsFrame(QByteArray frame) {
  if (!current_ || !characteristics_.contains(reader_gatt::feedback())) {
    throw BleLinkError(QStringLiteral("Feedback characteristic not found"));
  }
  const std::shared_ptr<BleLink> link = current_;
  co_await link->write(reader_gatt::feedback(), std::move(frame), true);
}

QCoro::Task<int> BleGateway::fileAnswer(int command) {
  const std::shared_ptr<Completer<QByteArray>> answer = fileAnswer_;
  const auto timedOut = [] {
    return std::make_exception_ptr(
        BleTimeoutError(QStringLiteral("The reader did not answer the firmware transfer"), kFileAnswerTimeoutMs));
  };
  const QByteArray bytes = co_await waitWithTimeout<QByteArray>(answer, clock_, kFileAnswerTimeoutMs, timedOut);
  if (bytes.size() < 2 || quint8(bytes.at(0)) != (command | reader_gatt::kFileAnswer)) {
    throw BleLinkError(QStringLiteral("The reader answered the firmware transfer out of turn"));
  }
  co_return int(quint8(bytes.at(1)));
}

void BleGateway::cancelUpload() {
  if (uploading_) uploadCancelled_ = true;
}

QCoro::Task<void> BleGateway::uploadFile(QString path, std::function<void(double)> onProgress) {
  const QPointer<BleGateway> self(this);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw BleLinkError(QStringLiteral("Cannot read ") + QFileInfo(path).fileName() + QStringLiteral(": ") + file.errorString());
  }
  const qint64 size = file.size();
  if (!current_ || !characteristics_.contains(reader_gatt::fileControl()) ||
      !characteristics_.contains(reader_gatt::fileData())) {
    throw BleLinkError(QStringLiteral("File transfer characteristics not found"));
  }
  if (uploading_) throw BleLinkError(QStringLiteral("A firmware transfer is already running"));
  uploading_ = true;
  uploadCancelled_ = false;
  const std::shared_ptr<BleLink> link = current_;
  // Each step sets up the completer of the reader's next answer before the command that asks for it.
  struct Running {
    BleGateway* gateway;
    const QPointer<BleGateway>& self;
    ~Running() {
      if (self) {
        gateway->uploading_ = false;
        gateway->fileAnswer_.reset();
      }
    }
  } running{this, self};
  onProgress(0.0);
  // The reader answers the transfer's commands by notification, only while someone listens.
  co_await link->setNotifying(reader_gatt::fileControl(), true);
  if (!self) throw BleLinkError(QStringLiteral("The link is gone"));
  fileAnswer_ = Completer<QByteArray>::create();
  co_await link->write(reader_gatt::fileControl(), char(reader_gatt::kFileStart) + littleEndian32(quint32(size)), true);
  if (!self) throw BleLinkError(QStringLiteral("The link is gone"));
  if (const int status = co_await fileAnswer(reader_gatt::kFileStart); status != 0) {
    throw BleLinkError(QStringLiteral("The reader refused the firmware transfer (status %1)").arg(status));
  }
  if (!self) throw BleLinkError(QStringLiteral("The link is gone"));
  // The image's chunks fill what the link carries beside the write's and the offset's bytes.
  const qint64 chunk = std::max(1, currentMtu() - 3 - 4);
  qint64 sent = 0;
  while (sent < size) {
    if (uploadCancelled_) throw BleLinkError(QStringLiteral("Upload aborted"));
    const QByteArray bytes = file.read(chunk);
    if (bytes.isEmpty()) throw BleLinkError(QStringLiteral("Cannot read ") + QFileInfo(path).fileName());
    co_await link->write(reader_gatt::fileData(), littleEndian32(quint32(sent)) + bytes, true);
    if (!self) throw BleLinkError(QStringLiteral("The link is gone"));
    sent += bytes.size();
    // 1 is kept for the reader's acceptance of the whole image.
    onProgress(0.99 * double(sent) / double(size));
  }
  fileAnswer_ = Completer<QByteArray>::create();
  co_await link->write(reader_gatt::fileControl(), QByteArray(1, char(reader_gatt::kFileEnd)), true);
  if (!self) throw BleLinkError(QStringLiteral("The link is gone"));
  const int status = co_await fileAnswer(reader_gatt::kFileEnd);
  if (status == 0) onProgress(1.0);
  if (!self) co_return;
  try {
    co_await link->setNotifying(reader_gatt::fileControl(), false);
  } catch (...) {
    // Nothing more comes on it either way.
  }
}

void BleGateway::emitSerialRx(const QString& text) {
  if (text.isEmpty() || disposed_) return;
  Q_EMIT serialRxTextReceived(text);
}

void BleGateway::cancelSubscriptions() {
  for (const QMetaObject::Connection& subscription : std::exchange(subscriptions_, {})) QObject::disconnect(subscription);
}

void BleGateway::resetLink() {
  current_.reset();
  pendingMac_.reset();
  pendingLink_.reset();
  characteristics_.clear();
  ++linkGeneration_;
  if (fileAnswer_) {
    fileAnswer_->completeError(std::make_exception_ptr(BleLinkError(QStringLiteral("BLE device disconnected"))));
  }
  // A connect under way ends now, not when its step would have timed out.
  if (const auto adapter = std::exchange(pendingAdapter_, nullptr)) {
    adapter->completeError(std::make_exception_ptr(ConnectGivenUp()));
  }
  if (const std::shared_ptr<Signal> step = std::exchange(pendingStep_, nullptr)) {
    step->completeError(std::make_exception_ptr(ConnectGivenUp()));
  }
}

void BleGateway::onNotified(const QString& characteristic, const QByteArray& value) {
  if (disposed_) return;
  if (characteristic == reader_gatt::feedback()) {
    Q_EMIT feedbackNotified(value);
  } else if (characteristic == reader_gatt::tagData()) {
    const QString text = QString::fromUtf8(value);
    Q_EMIT gattValueReceived(text);
    Q_EMIT badgeEventReceived(BadgeEvent{BadgeSource::scan, text});
  } else if (characteristic == reader_gatt::batteryLevel()) {
    if (!value.isEmpty()) Q_EMIT batteryLevelReceived(int(quint8(value.at(0))));
  } else if (characteristic == reader_gatt::batteryStatus()) {
    if (const auto status = reader_gatt::decodeBatteryStatus(value)) Q_EMIT batteryStatusReceived(*status);
  } else if (characteristic == reader_gatt::rawData()) {
    Q_EMIT rawDataReceived(value);
  } else if (characteristic == reader_gatt::fileControl()) {
    if (fileAnswer_) fileAnswer_->complete(value);
  }
}

void BleGateway::onLinkLost(BleLink* link) {
  if (current_.get() != link) return;
  // The link reports its own loss: it goes once that report has returned.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [keep = current_] {}, Qt::QueuedConnection);
  cancelSubscriptions();
  resetLink();
  if (!disposed_) Q_EMIT connectionStateChanged(false);
}

}  // namespace corvitag
