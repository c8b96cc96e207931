#include "ktr_server_sync/server/activity_upload.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <utility>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/async_mutex.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {

namespace {

const QString kQueueTable = QStringLiteral("activity_queue");
const QString kLogTable = QStringLiteral("activity_log");

// Only the columns of the upload line: a queued row can carry a photo in its message content, and
// status/search are never sent.
const QString kBatchColumns = QStringLiteral(
    "SELECT id, request, user_id, door_id, reader_id, timestamp, enter_exit, badge_no, message_content, host_name "
    "FROM activity_queue ");

// A batch is read in pages that double from one row, so reading costs at most about twice the
// rows the batch needs however long the queue has grown, and a queue of photos is not pulled in
// wholesale to send one of them.
constexpr int kMaxPageRows = 512;
// Stays well below the engine's limit of bound parameters in one statement.
constexpr int kIdsPerDelete = 500;
// Reply texts are an operator's diagnostic, not a record: long error pages are cut.
constexpr int kMaxLoggedReplyChars = 300;

// SQLite binds a null QString as NULL, which the upload line would send as "null": keep empty
// texts empty.
QString nonNull(const QString& text) { return text.isNull() ? QString(QLatin1String("")) : text; }

// A column value as the server expects it in the line: NULL as "null", numbers in decimal.
QString columnText(const DbValue& value) {
  if (!value.isValid() || value.isNull()) return QStringLiteral("null");
  switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
      return QString::number(value.toLongLong());
    case QMetaType::Double:
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QByteArray:
      return QString::fromUtf8(value.toByteArray());
    default:
      return value.toString();
  }
}

// The message content's "&key=value" pieces are fields of the form by design, so "&" stays; a
// line break never belongs to one and would end the activity.
QString escapeLineBreaks(QString text) {
  text.replace(QLatin1Char('\r'), QLatin1String("%0D"));
  text.replace(QLatin1Char('\n'), QLatin1String("%0A"));
  return text;
}

QString charsetOf(const QByteArray& contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    if (parameter.toLower().startsWith("charset=")) {
      QByteArray value = parameter.mid(8).trimmed();
      if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
      return QString::fromLatin1(value).toLower();
    }
  }
  return {};
}

// Decoded by the reply's charset: UTF-8, Latin-1 (also when none is named), otherwise ASCII.
QString decodeReply(const QByteArray& body, const QByteArray& contentType) {
  const QString charset = charsetOf(contentType);
  if (charset == QLatin1String("utf-8") || charset == QLatin1String("utf8")) return QString::fromUtf8(body);
  if (charset.isEmpty() || charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1") ||
      charset == QLatin1String("latin-1") || charset == QLatin1String("l1")) {
    return QString::fromLatin1(body);
  }
  QString text;
  text.reserve(body.size());
  for (const char byte : body) {
    const auto code = static_cast<unsigned char>(byte);
    text.append(code < 0x80 ? QChar(code) : QChar(QChar::ReplacementCharacter));
  }
  return text;
}

bool isExactlyJson(const QByteArray& contentType) {
  return contentType.trimmed().compare("application/json", Qt::CaseInsensitive) == 0;
}

QString forConsole(const QString& text) {
  const QString clean = redactSecrets(text);
  return clean.size() > kMaxLoggedReplyChars ? clean.left(kMaxLoggedReplyChars) + QStringLiteral("...") : clean;
}

void announce(ServerStatus status) { ServerStatusStream::instance().setServerStatus(status); }

void reportFailure(const ReportedError& error, const QString& context, const QString& message) {
  ErrorReportingService::instance().warning(error, std::nullopt, context, message);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Enqueue

ServerEnqueueRequests& ServerEnqueueRequests::instance() {
  static ServerEnqueueRequests enqueue;
  return enqueue;
}

void ServerEnqueueRequests::setDemoModeSink(DemoModeSink sink) { demoModeSink_ = std::move(sink); }

void ServerEnqueueRequests::reset() { demoModeSink_ = {}; }

QString ServerEnqueueRequests::formatQueueTimestamp(std::chrono::sys_time<std::chrono::microseconds> utc) {
  const qint64 micros = utc.time_since_epoch().count();
  qint64 millis = micros / 1000;
  qint64 extraMicros = micros % 1000;
  if (extraMicros < 0) {  // before 1970: keep the remainder positive, as the clock would show it
    extraMicros += 1000;
    millis -= 1;
  }
  QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  if (extraMicros != 0) text += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
  text += QLatin1Char('Z');
  return text;
}

DbRow ServerEnqueueRequests::queueRow(const ServerRequest& request, const QString& timestamp) {
  return DbRow{
      {QStringLiteral("request"), nonNull(request.request)},
      {QStringLiteral("user_id"), request.userId},
      {QStringLiteral("door_id"), request.doorId},
      {QStringLiteral("reader_id"), QString::number(request.readerId)},
      {QStringLiteral("timestamp"), nonNull(timestamp)},
      {QStringLiteral("enter_exit"), request.enterExit},
      {QStringLiteral("badge_no"), nonNull(request.badgeNo)},
      {QStringLiteral("status"), nonNull(request.status)},
      {QStringLiteral("search"), request.search ? QStringLiteral("true") : QStringLiteral("false")},
      {QStringLiteral("host_name"), nonNull(request.hostName)},
      {QStringLiteral("message_content"), nonNull(request.messageContent)},
  };
}

DbRow ServerEnqueueRequests::logRow(DbRow row, const EnqueueOptions& options) {
  if (options.enterExitForActivityLog != -1) row.insert(QStringLiteral("enter_exit"), options.enterExitForActivityLog);
  if (options.enrolledUserIdForActivityLog != -1) {
    row.insert(QStringLiteral("user_id"), options.enrolledUserIdForActivityLog);
  }
  if (!options.extraMessageContentForActivityLog.isEmpty()) {
    QStringList pieces;
    for (const auto& [key, value] : options.extraMessageContentForActivityLog) {
      pieces << key + QLatin1Char('=') + wire::encodeUriComponent(value);
    }
    const QString extra = pieces.join(QLatin1Char('&'));
    const QString content = row.value(QStringLiteral("message_content")).toString();
    row.insert(QStringLiteral("message_content"), content.isEmpty() ? extra : content + QLatin1Char('&') + extra);
  }
  return row;
}

QCoro::Task<void> ServerEnqueueRequests::enqueueServerRequest(ServerRequest request, EnqueueOptions options) {
  // Demo activities are made-up people at made-up doors: a server must never see them.
  if (demoModeSink_ && demoModeSink_(request, options)) co_return;
  const QString timestamp =
      options.timestamp.isEmpty()
          ? formatQueueTimestamp(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()))
          : options.timestamp;
  const DbRow row = queueRow(request, timestamp);
  auto& database = DatabaseUtils::instance();
  // Both rows or neither: a request queued while its caller hears of a failure would reach the
  // server all the same, beside the one the caller sends again (an incident reported twice). A
  // savepoint inside a transaction the caller already runs.
  database.server().transaction([&](TransactionInterface&) {
    database.create(kQueueTable, row);
    database.create(kLogTable, logRow(row, options));
  });
  announce(ServerStatus::UPDATE_QUEUE_COUNTER);
  // Requested, not awaited: the caller (a validator deciding at the door) must not wait for the
  // network. The pass owns itself and ends on its own.
  PostDataToServer::instance().postNow();
  co_return;
}

// ---------------------------------------------------------------------------------------------
// Upload

QString PostData::idText() const {
  QStringList texts;
  texts.reserve(ids.size());
  for (const qint64 id : ids) texts << QString::number(id);
  return texts.join(QLatin1Char(','));
}

struct PostDataToServer::State {
  AsyncMutex lock;
  Options options;
};

PostDataToServer::PostDataToServer() : state_(std::make_shared<State>()) {}

PostDataToServer& PostDataToServer::instance() {
  static PostDataToServer poster;
  return poster;
}

void PostDataToServer::setOptions(Options options) { state_->options = options; }

void PostDataToServer::reset() { state_ = std::make_shared<State>(); }

bool PostDataToServer::isSuccessReply(const QString& replyText) {
  const QString text = replyText.toLower();
  return text.contains(QLatin1String("success")) && !text.contains(QLatin1String("unsuccess"));
}

QString PostDataToServer::uploadLine(const DbRow& row) {
  // Raw values are written as they are except for "&", CR and LF, which would start a field or
  // an activity of their own on the server.
  const auto raw = [&row](const char* column) {
    return wire::escapeFieldValue(columnText(row.value(QLatin1String(column))));
  };
  const DbValue content = row.value(QStringLiteral("message_content"));
  return QStringLiteral("&request=") + raw("request") + QStringLiteral("&user_id=") + raw("user_id") +
         QStringLiteral("&door_id=") + raw("door_id") + QStringLiteral("&reader_id=") + raw("reader_id") +
         QStringLiteral("&timestamp=") + raw("timestamp") + QStringLiteral("&enter_exit=") + raw("enter_exit") +
         QStringLiteral("&badge_no=") + raw("badge_no") + QStringLiteral("&message_content=") +
         escapeLineBreaks(columnText(content)) + QStringLiteral("&host_name=") + raw("host_name") +
         QStringLiteral("\r\n");
}

PostData PostDataToServer::buildPostData() {
  const qint64 stored = ServerDetails::instance().getMaxActivitySyncSize();
  const qint64 cap = stored == -1 ? kUnlimitedSyncSize : stored;

  DatabaseInterface& database = DatabaseUtils::instance().server();
  PostData batch;
  int pageRows = 1;
  for (;;) {
    const DbRows rows =
        batch.ids.isEmpty()
            ? database.rawQuery(kBatchColumns + QStringLiteral("ORDER BY id LIMIT ?"), {pageRows})
            : database.rawQuery(kBatchColumns + QStringLiteral("WHERE id > ? ORDER BY id LIMIT ?"),
                                {batch.ids.last(), pageRows});
    for (const DbRow& row : rows) {
      batch.ids.append(row.value(QStringLiteral("id")).toLongLong());
      batch.body += uploadLine(row);
      // The row that crosses the cap still goes, so a batch always moves the queue forward.
      if (batch.body.size() > cap) return batch;
    }
    if (rows.size() < pageRows) return batch;
    pageRows = std::min(pageRows * 2, kMaxPageRows);
  }
}

namespace {

// Deletes exactly the acknowledged rows, all or none; -2 when the database refused, the rows then
// go again with the next pass.
int removeSentItemsFromQueue(const PostData& batch) {
  if (batch.ids.isEmpty()) return 0;
  int removed = 0;
  try {
    DatabaseUtils::instance().server().transaction([&](TransactionInterface& transaction) {
      for (qsizetype start = 0; start < batch.ids.size(); start += kIdsPerDelete) {
        const qsizetype count = std::min<qsizetype>(kIdsPerDelete, batch.ids.size() - start);
        QStringList marks;
        DbArgs ids;
        for (qsizetype i = start; i < start + count; ++i) {
          marks << QStringLiteral("?");
          ids << batch.ids[i];
        }
        removed += transaction.rawUpdate(
            QStringLiteral("DELETE from activity_queue where id IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
            ids);
      }
    });
    qCInfo(lcServer).noquote() << QStringLiteral("RemovedSentItemsFromQueue: ") + QString::number(removed);
  } catch (const std::exception& error) {
    removed = -2;
    qCWarning(lcServer).noquote() << QStringLiteral("RemovedSentItemsFromQueue: -2");
    reportFailure(error, QStringLiteral("database"), QStringLiteral("The uploaded activities could not be removed"));
  }
  announce(ServerStatus::UPDATE_QUEUE_COUNTER);
  return removed;
}

void handleReply(const HttpResult& result, const PostData& batch) {
  int status = result.statusCode;
  QString body;
  QByteArray contentType;
  if (result.failure == HttpResult::Failure::timeout) {
    status = 500;
    body = QStringLiteral("Error");
  } else if (!result.replied()) {
    announce(ServerStatus::UPLOADING_COMPLETE);
    qCWarning(lcServer).noquote() << QStringLiteral("Error: Post Failed ") + redactSecrets(result.errorText);
    return;
  } else {
    contentType = result.header("Content-Type");
    body = decodeReply(result.body, contentType);
  }
  qCInfo(lcServer).noquote() << QStringLiteral("PostData response ") + QString::number(status) + QStringLiteral(": ") +
                                    forConsole(body);

  if (status != 200) {
    announce(ServerStatus::UPLOADING_COMPLETE);
    qCWarning(lcServer).noquote() << QStringLiteral("Post Failed: Not Connected");
    return;
  }

  QString replyText = body;
  if (isExactlyJson(contentType)) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(result.body, &parseError);
    QString failure;
    if (parseError.error != QJsonParseError::NoError) {
      failure = QStringLiteral("FormatException: ") + parseError.errorString();
    } else if (!document.isObject() || !document.object().value(QStringLiteral("key")).isString()) {
      failure = QStringLiteral("the JSON reply has no text member \"key\"");
    }
    if (!failure.isEmpty()) {
      announce(ServerStatus::UPLOADING_COMPLETE);
      qCWarning(lcServer).noquote() << QStringLiteral("Error: Post Failed ") + failure;
      return;
    }
    replyText = document.object().value(QStringLiteral("key")).toString();
  }

  announce(ServerStatus::UPLOADING_COMPLETE);
  if (PostDataToServer::isSuccessReply(replyText)) {
    removeSentItemsFromQueue(batch);
    qCInfo(lcServer).noquote() << QStringLiteral("Post Success");
    return;
  }
  if (replyText.toLower().contains(QLatin1String("invalid credential"))) announce(ServerStatus::CREDENTIAL_RE_AUTH);
  qCWarning(lcServer).noquote() << QStringLiteral("Post Data Error: ") + forConsole(replyText);
}

}  // namespace

QCoro::Task<void> PostDataToServer::postNow() {
  // The pass keeps its own state alive: a reset meanwhile gives the instance a new one, and this
  // pass then stops at its next step instead of acting on a world it no longer belongs to.
  const std::shared_ptr<State> state = state_;
  const auto current = [this, state] { return state_ == state; };
  const auto guard = co_await state->lock.lock();
  if (!current()) co_return;

  try {
    // Whether anything is queued, not how much: a count would read the whole queue's index on
    // every pass, and a queue that grew during an outage is exactly when passes matter.
    if (!DatabaseUtils::instance().hasRows(kQueueTable)) {
      qCInfo(lcServer).noquote() << QStringLiteral("Queued activity record is empty");
      co_return;
    }
    // The server first, the batch after: a pass starts with every access decision, and reading
    // the queue (long while the server is away) must not delay the result on the screen; the
    // batch then also holds what was queued while the check went on.
    const bool reachable = co_await ServerChecker::instance().checkServerConnection(state->options.checkTimeoutMs);
    if (!current()) co_return;
    if (!reachable) {
      qCWarning(lcServer).noquote() << QStringLiteral("PostData : Can not connect to server");
      co_return;
    }

    auto& details = ServerDetails::instance();
    const QString serverUrl = details.getServerUrl();
    if (serverUrl.isEmpty()) {
      qCWarning(lcServer).noquote() << QStringLiteral("PostData : Empty Server url");
      co_return;
    }

    const PostData batch = buildPostData();
    if (batch.ids.isEmpty()) {
      qCInfo(lcServer).noquote() << QStringLiteral("Queued activity record is empty");
      co_return;
    }
    const QString body = ServerUtils::addCredentials(batch.body);
    const QByteArray digest = ServerUtils::buildCredential2ForBody(body).toLatin1();

    QString path;
    if (details.getServerVersion().isEmpty()) {
      // Kept for servers set up before versions were reported; such a server answers at its root.
      qCWarning(lcServer).noquote() << QStringLiteral("PostData : No server version stored; posting to ") + serverUrl +
                                           QStringLiteral("/");
    } else {
      path = details.getServerType() == QLatin1String("MERIDOX") ? QStringLiteral("activities")
                                                                   : QStringLiteral("activities/");
    }

    announce(ServerStatus::UPLOADING);
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(serverUrl + QLatin1Char('/') + path);
    request.headers = {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"charset", "utf-8"},
        {"Connection", "close"},
        {"credential_2", digest},
        {"Credential-2", digest},
    };
    request.body = body.toUtf8();
    request.timeoutMs = state->options.postTimeoutMs;
    const HttpResult result = co_await sendHttpRequest(std::move(request));
    if (!current()) co_return;
    handleReply(result, batch);
  } catch (const std::exception& error) {
    // Reading the batch or the server record failed: nothing was deleted.
    if (current()) {
      qCWarning(lcServer).noquote() << QStringLiteral("PostData : upload pass failed: ") +
                                           redactSecrets(QString::fromUtf8(error.what()));
      reportFailure(error, QStringLiteral("database"), QStringLiteral("The activity upload pass failed"));
    }
  } catch (...) {
    if (current()) qCWarning(lcServer).noquote() << QStringLiteral("PostData : upload pass failed");
  }
}

}  // namespace ktr
