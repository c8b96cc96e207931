/*
 * Works through a database-backed queue of media files, sending one after another and recording
 * each outcome in its row. The timer, start(), resume() and processNow() lead to
 * processNextBatch(), where busy_ keeps cycles from overlapping and each picked row goes to
 * processSingleJob(). That checks the file, marks the row as uploading and sends it whole or in
 * chunks; a failed upload goes to handleUploadError(), which requeues it, schedules a retry or
 * gives up. halted() is looked at between jobs and between chunks, so a request already in flight
 * is left to finish. Listeners follow along through snapshots built from fresh database counts.
 */
#include "guard_tour_feature/services/incident_media_outbox_worker.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cmath>

#include "guard_tour_feature/helpers/detached_task.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"
#include "guard_tour_feature/services/incident_media_service.h"

namespace gt {
namespace {

using Config = OutboxWorkerConfig;

QString statusName(OutboxWorkerStatus status) {
  switch (status) {
    case OutboxWorkerStatus::stopped:
      return QStringLiteral("stopped");
    case OutboxWorkerStatus::idle:
      return QStringLiteral("idle");
    case OutboxWorkerStatus::uploading:
      return QStringLiteral("uploading");
    case OutboxWorkerStatus::paused:
      return QStringLiteral("paused");
  }
  return {};
}

QString statusOf(std::optional<int> statusCode) { return statusCode ? QString::number(*statusCode) : QStringLiteral("null"); }

QString opt(const std::optional<QString>& text) { return text.value_or(QString()); }

std::runtime_error readFailure(const QString& path, const QFile& file) {
  return std::runtime_error(QString(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString()).toStdString());
}

// Rethrowing is how the type held by an exception_ptr is found out; the pointer stays usable
// afterwards, so the caller can still log it.
bool isDatabaseClosed(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const GuardTourDatabaseClosed&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A status with no entry in the map counts as 0.
qint64 count(const QHash<QString, qint64>& counts, MediaUploadStatus status) {
  return counts.value(media_upload_status::toString(status), 0);
}

}  // namespace

// lastError and currentFileName are not part of this text.
QString OutboxStatusSnapshot::toString() const {
  return QStringLiteral("OutboxStatusSnapshot(status=OutboxWorkerStatus.%1, queued=%2, uploading=%3, uploaded=%4, "
                        "failed=%5, orphaned=%6)")
      .arg(statusName(status))
      .arg(queued)
      .arg(uploading)
      .arg(uploaded)
      .arg(failed)
      .arg(orphaned);
}

// A kind "X", status 503 and text "busy" give a what() of "X(503): busy", or "X(null): busy"
// without a status. `message` keeps the bare text for callers that put their own prefix before it.
UploadException::UploadException(const QString& text, std::optional<int> status, const char* kind)
    : std::runtime_error(QString(QLatin1String(kind) + u'(' + statusOf(status) + QStringLiteral("): ") + text).toStdString()),
      message(text),
      statusCode(status) {}

// Construction takes two steps because a weak_ptr to the worker can only be made once a shared_ptr
// owns it. The timer's handler holds just that weak_ptr, so a tick neither keeps the worker alive
// nor reaches a destroyed one. The timer is set up here, but start() sets it running.
std::shared_ptr<IncidentMediaOutboxWorker> IncidentMediaOutboxWorker::create(
    std::shared_ptr<GuardTourDatabaseInterface> database, std::shared_ptr<GuardTourNetworkInterface> network,
    std::shared_ptr<GuardTourClock> clock, RandomSource random) {
  std::shared_ptr<IncidentMediaOutboxWorker> worker(
      new IncidentMediaOutboxWorker(std::move(database), std::move(network), std::move(clock), std::move(random)));
  worker->timer_.setInterval(Config::pollIntervalSeconds * 1000);
  QObject::connect(&worker->timer_, &QTimer::timeout, [weak = std::weak_ptr(worker)] {
    if (auto alive = weak.lock()) alive->spawnCycle();
  });
  return worker;
}

// `clock` is copied into dao_ and moved into clock_ after that. Members are initialized in the
// order of their declaration, so dao_ has to stay declared ahead of clock_, or it would receive an
// emptied pointer.
IncidentMediaOutboxWorker::IncidentMediaOutboxWorker(std::shared_ptr<GuardTourDatabaseInterface> database,
                                                     std::shared_ptr<GuardTourNetworkInterface> network,
                                                     std::shared_ptr<GuardTourClock> clock, RandomSource random)
    : dao_(std::move(database), clock),
      network_(std::move(network)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemGuardTourClock>()),
      random_(random ? std::move(random) : RandomSource([] { return QRandomGenerator::global()->generateDouble(); })) {}

IncidentMediaOutboxWorker::~IncidentMediaOutboxWorker() = default;

// Does nothing unless the worker is stopped. The returned task lasts until the first cycle is
// over, not just until the timer runs.
QCoro::Task<void> IncidentMediaOutboxWorker::start() {
  if (!stopped_) co_return;
  auto self = shared_from_this();
  stopped_ = false;
  paused_ = false;
  try {
    // Rows left as uploading by an interrupted run go back to queued before the first cycle looks
    // for work. A failure here is only logged, and the worker starts anyway.
    const int recovered = dao_.requeueAllUploading();
    if (recovered > 0) qCInfo(lcGuardTour) << "OutboxWorker: Recovered" << recovered << "uploading jobs to queued on startup";
    const int stale = dao_.resetStaleUploading();
    if (stale > 0) qCInfo(lcGuardTour) << "OutboxWorker: Reset" << stale << "stale uploading jobs to queued";
  } catch (...) {
    qCWarning(lcGuardTour).noquote() << "OutboxWorker: Error in processing loop: " + errorText(std::current_exception());
  }
  setStatus(OutboxWorkerStatus::idle);
  timer_.start();
  co_await processNextBatch();
}

// Does not interrupt a job under way: that one goes on to its next halted() check or to its end.
void IncidentMediaOutboxWorker::stop() {
  stopped_ = true;
  timer_.stop();
  setStatus(OutboxWorkerStatus::stopped);
}

// Unlike stop(), this leaves the timer running. The upload code calls it too, when the server
// answers 401; resume() clears the flag, and so does start() after a stop().
void IncidentMediaOutboxWorker::pause() {
  paused_ = true;
  setStatus(OutboxWorkerStatus::paused);
}

void IncidentMediaOutboxWorker::resume() {
  if (!paused_) return;
  paused_ = false;
  setStatus(OutboxWorkerStatus::idle);
  // Starts a cycle at once instead of waiting for the next tick.
  spawnCycle();
}

QCoro::Task<void> IncidentMediaOutboxWorker::processNow() {
  if (halted()) co_return;
  auto self = shared_from_this();
  co_await processNextBatch();
}

// stop() comes first so that the stopped status can still be published; once disposed_ is set,
// emitPendingCount() sends nothing more.
void IncidentMediaOutboxWorker::dispose() {
  stop();
  disposed_ = true;
}

// The worker is passed as a parameter and not captured, because a coroutine keeps its parameters
// in its own frame while captures die with the temporary lambda. The shared_ptr in that frame
// keeps the worker alive until the cycle ends.
void IncidentMediaOutboxWorker::spawnCycle() {
  runDetached([](std::shared_ptr<IncidentMediaOutboxWorker> worker) -> QCoro::Task<void> {
    co_await worker->processNextBatch();
  }(shared_from_this()));
}

QCoro::Task<void> IncidentMediaOutboxWorker::processNextBatch() {
  if (halted() || busy_) co_return;
  auto self = shared_from_this();
  // Nothing suspends between the test of busy_ and this line, so a tick that arrives during an
  // upload finds the flag set and returns.
  busy_ = true;
  try {
    const QHash<QString, qint64> counts = dao_.getStatusCounts();
    qCInfo(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: cycle status queued=%1 uploading=%2 failed=%3 uploaded=%4 orphaned=%5")
                                         .arg(count(counts, MediaUploadStatus::queued))
                                         .arg(count(counts, MediaUploadStatus::uploading))
                                         .arg(count(counts, MediaUploadStatus::failed))
                                         .arg(count(counts, MediaUploadStatus::uploaded))
                                         .arg(count(counts, MediaUploadStatus::orphaned));
    const QList<IncidentMediaOutboxModel> rows = dao_.getUploadable();
    if (rows.isEmpty()) {
      qCInfo(lcGuardTour) << "OutboxWorker: cycle found no uploadable jobs";
      setStatus(OutboxWorkerStatus::idle);
      emitPendingCount();
    } else {
      qCInfo(lcGuardTour) << "OutboxWorker: cycle picked" << rows.size() << "uploadable job(s)";
      setStatus(OutboxWorkerStatus::uploading);
      for (const IncidentMediaOutboxModel& row : rows) {
        // halted() is asked again for each row because a job can change the answer, for instance
        // by pausing the worker on a 401. Rows not reached keep their state for a later cycle.
        if (halted() || jobsInFlight_ >= Config::maxConcurrentJobs) break;
        co_await processSingleJob(row);
      }
      emitPendingCount();
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // A database call that throws in processSingleJob() can skip the reset there, so the name is
    // cleared here too.
    currentFileName_.reset();
    qCWarning(lcGuardTour).noquote() << "OutboxWorker: Error in processing loop: " + errorText(failure);
    // Every later cycle would fail the same way: the worker waits for a start instead.
    if (isDatabaseClosed(failure)) {
      qCWarning(lcGuardTour) << "OutboxWorker: Database closed, stopping worker";
      stop();
    }
  }
  busy_ = false;
}

// The row is taken by value so that the coroutine's frame owns it across suspensions. A failed
// upload is dealt with here and the batch goes on; what escapes to processNextBatch() comes from
// the checks, the status update or handleUploadError() itself.
QCoro::Task<void> IncidentMediaOutboxWorker::processSingleJob(IncidentMediaOutboxModel row) {
  qCInfo(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Processing job media_sfid=%1 incident_sfid=%2 mime=%3 "
                                                  "path=%4 size=%5 attempts=%6 sha256=%7")
                                       .arg(row.mediaSfid)
                                       .arg(row.incidentSfid)
                                       .arg(row.mimeType, row.localPath)
                                       .arg(row.sizeBytes.value_or(-1))
                                       .arg(row.attemptCount)
                                       .arg(opt(row.sha256Hash));
  // The status stays at uploading from one job to the next, so setStatus() would publish nothing;
  // the new file name needs its own snapshot.
  currentFileName_ = row.displayName();
  emitPendingCount();

  // Without its file a row has nothing to send, so it is orphaned at once, with no retry.
  if (!QFileInfo(row.localPath).isFile()) {
    dao_.markOrphaned(row.mediaSfid, QStringLiteral("Source file no longer exists: ") + row.localPath);
    qCWarning(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Orphaned media_sfid=%1 - file missing: %2")
                                            .arg(row.mediaSfid)
                                            .arg(row.localPath);
    currentFileName_.reset();
    co_return;
  }
  // A row names the file that is sent and then deleted: only the outbox's own copies qualify,
  // so a row written by anyone else can neither send nor delete another file.
  if (!media_outbox_folder::contains(row.localPath)) {
    dao_.markOrphaned(row.mediaSfid, QStringLiteral("File is outside the media outbox: ") + row.localPath);
    qCWarning(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Orphaned media_sfid=%1 - file outside the outbox: %2")
                                            .arg(row.mediaSfid)
                                            .arg(row.localPath);
    currentFileName_.reset();
    co_return;
  }

  qCInfo(lcGuardTour) << "OutboxWorker: file length" << QFileInfo(row.localPath).size();
  const qint64 attempts = row.attemptCount;
  // The attempt is stored before anything is sent, so it is on record even if the program ends
  // during the upload. `row` keeps the old count: with attemptCount 2 the database gets 3, and
  // handleUploadError() later arrives at the same 3 from the row.
  dao_.updateStatus(row.mediaSfid, MediaUploadStatus::uploading, {.attemptCount = attempts + 1});
  ++jobsInFlight_;
  std::exception_ptr failure;
  try {
    // An unknown size counts as 0 and takes the single request, as does a size exactly at the
    // threshold.
    const qint64 size = row.sizeBytes.value_or(0);
    const bool chunked = size > Config::chunkThresholdBytes;
    qCInfo(lcGuardTour) << "OutboxWorker: shouldChunk=" << chunked << "size=" << size
                        << "threshold=" << Config::chunkThresholdBytes;
    if (chunked) {
      co_await processChunkedUpload(row);
    } else {
      co_await processSingleFileUpload(row);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString text = errorText(failure);
    qCWarning(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Upload error for media_sfid=%1: %2").arg(row.mediaSfid).arg(text);
    lastSnapshot_.lastError = text;
    lastSnapshot_.currentFileName = currentFileName_;
    try {
      handleUploadError(row, failure);
    } catch (...) {
      // The count has to come down on this path as well: a job left in it would use up one of the
      // places that processNextBatch() checks before each row.
      --jobsInFlight_;
      currentFileName_.reset();
      throw;
    }
  }
  --jobsInFlight_;
  currentFileName_.reset();
}

// The row is marked before the file is cleaned up. An interruption in between leaves a spare file,
// whereas the other order could leave an unfinished row whose file is gone, which the next cycle
// would orphan. The reference stays valid because callers await this at once with a row from their
// own frame.
QCoro::Task<void> IncidentMediaOutboxWorker::markDone(const IncidentMediaOutboxModel& row) {
  dao_.markUploaded(row.mediaSfid);
  co_await IncidentMediaUploadService::cleanupLocalFile(row.localPath);
}

QCoro::Task<void> IncidentMediaOutboxWorker::processSingleFileUpload(IncidentMediaOutboxModel row) {
  const MediaUploadResponse response = co_await network_->uploadMediaSingleFile(row);
  qCInfo(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: single upload success=%1 idempotent=%2 status=%3 error=%4 "
                                                  "media_id=%5 sfid=%6")
                                       .arg(response.success)
                                       .arg(response.idempotent)
                                       .arg(statusOf(response.statusCode), opt(response.error))
                                       .arg(response.mediaId.value_or(-1))
                                       .arg(response.sfid.value_or(-1));
  // An idempotent answer counts as done even when `success` is false.
  if (response.success || response.idempotent) {
    co_await markDone(row);
    qCInfo(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Uploaded media_sfid=%1 (idempotent=%2)")
                                         .arg(row.mediaSfid)
                                         .arg(response.idempotent);
    co_return;
  }
  if (response.statusCode == 401) {
    qCWarning(lcGuardTour) << "OutboxWorker: Credential error (401) - pausing worker";
    // Returning here instead of throwing bypasses handleUploadError(), so no retry time is
    // computed and the snapshot's lastError stays as it was.
    pause();
    dao_.updateStatus(row.mediaSfid, MediaUploadStatus::queued, {.lastError = QStringLiteral("Authentication failed (401)")});
    co_return;
  }
  throw UploadException(response.error.value_or(QStringLiteral("Upload failed with status ") + statusOf(response.statusCode)),
                        response.statusCode);
}

// Continues a stored session from row.uploadedBytes, or opens a new one and stores it before the
// first chunk so that a later cycle can pick it up. A normal return does not mean that the file
// was sent: a halt also returns, after putting the row back in the queue.
QCoro::Task<void> IncidentMediaOutboxWorker::processChunkedUpload(IncidentMediaOutboxModel row) {
  QString session = opt(row.uploadSessionId);
  qint64 uploaded = row.uploadedBytes;
  if (session.isEmpty()) {
    const ChunkedUploadInitResponse init = co_await network_->initChunkedUpload(row);
    if (init.idempotent) {
      co_await markDone(row);
      qCInfo(lcGuardTour).noquote() << "OutboxWorker: Chunked upload idempotent for media_sfid=" + QString::number(row.mediaSfid);
      co_return;
    }
    // A success without a session id is treated as a failure, since each chunk has to name its
    // session.
    if (!init.success || !init.uploadSessionId || init.uploadSessionId->isEmpty()) {
      throw UploadException(QStringLiteral("Failed to initialize chunked upload: ") + opt(init.error), init.statusCode);
    }
    session = *init.uploadSessionId;
    uploaded = 0;
    dao_.updateStatus(row.mediaSfid, MediaUploadStatus::uploading, {.uploadSessionId = session, .uploadedBytes = 0});
  }

  QFile file(row.localPath);
  if (!file.open(QIODevice::ReadOnly)) throw readFailure(row.localPath, file);
  const qint64 length = file.size();
  // With chunks of 512 KiB, 1,572,864 stored bytes give index 3, the fourth chunk. Progress grows
  // by whole chunks up to the last one; if everything was sent already, the loop below is skipped
  // and only the completion is requested.
  int chunkIndex = static_cast<int>(uploaded / Config::chunkSizeBytes);
  // Progress is stored after every confirmed chunk, before the next request goes out (the
  // client sends at once): an interruption costs at most the chunk in flight, and a chunk is
  // never sent again after the server completed the file, when its session is gone.
  // Chunks are read into two buffers in turn. A chunk's request holds its buffer until the client
  // lets the reply go, after the answer; by the time a buffer comes round again the request that
  // used it is gone, so each read fills memory already mapped. A fresh 512 KiB block per chunk
  // costs more in page faults than reading the chunk does.
  std::array<QByteArray, 2> buffers;
  std::size_t turn = 0;
  // `uploaded` is captured by reference, so each call reads at the current offset. The seek is
  // needed for a retry, because the previous read has moved the position past the same chunk.
  const auto readChunk = [&](qint64 chunkLength) -> QByteArray {
    QByteArray& buffer = buffers[turn++ % buffers.size()];
    // Writing into a buffer that is still shared would make data() copy its old bytes first, so a
    // new block is taken instead. The shorter last chunk gets one too, as its size differs.
    if (!buffer.isDetached() || buffer.size() != chunkLength) buffer = QByteArray(chunkLength, Qt::Uninitialized);
    if (!file.seek(uploaded) || file.read(buffer.data(), chunkLength) != chunkLength) throw readFailure(row.localPath, file);
    return buffer;
  };
  while (uploaded < length) {
    if (halted()) {
      // A halt is not a failure: the session and the offset are kept so that a later cycle goes on
      // from this byte.
      dao_.updateStatus(row.mediaSfid, MediaUploadStatus::queued, {.uploadSessionId = session, .uploadedBytes = uploaded});
      co_return;
    }
    // With 1,300,000 bytes left, the passes send 524,288, then 524,288, then 251,424 bytes.
    const qint64 chunkLength = std::min(Config::chunkSizeBytes, length - uploaded);
    // If halted() turns true after a failed try, this loop ends with `uploaded` unchanged. The
    // update below then stores the same progress, and the next pass of the outer loop puts the row
    // back in the queue.
    for (int attempt = 1; attempt <= Config::chunkTries && !halted(); ++attempt) {
      const QByteArray chunk = readChunk(chunkLength);
      auto sending = network_->uploadChunk(chunk, chunkIndex, session);
      const ChunkUploadResponse response = co_await std::move(sending);
      if (response.success) {
        uploaded += chunk.size();
        ++chunkIndex;
        break;
      }
      // A lost session is not worth another try with the same id, so it leaves the loop at once
      // and handleUploadError() clears the session.
      if (isInvalidUploadSessionError(response.error, response.statusCode)) {
        throw InvalidUploadSessionException(QStringLiteral("Invalid upload session during chunk upload: ") + opt(response.error),
                                            response.statusCode);
      }
      // The last try throws before the sleep, so no delay is spent when no further try follows.
      if (attempt == Config::chunkTries) {
        throw UploadException(QStringLiteral("Chunk %1 failed after %2 retries: %3").arg(chunkIndex).arg(Config::chunkTries).arg(opt(response.error)),
                              response.statusCode);
      }
      qCWarning(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Chunk %1 failed (attempt %2/%3), retrying in %4s: %5")
                                              .arg(chunkIndex)
                                              .arg(attempt)
                                              .arg(Config::chunkTries)
                                              .arg(Config::chunkRetryDelaySeconds)
                                              .arg(opt(response.error));
      auto pause = clock_->sleep(std::chrono::seconds(Config::chunkRetryDelaySeconds));
      co_await std::move(pause);
    }
    dao_.updateStatus(row.mediaSfid, MediaUploadStatus::uploading, {.uploadSessionId = session, .uploadedBytes = uploaded});
  }
  file.close();

  auto completing = network_->completeChunkedUpload(QString::number(row.mediaSfid), session);
  const MediaUploadResponse done = co_await std::move(completing);
  if (done.success || done.idempotent) {
    co_await markDone(row);
    qCInfo(lcGuardTour).noquote() << "OutboxWorker: Chunked upload completed for media_sfid=" + QString::number(row.mediaSfid);
    co_return;
  }
  // Chunks confirmed earlier do not help once the session is gone: this failure makes the next
  // attempt start again from byte 0.
  if (isInvalidUploadSessionError(done.error, done.statusCode)) {
    throw InvalidUploadSessionException(QStringLiteral("Invalid upload session during completion: ") + opt(done.error), done.statusCode);
  }
  throw UploadException(QStringLiteral("Chunked upload completion failed: ") + opt(done.error), done.statusCode);
}

// Judges by the wording of the error, in any letter case, and then by the status. "Upload not
// found" with 404 is a session error, but with 500 it is not and is handled as an ordinary
// failure; "Session missing" without a status is one. An empty text never matches, whatever the
// status.
bool IncidentMediaOutboxWorker::isInvalidUploadSessionError(const std::optional<QString>& error,
                                                            std::optional<int> statusCode) {
  const QString text = opt(error).toLower();
  if (text.isEmpty()) return false;
  auto has = [&text](const char* part) { return text.contains(QLatin1String(part)); };
  const bool matches = has("invalid upload") || has("invalid upload_id") || has("invalid upload_session") ||
                       (has("invalid") && has("session")) ||
                       ((has("not found") || has("missing")) && (has("upload") || has("session")));
  if (!matches) return false;
  // A 200 answer can still carry an error text, so it is accepted like a missing status.
  if (!statusCode || *statusCode == 200) return true;
  return *statusCode >= 400 && *statusCode <= 499;
}

QDateTime IncidentMediaOutboxWorker::calculateNextRetry(int attempt) const {
  const auto& steps = Config::backoffSeconds;
  // Attempts count from 1 while the table counts from 0; an attempt beyond the table's end reuses
  // its last step.
  const int base = steps.at(static_cast<std::size_t>(std::clamp(attempt, 1, static_cast<int>(steps.size())) - 1));
  // The jitter spreads retries by up to a quarter either way. For a step of 60 s, a random value
  // of 0 gives -15 s, 0.5 gives 0 and a value near 1 gives +15 s, so the wait is between 45 and 75
  // s.
  const double jitter = std::round(base * 0.25 * (2.0 * random_() - 1.0));
  return clock_->nowUtc().addSecs(base + static_cast<qint64>(jitter));
}

// Session loss, a 401 and terminal client errors each end in their own return; whatever falls out
// of the try block reaches the retry code at the end. The failure is rethrown to choose the case
// by its type.
void IncidentMediaOutboxWorker::handleUploadError(const IncidentMediaOutboxModel& row, std::exception_ptr failure) {
  const qint64 attempts = row.attemptCount;
  try {
    std::rethrow_exception(failure);
  } catch (const InvalidUploadSessionException& invalid) {
    // Clearing the session id is what makes processChunkedUpload() open a new session, and the
    // offset goes back to 0 with it because the bytes belonged to the old one.
    dao_.updateStatus(row.mediaSfid, MediaUploadStatus::queued,
                      {.lastError = QStringLiteral("Upload session reset: ") + invalid.message,
                       .uploadSessionId = QString(),
                       .uploadedBytes = 0});
    qCInfo(lcGuardTour).noquote() << "OutboxWorker: Reset stale upload session for media_sfid=" + QString::number(row.mediaSfid);
    return;
  } catch (const UploadException& refused) {
    const int status = refused.statusCode.value_or(0);
    if (status == 401) {
      qCWarning(lcGuardTour) << "OutboxWorker: Credential error - pausing worker";
      pause();
      dao_.updateStatus(row.mediaSfid, MediaUploadStatus::queued,
                        {.lastError = QStringLiteral("Authentication failed (401) - worker paused")});
      return;
    }
    // Client errors end the job, except 408, 413 and 429, which are retried. So 404 orphans the
    // row, while 503 or a missing status, taken as 0, goes on to the retry code.
    if (status >= 400 && status <= 499 && status != 408 && status != 413 && status != 429) {
      const QString text = QStringLiteral("Terminal error (%1): %2").arg(status).arg(QString::fromUtf8(refused.what()));
      dao_.markOrphaned(row.mediaSfid, text);
      qCWarning(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Terminal error for media_sfid=%1: %2").arg(row.mediaSfid).arg(text);
      return;
    }
  } catch (...) {
  }
  // Failures of other types, such as a file that cannot be read, arrive here too.
  const QString text = errorText(failure);
  const qint64 next = attempts + 1;
  // If maxAttempts were 5, a row with attemptCount 3 would get next = 4 and a retry, and one with
  // 4 would get next = 5 and the final branch, which passes no retry time.
  if (next < Config::maxAttempts) {
    const QString when = outboxTimestamp(calculateNextRetry(static_cast<int>(next)));
    dao_.markFailed(row.mediaSfid, next, text, when);
    qCInfo(lcGuardTour).noquote() << QStringLiteral("OutboxWorker: Retry scheduled for media_sfid=%1 attempt=%2, next=%3")
                                         .arg(row.mediaSfid)
                                         .arg(next)
                                         .arg(when);
  } else {
    dao_.markFailed(row.mediaSfid, Config::maxAttempts,
                    QStringLiteral("Exhausted %1 attempts. Last: %2").arg(next).arg(text), QString());
    qCWarning(lcGuardTour).noquote() << "OutboxWorker: Exhausted retries for media_sfid=" + QString::number(row.mediaSfid);
  }
}

// An unchanged status publishes nothing, so callers that need new counts sent out call
// emitPendingCount() themselves.
void IncidentMediaOutboxWorker::setStatus(OutboxWorkerStatus status) {
  if (status_ == status) return;
  status_ = status;
  emitPendingCount();
}

// lastError is carried over from the previous snapshot, so an error stays visible after later
// uploads succeed. Exceptions are dropped because this also runs from stop() while
// processNextBatch() handles a closed database; one escaping there would leave busy_ set and block
// later cycles.
void IncidentMediaOutboxWorker::emitPendingCount() {
  if (disposed_) return;
  try {
    const QHash<QString, qint64> counts = dao_.getStatusCounts();
    OutboxStatusSnapshot snapshot;
    snapshot.status = status_;
    snapshot.queued = count(counts, MediaUploadStatus::queued);
    snapshot.uploading = count(counts, MediaUploadStatus::uploading);
    snapshot.uploaded = count(counts, MediaUploadStatus::uploaded);
    snapshot.failed = count(counts, MediaUploadStatus::failed);
    snapshot.orphaned = count(counts, MediaUploadStatus::orphaned);
    snapshot.lastError = lastSnapshot_.lastError;
    snapshot.currentFileName = currentFileName_;
    lastSnapshot_ = snapshot;
    stream_.add(snapshot);
  } catch (...) {
  }
}

}  // namespace gt
