#include "keltrin2/login/login_page_state.h"

#include <QLoggingCategory>
#include <QTimer>

#include <exception>
#include <optional>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/validation/login_validation.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcLogin, "keltrin.login")

namespace {

// A QTimer that stops at once when its handle goes and is deleted on the next turn of the event
// loop: the last tick may drop the handle from inside the timer's own signal.
std::shared_ptr<void> realTicker(int intervalMs, std::function<void()> tick) {
  auto* timer = new QTimer();
  timer->setInterval(intervalMs);
  QObject::connect(timer, &QTimer::timeout, std::move(tick));
  timer->start();
  return std::shared_ptr<void>(timer, [](void* handle) {
    auto* owned = static_cast<QTimer*>(handle);
    owned->stop();
    owned->disconnect();
    owned->deleteLater();
  });
}

LoginPageState::Ticker& tickerOverride() {
  static LoginPageState::Ticker ticker;
  return ticker;
}

std::shared_ptr<void> startTicker(int intervalMs, std::function<void()> tick) {
  if (const auto& ticker = tickerOverride()) return ticker(intervalMs, std::move(tick));
  return realTicker(intervalMs, std::move(tick));
}

}  // namespace

void LoginPageState::setTickerForTests(Ticker ticker) { tickerOverride() = std::move(ticker); }

LoginPageState::LoginPageState(QObject* parent) : PageState(Mode::login, parent) {}

LoginPageState::~LoginPageState() { cancelResultDisplayTimer(); }

bool LoginPageState::acceptsScansIn(Mode mode) {
  switch (mode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::multiEntry:
    case Mode::multiExit:
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
    case Mode::muster:
    case Mode::events:
    case Mode::settings:
    case Mode::verification:
    case Mode::autoEntryExit:
    case Mode::guardTour:
    case Mode::checkpoint:
      return true;
    default:
      return false;
  }
}

QString LoginPageState::promptKey() const {
  return invalid_ ? QStringLiteral("invalid_badge") : QStringLiteral("present_badge_to_login");
}

void LoginPageState::start() {
  if (started_) return;
  started_ = true;
  // Opened from a settings-mode page (the lock screen, Settings, the credential entry), the login
  // leads to the start-up screen: the operator's badge is read in that screen's mode, since the
  // badge readers take no reads in the settings.
  if (Model::instance().currentMode == Mode::settings) RouteManager::setCurrentModeFromRoute(RouteManager::startupRoute());
  initState();
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  connect(this, &PageState::readerProfileChanged, this, &LoginPageState::onProfileChanged);
}

void LoginPageState::onProfileChanged() {
  if (!isMounted()) return;
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  if (!readerProfile().disableLogin()) return;
  cancelResultDisplayTimer();
  // The profile arrives from a stream that other pages listen to as well: the page leaves once
  // the stream has told everyone.
  navigateWhenReturned([] { detach(navigation::navigateToCurrentMode()); });
}

void LoginPageState::onBadgeScan(const BadgeScanData& scan) {
  if (!acceptsScansIn(Model::instance().currentMode)) return;
  if (validating_) {
    qCInfo(lcLogin).noquote() << "A badge read while a login is being validated is dropped";
    return;
  }
  cancelResultDisplayTimer();
  setValidating(true);
  detach(login(QPointer<LoginPageState>(this), scan.badgeData));
}

QCoro::Task<void> LoginPageState::login(QPointer<LoginPageState> self, QString badge) {
  std::optional<UserActivityObject> loggedIn;
  try {
    LoginValidation validation(Model::instance().currentMode);
    QCoro::Task<std::optional<UserActivityObject>> validating = validation.validateBadge(std::move(badge), -1);
    loggedIn = co_await std::move(validating);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, QStringLiteral("login"),
                                            QStringLiteral("The badge login failed"));
    loggedIn.reset();
  }
  if (!self) co_return;
  if (!loggedIn) {
    self->setValidating(false);
    detach(ValidationSounds::instance().playReaderValidationSound(kDeniedSound));
    if (!self->isMounted()) co_return;
    self->setInvalid(true);
    self->startResultDisplayTimer();
    co_return;
  }
  // The page stays validating until it leaves: a read meanwhile logs nobody in a second time.
  self->setInvalid(false);
  detach(ValidationSounds::instance().playReaderValidationSound(kGrantedSound));
  self->navigateWhenReturned([] { detach(navigation::navigateToCurrentMode()); });
}

void LoginPageState::setInvalid(bool invalid) {
  if (invalid == invalid_) return;
  invalid_ = invalid;
  Q_EMIT invalidChanged();
}

void LoginPageState::setValidating(bool validating) {
  if (validating == validating_) return;
  validating_ = validating;
  Q_EMIT validatingChanged();
}

void LoginPageState::startResultDisplayTimer() {
  cancelResultDisplayTimer();
  remainingMs_ = int(readerProfile().resultDisplayTime());
  resultTimer_ = startTicker(kTickMs, [self = QPointer<LoginPageState>(this)] {
    if (self) self->onResultTick();
  });
}

void LoginPageState::cancelResultDisplayTimer() { resultTimer_.reset(); }

void LoginPageState::onResultTick() {
  if (remainingMs_ > 0) {
    remainingMs_ -= kTickMs;
    return;
  }
  cancelResultDisplayTimer();
  if (isMounted()) setInvalid(false);
}

}  // namespace ktr
