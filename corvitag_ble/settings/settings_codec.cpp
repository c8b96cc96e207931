/*
 * Turns settings messages into frame bytes and back, and rejoins messages that arrive in pieces.
 * Outgoing data goes through encodeFrame, directly or by way of buildRequest and fragmentPayload;
 * incoming bytes go through decodeFrame, whose frames FragmentAssembler can then collect until the
 * last piece completes one message for its callback. Both directions compute the checksum over the
 * same span of bytes, so a change to the layout has to be made in encodeFrame and decodeFrame
 * together. The two tables at the top supply the names and texts for opcodes and statuses.
 */
#include "corvitag_ble/settings/settings_codec.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace corvitag {

namespace {

struct OpcodeEntry {
  SettingsOpcode opcode;
  const char* name;
};

// Declaration order: a masked code resolves to the first that matches.
constexpr std::array kOpcodes = {
    OpcodeEntry{SettingsOpcode::getInfo, "getInfo"},
    OpcodeEntry{SettingsOpcode::ping, "ping"},
    OpcodeEntry{SettingsOpcode::setName, "setName"},
    OpcodeEntry{SettingsOpcode::getName, "getName"},
    OpcodeEntry{SettingsOpcode::setFeedback, "setFeedback"},
    OpcodeEntry{SettingsOpcode::getFeedback, "getFeedback"},
    OpcodeEntry{SettingsOpcode::setColor, "setColor"},
    OpcodeEntry{SettingsOpcode::setPalette, "setPalette"},
    OpcodeEntry{SettingsOpcode::getPalette, "getPalette"},
    OpcodeEntry{SettingsOpcode::setPattern, "setPattern"},
    OpcodeEntry{SettingsOpcode::resetColors, "resetColors"},
    OpcodeEntry{SettingsOpcode::accessFeedback, "accessFeedback"},
    OpcodeEntry{SettingsOpcode::setSleep, "setSleep"},
    OpcodeEntry{SettingsOpcode::getSleep, "getSleep"},
    OpcodeEntry{SettingsOpcode::sleepNow, "sleepNow"},
    OpcodeEntry{SettingsOpcode::serialTx, "serialTx"},
    OpcodeEntry{SettingsOpcode::serialRx, "serialRx"},
    OpcodeEntry{SettingsOpcode::serialConfig, "serialConfig"},
    OpcodeEntry{SettingsOpcode::serialFlush, "serialFlush"},
    OpcodeEntry{SettingsOpcode::saveSettings, "saveSettings"},
    OpcodeEntry{SettingsOpcode::loadDefaults, "loadDefaults"},
    OpcodeEntry{SettingsOpcode::factoryReset, "factoryReset"},
};

// A row holds no code of its own: its position is the code, so rows must stay in the order of
// SettingsStatus.
struct StatusEntry {
  const char* name;
  const char* message;
};

// Indexed by code.
constexpr std::array kStatuses = {
    StatusEntry{"ok", "Success"},
    StatusEntry{"badFormat", "Invalid frame format"},
    StatusEntry{"badCrc", "CRC mismatch"},
    StatusEntry{"unsupported", "Unknown opcode"},
    StatusEntry{"unauthorized", "Security check failed"},
    StatusEntry{"busy", "Operation in progress"},
    StatusEntry{"invalidParam", "Parameter out of range"},
    StatusEntry{"persistFail", "NVS write failed"},
    StatusEntry{"rebootRequired", "Setting requires restart"},
    StatusEntry{"tooLong", "Payload exceeds limit"},
    StatusEntry{"fragLost", "Fragment timeout/missing"},
};

// Compares as integers, so a received code becomes a SettingsOpcode only once a row has matched
// it.
std::optional<SettingsOpcode> exactOpcode(int code) {
  for (const OpcodeEntry& entry : kOpcodes) {
    if (int(entry.opcode) == code) return entry.opcode;
  }
  return std::nullopt;
}

QString hex(int value) { return QString::number(value, 16); }

}  // namespace

namespace settings_opcode {

// 0x82 is not listed, so it is retried as 0x02 and gives ping. 0xF0 has to be tried whole first,
// because without bit 7 it would be 0x70, which no row has.
std::optional<SettingsOpcode> fromCode(int code) {
  if (const auto exact = exactOpcode(code)) return exact;
  return exactOpcode(code & 0x7F);
}

QString name(SettingsOpcode opcode) {
  for (const OpcodeEntry& entry : kOpcodes) {
    if (entry.opcode == opcode) return QString::fromLatin1(entry.name);
  }
  return {};
}

QString toString(SettingsOpcode opcode) { return QStringLiteral("SettingsOpcode.") + name(opcode); }

}  // namespace settings_opcode

namespace settings_status {

// The range check guards the cast and the table lookups below: 10 gives fragLost, 11 gives none.
std::optional<SettingsStatus> fromCode(int code) {
  if (code < 0 || code >= int(kStatuses.size())) return std::nullopt;
  return SettingsStatus(code);
}

// A value cast from outside the table makes at() throw std::out_of_range, so received codes should
// come through fromCode.
QString name(SettingsStatus status) { return QString::fromLatin1(kStatuses.at(std::size_t(status)).name); }

QString message(SettingsStatus status) { return QString::fromLatin1(kStatuses.at(std::size_t(status)).message); }

QString toString(SettingsStatus status) { return QStringLiteral("SettingsStatus.") + name(status); }

}  // namespace settings_status

QByteArray SettingsFrame::responsePayload() const {
  if (!isResponse() || data_.size() <= 1) return {};
  return data_.mid(1);
}

std::optional<int> SettingsFrame::statusCode() const {
  if (!isResponse() || data_.isEmpty()) return std::nullopt;
  // Read as unsigned, since a plain char may be signed and 0xFF would then come out as -1.
  return quint8(data_.at(0));
}

// Empty both when there is no status byte and when its value is unlisted; statusCode tells the two
// apart, giving 32 for a byte 0x20.
std::optional<SettingsStatus> SettingsFrame::status() const {
  const std::optional<int> code = statusCode();
  return code ? settings_status::fromCode(*code) : std::nullopt;
}

QString SettingsFrame::toString() const {
  // The payload figure is the size of all the data, so a response's status byte is counted here.
  return QStringLiteral("SettingsFrame(op=0x") + hex(opcode_) + QStringLiteral(", seq=") + QString::number(sequenceNumber_) +
         QStringLiteral(", flags=0x") + hex(flags_) + QStringLiteral(", payload=") + QString::number(data_.size()) +
         QStringLiteral("B)");
}

namespace settings_codec {

quint16 crc16Ccitt(QByteArrayView bytes) {
  quint16 crc = 0xFFFF;
  for (const char byte : bytes) {
    crc ^= quint16(quint8(byte) << 8);
    // Each step shifts out the top bit and, if it was set, folds in the polynomial. The shift is
    // done in int, so the cast back to 16 bits is what drops the bit shifted out.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
  }
  return crc;
}

// The length written is the whole data size, which is the form of a request; decodeFrame expects
// one less than that when kResponse is set.
QByteArray encodeFrame(int flags, int opcode, QByteArrayView data, int sequenceNumber) {
  const qsizetype n = data.size();
  QByteArray frame(n + kFrameOverhead, '\0');
  frame[0] = char(kStartByte);
  frame[1] = char(kVersion);
  frame[2] = char(flags & 0xFF);
  frame[3] = char(sequenceNumber & 0xFF);
  frame[4] = char(opcode & 0xFF);
  frame[5] = char(n & 0xFF);
  frame[6] = char((n >> 8) & 0xFF);
  if (n > 0) std::copy(data.begin(), data.end(), frame.begin() + 7);
  // The span starts after the start byte and ends with the last data byte. With no data it covers
  // indices 1 to 6, the CRC sits at 7 and 8, and the end byte at 9.
  const quint16 crc = crc16Ccitt(QByteArrayView(frame).sliced(1, 6 + n));
  frame[7 + n] = char(crc & 0xFF);
  frame[8 + n] = char(crc >> 8);
  frame[9 + n] = char(kEndByte);
  return frame;
}

QByteArray buildRequest(SettingsOpcode opcode, QByteArrayView data, int sequenceNumber) {
  return encodeFrame(SettingsFrame::kFirst, int(opcode), data, sequenceNumber);
}

std::optional<SettingsFrame> decodeFrame(QByteArrayView bytes) {
  const auto at = [&bytes](qsizetype i) { return int(quint8(bytes.at(i))); };
  // The size test comes first: ten bytes guarantee that the header reads below stay inside the
  // view.
  if (bytes.size() < kFrameOverhead || at(0) != kStartByte || at(1) != kVersion) return std::nullopt;
  const int flags = at(2);
  const int sequence = at(3);
  const int opcode = at(4);
  const qsizetype length = at(5) + 256 * at(6);
  // A response with length 0 still carries its status byte, so n is 1 and the frame takes 11
  // bytes.
  const qsizetype n = (flags & SettingsFrame::kResponse) != 0 ? length + 1 : length;
  // The length comes from the input, so the size is tested again before anything beyond the header
  // is read.
  if (bytes.size() < n + kFrameOverhead || at(9 + n) != kEndByte) return std::nullopt;
  const int crc = at(7 + n) + 256 * at(8 + n);
  if (crc != crc16Ccitt(bytes.sliced(1, 6 + n))) return std::nullopt;
  // toByteArray copies the data, so the frame stays valid after the caller's buffer is gone.
  return SettingsFrame(kVersion, flags, sequence, opcode, bytes.sliced(7, n).toByteArray());
}

QList<QByteArray> fragmentPayload(int mtuPayload, QByteArrayView payload, int firstSequence) {
  // A step of zero would keep the loop below at the same offset for ever.
  if (mtuPayload < 1) throw std::invalid_argument("mtuPayload must be positive");
  const int opcode = int(SettingsOpcode::serialTx);
  // This also covers an empty payload, which gives one frame without data where the loop would
  // give none.
  if (payload.size() <= mtuPayload) return {encodeFrame(SettingsFrame::kFirst, opcode, payload, firstSequence)};
  QList<QByteArray> frames;
  // With 50 bytes, mtuPayload 20 and firstSequence 255, the frames hold 20, 20 and 10 bytes, with
  // sequence numbers 255, 0 and 1 and flags 0x03, 0x02 and 0x00.
  for (qsizetype offset = 0, k = 0; offset < payload.size(); offset += mtuPayload, ++k) {
    const QByteArrayView chunk = payload.sliced(offset, std::min<qsizetype>(mtuPayload, payload.size() - offset));
    int flags = k == 0 ? SettingsFrame::kFirst : 0;
    if (offset + chunk.size() < payload.size()) flags |= SettingsFrame::kMore;
    frames << encodeFrame(flags, opcode, chunk, int((firstSequence + k) % 256));
  }
  return frames;
}

}  // namespace settings_codec

FragmentAssembler::FragmentAssembler(Callback callback, Now now) : callback_(std::move(callback)), now_(std::move(now)) {}

bool FragmentAssembler::addFrame(const SettingsFrame& frame) {
  // The gap runs from the last fragment taken, not from the first. Dropping a stale message before
  // looking at the frame means a late continuation finds nothing in progress and is refused.
  if (inProgress_ && lastTakenAtUs_ && (now_() - *lastTakenAtUs_) / 1000 > kMaxGapMs) reset();
  const bool first = (frame.flags() & SettingsFrame::kFirst) != 0;
  const bool more = (frame.flags() & SettingsFrame::kMore) != 0;
  // A first frame with nothing to follow is already whole. It goes back to the caller, and a
  // message being collected is left as it was.
  if (first && !more) return false;
  if (first) {
    // A new first fragment replaces an unfinished message, whose data is lost without a callback.
    reset();
    inProgress_ = true;
    opcode_ = frame.opcode();
    firstSequence_ = frame.sequenceNumber();
    expectedSequence_ = frame.sequenceNumber();
    data_ = frame.data();
    lastTakenAtUs_ = now_();
    expectedSequence_ = (expectedSequence_ + 1) % 256;
    return true;
  }
  if (!inProgress_) return false;
  // One fragment out of order or of another opcode discards everything collected, since the
  // missing part could not be filled in later.
  if (frame.opcode() != opcode_ || frame.sequenceNumber() != expectedSequence_) {
    reset();
    return false;
  }
  data_ += frame.data();
  lastTakenAtUs_ = now_();
  expectedSequence_ = (expectedSequence_ + 1) % 256;
  if (more) return true;
  // The flags are set afresh, so the joined frame counts as a response whatever its fragments
  // carried, and its first data byte is read as the status.
  SettingsFrame whole(settings_codec::kVersion, SettingsFrame::kResponse | SettingsFrame::kFirst, firstSequence_,
                      *opcode_, std::exchange(data_, {}));
  // The state is cleared before the callback runs, so a callback that adds frames starts a new
  // message and does not have it wiped afterwards. The opcode and sequence number must be copied
  // into the frame before this.
  reset();
  callback_(whole);
  return true;
}

void FragmentAssembler::reset() {
  data_.clear();
  opcode_.reset();
  firstSequence_ = 0;
  expectedSequence_ = 0;
  lastTakenAtUs_.reset();
  inProgress_ = false;
}

}  // namespace corvitag
