/*
 * Turns an operating mode into the fixed text that diagnostic lines print for it, by one switch
 * with a literal for each enumerator.
 */
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

QString toString(Mode mode) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a mode is added to the enum alone. The texts are literals: renaming an enumerator does
  // not change what is printed.
  switch (mode) {
    case Mode::none:
      return QStringLiteral("Mode.none");
    case Mode::entry:
      return QStringLiteral("Mode.entry");
    case Mode::exit:
      return QStringLiteral("Mode.exit");
    case Mode::autoEntryExit:
      return QStringLiteral("Mode.autoEntryExit");
    case Mode::verification:
      return QStringLiteral("Mode.verification");
    case Mode::muster:
      return QStringLiteral("Mode.muster");
    case Mode::events:
      return QStringLiteral("Mode.events");
    case Mode::enrollment:
      return QStringLiteral("Mode.enrollment");
    case Mode::multiEntry:
      return QStringLiteral("Mode.multiEntry");
    case Mode::multiExit:
      return QStringLiteral("Mode.multiExit");
    case Mode::liveValidationEntry:
      return QStringLiteral("Mode.liveValidationEntry");
    case Mode::liveValidationExit:
      return QStringLiteral("Mode.liveValidationExit");
    case Mode::ondrel:
      return QStringLiteral("Mode.ondrel");
    case Mode::ondrelStandalone:
      return QStringLiteral("Mode.ondrelStandalone");
    case Mode::guardTour:
      return QStringLiteral("Mode.guardTour");
    case Mode::checkpoint:
      return QStringLiteral("Mode.checkpoint");
    case Mode::vehicleEntry:
      return QStringLiteral("Mode.vehicleEntry");
    case Mode::vehicleExit:
      return QStringLiteral("Mode.vehicleExit");
    case Mode::visitor:
      return QStringLiteral("Mode.visitor");
    case Mode::settings:
      return QStringLiteral("Mode.settings");
    case Mode::readerSetup:
      return QStringLiteral("Mode.readerSetup");
    case Mode::login:
      return QStringLiteral("Mode.login");
    case Mode::search:
      return QStringLiteral("Mode.search");
  }
  // Reached only by a number that matches no enumerator. Counting from none at 0, search is 22, so
  // a Mode cast from 23 ends here.
  return QStringLiteral("Mode.unknown");
}

}  // namespace ktr
