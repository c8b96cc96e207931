#pragma once

#include <QString>

#include <functional>

namespace ktr {

// What the operating system tells about the machine.
struct SystemFacts {
  QString hostName;
  QString deviceId;  // the system's identifier of the machine; empty when it has none
  QString productName;
  QString registeredOwner;
  QString displayVersion;
  qint64 majorVersion = 0;
  qint64 minorVersion = 0;
  qint64 buildNumber = 0;
};

// What the application's package tells about itself.
struct PackageFacts {
  QString version;
  QString buildNumber;
  QString packageName;
};

// Facts about the device and the application, read once per process by load() and kept until
// the process ends: the log's device block, the reader-setup and device-management requests,
// the WebSocket device frame and the error reports read them here. Every getter gives the empty
// text until load() has completed. One process-wide instance; UI thread only.
class DeviceHelper {
 public:
  struct Collaborators {
    std::function<SystemFacts()> systemFacts;    // empty: this machine's (desktopSystemFacts)
    std::function<PackageFacts()> packageFacts;  // empty: this build's (buildPackageFacts)
  };

  static DeviceHelper& instance();
  void setCollaborators(Collaborators collaborators);
  // Not loaded, with this machine's and this build's facts, as in a new process.
  void reset();

  // Reads the facts, once: later calls return at once, so the addresses and the time zone stay
  // those of the first load. A failure to read the system's facts reaches the caller and leaves
  // the helper unloaded; a failure to list the network interfaces only leaves the addresses
  // empty.
  void load();
  bool isLoaded() const { return loaded_; }

  // The reader's identity towards the server, registered at setup: the first 16 hexadecimal
  // digits of the SHA-256 of the host name, the fingerprint, the model and the manufacturer,
  // joined by "-". The same machine gives the same GUID in every run of every build. Empty when
  // the machine has no identifier to make it from.
  const QString& guid() const { return facts_.guid; }
  const QString& fingerprint() const { return facts_.fingerprint; }
  // The version, a point and the build number.
  const QString& appVersion() const { return facts_.appVersion; }
  const QString& appBuildNumber() const { return facts_.appBuildNumber; }
  // The operating system's display version.
  const QString& buildNumber() const { return facts_.buildNumber; }
  const QString& deviceModel() const { return facts_.deviceModel; }
  const QString& brand() const { return facts_.brand; }
  const QString& cpuAbi() const { return facts_.cpuAbi; }
  const QString& product() const { return facts_.product; }
  const QString& manufacturer() const { return facts_.manufacturer; }
  // The operating system's major, minor and build numbers joined by points.
  const QString& versionRelease() const { return facts_.versionRelease; }
  const QString& versionSdkNumber() const { return facts_.versionSdkNumber; }
  const QString& timeZone() const { return facts_.timeZone; }
  // The first IPv4 and IPv6 addresses that are neither loopback nor link-local.
  const QString& ipV4() const { return facts_.ipV4; }
  const QString& ipV6() const { return facts_.ipV6; }
  const QString& packageName() const { return facts_.packageName; }

  // The version with its build number once: the trimmed version, a point and the trimmed build
  // number, or the version alone when either is empty or it already ends with that build.
  QString fullAppVersion() const;

  // The device block at the head of the diagnostic log: fifteen "LABEL : value" lines.
  QString generateDeviceInfoString() const;

  static QString computeGuid(const QString& hostName, const QString& fingerprint, const QString& deviceModel,
                             const QString& manufacturer);
  // This machine's facts; its maker is the system vendor its firmware names in `firmwareFolder`
  // (the kernel's DMI folder; empty where the machine has none).
  static SystemFacts desktopSystemFacts(const QString& firmwareFolder = QStringLiteral("/sys/class/dmi/id"));
  static PackageFacts buildPackageFacts();

  DeviceHelper(const DeviceHelper&) = delete;
  DeviceHelper& operator=(const DeviceHelper&) = delete;

 private:
  DeviceHelper() = default;

  // What load() fills, in the order the getters list it.
  struct Facts {
    QString guid;
    QString fingerprint;
    QString appVersion;
    QString appBuildNumber;
    QString buildNumber;
    QString deviceModel;
    QString brand;
    QString cpuAbi;
    QString product;
    QString manufacturer;
    QString versionRelease;
    QString versionSdkNumber;
    QString timeZone;
    QString ipV4;
    QString ipV6;
    QString packageName;
  };

  // The first IPv4 and IPv6 address of the interfaces that is neither loopback nor link-local.
  static void readAddresses(Facts& facts);

  Collaborators collaborators_;
  bool loaded_ = false;
  Facts facts_;
};

}  // namespace ktr
