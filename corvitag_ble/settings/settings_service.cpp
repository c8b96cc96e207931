/*
 * Sends the reader's settings operations as numbered request frames through the gateway and
 * matches the answers to them. A typed operation encodes its arguments and goes through request or
 * sendCommand, which enters a Completer in pending_ under the sequence number before writing.
 * Notifications return through onFeedbackNotify, which decodes a frame and passes it to the
 * assembler or straight to dispatchFrame, where the number finds the waiting Completer. Answers
 * are heard only after start, and nothing can be sent after dispose. The coroutines may outlive
 * the service, so they hold a QPointer to it and check that before using its members after a wait.
 */
#include "corvitag_ble/settings/settings_service.h"

#include <algorithm>
#include <stdexcept>

#include "corvitag_ble/gateway/ble_gateway.h"

namespace corvitag {

namespace {

// A code without a table entry keeps its raw number in the text, as "Unknown status" and the
// number.
QString failureText(SettingsOpcode opcode, int statusCode) {
  const std::optional<SettingsStatus> status = settings_status::fromCode(statusCode);
  const QString reason =
      status ? settings_status::message(*status) : QStringLiteral("Unknown status ") + QString::number(statusCode);
  return QStringLiteral("SettingsException(") + settings_opcode::name(opcode) + QStringLiteral(": ") + reason + u')';
}

}  // namespace

SettingsException::SettingsException(SettingsOpcode opcode, int statusCode)
    : std::runtime_error(failureText(opcode, statusCode).toStdString()), opcode_(opcode), statusCode_(statusCode) {}

// The time callback copies clock_, not the parameter, which has been moved from by then. This
// relies on clock_ being declared before assembler_.
SettingsService::SettingsService(BleGateway& gateway, std::shared_ptr<BleClock> clock, QObject* parent)
    : QObject(parent),
      gateway_(&gateway),
      clock_(std::move(clock)),
      assembler_([this](const SettingsFrame& frame) { dispatchFrame(frame); }, [source = clock_] { return source->nowUs(); }) {}

SettingsService::~SettingsService() { dispose(); }

void SettingsService::start() {
  if (disposed_ || !gateway_) return;
  // Drops the earlier connection first, or a second start would deliver each notification twice.
  QObject::disconnect(subscription_);
  subscription_ = connect(gateway_, &BleGateway::feedbackNotified, this, &SettingsService::onFeedbackNotify);
}

void SettingsService::dispose() {
  if (disposed_) return;
  // Set before anything is signalled, so a slot or a resumed waiter that calls dispose or
  // sendCommand finds the service already closed.
  disposed_ = true;
  QObject::disconnect(subscription_);
  Q_EMIT frameStreamClosed();
  // The table is emptied before the waiters are failed: the loop runs over its own copy, whatever
  // a resumed waiter does to pending_.
  const auto waiting = std::exchange(pending_, {});
  for (const auto& pending : waiting) pending->completeError(std::make_exception_ptr(SettingsServiceDisposed()));
  assembler_.reset();
}

int SettingsService::nextSequence() {
  const int sequence = sequence_;
  // Numbers wrap within one byte: 255 is followed by 0.
  sequence_ = (sequence_ + 1) % 256;
  return sequence;
}

QCoro::Task<SettingsFrame> SettingsService::awaitResponse(std::shared_ptr<Pending> pending, int sequence,
                                                          QString timeoutMessage) {
  const QPointer<SettingsService> self(this);
  try {
    const auto timedOut = [timeoutMessage] { return std::make_exception_ptr(BleTimeoutError(timeoutMessage, kTimeoutMs)); };
    co_return co_await waitWithTimeout<SettingsFrame>(pending, clock_, kTimeoutMs, timedOut);
  } catch (...) {
    // Numbers come round again after 256 requests, so the entry may belong to a newer request by
    // now. Only this request's own Completer is removed.
    if (self && pending_.value(sequence) == pending) pending_.remove(sequence);
    throw;
  }
}

QCoro::Task<SettingsFrame> SettingsService::sendCommand(SettingsOpcode opcode, QByteArray payload) {
  const QPointer<SettingsService> self(this);
  if (disposed_) throw SettingsServiceDisposed();
  const int sequence = nextSequence();
  const QByteArray frame = settings_codec::buildRequest(opcode, payload, sequence);
  // Registered before the write: the answer may come before the write has completed.
  const auto pending = Pending::create();
  pending_.insert(sequence, pending);
  try {
    const QPointer<BleGateway> gateway = gateway_;
    // Thrown inside the try, so the entry just made in pending_ is taken out again.
    if (!gateway) throw BleLinkError(QStringLiteral("Feedback characteristic not found"));
    co_await gateway->writeSettingsFrame(frame);
  } catch (...) {
    if (self && pending_.value(sequence) == pending) pending_.remove(sequence);
    throw;
  }
  // Deleted during the write: members are out of reach. If the service was only disposed of, the
  // Completer already holds that error and awaitResponse passes it on.
  if (!self) throw SettingsServiceDisposed();
  const QString timeoutMessage =
      settings_opcode::name(opcode) + QStringLiteral(" timed out (seq=") + QString::number(sequence) + u')';
  co_return co_await awaitResponse(pending, sequence, timeoutMessage);
}

void SettingsService::checkStatus(const SettingsFrame& frame) {
  const std::optional<int> code = frame.statusCode();
  // A frame that carries no status code counts as success here; ping is stricter.
  if (!code || *code == int(SettingsStatus::ok)) return;
  throw SettingsException(frame.requestOpcode().value_or(SettingsOpcode::ping), *code);
}

QCoro::Task<QByteArray> SettingsService::request(SettingsOpcode opcode, QByteArray payload) {
  const SettingsFrame frame = co_await sendCommand(opcode, std::move(payload));
  checkStatus(frame);
  co_return frame.responsePayload();
}

// Uses sendCommand rather than request, because a frame without a status has to give false: an
// empty optional never equals ok.
QCoro::Task<bool> SettingsService::ping() {
  try {
    const SettingsFrame frame = co_await sendCommand(SettingsOpcode::ping);
    co_return frame.statusCode() == int(SettingsStatus::ok);
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<DeviceInfo> SettingsService::getDeviceInfo() {
  const QByteArray payload = co_await request(SettingsOpcode::getInfo);
  co_return DeviceInfo::fromBytes(payload);
}

QCoro::Task<QString> SettingsService::getDeviceName() {
  const QByteArray payload = co_await request(SettingsOpcode::getName);
  co_return decodeReaderName(payload);
}

QCoro::Task<void> SettingsService::setDeviceName(QString name) {
  const QByteArray bytes = name.toUtf8();
  // The limit counts encoded bytes, not characters: 16 two-byte letters fit, 17 make 34 and are
  // refused.
  if (bytes.size() > kMaxNameBytes) {
    throw std::invalid_argument(QStringLiteral("Name too long: %1 bytes (max %2)").arg(bytes.size()).arg(kMaxNameBytes).toStdString());
  }
  co_await request(SettingsOpcode::setName, bytes);
}

QCoro::Task<int> SettingsService::getFeedbackMode() {
  const QByteArray payload = co_await request(SettingsOpcode::getFeedback);
  // An empty payload reads as 0. The step through quint8 keeps a byte such as 0xFF at 255 where
  // char is signed.
  co_return payload.isEmpty() ? 0 : int(quint8(payload.at(0)));
}

QCoro::Task<void> SettingsService::setFeedback(int flags, int brightness) {
  QByteArray data(2, '\0');
  // Only the low eight bits travel: 0x1FF is sent as 0xFF.
  data[0] = char(flags & 0xFF);
  data[1] = char(std::clamp(brightness, 0, 100));
  co_await request(SettingsOpcode::setFeedback, data);
}

QCoro::Task<ColorPalette> SettingsService::getPalette() {
  const QByteArray payload = co_await request(SettingsOpcode::getPalette);
  co_return ColorPalette::fromBytes(payload);
}

QCoro::Task<void> SettingsService::setColor(ColorSlot slot) { co_await request(SettingsOpcode::setColor, slot.toBytes()); }

QCoro::Task<void> SettingsService::resetColors() { co_await request(SettingsOpcode::resetColors); }

QCoro::Task<SleepConfig> SettingsService::getSleepConfig() {
  const QByteArray payload = co_await request(SettingsOpcode::getSleep);
  co_return SleepConfig::fromBytes(payload);
}

QCoro::Task<void> SettingsService::setSleepConfig(SleepConfig config) {
  co_await request(SettingsOpcode::setSleep, config.toBytes());
}

QCoro::Task<void> SettingsService::sleepNow() { co_await request(SettingsOpcode::sleepNow); }

QCoro::Task<SerialConfig> SettingsService::getSerialConfig() {
  // Reading and writing share this opcode; the empty payload is what makes this request the read.
  const QByteArray payload = co_await request(SettingsOpcode::serialConfig);
  co_return SerialConfig::fromBytes(payload);
}

QCoro::Task<void> SettingsService::setSerialConfig(SerialConfig config) {
  co_await request(SettingsOpcode::serialConfig, config.toBytes());
}

QCoro::Task<void> SettingsService::saveSettings() { co_await request(SettingsOpcode::saveSettings); }

QCoro::Task<void> SettingsService::loadDefaults() { co_await request(SettingsOpcode::loadDefaults); }

QCoro::Task<void> SettingsService::factoryReset() { co_await request(SettingsOpcode::factoryReset); }

QCoro::Task<void> SettingsService::sendAccessFeedback(AccessFeedback result) {
  const QByteArray data(1, char(int(result)));
  co_await request(SettingsOpcode::accessFeedback, data);
}

QCoro::Task<void> SettingsService::serialTx(QByteArray bytes) {
  const QPointer<SettingsService> self(this);
  const QPointer<BleGateway> gateway = gateway_;
  if (disposed_) throw SettingsServiceDisposed();
  if (!gateway) throw BleLinkError(QStringLiteral("Feedback characteristic not found"));
  // What a frame adds to its data, and the write's own 3 bytes.
  const int mtuPayload = gateway->currentMtu() - 3 - settings_codec::kFrameOverhead;
  // Data that fits one frame, empty data included, takes the ordinary request path.
  if (bytes.size() <= mtuPayload) {
    co_await request(SettingsOpcode::serialTx, std::move(bytes));
    co_return;
  }
  const int first = nextSequence();
  const QList<QByteArray> frames = settings_codec::fragmentPayload(mtuPayload, bytes, first);
  // The fragments' sequence numbers are taken: the next request comes after them.
  if (frames.size() > 1) sequence_ = int((first + frames.size()) % 256);
  const int last = int((first + frames.size() - 1) % 256);
  const auto pending = Pending::create();
  // Only the last fragment's number is waited on. A response to an earlier fragment finds no entry
  // and is published on frameReceived.
  pending_.insert(last, pending);
  try {
    for (const QByteArray& frame : frames) {
      // Checked for each fragment, as the gateway may have gone while the previous write was
      // awaited.
      if (!gateway) throw BleLinkError(QStringLiteral("Feedback characteristic not found"));
      co_await gateway->writeSettingsFrame(frame);
      if (!self) throw SettingsServiceDisposed();
    }
  } catch (...) {
    if (self && pending_.value(last) == pending) pending_.remove(last);
    throw;
  }
  const QString timeoutMessage = QStringLiteral("serialTx timed out");
  const SettingsFrame response = co_await awaitResponse(pending, last, timeoutMessage);
  checkStatus(response);
}

void SettingsService::onFeedbackNotify(const QByteArray& bytes) {
  // Nothing shorter than a frame's start and version is worth decoding.
  if (bytes.size() <= 1) return;
  const std::optional<SettingsFrame> frame = settings_codec::decodeFrame(bytes);
  if (!frame) return;
  // A frame the assembler takes is not dispatched here; the assembler's callback leads to
  // dispatchFrame instead.
  if (assembler_.addFrame(*frame)) return;
  dispatchFrame(*frame);
}

void SettingsService::dispatchFrame(const SettingsFrame& frame) {
  if (frame.isResponse()) {
    // The sequence number alone says which request this answers.
    const std::shared_ptr<Pending> pending = pending_.take(frame.sequenceNumber());
    if (pending && !pending->isCompleted()) {
      pending->complete(frame);
      return;
    }
  }
  // A slot on frameReceived may delete the service, so it is checked before gateway_ is read.
  const QPointer<SettingsService> self(this);
  Q_EMIT frameReceived(frame);
  if (!self || frame.requestOpcode() != SettingsOpcode::serialRx || frame.data().isEmpty()) return;
  // Latin-1 turns each byte into one character, so bytes that are not valid text get through
  // unchanged.
  const QByteArray bytes = frame.isResponse() ? frame.responsePayload() : frame.data();
  if (gateway_) gateway_->emitSerialRx(QString::fromLatin1(bytes));
}

}  // namespace corvitag
