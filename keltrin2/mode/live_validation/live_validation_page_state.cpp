/*
 * Drives a live validation page that records either entries or exits. The direction is read from
 * the shared Model on each query, so the record mode follows it without a copy kept here. Starting
 * the page publishes that mode and subscribes to profile changes, and a profile that disables exit
 * mode forces entry. A badge scan hands the current mode to navigation along with a callback that
 * toggles the page.
 */
#include "keltrin2/mode/live_validation/live_validation_page_state.h"

#include <QPointer>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"

namespace ktr {

LiveValidationPageState::LiveValidationPageState(QObject* parent)
    : PageState(Mode::liveValidationEntry, parent), EntryExitMixin(static_cast<PageState&>(*this)) {}

bool LiveValidationPageState::entryDirection() const { return Model::instance().readerDirectionIsEntry; }

Mode LiveValidationPageState::getRecordMode() const {
  return entryDirection() ? Mode::liveValidationEntry : Mode::liveValidationExit;
}

int LiveValidationPageState::bannerMode() const {
  // The cast covers the whole conditional, since || binds tighter than ?:. With exit disabled the
  // banner shows entry even while the direction still says exit.
  return int(readerProfile().disableExitMode() || entryDirection() ? Mode::liveValidationEntry
                                                                    : Mode::liveValidationExit);
}

void LiveValidationPageState::start() {
  if (isMounted()) return;
  initState();
  Model::instance().currentMode = getRecordMode();
  setMode(getRecordMode());
  // No fingerprint capture runs on this platform: there is nothing to cancel.
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  connect(this, &PageState::readerProfileChanged, this, &LiveValidationPageState::onProfile);
}

void LiveValidationPageState::onProfile() {
  if (!isMounted()) return;
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  if (readerProfile().disableExitMode()) {
    Model& model = Model::instance();
    // Set before rebuild() so that getRecordMode(), which reads this flag, agrees with both modes
    // below.
    model.readerDirectionIsEntry = true;
    model.currentMode = Mode::liveValidationEntry;
    setMode(Mode::liveValidationEntry);
  }
  rebuild();
}

void LiveValidationPageState::toggle() {
  tryToggleMode(true);
  rebuild();
}

void LiveValidationPageState::tapBanner() {
  if (readerProfile().disableExitMode()) return;
  toggle();
}

void LiveValidationPageState::onBadgeScan(const BadgeScanData& scan) {
  // A second read before the result screen stands on top must not push a second one.
  if (handedOver_ > 0) return;
  ++handedOver_;
  // QPointer turns null once the page is destroyed, so a late callback does nothing.
  const QPointer<LiveValidationPageState> self(this);
  navigation::navigateToLiveValidation(
      scan, getRecordMode(),
      [self] {
        if (self) self->toggle();
      },
      false);
}

}  // namespace ktr
