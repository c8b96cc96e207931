#pragma once

#include <QObject>
#include <QPointer>

#include "corvitag_ble/providers/ble_providers.h"

namespace corvitag {
class ConnectionProvider;
}  // namespace corvitag

namespace ktr {

// Where the badge-reader tool's screens stand: below the one ConnectionProvider of the program,
// in its provider container, so a reader connected there is the one the drawer reports. The
// start-up installs the provider; QML reads it as the singleton BleToolScope. UI thread only.
class BleToolScope : public QObject {
  Q_OBJECT
  Q_PROPERTY(corvitag::BleProviderContainer* container READ container NOTIFY containerChanged)

 public:
  static BleToolScope& instance();
  // None: the tool has no reader link to stand on.
  static void install(corvitag::ConnectionProvider* provider);

  corvitag::BleProviderContainer* container() const;

 Q_SIGNALS:
  void containerChanged();

 private:
  QPointer<corvitag::ConnectionProvider> provider_;
};

// The tool's dashboard (the route /ble_reader) and its parts.
void registerBleToolScreens();

}  // namespace ktr
