#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include "keltrin2/base/page_state.h"
#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// What a user's face embeddings say: 1 success, 0 unprocessed, 2 image too small, 3 no face
// found, 4 bad image format, 5 no user associated, 6 no images, -1 another error.
namespace embedding_status {

// "Success", "Unprocessed", ..., "Unknown(7)": English on every reader.
QString label(qint64 status);
// The explanatory line; empty for 1 and for unknown codes.
QString subtitle(qint64 status);
QColor color(qint64 status);
// The summary's order of statuses.
QList<qint64> summaryOrder();
// "Doe, John"; "Ann" when only one name is known; "ID 7" without names.
QString displayName(qint64 userId, const QString& firstName, const QString& lastName);
// "JD" for "Doe, John", "A" for "Ann", "?" for an empty name.
QString initials(const QString& displayName);
// A row's value as a whole number: texts parsed (0 when they do not parse), other numbers cut.
qint64 toInt(const QVariant& value);

// The per-user status select, one row per user (user_id, first_name, last_name, status).
QString perUserStatusSql();
// Status and number of users, one row per status present.
DbRows loadSummary();
// Up to `limit` users from `offset`, by last then first name without regard to case.
DbRows loadPage(int offset, int limit);
// Every embedding that failed is queued again (status 0). Failures reach the caller.
void requeueFailures();

}  // namespace embedding_status

// The face-recognition worker's holder: no worker runs on this desktop, so its operations
// complete at once.
class RecognitionIsolateHelper {
 public:
  static RecognitionIsolateHelper& instance();
  void stop();
  void updateEmbeddingsForUserChanges(const QList<qint64>& deleted, const QList<qint64>& inserted,
                                      const QList<qint64>& updated);
  bool hasWorker() const { return worker_ != nullptr; }

 private:
  RecognitionIsolateHelper() = default;
  std::shared_ptr<void> worker_;
};

// The picture-conversion worker's holder: pending requests by id, each failed with
// "ConversionWorker disposed" when it is disposed. No worker runs on this desktop.
class ConversionWorker {
 public:
  using Completer = std::function<void(const QString& error)>;
  static ConversionWorker& instance();
  void addPending(qint64 requestId, Completer completer);
  int pendingCount() const { return int(pending_.size()); }
  void dispose();

 private:
  ConversionWorker() = default;
  QHash<qint64, Completer> pending_;
  std::shared_ptr<void> worker_;
  std::shared_ptr<void> port_;
};

// The embedding status screen's state: the summary chips and the users, 50 a page.
class EmbeddingStatusState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList summary READ summary NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)

 public:
  static constexpr int kPageSize = 50;
  explicit EmbeddingStatusState(QObject* parent = nullptr);

  QVariantList summary() const;
  QVariantList rows() const;
  bool hasMore() const { return hasMore_; }
  bool isLoading() const { return isLoading_; }
  int loadedCount() const { return int(rows_.size()); }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void loadMore();
  // Redraws from what is loaded.
  Q_INVOKABLE void redraw() { Q_EMIT changed(); }
  Q_INVOKABLE void requeueFailures();

 Q_SIGNALS:
  void changed();

 private:
  DbRows rows_;
  DbRows summary_;
  bool hasMore_ = true;
  bool isLoading_ = false;
};

}  // namespace ktr

namespace ktr {

// The embedding status page's frame: a settings page that records nothing.
class EmbeddingStatusPageState : public PageState {
  Q_OBJECT
 public:
  explicit EmbeddingStatusPageState(QObject* parent = nullptr) : PageState(Mode::settings, parent) {}
  Mode getRecordMode() const override { return Mode::settings; }
};

}  // namespace ktr
