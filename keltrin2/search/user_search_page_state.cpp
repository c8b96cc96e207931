/*
 * Holds the state of the user search screen and sends a picked person on to the screen that asked
 * for one. Text, filter and scrolling go to the provider, whose changes come back as
 * resultsChanged for the page to read rows() again. The calling mode decides which list is
 * searched, which hint is shown and where a pick leads. Mode and filter must reach the provider
 * before the first fetch, which loadInitialUsers() sees to. A pick runs as a detached coroutine
 * and may outlast the page, so it works on copies and checks the page again after waiting.
 */
#include "keltrin2/search/user_search_page_state.h"

#include <QLoggingCategory>
#include <QPointer>

#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcSearchPage, "keltrin.search.page")

}  // namespace

// The page's own mode is Mode::search; the mode that opened it is kept apart in callingMode_.
UserSearchPageState::UserSearchPageState(QObject* parent) : PageState(Mode::search, parent) {
  connect(&provider_, &UserSearchProvider::changed, this, [this] {
    // "no_users_found" only once a search has stayed empty for 100 ms, so it never flashes.
    const bool empty = !provider_.isLoading() && provider_.users().isEmpty();
    if (!empty) {
      noUsersDelay_.stop();
      showNoUsers_ = false;
    } else if (!showNoUsers_ && !noUsersDelay_.isActive()) {
      // A timer already running is left alone, so a run of empty changes cannot keep putting the
      // message off.
      noUsersDelay_.start();
    }
    Q_EMIT resultsChanged();
  });
  noUsersDelay_.setSingleShot(true);
  noUsersDelay_.setInterval(100);
  connect(&noUsersDelay_, &QTimer::timeout, this, [this] {
    // Looks at the provider again instead of relying on what was true when the timer started.
    showNoUsers_ = !provider_.isLoading() && provider_.users().isEmpty();
    Q_EMIT resultsChanged();
  });
  // The hint and the filter button depend on the reader profile, so a new profile has to refresh
  // the page's properties too.
  connect(this, &PageState::readerProfileChanged, this, &PageState::changed);
}

UserSearchPageState::~UserSearchPageState() {
  provider_.dispose();
  ImageCacheManager::clear();
}

void UserSearchPageState::componentComplete() {
  PageState::componentComplete();
  // After the first frame, as the screen opens.
  QPointer<UserSearchPageState> self(this);
  // Queued so that componentComplete() returns before the first query runs.
  QMetaObject::invokeMethod(
      this, [self] { if (self) self->loadInitialUsers(); }, Qt::QueuedConnection);
}

// Does not search again: the provider learns the mode in loadInitialUsers(), so the mode has to be
// set before that runs.
void UserSearchPageState::setCallingMode(int mode) {
  if (int(callingMode_) == mode) return;
  callingMode_ = Mode(mode);
  Q_EMIT changed();
}

QString UserSearchPageState::title() const { return validation_utils::getValidationPageTitle(callingMode_); }

KtrListType UserSearchPageState::listType() const {
  return kit_rules::getListType(callingMode_, Model::instance().musterListType);
}

QString UserSearchPageState::hint() const {
  return provider_.getSearchHint(listType(), readerProfile().musterEnableMissingSearch(),
                                 readerProfile().showSearchFilter());
}

QVariantList UserSearchPageState::rows() const {
  QVariantList rows;
  const ReaderProfileModel& profile = readerProfile();
  const KtrListType type = listType();
  for (const UserInfo& user : provider_.users()) {
    // The list's rows are the shared user row of the list the search shows (the muster lists'
    // times and zones, or the profile's own line); the grid's tiles name the person and give the
    // badge or the employee number.
    UserRowContent row = kit_rules::userRowContent(profile, user, type);
    // Built as an ordinary search row because a muster row with a custom line has an empty name,
    // and a tile needs one.
    QString gridName = kit_rules::userRowContent(profile, user, KtrListType::userSearch).name;
    // A vehicle has no first name: it is named by its own name alone.
    if (user.isVehicle) {
      gridName = user.lastName.toUpper();
      // An empty name means that the custom line stands in its place, so it has to stay empty.
      if (!row.name.isEmpty()) row.name = gridName;
    }
    const QString gridLine = profile.displayEmployeeNoInstead()
                                 ? AppLocalizations::translate("employee_number_") + user.employeeNo
                                 : AppLocalizations::translate("badge__") + user.badgeNo;
    rows << QVariantMap{{s("name"), row.name},
                        {s("lines"), row.lines},
                        {s("customLine"), row.customLine},
                        {s("customLineSize"), row.customLineSize},
                        {s("gridName"), gridName},
                        {s("gridLine"), gridLine},
                        {s("picture"), user.userImage},
                        {s("userId"), user.id},
                        {s("lookUpPicture"), user.bNeedPictureLookup},
                        {s("isVehicle"), user.isVehicle},
                        {s("gender"), user.gender}};
  }
  return rows;
}

int UserSearchPageState::customLineAlignment() const {
  return int(MusterHelper::customMusterListTextAlignment(readerProfile().musterCustomListAlignment()));
}

void UserSearchPageState::onPartitionChanged(qint64 partitionId) {
  qCInfo(lcSearchPage).noquote() << s("onPartitionChanged : ") + QString::number(partitionId);
  // The box is emptied first because the reload fetches without a text; otherwise old text would
  // stand above a full list.
  Q_EMIT clearTextRequested();
  loadInitialUsers();
}

// In muster mode the stored filter is passed over, since the filter is not offered there and a
// choice made in another mode should not carry in. Elsewhere a stored 2, for example, brings back
// the badge filter.
void UserSearchPageState::loadInitialUsers() {
  provider_.setMode(callingMode_);
  SearchFilterOption filter = SearchFilterOption::noFilter;
  if (callingMode_ != Mode::muster) {
    filter = searchFilterOptionFromIndex(PreferenceHelper::instance().getInt(s("searchFilterOption")));
  }
  provider_.setSearchFilter(filter);
  provider_.fetchUsers();
}

// An emptied box lists everyone at once, even without automatic search. Other text is searched
// while typing only when the profile allows it, after the provider's short wait.
void UserSearchPageState::textEdited(const QString& text) {
  if (text.isEmpty()) {
    ImageCacheManager::clear();
    provider_.clearSearch();
    return;
  }
  if (readerProfile().autoSearchUsers()) provider_.onQueryChanged(text);
}

void UserSearchPageState::searchPressed(const QString& text) {
  // Empty text needs no search here, as textEdited() has already run it when the box was emptied.
  if (!text.isEmpty()) provider_.fetchUsers(text);
}

// May be called repeatedly at the end of the list, because the provider does nothing once it has
// no more pages.
void UserSearchPageState::reachedEnd() { provider_.loadMore(); }

void UserSearchPageState::chooseFilter(int index, const QString& text) {
  provider_.setSearchFilter(searchFilterOptionFromIndex(index));
  // The index is passed as a parameter and not captured: parameters are copied into the
  // coroutine's frame, while captures would be gone with the temporary lambda at the first
  // suspension.
  detach([](int stored) -> QCoro::Task<void> {
    co_await PreferenceHelper::instance().setInt(QStringLiteral("searchFilterOption"), stored);
  }(index));
  // With an empty box the filter makes no difference to who is listed, so only the hint changes.
  if (!text.isEmpty()) provider_.fetchUsers(text);
}

// Stores a picture in the provider's list, so that later rows and a later pick carry it. The list
// may have changed in the meantime, hence the range check. No signal is sent, so the rows on
// screen are not rebuilt.
void UserSearchPageState::keepPicture(int index, const QByteArray& picture) {
  QList<UserInfo>& users = provider_.mutableUsers();
  if (index >= 0 && index < users.size()) users[index].userImage = picture;
}

void UserSearchPageState::back() { navigation::popBack(callingMode_); }

void UserSearchPageState::pick(int index) {
  if (index < 0 || index >= provider_.users().size()) return;
  // The person is passed by value, so the coroutine keeps its own copy when the list changes or
  // the page closes.
  detach(processSelectedUser(provider_.users().at(index)));
}

QCoro::Task<void> UserSearchPageState::processSelectedUser(UserInfo user) {
  const QPointer<UserSearchPageState> self(this);
  // Copied before the pop below, which may end the page; after that the code works with locals and
  // singletons.
  const Mode mode = callingMode_;
  qCInfo(lcSearchPage).noquote() << s("displaying mode ") + toString(mode);
  const bool deferred = (mode == Mode::entry || mode == Mode::exit) && ReaderProfileModel().enableDeferredEntryExit();
  // Closes the search before anything else opens, so that a replace below acts on the calling
  // mode's screen. A deferred entry or exit keeps the search open until the validator has
  // answered. The check for the top screen avoids closing one that has opened above the search.
  if (!deferred && Navigator::instance().canPop() && isTopOfNavigator()) Navigator::instance().pop();
  switch (mode) {
    case Mode::muster: {
      const MusterListType type = Model::instance().musterListType;
      if (type == MusterListType::none) break;
      // When both lists are shown together, the person's own isMustered decides: a mustered person
      // is only displayed, a missing one goes on to be validated and recorded.
      const bool scanned = type == MusterListType::scanned || (type == MusterListType::both && user.isMustered);
      user.isMustered = scanned;
      user.validationStatus = scanned ? ValidationStatus::DISPLAY_USER_DETAILS : ValidationStatus::NOT_VALIDATED;
      // A missing person's screen replaces the muster screen, while a scanned person's details
      // open over it.
      navigation::navigateToValidation(std::nullopt, user, Mode::muster, {.replace = !scanned});
      break;
    }
    case Mode::entry:
    case Mode::exit:
    case Mode::events:
    case Mode::verification:
    case Mode::autoEntryExit:
      if (deferred) {
        co_await handleDeferredUserSearch(user, mode);
      } else {
        navigation::navigateToValidation(std::nullopt, user, mode, {.replace = true});
      }
      break;
    case Mode::multiEntry:
    case Mode::multiExit:
      // The search is already closed at this point, so listeners find the calling screen on top.
      UserSelectedStream::instance().setSelectedUser(user);
      navigation::popBack(mode);
      break;
    case Mode::vehicleEntry:
    case Mode::vehicleExit:
      // The vehicle screen, back on top, takes the pick as its driver's read and decides what
      // follows; going back to the mode's home page would drop the vehicle and its driver.
      UserSelectedStream::instance().setSelectedUser(user);
      break;
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
    case Mode::ondrel:
    case Mode::ondrelStandalone:
      navigation::navigateToValidation(std::nullopt, user, mode, {.replace = true});
      break;
    default:
      break;
  }
  Q_UNUSED(self);
}

QCoro::Task<void> UserSearchPageState::handleDeferredUserSearch(UserInfo user, Mode mode) {
  const QPointer<UserSearchPageState> self(this);
  // The hook may be unset. Nothing has been popped by then, so the search simply stays open.
  const auto& make = PageHooks::instance().makeDeferredValidation;
  const std::shared_ptr<DeferredEntryExitValidator> validation = make ? make(mode) : nullptr;
  if (!validation) {
    qCWarning(lcSearchPage).noquote() << "Deferred entry/exit validation is not part of this build";
    co_return;
  }
  QCoro::Task<std::optional<UserActivityObject>> firstHalf = validation->validateBadgeBasic(user.badgeNo, user.id, true);
  const std::optional<UserActivityObject> activity = co_await std::move(firstHalf);
  // The page may have closed during the wait, so self is tested before isMounted() is called on
  // it. With no answer from the validator the search stays open for another pick.
  if (!activity || !self || !isMounted()) co_return;
  // An unknown user is treated as a refusal even when access is marked as allowed.
  if (!activity->bAccessAllowed || activity->validationStatus == ValidationStatus::ACCESS_USER_NOT_FOUND) {
    if (Navigator::instance().canPop() && isTopOfNavigator()) Navigator::instance().pop();
    // The search has just been popped, so replacing here would remove the mode screen itself.
    navigation::navigateToValidationResult(*activity, /*replace=*/false);
    co_return;
  }
  // The door screen receives the same validator object, so the second half can continue with
  // whatever it kept from the first.
  Navigator::instance().replace(
      ScreenRequest{s("DeferredDoorSelectorPage"), {},
                    QVariant::fromValue(DeferredDoorSelectorArguments{*activity, validation, mode})});
}

}  // namespace ktr
