#pragma once

#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/core/interfaces/guard_tour_network_interface.h"
#include "guard_tour_feature/data/daos/incident_media_outbox_dao.h"
#include "vane/event_stream.h"

namespace gt {

struct OutboxWorkerConfig {
  static constexpr int maxConcurrentJobs = 1;
  static constexpr int maxAttempts = IncidentMediaOutboxDao::kMaxAttempts;
  static constexpr qint64 chunkSizeBytes = 512 * 1024;
  static constexpr qint64 chunkThresholdBytes = 5 * 1024 * 1024;
  static constexpr std::array<int, 3> backoffSeconds{10, 30, 120};
  static constexpr int staleUploadingMinutes = 10;
  static constexpr int pollIntervalSeconds = 15;
  static constexpr int chunkTries = 3;
  static constexpr int chunkRetryDelaySeconds = 2;
};

enum class OutboxWorkerStatus { stopped, idle, uploading, paused };

// What the outbox worker is doing and how many live rows stand in each state.
struct OutboxStatusSnapshot {
  OutboxWorkerStatus status = OutboxWorkerStatus::stopped;
  qint64 queued = 0;
  qint64 uploading = 0;
  qint64 uploaded = 0;
  qint64 failed = 0;
  qint64 orphaned = 0;
  std::optional<QString> lastError;
  std::optional<QString> currentFileName;

  // Nothing left to send: no row queued, failed or uploading.
  bool allDone() const { return queued + failed + uploading == 0; }
  // The status and counts; the error and file name are left out.
  QString toString() const;
  friend bool operator==(const OutboxStatusSnapshot&, const OutboxStatusSnapshot&) = default;
};

// A refused or failed upload, with the server's status when it answered.
class UploadException : public std::runtime_error {
 public:
  UploadException(const QString& message, std::optional<int> statusCode, const char* kind = "UploadException");
  QString message;
  std::optional<int> statusCode;
};

// The server no longer knows the chunked upload's session: it must start again.
class InvalidUploadSessionException : public UploadException {
 public:
  InvalidUploadSessionException(const QString& text, std::optional<int> status)
      : UploadException(text, status, "InvalidUploadSessionException") {}
};

// Uploads the queued incident media in the background, one file at a time, smallest first:
// files up to 5 MiB in one request, larger ones in resumable 512 KiB chunks whose progress is
// stored after each chunk. Polls every 15 seconds and on demand; publishes its state for the
// banner and the incident list. A refused credential pauses it until resume().
//
// Always held by a shared pointer (create()): a running cycle keeps the worker alive until it
// ends, so the page that owns it may drop it at any time. UI thread only.
class IncidentMediaOutboxWorker : public std::enable_shared_from_this<IncidentMediaOutboxWorker> {
 public:
  // Uniform in [0, 1): the jitter of the back-off.
  using RandomSource = std::function<double()>;

  // Without a clock the system's, without a random source a fresh one for each draw.
  static std::shared_ptr<IncidentMediaOutboxWorker> create(std::shared_ptr<GuardTourDatabaseInterface> database,
                                                           std::shared_ptr<GuardTourNetworkInterface> network,
                                                           std::shared_ptr<GuardTourClock> clock = nullptr,
                                                           RandomSource random = {});
  ~IncidentMediaOutboxWorker();
  IncidentMediaOutboxWorker(const IncidentMediaOutboxWorker&) = delete;
  IncidentMediaOutboxWorker& operator=(const IncidentMediaOutboxWorker&) = delete;

  // From stopped only: recovers rows an interruption left uploading, polls, runs a first cycle.
  QCoro::Task<void> start();
  // A running upload is not cut: it ends at its next chunk boundary.
  void stop();
  void pause();
  // From paused only; starts a cycle without waiting for it.
  void resume();
  // Runs a cycle now unless stopped, paused or already running one.
  QCoro::Task<void> processNow();
  // stop(), and no more publications.
  void dispose();

  // Snapshots published from now on (a late listener hears nothing until the next).
  vane::EventStream<OutboxStatusSnapshot>& statusSnapshotStream() { return stream_; }
  const OutboxStatusSnapshot& currentSnapshot() const { return lastSnapshot_; }
  OutboxWorkerStatus status() const { return status_; }
  bool isStopped() const { return stopped_; }

  static bool isInvalidUploadSessionError(const std::optional<QString>& error, std::optional<int> statusCode);
  // The next attempt after the `attempt`-th failure (from 1): 10, 30, then 120 seconds, ±25 %.
  QDateTime calculateNextRetry(int attempt) const;

 private:
  IncidentMediaOutboxWorker(std::shared_ptr<GuardTourDatabaseInterface> database,
                            std::shared_ptr<GuardTourNetworkInterface> network, std::shared_ptr<GuardTourClock> clock,
                            RandomSource random);

  QCoro::Task<void> processNextBatch();
  QCoro::Task<void> processSingleJob(IncidentMediaOutboxModel row);
  QCoro::Task<void> processSingleFileUpload(IncidentMediaOutboxModel row);
  QCoro::Task<void> processChunkedUpload(IncidentMediaOutboxModel row);
  void handleUploadError(const IncidentMediaOutboxModel& row, std::exception_ptr failure);
  QCoro::Task<void> markDone(const IncidentMediaOutboxModel& row);
  void setStatus(OutboxWorkerStatus status);
  void emitPendingCount();
  void spawnCycle();
  bool halted() const { return stopped_ || paused_; }

  IncidentMediaOutboxDao dao_;
  std::shared_ptr<GuardTourNetworkInterface> network_;
  std::shared_ptr<GuardTourClock> clock_;
  RandomSource random_;
  QTimer timer_;
  bool busy_ = false;
  bool paused_ = false;
  bool stopped_ = true;
  bool disposed_ = false;
  int jobsInFlight_ = 0;
  OutboxWorkerStatus status_ = OutboxWorkerStatus::stopped;
  std::optional<QString> currentFileName_;
  vane::EventStream<OutboxStatusSnapshot> stream_{false, vane::EventStream<OutboxStatusSnapshot>::Delivery::queued};
  OutboxStatusSnapshot lastSnapshot_;
};

}  // namespace gt
