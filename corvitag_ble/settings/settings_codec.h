#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The reader's settings frame, as both sides write it:
//
//   AA 01 <flags> <seq> <opcode> <length: 2 bytes LE> <data: n bytes> <CRC: 2 bytes LE> 55
//
// flags: 0x01 first frame of a message, 0x02 more fragments follow, 0x08 a response from the
// reader. A response's first data byte is its status, which its length does not count (n =
// length + 1). The CRC is CRC-16/CCITT-FALSE over the version byte to the last data byte. Pure
// functions, no link.
namespace corvitag {

enum class SettingsOpcode : quint8 {
  getInfo = 0x01,
  ping = 0x02,
  setName = 0x10,
  getName = 0x11,
  setFeedback = 0x20,
  getFeedback = 0x21,
  setColor = 0x30,
  setPalette = 0x31,
  getPalette = 0x32,
  setPattern = 0x33,
  resetColors = 0x34,
  accessFeedback = 0x35,
  setSleep = 0x40,
  getSleep = 0x41,
  sleepNow = 0x42,
  serialTx = 0x60,
  serialRx = 0x61,
  serialConfig = 0x62,
  serialFlush = 0x63,
  saveSettings = 0xF0,
  loadDefaults = 0xF1,
  factoryReset = 0xF2,
};

namespace settings_opcode {
// The opcode of a code as received. A response may carry its request's opcode with bit 7 set,
// so a code that names no opcode as it is is looked up again without that bit; the codes of
// their own with bit 7 (0xF0 to 0xF2) resolve as they are.
std::optional<SettingsOpcode> fromCode(int code);
// "ping"
QString name(SettingsOpcode opcode);
// "SettingsOpcode.ping"
QString toString(SettingsOpcode opcode);
}  // namespace settings_opcode

enum class SettingsStatus : quint8 {
  ok = 0,
  badFormat = 1,
  badCrc = 2,
  unsupported = 3,
  unauthorized = 4,
  busy = 5,
  invalidParam = 6,
  persistFail = 7,
  rebootRequired = 8,
  tooLong = 9,
  fragLost = 10,
};

namespace settings_status {
// The status whose code is `code` exactly.
std::optional<SettingsStatus> fromCode(int code);
// "invalidParam"
QString name(SettingsStatus status);
// "Parameter out of range"
QString message(SettingsStatus status);
// "SettingsStatus.invalidParam"
QString toString(SettingsStatus status);
}  // namespace settings_status

// One decoded frame; it owns a copy of its data.
class SettingsFrame {
 public:
  static constexpr int kFirst = 0x01;
  static constexpr int kMore = 0x02;
  static constexpr int kResponse = 0x08;

  SettingsFrame(int version, int flags, int sequenceNumber, int opcode, QByteArray data)
      : version_(version), flags_(flags), sequenceNumber_(sequenceNumber), opcode_(opcode), data_(std::move(data)) {}

  int version() const { return version_; }
  int flags() const { return flags_; }
  int sequenceNumber() const { return sequenceNumber_; }
  // The code as received.
  int opcode() const { return opcode_; }
  const QByteArray& data() const { return data_; }

  bool isResponse() const { return (flags_ & kResponse) != 0; }
  // A response's data after its status byte; empty for anything else.
  QByteArray responsePayload() const;
  // A response's status byte, when the data has one.
  std::optional<int> statusCode() const;
  // The status of that byte, when it is a listed one.
  std::optional<SettingsStatus> status() const;
  std::optional<SettingsOpcode> requestOpcode() const { return settings_opcode::fromCode(opcode_); }
  // "SettingsFrame(op=0x2, seq=0, flags=0x9, payload=1B)"
  QString toString() const;

  friend bool operator==(const SettingsFrame&, const SettingsFrame&) = default;

 private:
  int version_;
  int flags_;
  int sequenceNumber_;
  int opcode_;
  QByteArray data_;
};

namespace settings_codec {

constexpr int kStartByte = 0xAA;
constexpr int kVersion = 0x01;
constexpr int kEndByte = 0x55;
// What a frame adds to its data.
constexpr int kFrameOverhead = 10;

// CRC-16/CCITT-FALSE: initial 0xFFFF, polynomial 0x1021, no reflection, no final XOR.
quint16 crc16Ccitt(QByteArrayView bytes);
// One frame; flags, opcode and sequence number are written as their low 8 bits, the data's
// length as its low 16 bits.
QByteArray encodeFrame(int flags, int opcode, QByteArrayView data, int sequenceNumber);
// A request: flags 0x01.
QByteArray buildRequest(SettingsOpcode opcode, QByteArrayView data, int sequenceNumber);
// The frame at the start of `bytes`, or none when they do not begin with one valid frame. Bytes
// after it are ignored.
std::optional<SettingsFrame> decodeFrame(QByteArrayView bytes);
// A serial transmission cut into frames of at most `mtuPayload` data bytes each, sequence numbers
// counting on from `firstSequence` modulo 256. Throws std::invalid_argument when mtuPayload < 1.
QList<QByteArray> fragmentPayload(int mtuPayload, QByteArrayView payload, int firstSequence);

}  // namespace settings_codec

// Joins the fragments of a message into one frame (flags 0x09, the first fragment's sequence
// number). A message more than 500 ms between two fragments is dropped: the gap counts in whole
// milliseconds, cut from the gap itself, so 500.9 ms is still 500. One per settings service.
class FragmentAssembler {
 public:
  using Callback = std::function<void(const SettingsFrame&)>;
  // Microseconds, the local wall clock: finer than the gap's whole milliseconds, which two
  // whole-millisecond readings would round up.
  using Now = std::function<qint64()>;

  static constexpr qint64 kMaxGapMs = 500;

  FragmentAssembler(Callback callback, Now now);

  // True when the frame was taken (held, or it completed a message handed to the callback);
  // false when the caller is to treat it as a frame of its own.
  bool addFrame(const SettingsFrame& frame);
  void reset();
  bool inProgress() const { return inProgress_; }

 private:
  Callback callback_;
  Now now_;
  QByteArray data_;
  std::optional<int> opcode_;
  int firstSequence_ = 0;
  int expectedSequence_ = 0;
  std::optional<qint64> lastTakenAtUs_;
  bool inProgress_ = false;
};

}  // namespace corvitag
