/*
 * Turns texts from the reader stream into commands, versions or status words, and JSON values into
 * text. A stream message enters at classifyStreamMessage, which first tries
 * parseReaderCommandFrame; that parses the JSON and hands the object to frameFromPayload, which
 * fills the frame through textOf. The functions keep no state between calls, and malformed input
 * gives an empty or ignored result.
 */
#include "ktr_server_sync/server/reader_frames.h"
#include "ktr_server_sync/helpers/text_literal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace ktr {
namespace {

using ktr::s;

// Keeps absence apart from emptiness: a missing member or a JSON null gives no value, an empty
// string gives a present but empty text.
std::optional<QString> optionalText(const QJsonObject& payload, const char* key) {
  const QJsonValue value = payload.value(QLatin1String(key));
  if (value.isNull() || value.isUndefined()) return std::nullopt;
  return reader_frames::textOf(value);
}

}  // namespace

namespace reader_frames {

QString textOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double: {
      // A whole number the parser kept as an integer keeps its own digits: through a double, a
      // command id above 2^53 would be acknowledged (and de-duplicated) under another id.
      if (const QVariant whole = value.toVariant(); whole.typeId() == QMetaType::LongLong) {
        return QString::number(whole.toLongLong());
      }
      const double number = value.toDouble();
      // The limit lies below 2^53 (about 9.007e15), so the cast is exact and cannot overflow: 5.0
      // gives "5", while 2.5 goes on to the general form.
      if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15) {
        return QString::number(static_cast<qint64>(number));
      }
      // Seventeen significant digits are enough to read the same double back.
      return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
      return value.toBool() ? s("true") : s("false");
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return {};
  }
  return {};
}

bool isTruthy(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return value.toBool();
    case QJsonValue::Double:
      // Exactly 1 counts; 2 or 0.5 is false.
      return value.toDouble() == 1.0;
    case QJsonValue::String: {
      const QString text = value.toString().trimmed().toLower();
      return text == QLatin1String("1") || text == QLatin1String("true");
    }
    default:
      return false;
  }
}

std::optional<ReaderCommandFrame> frameFromPayload(const QJsonObject& payload, bool requireMdmCommand) {
  if (requireMdmCommand && !isTruthy(payload.value(QLatin1String("mdm_command")))) return std::nullopt;
  ReaderCommandFrame frame;
  frame.command = reader_frames::textOf(payload.value(QLatin1String("command"))).trimmed();
  if (frame.command.isEmpty()) return std::nullopt;
  frame.id = optionalText(payload, "id");
  frame.batchId = optionalText(payload, "batch_id");
  frame.parameters = optionalText(payload, "parameters");
  return frame;
}

std::optional<ReaderCommandFrame> parseReaderCommandFrame(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && text.at(start).isSpace()) ++start;
  // Cheap test ahead of the parse: a "&versions_hash=" text leaves here without a UTF-8
  // conversion.
  if (start >= text.size() || text.at(start) != u'{') return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return frameFromPayload(document.object(), true);
}

StreamMessage classifyStreamMessage(QString text) {
  text = text.trimmed();
  static const QString kLegacy = QStringLiteral("&version_hash=");
  static const QString kPrefix = QStringLiteral("&versions_hash=");
  // Rewrites the older prefix so that the steps below handle a single form: "&version_hash=ab"
  // becomes "&versions_hash=ab".
  if (text.startsWith(kLegacy)) text.replace(0, kLegacy.size(), kPrefix);
  StreamMessage message;
  if ((message.frame = parseReaderCommandFrame(text))) {
    message.kind = MessageKind::command;
    return message;
  }
  // A bare prefix stays ignored, so a version message has a non-empty hash.
  if (!text.startsWith(kPrefix) || text.size() == kPrefix.size()) return message;
  // The hash keeps its case for the caller; only the copy compared with the status words is
  // lowered.
  const QString hash = text.mid(kPrefix.size());
  const QString word = hash.toLower();
  if (word == QLatin1String("connected") || word == QLatin1String("closed") || word == QLatin1String("failure")) {
    message.kind = MessageKind::statusWord;
    return message;
  }
  message.kind = MessageKind::version;
  message.hash = hash;
  return message;
}

// Looks for the key alone, so a member holding null or false counts too.
bool isCommandStatusPayload(const OrderedJson& payload) {
  return std::any_of(payload.begin(), payload.end(), [](const QPair<QString, QJsonValue>& member) {
    return member.first == QLatin1String("mdm_ack") || member.first == QLatin1String("mdm_result");
  });
}

QString orderedJsonText(const OrderedJson& members) {
  QStringList parts;
  for (const auto& [key, value] : members) {
    const QByteArray pair = QJsonDocument(QJsonArray{key, value}).toJson(QJsonDocument::Compact);
    // Finds the separating comma by length, since the key itself may contain commas. For key ab
    // and value 1, ["ab"] has 6 bytes, so the comma of ["ab",1] is at index 5.
    const qsizetype comma = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).size() - 1;
    // "[key,value]": the key's text, a colon, the value's text.
    parts << QString::fromUtf8(pair.mid(1, comma - 1)) + u':' + QString::fromUtf8(pair.mid(comma + 1, pair.size() - comma - 2));
  }
  return u'{' + parts.join(u',') + u'}';
}

int pollingIntervalSeconds(std::optional<double> minutes) {
  constexpr int kFallback = 15;
  if (!minutes || !std::isfinite(*minutes)) return kFallback;
  const double seconds = std::round(*minutes * 60.0);  // halves away from zero
  // Tested after rounding: 0.005 minutes is 0.3 s, rounds to 0 and gives 15, whereas 0.01 minutes
  // rounds to 1 and is raised to 3.
  if (!std::isfinite(seconds) || seconds <= 0) return kFallback;
  // Both limits come before the cast, so a huge frequency cannot overflow the int.
  if (seconds > 300) return 300;
  if (seconds < 3) return 3;
  return static_cast<int>(seconds);
}

}  // namespace reader_frames

}  // namespace ktr
