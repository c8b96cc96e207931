/*
 * Takes error reports, cleans each one of secrets once and passes it to the console, the file log,
 * the error_log table, crash reporting and a short in-memory list. report() is the path that
 * warning(), error() and critical() share, and a failure in the file log, the table or crash
 * reporting is printed without stopping the rest. Nothing is stored until initDatabase() has
 * supplied a database source. The table is kept small by pruning on age and row count, from
 * initDatabase() and applySettings(), and by a trim to the row cap after every kInsertsPerTrim
 * inserts.
 */
#include "ktr_server_sync/logging/error_reporting_service.h"

#include <cxxabi.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>

#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcErrorReporting, "keltrin.error_reporting")

const QString kInsert = QStringLiteral(
    "INSERT INTO error_log (timestamp, severity, context, message, error_type, stack_trace, tags_json, synced) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
const QString kCount = QStringLiteral("SELECT COUNT(*) as cnt FROM error_log");
// The bound number is how many rows go, those with the oldest time stamps first. The LIMIT sits in
// a subquery because DELETE has none in standard SQL.
const QString kDeleteOldest =
    QStringLiteral("DELETE FROM error_log WHERE id IN (SELECT id FROM error_log ORDER BY timestamp ASC LIMIT ?)");
// Compares time stamps as text, so the bound cutoff must have the form isoLocal() writes into the
// rows.
const QString kDeleteOlderThan = QStringLiteral("DELETE FROM error_log WHERE timestamp < ?");
const QString kTruncatedMark = QStringLiteral("... [truncated]");

QString demangled(const char* name) {
  int status = 0;
  // With a null buffer __cxa_demangle allocates the result with malloc, so it has to be released
  // with free and not delete. A name it cannot read is used as it stands.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? QString::fromUtf8(readable.get()) : QString::fromUtf8(name);
}

QString exceptionText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The text of the exception being handled, whatever was thrown: collaborators are callbacks and
// may throw anything.
QString currentFailureText() {
  // A bare throw raises the exception being handled once more, so this may be called only from
  // within a catch block; anywhere else it would end the process through std::terminate.
  try {
    throw;
  } catch (const std::exception& failure) {
    return exceptionText(failure);
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

// Every row's time stamp has this one form (local time, milliseconds, no zone designator), so
// that text comparison orders rows in time. Across a change of daylight-saving time the order of
// an hour's rows is off; only the display suffers.
QString isoLocal(const QDateTime& time) { return time.toLocalTime().toString(Qt::ISODateWithMs); }

void print(QtMsgType type, const QString& line) {
  switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
      qCInfo(lcErrorReporting).noquote() << line;
      return;
    case QtWarningMsg:
      qCWarning(lcErrorReporting).noquote() << line;
      return;
    case QtCriticalMsg:
    case QtFatalMsg:
      // Never qFatal: reporting must not end the process.
      qCCritical(lcErrorReporting).noquote() << line;
      return;
  }
}

QtMsgType consoleType(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::debug:
    case ErrorSeverity::info:
      return QtInfoMsg;
    case ErrorSeverity::warning:
      return QtWarningMsg;
    case ErrorSeverity::error:
    case ErrorSeverity::critical:
      break;
  }
  return QtCriticalMsg;
}

// A failure of the service itself: printed, never reported. The texts are the database
// engine's, which name the statement but never its bound values; they are cleaned all the same,
// since a console line is a console line.
void printFailure(const QString& prefix, const QString& errorText) {
  // Sending this through report() instead would meet the same failing destination again and could
  // recurse.
  print(QtWarningMsg, prefix + redactSecrets(errorText));
}

qint64 countRows(DatabaseInterface& database) {
  // A result without a number counts as 0 rows, so the callers delete nothing on the strength of
  // it.
  return DatabaseInterface::firstIntValue(database.rawQuery(kCount)).value_or(0);
}

// More than kMaxStackTraceLength characters keep their first kMaxStackTraceLength and a mark.
QString storedStackTrace(const std::optional<QString>& stackTrace) {
  if (!stackTrace) return QString();
  if (stackTrace->size() <= ErrorReportingService::kMaxStackTraceLength) return *stackTrace;
  // The mark comes on top of the limit, so a shortened trace is kMaxStackTraceLength plus 15
  // characters long.
  return stackTrace->left(ErrorReportingService::kMaxStackTraceLength) + kTruncatedMark;
}

// A JSON number as the settings take it: truncated toward zero, held within int.
int truncatedInt(double value) {
  // Clamped before the cast, because casting a double outside the range of int is undefined
  // behaviour. 1e12 becomes 2147483647, while 2.9 becomes 2 and -2.9 becomes -2.
  const double clamped = std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                    static_cast<double>(std::numeric_limits<int>::max()));
  return static_cast<int>(clamped);
}

// Tag values are redacted one by one (a header or a URL in a value) and as members of a JSON
// object, so that a secret under a telling key ("password": "hunter2") goes too.
QMap<QString, QString> redactedTags(const QMap<QString, QString>& tags) {
  QMap<QString, QString> cleaned;
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    QString value = redactSecrets(it.value());
    const QByteArray member = QJsonDocument(QJsonObject{{it.key(), value}}).toJson(QJsonDocument::Compact);
    const QJsonDocument redactedMember = QJsonDocument::fromJson(redactSecrets(QString::fromUtf8(member)).toUtf8());
    // The result of the first pass stays when the redacted member no longer parses as an object,
    // or no longer holds a string under this key.
    if (redactedMember.isObject()) value = redactedMember.object().value(it.key()).toString(value);
    cleaned.insert(it.key(), value);
  }
  return cleaned;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ReportedError::ReportedError(const std::exception& error)
    : text(exceptionText(error)), typeName(demangled(typeid(error).name())) {}

// Rethrows the exception to get at the object behind the pointer. Caught by reference, it keeps
// its run-time type, so a std::runtime_error is named as such and not as std::exception. A null
// pointer gives the type name "null" and no text.
ReportedError::ReportedError(const std::exception_ptr& error) {
  if (!error) {
    typeName = QStringLiteral("null");
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    text = exceptionText(caught);
    typeName = demangled(typeid(caught).name());
  } catch (...) {
    text = QStringLiteral("unknown exception");
    typeName = QStringLiteral("unknown");
  }
}

// For failures that are not C++ exceptions: the caller names the type itself, as fromJson() does
// with "FormatError".
ReportedError::ReportedError(QString errorText, QString errorTypeName)
    : text(std::move(errorText)), typeName(std::move(errorTypeName)) {}

// ---------------------------------------------------------------------------------------------

ErrorReportingSettings ErrorReportingSettings::fromJson(const QString& text) {
  // The result is all or nothing: one member of the wrong kind gives back the defaults for the
  // others too, even those already read. In {"enabled": false, "max_log_days": "7"} the text "7"
  // is no number, so `enabled` returns to its default as well.
  const ErrorReportingSettings defaults;
  if (text.isEmpty()) return defaults;

  const auto reject = [&](const QString& why, const QString& typeName) {
    // A rejected text is reported like any other error, and the caller still gets settings it can
    // use.
    ErrorReportingService::instance().error(ReportedError(why, typeName), std::nullopt);
    return defaults;
  };

  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return reject(QStringLiteral("error_reporting_settings is not JSON: ") + parseError.errorString(),
                  QStringLiteral("QJsonParseError"));
  }
  if (!document.isObject()) {
    return reject(QStringLiteral("error_reporting_settings is not a JSON object"), QStringLiteral("FormatError"));
  }
  const QJsonObject object = document.object();
  // A missing key and an explicit null both mean that the default stays; neither is reported.
  const auto absent = [](const QJsonValue& value) { return value.isUndefined() || value.isNull(); };

  ErrorReportingSettings settings;
  const QJsonValue enabled = object.value(QStringLiteral("enabled"));
  if (!absent(enabled)) {
    if (!enabled.isBool()) return reject(QStringLiteral("\"enabled\" is not a boolean"), QStringLiteral("FormatError"));
    settings.enabled = enabled.toBool();
  }
  // Both limits are int members, so one loop over pointers to members gives them the same checks.
  for (const auto& [key, field] : {std::pair{QStringLiteral("max_log_size"), &ErrorReportingSettings::maxLogSize},
                                   std::pair{QStringLiteral("max_log_days"), &ErrorReportingSettings::maxLogDays}}) {
    const QJsonValue value = object.value(key);
    if (absent(value)) continue;
    if (!value.isDouble()) {
      return reject(QLatin1Char('"') + key + QStringLiteral("\" is not a number"), QStringLiteral("FormatError"));
    }
    settings.*field = truncatedInt(value.toDouble());
  }
  return settings;
}

// ---------------------------------------------------------------------------------------------

// A report as every destination sees it: cleaned of secrets, with the error's own text beside
// it for the file log's severe entries.
struct ErrorReportingService::Incident {
  ErrorReport report;
  // Kept apart from report.message, because a message from the caller takes the place of the
  // error's own text there.
  QString errorText;

  // The one place where a report's texts pass through redactSecrets. The console line, the file
  // log, error_log, the recent reports and crash reporting all read the incident made here, never
  // the caller's texts.
  static Incident make(const ReportedError& error, const std::optional<QString>& stackTrace, const QString& context,
                       const std::optional<QString>& message, ErrorSeverity severity,
                       const QMap<QString, QString>& tags, const QDateTime& timestamp) {
    Incident incident;
    incident.errorText = redactSecrets(error.text);
    // Handed in by report(), which takes it from now(), so that a clock set among the
    // collaborators also decides the time stamps of reports.
    incident.report.timestamp = timestamp;
    incident.report.severity = severity;
    incident.report.context = redactSecrets(context);
    incident.report.message = message ? redactSecrets(*message) : incident.errorText;
    incident.report.errorType = redactSecrets(error.typeName);
    if (stackTrace) incident.report.stackTrace = redactSecrets(*stackTrace);
    incident.report.tags = redactedTags(tags);
    return incident;
  }
};

ErrorReportingService& ErrorReportingService::instance() {
  static ErrorReportingService service;
  return service;
}

void ErrorReportingService::setCollaborators(Collaborators collaborators) {
  collaborators_ = std::move(collaborators);
}

void ErrorReportingService::reset() {
  collaborators_ = {};
  source_ = {};
  settings_ = {};
  enabled_ = true;
  lastPrune_.reset();
  rowCap_ = ErrorReportingSettings{}.maxLogSize;
  insertsSinceTrim_ = 0;
  trimming_ = false;
  crashReportingDisabledNoted_ = false;
  recent_.clear();
}

// Time stamps, the age cutoff and the prune interval all read the time here, so a replaced clock
// moves them together.
QDateTime ErrorReportingService::now() const {
  return collaborators_.clock ? collaborators_.clock() : QDateTime::currentDateTime();
}

// Asks the source on each call instead of keeping the pointer. The answer may be null at one
// moment and a database later, so each caller checks it.
DatabaseInterface* ErrorReportingService::database() const { return source_ ? source_() : nullptr; }

void ErrorReportingService::report(const ReportedError& error, const std::optional<QString>& stackTrace,
                                   const QString& context, const std::optional<QString>& message,
                                   ErrorSeverity severity, const QMap<QString, QString>& tags) {
  Incident incident;
  try {
    incident = Incident::make(error, stackTrace, context, message, severity, tags, now());
  } catch (...) {
    // Without an incident there are no cleaned texts, so nothing of the report is passed on; only
    // the failure is printed.
    printFailure(QStringLiteral("ErrorReportingService: report failed: "), currentFailureText());
    return;
  }
  const ErrorReport& record = incident.report;

  print(consoleType(severity),
        severityLabel(severity) + QStringLiteral(" [") + record.context + QStringLiteral("] ") + record.message);

  // Debug reports stay out of the file log, though they are printed and stored. A warning's entry
  // has only its message line; from error upwards the error's text and the stack trace are added.
  if (severity >= ErrorSeverity::info && collaborators_.fileLog) {
    FileLogEntry entry{severity, QLatin1Char('[') + record.context + QStringLiteral("] ") + record.message, {}, {}};
    if (severity >= ErrorSeverity::error) {
      entry.errorText = incident.errorText;
      entry.stackTrace = record.stackTrace;
    }
    try {
      collaborators_.fileLog(entry);
    } catch (...) {
      printFailure(QStringLiteral("ErrorReportingService: file log failed: "), currentFailureText());
    }
  }

  store(incident);
  if (severity >= ErrorSeverity::error) sendToCrashReporting(incident);

  // Filled whatever became of the insert, so reports made before initDatabase() or while storing
  // is turned off can still be found here. Beyond kRecentReportsKept the oldest go first.
  recent_.append(record);
  while (recent_.size() > kRecentReportsKept) recent_.removeFirst();
}

// Of the three shortcuts only this one takes tags; error() and critical() leave them at the
// default of report().
void ErrorReportingService::warning(const ReportedError& error, const std::optional<QString>& stackTrace,
                                    const QString& context, const std::optional<QString>& message,
                                    const QMap<QString, QString>& tags) {
  report(error, stackTrace, context, message, ErrorSeverity::warning, tags);
}

void ErrorReportingService::error(const ReportedError& error, const std::optional<QString>& stackTrace,
                                  const QString& context, const std::optional<QString>& message) {
  report(error, stackTrace, context, message, ErrorSeverity::error);
}

void ErrorReportingService::critical(const ReportedError& error, const std::optional<QString>& stackTrace,
                                     const QString& context, const std::optional<QString>& message) {
  report(error, stackTrace, context, message, ErrorSeverity::critical);
}

QString ErrorReportingService::tagsJson(const QMap<QString, QString>& reportTags) const {
  // A version that cannot be read is empty text; it never keeps the report out of the table.
  const auto readOrEmpty = [](const std::function<QString()>& read, auto fallback) -> QString {
    try {
      // An unset callback uses the fallback, but one that throws does not: its failure gives empty
      // text.
      return read ? read() : fallback();
    } catch (...) {
      return QString();
    }
  };
  QJsonObject tags;
  tags.insert(QStringLiteral("app_version"),
              readOrEmpty(collaborators_.appVersion, [] { return QCoreApplication::applicationVersion(); }));
  // Before the server details are initialised their getters throw: the version is then empty.
  tags.insert(QStringLiteral("server_version"),
              readOrEmpty(collaborators_.serverVersion, [] { return ServerDetails::instance().getServerVersion(); }));
  // The caller's facts win over the built-in ones.
  for (auto it = reportTags.begin(); it != reportTags.end(); ++it) tags.insert(it.key(), it.value());
  return QString::fromUtf8(QJsonDocument(tags).toJson(QJsonDocument::Compact));
}

void ErrorReportingService::store(const Incident& incident) {
  // Turning reporting off in the settings stops only the table; the console, the file log, crash
  // reporting and the recent list still get the report.
  if (!source_ || !enabled_) return;
  try {
    DatabaseInterface* db = database();
    if (!db) return;
    const ErrorReport& record = incident.report;
    // The values follow the column order of kInsert, so both must change together. The stack trace
    // is shortened for the table only, and the closing 0 is the `synced` column.
    db->rawInsert(kInsert, {isoLocal(record.timestamp), static_cast<qint64>(severityIndex(record.severity)),
                            record.context, record.message, record.errorType.value_or(QString()),
                            storedStackTrace(record.stackTrace), tagsJson(record.tags), qint64{0}});
  } catch (...) {
    printFailure(QStringLiteral("ErrorReportingService: DB insert failed: "), currentFailureText());
    // Leaves before the counter below, so a failed insert does not bring the next trim closer.
    return;
  }
  // Counting the rows after each insert would cost a query every time. Between two trims the table
  // may therefore grow past rowCap_.
  if (++insertsSinceTrim_ >= kInsertsPerTrim) {
    insertsSinceTrim_ = 0;
    trimToCap();
  }
}

void ErrorReportingService::trimToCap() {
  // Stops a nested call, should anything the trim sets off store a report and lead back here.
  if (trimming_) return;
  trimming_ = true;
  try {
    if (DatabaseInterface* db = database()) {
      const qint64 count = countRows(*db);
      if (count > rowCap_) {
        // With a cap of 1000 and 1012 rows the surplus is 12, and the 12 oldest rows go.
        const qint64 surplus = count - rowCap_;
        db->rawDelete(kDeleteOldest, {surplus});
        print(QtInfoMsg, QStringLiteral("ErrorReportingService: auto-trimmed %1 rows (was %2, cap %3)")
                             .arg(surplus)
                             .arg(count)
                             .arg(rowCap_));
      }
    }
  } catch (...) {
    printFailure(QStringLiteral("ErrorReportingService: auto-trim failed: "), currentFailureText());
  }
  // Reached after a failure too, since the handler above does not rethrow. If the flag stayed set,
  // no later trim would run.
  trimming_ = false;
}

void ErrorReportingService::sendToCrashReporting(const Incident& incident) {
  if (collaborators_.crashReporting) {
    try {
      collaborators_.crashReporting(incident.report);
    } catch (...) {
      printFailure(QStringLiteral("ErrorReportingService: Crashlytics reporting failed: "), currentFailureText());
    }
    // Returns even when the callback threw: a service is in place, so the notice below would be
    // wrong.
    return;
  }
  // This desktop has no crash-reporting service: say so once, send nothing.
  if (crashReportingDisabledNoted_) return;
  crashReportingDisabledNoted_ = true;
  const QString line = QStringLiteral("Crash reporting is disabled - serious reports stay in the local error log");
  print(QtInfoMsg, QStringLiteral("ErrorReportingService: ") + line);
  if (collaborators_.fileLog) {
    try {
      // Goes to the file log directly and not through report(), so this notice adds no row to the
      // table and no entry to the recent list.
      collaborators_.fileLog({ErrorSeverity::info, line, {}, {}});
    } catch (...) {
      printFailure(QStringLiteral("ErrorReportingService: file log failed: "), currentFailureText());
    }
  }
}

void ErrorReportingService::initDatabase(DatabaseSource source) {
  source_ = std::move(source);
  // While reporting is disabled the source is kept but nothing is pruned, and lastPrune_ stays as
  // it was. An applySettings() call that enables reporting can then make up for it.
  if (!enabled_ || !source_) return;
  lastPrune_ = now();
  pruneOldErrors(settings_.maxLogDays, settings_.maxLogSize);
}

void ErrorReportingService::applySettings(const ErrorReportingSettings& settings) {
  // Compared before settings_ is overwritten on the next line; afterwards the two would be equal
  // and a changed limit would wait for the interval.
  const bool changed = settings != settings_;
  settings_ = settings;
  enabled_ = settings.enabled;
  rowCap_ = settings.maxLogSize;
  if (!enabled_ || !source_) return;
  const QDateTime current = now();
  // Due if no prune has been noted yet or kPruneIntervalSecs have passed. Applying the same
  // settings repeatedly therefore does not prune each time, while changed ones prune at once.
  const bool due = !lastPrune_ || lastPrune_->secsTo(current) >= kPruneIntervalSecs;
  if (!changed && !due) return;
  lastPrune_ = current;
  pruneOldErrors(settings_.maxLogDays, settings_.maxLogSize);
}

// Deletes by age first and then by number, and returns the sum. With 1200 rows, 150 of them too
// old, and maxRows 1000, the first step leaves 1050, the second removes 50 and the result is 200.
int ErrorReportingService::pruneOldErrors(int days, int maxRows) {
  int deleted = 0;
  try {
    DatabaseInterface* db = database();
    if (!db) return 0;
    // Whole 24-hour periods, not calendar days: a day across a clock change is still 24 hours.
    const QString cutoff = isoLocal(now().addSecs(-static_cast<qint64>(days) * 24 * 60 * 60));
    deleted += db->rawDelete(kDeleteOlderThan, {cutoff});
    // Counted after the deletion by age, so that rows already gone are not counted into the
    // surplus.
    const qint64 count = countRows(*db);
    if (count > maxRows) deleted += db->rawDelete(kDeleteOldest, {count - maxRows});
  } catch (...) {
    printFailure(QStringLiteral("ErrorReportingService: failed to prune error_log: "), currentFailureText());
  }
  // If the second step fails, this is still the number of rows the first one removed.
  return deleted;
}

// Gives one page of reports, newest first. Both filters are optional and combine with AND; an
// empty context means any, and the severity has to match exactly, not as a minimum.
QList<ErrorReport> ErrorReportingService::queryErrors(const QString& context, std::optional<ErrorSeverity> severity,
                                                      int limit, int offset) {
  QList<ErrorReport> reports;
  try {
    DatabaseInterface* db = database();
    if (!db) return reports;
    QStringList conditions;
    DbArgs arguments;
    if (severity) {
      conditions << QStringLiteral("severity = ?");
      arguments << static_cast<qint64>(severityIndex(*severity));
    }
    if (!context.isEmpty()) {
      conditions << QStringLiteral("context = ?");
      arguments << context;
    }
    // Only fixed texts are joined into the statement; the values are bound. They must be appended
    // in the order of their placeholders: severity, context, then limit and offset.
    const QString where = conditions.isEmpty() ? QString() : QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
    // Reports made within the same millisecond share a time stamp; the id keeps their order
    // (and so the pages) stable.
    arguments << static_cast<qint64>(limit) << static_cast<qint64>(offset);
    const DbRows rows =
        db->rawQuery(QStringLiteral("SELECT * FROM error_log ") + where + QStringLiteral(" ORDER BY timestamp DESC, id DESC LIMIT ? OFFSET ?"),
                     arguments);
    reports.reserve(rows.size());
    for (const DbRow& row : rows) reports << ErrorReport::fromMap(row);
  } catch (...) {
    printFailure(QStringLiteral("ErrorReportingService: failed to query error_log: "), currentFailureText());
    // Drops rows already converted, so the caller gets a whole page or none.
    return {};
  }
  return reports;
}

QStringList ErrorReportingService::getDistinctContexts() {
  QStringList contexts;
  try {
    DatabaseInterface* db = database();
    if (!db) return contexts;
    for (const DbRow& row : db->rawQuery(QStringLiteral("SELECT DISTINCT context FROM error_log ORDER BY context"))) {
      const DbValue value = row.value(QStringLiteral("context"));
      const QString context = value.isNull() ? QString() : value.toString();
      // Empty contexts are left out: given to queryErrors(), an empty text would mean no filter
      // rather than the rows without a context.
      if (!context.isEmpty()) contexts << context;
    }
  } catch (...) {
    printFailure(QStringLiteral("ErrorReportingService: failed to get contexts: "), currentFailureText());
    return {};
  }
  return contexts;
}

// Works whether or not reporting is enabled, and leaves the recent reports in memory alone. A
// result of 0 can mean an empty table, no database or a failure, which is printed.
int ErrorReportingService::deleteAllErrorLogs() {
  try {
    DatabaseInterface* db = database();
    return db ? db->rawDelete(QStringLiteral("DELETE FROM error_log")) : 0;
  } catch (...) {
    printFailure(QStringLiteral("ErrorReportingService: deleteAllErrors failed: "), currentFailureText());
    return 0;
  }
}

}  // namespace ktr
