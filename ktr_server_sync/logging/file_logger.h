#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace ktr {

class PreferenceHelper;

// The preference the settings screen writes to switch the verbose log on; missing means off.
inline constexpr QLatin1String kVerboseLogKey{"enable_verbose_log_output"};

// Turns the debug messages of every logging category off, Qt's and the libraries' among them:
// a reader at a door runs all day, and a line for each step of each read fills the console and
// the journal with what nobody asked for. Information, warnings and errors stay, and none of the
// logs' records are debug messages. Asked for, debug output shows: rules in the environment's
// QT_LOGGING_RULES win over these (Qt applies them last), and a rules file of the operator's
// (named by QT_LOGGING_CONF, or "QtProject/qtlogging.ini" in the configuration folders) is left
// to decide alone. The program's start calls it before anything logs.
void keepDebugOutputOffUnlessAsked();

// The reader's diagnostic files: a crash log that receives every log record of the application
// (the records of this logger and of the error reporting, and the warnings and errors of Qt and
// the libraries) and a verbose log that traces the table synchronisation while the verbose switch
// is on. The application's console lines stay on the console.
//
//   <documents>/Keltrin/crash/crash_report.txt   one line per record, or an exception block
//   <documents>/Keltrin/logs/verbose_log.txt     verbose entries and verbose exceptions
//
// Where the machine has no documents folder it is created; when that fails the folders go under
// the application's data folder instead. Each log rotates once its current file is larger than
// 5 MiB: "<base>_1.txt" is the newest predecessor, "<base>_5.txt" the oldest, and older ones are
// dropped. A write that fails goes to "<base>-fallback.txt" beside the log together with the
// reason. Files are created mode 0600 and the folders the logger makes 0700. Every text reaching
// the console or a file has been through redactSecrets first.
//
// Thread safety: records (severe/warning/info and Qt's messages through `install`) may come from
// any thread. Every file write, with the rotation it may cause, runs under one mutex shared by
// both logs, so records never interleave; the mutex is held only for a synchronous append of one
// record. The verbose calls read the preference store and therefore belong on the UI thread,
// which owns it. No operation throws: failures end in the fallback file, on the console, or in
// a false result.
class FileLogger {
 public:
  // The levels of a record, named and valued as the log files have always shown them.
  enum class Level { Fine = 500, Info = 800, Warning = 900, Severe = 1000, Shout = 1200 };

  static constexpr qint64 kRotationSize = 5 * 1024 * 1024;  // bytes; larger files rotate
  static constexpr int kRotatedFiles = 5;
  // The logger name of the records written through severe/warning/info.
  static constexpr QLatin1String kLoggerName{"KeltrinLogger"};
  static constexpr QLatin1String kCrashLabel{"CrashLog"};
  static constexpr QLatin1String kVerboseLabel{"VerboseLog"};

  struct Collaborators {
    QString documentsFolder;                  // empty: the user's documents folder
    QString dataFolder;                       // empty: the application's data folder
    std::function<QDateTime()> clock;         // local time; empty: the system clock
    PreferenceHelper* preferences = nullptr;  // the verbose switch; null: PreferenceHelper::instance()
  };

  // Lives until the process ends (never destroyed, so a Qt message at exit still finds it).
  static FileLogger& instance();
  // Set at start-up, before `install` and `init`.
  void setCollaborators(Collaborators collaborators);
  // Restores the previous message handler, closes the files and forgets everything, as in a new
  // process.
  void reset();

  // Sees every Qt message of the process (qDebug … qFatal, any category, any thread): a warning or
  // worse outside the application's own categories ("keltrin", "vane" and theirs) becomes a record
  // of the crash log. Every message, redacted, still goes on to the handler that was installed
  // before, which prints it on the console. Start-up calls this first of all, so the console is
  // redacted even in demo mode, where the files are never initialised; messages before `init`
  // reach the console only. Repeated calls do nothing.
  void install();
  // Puts the previous handler back, when nobody has installed another one over this one since.
  void uninstall();

  // Prepares the folders and files once: removes empty log files, creates the current files and
  // opens them for appending. Later calls do nothing; the device information of the first call is
  // kept for exception blocks.
  void init(const std::optional<QString>& deviceInfo = std::nullopt);
  bool isInitialized() const;

  // One record of this logger (logger name "KeltrinLogger"), printed on the console and written
  // to the crash log. A severe record with both an error and a stack trace becomes an exception
  // block; any other record one line. Records before `init` are dropped.
  void severe(const QString& message, const std::optional<QString>& error = std::nullopt,
              const std::optional<QString>& stackTrace = std::nullopt);
  void warning(const QString& message);
  void info(const QString& message);

  // One verbose entry, or one verbose exception block, in the verbose log; only while the switch
  // is on. The switch is checked before anything else, so with it off nothing is initialised and
  // no folder is made. With it on, the logger is initialised first when needed.
  void log(const QString& message);
  void verboseException(const QString& error, const std::optional<QString>& stackTrace = std::nullopt);
  // The switch, read afresh at each call; false while the preference is missing or the store is
  // not loaded.
  bool isVerboseLogEnabled() const;

  // The ".txt" files directly in the crash or verbose folder (current, rotated and fallback
  // files), by name; the logger is initialised first when needed.
  QStringList listCrashLogFiles();
  QStringList listVerboseLogFiles();

  // Removes the empty ".txt" files directly in `folder`; `label` names the log on the console.
  void cleanup(const QString& folder, const QString& label);

  // This desktop has no share sheet: sharing a log file copies it into a folder the operator has
  // picked (created when missing), under its own name, or "name (2).txt" and so on when that is
  // taken. Nothing, with a console line, when the file is missing or empty or the copy fails (the
  // failure is also written to the verbose log); the copy's path once it is in place. The logger
  // is initialised first when needed. `label` names the log in the console lines.
  std::optional<QString> shareTo(const QString& label, const QString& file, const QString& folder);

  // Empty before `init`.
  QString crashLogDirectory() const;
  QString verboseLogDirectory() const;
  QString crashLogFile() const;
  QString verboseLogFile() const;

 private:
  FileLogger();
  ~FileLogger();

  static void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
  void record(Level level, const QString& loggerName, const QString& message, const std::optional<QString>& error,
              const std::optional<QString>& stackTrace, bool printOnConsole);
  void writeVerbose(const QString& text);
  QDateTime now() const;

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ktr
