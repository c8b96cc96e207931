/*
 * Rebuilds a report from a row of the error_log table and gives a report and its severity their
 * display texts. fromMap() hands each column to a small reader with its own fallback, so one
 * unreadable column does not cost the others.
 */
#include "ktr_server_sync/logging/error_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace ktr {
namespace {

// An invalid value counts as null too, so the readers below treat both alike.
bool isNull(const DbValue& value) { return !value.isValid() || value.isNull(); }

// A tag value of any JSON kind as text: strings as they are, numbers and booleans as written
// ("5", "0.5", "true"), null as "null", lists and objects as compact JSON.
QString tagText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
      return value.toVariant().toString();
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      break;
  }
  return QStringLiteral("null");
}

QMap<QString, QString> tagsFrom(const DbValue& value) {
  QMap<QString, QString> tags;
  if (isNull(value)) return tags;
  const QString text = value.toString();
  if (text.isEmpty()) return tags;
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
  // Text that parses but is a list, such as ["a"], has no keys to take and gives no tags, just as
  // broken JSON does.
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return tags;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) tags.insert(it.key(), tagText(it.value()));
  return tags;
}

ErrorSeverity severityFrom(const DbValue& value) {
  if (isNull(value)) return ErrorSeverity::error;
  bool isNumber = false;
  const qint64 index = value.toLongLong(&isNumber);
  // The range is checked before the cast, so that no value outside the enum gets into a report: 4
  // becomes critical, while 5 and -1 become error.
  if (!isNumber || index < 0 || index >= kErrorSeverityCount) return ErrorSeverity::error;
  return static_cast<ErrorSeverity>(index);
}

QDateTime timestampFrom(const DbValue& value) {
  if (!isNull(value)) {
    // Text without a zone designator reads as local time, and one with "Z" or an offset is
    // converted to local time on return.
    const QDateTime parsed = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (parsed.isValid()) return parsed.toLocalTime();
  }
  return QDateTime::currentDateTime();
}

QString textOrEmpty(const DbValue& value) { return isNull(value) ? QString() : value.toString(); }

// Unlike textOrEmpty(), keeps a NULL column apart from an empty text, for the two fields that are
// optional in the report.
std::optional<QString> textOrNone(const DbValue& value) {
  if (isNull(value)) return std::nullopt;
  return value.toString();
}

}  // namespace

QString severityLabel(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::debug:
      return QStringLiteral("DEBUG");
    case ErrorSeverity::info:
      return QStringLiteral("INFO");
    case ErrorSeverity::warning:
      return QStringLiteral("WARNING");
    case ErrorSeverity::error:
      return QStringLiteral("ERROR");
    case ErrorSeverity::critical:
      return QStringLiteral("CRITICAL");
  }
  // Only a value outside the enum gets here; it is labelled like the fallback of severityFrom().
  return QStringLiteral("ERROR");
}

ErrorReport ErrorReport::fromMap(const DbRow& row) {
  // `id` and `synced` belong to the table, not to the report.
  ErrorReport report;
  report.timestamp = timestampFrom(row.value(QStringLiteral("timestamp")));
  report.severity = severityFrom(row.value(QStringLiteral("severity")));
  report.context = textOrEmpty(row.value(QStringLiteral("context")));
  report.message = textOrEmpty(row.value(QStringLiteral("message")));
  report.errorType = textOrNone(row.value(QStringLiteral("error_type")));
  report.stackTrace = textOrNone(row.value(QStringLiteral("stack_trace")));
  report.tags = tagsFrom(row.value(QStringLiteral("tags_json")));
  return report;
}

QString ErrorReport::toString() const {
  // An error with context "network" and message "timed out" gives "[ERROR] network: timed out".
  return QLatin1Char('[') + severityLabel(severity) + QStringLiteral("] ") + context + QStringLiteral(": ") + message;
}

}  // namespace ktr
