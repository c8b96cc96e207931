// The device facts: the GUID across processes, the fields a load fills, the log's device block
// and the addresses picked from a machine's interfaces.

#include <QDateTime>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>

#include "keltrin2/common/clock.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/helpers/network/network_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using ktr::s;

// The GUID pinned in the tests is made from the host name, device id, product name and registered
// owner below, so changing one of them changes it. The version fields do not enter the GUID.
SystemFacts gateFacts() {
  SystemFacts facts;
  facts.hostName = s("gate-7");
  facts.deviceId = s("4f1c2e9a8b7d6c5e4f3a2b1c0d9e8f7a");
  facts.productName = s("Windows 10 Pro");
  facts.registeredOwner = s("Quillbrook");
  facts.displayVersion = s("22H2");
  facts.majorVersion = 10;
  facts.minorVersion = 0;
  facts.buildNumber = 19045;
  return facts;
}

// The entries keep the order of the list, which matters because a load takes the first suitable
// address of each kind.
QList<NetworkInterfaceEntry> interfaces(std::initializer_list<std::pair<const char*, QStringList>> list) {
  QList<NetworkInterfaceEntry> entries;
  for (const auto& [name, addresses] : list) {
    NetworkInterfaceEntry entry{s(name), {}};
    for (const QString& address : addresses) entry.addresses << QHostAddress(address);
    entries << entry;
  }
  return entries;
}

// The GUID a fresh process prints for the given facts (this machine's without any).
QString guidOfAnotherProcess(const QStringList& facts = {}) {
  QProcess probe;
  probe.start(s(KELTRIN_DEVICE_GUID_PROBE_PATH), facts);
  // The wait also fails when the probe cannot be started or needs more than 30 seconds.
  // ADD_FAILURE does not end the test, so the caller carries on with an empty text.
  if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
    ADD_FAILURE() << "probe failed: " << probe.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

class FixedIdentifier : public vane::DeviceIdentifier {
 public:
  QString deviceId() override { return s("kept-by-the-host"); }
};

class DeviceHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  // The helper, the network lister, the plugin replacements and the clock are shared by the whole
  // process. Without the reset a load would return at once and keep the facts of an earlier test.
  static void resetAll() {
    DeviceHelper::instance().reset();
    NetworkHelper::instance().reset();
    PlatformPlugins::resetReplacements();
    Clock::setSource({});
  }

  // Does not reset the helper: a second call in one test needs reset() or a failed load before it,
  // or the new facts are ignored.
  static DeviceHelper& loadWith(const SystemFacts& system, const PackageFacts& package = {s("2.5.1"), s("77"),
                                                                                           s("com.quillbrook.keltrin")}) {
    DeviceHelper& helper = DeviceHelper::instance();
    // The lambdas hold copies, because the helper keeps them after the referenced arguments are
    // gone.
    helper.setCollaborators({[system] { return system; }, [package] { return package; }});
    helper.load();
    return helper;
  }
};

TEST_F(DeviceHelperTest, TheGuidIsTheSameInEveryProcessAndChangesWithAnyFact) {
  const SystemFacts facts = gateFacts();
  // The order is the one the probe expects: host name, fingerprint, model, manufacturer.
  const QStringList arguments{facts.hostName, facts.deviceId, facts.productName, facts.registeredOwner};
  // Pinned: a build that hashed differently would give every reader in the field a new identity.
  EXPECT_EQ(loadWith(facts).guid(), s("7f3bc9f450856419"));
  EXPECT_EQ(guidOfAnotherProcess(arguments), s("7f3bc9f450856419"));
  EXPECT_EQ(guidOfAnotherProcess(arguments), s("7f3bc9f450856419"));
  // Non-ASCII host names hash as UTF-8.
  EXPECT_EQ(DeviceHelper::computeGuid(s("pförtner"), facts.deviceId, facts.productName, facts.registeredOwner),
            s("9c3df6659cc73154"));

  const QString base = DeviceHelper::computeGuid(facts.hostName, facts.deviceId, facts.productName, facts.registeredOwner);
  for (int changed = 0; changed < 4; ++changed) {
    QStringList other = arguments;
    // Each round alters one fact and leaves the other three alone, for example "gate-7" becomes
    // "gate-7x", so every fact is shown to count by itself.
    other[changed] += s("x");
    EXPECT_NE(DeviceHelper::computeGuid(other[0], other[1], other[2], other[3]), base) << "fact " << changed;
  }
}

TEST_F(DeviceHelperTest, ThisMachinesGuidIsStableAcrossProcesses) {
  const QString first = guidOfAnotherProcess();
  // The pattern also rules out an empty GUID, which two runs could share and so pass the
  // comparison below. It therefore needs a machine that gives a host name and an identifier.
  EXPECT_TRUE(QRegularExpression(s("^[0-9a-f]{16}$")).match(first).hasMatch()) << first.toStdString();
  EXPECT_EQ(guidOfAnotherProcess(), first);
}

TEST_F(DeviceHelperTest, LoadFillsTheFactsOnceAndTheLogBlockShowsThem) {
  // The fixed UTC clock makes the TIMEZONE line of the block predictable.
  Clock::setSource([] { return QDateTime(QDate(2024, 1, 15), QTime(9, 30), QTimeZone::utc()); });
  NetworkHelper::instance().setInterfaceLister([] { return interfaces({{"eth0", {s("10.1.2.3")}}}); });
  DeviceHelper& helper = loadWith(gateFacts());

  EXPECT_TRUE(helper.isLoaded());
  EXPECT_EQ(helper.fingerprint(), s("4f1c2e9a8b7d6c5e4f3a2b1c0d9e8f7a"));
  EXPECT_EQ(helper.appVersion(), s("2.5.1.77"));
  EXPECT_EQ(helper.appBuildNumber(), s("77"));
  // Loaded as 2.5.1.77, the version does not get the build number a second time.
  EXPECT_EQ(helper.fullAppVersion(), s("2.5.1.77"));
  EXPECT_EQ(helper.versionRelease(), s("10.0.19045"));
  EXPECT_EQ(helper.versionSdkNumber(), s("19045"));
  EXPECT_EQ(helper.packageName(), s("com.quillbrook.keltrin"));
  EXPECT_EQ(helper.ipV4(), s("10.1.2.3"));

  // The block is compared as a whole, so the order of the lines counts. HARDWARE repeats the
  // brand, MODEL and PRODUCT both show the product name, and CPU_ABI stays empty because load()
  // does not fill it.
  EXPECT_EQ(helper.generateDeviceInfoString(),
            s("DEVICE.ID : 7f3bc9f450856419\n"
              "APP.VERSION : 2.5.1.77\n"
              "APP.BUILD : 77\n"
              "TIMEZONE : UTC\n"
              "VERSION.RELEASE : 10.0.19045\n"
              "VERSION.SDK.NUMBER : 19045\n"
              "BRAND : PC\n"
              "CPU_ABI : \n"
              "DISPLAY : 22H2\n"
              "FINGERPRINT : 4f1c2e9a8b7d6c5e4f3a2b1c0d9e8f7a\n"
              "HARDWARE : PC\n"
              "MANUFACTURER : Quillbrook\n"
              "MODEL : Windows 10 Pro\n"
              "PRODUCT : Windows 10 Pro\n"
              "SERIAL : unknown\n"));

  // A later load keeps what the first one read, the addresses and the time zone included.
  SystemFacts renamed = gateFacts();
  // Had the facts been read again, the new host name would give another GUID.
  renamed.hostName = s("gate-8");
  NetworkHelper::instance().setInterfaceLister([] { return interfaces({{"eth0", {s("10.9.9.9")}}}); });
  helper.setCollaborators({[renamed] { return renamed; }, {}});
  helper.load();
  EXPECT_EQ(helper.guid(), s("7f3bc9f450856419"));
  EXPECT_EQ(helper.ipV4(), s("10.1.2.3"));
}

TEST_F(DeviceHelperTest, FullAppVersionAddsTheBuildNumberOnlyWhereItIsMissing) {
  struct Case {
    const char* version;
    const char* build;
    const char* appVersion;
    const char* full;
  };
  // In the first case the loaded version already ends in ".77", so nothing is added. In the second
  // there is no build number, and the version stands without a closing point.
  for (const Case& c : {Case{"2.5.1", "77", "2.5.1.77", "2.5.1.77"}, Case{"2.5.1", "", "2.5.1", "2.5.1"}}) {
    // load() reads once per reset, so each case has to start from an unloaded helper.
    DeviceHelper::instance().reset();
    const DeviceHelper& helper = loadWith(gateFacts(), {s(c.version), s(c.build), s("p")});
    EXPECT_EQ(helper.appVersion(), s(c.appVersion)) << c.version << "/" << c.build;
    EXPECT_EQ(helper.fullAppVersion(), s(c.full)) << c.version << "/" << c.build;
  }
}

TEST_F(DeviceHelperTest, AddressesAreTheFirstOfEachKindThatIsNeitherLoopbackNorLinkLocal) {
  struct Case {
    const char* what;
    QList<NetworkInterfaceEntry> interfaces;
    const char* ipV4;
    const char* ipV6;
  };
  const QList<Case> cases = {
      {"an IPv6-only interface before an IPv4 one",
       interfaces({{"lo", {s("127.0.0.1"), s("::1")}},
                   {"eth0", {s("fe80::1"), s("2001:db8::5")}},
                   {"eth1", {s("169.254.10.1"), s("192.168.1.20"), s("10.0.0.1")}}}),
       "192.168.1.20", "2001:db8::5"},
      {"loopback only", interfaces({{"lo", {s("127.0.0.1"), s("::1")}}}), "", ""},
      {"no interfaces", {}, "", ""},
  };
  for (const Case& c : cases) {
    DeviceHelper::instance().reset();
    const QList<NetworkInterfaceEntry> listed = c.interfaces;
    NetworkHelper::instance().setInterfaceLister([listed] { return listed; });
    const DeviceHelper& helper = loadWith(gateFacts());
    EXPECT_EQ(helper.ipV4(), s(c.ipV4)) << c.what;
    EXPECT_EQ(helper.ipV6(), s(c.ipV6)) << c.what;
  }
}

TEST_F(DeviceHelperTest, AFailedInterfaceListingLeavesTheAddressesEmptyAndTheLoadComplete) {
  // The capture has to exist before the load, which is when the warning is written.
  keltrin::testing::LogCapture log(s("keltrin.device"));
  // The exception is caught while the addresses are read, so the other facts and the loaded flag
  // are still set.
  NetworkHelper::instance().setInterfaceLister([]() -> QList<NetworkInterfaceEntry> {
    throw std::runtime_error("netlink refused");
  });
  const DeviceHelper& helper = loadWith(gateFacts());
  EXPECT_TRUE(helper.isLoaded());
  EXPECT_TRUE(helper.ipV4().isEmpty());
  EXPECT_TRUE(helper.ipV6().isEmpty());
  EXPECT_EQ(log.linesStartingWith(s("GetIPAddresses: ")), QStringList{s("GetIPAddresses: netlink refused")});
}

TEST_F(DeviceHelperTest, AMachineWithoutIdentifierHasNoGuid) {
  SystemFacts facts = gateFacts();
  // An empty identifier or host name makes load() skip the GUID with a warning; the remaining
  // facts are filled as usual.
  facts.deviceId.clear();
  const DeviceHelper& helper = loadWith(facts);
  EXPECT_TRUE(helper.isLoaded());
  EXPECT_TRUE(helper.guid().isEmpty());
  EXPECT_EQ(helper.deviceModel(), s("Windows 10 Pro"));
}

TEST_F(DeviceHelperTest, AFailureToReadTheSystemLeavesTheHelperUnloadedForTheNextTry) {
  DeviceHelper& helper = DeviceHelper::instance();
  // The exception leaves load() before it stores the facts or sets the loaded flag, so the next
  // call reads everything again.
  helper.setCollaborators({[]() -> SystemFacts { throw std::runtime_error("no system information"); }, {}});
  EXPECT_THROW(helper.load(), std::runtime_error);
  EXPECT_FALSE(helper.isLoaded());
  EXPECT_TRUE(helper.guid().isEmpty());
  loadWith(gateFacts());
  EXPECT_EQ(helper.guid(), s("7f3bc9f450856419"));
}

TEST_F(DeviceHelperTest, TheDesktopsFingerprintIsTheHostsDeviceIdentifier) {
  // With a plugin present its identifier is used in place of the system's own machine id.
  PlatformPlugins::replace<vane::DeviceIdentifier>(std::make_shared<FixedIdentifier>());
  const SystemFacts facts = DeviceHelper::desktopSystemFacts();
  EXPECT_EQ(facts.deviceId, s("kept-by-the-host"));
  // These values come from the real machine, so the test can only ask that they are there. A major
  // version of 0 would mean that no number was read from the kernel version.
  EXPECT_FALSE(facts.hostName.isEmpty());
  EXPECT_FALSE(facts.productName.isEmpty());
  EXPECT_GT(facts.majorVersion, 0);
}

// The machine's maker is the system vendor its firmware reports, and becomes the manufacturer of
// the device facts; a machine whose firmware names none leaves it empty.
TEST_F(DeviceHelperTest, TheManufacturerIsTheSystemVendorTheFirmwareNames) {
  QTemporaryDir firmware;
  ASSERT_TRUE(firmware.isValid());
  QFile vendor(firmware.filePath(s("sys_vendor")));
  ASSERT_TRUE(vendor.open(QIODevice::WriteOnly));
  // As the kernel gives it: padded, one line.
  vendor.write("Framework   \n");
  // Closing flushes the text to disk, so that the read below finds it.
  vendor.close();
  EXPECT_EQ(DeviceHelper::desktopSystemFacts(firmware.path()).registeredOwner, s("Framework"));
  // The folder "none" does not exist; a file that cannot be opened gives an empty text, not an
  // error.
  EXPECT_EQ(DeviceHelper::desktopSystemFacts(firmware.filePath(s("none"))).registeredOwner, QString());

  const QString folder = firmware.path();
  DeviceHelper& helper = DeviceHelper::instance();
  // Only the system facts are replaced; the empty second function makes load() use this build's
  // package facts.
  helper.setCollaborators({[folder] { return DeviceHelper::desktopSystemFacts(folder); }, {}});
  helper.load();
  EXPECT_EQ(helper.manufacturer(), s("Framework"));
  EXPECT_TRUE(helper.generateDeviceInfoString().contains(s("MANUFACTURER : Framework\n")));
}

}  // namespace
}  // namespace ktr
