#include "keltrin2/base/read_refusals.h"

#include <QLoggingCategory>

#include <algorithm>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_reactions.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/ui_kit/ui_services.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcReads, "keltrin.app.reads")

namespace {

// The page on top, when it has a state.
const PageState* topPage() {
  const QList<PageState*>& pages = PageReactions::instance().pages();
  const auto top = std::find_if(pages.cbegin(), pages.cend(),
                                [](const PageState* page) { return page->isMounted() && page->isTopOfNavigator(); });
  return top == pages.cend() ? nullptr : *top;
}

// Whether a state of the page of `pageKey` answers `test`.
bool anyStateOfPage(quint64 pageKey, bool (*test)(const PageState&)) {
  const QList<PageState*>& pages = PageReactions::instance().pages();
  return std::any_of(pages.cbegin(), pages.cend(), [pageKey, test](const PageState* page) {
    return page->isMounted() && page->pageKey() == pageKey && test(*page);
  });
}

// Where the operator goes from a screen that takes no badges: its own way on (an event or a tour
// to pick), the side menu's modes where it leads with the menu, else Back, and where Back leads.
const char* noReadsTextKey() {
  // The lock screen has neither Back nor the menu: its way on is the slider.
  if (base_utils::isLockScreenShowing()) return "read_refused_reader_locked";
  const PageState* top = topPage();
  if (top == nullptr) return "read_refused_screen_takes_none";
  if (const char* own = top->noReadsRefusalKey()) return own;
  if (top->leadsWithDrawer()) return "read_refused_screen_takes_none_menu";
  // Back leads to a reading screen, or to a page of the side menu (a list opened over the
  // activity log) from where the menu's modes lead on.
  const Navigator& navigator = Navigator::instance();
  for (quint64 key = navigator.pageKeyBelow(top->pageKey()); key != 0; key = navigator.pageKeyBelow(key)) {
    if (anyStateOfPage(key, [](const PageState& page) { return page.takesReads(); })) break;
    if (anyStateOfPage(key, [](const PageState& page) { return page.leadsWithDrawer(); })) {
      return "read_refused_screen_takes_none_back_menu";
    }
  }
  return "read_refused_screen_takes_none";
}

const char* textKeyOf(ReadRefusal reason) {
  switch (reason) {
    case ReadRefusal::secretBeingTyped:
      return "read_refused_secret_typed";
    case ReadRefusal::dialogOpen:
      return "read_refused_dialog_open";
    case ReadRefusal::screenTakesNoReads:
      return noReadsTextKey();
    case ReadRefusal::currentNotFinished:
      return "read_refused_current_not_finished";
    case ReadRefusal::groupResultShowing:
      return "read_refused_group_result_showing";
    case ReadRefusal::groupClosed:
      return "read_refused_group_closed";
  }
  return "read_refused_screen_takes_none";
}

const char* whyOf(ReadRefusal reason) {
  switch (reason) {
    case ReadRefusal::secretBeingTyped:
      return "a PIN or password has the keyboard";
    case ReadRefusal::dialogOpen:
      return "a dialog is open";
    case ReadRefusal::screenTakesNoReads:
      return "the screen on top takes no badges";
    case ReadRefusal::currentNotFinished:
      return "the read before is not finished";
    case ReadRefusal::groupResultShowing:
      return "the group's result is showing";
    case ReadRefusal::groupClosed:
      return "its group was closed while it was checked";
  }
  return "";
}

}  // namespace

ReadRefusals::ReadRefusals() {
  holdLimit_.setSingleShot(true);
  holdLimit_.setInterval(kHoldLimitMs);
  connect(&holdLimit_, &QTimer::timeout, this, [this] {
    if (!held_) return;
    qCInfo(lcReads).noquote() << "No screen came up to take the read that waited for one";
    refuse(*std::exchange(held_, std::nullopt), ReadRefusal::screenTakesNoReads);
  });
}

ReadRefusals& ReadRefusals::instance() {
  static ReadRefusals* refusals = new ReadRefusals();  // lives as long as the process
  return *refusals;
}

void ReadRefusals::start() {
  reads_ = BadgeScanStream::instance().badgeScanStream().listen([this](const BadgeScanData& read) { onRead(read); });
  refusals_ = RefusedReadStream::instance().refusedReadStream().listen(
      [](const RefusedRead& refused) { refuse(refused.read, refused.reason); });
  if (!stackWatch_) stackWatch_ = connect(&Navigator::instance(), &Navigator::changed, this, &ReadRefusals::onStackChanged);
}

void ReadRefusals::reset() {
  reads_.cancel();
  refusals_.cancel();
  if (stackWatch_) disconnect(std::exchange(stackWatch_, {}));
  held_.reset();
  holdLimit_.stop();
}

void ReadRefusals::refuse(const BadgeScanData& read, ReadRefusal reason) {
  logRefusal(read, QLatin1String(whyOf(reason)));
  UiServices::current().showToast(AppLocalizations::translate(textKeyOf(reason)));
}

void ReadRefusals::logRefusal(const BadgeScanData& read, QLatin1String why) {
  // The read's length and source only: a badge number is not for the log.
  qCInfo(lcReads).noquote()
      << QStringLiteral("A %1 read of %2 characters refused: %3").arg(read.badgeType).arg(read.badgeData.size()).arg(why);
}

std::optional<ReadRefusal> ReadRefusals::refusalOfRead() {
  bool busy = false;
  for (const PageState* page : PageReactions::instance().pages()) {
    if (!page->isMounted()) continue;
    if (page->isTopOfNavigator() && page->takesReads()) return std::nullopt;
    switch (page->ownReadUptake()) {
      case OwnReadUptake::takes:
        return std::nullopt;
      case OwnReadUptake::busy:
        busy = true;
        break;
      case OwnReadUptake::none:
        break;
    }
  }
  return busy ? ReadRefusal::currentNotFinished : ReadRefusal::screenTakesNoReads;
}

void ReadRefusals::onRead(const BadgeScanData& read) {
  // Reads the fingerprint scan holds back are none of the screen's business.
  if (FingerprintContinuousScanController::instance().suppressBadgeScans) return;
  if (Navigator::instance().depth() == 0) {
    // The window is being built again: the read waits for its first page (the latest read
    // only; an earlier one still waiting is refused).
    if (held_) refuse(*held_, ReadRefusal::screenTakesNoReads);
    qCInfo(lcReads).noquote() << "A read waits for the window's first page";
    held_ = read;
    holdLimit_.start();
    return;
  }
  if (const std::optional<ReadRefusal> refusal = refusalOfRead()) refuse(read, *refusal);
}

void ReadRefusals::onStackChanged() {
  if (!held_ || Navigator::instance().depth() == 0) return;
  // The page's state starts as its QML is complete: it is asked once the stack is settled.
  QMetaObject::invokeMethod(this, &ReadRefusals::handHeldRead, Qt::QueuedConnection);
}

void ReadRefusals::handHeldRead() {
  if (!held_ || Navigator::instance().depth() == 0) return;
  const BadgeScanData read = *std::exchange(held_, std::nullopt);
  holdLimit_.stop();
  if (const std::optional<ReadRefusal> refusal = refusalOfRead()) {
    refuse(read, *refusal);
    return;
  }
  qCInfo(lcReads).noquote() << "The read that waited goes to the window's first page";
  BadgeScanStream::instance().setBadgeData(read);
}

}  // namespace ktr
