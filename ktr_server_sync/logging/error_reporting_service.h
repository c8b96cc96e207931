#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/logging/error_report.h"

namespace ktr {

// What went wrong, as far as a report needs it: the error's own text and the name of its type.
// Made from a caught exception (the dynamic type, demangled, and what()), from an exception_ptr,
// or from a text when there is no exception object at all. The conversions are implicit so that
// a caller hands over what it caught as it is: `report(error, ...)`.
struct ReportedError {
  ReportedError(const std::exception& error);
  ReportedError(const std::exception_ptr& error);
  ReportedError(QString errorText, QString errorTypeName = QStringLiteral("QString"));

  QString text;
  QString typeName;
};

// The error-log limits of the reader profile: whether reports are stored, the most rows
// error_log may keep and the age in days after which a row goes.
struct ErrorReportingSettings {
  bool enabled = true;
  int maxLogSize = 2000;
  int maxLogDays = 10;

  // The settings of the profile's `error_reporting_settings` text: a JSON object with
  // "enabled" (boolean), "max_log_size" and "max_log_days" (numbers, truncated to integers),
  // each defaulting when absent. Empty text gives the defaults; text that is not a JSON object,
  // or a member of the wrong kind, is reported as an error and gives the defaults.
  static ErrorReportingSettings fromJson(const QString& text);

  friend bool operator==(const ErrorReportingSettings&, const ErrorReportingSettings&) = default;
};

// The one sink of the reader's errors and warnings. Every report is printed on the console,
// written to the diagnostic file log from `info` up, stored in the local error_log table and
// kept among the newest 100 in memory; from `error` up it also goes to crash reporting, which
// this desktop does not have. The service keeps error_log within the profile's limits: a trim to
// the row cap after every 100 stored reports, and a prune by age and rows when the database is
// attached, when the settings change and at most once a day otherwise.
//
// Reports carry URLs, reply bodies and header dumps. Their texts are cleaned of secrets (see
// redactSecrets) once, where the report is made, before any destination sees them.
//
// Reporting never fails towards the caller: a failure inside the service is printed and dropped,
// and a report that cannot be stored is never itself reported.
//
// Everything runs synchronously on the calling thread (the UI thread): the local statements of
// a store, trim or prune take microseconds to milliseconds. A report made inside a transaction on
// the same database handle joins that transaction.
class ErrorReportingService {
 public:
  // The handle reports are stored in, or nullptr while there is none. Start-up gives one that
  // returns the demo database in demo mode, else the main database.
  using DatabaseSource = std::function<DatabaseInterface*()>;

  // One entry of the diagnostic file log: an info or warning line, or (from `error` up) a severe
  // entry that also carries the error's text and the stack trace. All texts are already redacted.
  struct FileLogEntry {
    ErrorSeverity severity = ErrorSeverity::info;
    QString line;  // "[context] message"
    QString errorText;
    std::optional<QString> stackTrace;
  };
  using FileLogSink = std::function<void(const FileLogEntry&)>;
  // Hands a serious report to the platform's crash reporting.
  using CrashReportSink = std::function<void(const ErrorReport&)>;

  struct Collaborators {
    // The diagnostic file log; lines are dropped while none is set (before start-up wires it).
    FileLogSink fileLog;
    // Crash reporting; while none is set, the desktop's placeholder, which sends nothing and
    // notes once that crash reporting is disabled.
    CrashReportSink crashReporting;
    // Local time now; QDateTime::currentDateTime when not set.
    std::function<QDateTime()> clock;
    // The application's full version for the "app_version" tag; the application's version
    // when not set. A throwing source gives empty text.
    std::function<QString()> appVersion;
    // The server version for the "server_version" tag; the stored one (ServerDetails) when not
    // set, empty text before the server details are initialised.
    std::function<QString()> serverVersion;
  };

  static constexpr int kRecentReportsKept = 100;
  static constexpr int kMaxStackTraceLength = 2000;
  static constexpr int kInsertsPerTrim = 100;
  static constexpr qint64 kPruneIntervalSecs = 24 * 60 * 60;

  static ErrorReportingService& instance();

  void setCollaborators(Collaborators collaborators);
  // Forgets the collaborators, the database, the settings and the recent reports, as in a new
  // process.
  void reset();

  // The general entry. `message` defaults to the error's text.
  void report(const ReportedError& error, const std::optional<QString>& stackTrace, const QString& context,
              const std::optional<QString>& message, ErrorSeverity severity, const QMap<QString, QString>& tags = {});
  void warning(const ReportedError& error, const std::optional<QString>& stackTrace, const QString& context,
               const std::optional<QString>& message, const QMap<QString, QString>& tags = {});
  void error(const ReportedError& error, const std::optional<QString>& stackTrace, const QString& context = {},
             const std::optional<QString>& message = std::nullopt);
  void critical(const ReportedError& error, const std::optional<QString>& stackTrace, const QString& context,
                const std::optional<QString>& message);

  // Attaches the database reports are stored in. While reporting is enabled, prunes it at once
  // to the current settings' limits.
  void initDatabase(DatabaseSource source);

  // Takes the profile's settings. Prunes, when enabled and attached, if they differ from the
  // current ones or the last prune is at least 24 hours old.
  void applySettings(const ErrorReportingSettings& settings);

  // Deletes the rows older than `days` days, then the oldest beyond `maxRows`; the number of rows
  // deleted (up to a failure). 0 without a database.
  int pruneOldErrors(int days, int maxRows);

  // Reports of error_log, newest first, `limit` from `offset`; only of `severity` when given and
  // of `context` when not empty. Empty without a database or on failure.
  QList<ErrorReport> queryErrors(const QString& context, std::optional<ErrorSeverity> severity, int limit,
                                 int offset = 0);
  // The non-empty contexts of error_log, sorted.
  QStringList getDistinctContexts();
  // Empties error_log; the number of rows deleted (0 without a database or on failure).
  int deleteAllErrorLogs();

  // The newest reports, oldest first, at most kRecentReportsKept.
  QList<ErrorReport> recentReports() const { return recent_; }
  const ErrorReportingSettings& settings() const { return settings_; }
  bool isEnabled() const { return enabled_; }

  ErrorReportingService(const ErrorReportingService&) = delete;
  ErrorReportingService& operator=(const ErrorReportingService&) = delete;

 private:
  struct Incident;

  ErrorReportingService() = default;

  QDateTime now() const;
  // The handle of the attached source; nullptr when there is none. May throw.
  DatabaseInterface* database() const;
  void store(const Incident& incident);
  void trimToCap();
  void sendToCrashReporting(const Incident& incident);
  QString tagsJson(const QMap<QString, QString>& reportTags) const;

  Collaborators collaborators_;
  DatabaseSource source_;
  ErrorReportingSettings settings_;
  bool enabled_ = true;
  std::optional<QDateTime> lastPrune_;
  int rowCap_ = 2000;
  int insertsSinceTrim_ = 0;
  bool trimming_ = false;
  bool crashReportingDisabledNoted_ = false;
  QList<ErrorReport> recent_;
};

}  // namespace ktr
