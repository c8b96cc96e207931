#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace ktr {

// One network interface as the reader's address look-ups see it: its addresses in the system's
// order.
struct NetworkInterfaceEntry {
  QString name;
  QList<QHostAddress> addresses;
};

// The holder of the reader's network-interface look-up. One process-wide instance; UI thread.
class NetworkHelper {
 public:
  // Gives the interfaces in the system's order; may throw when the system cannot list them.
  using InterfaceLister = std::function<QList<NetworkInterfaceEntry>()>;

  static NetworkHelper& instance();

  // The interfaces of this machine that are up, in the system's order. An interface that is
  // down keeps its address configured but cannot be reached there, so it does not count.
  static QList<NetworkInterfaceEntry> systemInterfaces();

  // Where the interfaces come from; an empty lister restores the system's.
  void setInterfaceLister(InterfaceLister lister);
  // The system's lister again, as in a new process.
  void reset();

  // The interfaces of the current lister; what it throws reaches the caller.
  QList<NetworkInterfaceEntry> listInterfaces() const;

  // The reader's IPv4 address as the setup screen shows it: the first IPv4 address, in the
  // order listed, that is not a loopback address; none when there is none. A listing failure is
  // reported as a warning ("network") and gives none.
  std::optional<QString> getIpAddress() const;

  NetworkHelper(const NetworkHelper&) = delete;
  NetworkHelper& operator=(const NetworkHelper&) = delete;

 private:
  NetworkHelper() = default;
  InterfaceLister lister_;
};

}  // namespace ktr
