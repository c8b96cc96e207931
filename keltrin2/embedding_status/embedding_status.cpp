/*
 * Works out one face-embedding status per user in SQL and turns it into the texts, colours and
 * counts that the status screen shows. EmbeddingStatusState loads the summary first and then the
 * users page by page, keeps both in memory, and builds its QML maps from them on each read; the
 * changed signal tells the view to read again. Database errors raised as std::exception end in the
 * error reports, and the screen keeps running. The two worker holders stand apart from this path
 * and only manage what was handed to them.
 */
#include "keltrin2/embedding_status/embedding_status.h"

#include <algorithm>
#include <utility>

#include "keltrin2/database/database_helper.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace embedding_status {

QString label(qint64 status) {
  switch (status) {
    case 1:
      return s("Success");
    case 0:
      return s("Unprocessed");
    case 2:
      return s("Image Too Small");
    case 3:
      return s("No Face Found");
    case 4:
      return s("Bad Image Format");
    case 5:
      return s("No User Associated");
    case 6:
      return s("No Images");
    case -1:
      return s("Other");
    default:
      return s("Unknown(") + QString::number(status) + s(")");
  }
}

// Status 1 falls through to the empty text together with unknown codes, so a successful user has
// no explanatory line.
QString subtitle(qint64 status) {
  switch (status) {
    case 0:
      return s("Queued or not processed");
    case 2:
      return s("Image dimensions too small");
    case 3:
      return s("No detectable face in picture");
    case 4:
      return s("Invalid or corrupt image data");
    case 5:
      return s("No user record for this picture");
    case 6:
      return s("No images available");
    case -1:
      return s("Error during processing");
    default:
      return {};
  }
}

// Status 6 has no case of its own and shares blue grey with unknown codes.
QColor color(qint64 status) {
  switch (status) {
    case 1:
      return QColor(0x4C, 0xAF, 0x50);  // green
    case 0:
      return QColor(0x9E, 0x9E, 0x9E);  // grey
    case 2:
      return QColor(0xFF, 0xC1, 0x07);  // amber
    case 3:
      return QColor(0xFF, 0x98, 0x00);  // orange
    case 4:
      return QColor(0xFF, 0x52, 0x52);  // red accent
    case 5:
      return QColor(0x9C, 0x27, 0xB0);  // purple
    case -1:
      return QColor(0xF4, 0x43, 0x36);  // red
    default:
      return QColor(0x60, 0x7D, 0x8B);  // blue grey
  }
}

// A code missing from this list gets no chip, even when users have it. A new status therefore
// belongs here as well as in label, subtitle and color.
QList<qint64> summaryOrder() { return {1, 0, 6, 3, 4, 2, 5, -1}; }

QString displayName(qint64 userId, const QString& firstName, const QString& lastName) {
  QStringList parts;
  if (!lastName.isEmpty()) parts << lastName;
  if (!firstName.isEmpty()) parts << firstName;
  if (parts.isEmpty()) return s("ID ") + QString::number(userId);
  return parts.join(s(", "));
}

// Reversing the comma parts puts the first name in front again: "Doe, John" splits into "Doe" and
// " John", and gives "J", then "D". A nameless user shown as "ID 7" has no comma and gives "I".
QString initials(const QString& displayName) {
  QStringList parts = displayName.split(QLatin1Char(','));
  std::reverse(parts.begin(), parts.end());
  QString result;
  for (const QString& part : parts) {
    const QString trimmed = part.trimmed();
    if (trimmed.isEmpty()) continue;
    result += trimmed.left(1).toUpper();
    if (result.size() == 2) break;
  }
  return result.isEmpty() ? s("?") : result;
}

// Null, invalid and unlisted types, bool among them, become 0, which as a status reads as
// unprocessed. Fractions are cut towards zero, so 2.9 gives 2, but the text "2.9" does not parse
// as a whole number and gives 0.
qint64 toInt(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return 0;
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return qint64(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray: {
      bool ok = false;
      const qint64 number = value.toString().trimmed().toLongLong(&ok);
      return ok ? number : 0;
    }
    default:
      return 0;
  }
}

// The CASE branches are tried in order. One success outweighs every failure; no embedding and no
// picture gives 6; otherwise the lowest code decides. Codes 3 and 4 give 3, 0 and 3 give 0, but -1
// and 0 give -1. A user with a picture and no embedding yet has a NULL status from the left join,
// which COALESCE turns into 0. Grouping by user keeps one row however many embeddings match.
QString perUserStatusSql() {
  // A picture counts wherever it is kept: the user row's own column or the pictures table.
  return s("SELECT u.id AS user_id, u.first_name AS first_name, u.last_name AS last_name, "
           "CASE WHEN SUM(CASE WHEN CAST(e.status AS INTEGER) = 1 THEN 1 ELSE 0 END) > 0 THEN 1 "
           "WHEN COUNT(e.id) = 0 AND (u.picture IS NULL OR u.picture = '') AND NOT EXISTS "
           "(SELECT 1 FROM pictures p WHERE p.id = u.id AND p.picture IS NOT NULL AND length(p.picture) > 0) THEN 6 "
           "WHEN MIN(COALESCE(CAST(e.status AS INTEGER), 0)) = 0 THEN 0 "
           "ELSE MIN(CAST(e.status AS INTEGER)) END AS status "
           "FROM users u LEFT JOIN picture_embeddings e ON e.user_id = u.id OR e.picture_id = u.id GROUP BY u.id");
}

DbRows loadSummary() {
  return database_helper::performRawQuery(s("SELECT us.status AS status, COUNT(*) AS cnt FROM (") +
                                          perUserStatusSql() + s(") us GROUP BY us.status"));
}

// The user id breaks ties between equal names, so the order is total and consecutive offsets
// neither repeat nor skip a user while the data stays the same.
DbRows loadPage(int offset, int limit) {
  return database_helper::performRawQuery(
      s("SELECT * FROM (") + perUserStatusSql() +
          s(") ORDER BY last_name COLLATE NOCASE ASC, first_name COLLATE NOCASE ASC, user_id ASC LIMIT ? OFFSET ?"),
      {limit, offset});
}

// A NULL status is not matched, since NULL NOT IN (...) is not true in SQL; perUserStatusSql
// already counts it as 0.
void requeueFailures() {
  // The database in use: the demo database in demo mode, else the main one.
  database_helper::server().rawQuery(
      s("UPDATE picture_embeddings SET status = ? WHERE CAST(status AS INTEGER) NOT IN (1, 0)"), DbArgs{0});
}

}  // namespace embedding_status

// --- worker holders ----------------------------------------------------------------------------

RecognitionIsolateHelper& RecognitionIsolateHelper::instance() {
  static RecognitionIsolateHelper helper;
  return helper;
}

// Drops only this holder's share of the worker; calling it again does nothing.
void RecognitionIsolateHelper::stop() { worker_.reset(); }

void RecognitionIsolateHelper::updateEmbeddingsForUserChanges(const QList<qint64>& deleted,
                                                               const QList<qint64>& inserted,
                                                               const QList<qint64>& updated) {
  // No recognition worker runs on this desktop: nothing to recompute.
  Q_UNUSED(deleted);
  Q_UNUSED(inserted);
  Q_UNUSED(updated);
}

ConversionWorker& ConversionWorker::instance() {
  static ConversionWorker worker;
  return worker;
}

// Ids must be unique among the pending requests: inserting an id again replaces its completer, and
// the earlier one is never called.
void ConversionWorker::addPending(qint64 requestId, Completer completer) {
  pending_.insert(requestId, std::move(completer));
}

void ConversionWorker::dispose() {
  // The map is emptied before any completer runs, so one that calls addPending cannot disturb this
  // loop. Its new request stays pending, and a second dispose does not fail the old ones again.
  const QHash<qint64, Completer> pending = std::exchange(pending_, {});
  for (const Completer& complete : pending) {
    // Calling an empty std::function would throw and leave the remaining requests unanswered.
    if (complete) complete(QStringLiteral("ConversionWorker disposed"));
  }
  worker_.reset();
  port_.reset();
}

// --- screen state ------------------------------------------------------------------------------

EmbeddingStatusState::EmbeddingStatusState(QObject* parent) : QObject(parent) {
  // Queued, so the first load runs from the event loop after construction, when listeners can
  // already be connected. With this object as context, the call is dropped if the object is
  // destroyed first.
  QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

QVariantList EmbeddingStatusState::summary() const {
  QVariantList chips;
  for (const qint64 status : embedding_status::summaryOrder()) {
    // A status without users still gets its chip, with a count of 0.
    qint64 count = 0;
    for (const DbRow& row : summary_) {
      if (embedding_status::toInt(row.value(QStringLiteral("status"))) == status) {
        count += embedding_status::toInt(row.value(QStringLiteral("cnt")));
      }
    }
    chips << QVariantMap{{QStringLiteral("status"), status},
                         {QStringLiteral("text"), QString(embedding_status::label(status) + QStringLiteral(" \u2022 ") +
                                                              QString::number(count))},
                         {QStringLiteral("color"), embedding_status::color(status)}};
  }
  return chips;
}

QVariantList EmbeddingStatusState::rows() const {
  QVariantList rows;
  for (const DbRow& row : rows_) {
    const qint64 id = embedding_status::toInt(row.value(QStringLiteral("user_id")));
    const qint64 status = embedding_status::toInt(row.value(QStringLiteral("status")));
    const QString name = embedding_status::displayName(id, row.value(QStringLiteral("first_name")).toString(),
                                                       row.value(QStringLiteral("last_name")).toString());
    rows << QVariantMap{{QStringLiteral("userId"), id},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("initials"), embedding_status::initials(name)},
                        {QStringLiteral("subtitle"), embedding_status::subtitle(status)},
                        {QStringLiteral("label"), embedding_status::label(status)},
                        {QStringLiteral("color"), embedding_status::color(status)}};
  }
  return rows;
}

// Starts again from the first page. If the summary fails, the list stays empty, the previous
// summary is kept and hasMore stays true, so loadMore can still be called.
void EmbeddingStatusState::refresh() {
  rows_.clear();
  hasMore_ = true;
  try {
    summary_ = embedding_status::loadSummary();
  } catch (const std::exception& error) {
    ErrorReportingService::instance().warning(error, std::nullopt, QStringLiteral("database"),
                                              QStringLiteral("Embedding summary failed"));
    Q_EMIT changed();
    return;
  }
  loadMore();
}

void EmbeddingStatusState::loadMore() {
  if (isLoading_ || !hasMore_) return;
  isLoading_ = true;
  try {
    // The number of rows held is the next offset, so rows_ must contain only whole results in
    // query order.
    const DbRows page = embedding_status::loadPage(int(rows_.size()), kPageSize);
    rows_ << page;
    // A short page marks the end: 120 users come as 50, 50 and 20. With exactly 100, a third,
    // empty page is needed to find it. After a failure hasMore stays true and the next call
    // retries the same offset.
    if (page.size() < kPageSize) hasMore_ = false;
  } catch (const std::exception& error) {
    ErrorReportingService::instance().warning(error, std::nullopt, QStringLiteral("database"),
                                              QStringLiteral("Embedding status failed"));
  }
  isLoading_ = false;
  Q_EMIT changed();
}

void EmbeddingStatusState::requeueFailures() {
  try {
    // The qualification is needed: the bare name would find this method and recurse.
    embedding_status::requeueFailures();
  } catch (const std::exception& error) {
    ErrorReportingService::instance().warning(error, std::nullopt, QStringLiteral("database"),
                                              QStringLiteral("Requeue failures failed"));
    return;
  }
  // Only announces a redraw; the rows and summary in memory keep their old statuses until refresh
  // runs.
  Q_EMIT changed();
}

}  // namespace ktr
