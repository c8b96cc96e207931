/*
 * Drives the door-board screen along two separate paths. For the status, each call of
 * checkBoardStatus() launches a numbered probe, whose reports return through
 * updateConnectionStatus() and count only while that number is the latest. For badges,
 * onBadgeScan() admits a read only while processing_ is clear, and processBadge() holds that flag
 * until the result screen is done. start() comes before both: it mounts the page, publishes the
 * record mode that reads are checked against and starts the probe timer.
 */
#include "keltrin2/mode/ondrel/ondrel_page_state.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <exception>
#include <stdexcept>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcOndrelPage, "keltrin.mode.ondrel")

namespace {

int& probeInterval() {
  static int milliseconds = 30000;
  return milliseconds;
}

// While the preferences are not initialized the setting is not read at all, and the page falls
// back to Mode::ondrel.
bool standaloneEnabled() {
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  return preferences.isInitialized() && OndrelConfigService::isStandaloneEnabled();
}

bool isBoardScreen(Mode mode) { return mode == Mode::ondrel || mode == Mode::ondrelStandalone; }

SnackBarOptions red() {
  SnackBarOptions options;
  options.backgroundColor = QColor(Qt::red);
  return options;
}

}  // namespace

void OndrelPageState::setProbeIntervalForTests(int milliseconds) { probeInterval() = milliseconds; }

// The base class is built before standalone_ is, so the mode comes straight from the setting here,
// not through getRecordMode(). start() reads the setting again and applies the mode anew.
OndrelPageState::OndrelPageState(QObject* parent)
    : PageState(standaloneEnabled() ? Mode::ondrelStandalone : Mode::ondrel, parent),
      EntryExitMixin(static_cast<PageState&>(*this)) {
  statusTimer_.setInterval(probeInterval());
  connect(&statusTimer_, &QTimer::timeout, this, [this] {
    if (!isMounted()) {
      statusTimer_.stop();
      return;
    }
    checkBoardStatus();
  });
}

OndrelPageState::~OndrelPageState() { statusTimer_.stop(); }

void OndrelPageState::start() {
  if (isMounted()) return;
  initState();
  standalone_ = standaloneEnabled();
  Model& model = Model::instance();
  if (!standalone_) model.readerDirectionIsEntry = true;
  // onBadgeScan() compares against this shared mode, so reads would be dropped if it still named
  // another screen.
  model.currentMode = getRecordMode();
  setMode(getRecordMode());
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) onApplicationResumed();
    });
  }
  // The connection check: one probe now, then one every interval while the page is there.
  checkBoardStatus();
  statusTimer_.stop();
  // Takes the interval afresh, so a value set after construction but before this call still
  // counts.
  statusTimer_.start(probeInterval());
  // Until the first probe's result, the panel says it is checking, in the operator's language. A
  // probe that could not even start (no address) keeps its own text.
  if (connectionStatus_ == ConnectionStatus::connecting) {
    statusText_ = AppLocalizations::translate("checking_board");
    Q_EMIT statusChanged();
  }
}

void OndrelPageState::checkBoardStatus() {
  // If probe 3 is still waiting when the timer starts probe 4, latestProbe_ is 4 and a late report
  // from 3 is ignored. The QPointer covers a page deleted before its report arrives.
  const quint64 probe = ++latestProbe_;
  const QPointer<OndrelPageState> self(this);
  const OndrelBoardService service(standalone_, [self, probe](ConnectionStatus status, const QString& text) {
    if (self) self->updateConnectionStatus(probe, status, text);
  });
  detach(service.checkBoardStatus());
}

void OndrelPageState::updateConnectionStatus(quint64 probe, ConnectionStatus status, const QString& text) {
  // A probe that a later one overtook, or a page that went: nothing changes.
  if (probe != latestProbe_ || !isMounted()) return;
  connectionStatus_ = status;
  statusText_ = text;
  lastCheck_ = Clock::now().toString(s("yyyy-MM-dd HH:mm:ss"));
  Q_EMIT statusChanged();
}

void OndrelPageState::onBadgeScan(const BadgeScanData& scan) {
  // A read that arrives during processing is dropped, not queued. The error branch below leaves
  // processing_ alone, so the next read is accepted at once.
  if (!isBoardScreen(Model::instance().currentMode) || processing_) return;
  if (scan.isError) {
    // The board screen's two failure lines read in English whatever the operator's language.
    showSnackBar(s("Badge Scan Error: ") + scan.errorText, red());
    return;
  }
  detach(processBadge(scan));
}

QCoro::Task<void> OndrelPageState::processBadge(BadgeScanData scan) {
  const QPointer<OndrelPageState> self(this);
  // Set before the coroutine first suspends, so a scan delivered during the wait is turned away by
  // onBadgeScan().
  processing_ = true;
  currentBadge_ = scan.badgeData;
  rebuild();
  QString failure;
  try {
    // Only the badge travels on: not the read's type, raw data or extra fields.
    BadgeScanData read;
    read.badgeData = currentBadge_;
    std::shared_ptr<PageResult> result =
        navigation::navigateToValidation(read, std::nullopt, Model::instance().currentMode);
    if (!result) throw std::runtime_error("the result screen is not part of this build");
    // Kept so that onApplicationResumed() can tell an open result screen from a finished one.
    validation_ = result;
    co_await result->wait();
  } catch (...) {
    // Only stored here: the page may have gone during the wait, so showing the text has to follow
    // the check of self below.
    failure = ReportedError(std::current_exception()).text;
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("ui"),
                                              s("Board mode: the read could not be processed"));
  }
  if (!self) co_return;
  validation_.reset();
  if (!failure.isEmpty() && isMounted()) {
    showSnackBar(s("Processing Error: Failed to process badge: ") + failure, red());
  }
  // Reached after success and failure alike; otherwise processing_ would stay set and block the
  // next read.
  resetProcessing();
}

void OndrelPageState::resetProcessing() {
  processing_ = false;
  currentBadge_.clear();
  rebuild();
}

void OndrelPageState::onApplicationResumed() {
  // A read still on the result screen keeps its flag: resetting it would let a second read in.
  if (validation_ && !validation_->isDone()) return;
  resetProcessing();
}

void OndrelPageState::tapBanner() {
  Model& model = Model::instance();
  if (model.readerDirectionLocked) return;
  model.readerDirectionIsEntry = !model.readerDirectionIsEntry;
  rebuild();
}

bool OndrelPageState::entryDirection() const { return Model::instance().readerDirectionIsEntry; }

QString OndrelPageState::title() const {
  return entryDirection() ? AppLocalizations::translate("ondrel_entry_mode")
                          : AppLocalizations::translate("ondrel_exit_mode");
}

QString OndrelPageState::connectionStatusName() const {
  switch (connectionStatus_) {
    case ConnectionStatus::connecting:
      return s("connecting");
    case ConnectionStatus::connected:
      return s("connected");
    case ConnectionStatus::disconnected:
      return s("disconnected");
  }
  return s("connecting");
}

QString OndrelPageState::boardAddress() const {
  if (!PreferenceHelper::instance().isInitialized()) return {};
  return OndrelConfigService::getOndrelIp(standalone_) + u':' + QString::number(OndrelConfigService::getOndrelPort(standalone_));
}

}  // namespace ktr
