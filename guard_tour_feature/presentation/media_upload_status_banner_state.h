#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "guard_tour_feature/services/incident_media_outbox_worker.h"

namespace gt {

// The shared pointer of an outbox worker as a QML value: what the host hands its screens.
class OutboxWorkerHandle : public QObject {
  Q_OBJECT

 public:
  explicit OutboxWorkerHandle(std::shared_ptr<IncidentMediaOutboxWorker> worker = nullptr, QObject* parent = nullptr)
      : QObject(parent), worker_(std::move(worker)) {}
  const std::shared_ptr<IncidentMediaOutboxWorker>& worker() const { return worker_; }

 private:
  std::shared_ptr<IncidentMediaOutboxWorker> worker_;
};

// What the media upload banner shows: the strip over the tour screens that tells the guard
// whether incident media are uploading, paused, failing or (for three seconds) all done. It only
// reads the worker's snapshots; its one action resumes a paused worker. The QML strip slides open
// and closed over 300 ms after `open`.
class MediaUploadStatusBannerState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* worker READ workerHandle WRITE setWorkerHandle NOTIFY workerChanged)
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY changed)
  // Whether the strip is wanted (open) now.
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  // "allDone", "paused", "uploading", "failed", or "" for an open strip with nothing to show.
  Q_PROPERTY(QString tile READ tile NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  // The uploading tile's failed count at its right end; empty when none.
  Q_PROPERTY(QString trailing READ trailing NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)

 public:
  static constexpr int kAllDoneMs = 3000;
  static constexpr int kFileNameLength = 40;
  static constexpr int kErrorLength = 80;

  explicit MediaUploadStatusBannerState(QObject* parent = nullptr);

  void setWorker(std::shared_ptr<IncidentMediaOutboxWorker> worker);
  QObject* workerHandle() const { return handle_; }
  void setWorkerHandle(QObject* handle);
  QString languageCode() const { return languageCode_; }
  void setLanguageCode(const QString& code);

  bool isOpen() const { return open_; }
  QString tile() const;
  QString title() const;
  QString subtitle() const;
  QString trailing() const;
  QString retryLabel() const;
  const OutboxStatusSnapshot& snapshot() const { return snapshot_; }
  bool allDoneShown() const { return allDone_; }
  const QTimer& allDoneTimer() const { return allDoneTimer_; }

  Q_INVOKABLE void retry();

  // A new snapshot from the worker (the stream calls it; tests may too).
  void onSnapshot(const OutboxStatusSnapshot& snapshot);
  // The three seconds of "all done" are over.
  void onAllDoneElapsed();

  static bool shouldShow(const OutboxStatusSnapshot& snapshot);
  // A text longer than `maximum` code points becomes its first maximum - 1 and "…".
  static QString truncate(const QString& text, int maximum);

 Q_SIGNALS:
  void changed();
  void workerChanged();

 private:
  QString text(const char* key) const;
  void showAllDoneBriefly();
  void setOpen(bool open);

  std::shared_ptr<IncidentMediaOutboxWorker> worker_;
  QObject* handle_ = nullptr;
  vane::EventStream<OutboxStatusSnapshot>::Subscription subscription_;
  QString languageCode_ = QStringLiteral("en");
  OutboxStatusSnapshot snapshot_;
  bool allDone_ = false;
  bool open_ = false;
  QTimer allDoneTimer_;
};

}  // namespace gt
