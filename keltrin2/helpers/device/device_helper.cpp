#include "keltrin2/helpers/device/device_helper.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSysInfo>

#include <exception>
#include <utility>

#include "keltrin2/base/clock.h"
#include "keltrin2/helpers/network/network_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcDevice, "keltrin.device")

QString s(const char* text) { return QString::fromUtf8(text); }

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
  for (QString* field : {&guid_, &fingerprint_, &appVersion_, &appBuildNumber_, &buildNumber_, &deviceModel_, &brand_,
                         &cpuAbi_, &product_, &manufacturer_, &versionRelease_, &versionSdkNumber_, &timeZone_, &ipV4_,
                         &ipV6_, &packageName_}) {
    field->clear();
  }
}

SystemFacts DeviceHelper::desktopSystemFacts() {
  SystemFacts facts;
  facts.hostName = QSysInfo::machineHostName();
  // The host's device-id plugin keeps an identifier even on machines that have none of their
  // own; without an engine (a tool, a test) the system's identifier is the one there is.
  const auto identifier = PlatformPlugins::get<vane::DeviceIdentifier>();
  facts.deviceId = identifier ? identifier->deviceId() : QString::fromLatin1(QSysInfo::machineUniqueId());
  facts.productName = QSysInfo::prettyProductName();
  // Linux keeps no registered owner; the maker the firmware names is the machine's nearest
  // equivalent, and like the owner it does not change from one run to the next.
  facts.registeredOwner = readTrimmedFile(s("/sys/class/dmi/id/sys_vendor"));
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

  fingerprint_ = system.deviceId;
  buildNumber_ = system.displayVersion;
  deviceModel_ = system.productName;
  brand_ = s("PC");
  cpuAbi_.clear();
  product_ = system.productName;
  manufacturer_ = system.registeredOwner;
  versionRelease_ = QString::number(system.majorVersion) + QLatin1Char('.') + QString::number(system.minorVersion) +
                    QLatin1Char('.') + QString::number(system.buildNumber);
  versionSdkNumber_ = QString::number(system.buildNumber);
  timeZone_ = Clock::now().timeZoneAbbreviation();

  appBuildNumber_ = package.buildNumber;
  packageName_ = package.packageName;
  // Without a build number the version stands alone rather than ending in a point.
  appVersion_ = package.buildNumber.isEmpty() ? package.version : package.version + QLatin1Char('.') + package.buildNumber;

  if (system.hostName.isEmpty() || system.deviceId.isEmpty()) {
    // A GUID from fewer facts could name two machines alike; none is better than a shared one.
    guid_.clear();
    qCWarning(lcDevice).noquote() << s("DeviceHelper: no device GUID, the machine gives no host name or identifier");
  } else {
    guid_ = computeGuid(system.hostName, fingerprint_, deviceModel_, manufacturer_);
  }

  readAddresses();
  loaded_ = true;
}

void DeviceHelper::readAddresses() {
  ipV4_.clear();
  ipV6_.clear();
  try {
    const QList<NetworkInterfaceEntry> interfaces = NetworkHelper::instance().listInterfaces();
    for (const NetworkInterfaceEntry& interface : interfaces) {
      for (const QHostAddress& address : interface.addresses) {
        if (address.isLoopback() || address.isLinkLocal()) continue;
        if (ipV4_.isEmpty() && address.protocol() == QAbstractSocket::IPv4Protocol) ipV4_ = address.toString();
        if (ipV6_.isEmpty() && address.protocol() == QAbstractSocket::IPv6Protocol) ipV6_ = address.toString();
      }
    }
  } catch (const std::exception& error) {
    ipV4_.clear();
    ipV6_.clear();
    qCWarning(lcDevice).noquote() << s("GetIPAddresses: ") + QString::fromUtf8(error.what());
  }
}

QString DeviceHelper::fullAppVersion() const {
  const QString version = appVersion_.trimmed();
  const QString build = appBuildNumber_.trimmed();
  if (version.isEmpty() || build.isEmpty() || version.endsWith(QLatin1Char('.') + build)) return version;
  return version + QLatin1Char('.') + build;
}

QString DeviceHelper::generateDeviceInfoString() const {
  const std::pair<const char*, const QString*> lines[] = {
      {"DEVICE.ID", &guid_},           {"APP.VERSION", &appVersion_},    {"APP.BUILD", &appBuildNumber_},
      {"TIMEZONE", &timeZone_},        {"VERSION.RELEASE", &versionRelease_}, {"VERSION.SDK.NUMBER", &versionSdkNumber_},
      {"BRAND", &brand_},              {"CPU_ABI", &cpuAbi_},            {"DISPLAY", &buildNumber_},
      {"FINGERPRINT", &fingerprint_},  {"HARDWARE", &brand_},            {"MANUFACTURER", &manufacturer_},
      {"MODEL", &deviceModel_},        {"PRODUCT", &product_},
  };
  QString block;
  for (const auto& [label, value] : lines) block += s(label) + s(" : ") + *value + QLatin1Char('\n');
  return block + s("SERIAL : unknown\n");
}

}  // namespace ktr
