#include "guard_tour_feature/core/managers/guard_tour_scan_manager.h"

#include "guard_tour_feature/helpers/detached_task.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"

namespace gt {

using namespace std::chrono_literals;

namespace detail {
// What the manager and its NFC loop share: the loop keeps it alive, so a manager destroyed while
// the loop waits for a tag or a pause leaves the loop to end by itself.
struct ScanManagerCore {
  GuardTourConfig config;
  std::function<void(const QString&)> onScan;
  std::shared_ptr<NfcReader> nfcReader;
  std::shared_ptr<GuardTourClock> clock;
  bool paused = false;
  bool stopped = false;
  bool nfcLoopActive = false;
  // The manager is gone: a loop still running must not reach the screen that owned it.
  bool ownerGone = false;
  // True while subscribing: a stream that hands its last value to a new subscriber would
  // otherwise deliver an old read as a new scan.
  bool subscribing = false;
  ScanTextStream::Subscription subscription;
};
}  // namespace detail

namespace {

using ScanCore = std::shared_ptr<detail::ScanManagerCore>;

const QString kNfcPrompt = QStringLiteral("Hold your phone near the checkpoint");

void startScanStream(const ScanCore& core) {
  core->subscription.cancel();
  if (!core->config.scanStream) return;
  core->subscribing = true;
  core->subscription = core->config.scanStream->listen([weak = std::weak_ptr(core)](const QString& text) {
    const ScanCore current = weak.lock();
    if (!current || current->subscribing) return;
    if (current->stopped || current->paused || text.isEmpty()) return;
    current->onScan(text);
  });
  core->subscribing = false;
}

// A failing finish never interrupts the loop.
QCoro::Task<void> finishNfcSafely(ScanCore core) {
  try {
    co_await core->nfcReader->finish();
  } catch (...) {
    qCDebug(lcGuardTour).noquote().nospace() << "NFC finish error (safe): " << errorText(std::current_exception());
  }
}

QCoro::Task<void> startNfcPolling(ScanCore core) {
  if (core->nfcLoopActive) {
    for (int step = 0; step < 10 && core->nfcLoopActive; ++step) co_await core->clock->sleep(100ms);
    if (core->nfcLoopActive) {
      qCDebug(lcGuardTour) << "NFC polling loop still active, skipping new start";
      co_return;
    }
  }
  if (!core->config.nfcEnabled) co_return;

  core->nfcLoopActive = true;
  try {
    if (!co_await core->nfcReader->isAvailable()) {
      qCDebug(lcGuardTour) << "NFC not available on this device";
      core->nfcLoopActive = false;
      co_return;
    }
    while (!core->stopped) {
      if (core->paused) {
        co_await core->clock->sleep(500ms);
        continue;
      }
      std::exception_ptr failure;
      try {
        const NfcTag tag = co_await core->nfcReader->poll(10s, kNfcPrompt);
        if (core->stopped) {
          // Stopped while the poll waited: the tag is not the screen's any more.
          co_await finishNfcSafely(core);
          break;
        }
        const QString id = tag.id.trimmed();
        co_await finishNfcSafely(core);
        if (!id.isEmpty()) {
          if (!core->ownerGone) core->onScan(id);
          co_await core->clock->sleep(2s);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        co_await finishNfcSafely(core);
        if (core->stopped) break;
        qCDebug(lcGuardTour).noquote().nospace() << "Guard Tour NFC poll error: " << errorText(failure);
        co_await core->clock->sleep(1s);
      }
    }
  } catch (...) {
    qCDebug(lcGuardTour).noquote().nospace() << "Error starting NFC: " << errorText(std::current_exception());
  }
  core->nfcLoopActive = false;
}

}  // namespace

GuardTourScanManager::GuardTourScanManager(GuardTourConfig config, std::function<void(const QString&)> onScan,
                                           Collaborators collaborators)
    : core_(std::make_shared<detail::ScanManagerCore>()) {
  core_->config = std::move(config);
  core_->onScan = std::move(onScan);
  core_->nfcReader = collaborators.nfcReader ? std::move(collaborators.nfcReader) : std::make_shared<NullNfcReader>();
  core_->clock = collaborators.clock ? std::move(collaborators.clock) : std::make_shared<SystemGuardTourClock>();
}

GuardTourScanManager::~GuardTourScanManager() {
  stop();
  core_->ownerGone = true;
}

void GuardTourScanManager::start() {
  core_->stopped = false;
  startScanStream(core_);
  if (core_->config.nfcEnabled) runDetached(startNfcPolling(core_));
}

void GuardTourScanManager::stop() {
  core_->stopped = true;
  core_->subscription.cancel();
}

bool GuardTourScanManager::paused() const { return core_->paused; }
void GuardTourScanManager::setPaused(bool paused) { core_->paused = paused; }
bool GuardTourScanManager::stopped() const { return core_->stopped; }
bool GuardTourScanManager::listening() const { return !core_->stopped && core_->subscription.active(); }
bool GuardTourScanManager::nfcLoopActive() const { return core_->nfcLoopActive; }
void GuardTourScanManager::setConfig(GuardTourConfig config) { core_->config = std::move(config); }

}  // namespace gt
