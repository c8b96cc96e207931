// The crash and verbose log files.
//
// A crash-log record is one line
//   [WARNING] 2024-03-05T14:07:09.045 | KeltrinLogger | the message
// or, for a severe record that carries an error and a stack trace, an exception block:
//   Exception at 2024-03-05 14:07:09
//
//   the error
//   	at first line of the stack trace
//   	at ...
//
//   Device Information
//   the device description given to init (or "No device info available.")
//   ---------------------------
//
//
// The verbose log gets "[Verbose] <time> | <message>" entries and "Verbose Exception at <time>"
// blocks, each closed by the same 27 hyphens.

#include "ktr_server_sync/logging/file_logger.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "ktr_server_sync/helpers/private_permissions.h"
#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcFileLogger, "keltrin.filelogger")

constexpr QIODevice::OpenMode kAppend = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;

const QString& separator() {
  static const QString line(27, u'-');
  return line;
}

// Set while this thread is inside the logger. A Qt message raised meanwhile (the logger's own
// console lines, a warning of QFile during a write) then goes to the console only: it must neither
// become a record of its own nor wait for the mutex this thread may already hold.
thread_local bool t_insideLogger = false;

class InsideLogger {
 public:
  InsideLogger() : previous_(t_insideLogger) { t_insideLogger = true; }
  ~InsideLogger() { t_insideLogger = previous_; }
  InsideLogger(const InsideLogger&) = delete;
  InsideLogger& operator=(const InsideLogger&) = delete;

 private:
  bool previous_;
};

// The handler that was installed before ours: it prints on the console. Kept after `uninstall`,
// in case a handler installed over ours still passes messages on to it.
std::atomic<QtMessageHandler> g_previousHandler{nullptr};

// A console line, through Qt's logging so that whichever handler is installed prints it.
void console(QtMsgType type, const QString& text) {
  InsideLogger inside;
  QString shown = redactSecrets(text);
  while (shown.endsWith(u'\n')) shown.chop(1);
  switch (type) {
    case QtDebugMsg:
      qCDebug(lcFileLogger).noquote() << shown;
      break;
    case QtInfoMsg:
      qCInfo(lcFileLogger).noquote() << shown;
      break;
    case QtWarningMsg:
      qCWarning(lcFileLogger).noquote() << shown;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      qCCritical(lcFileLogger).noquote() << shown;
      break;
  }
}

QString levelName(FileLogger::Level level) {
  switch (level) {
    case FileLogger::Level::Fine:
      return QStringLiteral("FINE");
    case FileLogger::Level::Info:
      return QStringLiteral("INFO");
    case FileLogger::Level::Warning:
      return QStringLiteral("WARNING");
    case FileLogger::Level::Severe:
      return QStringLiteral("SEVERE");
    case FileLogger::Level::Shout:
      return QStringLiteral("SHOUT");
  }
  return QString::number(int(level));
}

FileLogger::Level levelOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return FileLogger::Level::Fine;
    case QtInfoMsg:
      return FileLogger::Level::Info;
    case QtWarningMsg:
      return FileLogger::Level::Warning;
    case QtCriticalMsg:
      return FileLogger::Level::Severe;
    case QtFatalMsg:
      return FileLogger::Level::Shout;
  }
  return FileLogger::Level::Warning;
}

// The application's own console lines (its categories) and the debug and information chatter of
// Qt and the libraries stay on the console: the status check alone prints thousands of lines a
// day, and the rotated files would soon hold nothing else. Warnings and errors from Qt and the
// libraries are records, as are the loggers' own (which reach the file directly).
bool isCrashLogRecord(QtMsgType type, const char* category) {
  if (type == QtDebugMsg || type == QtInfoMsg) return false;
  const QLatin1StringView name(category ? category : "default");
  for (const QLatin1StringView own : {QLatin1StringView("keltrin"), QLatin1StringView("vane")}) {
    if (name.startsWith(own) && (name.size() == own.size() || name.at(own.size()) == u'.')) return false;
  }
  return true;
}

QtMsgType consoleType(FileLogger::Level level) {
  switch (level) {
    case FileLogger::Level::Fine:
      return QtDebugMsg;
    case FileLogger::Level::Info:
      return QtInfoMsg;
    case FileLogger::Level::Warning:
      return QtWarningMsg;
    case FileLogger::Level::Severe:
    case FileLogger::Level::Shout:
      return QtCriticalMsg;
  }
  return QtWarningMsg;
}

// Local time, ISO 8601 with milliseconds and no zone: "2024-03-05T14:07:09.045".
QString isoTime(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QString plainTime(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString recordLine(FileLogger::Level level, const QDateTime& time, const QString& loggerName,
                   const QString& message) {
  return u'[' + levelName(level) + QStringLiteral("] ") + isoTime(time) + QStringLiteral(" | ") + loggerName +
         QStringLiteral(" | ") + message + u'\n';
}

QString exceptionBlock(const QDateTime& time, const QString& error, const QString& stackTrace,
                       const std::optional<QString>& deviceInfo) {
  QString block = QStringLiteral("Exception at ") + plainTime(time) + QStringLiteral("\n\n") + error + u'\n';
  for (const QString& line : stackTrace.split(u'\n')) block += QStringLiteral("\tat ") + line + u'\n';
  block += QStringLiteral("\nDevice Information\n");
  block += deviceInfo ? *deviceInfo : QStringLiteral("No device info available.");
  block += u'\n' + separator() + QStringLiteral("\n\n\n");
  return block;
}

QString verboseEntry(const QDateTime& time, const QString& message) {
  return QStringLiteral("[Verbose] ") + plainTime(time) + QStringLiteral(" | ") + message + u'\n' + separator() +
         QStringLiteral("\n\n");
}

QString verboseExceptionBlock(const QDateTime& time, const QString& error, const std::optional<QString>& stackTrace) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n"));
  QString block = QStringLiteral("Verbose Exception at ") + plainTime(time) + u'\n' + error + u'\n';
  if (stackTrace) {
    for (const QString& line : stackTrace->split(lineBreak)) block += QStringLiteral("\tat ") + line + u'\n';
  }
  block += separator() + QStringLiteral("\n\n");
  return block;
}

// Creates `path` and any missing parent, each new folder 0700. True when it is a folder now.
bool makePrivatePath(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) return true;
  if (info.exists() || info.isSymLink()) return false;  // something else is in the way
  const QString parent = info.absolutePath();
  if (parent != info.absoluteFilePath() && !makePrivatePath(parent)) return false;
  // Another process may have made it meanwhile; what counts is that it is there.
  return QDir().mkdir(info.absoluteFilePath(), kPrivateFolder) || QFileInfo(path).isDir();
}

// The ".txt" files directly in `folder`, by name.
QStringList textFiles(const QString& folder) {
  const QDir dir(folder);
  QStringList paths;
  if (!dir.exists()) return paths;
  const QStringList names = dir.entryList({QStringLiteral("*.txt")},
                                          QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
  for (const QString& name : names) paths << folder + u'/' + name;
  return paths;
}

void cleanupFolder(const QString& folder, const QString& label) {
  if (!QFileInfo(folder).isDir()) return;
  for (const QString& path : textFiles(folder)) {
    QFile file(path);
    if (file.size() != 0) continue;
    if (file.remove()) {
      console(QtInfoMsg, u'[' + label + QStringLiteral("] Deleted empty log file: ") + path);
    } else {
      console(QtWarningMsg,
              u'[' + label + QStringLiteral("] Error cleaning file ") + path + QStringLiteral(": ") + file.errorString());
    }
  }
}

// One log: its folder, base name and the open appending file.
struct LogFile {
  QString baseName;
  QString folder;  // empty until init
  std::unique_ptr<QFile> stream;

  QString current() const { return folder + u'/' + baseName + QStringLiteral(".txt"); }
  QString rotated(int number) const {
    return folder + u'/' + baseName + u'_' + QString::number(number) + QStringLiteral(".txt");
  }
  QString fallback() const { return folder + u'/' + baseName + QStringLiteral("-fallback.txt"); }

  void close() {
    if (stream) stream->close();
    stream.reset();
  }

  // Creates the current file (and its folders) when missing and opens it for appending.
  bool open(QString& error) {
    close();
    if (!makePrivatePath(folder)) {
      error = QStringLiteral("Cannot create the folder ") + folder;
      return false;
    }
    auto file = std::make_unique<QFile>(current());
    if (!file->open(kAppend, kPrivateFile)) {
      error = QStringLiteral("Cannot open ") + current() + QStringLiteral(": ") + file->errorString();
      return false;
    }
    stream = std::move(file);
    return true;
  }

  // Drops the oldest numbered file, moves the others up one number and the current file to 1.
  // Stops at the first failure and leaves a current file in place.
  void rotate() {
    QString error;
    const bool rotated_ = [&] {
      QFile oldest(rotated(FileLogger::kRotatedFiles));
      if (oldest.exists() && !oldest.remove()) {
        error = QStringLiteral("Cannot delete ") + oldest.fileName() + QStringLiteral(": ") + oldest.errorString();
        return false;
      }
      for (int number = FileLogger::kRotatedFiles - 1; number >= 1; --number) {
        QFile file(rotated(number));
        if (file.exists() && !file.rename(rotated(number + 1))) {
          error = QStringLiteral("Cannot rename ") + rotated(number) + QStringLiteral(": ") + file.errorString();
          return false;
        }
      }
      QFile file(current());
      if (file.exists() && !file.rename(rotated(1))) {
        error = QStringLiteral("Cannot rename ") + current() + QStringLiteral(": ") + file.errorString();
        return false;
      }
      return true;
    }();
    if (rotated_) return;
    console(QtWarningMsg, u'[' + baseName + QStringLiteral(" Rotation] Error: ") + error);
    if (!QFileInfo::exists(current())) {
      QFile file(current());
      if (file.open(kAppend, kPrivateFile)) file.close();
    }
  }

  // Appends `text` (already redacted); the caller holds the write mutex. A current file deleted
  // from outside is created again; a current file over the size limit is rotated first. What
  // cannot be written goes to the fallback file with the reason.
  void write(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QString error;
    const bool written = [&] {
      if (!stream || !QFileInfo(current()).isFile()) {
        if (!open(error)) return false;
      }
      if (QFileInfo(current()).size() > FileLogger::kRotationSize) {
        close();
        rotate();
        if (!open(error)) return false;
      }
      if (stream->write(bytes) == bytes.size()) return true;
      console(QtWarningMsg, QStringLiteral("Sink closed unexpectedly: ") + stream->errorString());
      if (!open(error)) return false;
      if (stream->write(bytes) == bytes.size()) return true;
      error = QStringLiteral("Cannot write ") + current() + QStringLiteral(": ") + stream->errorString();
      return false;
    }();
    if (written) return;

    console(QtWarningMsg, QStringLiteral("Error writing log: ") + error);
    QFile file(fallback());
    if (makePrivatePath(folder) && file.open(kAppend, kPrivateFile)) {
      file.write((u'[' + error + QStringLiteral("]\n") + text + u'\n').toUtf8());
    }
  }
};

// Where the Keltrin folder goes: the documents folder, created when missing; failing that the
// application's data folder.
QString logRoot(const FileLogger::Collaborators& collaborators) {
  const QString documents = collaborators.documentsFolder.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                : collaborators.documentsFolder;
  if (!documents.isEmpty() && makePrivatePath(documents)) return QDir::cleanPath(documents);
  const QString data = collaborators.dataFolder.isEmpty()
                           ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           : collaborators.dataFolder;
  console(QtInfoMsg, QStringLiteral("No documents folder at \"") + documents +
                         QStringLiteral("\"; the logs go under ") + data);
  return QDir::cleanPath(data);
}

// Copies `file` into `folder` under a name not taken there; an error text, or empty on success.
// An error text, or none with the copy's path in `copied`.
QString copyInto(const QString& file, const QString& folder, QString& copied) {
  if (!makePrivatePath(folder)) return QStringLiteral("Cannot create the folder ") + folder;
  const QFileInfo source(file);
  const QDir destination(folder);
  QString target = destination.filePath(source.fileName());
  for (int number = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++number) {
    QString name = source.completeBaseName() + QStringLiteral(" (") + QString::number(number) + u')';
    if (!source.suffix().isEmpty()) name += u'.' + source.suffix();
    target = destination.filePath(name);
  }
  // Line by line through the redaction: a file written by an older build, or a record that
  // reached the file some other way, may still hold a secret, and the copy leaves the device.
  QFile input(file);
  QFile output(target);
  const auto failed = [&](const QFile& which) {
    const QString reason = which.errorString();
    if (output.isOpen()) output.remove();
    QString text = QStringLiteral("Cannot copy ");
    text += file;
    text += QStringLiteral(" to ");
    text += target;
    text += QStringLiteral(": ");
    text += reason;
    return text;
  };
  if (!input.open(QIODevice::ReadOnly)) return failed(input);
  if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
      !output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return failed(output);
  }
  while (!input.atEnd()) {
    const QByteArray line = input.readLine(64 * 1024);
    if (line.isEmpty() && input.error() != QFileDevice::NoError) return failed(input);
    if (output.write(redactSecrets(QString::fromUtf8(line)).toUtf8()) < 0) return failed(output);
  }
  if (!output.flush()) return failed(output);
  copied = target;
  return {};
}

}  // namespace

void keepDebugOutputOffUnlessAsked() {
  const bool rulesFile = qEnvironmentVariableIsSet("QT_LOGGING_CONF") ||
                         !QStandardPaths::locate(QStandardPaths::GenericConfigLocation,
                                                 QStringLiteral("QtProject/qtlogging.ini"))
                              .isEmpty();
  if (rulesFile) return;
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

struct FileLogger::State {
  mutable std::mutex mutex;  // every file write of both logs, and the fields below
  Collaborators collaborators;
  bool initialized = false;
  bool installed = false;
  std::optional<QString> deviceInfo;
  LogFile crash{QStringLiteral("crash_report"), {}, {}};
  LogFile verbose{QStringLiteral("verbose_log"), {}, {}};
};

FileLogger::FileLogger() : state_(std::make_unique<State>()) {}
FileLogger::~FileLogger() = default;

FileLogger& FileLogger::instance() {
  // Never destroyed: Qt may still deliver a message to the handler while statics are torn down.
  static FileLogger* const logger = new FileLogger;
  return *logger;
}

void FileLogger::setCollaborators(Collaborators collaborators) {
  std::lock_guard lock(state_->mutex);
  state_->collaborators = std::move(collaborators);
}

void FileLogger::reset() {
  uninstall();
  std::lock_guard lock(state_->mutex);
  state_->crash.close();
  state_->verbose.close();
  state_->crash.folder.clear();
  state_->verbose.folder.clear();
  state_->deviceInfo.reset();
  state_->initialized = false;
  state_->collaborators = {};
}

void FileLogger::install() {
  std::lock_guard lock(state_->mutex);
  if (state_->installed) return;
  g_previousHandler.store(qInstallMessageHandler(&FileLogger::handleQtMessage));
  state_->installed = true;
}

void FileLogger::uninstall() {
  std::lock_guard lock(state_->mutex);
  if (!state_->installed) return;
  const QtMessageHandler current = qInstallMessageHandler(g_previousHandler.load());
  // A handler installed over ours stays; it may pass messages on to ours, which still works.
  if (current != &FileLogger::handleQtMessage) qInstallMessageHandler(current);
  state_->installed = false;
}

void FileLogger::handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString redacted = redactSecrets(message);
  // The file first: after a fatal message Qt ends the process as soon as the handlers return.
  if (!t_insideLogger && isCrashLogRecord(type, context.category)) {
    const QString category = context.category ? QString::fromUtf8(context.category) : QStringLiteral("default");
    instance().record(levelOf(type), category, redacted, std::nullopt, std::nullopt, false);
  }
  if (const QtMessageHandler previous = g_previousHandler.load()) {
    previous(type, context, redacted);
  } else {
    std::fputs(qUtf8Printable(qFormatLogMessage(type, context, redacted) + u'\n'), stderr);
  }
}

void FileLogger::init(const std::optional<QString>& deviceInfo) {
  InsideLogger inside;
  std::lock_guard lock(state_->mutex);
  State& state = *state_;
  if (state.initialized) return;
  state.deviceInfo = deviceInfo;

  const QString root = logRoot(state.collaborators) + QStringLiteral("/Keltrin");
  state.crash.folder = root + QStringLiteral("/crash");
  state.verbose.folder = root + QStringLiteral("/logs");
  for (const LogFile* log : {&state.crash, &state.verbose}) {
    if (!makePrivatePath(log->folder)) console(QtWarningMsg, QStringLiteral("Cannot create the folder ") + log->folder);
  }

  cleanupFolder(state.crash.folder, kCrashLabel);
  cleanupFolder(state.verbose.folder, kVerboseLabel);

  for (LogFile* log : {&state.crash, &state.verbose}) {
    QString error;
    // Without an open file the next write tries again, and ends in the fallback file if need be.
    if (!log->open(error)) console(QtWarningMsg, QStringLiteral("Error opening log: ") + error);
  }

  const QDateTime time = state.collaborators.clock ? state.collaborators.clock() : QDateTime::currentDateTime();
  console(QtInfoMsg, QStringLiteral("FileLogger initialized at: ") + isoTime(time));
  state.initialized = true;
}

bool FileLogger::isInitialized() const {
  std::lock_guard lock(state_->mutex);
  return state_->initialized;
}

void FileLogger::severe(const QString& message, const std::optional<QString>& error,
                        const std::optional<QString>& stackTrace) {
  record(Level::Severe, kLoggerName, message, error, stackTrace, true);
}

void FileLogger::warning(const QString& message) {
  record(Level::Warning, kLoggerName, message, std::nullopt, std::nullopt, true);
}

void FileLogger::info(const QString& message) {
  record(Level::Info, kLoggerName, message, std::nullopt, std::nullopt, true);
}

void FileLogger::record(Level level, const QString& loggerName, const QString& message,
                        const std::optional<QString>& error, const std::optional<QString>& stackTrace,
                        bool printOnConsole) {
  InsideLogger inside;
  std::optional<QString> deviceInfo;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->initialized) return;
    deviceInfo = state_->deviceInfo;
  }
  const QDateTime time = now();
  const QString text = redactSecrets(level == Level::Severe && error && stackTrace
                                         ? exceptionBlock(time, *error, *stackTrace, deviceInfo)
                                         : recordLine(level, time, loggerName, message));
  if (printOnConsole) console(consoleType(level), text);

  std::lock_guard lock(state_->mutex);
  if (state_->initialized) state_->crash.write(text);
}

void FileLogger::log(const QString& message) {
  if (!isVerboseLogEnabled()) return;
  init();
  writeVerbose(verboseEntry(now(), message));
}

void FileLogger::verboseException(const QString& error, const std::optional<QString>& stackTrace) {
  if (!isVerboseLogEnabled()) return;
  init();
  writeVerbose(verboseExceptionBlock(now(), error, stackTrace));
}

void FileLogger::writeVerbose(const QString& text) {
  InsideLogger inside;
  const QString redacted = redactSecrets(text);
  std::lock_guard lock(state_->mutex);
  if (state_->initialized) state_->verbose.write(redacted);
}

bool FileLogger::isVerboseLogEnabled() const {
  PreferenceHelper* preferences = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    preferences = state_->collaborators.preferences;
  }
  if (!preferences) preferences = &PreferenceHelper::instance();
  if (!preferences->isInitialized()) return false;
  try {
    return preferences->getBool(kVerboseLogKey);
  } catch (const std::exception&) {
    return false;
  }
}

QStringList FileLogger::listCrashLogFiles() {
  init();
  std::lock_guard lock(state_->mutex);
  return textFiles(state_->crash.folder);
}

QStringList FileLogger::listVerboseLogFiles() {
  init();
  std::lock_guard lock(state_->mutex);
  return textFiles(state_->verbose.folder);
}

void FileLogger::cleanup(const QString& folder, const QString& label) {
  InsideLogger inside;
  std::lock_guard lock(state_->mutex);
  cleanupFolder(folder, label);
}

std::optional<QString> FileLogger::shareTo(const QString& label, const QString& file, const QString& folder) {
  init();
  InsideLogger inside;
  const QFileInfo info(file);
  if (!info.isFile()) {
    console(QtInfoMsg, QStringLiteral("No ") + label + QStringLiteral(" log file available to share: file does not exist."));
    return std::nullopt;
  }
  if (info.size() == 0) {
    console(QtInfoMsg, QStringLiteral("No ") + label + QStringLiteral(" log file available to share: file is empty."));
    return std::nullopt;
  }
  QString error;
  QString copied;
  {
    // Under the write mutex, so the copy never ends in the middle of a record.
    std::lock_guard lock(state_->mutex);
    error = copyInto(file, folder, copied);
  }
  if (error.isEmpty()) {
    console(QtInfoMsg, label + QStringLiteral(" log file shared"));
    return copied;
  }
  console(QtWarningMsg, QStringLiteral("Error sharing log: ") + error);
  verboseException(error);
  return std::nullopt;
}

QString FileLogger::crashLogDirectory() const {
  std::lock_guard lock(state_->mutex);
  return state_->crash.folder;
}

QString FileLogger::verboseLogDirectory() const {
  std::lock_guard lock(state_->mutex);
  return state_->verbose.folder;
}

QString FileLogger::crashLogFile() const {
  std::lock_guard lock(state_->mutex);
  return state_->crash.folder.isEmpty() ? QString() : state_->crash.current();
}

QString FileLogger::verboseLogFile() const {
  std::lock_guard lock(state_->mutex);
  return state_->verbose.folder.isEmpty() ? QString() : state_->verbose.current();
}

QDateTime FileLogger::now() const {
  std::function<QDateTime()> clock;
  {
    std::lock_guard lock(state_->mutex);
    clock = state_->collaborators.clock;
  }
  return clock ? clock() : QDateTime::currentDateTime();
}

}  // namespace ktr
