/*
 * Turns device credential and reader profile changes into app-wide steps such as a data reset, the
 * lock screen or the login page. Pages attach themselves, and the two stream subscriptions exist
 * only while at least one is attached. Each event is handled once for the whole list of pages, not
 * once per page, so several open pages do not repeat a reset or a navigation.
 */
#include "keltrin2/base/page_reactions.h"

#include <QLoggingCategory>

#include <algorithm>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_hooks.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcPage)

namespace {

QCoro::Task<void> showWipedNotice() {
  QCoro::Task<DialogChoice> notice = base_utils::showDeviceWipedDialog();
  co_await std::move(notice);
}

}  // namespace

PageReactions::PageReactions() = default;
PageReactions::~PageReactions() = default;

PageReactions& PageReactions::instance() {
  static PageReactions* reactions = new PageReactions();  // lives as long as the process
  return *reactions;
}

// The first page starts the listening, so the emptiness test has to come before the append. The
// returned handle holds a null pointer, yet its deleter still runs when the last copy goes, and
// that is what releases the page.
std::shared_ptr<void> PageReactions::attach(PageState* page) {
  if (pages_.isEmpty()) listen();
  pages_.append(page);
  // The handle's only job is to let go of the page.
  return std::shared_ptr<void>(nullptr, [page](void*) { PageReactions::instance().release(page); });
}

void PageReactions::release(PageState* page) {
  // A page no longer in the list is harmless here, as when a handle outlives reset().
  pages_.removeOne(page);
  if (!pages_.isEmpty()) return;
  credentialSubscription_.cancel();
  profileSubscription_.reset();
}

void PageReactions::listen() {
  credentialSubscription_ = DeviceCredentialChangeStream::instance().credentialChangedSteam().listen(
      [this](CredentialChangeStatus status) { onCredentialChanged(status); });
  profileSubscription_ = std::make_shared<vane::EventStream<ReaderProfileModel>::Subscription>(
      ReaderProfileChangeStream::instance().readerProfileChangeStream().listen(
          [this](const ReaderProfileModel& profile) { onReaderProfileChanged(profile); }));
}

bool PageReactions::anyPageMounted() const {
  return std::any_of(pages_.cbegin(), pages_.cend(), [](const PageState* page) { return page->isMounted(); });
}

void PageReactions::onCredentialChanged(CredentialChangeStatus status) {
  // An event that arrives while no attached page is mounted is dropped, not kept for later.
  if (!anyPageMounted()) return;
  switch (status) {
    case CredentialChangeStatus::WIPE_DATA:
      if (ServerDetails::instance().isCredentialReAuth()) {
        qCInfo(lcPage).noquote() << "Wipe order ignored: the device credential must be entered again first";
        return;
      }
      ktr::detach(base_utils::resetData());
      return;
    case CredentialChangeStatus::WIPE_DATA_AFTER_NO_SYNC:
      // Both tasks are detached, so the reset does not wait for the operator to close the notice.
      ktr::detach(showWipedNotice());
      ktr::detach(base_utils::resetData());
      return;
    case CredentialChangeStatus::CREDENTIAL_RE_AUTH:
      ktr::detach(gotToCredentialValidation());
      return;
    case CredentialChangeStatus::LOCK_DEVICE:
      // Skipped when the lock screen is already up, so a repeated lock order does not reset the
      // navigation again.
      if (base_utils::isLockScreenShowing() || Navigator::instance().currentRoute() == routes::kLockScreen) return;
      Navigator::instance().resetTo(routes::kLockScreen);
      return;
  }
}

void PageReactions::onReaderProfileChanged(const ReaderProfileModel& profile) {
  if (profile.disableLogin() || LoginUserModel::isLoggedIn()) return;
  // A locked reader stays locked: swiped open, it goes on to the login.
  if (base_utils::isLockScreenShowing()) return;
  // One mounted page in an ordinary mode is enough: with one page in Mode::readerSetup and another
  // in Mode::entry the redirect happens, with the first alone it does not.
  const bool anyPageRedirects = std::any_of(pages_.cbegin(), pages_.cend(), [](const PageState* page) {
    return page->isMounted() && page->mode() != Mode::none && page->mode() != Mode::readerSetup;
  });
  if (!anyPageRedirects) return;
  // The drawer switches to its login content even when the login page is already showing; only the
  // navigation below is skipped then.
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::login);
  // The login page takes no second copy of itself.
  if (Navigator::instance().currentRoute() != routes::kLogin) Navigator::instance().resetTo(routes::kLogin);
}

QCoro::Task<void> PageReactions::gotToCredentialValidation() {
  // The operation lives in the run's frame for as long as the run: its capture stays valid.
  QCoro::Task<void> run = credentialEntry_.run([this]() -> QCoro::Task<void> {
    ToastHelper::showToast(AppLocalizations::translate("invalid_credentials"));
    QCoro::Task<void> stopping = WebSocketHooks::runStopWebSocket();
    co_await std::move(stopping);
    ServerStatusService::instance().stop();
    ServerStatusStream::instance().setServerStatus(ServerStatus::DISCONNECTED);
    // Asked again because the pages may have gone while the web socket was being stopped.
    if (anyPageMounted()) Navigator::instance().resetTo(routes::kCredentialValidation);
  });
  co_await std::move(run);
}

void PageReactions::reset() {
  pages_.clear();
  credentialSubscription_.cancel();
  profileSubscription_.reset();
  credentialEntry_.forget();
}

}  // namespace ktr
