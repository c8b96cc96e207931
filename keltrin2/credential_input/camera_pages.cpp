/*
 * Opens and closes the two camera pages, with the navigator's argument deciding where the barcode
 * page returns to.
 */
#include "keltrin2/credential_input/camera_pages.h"

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"

namespace ktr {

BarcodeScannerPageState::BarcodeScannerPageState(QObject* parent) : PageState(Mode::settings, parent) {}

BarcodeScannerPageState::~BarcodeScannerPageState() {
  // A destructor cannot await, so the restart runs on detached.
  detach(RukkoXBarcodeOnOff::instance().restartRukkoXBarcode());
}

void BarcodeScannerPageState::start() {
  if (isMounted()) return;
  const QVariant argument = Navigator::instance().currentArgument();
  // Only an argument of exactly the type Mode counts; a plain number does not.
  openedWithMode_ = argument.metaType() == QMetaType::fromType<Mode>();
  // Set before initState() so that the page initialises with its final mode.
  if (openedWithMode_) setMode(argument.value<Mode>());
  initState();
}

void BarcodeScannerPageState::close() {
  // Popping while another page is on top would close that page instead.
  if (!isTopOfNavigator()) return;
  if (!openedWithMode_) {
    Navigator::instance().pop(QStringLiteral("-1"));
    return;
  }
  navigation::popBack(mode());
}

void OcrScanPageState::close() {
  // Opened in the place of a result, the page has nothing beneath: the reader goes back to reading.
  if (isTopOfNavigator()) navigation::popBack(Mode::none);
}

}  // namespace ktr
