/*
 * Converts the reader's setting records between raw bytes and plain values, and gives them texts
 * for display. Each fromBytes of a fixed layout checks the size first and throws
 * SettingsFormatError when data is short, because the byte helpers below leave bounds to their
 * callers; the palette instead takes as many whole slots as it finds. The toBytes methods write
 * the same positions back, so a change of layout must be made on both sides. Texts for parity,
 * flow control and colour slots go through a key, from which the English form is looked up.
 */
#include "corvitag_ble/settings/settings_records.h"

#include <QStringDecoder>

#include <array>

#include "corvitag_ble/utils/ble_texts.h"

namespace corvitag {

namespace {

// The cast to quint8 keeps bytes from 0x80 up positive where char is signed.
int byteAt(QByteArrayView bytes, qsizetype i) { return int(quint8(bytes.at(i))); }

// Low byte first: 2C 01 is 0x2C + 256 = 300. Both i and i + 1 must lie inside the view.
int u16At(QByteArrayView bytes, qsizetype i) { return byteAt(bytes, i) | (byteAt(bytes, i + 1) << 8); }

QString number(qint64 value) { return QString::number(value); }

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The name is used in toString, the key to find the label's text.
struct SlotEntry {
  const char* name;
  const char* labelKey;
};

// Indexed by slot identifier, so the rows must keep the order of ColorSlotId.
constexpr std::array kSlots = {
    SlotEntry{"gatt", "ble_color_slot_gatt"},
    SlotEntry{"bleKeyboard", "ble_color_slot_ble_keyboard"},
    SlotEntry{"usbKeyboard", "ble_color_slot_usb_keyboard"},
    SlotEntry{"batteryLow", "ble_color_slot_battery_low"},
    SlotEntry{"batteryMed", "ble_color_slot_battery_medium"},
    SlotEntry{"batteryHigh", "ble_color_slot_battery_high"},
    SlotEntry{"dataTx", "ble_color_slot_data_transfer"},
    SlotEntry{"error", "ble_color_slot_error"},
    SlotEntry{"success", "ble_color_slot_success"},
    SlotEntry{"custom1", "ble_color_slot_custom_1"},
    SlotEntry{"custom2", "ble_color_slot_custom_2"},
    SlotEntry{"custom3", "ble_color_slot_custom_3"},
    SlotEntry{"custom4", "ble_color_slot_custom_4"},
    SlotEntry{"custom5", "ble_color_slot_custom_5"},
    SlotEntry{"custom6", "ble_color_slot_custom_6"},
    SlotEntry{"custom7", "ble_color_slot_custom_7"},
};

}  // namespace

// --- SerialConfig -------------------------------------------------------------------------------

SerialConfig SerialConfig::fromBytes(QByteArrayView bytes) {
  // Only a shortage is an error; bytes after the eighth are ignored.
  if (bytes.size() < 8) throw SettingsFormatError(QStringLiteral("SerialConfig needs 8 bytes, got ") + number(bytes.size()));
  SerialConfig config;
  // The upper half is widened to quint32 before the shift, as a large value shifted by 16 would
  // not fit an int. 00 C2 01 00 gives 0xC200 + 0x10000 = 115200.
  config.baudRate = quint32(u16At(bytes, 0)) | (quint32(u16At(bytes, 2)) << 16);
  config.dataBits = byteAt(bytes, 4);
  config.parity = byteAt(bytes, 5);
  config.stopBits = byteAt(bytes, 6);
  config.flowControl = byteAt(bytes, 7);
  return config;
}

QByteArray SerialConfig::toBytes() const {
  QByteArray bytes(8, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char((baudRate >> (8 * i)) & 0xFF);
  // The four single-byte fields keep their low 8 bits, so only values from 0 to 255 come back
  // unchanged from fromBytes.
  bytes[4] = char(dataBits & 0xFF);
  bytes[5] = char(parity & 0xFF);
  bytes[6] = char(stopBits & 0xFF);
  bytes[7] = char(flowControl & 0xFF);
  return bytes;
}

// The parity byte is stored as received, so a code outside 0 to 2 is possible here and gets a key
// of its own.
QString SerialConfig::parityKey() const {
  switch (parity) {
    case 0:
      return textKey("ble_parity_none");
    case 1:
      return textKey("ble_parity_odd");
    case 2:
      return textKey("ble_parity_even");
    default:
      return textKey("ble_parity_unknown");
  }
}

QString SerialConfig::parityName() const { return englishText(parityKey()); }

QString SerialConfig::flowControlKey() const {
  switch (flowControl) {
    case 0:
      return textKey("ble_flow_control_none");
    case 1:
      return textKey("ble_flow_control_rts_cts");
    default:
      return textKey("ble_flow_control_unknown");
  }
}

QString SerialConfig::flowControlName() const { return englishText(flowControlKey()); }

QString SerialConfig::toString() const {
  // The first letter of the parity name makes the usual short form: None gives 8N1, and an
  // unlisted code gives 8U1.
  return QStringLiteral("SerialConfig(") + number(baudRate) + u'/' + number(dataBits) + parityName().left(1) +
         number(stopBits) + QStringLiteral(", flow=") + flowControlName() + u')';
}

// Covers the same fields as the defaulted operator==. A field added to the struct belongs here too
// if it is to affect the hash; equal values must keep equal hashes.
size_t qHash(const SerialConfig& config, size_t seed) {
  return qHashMulti(seed, config.baudRate, config.dataBits, config.parity, config.stopBits, config.flowControl);
}

// --- SleepConfig --------------------------------------------------------------------------------

SleepConfig SleepConfig::fromBytes(QByteArrayView bytes) {
  if (bytes.size() < 5) throw SettingsFormatError(QStringLiteral("SleepConfig needs 5 bytes, got ") + number(bytes.size()));
  SleepConfig config;
  config.idleTimeoutSeconds = u16At(bytes, 0);
  // Any non-zero byte counts as true, but toBytes writes 1, so a flag received as 2 does not go
  // back as the same byte.
  config.deepSleep = byteAt(bytes, 2) != 0;
  config.wakeOnButton = byteAt(bytes, 3) != 0;
  config.wakeOnBle = byteAt(bytes, 4) != 0;
  return config;
}

QByteArray SleepConfig::toBytes() const {
  QByteArray bytes(5, '\0');
  // Two bytes hold 0 to 65535 seconds; a larger time-out loses its upper bits, so 65536 would be
  // written as 0.
  bytes[0] = char(idleTimeoutSeconds & 0xFF);
  bytes[1] = char((idleTimeoutSeconds >> 8) & 0xFF);
  bytes[2] = char(deepSleep ? 1 : 0);
  bytes[3] = char(wakeOnButton ? 1 : 0);
  bytes[4] = char(wakeOnBle ? 1 : 0);
  return bytes;
}

QString SleepConfig::toString() const {
  return QStringLiteral("SleepConfig(idle=") + number(idleTimeoutSeconds) + QStringLiteral("s, deep=") + flag(deepSleep) +
         QStringLiteral(", btn=") + flag(wakeOnButton) + QStringLiteral(", ble=") + flag(wakeOnBle) + u')';
}

size_t qHash(const SleepConfig& config, size_t seed) {
  return qHashMulti(seed, config.idleTimeoutSeconds, config.deepSleep, config.wakeOnButton, config.wakeOnBle);
}

// --- Colours ------------------------------------------------------------------------------------

namespace color_slot_id {

// 15 gives custom7 and 16 gives none. ColorSlot keeps its identifier as a plain int, so it can
// hold a number that has no ColorSlotId.
std::optional<ColorSlotId> fromId(int code) {
  if (code < 0 || code >= int(kSlots.size())) return std::nullopt;
  return ColorSlotId(code);
}

// at() throws std::out_of_range for a value cast from outside the table.
QString labelKey(ColorSlotId id) { return QString::fromLatin1(kSlots.at(std::size_t(id)).labelKey); }

QString label(ColorSlotId id) { return englishText(labelKey(id)); }

QString toString(ColorSlotId id) {
  return QStringLiteral("ColorSlotId.") + QString::fromLatin1(kSlots.at(std::size_t(id)).name);
}

}  // namespace color_slot_id

ColorSlot ColorSlot::fromBytes(QByteArrayView bytes, qsizetype offset) {
  // Clamped so that an offset past the end reports 0 bytes and not a negative count. A negative
  // offset would make the remainder look larger, which is why the next line tests it separately.
  const qsizetype remaining = std::max<qsizetype>(bytes.size() - offset, 0);
  if (offset < 0 || remaining < 4) throw SettingsFormatError(QStringLiteral("ColorSlot needs 4 bytes, got ") + number(remaining));
  return ColorSlot{byteAt(bytes, offset), byteAt(bytes, offset + 1), byteAt(bytes, offset + 2), byteAt(bytes, offset + 3)};
}

QByteArray ColorSlot::toBytes() const {
  QByteArray bytes(4, '\0');
  bytes[0] = char(slotId & 0xFF);
  bytes[1] = char(red & 0xFF);
  bytes[2] = char(green & 0xFF);
  bytes[3] = char(blue & 0xFF);
  return bytes;
}

QString ColorSlot::hexColor() const {
  // Padding to two digits keeps every colour six digits long: 5 becomes 05, and 255, 128, 0
  // becomes #FF8000.
  const auto two = [](int value) { return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); };
  return u'#' + two(red) + two(green) + two(blue);
}

QString ColorSlot::toString() const { return QStringLiteral("ColorSlot(") + number(slotId) + QStringLiteral(": ") + hexColor() + u')'; }

size_t qHash(const ColorSlot& slot, size_t seed) { return qHashMulti(seed, slot.slotId, slot.red, slot.green, slot.blue); }

ColorPalette ColorPalette::fromBytes(QByteArrayView bytes) {
  ColorPalette palette;
  // The condition ensures four bytes for each call, so ColorSlot::fromBytes does not throw here.
  // Ten bytes give slots at offsets 0 and 4, and empty input gives an empty palette.
  for (qsizetype offset = 0; offset + 4 <= bytes.size(); offset += 4) palette.slotList << ColorSlot::fromBytes(bytes, offset);
  return palette;
}

// The list keeps duplicates and the reader's order, so a position in it is not a slot identifier
// and the slot has to be searched for. The result is a copy.
std::optional<ColorSlot> ColorPalette::operator[](ColorSlotId id) const {
  for (const ColorSlot& slot : slotList) {
    if (slot.slotId == int(id)) return slot;
  }
  return std::nullopt;
}

QString ColorPalette::toString() const { return QStringLiteral("ColorPalette(") + number(slotList.size()) + QStringLiteral(" slots)"); }

// --- DeviceInfo ---------------------------------------------------------------------------------

QString decodeReaderName(QByteArrayView bytes) {
  // Stateless makes a character cut off at the end count as an error, instead of being held back
  // for a further call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode converts only when its result becomes a QString, so the type must be spelled out here
  // for hasError to see the outcome.
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  // Latin-1 has a character for every byte, so this fallback cannot fail: a lone E9 reads as é.
  return QString::fromLatin1(bytes.data(), bytes.size());
}

// The first ten bytes are required and the name is optional, so a missing or cut-off name leaves
// it empty and the rest of the record is still returned.
DeviceInfo DeviceInfo::fromBytes(QByteArrayView bytes) {
  if (bytes.size() < 10) {
    throw SettingsFormatError(QStringLiteral("DeviceInfo payload too short: ") + number(bytes.size()) +
                              QStringLiteral(" bytes (need >= 10)"));
  }
  DeviceInfo info;
  info.hwMajor = byteAt(bytes, 0);
  info.hwMinor = byteAt(bytes, 1);
  info.hwPatch = byteAt(bytes, 2);
  info.fwMajor = byteAt(bytes, 3);
  info.fwMinor = byteAt(bytes, 4);
  info.fwPatch = byteAt(bytes, 5);
  info.capabilities = u16At(bytes, 6);
  info.maxMtu = u16At(bytes, 8);
  // With exactly ten bytes there is no length byte to read. A length of 6 needs 11 + 6 = 17 bytes
  // in all; with fewer, the name is left out whole rather than shortened.
  const qsizetype nameLength = bytes.size() == 10 ? 0 : byteAt(bytes, 10);
  if (nameLength != 0 && bytes.size() >= 11 + nameLength) info.name = decodeReaderName(bytes.sliced(11, nameLength));
  return info;
}

QString DeviceInfo::hardwareVersion() const { return number(hwMajor) + u'.' + number(hwMinor) + u'.' + number(hwPatch); }

QString DeviceInfo::firmwareVersion() const { return number(fwMajor) + u'.' + number(fwMinor) + u'.' + number(fwPatch); }

QString DeviceInfo::toString() const {
  return QStringLiteral("DeviceInfo(hw=") + hardwareVersion() + QStringLiteral(", fw=") + firmwareVersion() +
         QStringLiteral(", mtu=") + number(maxMtu) + QStringLiteral(", caps=0x") + QString::number(capabilities, 16) +
         QStringLiteral(", name=\"") + name + QStringLiteral("\")");
}

}  // namespace corvitag
