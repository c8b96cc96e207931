/*
 * Turns the current page, the drawer mode, the last scanned user and the sled's status into the
 * lists, flags and component URLs the page frame displays, and routes presses back to the page,
 * the navigation or a hook. Listeners set up in the constructor store the latest event and emit a
 * signal, while the page's own signals lead to recompute(), which asks frame_rules for the lists
 * again. Drawer and picture presses return a command such as "open" for the caller to carry out;
 * scan presses start a coroutine and return. Element presses do nothing until setPage() has
 * supplied a page.
 */
#include "keltrin2/base/page_frame_state.h"

#include <QLoggingCategory>

#include <exception>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/base/page_mixins.h"
#include "keltrin2/base/password_validator.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

namespace {

template <class T>
std::shared_ptr<void> keepSubscription(typename vane::EventStream<T>::Subscription subscription) {
  // Erasing the type lets subscriptions to streams of different element types share one list. A
  // shared_ptr<void> made this way still runs the real type's destructor.
  return std::make_shared<typename vane::EventStream<T>::Subscription>(std::move(subscription));
}

// Takes values only and refers to nothing in PageFrameState: pressElement does not wait for it, so
// it may still be suspended when the frame or its page is gone.
QCoro::Task<void> openTextRecognition(Mode mode, bool fromValidationPage) {
  QCoro::Task<bool> checking = base_utils::checkIsCameraAvailable();
  const bool camera = co_await std::move(checking);
  if (!camera) co_return;
  QCoro::Task<QString> scanning = navigation::navigateToOCRScanPage(mode, fromValidationPage);
  co_await std::move(scanning);
}

QCoro::Task<void> openUserSearch(Mode mode, bool fromValidationPage) {
  QCoro::Task<bool> gate = PasswordValidator::validatePassword(PasswordValidationType::SEARCH_USER);
  const bool granted = co_await std::move(gate);
  // A refused password ends the search here without a further message.
  if (granted) navigation::navigateToSearchPage(mode, fromValidationPage);
}

// A failure of a drawer toggle is reported, and the frame does nothing.
template <class F>
QString reportingUiFailure(const char* message, F&& action) {
  try {
    return action();
  } catch (...) {
    ErrorReportingMixin::logWarning(std::current_exception(), std::nullopt, s("ui"), s(message));
    // A press with nothing to toggle also returns an empty string, so the caller needs no separate
    // case for a failure.
    return {};
  }
}

}  // namespace

void FrameComponents::registerComponent(const QString& name, const QUrl& component) {
  // insert() replaces an existing entry, so the last registration of a name wins.
  components().insert(name, component);
}

void FrameComponents::unregisterComponent(const QString& name) { components().remove(name); }

std::optional<QUrl> FrameComponents::component(const QString& name) {
  // A registered component takes precedence over the Navigator's screen of the same name.
  const auto it = components().constFind(name);
  if (it != components().constEnd()) return *it;
  // A screen with a drawer form of its own (the door and zone pickers, the activity history).
  return Navigator::screenComponent(name);
}

QHash<QString, QUrl>& FrameComponents::components() {
  // Built at the first call, so registering does not depend on the order in which source files
  // initialise their statics.
  static QHash<QString, QUrl> registered;
  return registered;
}

PageFrameState::PageFrameState(QObject* parent) : QObject(parent) {
  // Each listener in this constructor stores its value before it emits, so a binding that reads
  // the property again gets the new one. The listeners capture `this`, which is why the
  // subscriptions are kept in a member of the frame.
  subscriptions_ << keepSubscription<DrawerMode>(
      DrawerUpdateStream::instance().drawerUpdateStream().listen([this](DrawerMode mode) {
        drawerMode_ = mode;
        Q_EMIT drawerModeChanged();
      }));
  subscriptions_ << keepSubscription<ScannedUserData>(
      ScannedUserImageStream::instance().scannedUserImageStream().listen([this](const ScannedUserData& user) {
        scannedUser_ = user;
        Q_EMIT scannedUserChanged();
      }));
  subscriptions_ << keepSubscription<MultiUsersStatus>(
      MultiUsersCountStream::instance().multiUsersCountStream().listen([this](const MultiUsersStatus& status) {
        multiUsers_ = status;
        Q_EMIT multiUsersChanged();
      }));
  subscriptions_ << keepSubscription<QString>(
      GrabbaConnectionStream::instance().grabbaConnectionStatusStream().listen([this](const QString& text) {
        sledConnection_ = text;
        Q_EMIT sledStatusChanged();
      }));
}

PageFrameState::~PageFrameState() = default;

void PageFrameState::setPage(PageState* page) {
  if (page == page_) return;
  // Without this the previous page's signals would go on triggering recompute() after another page
  // has taken its place.
  if (page_) disconnect(page_, nullptr, this, nullptr);
  page_ = page;
  if (page_) {
    connect(page_, &PageState::changed, this, &PageFrameState::recompute);
    connect(page_, &PageState::sizeChanged, this, &PageFrameState::recompute);
  }
  // Runs before pageChanged, so listeners to that signal find lists that already belong to the new
  // page. With a null page it empties them.
  recompute();
  Q_EMIT pageChanged();
}

// Without a page the mode stays `none` and the orientation portrait, the struct's defaults, while
// the process-wide settings are still read.
frame_rules::FrameContext PageFrameState::context() const {
  frame_rules::FrameContext context;
  if (page_) {
    context.recordMode = page_->getRecordMode();
    context.orientation = page_->orientation();
  }
  context.demoMode = DemoModeState::current().isEnabled();
  context.musterListType = Model::instance().musterListType;
  context.ondrelStandalone = PreferenceHelper::instance().getBool(s("ondrel_standalone_enabled"));
  // The page is tested first because the profile is reached through it.
  context.sledCheck = page_ && base_utils::checkGrabbaStatus(page_->readerProfile().enableGrabba());
  return context;
}

void PageFrameState::recompute() {
  // Taken once, so the action row and all three option strips are decided from the same inputs.
  const frame_rules::FrameContext frame = context();
  QStringList actions;
  QStringList options;
  QStringList validationOptions;
  QStringList multiEntryOptions;
  bool optionsBar = false;
  if (page_) {
    for (frame_rules::ActionElement element : frame_rules::actionRow(page_->readerProfile(), frame)) {
      actions << frame_rules::nameOf(element);
    }
    optionsBar = frame_rules::optionsBarRule(frame.recordMode, frame.orientation);
    for (frame_rules::OptionElement element : frame_rules::optionElements(page_->readerProfile(), frame)) {
      options << frame_rules::nameOf(element);
    }
    // The same strip under a scan result; the loop after it builds the one for multi-entry
    // validation. All variants are prepared here, so the frame can choose between them without
    // asking again.
    for (frame_rules::OptionElement element : frame_rules::optionElements(page_->readerProfile(), frame, true)) {
      validationOptions << frame_rules::nameOf(element);
    }
    for (frame_rules::OptionElement element : frame_rules::optionElements(page_->readerProfile(), frame, false, true)) {
      multiEntryOptions << frame_rules::nameOf(element);
    }
  }
  // The members are set together, after every list is complete and before the single signal, so a
  // listener does not see old and new lists mixed.
  actionElements_ = actions;
  optionElements_ = options;
  validationOptionElements_ = validationOptions;
  multiEntryOptionElements_ = multiEntryOptions;
  showOptionsBar_ = optionsBar;
  demoMode_ = frame.demoMode;
  Q_EMIT changed();
}

QString PageFrameState::drawerContent() const {
  // Uses the mode last heard on the stream, but reads demo mode afresh instead of taking the
  // demoMode_ stored by recompute().
  return frame_rules::componentNameOf(frame_rules::drawerContent(drawerMode_, DemoModeState::current().isEnabled()));
}

// A name found nowhere gives an empty URL, not an error.
QUrl PageFrameState::drawerComponent() const { return FrameComponents::component(drawerContent()).value_or(QUrl()); }

QUrl PageFrameState::endDrawerComponent() const {
  return FrameComponents::component(s("ActivityHistoryPage")).value_or(QUrl());
}

QUrl PageFrameState::connectionStatusComponent() const {
  return FrameComponents::component(s("ConnectionStatusWidget")).value_or(QUrl());
}

QUrl PageFrameState::gpsStatusComponent() const {
  return FrameComponents::component(s("GpsStatusWidget")).value_or(QUrl());
}

bool PageFrameState::displayImages() const { return page_ && page_->readerProfile().displayImages(); }

bool PageFrameState::genderFilter() const { return page_ && page_->readerProfile().enableGenderFilter(); }

// The profile's setting is a negative and is inverted here, yet without a page the answer is still
// false.
bool PageFrameState::pictureOpensHistory() const { return page_ && !page_->readerProfile().disableActivityLogView(); }

QColor PageFrameState::sledStatusColor() const { return base_utils::getGrabbaStatusColor(sledConnection_); }

QString PageFrameState::leadingElement(bool showBackArrow, bool automaticallyImplyLeading, bool hasLeading) const {
  // With no page the mode is `none`, so the visitor rule cannot apply and the three flags alone
  // decide.
  const Mode recordMode = page_ ? page_->getRecordMode() : Mode::none;
  switch (frame_rules::leadingElement(showBackArrow, recordMode, automaticallyImplyLeading, hasLeading)) {
    case frame_rules::LeadingElement::backArrow:
      return s("back");
    case frame_rules::LeadingElement::custom:
      return s("custom");
    case frame_rules::LeadingElement::drawerButton:
      return s("drawer");
  }
  return s("drawer");
}

QString PageFrameState::pressDrawerButton(bool drawerOpen, bool endDrawerOpen) {
  return reportingUiFailure("Failed to toggle drawer", [&]() -> QString {
    // Asks Model for the mode, not drawerMode_, which holds only what the stream announced to this
    // frame.
    switch (frame_rules::drawerButtonAction(drawerOpen, endDrawerOpen, Model::instance().drawerMode)) {
      case frame_rules::DrawerButtonAction::openDrawer:
        return s("open");
      case frame_rules::DrawerButtonAction::closeDrawer:
        return s("close");
      case frame_rules::DrawerButtonAction::showMainMenu:
        // Example: with the door list in the open side drawer, a press switches the content to the
        // main menu and returns an empty string, so the drawer stays open.
        DrawerUpdateStream::instance().setDrawerMode(DrawerMode::main);
        return {};
    }
    return {};
  });
}

void PageFrameState::resetDrawer() {
  // A list may show that the drawer-mode stream never announced (a menu that went set the mode
  // back by hand), or the mode may have moved on without this frame.
  if (frame_rules::drawerReturnsToMainMenu(drawerMode_) ||
      frame_rules::drawerReturnsToMainMenu(Model::instance().drawerMode)) {
    // Sent when either mode is one of the lists. Main and login are not, so a drawer in login mode
    // is not turned into the main menu.
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::main);
  }
}

QString PageFrameState::pressPicture(bool drawerOpen, bool endDrawerOpen) {
  return reportingUiFailure("Failed to toggle end drawer", [&]() -> QString {
    switch (frame_rules::endDrawerAction(drawerOpen, endDrawerOpen)) {
      case frame_rules::EndDrawerAction::none:
        return {};
      case frame_rules::EndDrawerAction::close:
        return s("close");
      case frame_rules::EndDrawerAction::open:
        return s("open");
    }
    return {};
  });
}

void PageFrameState::press(const QString& element, bool fromOptionsBar) { pressElement(element, fromOptionsBar, false); }

// Only the last flag has an effect: pressElement tests it before fromOptionsBar when it chooses
// the mode.
void PageFrameState::pressFromValidation(const QString& element) { pressElement(element, true, true); }

// The order of the tests matters. occupancyToggle, visitor, enroll and sledStatus are handled
// before the scanDisabled() test, so they work while scanning is disabled. Face recognition comes
// after that test but before the zone check, and the four scan options need to pass both.
void PageFrameState::pressElement(const QString& element, bool fromOptionsBar, bool fromValidationPage) {
  if (!page_) return;
  PageState& page = *page_;
  // The app bar acts for the page mode, the options bar for the record mode. Under a result the
  // options act for the reader's mode, the one the result was read in: the result screen's own
  // record mode is the settings', in which a search or a scan would lead nowhere.
  const Mode mode = fromValidationPage ? Model::instance().currentMode
                    : fromOptionsBar   ? page.getRecordMode()
                                       : page.mode();
  if (element == s("occupancyToggle")) {
    page.toggleOccupancyView();
    return;
  }
  if (element == s("visitor")) {
    navigation::navigateToVisitorEnroll(mode);
    return;
  }
  if (element == s("enroll")) {
    // An empty hook makes the press a no-op.
    if (const auto& submit = PageHooks::instance().submitEnrollment) submit();
    return;
  }
  if (element == s("sledStatus")) {
    if (const auto& trigger = PageHooks::instance().triggerSledRead) trigger();
    return;
  }
  // The scan options.
  if (page.scanDisabled()) return;
  if (element == s("faceRecognition")) {
    base_utils::handleFacialRecognitionButtonPressed();
    return;
  }
  // Example: "ocr" pressed in verification mode with no zone chosen shows the snack bar and
  // returns here, before any camera check.
  if (base_utils::checkZoneError(mode)) return;
  if (element == s("ocr")) {
    // The press does not wait for the scan. The mode is passed by value, so a page change in the
    // meantime does not alter the mode the scan works for.
    detach(openTextRecognition(mode, fromValidationPage));
  } else if (element == s("mrz")) {
    detach(base_utils::doMultiScan(mode));
  } else if (element == s("barcode")) {
    detach(base_utils::doBarcodeScan(mode));
  } else if (element == s("search")) {
    detach(openUserSearch(mode, fromValidationPage));
  }
}

}  // namespace ktr
