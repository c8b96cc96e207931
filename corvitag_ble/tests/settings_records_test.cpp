// The settings records against their bytes on the wire, their short-input messages and their
// text forms.

#include <gtest/gtest.h>

#include "corvitag_ble/settings/settings_records.h"

namespace corvitag {
namespace {

QByteArray recordHex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// The message a record's decoder fails with, or "" when it does not fail.
template <class Decode>
std::string failureOf(Decode decode) {
  // Catches the format error alone. An exception of another type passes through and fails the test
  // that called, so it cannot be mistaken for "did not fail".
  try {
    decode();
  } catch (const SettingsFormatError& error) {
    return error.what();
  }
  return {};
}

TEST(SettingsRecordsTest, SerialConfigReadsAndWritesItsEightBytes) {
  // The baud rate comes first, lowest byte first: 80 25 00 00 is 0x2580, or 9600. Data bits,
  // parity, stop bits and flow control follow with one byte each.
  const QByteArray bytes = recordHex("80 25 00 00 08 00 01 00");
  // The ninth byte is ignored: input may be longer than the record but not shorter.
  const SerialConfig config = SerialConfig::fromBytes(QByteArray(bytes + recordHex("FF")));
  EXPECT_EQ(config, (SerialConfig{9600, 8, 0, 1, 0}));
  EXPECT_EQ(config.toBytes(), bytes);
  EXPECT_EQ(config.toString(), QStringLiteral("SerialConfig(9600/8N1, flow=None)"));
  EXPECT_EQ((SerialConfig{115200, 7, 2, 2, 1}).toString(), QStringLiteral("SerialConfig(115200/7E2, flow=RTS/CTS)"));
  // 115200 is 0x0001C200 and goes out as 00 C2 01 00. Using all three low bytes, it shows a wrong
  // byte order that a small rate might hide.
  EXPECT_EQ((SerialConfig{115200, 7, 2, 2, 1}).toBytes(), recordHex("00 C2 01 00 07 02 02 01"));
  // Values are not range-checked: an unknown parity stays as it came and is named so.
  const SerialConfig odd = SerialConfig::fromBytes(recordHex("80 25 00 00 08 03 01 07"));
  EXPECT_EQ(odd.parity, 3);
  EXPECT_EQ(odd.parityName(), QStringLiteral("Unknown"));
  EXPECT_EQ(odd.flowControlName(), QStringLiteral("Unknown"));
  EXPECT_EQ(odd.toString(), QStringLiteral("SerialConfig(9600/8U1, flow=Unknown)"));
  EXPECT_EQ(failureOf([] { SerialConfig::fromBytes(recordHex("80 25 00 00 08 00 01")); }), "SerialConfig needs 8 bytes, got 7");
}

// The idle time is two bytes, lowest first: 2C 01 is 0x012C, or 300. The last flag comes in as 02
// and goes out as 01, so writing a record back need not reproduce the bytes it was read from.
TEST(SettingsRecordsTest, SleepConfigReadsAnyNonZeroFlagAsOnAndWritesOneOrZero) {
  const SleepConfig config = SleepConfig::fromBytes(recordHex("2C 01 01 00 02"));
  EXPECT_EQ(config, (SleepConfig{300, true, false, true}));
  EXPECT_EQ(config.toBytes(), recordHex("2C 01 01 00 01"));
  EXPECT_EQ(config.toString(), QStringLiteral("SleepConfig(idle=300s, deep=true, btn=false, ble=true)"));
  EXPECT_EQ(failureOf([] { SleepConfig::fromBytes(recordHex("2C 01")); }), "SleepConfig needs 5 bytes, got 2");
}

TEST(SettingsRecordsTest, ColourSlotsAndPalettes) {
  const ColorSlot slot{3, 10, 0, 255};
  EXPECT_EQ(slot.hexColor(), QStringLiteral("#0A00FF"));
  EXPECT_EQ(slot.toString(), QStringLiteral("ColorSlot(3: #0A00FF)"));
  EXPECT_EQ(slot.toBytes(), recordHex("03 0A 00 FF"));
  // The second argument is an offset: the slot starts at the third byte. What counts for the
  // length check is what remains from there, so offset 6 of 8 bytes leaves 2 and fails.
  EXPECT_EQ(ColorSlot::fromBytes(recordHex("00 00 03 0A 00 FF"), 2), slot);
  EXPECT_EQ(failureOf([] { ColorSlot::fromBytes(recordHex("00 01 02 03 04 05 06 07"), 6); }), "ColorSlot needs 4 bytes, got 2");

  // Nine bytes hold two slots of four; the single byte left over is dropped without an error.
  const ColorPalette palette = ColorPalette::fromBytes(recordHex("03 0A 00 FF 08 00 FF 00 01"));
  ASSERT_EQ(palette.slotList.size(), 2);
  // Slots are looked up by their identifier and not by position: success is 8, yet stands second
  // in the list. An identifier the reader did not send gives an empty result.
  EXPECT_EQ(palette[ColorSlotId::success], (ColorSlot{8, 0, 255, 0}));
  EXPECT_FALSE(palette[ColorSlotId::gatt]);
  EXPECT_EQ(palette.toString(), QStringLiteral("ColorPalette(2 slots)"));
  // No bytes make a palette without slots. The fixed-size records treat short input as an error
  // instead.
  EXPECT_TRUE(ColorPalette::fromBytes({}).slotList.isEmpty());
}

TEST(SettingsRecordsTest, ColourSlotIdentifiersHaveTheirLabels) {
  EXPECT_EQ(color_slot_id::fromId(5), ColorSlotId::batteryHigh);
  EXPECT_FALSE(color_slot_id::fromId(16));
  EXPECT_FALSE(color_slot_id::fromId(-1));
  EXPECT_EQ(color_slot_id::label(ColorSlotId::batteryLow), QStringLiteral("Battery low (<=25%)"));
  EXPECT_EQ(color_slot_id::label(ColorSlotId::custom7), QStringLiteral("Custom 7"));
  // The key is not formed from the enumerator's name: dataTx has the key for data transfer.
  // Renaming one therefore does not rename the other.
  EXPECT_EQ(color_slot_id::labelKey(ColorSlotId::dataTx), QStringLiteral("ble_color_slot_data_transfer"));
  EXPECT_EQ(color_slot_id::toString(ColorSlotId::bleKeyboard), QStringLiteral("ColorSlotId.bleKeyboard"));
}

TEST(SettingsRecordsTest, DeviceInfoReadsItsIdentity) {
  // Ten bytes are the least: three of hardware version, three of firmware version, then
  // capabilities and MTU with two bytes each, lowest first, so F7 00 is 247. A name is optional
  // and its absence is no error.
  const DeviceInfo bare = DeviceInfo::fromBytes(recordHex("01 02 03 04 05 06 3F 00 F7 00"));
  EXPECT_EQ(bare.hardwareVersion(), QStringLiteral("1.2.3"));
  EXPECT_EQ(bare.firmwareVersion(), QStringLiteral("4.5.6"));
  EXPECT_EQ(bare.capabilities, 0x3F);
  EXPECT_EQ(bare.maxMtu, 247);
  EXPECT_TRUE(bare.name.isEmpty());
  EXPECT_EQ(bare.toString(), QStringLiteral("DeviceInfo(hw=1.2.3, fw=4.5.6, mtu=247, caps=0x3f, name=\"\")"));

  const QByteArray head = recordHex("01 02 03 04 05 06 3F 00 F7 00");
  // The byte after the first ten is the name's length. It says 4, so "Door" is taken and what
  // follows is ignored. With a length of 5 and three bytes left, the name is given up entirely,
  // not shortened.
  EXPECT_EQ(DeviceInfo::fromBytes(QByteArray(head + recordHex("04") + "Door" + "junk")).name, QStringLiteral("Door"));
  // A length beyond the data: no name.
  EXPECT_TRUE(DeviceInfo::fromBytes(QByteArray(head + recordHex("05") + "Doo")).name.isEmpty());
  EXPECT_EQ(failureOf([] { DeviceInfo::fromBytes(recordHex("01 02 03")); }), "DeviceInfo payload too short: 3 bytes (need >= 10)");
}

TEST(SettingsRecordsTest, ANameIsReadAsTheUtf8ItIsWrittenAs) {
  const QString written = QStringLiteral("Tür Nord ✓");
  const QByteArray utf8 = written.toUtf8();
  const QByteArray head = recordHex("01 02 03 04 05 06 3F 00 F7 00");
  // The length byte counts bytes and not characters: this name has 10 characters and 13 bytes in
  // UTF-8. A count of characters would cut it inside the check mark.
  EXPECT_EQ(DeviceInfo::fromBytes(QByteArray(head + char(utf8.size()) + utf8)).name, written);
  // Bytes that are not UTF-8 (a reader named before) read one character per byte.
  EXPECT_EQ(decodeReaderName(recordHex("54 FC 72")), QStringLiteral("Tür"));
}

}  // namespace
}  // namespace corvitag
