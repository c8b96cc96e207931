// Prints the GUID that DeviceHelper makes, on a line of its own: of the host name, fingerprint,
// model and manufacturer given as the four arguments, or of this machine when none are given.

#include <QCoreApplication>
#include <QTextStream>

#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/helpers/network/network_helper.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  if (arguments.size() == 4) {
    ktr::DeviceHelper::instance().setCollaborators({[arguments] {
                                                      ktr::SystemFacts facts;
                                                      facts.hostName = arguments[0];
                                                      facts.deviceId = arguments[1];
                                                      facts.productName = arguments[2];
                                                      facts.registeredOwner = arguments[3];
                                                      return facts;
                                                    },
                                                    {}});
    ktr::NetworkHelper::instance().setInterfaceLister([] { return QList<ktr::NetworkInterfaceEntry>(); });
  } else if (!arguments.isEmpty()) {
    QTextStream(stderr) << "usage: keltrin_device_guid_probe [host fingerprint model manufacturer]\n";
    return 2;
  }
  ktr::DeviceHelper::instance().load();
  QTextStream(stdout) << ktr::DeviceHelper::instance().guid() << '\n';
  return 0;
}
