/*
 * Finds the IPv4 address to show for this reader. getIpAddress() takes the interfaces from
 * listInterfaces(), which uses a lister set from outside or else the system's, and returns the
 * first address that fits. The lister stays in use for the whole process until it is replaced or
 * reset.
 */
#include "keltrin2/helpers/network/network_helper.h"

#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#include <exception>
#include <utility>

#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

NetworkHelper& NetworkHelper::instance() {
  static NetworkHelper helper;
  return helper;
}

QList<NetworkInterfaceEntry> NetworkHelper::systemInterfaces() {
  QList<NetworkInterfaceEntry> entries;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    if (!interface.flags().testFlag(QNetworkInterface::IsUp)) continue;
    NetworkInterfaceEntry entry{interface.name(), {}};
    for (const QNetworkAddressEntry& address : interface.addressEntries()) entry.addresses << address.ip();
    entries << entry;
  }
  return entries;
}

void NetworkHelper::setInterfaceLister(InterfaceLister lister) { lister_ = std::move(lister); }

void NetworkHelper::reset() { lister_ = {}; }

QList<NetworkInterfaceEntry> NetworkHelper::listInterfaces() const {
  return lister_ ? lister_() : systemInterfaces();
}

std::optional<QString> NetworkHelper::getIpAddress() const {
  QList<NetworkInterfaceEntry> interfaces;
  // listInterfaces() lets a lister's exception through; it is turned into a warning and an empty
  // answer here.
  try {
    interfaces = listInterfaces();
  } catch (const std::exception& error) {
    ErrorReportingService::instance().warning(error, std::nullopt, QStringLiteral("network"),
                                              QStringLiteral("Failed to list network interfaces"));
    return std::nullopt;
  }
  for (const NetworkInterfaceEntry& interface : interfaces) {
    for (const QHostAddress& address : interface.addresses) {
      if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) return address.toString();
    }
  }
  return std::nullopt;
}

}  // namespace ktr
