// The reader's IPv4 address, from listed interfaces and from this machine.

#include <QHostAddress>

#include <gtest/gtest.h>

#include <stdexcept>

#include "keltrin2/helpers/network/network_helper.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

using ktr::s;

// The network helper and the error reports are shared by the whole process, so both are reset
// around the tests; a lister or report left over would change the next result.
class NetworkHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrorReportingService::instance().reset(); }
  void TearDown() override {
    NetworkHelper::instance().reset();
    ErrorReportingService::instance().reset();
  }

  // Installs a lister that builds its entries from pairs of interface name and address texts. The
  // list is captured by value because the lister is called after this function has returned.
  static void listInterfaces(QList<QPair<QString, QStringList>> list) {
    NetworkHelper::instance().setInterfaceLister([list] {
      QList<NetworkInterfaceEntry> entries;
      for (const auto& [name, addresses] : list) {
        NetworkInterfaceEntry entry{name, {}};
        for (const QString& address : addresses) entry.addresses << QHostAddress(address);
        entries << entry;
      }
      return entries;
    });
  }
};

TEST_F(NetworkHelperTest, TheFirstIPv4AddressThatIsNotLoopbackIsTheReaders) {
  struct Case {
    const char* what;
    QList<QPair<QString, QStringList>> interfaces;
    std::optional<QString> address;
  };
  const QList<Case> cases = {
      {"IPv6 first, IPv4 on the second interface",
       {{s("eth0"), {s("2001:db8::5")}}, {s("wlan0"), {s("fe80::2"), s("192.168.4.20")}}},
       s("192.168.4.20")},
      {"loopback listed first", {{s("lo"), {s("127.0.0.1")}}, {s("eth0"), {s("10.0.0.7"), s("10.0.0.8")}}}, s("10.0.0.7")},
      {"only loopback", {{s("lo"), {s("127.0.0.1"), s("::1")}}}, std::nullopt},
      {"only IPv6", {{s("eth0"), {s("2001:db8::5"), s("fe80::1")}}}, std::nullopt},
      {"no interfaces", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    listInterfaces(c.interfaces);
    EXPECT_EQ(NetworkHelper::instance().getIpAddress(), c.address) << c.what;
  }
  // Finding no address is a normal result, so the rows that expect none must not leave a report
  // either.
  EXPECT_TRUE(ErrorReportingService::instance().recentReports().isEmpty());
}

TEST_F(NetworkHelperTest, AFailedListingIsReportedAsANetworkWarningAndGivesNone) {
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit the lister type.
  NetworkHelper::instance().setInterfaceLister([]() -> QList<NetworkInterfaceEntry> {
    throw std::runtime_error("getifaddrs: out of memory");
  });
  EXPECT_EQ(NetworkHelper::instance().getIpAddress(), std::nullopt);
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  // SetUp() emptied the reports, so the single one here comes from the call above.
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].severity, ErrorSeverity::warning);
  EXPECT_EQ(reports[0].context, s("network"));
  EXPECT_EQ(reports[0].message, s("Failed to list network interfaces"));
}

TEST_F(NetworkHelperTest, ThisMachinesAddressIsAnIPv4AddressOffLoopback) {
  // Collects over all addresses of all interfaces, so one loopback address anywhere is enough.
  bool loopbackListed = false;
  for (const NetworkInterfaceEntry& interface : NetworkHelper::systemInterfaces()) {
    for (const QHostAddress& address : interface.addresses) loopbackListed |= address.isLoopback();
  }
  EXPECT_TRUE(loopbackListed) << "the loopback interface is up on every machine";
  const std::optional<QString> address = NetworkHelper::instance().getIpAddress();
  // A machine may have no IPv4 address besides loopback, so the checks apply only when one was
  // found.
  if (address) {
    const QHostAddress parsed(*address);
    EXPECT_EQ(parsed.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_FALSE(parsed.isLoopback());
  }
}

}  // namespace
}  // namespace ktr
