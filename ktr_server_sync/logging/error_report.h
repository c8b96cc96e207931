#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// How serious a report is. The order matters: the error_log table stores the position, and the
// destinations of a report are chosen by comparing severities.
enum class ErrorSeverity { debug, info, warning, error, critical };

inline constexpr int kErrorSeverityCount = 5;

// The position stored in error_log (debug 0 ... critical 4).
constexpr int severityIndex(ErrorSeverity severity) { return static_cast<int>(severity); }
// The name in upper case: DEBUG, INFO, WARNING, ERROR, CRITICAL.
QString severityLabel(ErrorSeverity severity);

// One report of the error-reporting service, as it is made or as the error log gives it back.
struct ErrorReport {
  QDateTime timestamp = QDateTime::currentDateTime();  // local time
  ErrorSeverity severity = ErrorSeverity::error;
  QString context;  // the caller's short context word: "network", "database", "ui", ...
  QString message;
  std::optional<QString> errorType;   // the name of the error's run-time type
  std::optional<QString> stackTrace;
  QMap<QString, QString> tags;  // extra facts of the caller

  // A report from an error_log row. Every column is optional and forgiving, because the viewer
  // must show whatever a row holds: an unreadable time stamp becomes the time of reading, a
  // missing or unknown severity becomes `error`, tags that are not a JSON object are dropped,
  // and a NULL context or message reads as empty text.
  static ErrorReport fromMap(const DbRow& row);

  // "[SEVERITY] context: message", as the error-log viewer lists a report.
  QString toString() const;

  friend bool operator==(const ErrorReport&, const ErrorReport&) = default;
};

}  // namespace ktr
