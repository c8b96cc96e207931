#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

// The reader's settings as they travel in settings frames: exact byte layouts, multi-byte
// integers little-endian. Immutable values.
namespace corvitag {

// Data too short for its record.
class SettingsFormatError : public std::runtime_error {
 public:
  explicit SettingsFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The reader's serial port, 8 bytes: baud (4), data bits, parity (0 none, 1 odd, 2 even), stop
// bits, flow control (0 none, 1 RTS/CTS).
struct SerialConfig {
  Q_GADGET
  Q_PROPERTY(uint baudRate MEMBER baudRate)
  Q_PROPERTY(int dataBits MEMBER dataBits)
  Q_PROPERTY(int parity MEMBER parity)
  Q_PROPERTY(int stopBits MEMBER stopBits)
  Q_PROPERTY(int flowControl MEMBER flowControl)
  Q_PROPERTY(QString parityKey READ parityKey)
  Q_PROPERTY(QString flowControlKey READ flowControlKey)

 public:
  quint32 baudRate = 0;
  int dataBits = 0;
  int parity = 0;
  int stopBits = 0;
  int flowControl = 0;

  static SerialConfig fromBytes(QByteArrayView bytes);
  QByteArray toBytes() const;
  // "None", "Odd", "Even", else "Unknown"; by key for the screens.
  QString parityName() const;
  QString parityKey() const;
  // "None", "RTS/CTS", else "Unknown"; by key for the screens.
  QString flowControlName() const;
  QString flowControlKey() const;
  // "SerialConfig(9600/8N1, flow=None)"
  QString toString() const;
  friend bool operator==(const SerialConfig&, const SerialConfig&) = default;
};
size_t qHash(const SerialConfig& config, size_t seed = 0);

// The reader's power saving, 5 bytes: idle time-out in seconds (2), deep sleep, wake on button,
// wake on BLE.
struct SleepConfig {
  Q_GADGET
  Q_PROPERTY(int idleTimeoutSeconds MEMBER idleTimeoutSeconds)
  Q_PROPERTY(bool deepSleep MEMBER deepSleep)
  Q_PROPERTY(bool wakeOnButton MEMBER wakeOnButton)
  Q_PROPERTY(bool wakeOnBle MEMBER wakeOnBle)

 public:
  int idleTimeoutSeconds = 0;
  bool deepSleep = false;
  bool wakeOnButton = false;
  bool wakeOnBle = false;

  static SleepConfig fromBytes(QByteArrayView bytes);
  QByteArray toBytes() const;
  // "SleepConfig(idle=300s, deep=true, btn=false, ble=true)"
  QString toString() const;
  friend bool operator==(const SleepConfig&, const SleepConfig&) = default;
};
size_t qHash(const SleepConfig& config, size_t seed = 0);

// The reader's sixteen colour slots.
enum class ColorSlotId {
  gatt = 0,
  bleKeyboard = 1,
  usbKeyboard = 2,
  batteryLow = 3,
  batteryMed = 4,
  batteryHigh = 5,
  dataTx = 6,
  error = 7,
  success = 8,
  custom1 = 9,
  custom2 = 10,
  custom3 = 11,
  custom4 = 12,
  custom5 = 13,
  custom6 = 14,
  custom7 = 15,
};

namespace color_slot_id {
std::optional<ColorSlotId> fromId(int code);
// "GATT mode"; by key for the screens.
QString label(ColorSlotId id);
QString labelKey(ColorSlotId id);
// "ColorSlotId.gatt"
QString toString(ColorSlotId id);
}  // namespace color_slot_id

// One colour of the reader's indicator, 4 bytes: slot, red, green, blue.
struct ColorSlot {
  Q_GADGET
  Q_PROPERTY(int slotId MEMBER slotId)
  Q_PROPERTY(int red MEMBER red)
  Q_PROPERTY(int green MEMBER green)
  Q_PROPERTY(int blue MEMBER blue)
  Q_PROPERTY(QString hexColor READ hexColor)

 public:
  int slotId = 0;
  int red = 0;
  int green = 0;
  int blue = 0;

  // The 4 bytes at `offset`.
  static ColorSlot fromBytes(QByteArrayView bytes, qsizetype offset = 0);
  QByteArray toBytes() const;
  // "#FF8000"
  QString hexColor() const;
  // "ColorSlot(3: #FF8000)"
  QString toString() const;
  friend bool operator==(const ColorSlot&, const ColorSlot&) = default;
};
size_t qHash(const ColorSlot& slot, size_t seed = 0);

// Every slot the reader answered, in its order.
struct ColorPalette {
  Q_GADGET
  Q_PROPERTY(QList<corvitag::ColorSlot> slotList MEMBER slotList)

 public:
  // (Not "slots": Qt's keyword in code built without QT_NO_KEYWORDS.)
  QList<ColorSlot> slotList;

  // A slot every 4 bytes while 4 remain; 1 to 3 bytes left over are ignored.
  static ColorPalette fromBytes(QByteArrayView bytes);
  // The first slot of that identifier.
  std::optional<ColorSlot> operator[](ColorSlotId id) const;
  // "ColorPalette(16 slots)"
  QString toString() const;
  friend bool operator==(const ColorPalette&, const ColorPalette&) = default;
};

// Capability bits of DeviceInfo.
namespace device_capability {
constexpr int kFragmentation = 0x01;
constexpr int kCrc = 0x02;
constexpr int kSerial = 0x04;
constexpr int kColor = 0x08;
constexpr int kSleep = 0x10;
constexpr int kNvs = 0x20;
}  // namespace device_capability

// The reader's identity, at least 10 bytes: hardware version (3), firmware version (3),
// capability bits (2), largest MTU (2), then optionally a name's length and the name.
struct DeviceInfo {
  Q_GADGET
  Q_PROPERTY(QString hardwareVersion READ hardwareVersion)
  Q_PROPERTY(QString firmwareVersion READ firmwareVersion)
  Q_PROPERTY(int capabilities MEMBER capabilities)
  Q_PROPERTY(int maxMtu MEMBER maxMtu)
  Q_PROPERTY(QString name MEMBER name)

 public:
  int hwMajor = 0;
  int hwMinor = 0;
  int hwPatch = 0;
  int fwMajor = 0;
  int fwMinor = 0;
  int fwPatch = 0;
  int capabilities = 0;
  int maxMtu = 0;
  QString name;

  static DeviceInfo fromBytes(QByteArrayView bytes);
  // "1.4.2"
  QString hardwareVersion() const;
  QString firmwareVersion() const;
  // "DeviceInfo(hw=1.2.3, fw=4.5.6, mtu=247, caps=0x3f, name=\"Reader\")"
  QString toString() const;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The reader's name as it sends it: UTF-8, which is how it is written to it; bytes that are not
// UTF-8 read one character per byte.
QString decodeReaderName(QByteArrayView bytes);

}  // namespace corvitag

Q_DECLARE_METATYPE(corvitag::SerialConfig)
Q_DECLARE_METATYPE(corvitag::SleepConfig)
Q_DECLARE_METATYPE(corvitag::ColorSlot)
Q_DECLARE_METATYPE(corvitag::ColorPalette)
Q_DECLARE_METATYPE(corvitag::DeviceInfo)
