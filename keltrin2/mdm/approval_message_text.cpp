/*
 * Reads an approval event from text into an ApprovalMessage, without reporting or throwing on
 * malformed input. read() trims the text and lets its first character choose the format: an
 * opening brace means JSON, anything else key=value text. Both readers fill the same fields and
 * put the caller's guid where the message names none. Whether the result is enough to connect with
 * is a separate question, answered by isCompleteApproval().
 */
#include "keltrin2/mdm/approval_message_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUrl>

#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/reader_frames.h"

namespace ktr {
namespace {

// Accepts a true flag, a non-zero number, or the texts 1, true and yes in any letter case. Texts
// are not trimmed, and null, absent, array and object values read as false.
bool readsTrue(const QJsonValue& value) {
  if (value.isBool()) return value.toBool();
  if (value.isDouble()) return value.toDouble() != 0;
  if (value.isString()) {
    const QString lower = value.toString().toLower();
    return lower == u"1" || lower == u"true" || lower == u"yes";
  }
  return false;
}

// An integer number as itself (0 and negative ones too), any other number cut to an integer (none
// when no integer can hold it), any other present value by its text, taken only when above 0.
std::optional<qint64> readsInteger(const QJsonValue& value) {
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (value.isDouble()) {
    const double number = value.toDouble();
    // The upper bound is exclusive because 2^63 is one more than the largest qint64, and casting a
    // double outside the range is undefined. Within it the cast drops the fraction: 12.9 becomes
    // 12.
    if (!(number >= -0x1p63 && number < 0x1p63)) return std::nullopt;
    return static_cast<qint64>(number);
  }
  // Taken as written: a text with blanks around its digits is no reader id.
  const QString text = reader_frames::textOf(value);
  // toLongLong() would skip surrounding blanks by itself, so they must be refused beforehand.
  if (text.trimmed() != text) return std::nullopt;
  bool ok = false;
  const qint64 parsed = text.toLongLong(&ok);
  if (ok && parsed > 0) return parsed;
  return std::nullopt;
}

// The order of the keys is their precedence; a key with an empty text does not hide a later one.
std::optional<QString> firstNonEmpty(const QJsonObject& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const QString text = reader_frames::textOf(object.value(QLatin1String(key)));
    if (!text.isEmpty()) return text;
  }
  return std::nullopt;
}

ApprovalMessage fromJson(const QJsonValue& value, const std::optional<QString>& fallbackGuid) {
  ApprovalMessage message;
  if (!value.isObject()) return message;
  const QJsonObject object = value.toObject();
  QString status;
  // The first key present decides, whatever its value: an approval of waiting beside a status of
  // approved leaves the status at waiting.
  for (const char* key : {"approval", "approval_status", "status"}) {
    const QJsonValue found = object.value(QLatin1String(key));
    if (!found.isUndefined()) {
      status = reader_frames::textOf(found).toLower();
      break;
    }
  }
  const QString type = reader_frames::textOf(object.value(u"type")).toLower();
  message.approved = readsTrue(object.value(u"approved")) || status == u"approved" || type == u"device_approved";
  message.denied = readsTrue(object.value(u"denied")) || status == u"denied" || type == u"device_denied";
  message.credential = firstNonEmpty(object, {"device_credential", "deviceCredential", "credential"});
  // Here an unreadable value does pass the turn on: a reader_id of abc beside a readerId of 7
  // gives 7. A numeric 0 counts as read and ends the search.
  for (const char* key : {"reader_id", "readerId", "approved_reader_id"}) {
    message.readerId = readsInteger(object.value(QLatin1String(key)));
    if (message.readerId) break;
  }
  message.guid = firstNonEmpty(object, {"device_guid", "approved_guid", "guid"});
  if (!message.guid) message.guid = fallbackGuid;
  message.denialReason = firstNonEmpty(object, {"denial_reason", "message"});
  return message;
}

// The first "<name>=" anywhere in the lower-cased text, its value up to the next "&", in the
// received case, trimmed and query-decoded.
std::optional<QString> extractParam(const QString& text, const QString& lower, const QString& name) {
  // The marker may sit inside a longer name, so looking for guid also finds the value of
  // device_guid.
  const QString marker = name + u'=';
  const qsizetype at = lower.indexOf(marker);
  if (at < 0) return std::nullopt;
  const qsizetype start = at + marker.size();
  const qsizetype end = text.indexOf(u'&', start);
  QString value = text.mid(start, end < 0 ? -1 : end - start).trimmed();
  if (value.isEmpty()) return std::nullopt;
  // Plus signs become blanks before the percent codes are decoded, so an encoded plus survives:
  // a%2Bb+c gives a+b c.
  value.replace(u'+', u' ');
  return QUrl::fromPercentEncoding(value.toUtf8());
}

ApprovalMessage fromKeyValue(const QString& text, const std::optional<QString>& fallbackGuid) {
  ApprovalMessage message;
  const QString lower = text.toLower();
  // The bare word approved counts only as the whole text; inside a longer sentence it needs one of
  // the key=value forms.
  message.approved = lower.contains(u"status=approved") || lower.contains(u"approved=1") ||
                     lower.contains(u"approved=true") || lower == u"approved";
  message.denied = lower.contains(u"status=denied") || lower.contains(u"denied=1") || lower.contains(u"denied=true");
  message.credential = extractParam(text, lower, s("credential"));
  if (const auto id = extractParam(text, lower, s("reader_id"))) {
    bool ok = false;
    const qint64 parsed = id->toLongLong(&ok);
    // Unlike a JSON number, an id of 0 or below is dropped here.
    if (ok && parsed > 0) message.readerId = parsed;
  }
  message.guid = extractParam(text, lower, s("guid"));
  if (!message.guid) message.guid = fallbackGuid;
  message.denialReason = extractParam(text, lower, s("denial_reason"));
  return message;
}

}  // namespace

bool ApprovalMessage::isCompleteApproval() const {
  // The id is checked again because a JSON message can carry 0 or a negative number.
  return approved && credential.has_value() && !credential->isEmpty() && readerId.has_value() && *readerId > 0;
}

std::optional<ApprovalMessage> ApprovalMessage::read(const QString& text, const std::optional<QString>& fallbackGuid,
                                                     QString* unreadable) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (!trimmed.startsWith(u'{')) return fromKeyValue(trimmed, fallbackGuid);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    if (unreadable) *unreadable = error.errorString();
    return std::nullopt;
  }
  return fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue(), fallbackGuid);
}

}  // namespace ktr
