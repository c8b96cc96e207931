// The badge-reader tool's screen states: the battery bar, the picker, the settings panel and its
// cards, the terminal, the data monitor and the last tag, on the simulated reader where they talk
// to one and with the test's clock wherever time passes.

#include <QFile>
#include <QUrl>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "corvitag_ble/gateway/qt_ble_central.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/providers/settings_providers.h"
#include "corvitag_ble/screens/dashboard_state.h"
#include "corvitag_ble/screens/settings_panel_state.h"
#include "corvitag_ble/screens/terminal_state.h"
#include "corvitag_ble/settings/settings_service.h"
#include "corvitag_ble/tests/ble_test_support.h"
#include "corvitag_ble/utils/text_literal.h"

namespace corvitag {
namespace {

using namespace testing;

using corvitag::s;

// Every message a screen state asked to show, as "key|argument|error".
struct Messages {
  // The connection has no receiver object, so it lasts as long as the state does and writes
  // through this pointer. The recorder therefore has to be alive whenever the state can still emit
  // a message.
  explicit Messages(BleScreenState& state) {
    QObject::connect(&state, &BleScreenState::message, [this](const QString& key, const QString& argument, bool error) {
      // The first bar is written even when the argument is empty, and the error mark is added only
      // for errors. A success without an argument reads "ble_programmed|", an error without one
      // "ble_not_connected||error". Expected strings below rely on this exact form.
      shown << key + u'|' + argument + (error ? s("|error") : QString());
    });
  }
  // Kept in the order of emission, oldest first, so back() is the latest message. Comparing the
  // whole list also proves that nothing else was shown.
  QStringList shown;
};

// --- Pure tables ---------------------------------------------------------------------------------

TEST(BatteryBarLookTest, LevelsChargingAndUnknownLevels) {
  struct Case {
    // An absent level and a level of -1 are different inputs with the same result: both count as
    // unknown.
    std::optional<int> level;
    bool charging;
    bool known;
    const char* color;
    const char* icon;
    const char* key;
    const char* argument;
  };
  // Colour and icon change at different levels, which is why the rows sit on both sides of each
  // step. At 10 the colour is already "error" while the icon is still battery_1_bar; at 9 the icon
  // turns to battery_alert as well. A level above 100 is shown as 100. Charging outranks the level
  // for colour and icon, even when the level is unknown, but it does not make an unknown level
  // known.
  const Case cases[] = {
      {21, false, true, "green", "battery_2_bar", "ble_battery_level", "21"},
      {20, false, true, "orange", "battery_2_bar", "ble_battery_level", "20"},
      {11, false, true, "orange", "battery_1_bar", "ble_battery_level", "11"},
      {10, false, true, "error", "battery_1_bar", "ble_battery_level", "10"},
      {9, false, true, "error", "battery_alert", "ble_battery_level", "9"},
      {90, false, true, "green", "battery_full", "ble_battery_level", "90"},
      {120, false, true, "green", "battery_full", "ble_battery_level", "100"},
      {-1, false, false, "error", "battery_alert", "ble_battery_unknown", ""},
      {std::nullopt, false, false, "error", "battery_alert", "ble_battery_unknown", ""},
      {5, true, true, "primary", "battery_charging", "ble_battery_level", "5"},
      {std::nullopt, true, false, "primary", "battery_charging", "ble_battery_unknown", ""},
  };
  for (const Case& c : cases) {
    const BatteryBarLook look = batteryBarLook(BatteryState{c.level, c.charging, false});
    // Names the failing row by its level, since the loop itself adds no trace. The two rows
    // without a level both read "absent".
    const QString label = c.level ? QString::number(*c.level) : s("absent");
    EXPECT_EQ(look.known, c.known) << label.toStdString();
    EXPECT_EQ(look.color, s(c.color)) << label.toStdString();
    EXPECT_EQ(look.icon, s(c.icon)) << label.toStdString();
    EXPECT_EQ(look.text.key, s(c.key)) << label.toStdString();
    EXPECT_EQ(look.text.argument, s(c.argument)) << label.toStdString();
    EXPECT_EQ(look.charging, c.charging);
    // An unknown level leaves the bar empty.
    EXPECT_EQ(look.level, c.known ? std::min(*c.level, 100) : 0);
  }
  // english() puts the argument into the sentence; an unknown level has an empty argument and
  // reads "--" with no percent sign.
  EXPECT_EQ(batteryBarLook(BatteryState{50, false, false}).text.english(), s("Battery: 50%"));
  EXPECT_EQ(batteryBarLook(BatteryState{-1, false, false}).text.english(), s("Battery: --"));
}

TEST(ScreenTablesTest, CapabilityDescriptions) {
  // 0x21 is 10 0001 in binary, so bits 0 and 5 are set and their names are listed from the lowest
  // bit up. The number itself is padded to four hex digits.
  EXPECT_EQ(DeviceInfoCardState::capabilitiesText(0x21), s("0x0021  (Frag, NVS)"));
  EXPECT_EQ(DeviceInfoCardState::capabilitiesText(0), s("0x0000  (None)"));
  EXPECT_EQ(DeviceInfoCardState::capabilitiesText(0x3F), s("0x003F  (Frag, CRC, Serial, Color, Sleep, NVS)"));
  // Bits above 5 have no names.
  EXPECT_EQ(DeviceInfoCardState::capabilitiesText(0x1C0), s("0x01C0  (None)"));
  // Four digits are a minimum, not a limit, so the fifth one is kept. The low six bits of 0x12345
  // are 00 0101, giving bits 0 and 2, Frag and Serial; the higher bits add no name.
  EXPECT_EQ(DeviceInfoCardState::capabilitiesText(0x12345), s("0x12345  (Frag, Serial)"));
}

TEST(ScreenTablesTest, APaletteOfThreeSlotsLeavesThirteenGreyChips) {
  // Counts the chips left at the grey placeholder 80, 80, 80 and checks on the way that each
  // chip's id equals its position. Callers may index the list by slot id only because of that
  // second rule.
  const auto greyChips = [](const QList<ColorSlot>& chips) {
    int grey = 0;
    for (int id = 0; id < chips.size(); ++id) {
      EXPECT_EQ(chips[id].slotId, id);
      if (chips[id] == ColorSlot{id, 80, 80, 80}) ++grey;
    }
    return grey;
  };
  ColorPalette palette;
  // Slots 0, 7 and 15 cover the first, a middle and the last chip, which leaves 16 - 3 = 13 grey
  // ones.
  palette.slotList = {ColorSlot{0, 255, 0, 0}, ColorSlot{7, 0, 0, 255}, ColorSlot{15, 1, 2, 3}};
  QList<ColorSlot> chips = ColorPaletteCardState::chipSlots(palette);
  ASSERT_EQ(chips.size(), 16);
  EXPECT_EQ(greyChips(chips), 13);
  EXPECT_EQ(chips[7], (ColorSlot{7, 0, 0, 255}));
  // A later slot of the same id wins; an id above 15 has no chip.
  palette.slotList << ColorSlot{0, 1, 2, 3} << ColorSlot{20, 9, 9, 9};
  chips = ColorPaletteCardState::chipSlots(palette);
  ASSERT_EQ(chips.size(), 16);
  EXPECT_EQ(chips[0], (ColorSlot{0, 1, 2, 3}));
  // Still 13: the second slot 0 replaced a chip that was coloured already, and slot 20 was dropped
  // instead of lengthening the list.
  EXPECT_EQ(greyChips(chips), 13);
  // With no palette read yet the row of chips keeps its full length, so a view can lay out 16
  // chips without a special case.
  EXPECT_EQ(ColorPaletteCardState::chipSlots(std::nullopt).size(), 16);
  EXPECT_EQ(ColorPaletteCardState::titleKeyOf(3), s("ble_color_slot_battery_low"));
  // 16 is the first id past the last chip. It gives an empty key, not an out-of-range read.
  EXPECT_EQ(ColorPaletteCardState::titleKeyOf(16), QString());
}

TEST(ScreenTablesTest, HexInput) {
  struct Case {
    const char* text;
    // The rows pass an explicit length of 2 because the data may hold a zero byte; built from the
    // bare literal, "\x3F\x00" would end after its first byte.
    QByteArray bytes;
    const char* failure;
  };
  // Spaces are dropped before the digits are paired, so "3 F00" is the same two bytes as "3F 00",
  // and an empty text is a valid empty message. "ABC" fails on its length before any pair is
  // looked at. "+1" has an even length and would pass a number parser that accepts a sign, so it
  // checks that both characters must be hex digits.
  const Case cases[] = {
      {"3F 00", QByteArray("\x3F\x00", 2), nullptr},
      {"3f 0a", QByteArray("\x3F\x0A", 2), nullptr},
      {"3 F00", QByteArray("\x3F\x00", 2), nullptr},
      {"", QByteArray(), nullptr},
      {"ABC", {}, "Odd number of hex digits"},
      {"GG", {}, "Invalid hex byte: GG"},
      {"+1", {}, "Invalid hex byte: +1"},
  };
  for (const Case& c : cases) {
    if (c.failure) {
      // Only HexFormatError is caught. An exception of another type leaves the test body and fails
      // the test, so the type is checked along with the exact wording.
      try {
        parseHexBytes(s(c.text));
        ADD_FAILURE() << c.text << " was taken";
      } catch (const HexFormatError& error) {
        EXPECT_STREQ(error.what(), c.failure) << c.text;
      }
    } else {
      EXPECT_EQ(parseHexBytes(s(c.text)), c.bytes) << c.text;
    }
  }
}

TEST(ScreenTablesTest, TransformedTag) {
  struct Case {
    const char* tag;
    bool bytes;
    bool bits;
    const char* shown;
  };
  // Byte order and bit order are turned independently. With bits reversed inside each byte, 0A
  // (0000 1010) becomes 50, 1B becomes D8 and 2C becomes 34, so 0A1B2C reads 50D834; with the
  // bytes turned too it reads 34D850. Letters come out in upper case and a trailing half byte is
  // dropped, which leaves "7" empty. A tag with a character that is not hex is returned as it
  // came, whatever the two switches say.
  const Case cases[] = {
      {"0A1B2C", false, false, "0A1B2C"}, {"0A1B2C", true, false, "2C1B0A"}, {"0A1B2C", false, true, "50D834"},
      {"0A1B2C", true, true, "34D850"},   {"0a1b", false, false, "0A1B"},     {"0A1B2", false, false, "0A1B"},
      {"0G12", true, true, "0G12"},       {"", true, false, ""},              {"7", false, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastTagPanelState::transformTag(s(c.tag), c.bytes, c.bits), s(c.shown)) << c.tag << c.bytes << c.bits;
  }
  EXPECT_EQ(LastTagPanelState::reverseBitsOf(0x01), 0x80);
  EXPECT_EQ(LastTagPanelState::reverseBitsOf(0xA0), 0x05);
}

TEST(ScreenTablesTest, SnackBarDurations) {
  EXPECT_EQ(appSnackBarDurationMs(true), 4000);
  EXPECT_EQ(appSnackBarDurationMs(false), 2000);
}

TEST(ScreenTablesTest, SerialEditorOffersTheReadersOwnBaudRate) {
  // 115200 is one of the seven usual rates and adds nothing. 14400 is not, so it becomes an eighth
  // entry, and it goes in at index 1 and not at the end of the list.
  EXPECT_EQ(SerialConfigCardState::baudRates(115200).size(), 7);
  const QVariantList withOwn = SerialConfigCardState::baudRates(14400);
  EXPECT_EQ(withOwn.size(), 8);
  EXPECT_EQ(withOwn.at(1).toUInt(), 14400u);
  // The arguments are data bits, parity code and stop bits. Code 0 is written N and code 2 is
  // written E; a code that has no letter, such as 9, is written U instead of failing.
  EXPECT_EQ(SerialConfigCardState::formatOf(8, 0, 1), s("8N1"));
  EXPECT_EQ(SerialConfigCardState::formatOf(7, 2, 2), s("7E2"));
  EXPECT_EQ(SerialConfigCardState::formatOf(8, 9, 1), s("8U1"));
}

// --- Data monitor --------------------------------------------------------------------------------

TEST(DataMonitorTest, KeepsTheNewest200TrimmedAndDropsBlanks) {
  DataMonitorState monitor;
  monitor.addEntry(BadgeEvent{BadgeSource::scan, s(" \r\n ")});
  EXPECT_EQ(monitor.count(), 0);
  // One more than the limit: adding "tag 201" pushes out "tag 1", so the oldest entry left is "tag
  // 2". The blanks around each text are stripped before it is stored.
  for (int n = 1; n <= 201; ++n) monitor.addEntry(BadgeEvent{BadgeSource::scan, s("  tag %1 ").arg(n)});
  ASSERT_EQ(monitor.count(), 200);
  EXPECT_EQ(monitor.entries().front().text, s("tag 2"));
  EXPECT_EQ(monitor.entries().back().text, s("tag 201"));
  // The two views run in opposite directions. entries() is oldest first, while the property read
  // by the user interface is newest first, so code that maps a shown row to an entry has to turn
  // the index round.
  const QVariantList shown = monitor.property("entries").toList();
  EXPECT_EQ(shown.front().toMap().value(s("text")).toString(), s("tag 201"));
}

TEST(DataMonitorTest, TheExportsTextAndName) {
  const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 3, 42));
  // Given oldest first, as the monitor keeps them; the export below lists the newest first, so
  // 09:05:01 comes before 09:04:00.
  const QList<MonitorEntry> entries{{BadgeSource::scan, s("0A1B2C"), QDateTime(QDate(2026, 3, 7), QTime(9, 4, 0))},
                                    {BadgeSource::serial, s("v1.2.3"), QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1))}};
  // The file name has day, month and year in that order and stops at the seconds, while the text
  // inside starts with the year and goes down to the milliseconds.
  EXPECT_EQ(DataMonitorState::exportFileName(at), s("reader_output_07-03-2026-09-05-03.txt"));
  EXPECT_EQ(DataMonitorState::exportText(entries, at, 0), s("CRV BLE Reader Output Export\n"
                                                             "Exported: 2026-03-07 09:05:03.042\n"
                                                             "Items: 2\n"
                                                             "==================================================\n"
                                                             "\n"
                                                             "[09:05:01] SERIAL  v1.2.3\n"
                                                             "[09:04:00] BADGE   0A1B2C\n"));
  // The microseconds' three digits follow the milliseconds when they are not zero.
  const struct {
    QTime time;
    // The part below the millisecond, 0 to 999. QDateTime resolves no finer than a millisecond, so
    // this travels as a separate argument. It is padded to three digits: 42 ms and 7 us give
    // .042007, which without the padding would read as .0427.
    int microseconds;
    const char* line;
  } table[] = {
      {QTime(9, 5, 3, 42), 7, "Exported: 2026-03-07 09:05:03.042007"},
      {QTime(9, 5, 3, 0), 500, "Exported: 2026-03-07 09:05:03.000500"},
      {QTime(23, 59, 59, 999), 999, "Exported: 2026-03-07 23:59:59.999999"},
      {QTime(0, 0, 0, 0), 0, "Exported: 2026-03-07 00:00:00.000"},
  };
  for (const auto& entry : table) {
    const QString text = DataMonitorState::exportText(entries, QDateTime(QDate(2026, 3, 7), entry.time), entry.microseconds);
    // Section 1 counted from zero is the second line, the one with the export time; the rest of
    // the text is covered by the comparison above.
    EXPECT_EQ(text.section(u'\n', 1, 1), QString::fromLatin1(entry.line));
  }
}

// --- Against the simulated reader ----------------------------------------------------------------

class ScreenStatesTest : public SimReaderTest {
 protected:
  void SetUp() override {
    // Without a bond there is no known reader to reconnect to at start-up, so each test decides
    // for itself when a connection is made. The options have to be set before the base class's
    // set-up runs.
    readerOptions_.bonded = false;
    SimReaderTest::SetUp();
  }
  template <class T>
  std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task) {
    // The task is started and the event loop turned until it ends. The clock is not advanced here,
    // so a task that waits for the test's clock has to be launched by hand and the clock moved by
    // the test.
    auto outcome = launch(std::move(task));
    // EXPECT and not ASSERT, because an ASSERT can only return from a void function. After a
    // failure here the outcome comes back with done still false. An error the task ended with is
    // not checked either; a test that cares reads it from the returned outcome.
    EXPECT_TRUE(spinUntil([&] { return outcome->done; }));
    return outcome;
  }
};

// Only a Low Energy device advertising the reader's service is a reader, whatever its name.
TEST(DeviceScanDialogTest, OnlyLowEnergyDevicesAdvertisingTheReadersServiceAreReaders) {
  const QString service = s("6e400004-b5a3-f393-e0a9-e50e24dcca9e");
  struct Case {
    AdvertisedDevice device;
    bool reader;
  };
  // The accepted rows show that a missing name does not matter, that the service may stand
  // anywhere in the list and that its letter case is ignored. The refused rows each lack one
  // thing: the right service, any service, Low Energy (the last field), or an address to connect
  // to.
  const QList<Case> cases = {
      {{s("C0:FF:EE:00:00:01"), s("TesselBLE"), {service}, -50, true}, true},
      {{s("C0:FF:EE:00:00:02"), QString(), {s("0000180f-0000-1000-8000-00805f9b34fb"), service.toUpper()}, -80, true}, true},
      {{s("C0:FF:EE:00:00:03"), s("TesselBLE"), {s("0000180d-0000-1000-8000-00805f9b34fb")}, -50, true}, false},
      {{s("C0:FF:EE:00:00:04"), s("TesselBLE"), {}, -50, true}, false},
      {{s("C0:FF:EE:00:00:05"), s("Classic"), {service}, -50, false}, false},
      {{QString(), s("No address"), {service}, -50, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceScanDialog::isReader(c.device), c.reader) << c.device.mac.toStdString();
}

class PickerTest : public ScreenStatesTest {
 protected:
  void SetUp() override {
    // Heard beside the simulated reader: a band that is no reader, a classic device that
    // advertises the reader's service, and a second reader that tells no name.
    readerOptions_.neighbours = {
        {s("F0:0D:00:00:00:02"), s("Pulse Band"), {s("0000180d-0000-1000-8000-00805f9b34fb")}, -71, true},
        {s("F0:0D:00:00:00:03"), s("Old Phone"), {s("6e400004-b5a3-f393-e0a9-e50e24dcca9e")}, -40, false},
        {s("c0:ff:ee:00:00:09"), QString(), {s("6E400004-B5A3-F393-E0A9-E50E24DCCA9E")}, -77, true},
    };
    // A search ends by itself after this time, which lets the tests wait for searching() to turn
    // false without stopping the scan.
    readerOptions_.scanMs = 50;
    ScreenStatesTest::SetUp();
  }
  // Joins id and name, so that one list comparison covers which readers are listed, their order,
  // their names and the absence of duplicates.
  QStringList readerIds(const DeviceScanDialog& dialog) const {
    QStringList ids;
    for (const BleDeviceInfo& reader : dialog.readers()) ids << reader.id + u'/' + reader.name;
    return ids;
  }
};

TEST_F(PickerTest, ThePickerListsTheReadersHeardConnectsThePickedOneAndAlwaysAllowsReconnectionAgain) {
  ConnectionNotifier& notifier = container().connectionNotifier();
  DeviceScanDialog dialog;
  // Of the three neighbours only the last remains. Its address was advertised in lower case and is
  // listed in upper case, and its missing name is replaced by "CRV Reader". The band fails on its
  // service and the phone on not being Low Energy.
  const QStringList heard{s("C0:FF:EE:00:00:01/TesselBLE Sim"), s("C0:FF:EE:00:00:09/CRV Reader")};

  // Cancelled: nothing is connected.
  auto picking = launch(DeviceScanDialog::show(QPointer<BleProviderContainer>(&container()), QPointer<DeviceScanDialog>(&dialog)));
  // launch() returns while show() is still waiting for a choice, so both conditions are needed:
  // the dialog must be open, and its list is complete only when the search has ended.
  ASSERT_TRUE(spinUntil([&] { return dialog.shown() && !dialog.searching(); }));
  EXPECT_TRUE(notifier.isAutoReconnectSuppressed());
  EXPECT_EQ(readerIds(dialog), heard);
  dialog.cancel();
  ASSERT_TRUE(spinUntil([&] { return picking->done; }));
  EXPECT_EQ(picking->error, nullptr);
  EXPECT_FALSE(dialog.shown());
  EXPECT_EQ(sim_.connectAttempts(), 0);
  // The hold on reconnection is released when show() ends, also when nothing was picked. If it
  // stayed set, a reader lost later would not be reconnected.
  EXPECT_FALSE(notifier.isAutoReconnectSuppressed());

  // Searched again, then the simulated reader picked: connected, and among the recent devices.
  picking = launch(DeviceScanDialog::show(QPointer<BleProviderContainer>(&container()), QPointer<DeviceScanDialog>(&dialog)));
  ASSERT_TRUE(spinUntil([&] { return dialog.shown() && !dialog.searching(); }));
  dialog.searchAgain();
  EXPECT_TRUE(dialog.searching());
  ASSERT_TRUE(spinUntil([&] { return !dialog.searching(); }));
  // One scan for the cancelled picker, one for opening it again and one for the repeated search.
  EXPECT_EQ(sim_.scans(), 3);
  // Heard twice: listed once.
  EXPECT_EQ(readerIds(dialog), heard);
  // An id that is not in the list picks nothing.
  dialog.pick(s("F0:0D:00:00:00:02"));
  // The band was heard by the scan but filtered out of the list, so its address is no valid
  // choice. The dialog stays open and the call of show() goes on waiting.
  EXPECT_TRUE(dialog.shown());
  dialog.pick(sim_.options().mac);
  ASSERT_TRUE(spinUntil([&] { return picking->done; }));
  EXPECT_EQ(picking->error, nullptr);
  EXPECT_TRUE(notifier.isConnected());
  EXPECT_EQ(notifier.connectedDeviceName(), s("TesselBLE Sim"));
  // The recent devices are newest first, so the reader just connected stands at index 0.
  EXPECT_EQ(container().deviceHistory().state().value(0).id, sim_.options().mac);
  // The count runs over the dialog's whole life: one close for the cancel, one for the pick.
  EXPECT_EQ(dialog.closes(), 2);
  EXPECT_FALSE(dialog.shown());
  EXPECT_FALSE(notifier.isAutoReconnectSuppressed());
}

// The dashboard opens its picker a moment after the screen (once a connection attempt under way
// has been waited out); a Find Reader tap in that moment has opened one already. That one ends as
// cancelled, the second takes its place, and reconnection stays held off until the second ends.
TEST_F(PickerTest, ASecondPickerEndsTheWaitingOneAsCancelledAndHoldsReconnectionOffUntilItEnds) {
  ConnectionNotifier& notifier = container().connectionNotifier();
  DeviceScanDialog dialog;
  // Both calls share one dialog object, so the second show() meets a dialog that is already
  // waiting for a choice.
  const auto show = [&] {
    return launch(DeviceScanDialog::show(QPointer<BleProviderContainer>(&container()), QPointer<DeviceScanDialog>(&dialog)));
  };
  const auto findReader = show();
  ASSERT_TRUE(spinUntil([&] { return dialog.shown(); }));
  const auto dashboards = show();
  // Nobody picked or cancelled here; opening the second picker is what ends the first call.
  ASSERT_TRUE(spinUntil([&] { return findReader->done; })) << "the first picker never ended";
  EXPECT_EQ(findReader->error, nullptr);
  EXPECT_EQ(dialog.closes(), 1);
  // The point where two holds overlap. If the end of the first picker simply switched reconnection
  // back on, it could start a connection while the second picker is still open.
  EXPECT_TRUE(notifier.isAutoReconnectSuppressed());
  ASSERT_TRUE(spinUntil([&] { return dialog.shown() && !dialog.searching(); }));
  EXPECT_FALSE(dashboards->done);

  dialog.pick(sim_.options().mac);
  ASSERT_TRUE(spinUntil([&] { return dashboards->done; }));
  EXPECT_EQ(dashboards->error, nullptr);
  EXPECT_TRUE(notifier.isConnected());
  // One attempt in total: the picker that was replaced ended without connecting anything, and only
  // the pick in the second one did.
  EXPECT_EQ(sim_.connectAttempts(), 1);
  EXPECT_EQ(dialog.closes(), 2);
  EXPECT_FALSE(dialog.shown());
  EXPECT_FALSE(notifier.isAutoReconnectSuppressed());
}

TEST_F(PickerTest, WithoutBluetoothThePickerSaysWhyAndDoesNotOpen) {
  struct Case {
    const char* what;
    std::shared_ptr<BleCentral> central;
    QString said;
  };
  // This machine's own central: no Bluetooth service runs here.
  auto machine = std::make_shared<QtBleCentral>();
  // A second simulator beside the fixture's own, running but with its adapter off. It is declared
  // outside the loop because the central made from its port needs it to answer while its row is
  // tested.
  keltrin::sim::SimBleReader off;
  keltrin::sim::SimBleReader::Options offOptions;
  offOptions.adapterOn = false;
  ASSERT_TRUE(off.start(offOptions));
  // Each row fails at another stage and has its own message key. The expected text is only a
  // prefix, so a detail added behind it does not break the test; the error mark at the end is
  // checked separately.
  const QList<Case> cases = {
      {"no Bluetooth service", machine, s("ble_no_bluetooth_service|Bluetooth LE is not supported here")},
      {"adapter off", std::make_shared<SimulatorCentral>(s("127.0.0.1"), off.port()), s("ble_bluetooth_off|")},
      {"nothing at the simulator's address", std::make_shared<SimulatorCentral>(s("127.0.0.1"), quint16(1)),
       s("ble_search_failed|The simulated reader at 127.0.0.1:1 does not answer")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BleEnvironment env = environment();
    env.central = c.central;
    // Every row gets its own container around its own central, so no state carries over. The
    // container is declared before the dashboard and so outlives it when the two are destroyed in
    // reverse order.
    BleProviderContainer scope(env);
    DashboardState dashboard;
    Messages messages(dashboard);
    dashboard.setContainer(&scope);
    // The dialog passed in is the dashboard's own picker, which is how a failure inside show()
    // reaches the messages recorded from the dashboard.
    const auto picking = launch(DeviceScanDialog::show(QPointer<BleProviderContainer>(&scope), QPointer<DeviceScanDialog>(dashboard.picker())));
    ASSERT_TRUE(spinUntil([&] { return picking->done; }));
    EXPECT_EQ(picking->error, nullptr);
    EXPECT_FALSE(dashboard.picker()->shown());
    // A dialog that never opened must not report a close either, since closes() counts the ends of
    // open pickers.
    EXPECT_EQ(dashboard.picker()->closes(), 0);
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_TRUE(messages.shown.front().startsWith(c.said)) << messages.shown.front().toStdString();
    EXPECT_TRUE(messages.shown.front().endsWith(s("|error"))) << messages.shown.front().toStdString();
    // A search that fails before the dialog opens has to leave reconnection allowed, just as a
    // cancelled one does.
    EXPECT_FALSE(scope.connectionNotifier().isAutoReconnectSuppressed());
  }
}

// A central whose discovery reports inside start(), as Qt's does over BlueZ: the devices it knows
// already, then its failure to start when it has one.
class ReportingAtStartCentral final : public BleCentral {
 public:
  class Discovery final : public BleDiscovery {
   public:
    // Only a reference is kept, so the central has to outlive the discoveries it makes.
    explicit Discovery(ReportingAtStartCentral& central) : central_(central) {}
    // The signals are emitted before start() returns. Whoever uses a discovery must therefore
    // connect to its signals first and call start() afterwards, or these reports are lost. The
    // order counts too: devices come before the failure, so a failed search can still have readers
    // to list.
    void start() override {
      ++central_.starts;
      for (const AdvertisedDevice& device : central_.known) Q_EMIT deviceFound(device);
      if (!central_.failure.isEmpty()) Q_EMIT failed(central_.failure);
    }
    void stop() override {}

   private:
    ReportingAtStartCentral& central_;
  };

  QCoro::Task<AdapterState> adapterState() override { co_return AdapterState::on; }
  QCoro::Task<QList<BondedDevice>> bondedDevices() override { co_return QList<BondedDevice>{}; }
  // No test using this central may connect; an attempt would end in this error instead of reaching
  // a link.
  std::shared_ptr<BleLink> linkTo(QString) override { throw BleLinkError(s("no links here")); }
  std::unique_ptr<BleDiscovery> makeDiscovery() override { return std::make_unique<Discovery>(*this); }

  QList<AdvertisedDevice> known;
  QString failure;
  // Counts calls of start(), not discoveries made, so it shows whether a repeated search really
  // began a new one.
  int starts = 0;
};

TEST_F(PickerTest, WhatTheDiscoveryReportsAsItStartsIsListedOrShown) {
  const AdvertisedDevice reader{s("C0:FF:EE:00:00:07"), s("Gate reader"), {s("6e400004-b5a3-f393-e0a9-e50e24dcca9e")}, -58, true};
  const QString off = s("The Bluetooth adapter is powered off.");
  const struct {
    const char* what;
    QList<AdvertisedDevice> known;
    QString failure;
  } table[] = {
      {"a reader known already", {reader}, {}},
      {"a reader known already, then a failure to start", {reader}, off},
      {"a failure to start", {}, off},
  };
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.what);
    const auto central = std::make_shared<ReportingAtStartCentral>();
    central->known = entry.known;
    central->failure = entry.failure;
    BleEnvironment env = environment();
    env.central = central;
    BleProviderContainer scope(env);
    DashboardState dashboard;
    Messages messages(dashboard);
    dashboard.setContainer(&scope);
    DeviceScanDialog& picker = *dashboard.picker();
    const auto picking = launch(DeviceScanDialog::show(QPointer<BleProviderContainer>(&scope), QPointer<DeviceScanDialog>(&picker)));
    // The dialog is open and the discovery has been started once, and all of its reports were made
    // inside that start.
    ASSERT_TRUE(spinUntil([&] { return picker.shown() && central->starts == 1; }));
    // A failure does not empty the list: in the second row the reader reported before it can still
    // be picked.
    EXPECT_EQ(readerIds(picker), entry.known.isEmpty() ? QStringList{} : QStringList{s("C0:FF:EE:00:00:07/Gate reader")});
    // A search that failed is no longer under way, and says why.
    EXPECT_EQ(picker.searching(), entry.failure.isEmpty());
    EXPECT_EQ(picker.failure(), entry.failure);
    EXPECT_EQ(messages.shown, entry.failure.isEmpty() ? QStringList{} : QStringList{s("ble_search_failed|") + off + s("|error")});
    // Searched again: the failure is forgotten until it comes again.
    central->failure.clear();
    picker.searchAgain();
    // This central never reports the end of a search. Without a failure the first search is
    // therefore still under way and asking again starts nothing, so the count stays 1. After a
    // failure the search is over and a second one starts, giving 2.
    EXPECT_EQ(central->starts, entry.failure.isEmpty() ? 1 : 2);
    EXPECT_TRUE(picker.failure().isEmpty());
    picker.cancel();
    ASSERT_TRUE(spinUntil([&] { return picking->done; }));
    EXPECT_EQ(picking->error, nullptr);
  }
}

TEST_F(PickerTest, ThePickerHoldsReconnectionOffWhileItIsOpenAndSurvivesItsScreenGoing) {
  ConnectionNotifier& notifier = container().connectionNotifier();
  // The scan never ends while its screen goes.
  sim_.holdRequests(s("scan"), true);
  // Held by a pointer so that it can be destroyed in the middle of show(), as happens when its
  // screen goes.
  auto dialog = std::make_unique<DeviceScanDialog>();
  const auto picking = launch(DeviceScanDialog::show(QPointer<BleProviderContainer>(&container()),
                                                     QPointer<DeviceScanDialog>(dialog.get())));
  // A held count of 1 means that the scan request has reached the simulator and waits there, so
  // the dialog is destroyed during a search and not before it.
  ASSERT_TRUE(spinUntil([&] { return dialog->shown() && sim_.heldCount() == 1; }));
  EXPECT_TRUE(dialog->searching());
  EXPECT_TRUE(notifier.isAutoReconnectSuppressed());
  // show() holds the dialog by QPointer, which turns null here. The call has to notice that, end
  // without an error and still release its hold on reconnection.
  dialog.reset();
  ASSERT_TRUE(spinUntil([&] { return picking->done; }));
  EXPECT_EQ(picking->error, nullptr);
  EXPECT_FALSE(notifier.isAutoReconnectSuppressed());
  EXPECT_EQ(sim_.connectAttempts(), 0);
  // The scan's late end reaches nothing.
  sim_.holdRequests(s("scan"), false);
  sim_.releaseHeld();
  // Gives the released answer time to pass through the event loop. Code that still used the
  // destroyed dialog would run here.
  spinFor(100);
}

// The bonded reader, connected by the start-up's reconnect, goes away; Find Reader is tapped
// while it is away and picks nothing; the reader comes back and is reconnected by itself, on the
// lost link's schedule, as it would have been without the search.
class ReaderAwayDuringFindReaderTest : public SimReaderTest {};

TEST_F(ReaderAwayDuringFindReaderTest, AReaderLostBeforeASearchThatPickedNothingComesBackByItself) {
  const struct {
    const char* what;
    // The simulator stopped (its adapter gone with it), or only the link dropped.
    bool stopped;
  } table[] = {
      {"the reader and its adapter gone: the search fails", true},
      {"the link lost: the picker lists the reader and is cancelled", false},
  };
  ConnectionNotifier& notifier = container().connectionNotifier();
  ASSERT_TRUE(spinUntil([&] { return notifier.bleAvailable(); }));
  // The first reconnect waits on the test's clock. The event loop gets a short turn so that this
  // wait is in place before the clock is moved; time passed before it began would not count
  // towards it.
  spinFor(10);
  clock_->advance(ConnectionNotifier::kReconnectPauseMs);
  ASSERT_TRUE(spinUntil([&] { return notifier.isConnected(); }));
  DashboardState dashboard;
  Messages messages(dashboard);
  dashboard.setContainer(&container());
  DeviceScanDialog& picker = *dashboard.picker();
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.what);
    messages.shown.clear();
    // Read while the simulator is still running, because the restart below must use the same port
    // for the container's central to find it again.
    const quint16 port = sim_.port();
    if (entry.stopped) {
      sim_.stop();
    } else {
      sim_.dropLink();
    }
    ASSERT_TRUE(spinUntil([&] { return !notifier.isConnected(); }));
    // The loss alone schedules a retry. This is the state that the search must not destroy.
    ASSERT_TRUE(notifier.retryScheduled());

    dashboard.findReader();
    if (entry.stopped) {
      ASSERT_TRUE(spinUntil([&] { return !messages.shown.isEmpty(); }));
      EXPECT_TRUE(messages.shown.front().startsWith(s("ble_search_failed|"))) << messages.shown.front().toStdString();
      EXPECT_FALSE(picker.shown());
    } else {
      ASSERT_TRUE(spinUntil([&] { return picker.shown() && !picker.searching(); }));
      EXPECT_EQ(picker.readers().value(0).id, sim_.options().mac);
      EXPECT_TRUE(notifier.isAutoReconnectSuppressed());
      // An open picker takes the pending retry away, so what follows its end has to schedule a new
      // one; merely lifting the hold would leave the reader disconnected.
      EXPECT_FALSE(notifier.retryScheduled());
      picker.cancel();
      ASSERT_TRUE(spinUntil([&] { return !picker.shown(); }));
    }
    ASSERT_TRUE(spinUntil([&] { return !notifier.isAutoReconnectSuppressed(); }));
    // Lets whatever follows the released hold run, so that the checks below see the schedule it
    // leaves.
    spinFor(20);

    const int attempts = sim_.connectAttempts();
    if (entry.stopped) {
      // Still away for the first try; back before the second.
      ASSERT_TRUE(notifier.retryScheduled());
      // Moves the clock by exactly the wait that is due first, so one try runs. It finds no
      // simulator and fails, and the next try has to be scheduled from there.
      clock_->advance(clock_->pendingDelays().front());
      spinFor(50);
      EXPECT_FALSE(notifier.isConnected());
      readerOptions_.port = port;
      ASSERT_TRUE(sim_.start(readerOptions_));
    }
    // The schedule's first two tries come within 2.5 seconds each.
    qint64 waited = 0;
    // Each turn lets one try happen: check that it is scheduled, jump to it, then wait for its
    // result. Two tries without a connection end the loop, and the check after it fails with the
    // status and the time waited.
    for (int tries = 0; tries < 2 && !notifier.isConnected(); ++tries) {
      ASSERT_TRUE(notifier.retryScheduled()) << "after " << tries << " tries";
      const qint64 wait = clock_->pendingDelays().front();
      EXPECT_LE(wait, 2500);
      clock_->advance(wait);
      waited += wait;
      // A try is over when it has connected, or when it has failed and the next one is scheduled.
      // Waiting only for a connection would use up the whole time limit after a failed first try.
      spinUntil([&] { return notifier.isConnected() || (!notifier.isConnecting() && notifier.retryScheduled()); });
    }
    EXPECT_TRUE(notifier.isConnected()) << notifier.connectionStatus().toStdString() << " after " << waited << " ms";
    EXPECT_EQ(notifier.connectionStatus(), s("Connected to TesselBLE Sim"));
    // Where only the link was dropped, the simulator ran on and its count must rise above the
    // figure taken before the tries. After a restart it is compared with 0.
    EXPECT_GT(sim_.connectAttempts(), entry.stopped ? 0 : attempts);
  }
}

TEST_F(ScreenStatesTest, TheDashboardWaitsOutARunningAttemptBeforeItOffersThePicker) {
  // Set before the attempt starts, so that the simulator keeps the connect request and the attempt
  // stays under way for as long as the test needs.
  sim_.holdRequests(s("connect"), true);
  ConnectionNotifier& notifier = container().connectionNotifier();
  const auto connecting = launch(notifier.connectToDevice(simReader()));
  // True without turning the event loop: the task runs up to its first wait inside launch(), and
  // by then the attempt is already marked.
  ASSERT_TRUE(notifier.isConnecting());
  DashboardState dashboard;
  dashboard.setContainer(&container());
  const auto deciding = launch(dashboard.showPickerIfNeeded());
  // It looks again every 300 ms while the attempt runs.
  clock_->advance(900);
  // The 900 ms allow for three looks, and each found the attempt still running. No scan may have
  // started either, since a search would compete with the connection being made.
  EXPECT_FALSE(deciding->done);
  EXPECT_FALSE(dashboard.picker()->shown());
  EXPECT_EQ(sim_.scans(), 0);
  sim_.releaseHeld();
  sim_.holdRequests(s("connect"), false);
  ASSERT_TRUE(spinUntil([&] { return connecting->done; }));
  ASSERT_TRUE(notifier.isConnected());
  // The decision is taken only at the next look, so the finished connection goes unnoticed until
  // the clock has moved another 300 ms.
  clock_->advance(300);
  ASSERT_TRUE(spinUntil([&] { return deciding->done; }));
  // Connected: no picker, and the battery bar has the reader's level.
  EXPECT_FALSE(dashboard.picker()->shown());
  EXPECT_EQ(sim_.scans(), 0);
  EXPECT_TRUE(spinUntil([&] { return dashboard.battery().value(s("known")).toBool(); }));
}

TEST_F(ScreenStatesTest, APingFailureShowsTheMessageAndFetchesNothing) {
  ASSERT_TRUE(connectByHand());
  // The simulator answers 0x02, the first request of the pass, with a failing status.
  sim_.setStatusFor(0x02, 0x05);
  DeviceSettingsPanelState panel;
  Messages messages(panel);
  panel.setContainer(&container());
  run(panel.fetchAll());
  EXPECT_EQ(messages.shown, QStringList{s("ble_settings_unsupported||error")});
  EXPECT_FALSE(panel.fetched());
  EXPECT_FALSE(panel.loading());
  // 0x01 is the request that follows 0x02 in a full pass and 0x62 is the last one. With neither
  // sent, the pass stopped at its first step.
  EXPECT_TRUE(sim_.framesWithOpcode(0x01).isEmpty());
  EXPECT_TRUE(sim_.framesWithOpcode(0x62).isEmpty());
}

TEST_F(ScreenStatesTest, TheFetchPassReadsEveryGroupInOrderAndAgainAfterAReconnection) {
  ASSERT_TRUE(connectByHand());
  DeviceSettingsPanelState panel;
  panel.setContainer(&container());
  run(panel.fetchAll());
  EXPECT_TRUE(panel.fetched());
  QList<int> reads;
  for (const auto& frame : sim_.frames()) reads << frame.opcode;
  // Frames with opcode 0x35 are left out of the comparison, so the list below fixes only the order
  // of the others.
  reads.removeIf([](int opcode) { return opcode == 0x35; });
  EXPECT_EQ(reads, (QList<int>{0x02, 0x01, 0x11, 0x32, 0x21, 0x41, 0x62}));
  EXPECT_TRUE(container().deviceName().hasValue());

  // Gone: everything forgotten; back: read again.
  sim_.dropLink();
  ASSERT_TRUE(spinUntil([&] { return !panel.isConnected(); }));
  // Both the panel's own mark and the values held in the container have to go. Otherwise the next
  // connection, perhaps to another reader, would show old values as its own.
  EXPECT_FALSE(panel.fetched());
  EXPECT_FALSE(container().deviceName().hasValue());
  ASSERT_TRUE(connectByHand());
  // The test does not call fetchAll() a second time; the panel starts this pass by itself when the
  // connection is back.
  ASSERT_TRUE(spinUntil([&] { return panel.fetched() && !panel.loading(); }));
  EXPECT_TRUE(container().deviceName().hasValue());
}

TEST_F(ScreenStatesTest, APassCutShortByADisconnectionLeavesTheNextConnectionToReadAgain) {
  ASSERT_TRUE(connectByHand());
  DeviceSettingsPanelState panel;
  panel.setContainer(&container());
  // The first two requests are answered and the third, 0x11, is not, which stops the pass in its
  // middle.
  sim_.setSilent(0x11, true);
  const auto pass = launch(panel.fetchAll());
  // The link is dropped only after the unanswered request has arrived, so the pass is certainly
  // waiting for its answer at that moment.
  ASSERT_TRUE(spinUntil([&] { return !sim_.framesWithOpcode(0x11).isEmpty(); }));
  sim_.dropLink();
  ASSERT_TRUE(spinUntil([&] { return !panel.isConnected(); }));
  // The rest of the pass fails on its way out.
  for (int i = 0; i < 8 && !pass->done; ++i) clock_->advance(SettingsService::kTimeoutMs);
  ASSERT_TRUE(spinUntil([&] { return pass->done; }));
  // A pass that ran to its end over a lost link must not count as fetched. If it did, the next
  // connection would find the panel up to date and read nothing.
  EXPECT_FALSE(panel.fetched());
  sim_.setSilent(0x11, false);
  const qsizetype namesBefore = sim_.framesWithOpcode(0x11).size();
  ASSERT_TRUE(connectByHand());
  ASSERT_TRUE(spinUntil([&] { return panel.fetched() && !panel.loading(); }));
  // The total includes the frames of the first connection, so only a rise proves that the group
  // was read again.
  EXPECT_GT(sim_.framesWithOpcode(0x11).size(), namesBefore);
}

TEST_F(ScreenStatesTest, CardsTakeTheReadersValuesAndSendThemBackUnchanged) {
  // 0x0A is 1010 in binary: bits 1 and 3 are set, which the card shows as led and serialEcho on,
  // with buzzer (bit 0) and vibrate (bit 2) off. A mix of set and clear bits shows up swapped
  // switches.
  sim_.settings().feedbackFlags = 0x0A;
  // 14400 baud; 900 s idle.
  sim_.settings().serial = QByteArray::fromHex("4038000008000100");
  // Both blocks begin with a little-endian number. 40 38 00 00 is 0x00003840 = 14400, and 84 03 is
  // 0x0384 = 900.
  sim_.settings().sleep = QByteArray::fromHex("8403000101");
  ASSERT_TRUE(connectByHand());
  DeviceSettingsPanelState panel;
  panel.setContainer(&container());
  run(panel.fetchAll());

  FeedbackCardState feedback;
  // Set before the card gets its container, to show that taking over the reader's flags leaves the
  // brightness alone. apply() then sends this 35.
  feedback.setProperty("brightness", 35.0);
  feedback.setContainer(&container());
  EXPECT_FALSE(feedback.property("buzzer").toBool());
  EXPECT_TRUE(feedback.property("led").toBool());
  EXPECT_FALSE(feedback.property("vibrate").toBool());
  EXPECT_TRUE(feedback.property("serialEcho").toBool());
  EXPECT_EQ(feedback.property("brightness").toDouble(), 35.0);
  Messages feedbackMessages(feedback);
  run(feedback.apply());
  // The four switches are packed back into the same byte, so applying a card nobody touched
  // changes no flag on the reader.
  EXPECT_EQ(sim_.settings().feedbackFlags, 0x0A);
  EXPECT_EQ(sim_.settings().brightness, 35);
  EXPECT_EQ(feedbackMessages.shown, QStringList{s("ble_feedback_applied|")});

  SleepCardState sleep;
  sleep.setContainer(&container());
  EXPECT_EQ(sleep.property("idleTimeout").toInt(), 900);
  run(sleep.apply());
  EXPECT_EQ(SleepConfig::fromBytes(sim_.settings().sleep).idleTimeoutSeconds, 900);

  SerialConfigCardState serial;
  serial.setContainer(&container());
  // The editor has to start from the reader's own rate even though 14400 is not a usual one.
  // Falling back to a listed rate would change the port's speed on a save that was meant to change
  // nothing.
  const QVariantMap values = serial.editorValues();
  EXPECT_EQ(values.value(s("baudRate")).toUInt(), 14400u);
  Messages serialMessages(serial);
  run(serial.save(SerialConfig{values.value(s("baudRate")).toUInt(), 8, 0, 1, 0}));
  EXPECT_EQ(SerialConfig::fromBytes(sim_.settings().serial).baudRate, 14400u);
  EXPECT_EQ(serialMessages.shown, QStringList{s("ble_serial_config_updated|")});
}

TEST_F(ScreenStatesTest, FailedWritesSayFailedWithTheReadersStatus) {
  ASSERT_TRUE(connectByHand());
  // Writes with opcode 0x40 are refused with status 3; the link itself stays up, so the message
  // comes from the reader's answer and not from a time-out.
  sim_.setStatusFor(0x40, 0x03);
  SleepCardState sleep;
  Messages messages(sleep);
  sleep.setContainer(&container());
  run(sleep.apply());
  ASSERT_EQ(messages.shown.size(), 1);
  EXPECT_TRUE(messages.shown.front().startsWith(s("ble_failed_with|"))) << messages.shown.front().toStdString();
  EXPECT_TRUE(messages.shown.front().contains(s("setSleep"))) << messages.shown.front().toStdString();
  EXPECT_TRUE(messages.shown.front().endsWith(s("|error")));
  // The busy mark is cleared on the failing path too; left set, the card would go on showing a
  // write under way.
  EXPECT_FALSE(sleep.applying());
}

TEST_F(ScreenStatesTest, LoadDefaultsReadsTheFiveGroupsAgainThenSaysSo) {
  ASSERT_TRUE(connectByHand());
  PersistenceCardState persistence;
  Messages messages(persistence);
  persistence.setContainer(&container());
  run(persistence.doAction(PersistenceCardState::Action::loadDefaults));
  EXPECT_EQ(sim_.framesWithOpcode(0xF1).size(), 1);
  // These are the reads of the full pass without its first two, 0x02 and 0x01. No panel exists in
  // this test, so the single frame of each comes from the action itself.
  for (const int read : {0x11, 0x32, 0x21, 0x41, 0x62}) EXPECT_EQ(sim_.framesWithOpcode(read).size(), 1) << read;
  EXPECT_TRUE(sim_.framesWithOpcode(0x01).isEmpty());
  EXPECT_EQ(messages.shown, QStringList{s("ble_defaults_loaded|")});
}

TEST_F(ScreenStatesTest, TheVersionQueryTakesALineOrWhatCameInThreeSecondsOrNothing) {
  ASSERT_TRUE(connectByHand());
  container().settingsService().start();
  DeviceInfoCardState info;
  info.setContainer(&container());
  // The simulated reader's serial port is looped back: its answer follows the echo of "v".
  struct Case {
    QByteArray answer;
    bool lineEnd;
    QString version;
  };
  // A line end in the received text finishes the query at once, and everything received by then is
  // kept, including what follows the line end. Without one the query waits out its time and takes
  // what has come. Blanks are trimmed at the ends only: " FW 2.4 " after the echoed "v" becomes "v
  // FW 2.4".
  const Case cases[] = {{"  FW 2.4.1\r\nrest", true, s("v  FW 2.4.1\r\nrest")}, {" FW 2.4 ", false, s("v FW 2.4")}};
  for (const Case& c : cases) {
    const auto query = launch(info.queryReaderVersion());
    // The pointer difference is the row's index, so row 0 waits for one frame and row 1 for two.
    // The answer is sent only after the query's own frame has arrived, which keeps it behind the
    // echo.
    ASSERT_TRUE(spinUntil([&] { return sim_.framesWithOpcode(0x60).size() == qsizetype(&c - cases) + 1; }));
    ASSERT_TRUE(info.querying());
    sim_.sendSerialText(c.answer);
    if (!c.lineEnd) {
      // Real time lets the text arrive, but the query is timed by the test's clock and so must
      // still be open. Only the advance below ends it.
      spinFor(100);
      EXPECT_FALSE(query->done);
      clock_->advance(DeviceInfoCardState::kVersionWaitMs);
    }
    ASSERT_TRUE(spinUntil([&] { return query->done; }));
    EXPECT_FALSE(info.querying());
    EXPECT_TRUE(info.hasVersion());
    EXPECT_EQ(info.versionText(), c.version);
  }
  // A reader that says nothing: after 3 seconds no version, and Query is offered again.
  sim_.setSerialLoopback(false);
  // With the loop-back off not even the echoed "v" comes in, so nothing at all is received. The
  // version found by the last query must not survive this one.
  const auto silent = launch(info.queryReaderVersion());
  ASSERT_TRUE(spinUntil([&] { return sim_.framesWithOpcode(0x60).size() == 3; }));
  spinFor(100);
  EXPECT_FALSE(silent->done);
  clock_->advance(DeviceInfoCardState::kVersionWaitMs);
  ASSERT_TRUE(spinUntil([&] { return silent->done; }));
  EXPECT_FALSE(info.hasVersion());
  EXPECT_FALSE(info.querying());
  // A reader that does not acknowledge the send: the same, after the send's time-out.
  sim_.setSilent(0x60, true);
  const auto unanswered = launch(info.queryReaderVersion());
  ASSERT_TRUE(spinUntil([&] { return sim_.framesWithOpcode(0x60).size() == 4; }));
  clock_->advance(SettingsService::kTimeoutMs);
  ASSERT_TRUE(spinUntil([&] { return unanswered->done; }));
  EXPECT_FALSE(info.hasVersion());
  EXPECT_FALSE(info.querying());
}

TEST_F(ScreenStatesTest, TheTerminalSendsTextOrHexAndRefusesAnOddHexLength) {
  ReaderTabState reader;
  Messages messages(reader);
  reader.setContainer(&container());
  run(reader.sendSerial());
  EXPECT_EQ(messages.shown, QStringList{s("ble_not_connected||error")});
  ASSERT_TRUE(connectByHand());
  run(reader.sendSerial());
  ASSERT_EQ(sim_.framesWithOpcode(0x60).size(), 1);
  // Text mode sends the command as it stands, with no line end added. "?" is what a new state
  // holds before a command has been set.
  EXPECT_EQ(sim_.framesWithOpcode(0x60).front().data, QByteArray("?"));
  reader.setTextMode(false);
  reader.setCommand(s("3f 0A"));
  run(reader.sendSerial());
  ASSERT_EQ(sim_.framesWithOpcode(0x60).size(), 2);
  // Two bytes and not five characters: in hex mode the text is parsed before it is sent.
  EXPECT_EQ(sim_.framesWithOpcode(0x60).back().data, QByteArray("\x3F\x0A"));
  reader.setCommand(s("ABC"));
  run(reader.sendSerial());
  EXPECT_EQ(messages.shown.back(), s("ble_serial_tx_failed|Odd number of hex digits|error"));
  // Still two frames. The text is parsed before anything goes out, so a bad one sends no part of
  // itself.
  EXPECT_EQ(sim_.framesWithOpcode(0x60).size(), 2);
  EXPECT_FALSE(reader.sending());
}

TEST_F(ScreenStatesTest, TheMonitorListsBadgesAndSerialTextAndExportsForItsOwnerOnly) {
  ASSERT_TRUE(connectByHand());
  QTemporaryDir documents;
  // The folder is set through a static function and so applies to the whole process. It has to be
  // reset before the test ends, or later tests would write into a directory that is gone.
  DataMonitorState::setDocumentsFolderForTests(documents.path());
  DataMonitorState monitor;
  Messages messages(monitor);
  // The monitor alone: what the reader's serial port says shows without a command sent first.
  monitor.setContainer(&container());
  sim_.sendTag(s("0A1B2C"));
  sim_.sendSerialText("hello\r\n");
  ASSERT_TRUE(spinUntil([&] { return monitor.count() == 2; }));
  EXPECT_EQ(monitor.entries().front().source, BadgeSource::scan);
  EXPECT_EQ(monitor.entries().back().text, s("hello"));

  // Exported 250 microseconds into a millisecond: the time is read to the microsecond.
  clock_->advanceUs(1000 - clock_->nowUs() % 1000 + 250);
  // The step goes to the next full millisecond and 250 further. From a remainder of 400, for
  // example, it is 600 + 250 = 850, which ends at 1250 and leaves 250.
  ASSERT_EQ(clock_->nowUs() % 1000, 250);
  // The test's clock stands still between calls, so the export reads the same instant and the file
  // name can be worked out here.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock_->nowMs());
  const QString written = monitor.saveToFile();
  // Reset before the first assertion that can leave the test, so that a failure does not pass the
  // folder on to the tests after it.
  DataMonitorState::setDocumentsFolderForTests({});
  const QString expected = documents.path() + s("/CRVBLE/reader/") + DataMonitorState::exportFileName(now);
  ASSERT_EQ(written, expected);
  QFile file(written);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString exported = QString::fromUtf8(file.readAll());
  EXPECT_EQ(exported, DataMonitorState::exportText(monitor.entries(), now, 250));
  EXPECT_EQ(exported.section(u'\n', 1, 1), s("Exported: ") + now.toString(s("yyyy-MM-dd HH:mm:ss.zzz")) + s("250"));
  // The export holds badge numbers, so neither the group nor others may have any right to the
  // file.
  EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
  EXPECT_EQ(messages.shown, QStringList{s("ble_saved_to|") + DataMonitorState::exportFileName(now)});

  // An export that cannot be written says so; the entries stay.
  QFile blocker(documents.path() + s("/blocked"));
  // An ordinary file takes the place of the documents folder. No directory can be made below a
  // file, so the export fails whatever rights the user running the test has.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  DataMonitorState::setDocumentsFolderForTests(blocker.fileName());
  // An empty path is how a failed export is told to the caller; the reason goes out as a message.
  EXPECT_TRUE(monitor.saveToFile().isEmpty());
  DataMonitorState::setDocumentsFolderForTests({});
  EXPECT_TRUE(messages.shown.back().startsWith(s("ble_export_failed|")));
  EXPECT_EQ(monitor.count(), 2);
  monitor.clearHistory();
  EXPECT_EQ(monitor.count(), 0);
  EXPECT_EQ(messages.shown.back(), s("ble_output_cleared|"));
}

TEST_F(ScreenStatesTest, AFirmwareImageIsUploadedWithProgressAndAbortReallyStopsTheNext) {
  ASSERT_TRUE(connectByHand());
  QTemporaryDir folder;
  const QString path = folder.filePath(s("reader.bin"));
  QFile image(path);
  ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  QByteArray bytes;
  // The value grows by 7 and wraps at 256, going through all 256 byte values before it repeats. A
  // lost or shifted stretch of the image therefore shows when it is compared.
  for (int n = 0; n < 4000; ++n) bytes.append(char(n * 7));
  image.write(bytes);
  // Closing writes out what is still buffered, so the upload below reads the complete file.
  image.close();

  FirmwareTabState firmware;
  Messages messages(firmware);
  firmware.setContainer(&container());
  QList<double> progress;
  // Collects the progress of both uploads in one list, which is never cleared.
  QObject::connect(&container().fileTransferNotifier(), &FileTransferNotifier::stateChanged,
                   [&] { progress << container().fileTransferNotifier().progress(); });
  // Given as a file URL here and as a plain path in the second upload; both forms have to be
  // accepted.
  run(firmware.programReader(QUrl::fromLocalFile(path).toString()));
  EXPECT_EQ(sim_.firmware(), bytes);
  EXPECT_EQ(messages.shown, QStringList{s("ble_programmed|")});
  EXPECT_GT(progress.size(), 3);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(firmware.selectedFileName().isEmpty());

  // Held after its first chunks, then aborted: nothing more is sent, and its end is not reported.
  messages.shown.clear();
  sim_.holdRequests(s("write"), true);
  const auto upload = launch(firmware.programReader(path));
  // A held write shows that the transfer has really begun, so the abort meets an upload in
  // progress.
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() > 0; }));
  EXPECT_EQ(firmware.selectedFileName(), s("reader.bin"));
  firmware.abortProgramming();
  // The tab is free at once, while the upload's task still waits for the held write and ends only
  // after the release below.
  EXPECT_FALSE(firmware.programming());
  sim_.holdRequests(s("write"), false);
  sim_.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return upload->done && !container().fileTransferNotifier().isUploading(); }));
  // The abort is the only message. When the stopped task ends later, it must not add a success or
  // a failure of its own.
  EXPECT_EQ(messages.shown, QStringList{s("ble_programming_aborted|")});
  EXPECT_EQ(container().fileTransferNotifier().statusArgument(), s("Upload aborted"));
  // The first upload left 1.0 at the end of this list. A last value below 0.5 therefore comes from
  // the second one, which stopped before it was half done.
  EXPECT_LT(progress.back(), 0.5);
}

}  // namespace
}  // namespace corvitag
