/*
 * Plays a Bluetooth LE reader over a local TCP socket: the program sends one JSON object per line
 * and gets answers with the same id, mixed with events such as adverts, notifications and a lost
 * link. Requests pass from onReadyRead to handle, which treats the socket and the simulated radio
 * link as two separate states; most requests need both. A write to the feedback characteristic is
 * decoded as a binary frame, recorded and passed to onFrame, whose answer goes back through answer
 * and notify. Notifications reach the program only while the link is up and it has subscribed to
 * that characteristic. Switches for silence, held requests and forced statuses let a caller
 * provoke failures.
 */
#include "tools/sim_ble_reader/sim_ble_reader.h"
#include "ktr_server_sync/helpers/text_literal.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace keltrin::sim {

namespace {

using ktr::s;

// The reader's service and characteristics.
const QString kService = s("6e400004-b5a3-f393-e0a9-e50e24dcca9e");
// Works in both directions: the program writes its request frames here, and the answers and the
// reader's own frames come back as notifications on it.
const QString kFeedback = s("6e400005-b5a3-f393-e0a9-e50e24dcca9e");
const QString kTag = s("6e400006-b5a3-f393-e0a9-e50e24dcca9e");
const QString kBatteryLevel = s("6e400007-b5a3-f393-e0a9-e50e24dcca9e");
const QString kBatteryStatus = s("6e400008-b5a3-f393-e0a9-e50e24dcca9e");
const QString kMode = s("6e400009-b5a3-f393-e0a9-e50e24dcca9e");
const QString kRaw = s("6e40000a-b5a3-f393-e0a9-e50e24dcca9e");
const QString kFileControl = s("6e40000b-b5a3-f393-e0a9-e50e24dcca9e");
const QString kFileData = s("6e40000c-b5a3-f393-e0a9-e50e24dcca9e");

// Settings opcodes and statuses, as the reader's own firmware names them.
enum Op {
  kGetInfo = 0x01,
  kPing = 0x02,
  kSetName = 0x10,
  kGetName = 0x11,
  kSetFeedback = 0x20,
  kGetFeedback = 0x21,
  kSetColor = 0x30,
  kGetPalette = 0x32,
  kResetColors = 0x34,
  kAccessFeedback = 0x35,
  kSetSleep = 0x40,
  kGetSleep = 0x41,
  kSleepNow = 0x42,
  kSerialTx = 0x60,
  kSerialRx = 0x61,
  kSerialConfig = 0x62,
  kSave = 0xF0,
  kDefaults = 0xF1,
  kFactoryReset = 0xF2,
};
// The first byte of every answer's data. A lost serial fragment is answered with 10, which is
// written as a plain number in onFrame.
enum Status { kOk = 0, kBadFormat = 1, kBadCrc = 2, kUnsupported = 3, kInvalidParam = 6, kTooLong = 9 };

// Bits of a frame's flags byte. An answer in one piece carries 0x09 (response and first); one in
// three pieces carries 0x0B, 0x0A and 0x08.
constexpr int kFirst = 0x01;
constexpr int kMore = 0x02;
constexpr int kResponse = 0x08;

// The caller must have checked that four bytes follow the offset. The cast to quint8 keeps bytes
// from 0x80 up from being sign-extended into the higher bits. Example: 2C 01 00 00 gives 0x2C +
// 0x100 = 300.
quint32 readLe32(const QByteArray& bytes, int offset) {
  quint32 value = 0;
  for (int i = 0; i < 4; ++i) value |= quint32(quint8(bytes.at(offset + i))) << (8 * i);
  return value;
}

// Each slot is four bytes, its id and then the three colour values, which is also the form
// kSetColor stores. Joined, the 16 slots make the 64 bytes that kGetPalette answers.
QList<QByteArray> defaultPalette() {
  static const int colours[16][3] = {{0, 0, 255},   {0, 128, 255}, {128, 0, 255}, {255, 0, 0},   {255, 160, 0},  {0, 255, 0},
                                     {0, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 255}, {255, 0, 255}, {255, 255, 0},
                                     {64, 64, 64},  {128, 0, 0},   {0, 128, 0},   {0, 0, 128}};
  QList<QByteArray> slots;
  for (int id = 0; id < 16; ++id) {
    QByteArray slot(4, '\0');
    slot[0] = char(id);
    for (int c = 0; c < 3; ++c) slot[1 + c] = char(colours[id][c]);
    slots << slot;
  }
  return slots;
}

}  // namespace

SimBleReader::SimBleReader(QObject* parent) : QObject(parent) { restoreDefaults(); }

SimBleReader::~SimBleReader() { stop(); }

// Takes the name from options_, so it has to run after the options are set. It serves a fresh
// start as well as the two reset requests, and so a name given by kSetName goes back to the one in
// the options.
void SimBleReader::restoreDefaults() {
  settings_ = Settings{};
  settings_.name = options_.name.toUtf8();
  settings_.palette = defaultPalette();
  settings_.sleep = QByteArray::fromHex("2c01000101");  // 300 s, no deep sleep, wakes on button and BLE
  settings_.serial = QByteArray::fromHex("8025000008000100");  // 9600 8N1, no flow control
}

// Can be called again on a running reader, since the old server and client are closed first.
// Returns false when the port cannot be opened; the server object then stays until the next
// stop().
bool SimBleReader::start(Options options) {
  stop();
  options_ = std::move(options);
  restoreDefaults();
  battery_ = options_.batteryOnConnect.value_or(0);
  server_ = new QTcpServer(this);
  connect(server_, &QTcpServer::newConnection, this, &SimBleReader::onConnection);
  return server_->listen(QHostAddress::LocalHost, options_.port);
}

// The client's signals are cut before abort(), which would otherwise run the disconnected handler
// in the middle of the teardown. The link flag is cleared directly, so stopping emits neither a
// note nor linkChanged.
void SimBleReader::stop() {
  if (client_) {
    client_->disconnect(this);
    client_->abort();
    client_->deleteLater();
  }
  client_.clear();
  if (server_) {
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
  }
  linked_ = false;
}

// Asks the server rather than the options, so it gives the real port when port 0 was requested.
quint16 SimBleReader::port() const { return server_ ? server_->serverPort() : 0; }

QString SimBleReader::address() const { return s("127.0.0.1:") + QString::number(port()); }

bool SimBleReader::programConnected() const { return client_ && client_->state() == QAbstractSocket::ConnectedState; }

// A silenced opcode is still recorded in frames_ and noted; only its handling and its answer are
// left out, so the sender runs into its timeout.
void SimBleReader::setSilent(int opcode, bool silent) {
  if (silent) {
    silent_.insert(opcode);
  } else {
    silent_.remove(opcode);
  }
}

// The name is the "op" of a JSON request, such as "connect" or "write". Lifting the hold lets
// later requests through but does not handle those already waiting; releaseHeld() does that.
void SimBleReader::holdRequests(const QString& request, bool hold) {
  if (hold) {
    holding_.insert(request);
  } else {
    holding_.remove(request);
  }
}

void SimBleReader::releaseHeld() {
  // The list is emptied before the first request is handled, because handle() may append to held_
  // again. Each request's hold is lifted before it is handled, or it would go straight back into
  // the list. Requests are handled in the order they came.
  for (const QJsonObject& request : std::exchange(held_, {})) {
    holding_.remove(request.value(s("op")).toString());
    handle(request);
  }
}

// Makes the reader answer an opcode with this status and no payload, without carrying out the
// request: a forced kSetName leaves the name as it was. No value restores normal handling.
void SimBleReader::setStatusFor(int opcode, std::optional<int> status) {
  if (status) {
    statusFor_.insert(opcode, *status);
  } else {
    statusFor_.remove(opcode);
  }
}

// Returns the frames in the order they arrived, silenced ones and single serial fragments
// included. Frames that did not decode are not among them.
QList<BleFrameSeen> SimBleReader::framesWithOpcode(int opcode) const {
  QList<BleFrameSeen> found;
  for (const BleFrameSeen& seen : frames_) {
    if (seen.opcode == opcode) found << seen;
  }
  return found;
}

// --- the reader's frame code -------------------------------------------------------------------

quint16 SimBleReader::crc(const QByteArray& bytes) {
  // CRC-16 with polynomial 0x1021, start value 0xFFFF, highest bit first and no final inversion.
  // The nine ASCII bytes "123456789" give 0x29B1, which is handy for checking a change here.
  quint16 value = 0xFFFF;
  for (const char byte : bytes) {
    value ^= quint16(quint8(byte)) << 8;
    for (int i = 0; i < 8; ++i) value = (value & 0x8000) ? quint16((value << 1) ^ 0x1021) : quint16(value << 1);
  }
  return value;
}

// Layout: AA, 01, flags, sequence, opcode, length (low byte first), data, checksum (low byte
// first), 55. The checksum covers everything between AA and itself. A response needs at least its
// status byte in the data: a status alone gives length 0 and a frame of 11 bytes.
QByteArray SimBleReader::frame(int flags, int sequence, int opcode, const QByteArray& data) {
  // An answer's status byte is not in its length.
  const int length = (flags & kResponse) ? int(data.size()) - 1 : int(data.size());
  QByteArray body;
  body.append(char(0x01)).append(char(flags)).append(char(sequence & 0xFF)).append(char(opcode));
  body.append(char(length & 0xFF)).append(char((length >> 8) & 0xFF)).append(data);
  const quint16 check = crc(body);
  return char(0xAA) + body + char(check & 0xFF) + char(check >> 8) + char(0x55);
}

// Accepts request frames only. An answer built by frame() is one byte longer than its length field
// says and so fails the size check. The smallest valid frame has 10 bytes: seven before the data,
// two of checksum and the end byte.
std::optional<BleFrameSeen> SimBleReader::decode(const QByteArray& bytes) {
  if (bytes.size() < 10 || quint8(bytes.at(0)) != 0xAA || bytes.at(1) != 0x01) return std::nullopt;
  BleFrameSeen seen;
  seen.flags = quint8(bytes.at(2));
  seen.sequence = quint8(bytes.at(3));
  seen.opcode = quint8(bytes.at(4));
  const int length = quint8(bytes.at(5)) | (quint8(bytes.at(6)) << 8);
  // The size has to match before the end byte and checksum are read, since their positions come
  // from the length that the sender claims.
  if (bytes.size() != length + 10 || quint8(bytes.at(9 + length)) != 0x55) return std::nullopt;
  const quint16 check = quint16(quint8(bytes.at(7 + length)) | (quint8(bytes.at(8 + length)) << 8));
  if (check != crc(bytes.mid(1, 6 + length))) return std::nullopt;
  seen.data = bytes.mid(7, length);
  return seen;
}

QString SimBleReader::opcodeName(int opcode) {
  static const QHash<int, QString> names = {
      {kGetInfo, s("getInfo")},         {kPing, s("ping")},         {kSetName, s("setName")},
      {kGetName, s("getName")},         {kSetFeedback, s("setFeedback")}, {kGetFeedback, s("getFeedback")},
      {kSetColor, s("setColor")},       {kGetPalette, s("getPalette")}, {kResetColors, s("resetColors")},
      {kAccessFeedback, s("accessFeedback")}, {kSetSleep, s("setSleep")}, {kGetSleep, s("getSleep")},
      {kSleepNow, s("sleepNow")},       {kSerialTx, s("serialTx")}, {kSerialRx, s("serialRx")},
      {kSerialConfig, s("serialConfig")}, {kSave, s("saveSettings")}, {kDefaults, s("loadDefaults")},
      {kFactoryReset, s("factoryReset")}};
  // An opcode without a name is shown in hex, so 112 reads "0x70".
  return names.value(opcode, s("0x") + QString::number(opcode, 16));
}

// --- the central's side ------------------------------------------------------------------------

void SimBleReader::onConnection() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    // Only one program is served at a time, and the newest wins. The old socket is cut from its
    // signals first, so its closing cannot take down the new connection's state.
    if (client_) {
      client_->disconnect(this);
      client_->abort();
      client_->deleteLater();
    }
    client_ = socket;
    buffer_.clear();
    // Brings down a link left over from the previous connection and forgets its subscriptions, so
    // a new program has to connect and subscribe afresh.
    setLinked(false);
    connect(socket, &QTcpSocket::readyRead, this, &SimBleReader::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // A late signal from a socket that has since been replaced must not touch the link of the
      // current one.
      if (client_ != socket) return;
      setLinked(false);
      socket->deleteLater();
    });
    if (options_.announcesAdapter) {
      const QJsonObject event{{s("event"), s("adapter")}, {s("state"), options_.adapterOn ? s("on") : s("off")}};
      socket->write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    }
  }
}

void SimBleReader::onReadyRead() {
  if (!client_) return;
  // TCP keeps no message borders, so one read may hold half a line or several. Whole lines are
  // handled and the rest waits: "ab\ncd" handles "ab" and keeps "cd" for the next read.
  buffer_ += client_->readAll();
  for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    handle(QJsonDocument::fromJson(line).object());
  }
}

// The id lets the program match an answer to its request, as events and delayed answers may come
// in between.
void SimBleReader::reply(int id, QJsonObject answer) {
  if (!client_) return;
  answer.insert(s("id"), id);
  answer.insert(s("ok"), true);
  client_->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
}

void SimBleReader::fail(int id, const QString& error) {
  if (!client_) return;
  client_->write(QJsonDocument(QJsonObject{{s("id"), id}, {s("ok"), false}, {s("error"), error}}).toJson(QJsonDocument::Compact) +
                 '\n');
}

void SimBleReader::notify(const QString& characteristic, const QByteArray& value) {
  // A value with no listener is dropped and not kept for later, so a badge read before the program
  // has subscribed to the tag is lost.
  if (!client_ || !linked_ || !notifying_.contains(characteristic)) return;
  const QJsonObject event{{s("event"), s("notify")}, {s("char"), characteristic}, {s("data"), QString::fromLatin1(value.toHex())}};
  client_->write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

void SimBleReader::setLinked(bool up) {
  // Subscriptions are cleared even when the link is already down, whereas the signals below are
  // emitted only on a real change.
  if (!up) notifying_.clear();
  if (linked_ == up) return;
  linked_ = up;
  Q_EMIT note(up ? s("linked") : s("link down"));
  Q_EMIT linkChanged(up);
}

void SimBleReader::handle(const QJsonObject& request) {
  const int id = request.value(s("id")).toInt();
  const QString op = request.value(s("op")).toString();
  const QString characteristic = request.value(s("char")).toString();
  // Comes before everything else, so a held request is not even counted as a scan or a connect
  // attempt until it is released.
  if (holding_.contains(op)) {
    held_ << request;
    return;
  }
  if (op == s("adapter")) {
    reply(id, {{s("state"), options_.adapterOn ? s("on") : s("off")}});
  } else if (op == s("bonded")) {
    QJsonArray devices;
    if (options_.bonded) devices.append(QJsonObject{{s("mac"), options_.mac}, {s("name"), options_.name}});
    reply(id, {{s("devices"), devices}});
  } else if (op == s("scan")) {
    // Counted before the checks, so scans that fail are included.
    ++scans_;
    if (!options_.adapterOn) return fail(id, s("The adapter is switched off"));
    if (!scanFailure_.isEmpty()) return fail(id, scanFailure_);
    if (!client_) return;
    QList<Advert> heard = options_.neighbours;
    if (options_.advertising) heard.prepend({options_.mac, options_.name, {s("6e400004-b5a3-f393-e0a9-e50e24dcca9e")}, options_.advertisedRssi, true});
    for (const Advert& advert : heard) {
      const QJsonObject event{{s("event"), s("advert")},          {s("mac"), advert.mac},   {s("name"), advert.name},
                              {s("services"), QJsonArray::fromStringList(advert.services)}, {s("rssi"), advert.rssi},
                              {s("le"), advert.lowEnergy}};
      client_->write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    }
    Q_EMIT note(s("scanned: heard ") + QString::number(heard.size()) + s(" devices"));
    // The adverts go out at once, but the answer that ends the scan waits for scanMs. By then the
    // program may have gone or another may have taken its place, so the answer is sent only if the
    // same socket is still the client.
    const QPointer<QTcpSocket> asker = client_;
    QTimer::singleShot(options_.scanMs, this, [this, asker, id] {
      if (asker && asker == client_) reply(id, {});
    });
  } else if (op == s("connect")) {
    // Refused attempts and those for a wrong address count too. Addresses are compared in upper
    // case on both sides, so their spelling does not matter.
    ++connectAttempts_;
    const QString mac = request.value(s("mac")).toString().toUpper();
    if (refuseConnects_) return fail(id, s("The reader does not answer"));
    if (mac != options_.mac.toUpper()) return fail(id, s("No reader with the address ") + mac);
    setLinked(true);
    reply(id, {});
  } else if (!linked_) {
    // The requests above work without a link; every branch below this one needs it. A new request
    // type therefore has to be placed on the right side of this check.
    fail(id, s("BLE device disconnected"));
  } else if (op == s("services")) {
    reply(id, {{s("services"), QJsonArray{kService}}});
  } else if (op == s("characteristics")) {
    reply(id, {{s("characteristics"), QJsonArray{kFeedback, kTag, kBatteryLevel, kBatteryStatus, kMode, kRaw, kFileControl, kFileData}}});
  } else if (op == s("mtu")) {
    reply(id, {{s("mtu"), options_.mtu}});
  } else if (op == s("disconnect")) {
    // The answer still gets through after the link is down, because reply() needs only the socket.
    setLinked(false);
    reply(id, {});
  } else if (op == s("notify")) {
    if (refuseNotifications_) return fail(id, s("The characteristic's notifications cannot be switched"));
    const bool on = request.value(s("on")).toBool();
    if (on) {
      notifying_.insert(characteristic);
    } else {
      notifying_.remove(characteristic);
    }
    // The answer goes first, so the program knows its subscription holds before the first battery
    // value arrives.
    reply(id, {});
    // The reader tells its level as soon as someone listens.
    if (on && characteristic == kBatteryLevel && options_.batteryOnConnect) sendBattery(battery_);
  } else if (op == s("read")) {
    if (characteristic == kMode) return reply(id, {{s("data"), s("00")}});
    // The level travels as one byte in hex: 87 is sent as "57".
    if (characteristic == kBatteryLevel) return reply(id, {{s("data"), QString::fromLatin1(QByteArray(1, char(battery_)).toHex())}});
    fail(id, s("The characteristic cannot be read"));
  } else if (op == s("write")) {
    const QByteArray data = QByteArray::fromHex(request.value(s("data")).toString().toLatin1());
    // The write is confirmed before its content is looked at, as a radio would do it. A bad frame
    // is therefore no failed write; it shows only in the status of the answer frame that follows.
    reply(id, {});
    if (characteristic == kFeedback) {
      onFeedbackWrite(data);
    } else if (characteristic == kFileControl) {
      onFileControl(data);
    } else if (characteristic == kFileData) {
      onFileData(data);
    }
  } else {
    fail(id, s("Unknown request ") + op);
  }
}

// --- the reader ----------------------------------------------------------------------------------

void SimBleReader::onFeedbackWrite(const QByteArray& bytes) {
  const std::optional<BleFrameSeen> seen = decode(bytes);
  if (!seen) {
    Q_EMIT note(s("a frame that does not decode: ") + QString::fromLatin1(bytes.toHex(' ')));
    // The sequence and opcode are taken from their usual places, so the sender can match the
    // refusal to its request. Every decoding failure is reported as kBadCrc, whatever was wrong;
    // with fewer than five bytes there is nothing to match and no answer goes out.
    if (bytes.size() >= 5) answer(quint8(bytes.at(3)), quint8(bytes.at(4)), kBadCrc);
    return;
  }
  frames_ << *seen;
  Q_EMIT frameSeen(*seen);
  onFrame(*seen);
}

// An answer's opcode is the request's with the top bit set, so a ping, 0x02, is answered as 0x82.
// The status counts towards answerChunk, which must be at least 1 for the loop to advance. Example
// with a chunk of 20: the palette is 64 bytes and a status, 65 in all, and leaves as parts of 20,
// 20, 20 and 5 under four consecutive sequence numbers.
void SimBleReader::answer(int sequence, int opcode, int status, const QByteArray& payload) {
  const QByteArray data = char(status) + payload;
  const int responseOpcode = opcode | 0x80;
  if (data.size() <= options_.answerChunk) {
    notify(kFeedback, frame(kResponse | kFirst, sequence, responseOpcode, data));
    return;
  }
  for (qsizetype offset = 0, k = 0; offset < data.size(); offset += options_.answerChunk, ++k) {
    const QByteArray part = data.mid(offset, options_.answerChunk);
    int flags = kResponse | (k == 0 ? kFirst : 0);
    if (offset + part.size() < data.size()) flags |= kMore;
    // Every fragment of an answer carries a leading byte its length does not count: the status
    // in the first, the data's next byte in the others.
    notify(kFeedback, frame(flags, int((sequence + k) % 256), responseOpcode, part));
  }
}

void SimBleReader::sendOwn(int opcode, const QByteArray& data) {
  // The reader numbers its own frames from 0x80 up, apart from the host's requests.
  const int sequence = ownSequence_;
  // Counts the sequence numbers used up, one for each fragment. With a chunk of 20, 50 bytes and
  // their status make 51, so (51 + 19) / 20 = 3.
  qsizetype used = 1;
  if (data.size() <= options_.answerChunk) {
    notify(kFeedback, frame(kFirst, sequence, opcode, data));
  } else {
    // Long output travels as an answer does, with a status first.
    answer(sequence, opcode, kOk, data);
    used = (data.size() + 1 + options_.answerChunk - 1) / options_.answerChunk;
  }
  // Keeps the next number within 0x80 to 0xFF: after a single frame numbered 0xFF comes 0x80.
  ownSequence_ = 0x80 + int((ownSequence_ - 0x80 + used) % 0x80);
}

// The name comes last, after a byte with its length in bytes. The MTU goes low byte first. A name
// of 13 bytes gives 11 + 13 = 24 bytes in all.
QByteArray SimBleReader::deviceInfo() const {
  QByteArray info = QByteArray::fromHex("010200030104");  // hardware 1.2.0, firmware 3.1.4
  info.append(char(0x3F)).append(char(0x00));              // every capability
  info.append(char(options_.mtu & 0xFF)).append(char(options_.mtu >> 8));
  info.append(char(settings_.name.size())).append(settings_.name);
  return info;
}

void SimBleReader::onFrame(const BleFrameSeen& seen) {
  const int opcode = seen.opcode;
  // A serial transmission in fragments: joined, answered once under the last one's number.
  if (opcode == kSerialTx && (seen.flags & kMore || serialNext_)) {
    // A first fragment starts over, even in the middle of another transmission. The others must
    // carry exactly the expected number. Example: fragments 5, 6 and 7 are joined, and the one
    // answer carries 7.
    if (seen.flags & kFirst) {
      serialIn_ = seen.data;
    } else if (serialNext_ && *serialNext_ == seen.sequence) {
      serialIn_ += seen.data;
    } else {
      serialNext_.reset();
      return answer(seen.sequence, opcode, 10);  // fragment lost
    }
    // Also marks that a transmission is under way: while it is set, even a last fragment without
    // kMore is treated as part of the series.
    serialNext_ = (seen.sequence + 1) % 256;
    if (seen.flags & kMore) return;
    serialNext_.reset();
  } else if (opcode == kSerialTx) {
    serialIn_ = seen.data;
  }
  Q_EMIT note(s("request ") + opcodeName(opcode) + s(" seq=") + QString::number(seen.sequence) + s(" (") +
              QString::number(seen.data.size()) + s(" bytes)"));
  // Silence wins over a forced status. Both come after the joining of serial fragments, so a long
  // transmission meets them once, at its end.
  if (silent_.contains(opcode)) return;
  if (statusFor_.contains(opcode)) return answer(seen.sequence, opcode, statusFor_.value(opcode));
  const QByteArray& data = seen.data;
  switch (opcode) {
    case kGetInfo:
      return answer(seen.sequence, opcode, kOk, deviceInfo());
    case kPing:
    case kSleepNow:
    case kSave:
      return answer(seen.sequence, opcode, kOk);
    case kSetName:
      // The limit is in bytes, not characters. The new name shows in kGetName and the device
      // information, while scans and the bonded list keep the name from the options.
      if (data.size() > 32) return answer(seen.sequence, opcode, kTooLong);
      settings_.name = data;
      return answer(seen.sequence, opcode, kOk);
    case kGetName:
      return answer(seen.sequence, opcode, kOk, settings_.name);
    case kSetFeedback:
      if (data.size() < 2) return answer(seen.sequence, opcode, kBadFormat);
      // Brightness is a percentage from 0 to 100. Both bytes are checked before either is stored,
      // so a refused request changes nothing.
      if (quint8(data.at(1)) > 100) return answer(seen.sequence, opcode, kInvalidParam);
      settings_.feedbackFlags = quint8(data.at(0));
      settings_.brightness = quint8(data.at(1));
      return answer(seen.sequence, opcode, kOk);
    case kGetFeedback:
      // Answers the flags alone; the brightness is stored but not part of this answer.
      return answer(seen.sequence, opcode, kOk, QByteArray(1, char(settings_.feedbackFlags)));
    case kSetColor:
      if (data.size() < 4) return answer(seen.sequence, opcode, kBadFormat);
      // The id is used as the index into the 16 slots, so it must be checked before the write
      // below.
      if (quint8(data.at(0)) > 15) return answer(seen.sequence, opcode, kInvalidParam);
      settings_.palette[quint8(data.at(0))] = data.left(4);
      return answer(seen.sequence, opcode, kOk);
    case kGetPalette:
      return answer(seen.sequence, opcode, kOk, settings_.palette.join());
    case kResetColors:
      settings_.palette = defaultPalette();
      return answer(seen.sequence, opcode, kOk);
    case kAccessFeedback:
      if (data.size() != 1) return answer(seen.sequence, opcode, kBadFormat);
      // Each value is kept in order of arrival as well as signalled. 0 means denied and 1 granted;
      // every other value is noted as a warning.
      accessFeedback_ << quint8(data.at(0));
      Q_EMIT note(s("access feedback: ") + (data.at(0) == 0 ? s("denied") : data.at(0) == 1 ? s("granted") : s("granted, warning")));
      Q_EMIT accessFeedbackReceived(quint8(data.at(0)));
      return answer(seen.sequence, opcode, kOk);
    case kSetSleep:
      if (data.size() < 5) return answer(seen.sequence, opcode, kBadFormat);
      settings_.sleep = data.left(5);
      return answer(seen.sequence, opcode, kOk);
    case kGetSleep:
      return answer(seen.sequence, opcode, kOk, settings_.sleep);
    case kSerialTx:
      Q_EMIT note(s("serial out: ") + QString::fromLatin1(serialIn_));
      // The request is answered before the looped-back text is sent, so the program does not see
      // the echo ahead of the confirmation.
      answer(seen.sequence, opcode, kOk);
      // The reader's serial port is looped back: what goes out comes in.
      if (serialLoopback_) sendOwn(kSerialRx, serialIn_);
      return;
    case kSerialConfig:
      // One opcode serves both ways: an empty request reads the port's settings, one of exactly
      // eight bytes replaces them. With serialReadable off only reading is refused.
      if (data.isEmpty()) {
        if (!settings_.serialReadable) return answer(seen.sequence, opcode, kInvalidParam);
        return answer(seen.sequence, opcode, kOk, settings_.serial);
      }
      if (data.size() != 8) return answer(seen.sequence, opcode, kBadFormat);
      settings_.serial = data;
      return answer(seen.sequence, opcode, kOk);
    case kDefaults:
    case kFactoryReset:
      // Both opcodes do the same here. Only the settings go back; the battery level, the recorded
      // frames and an accepted firmware image stay.
      restoreDefaults();
      return answer(seen.sequence, opcode, kOk);
    default:
      return answer(seen.sequence, opcode, kUnsupported);
  }
}

// Command 0x01 opens an upload with its size as four bytes, low byte first, and 0x02 closes it.
// Other commands, and an opening that is too short, get no answer.
void SimBleReader::onFileControl(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  const int command = quint8(bytes.at(0));
  if (command == 0x01 && bytes.size() >= 5) {
    firmwareSize_ = readLe32(bytes, 1);
    // A new opening throws away what an unfinished upload had gathered.
    firmwareIn_.clear();
    Q_EMIT note(s("firmware: ") + QString::number(*firmwareSize_) + s(" bytes coming"));
    notify(kFileControl, QByteArray::fromHex("8100"));
  } else if (command == 0x02) {
    // Accepted only if an upload was opened and exactly the announced number of bytes arrived; its
    // content is not examined. A refused image leaves the last accepted one in firmware_.
    const bool whole = firmwareSize_ && firmwareIn_.size() == *firmwareSize_;
    const bool accepted = whole && !refuseFirmware_;
    if (accepted) firmware_ = firmwareIn_;
    Q_EMIT note(accepted ? s("firmware accepted") : s("firmware refused"));
    // Closes the upload either way, so further chunks are ignored until another opening.
    firmwareSize_.reset();
    notify(kFileControl, accepted ? QByteArray::fromHex("8200") : QByteArray::fromHex("8201"));
  }
}

void SimBleReader::onFileData(const QByteArray& bytes) {
  // A chunk is its offset in the image, four bytes with the low one first, and then the data. The
  // offset must equal the number of bytes held so far: after 100 bytes only a chunk for offset 100
  // is taken, so later ones are dropped until the gap is filled.
  if (!firmwareSize_ || bytes.size() < 4) return;
  // A chunk out of place is dropped; the image then does not add up.
  if (readLe32(bytes, 0) == quint32(firmwareIn_.size())) firmwareIn_ += bytes.mid(4);
}

// --- what it sends -----------------------------------------------------------------------------

void SimBleReader::sendTag(const QString& text) {
  notify(kTag, text.toUtf8());
  notify(kRaw, text.toUtf8());
}

void SimBleReader::sendBattery(int level) {
  // Stored even when nobody listens, so a later read gives this level and so does the report on
  // subscribing.
  battery_ = level;
  notify(kBatteryLevel, QByteArray(1, char(level)));
}

// Four bytes: the voltage with its low byte first, a byte with bit 0 for charging and bit 1 for
// good power, and the temperature as a signed byte. Example: 3900 mV, charging with good power, at
// -5 degrees gives 3C 0F 03 FB.
void SimBleReader::sendBatteryStatus(bool charging, bool powerGood, int millivolts, int celsius) {
  QByteArray report;
  report.append(char(millivolts & 0xFF)).append(char((millivolts >> 8) & 0xFF));
  report.append(char((charging ? 1 : 0) | (powerGood ? 2 : 0))).append(char(qint8(celsius)));
  notify(kBatteryStatus, report);
}

void SimBleReader::sendSerialText(const QByteArray& bytes) { sendOwn(kSerialRx, bytes); }

// Sends the bytes as they are, without adding a frame or checksum, so a caller can deliver broken
// or unexpected frames.
void SimBleReader::sendFeedbackBytes(const QByteArray& bytes) { notify(kFeedback, bytes); }

// Only the simulated radio link ends. The socket stays open, so the program can ask to connect
// again over it, but its subscriptions are gone.
void SimBleReader::dropLink() {
  if (!linked_ || !client_) return;
  setLinked(false);
  client_->write(QJsonDocument(QJsonObject{{s("event"), s("lost")}}).toJson(QJsonDocument::Compact) + '\n');
}

}  // namespace keltrin::sim
