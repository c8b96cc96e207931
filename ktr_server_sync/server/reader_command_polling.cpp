/*
 * Asks the server over HTTP for the reader's pending commands and posts back what became of them.
 * Both requests take the same path: a query is built and signed, digest headers are added over the
 * body, and the caller's Sender carries the result out. A poll's reply is then decoded, parsed and
 * filtered against recent_, the one record shared between polls, so a command the server repeats
 * is not handed over twice in a short time. Transport and parsing failures end as an empty list or
 * false, not as an exception to the awaiting caller.
 */
#include "ktr_server_sync/server/reader_command_polling.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

using ktr::s;

// The digest covers the path and query exactly as built so far, so this parameter has to be
// appended last: anything added or reordered afterwards would no longer match what was signed.
// With sendOnlySha256Credential the address carries no digest and only the headers from
// digestHeaders do.
QString credentialParameter(const QString& pathAndQuery, const ReaderIdentity& identity) {
  if (identity.sendOnlySha256Credential) return {};
  const QString digest = ServerUtils::generateHash(BuildSecrets::current().digestPrefix + identity.credential + pathAndQuery);
  return s("&credential=") + wire::encodeFormValue(digest);
}

QUrl resolve(const QString& serverUrl, const QString& pathAndQuery) {
  QUrl base(serverUrl);
  base.setPath(QString());
  base.setQuery(QString());
  return QUrl(base.toString(QUrl::FullyEncoded) + pathAndQuery, QUrl::StrictMode);
}

// The same digest goes out under two header names. It is made from the body text, so a GET passes
// an empty string and a POST must pass the very text it sends.
QList<QPair<QByteArray, QByteArray>> digestHeaders(const ReaderIdentity& identity, const QString& body) {
  const QByteArray digest = ServerUtils::buildCredential2ForBody(body, identity.credential).toLatin1();
  return {{"accept", "application/json"}, {"credential_2", digest}, {"Credential-2", digest}};
}

}  // namespace


// Compares whole parameter names without regard to case: "/a?guid=x&credential=9f" becomes
// "/a?guid=x", while "credential_2=9f" would stay. When nothing is left, the question mark goes
// too.
QString withoutCredentialParameter(const QString& address) {
  const qsizetype queryStart = address.indexOf(u'?');
  if (queryStart < 0) return address;
  QStringList kept;
  const QStringList pairs = address.mid(queryStart + 1).split(u'&');
  for (const QString& pair : pairs) {
    if (!pair.section(u'=', 0, 0).compare(QLatin1String("credential"), Qt::CaseInsensitive)) continue;
    kept << pair;
  }
  const QString base = address.left(queryStart);
  return kept.isEmpty() ? base : base + u'?' + kept.join(u'&');
}

ReaderCommandPollingHelper::ReaderCommandPollingHelper(Clock clock) : clock_(std::move(clock)) {}

void ReaderCommandPollingHelper::setClock(Clock clock) { clock_ = std::move(clock); }

// An empty clock_ means the system's UTC time; a supplied one lets the five-minute window be
// driven from outside.
QDateTime ReaderCommandPollingHelper::now() const { return clock_ ? clock_() : QDateTime::currentDateTimeUtc(); }

// Lowers the in-flight flag as well, so the next pollOnce is not turned away.
void ReaderCommandPollingHelper::clear() {
  recent_.clear();
  pollInFlight_ = false;
}

// The parameters are placed before signing, and max=25 is therefore covered by the digest too.
QUrl ReaderCommandPollingHelper::buildPollCommandsUri(const ReaderIdentity& identity) {
  QString pathAndQuery = s("/managed-devices/commands?guid=") + wire::encodeFormValue(identity.guid) + s("&reader_id=") +
                         QString::number(identity.readerId) + s("&max=25");
  pathAndQuery += credentialParameter(pathAndQuery, identity);
  return resolve(identity.serverUrl, pathAndQuery);
}

QUrl ReaderCommandPollingHelper::buildCommandAckUri(const ReaderIdentity& identity) {
  QString pathAndQuery = s("/managed-devices/command_ack?reader_id=") + QString::number(identity.readerId) + s("&guid=") +
                         wire::encodeFormValue(identity.guid);
  pathAndQuery += credentialParameter(pathAndQuery, identity);
  return resolve(identity.serverUrl, pathAndQuery);
}

// Trims by age first, then by number. An entry exactly 300,000 ms old still counts as recent,
// since only those before the cutoff go.
void ReaderCommandPollingHelper::expireRecentCache() {
  if (recent_.empty()) return;
  const QDateTime cutoff = now().addMSecs(-kRecentWindowMs);
  std::erase_if(recent_, [&cutoff](const QPair<QString, QDateTime>& entry) { return entry.second < cutoff; });
  if (recent_.size() <= static_cast<std::size_t>(kRecentLimit)) return;
  // Past 500 entries the list is cut to 300, not to 500, so the sort is not repeated at each poll:
  // 501 entries lose the 201 oldest.
  const std::size_t removeCount = recent_.size() - kRecentKeep;
  // Sorting by time puts the oldest in front even if the clock was set back between insertions;
  // the erase below relies on that order.
  std::stable_sort(recent_.begin(), recent_.end(),
                   [](const auto& left, const auto& right) { return left.second < right.second; });
  recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(removeCount));
}

QList<QJsonObject> ReaderCommandPollingHelper::extractUniqueCommandPayloads(const QString& body) {
  // This refusal comes as plain text, so it is caught before the parser, which would throw on it.
  if (body.trimmed().toLower().startsWith(QLatin1String("error: invalid credential"))) {
    qCWarning(lcServer).noquote() << "ReaderCommandPollingHelper: commands endpoint returned invalid credential text";
    return {};
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) throw std::runtime_error("commands reply is not JSON");
  if (!document.isObject()) return {};
  const QJsonObject reply = document.object();
  if (!reader_frames::isTruthy(reply.value(QLatin1String("success")))) return {};
  const QJsonValue commands = reply.value(QLatin1String("commands"));
  if (!commands.isArray()) return {};

  // Must run before the comparison below, or a command older than the window would still be taken
  // for a repeat.
  expireRecentCache();
  QList<QJsonObject> kept;
  const QJsonArray list = commands.toArray();
  for (const QJsonValue& element : list) {
    if (!element.isObject()) continue;
    const QJsonObject command = element.toObject();
    const QString text = reader_frames::textOf(command.value(QLatin1String("command"))).trimmed();
    if (text.isEmpty()) continue;
    // Identity is id, batch and trimmed command text together, so the same command under a new id
    // passes.
    const QString key = reader_frames::textOf(command.value(QLatin1String("id"))) + u'|' + reader_frames::textOf(command.value(QLatin1String("batch_id"))) +
                        u'|' + text;
    const bool seen = std::any_of(recent_.begin(), recent_.end(), [&key](const auto& entry) { return entry.first == key; });
    if (seen) continue;
    // Recorded inside the loop, so a duplicate within one reply is dropped too. A repeat does not
    // renew the time: a command first seen at 12:00:00 is dropped at 12:02:00 and handed over
    // again at 12:05:01.
    recent_.emplace_back(key, now());
    kept << command;
  }
  return kept;
}

// The parameters are taken by value because they must outlive the suspension at co_await. The
// helper itself must also outlive the task, which writes to pollInFlight_ when it ends.
QCoro::Task<QList<QJsonObject>> ReaderCommandPollingHelper::pollOnce(Sender send, ReaderIdentity identity) {
  if (pollInFlight_) co_return QList<QJsonObject>{};
  pollInFlight_ = true;
  // Lowers the flag on each way out, early returns and exceptions included; a flag left raised
  // would make later polls return nothing.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clearOnExit{pollInFlight_};

  if (!identity.isComplete()) {
    qCInfo(lcServer).noquote() << "ReaderCommandPollingHelper: poll skipped (missing server/guid/reader/credential)";
    co_return QList<QJsonObject>{};
  }
  HttpRequest request;
  request.url = buildPollCommandsUri(identity);
  request.headers = digestHeaders(identity, QString());
  request.timeoutMs = kRequestTimeoutMs;
  qCInfo(lcServer).noquote() << "ReaderCommandPollingHelper: GET commands -> " +
                                    withoutCredentialParameter(request.url.toString(QUrl::FullyEncoded));
  try {
    QCoro::Task<HttpResult> sending = send(std::move(request));
    const HttpResult result = co_await std::move(sending);
    if (!result.replied()) {
      qCWarning(lcServer).noquote() << "ReaderCommandPollingHelper: poll failed: " + result.errorText;
      co_return QList<QJsonObject>{};
    }
    // Stateless makes a sequence cut off at the end of the body an error instead of something held
    // over for a next call. The conversion happens on assignment to the QString, so hasError() is
    // asked only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString body = decoder.decode(result.body);
    if (decoder.hasError()) throw std::runtime_error("commands reply is not UTF-8");
    qCInfo(lcServer).noquote() << s("ReaderCommandPollingHelper: commands response status=") +
                                      QString::number(result.statusCode) + s(" bodyLen=") + QString::number(body.size());
    // An empty 2xx body means no commands; without this check the parser would report it as broken
    // JSON.
    if (result.statusCode < 200 || result.statusCode > 299 || body.trimmed().isEmpty()) co_return QList<QJsonObject>{};
    QList<QJsonObject> commands = extractUniqueCommandPayloads(body);
    qCInfo(lcServer).noquote() << s("ReaderCommandPollingHelper: parsed ") + QString::number(commands.size()) +
                                      s(" unique command(s)");
    co_return commands;
  } catch (const std::exception& error) {
    qCWarning(lcServer).noquote() << s("ReaderCommandPollingHelper: poll failed: ") + QString::fromUtf8(error.what());
  }
  co_return QList<QJsonObject>{};
}

// Has no in-flight guard, unlike pollOnce, so several acknowledgements may be under way at once.
QCoro::Task<bool> ReaderCommandPollingHelper::sendCommandStatusPayload(Sender send, ReaderIdentity identity,
                                                                        OrderedJson status) {
  if (!identity.isComplete()) {
    qCInfo(lcServer).noquote() << "ReaderCommandPollingHelper: command_ack skipped (missing server/guid/reader/credential)";
    co_return false;
  }
  // Serialised once: the digest and the request body both come from this text, so member order and
  // spacing cannot differ between them.
  const QString body = reader_frames::orderedJsonText(status);
  HttpRequest request;
  request.method = "POST";
  request.url = buildCommandAckUri(identity);
  request.headers = digestHeaders(identity, body);
  // Position 1 puts the content type right after "accept" and ahead of the two digest headers.
  request.headers.insert(1, {"content-type", "application/json"});
  request.body = body.toUtf8();
  request.timeoutMs = kRequestTimeoutMs;
  qCInfo(lcServer).noquote() << "ReaderCommandPollingHelper: POST command_ack -> " +
                                    withoutCredentialParameter(request.url.toString(QUrl::FullyEncoded));
  // The router's status maps carry the command, its outcome and device facts, never a secret.
  qCInfo(lcServer).noquote() << "ReaderCommandPollingHelper: command_ack payload -> " + body;
  try {
    QCoro::Task<HttpResult> sending = send(std::move(request));
    const HttpResult result = co_await std::move(sending);
    if (!result.replied()) {
      qCWarning(lcServer).noquote() << "ReaderCommandPollingHelper: command_ack failed";
      co_return false;
    }
    const bool success = result.statusCode >= 200 && result.statusCode <= 299;
    qCInfo(lcServer).noquote() << s("ReaderCommandPollingHelper: command_ack response status=") +
                                      QString::number(result.statusCode) + s(" success=") +
                                      (success ? s("true") : s("false"));
    co_return success;
  } catch (...) {
    qCWarning(lcServer).noquote() << "ReaderCommandPollingHelper: command_ack failed";
  }
  co_return false;
}

}  // namespace ktr
