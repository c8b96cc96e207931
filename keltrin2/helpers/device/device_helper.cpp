#include "keltrin2/helpers/device/device_helper.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSysInfo>

#include <exception>
#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/helpers/network/network_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcDevice, "keltrin.device")

constexpr int kGuidDigits = 16;

// The leading "major.minor.build" numbers of a kernel version such as "6.1.0-18-amd64" (on
// Windows the kernel version is the system's own "10.0.22631").
void readKernelVersion(SystemFacts& facts) {
  static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
  const QRegularExpressionMatch match = numbers.match(QSysInfo::kernelVersion());
  if (!match.hasMatch()) return;
  facts.majorVersion = match.captured(1).toLongLong();
  facts.minorVersion = match.captured(2).toLongLong();
  facts.buildNumber = match.captured(3).toLongLong();
}

QString readTrimmedFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

}  // namespace

DeviceHelper& DeviceHelper::instance() {
  static DeviceHelper helper;
  return helper;
}

void DeviceHelper::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

void DeviceHelper::reset() {
  collaborators_ = {};
  loaded_ = false;
  facts_ = {};
}

SystemFacts DeviceHelper::desktopSystemFacts(const QString& firmwareFolder) {
  SystemFacts facts;
  facts.hostName = QSysInfo::machineHostName();
  // The host's device-id plugin keeps an identifier even on machines that have none of their
  // own; without an engine (a tool, a test) the system's identifier is the one there is.
  const auto identifier = PlatformPlugins::get<vane::DeviceIdentifier>();
  facts.deviceId = identifier ? identifier->deviceId() : QString::fromLatin1(QSysInfo::machineUniqueId());
  facts.productName = QSysInfo::prettyProductName();
  // Linux keeps no registered owner; the maker the firmware names is the machine's nearest
  // equivalent, and like the owner it does not change from one run to the next.
  facts.registeredOwner = readTrimmedFile(firmwareFolder + s("/sys_vendor"));
  facts.displayVersion = QSysInfo::productVersion();
  readKernelVersion(facts);
  return facts;
}

PackageFacts DeviceHelper::buildPackageFacts() {
  return {s(KELTRIN_APP_VERSION), s(KELTRIN_APP_BUILD_NUMBER), s(KELTRIN_APP_PACKAGE)};
}

QString DeviceHelper::computeGuid(const QString& hostName, const QString& fingerprint, const QString& deviceModel,
                                  const QString& manufacturer) {
  // A cryptographic digest rather than a hash table's hash: those are seeded afresh in every
  // process, and the server knows the reader by this value for good.
  const QString facts = hostName + QLatin1Char('-') + fingerprint + QLatin1Char('-') + deviceModel +
                        QLatin1Char('-') + manufacturer;
  const QByteArray digest = QCryptographicHash::hash(facts.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex().left(kGuidDigits));
}

void DeviceHelper::load() {
  if (loaded_) return;
  const SystemFacts system = collaborators_.systemFacts ? collaborators_.systemFacts() : desktopSystemFacts();
  const PackageFacts package = collaborators_.packageFacts ? collaborators_.packageFacts() : buildPackageFacts();

  Facts facts;
  facts.fingerprint = system.deviceId;
  facts.buildNumber = system.displayVersion;
  facts.deviceModel = system.productName;
  facts.brand = s("PC");
  facts.product = system.productName;
  facts.manufacturer = system.registeredOwner;
  facts.versionRelease = QString::number(system.majorVersion) + QLatin1Char('.') +
                         QString::number(system.minorVersion) + QLatin1Char('.') + QString::number(system.buildNumber);
  facts.versionSdkNumber = QString::number(system.buildNumber);
  facts.timeZone = Clock::now().timeZoneAbbreviation();

  facts.appBuildNumber = package.buildNumber;
  facts.packageName = package.packageName;
  // Without a build number the version stands alone rather than ending in a point.
  facts.appVersion =
      package.buildNumber.isEmpty() ? package.version : package.version + QLatin1Char('.') + package.buildNumber;

  if (system.hostName.isEmpty() || system.deviceId.isEmpty()) {
    // A GUID from fewer facts could name two machines alike; none is better than a shared one.
    qCWarning(lcDevice).noquote() << s("DeviceHelper: no device GUID, the machine gives no host name or identifier");
  } else {
    facts.guid = computeGuid(system.hostName, facts.fingerprint, facts.deviceModel, facts.manufacturer);
  }

  readAddresses(facts);
  facts_ = std::move(facts);
  loaded_ = true;
}

void DeviceHelper::readAddresses(Facts& facts) {
  try {
    const QList<NetworkInterfaceEntry> interfaces = NetworkHelper::instance().listInterfaces();
    for (const NetworkInterfaceEntry& interface : interfaces) {
      for (const QHostAddress& address : interface.addresses) {
        if (address.isLoopback() || address.isLinkLocal()) continue;
        const auto protocol = address.protocol();
        if (facts.ipV4.isEmpty() && protocol == QAbstractSocket::IPv4Protocol) facts.ipV4 = address.toString();
        if (facts.ipV6.isEmpty() && protocol == QAbstractSocket::IPv6Protocol) facts.ipV6 = address.toString();
      }
    }
  } catch (const std::exception& error) {
    facts.ipV4.clear();
    facts.ipV6.clear();
    qCWarning(lcDevice).noquote() << s("GetIPAddresses: ") + QString::fromUtf8(error.what());
  }
}

QString DeviceHelper::fullAppVersion() const {
  const QString version = facts_.appVersion.trimmed();
  const QString build = facts_.appBuildNumber.trimmed();
  if (version.isEmpty() || build.isEmpty() || version.endsWith(QLatin1Char('.') + build)) return version;
  return version + QLatin1Char('.') + build;
}

QString DeviceHelper::generateDeviceInfoString() const {
  const std::pair<const char*, const QString*> lines[] = {
      {"DEVICE.ID", &facts_.guid},
      {"APP.VERSION", &facts_.appVersion},
      {"APP.BUILD", &facts_.appBuildNumber},
      {"TIMEZONE", &facts_.timeZone},
      {"VERSION.RELEASE", &facts_.versionRelease},
      {"VERSION.SDK.NUMBER", &facts_.versionSdkNumber},
      {"BRAND", &facts_.brand},
      {"CPU_ABI", &facts_.cpuAbi},
      {"DISPLAY", &facts_.buildNumber},
      {"FINGERPRINT", &facts_.fingerprint},
      {"HARDWARE", &facts_.brand},
      {"MANUFACTURER", &facts_.manufacturer},
      {"MODEL", &facts_.deviceModel},
      {"PRODUCT", &facts_.product},
  };
  QString block;
  for (const auto& [label, value] : lines) block += s(label) + s(" : ") + *value + QLatin1Char('\n');
  return block + s("SERIAL : unknown\n");
}

}  // namespace ktr
