/*
 * Drives the file logger through its singleton and checks the exact bytes it leaves on disk, the
 * permission bits and the console lines. Each test gets a temporary folder, a reset preference
 * store and a fixed clock, so expected records can be compared as whole strings. Messages enter
 * either by the logger's own methods or through Qt's message handler once install() has run; both
 * end in the crash log, while verbose entries go to a second file guarded by a preference. A
 * capture object installed before the logger receives what is passed on to the console. Logger and
 * preferences are process-wide, so a test that needs a clean start must reset them first, the
 * logger before the store it points to.
 */
#include "ktr_server_sync/logging/file_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

// Stands for the application's own categories: a warning logged here must stay on the console,
// whereas one from a library category also becomes a crash log record.
Q_LOGGING_CATEGORY(lcTest, "keltrin.test")

using keltrin::testing::run;

// The fixed local time of every record in these tests, and how the files show it.
QDateTime testNow() { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)); }
// One-line records carry milliseconds and a "T"; exception blocks and verbose entries use the
// shorter form below. Both are the same instant as testNow(), so a change there has to be made in
// all three places.
const std::string kLineTime = "2024-03-05T14:07:09.045";
const std::string kPlainTime = "2024-03-05 14:07:09";
// Parentheses matter here: with braces the string would hold two characters instead of 27 dashes.
const std::string kSeparator(27, '-');

// A file that cannot be opened yields "<missing>" and not an empty string, so comparing the result
// with "" proves both that the file exists and that it is empty.
std::string contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

// Creates the parent folders first and replaces any earlier content. An ASSERT that fails in here
// leaves only this helper, so the calling test still runs on after the failure is recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// The permission bits of `path`, as the kernel has them.
int logModeOf(const QString& path) {
  // Returns -1 when stat fails, which equals no expected mode, so a missing file fails the
  // comparison instead of passing by accident. The mask drops the file type bits.
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Counts matches that do not overlap, because each search resumes after the whole previous match.
// The part must not be empty, or the position would never advance.
qsizetype countOf(const std::string& text, const std::string& part) {
  qsizetype count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Every message that reaches the console: installed before the logger's handler, it is the
// handler the logger passes messages on to. Thread-safe, since Qt logs from any thread.
class LoggerConsoleCapture {
 public:
  // The target is set before the handler goes in, so the first message handled already has
  // somewhere to go. The handler that was active is kept for the destructor.
  LoggerConsoleCapture() {
    current_ = this;
    previous_ = qInstallMessageHandler(&LoggerConsoleCapture::handle);
  }
  ~LoggerConsoleCapture() {
    // The reverse of the constructor: the handler is taken out first, then the target is cleared.
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  LoggerConsoleCapture(const LoggerConsoleCapture&) = delete;
  LoggerConsoleCapture& operator=(const LoggerConsoleCapture&) = delete;

  // Builds a copy under the lock, one line feed after each message, so a caller can search it
  // while other threads go on logging. The mutex is not recursive: code that already holds it must
  // not call this or contains().
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + '\n';
    return text;
  }
  bool contains(const std::string& part) const { return all().find(part) != std::string::npos; }

 private:
  // Qt takes a plain function pointer, so this is static and finds the object through current_.
  // Nothing is passed on to the previous handler, which keeps the test output quiet.
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(mutex_);
    if (current_) current_->lines_.push_back(message.toStdString());
  }

  // A single slot, so only one capture can be active at a time; a second one would take over the
  // messages of the first.
  static inline LoggerConsoleCapture* current_ = nullptr;
  static inline std::mutex mutex_;
  std::vector<std::string> lines_;
  QtMessageHandler previous_ = nullptr;
};

// A preference store of the test's own and a logger over a temporary documents folder, started
// afresh for every test with a fixed clock.
class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // The store is a singleton that outlives the test before, so its old state goes before it is
    // pointed at this test's folder. It is loaded before the logger is given its address.
    prefs().reset();
    prefs().setCollaborators({path(QStringLiteral("prefs/preferences.json")), secureStore_});
    run(prefs().init());
    useDocuments(path(QStringLiteral("Documents")));
  }

  void TearDown() override {
    // The logger holds a pointer to the preference store, so it lets go first. Both resets happen
    // before the fixture's members, among them the temporary folder and the console capture, are
    // destroyed.
    logger().reset();
    prefs().reset();
  }

  static FileLogger& logger() { return FileLogger::instance(); }
  static PreferenceHelper& prefs() { return PreferenceHelper::instance(); }

  // Starts the logger again, as a new process would, over another documents folder.
  void useDocuments(const QString& documents) {
    // Only sets the collaborators: nothing is started, and tests that need files call init() or a
    // method that starts the logger. The folder helpers below read documents_, so they follow to
    // the new place at once.
    logger().reset();
    documents_ = documents;
    // The second folder is the one used when the documents folder cannot be made. Passing testNow
    // as the clock is what makes each time stamp predictable.
    logger().setCollaborators({documents, path(QStringLiteral("Data")), testNow, &prefs()});
  }

  QString path(const QString& relative) const { return QDir(folder_.path()).filePath(relative); }
  // The expected paths are worked out here from documents_, not asked of the logger, so they check
  // the logger's layout independently.
  QString crashFolder() const { return documents_ + QStringLiteral("/Keltrin/crash"); }
  QString verboseFolder() const { return documents_ + QStringLiteral("/Keltrin/logs"); }
  // The suffix goes before the extension: "_1" gives crash_report_1.txt, and no suffix gives the
  // current file.
  QString crashFile(const QString& suffix = QString()) const {
    return crashFolder() + QStringLiteral("/crash_report") + suffix + QStringLiteral(".txt");
  }
  QString verboseFile(const QString& suffix = QString()) const {
    return verboseFolder() + QStringLiteral("/verbose_log") + suffix + QStringLiteral(".txt");
  }

  // Setting a preference is a coroutine; run() waits for its result, so the new value is stored
  // when this returns.
  void setVerbose(bool on) { ASSERT_TRUE(run(prefs().setBool(kVerboseLogKey, on))); }

  // The full text of a one-line record with its line feed, for example "[WARNING]
  // 2024-03-05T14:07:09.045 | KeltrinLogger | door 3 offline". For messages that come through Qt,
  // the middle field is the logging category.
  static std::string line(const std::string& level, const std::string& logger, const std::string& message) {
    return "[" + level + "] " + kLineTime + " | " + logger + " | " + message + "\n";
  }

  LoggerConsoleCapture console_;  // first in, last out: the logger's handler chains to it
  QTemporaryDir folder_;
  QString documents_;
  std::shared_ptr<vane::MemorySecureStore> secureStore_ = std::make_shared<vane::MemorySecureStore>();
};

TEST_F(FileLoggerTest, InitMakesPrivateFoldersAndFiles) {
  logger().init();

  EXPECT_TRUE(logger().isInitialized());
  EXPECT_EQ(logger().crashLogFile(), crashFile());
  EXPECT_EQ(logger().verboseLogFile(), verboseFile());
  for (const QString& file : {crashFile(), verboseFile()}) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_EQ(contents(file), "");
    EXPECT_EQ(logModeOf(file), 0600);
  }
  // The documents folder did not exist, so it and each level below it are made by the logger, and
  // all must be closed to group and others.
  for (const QString& folder :
       QStringList{documents_, documents_ + QStringLiteral("/Keltrin"), crashFolder(), verboseFolder()}) {
    EXPECT_EQ(logModeOf(folder), 0700) << folder.toStdString();
  }
  EXPECT_TRUE(console_.contains("FileLogger initialized at: " + kLineTime));
}

TEST_F(FileLoggerTest, LogsGoUnderTheDocumentsFolderOrElseTheDataFolder) {
  // A regular file in the path makes creating a folder fail for any user, even one whom permission
  // bits would not stop.
  writeFile(path(QStringLiteral("blocker")), "a file, so nothing can be made under it");
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("existing/Documents"))));
  struct Case {
    const char* name;
    QString documents;
    QString expectedRoot;
  };
  const std::vector<Case> cases{
      {"documents folder exists", path(QStringLiteral("existing/Documents")), path(QStringLiteral("existing/Documents"))},
      {"documents folder missing: created", path(QStringLiteral("fresh/Documents")), path(QStringLiteral("fresh/Documents"))},
      {"documents folder impossible: data folder", path(QStringLiteral("blocker/Documents")), path(QStringLiteral("Data"))},
  };
  // A fresh start for each case is needed because the logger settles its folders when it is
  // initialized.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useDocuments(c.documents);
    logger().init();
    EXPECT_EQ(logger().crashLogDirectory(), c.expectedRoot + QStringLiteral("/Keltrin/crash"));
    EXPECT_EQ(logger().verboseLogDirectory(), c.expectedRoot + QStringLiteral("/Keltrin/logs"));
    EXPECT_TRUE(QFileInfo(logger().crashLogFile()).isFile());
    EXPECT_TRUE(QFileInfo(logger().verboseLogFile()).isFile());
  }
}

TEST_F(FileLoggerTest, RecordsAreOneLineEach) {
  logger().init();
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"warning", [] { logger().warning(QStringLiteral("door 3 offline")); },
       line("WARNING", "KeltrinLogger", "door 3 offline")},
      {"info", [] { logger().info(QStringLiteral("[sync] started")); }, line("INFO", "KeltrinLogger", "[sync] started")},
      {"severe without error", [] { logger().severe(QStringLiteral("muster failed")); },
       line("SEVERE", "KeltrinLogger", "muster failed")},
      {"severe with an error but no stack trace",
       [] { logger().severe(QStringLiteral("muster failed"), QStringLiteral("timeout")); },
       line("SEVERE", "KeltrinLogger", "muster failed")},
      {"secret in the message", [] { logger().info(QStringLiteral("POST /reader?credential=Zx9-secret&door=1")); },
       line("INFO", "KeltrinLogger", "POST /reader?credential=<redacted>&door=1")},
  };
  // Grows with each case, and the whole file is compared every time, so a lost, doubled or
  // misplaced record shows up at the case that caused it. An error given without a stack trace
  // leaves the record a plain line and does not appear in it.
  std::string expectedFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    expectedFile += c.expected;
    EXPECT_EQ(contents(crashFile()), expectedFile);
    // The same text on the console, without its line feed.
    EXPECT_TRUE(console_.contains(c.expected.substr(0, c.expected.size() - 1)));
  }
  EXPECT_FALSE(console_.contains("Zx9-secret"));
}

TEST_F(FileLoggerTest, SevereRecordsWithErrorAndStackTraceAreExceptionBlocks) {
  // Ends in a line feed of its own, which is why the expected blocks show an empty line before the
  // separator here but none after "No device info available."
  const QString device = QStringLiteral("DEVICE.ID : 4f2a\nSERIAL : unknown\n");
  struct Case {
    const char* name;
    std::optional<QString> deviceInfo;
    QString error;
    QString stackTrace;
    std::string expected;
  };
  // The block holds the error, the stack and the device information, but not the message passed to
  // severe(). Each piece between line feeds becomes one "\tat " line, so "#0 a\n#1 b\n" gives
  // three: two frames and an empty last one.
  const std::vector<Case> cases{
      {"three stack lines", device, QStringLiteral("StateError: no door"),
       QStringLiteral("#0 openDoor\n#1 onScan\n#2 main"),
       "Exception at " + kPlainTime + "\n\nStateError: no door\n\tat #0 openDoor\n\tat #1 onScan\n\tat #2 main\n"
       "\nDevice Information\nDEVICE.ID : 4f2a\nSERIAL : unknown\n\n" + kSeparator + "\n\n\n"},
      {"stack text ending in a line feed", device, QStringLiteral("E"), QStringLiteral("#0 a\n#1 b\n"),
       "Exception at " + kPlainTime + "\n\nE\n\tat #0 a\n\tat #1 b\n\tat \n"
       "\nDevice Information\nDEVICE.ID : 4f2a\nSERIAL : unknown\n\n" + kSeparator + "\n\n\n"},
      {"no device information", std::nullopt, QStringLiteral("E"), QStringLiteral("#0 a"),
       "Exception at " + kPlainTime + "\n\nE\n\tat #0 a\n\nDevice Information\nNo device info available.\n" +
           kSeparator + "\n\n\n"},
      {"secrets in the error and the stack", std::nullopt, QStringLiteral("login failed: password=hunter2"),
       QStringLiteral("#0 post token=abc123"),
       "Exception at " + kPlainTime + "\n\nlogin failed: password=<redacted>\n\tat #0 post token=<redacted>\n"
       "\nDevice Information\nNo device info available.\n" + kSeparator + "\n\n\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own documents folder, case1 to case4, so its block is the whole content
    // of a new crash log.
    useDocuments(path(QStringLiteral("case%1").arg(++index)));
    logger().init(c.deviceInfo);
    logger().init(QStringLiteral("a later call does not replace the first one's device information"));
    logger().severe(QStringLiteral("Error setting up muster"), c.error, c.stackTrace);
    EXPECT_EQ(contents(crashFile()), c.expected);
  }
  EXPECT_FALSE(console_.contains("hunter2"));
  EXPECT_FALSE(console_.contains("abc123"));
}

TEST_F(FileLoggerTest, RecordsBeforeInitAreDropped) {
  // The handler is in place but there is no file yet. Early messages are not kept for later
  // either: after init() the log holds only the record written from then on.
  logger().install();
  logger().warning(QStringLiteral("too early"));
  qWarning("also too early");
  EXPECT_FALSE(QFileInfo::exists(documents_));
  EXPECT_TRUE(console_.contains("also too early"));  // the console still has Qt's messages

  logger().init();
  logger().warning(QStringLiteral("in time"));
  EXPECT_EQ(contents(crashFile()), line("WARNING", "KeltrinLogger", "in time"));
}

Q_LOGGING_CATEGORY(lcLibrary, "qt.network.ssl")

// Warnings and errors of Qt and the libraries are records; the application's own console lines
// (its categories) and anyone's debug and information lines stay on the console.
TEST_F(FileLoggerTest, QtWarningsAndErrorsBecomeCrashLogRecordsOnceAndConsoleLinesStayOnTheConsole) {
  logger().install();
  logger().install();  // a second call must not chain the handler to itself
  logger().init();
  struct Case {
    const char* name;
    std::function<void()> emit;
    std::string shown;     // on the console
    std::string recorded;  // in the crash log; empty: nothing
  };
  const std::vector<Case> cases{
      {"debug", [] { qDebug("cache warmed"); }, "cache warmed", ""},
      {"info", [] { qInfo("sync done"); }, "sync done", ""},
      {"warning", [] { qWarning("board silent"); }, "board silent", line("WARNING", "default", "board silent")},
      {"critical", [] { qCritical("database locked"); }, "database locked",
       line("SEVERE", "default", "database locked")},
      {"a library's warning", [] { qCWarning(lcLibrary) << "handshake failed"; }, "handshake failed",
       line("WARNING", "qt.network.ssl", "handshake failed")},
      {"the application's warning", [] { qCWarning(lcTest) << "late reply"; }, "late reply", ""},
      {"the application's status line", [] { qCInfo(lcTest) << "status check: connected"; }, "status check: connected",
       ""},
      {"a credential", [] { qWarning("upload to %s", "https://192.0.2.5/api?credential=Cr3d-91&door=2"); },
       "upload to https://192.0.2.5/api?credential=<redacted>&door=2",
       line("WARNING", "default", "upload to https://192.0.2.5/api?credential=<redacted>&door=2")},
      {"the logger's own record", [] { logger().warning(QStringLiteral("own")); }, "| KeltrinLogger | own",
       line("WARNING", "KeltrinLogger", "own")},
  };
  // Cases with nothing to record add an empty string, so the comparison also proves that they left
  // the file untouched.
  std::string expectedFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.emit();
    expectedFile += c.recorded;
    EXPECT_EQ(contents(crashFile()), expectedFile);
    // Exactly one, counted over all the console output so far: a handler chained twice, or the
    // logger's own record coming back through Qt, would show as two. Each case therefore needs a
    // text that no other case prints.
    EXPECT_EQ(countOf(console_.all(), c.shown), 1);
  }
  EXPECT_FALSE(console_.contains("Cr3d-91"));

  // Taking the handler out puts the earlier one back in charge, so the message still reaches the
  // console while the file stays as it was.
  logger().uninstall();
  qWarning("after uninstall");
  EXPECT_EQ(contents(crashFile()), expectedFile);
  EXPECT_TRUE(console_.contains("after uninstall"));
}

// A warning that carries a secret before a long text reaches the crash log and the console with
// the secret's value redacted and the rest as it was: the handler every Qt message goes through
// reads the whole text for secrets, however long it is.
TEST_F(FileLoggerTest, ALongWarningIsLoggedWithItsSecretRedacted) {
  logger().install();
  logger().init();
  // Five MiB with no blank or separator in it, so it counts as part of the secret's value.
  const QString tail(5 * 1024 * 1024, u'x');
  // The secret sits in a percent-encoded nested address, where %3D stands for the equals sign.
  // Without noquote() the debug stream would put quotes around the text and the expected line
  // would not match.
  qWarning().noquote() << QStringLiteral("upload failed: GET /login?next=%2Fapi%3Ftoken%3DSECRETVALUE") + tail +
                              QStringLiteral(" door=4");
  // The value ran on to the blank: all of it goes.
  const std::string redacted = "upload failed: GET /login?next=%2Fapi%3Ftoken%3D<redacted> door=4";
  const std::string logged = contents(crashFile());
  EXPECT_EQ(logged.find("SECRETVALUE"), std::string::npos);
  // The expected line is shorter than 300 characters, so equality also shows that nothing follows
  // it in the file. Cutting the text keeps a failure from printing megabytes.
  EXPECT_EQ(logged.substr(0, 300), line("WARNING", "default", redacted));
  EXPECT_FALSE(console_.contains("SECRETVALUE"));
  EXPECT_EQ(countOf(console_.all(), redacted), 1);
  logger().uninstall();
}

// Records from many threads at once, while the file crosses the size limit: each record lands
// whole and exactly once, and the log rotates exactly once.
TEST_F(FileLoggerTest, RecordsFromManyThreadsNeverInterleaveOrRotateTwice) {
  logger().install();
  logger().init();
  constexpr int kThreads = 8;
  constexpr int kLines = 250;  // about 150 kB in all, so the limit is crossed once
  // Leaves room for 20000 bytes before the limit. At roughly 65 bytes a record, some 300 of the
  // 2000 records fit, so the rotation falls while all the threads may still be writing.
  ASSERT_TRUE(QFile::resize(crashFile(), FileLogger::kRotationSize - 20000));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Alternate the two ways in, so both contend for the same file.
        if (i % 2 == 0) {
          qWarning("thread %d line %d", t, i);
        } else {
          logger().warning(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        }
      }
    });
  }
  // All writers must be done before the files are read, or the count below would depend on timing.
  for (std::thread& thread : threads) thread.join();

  // One rotation leaves the grown file as _1; a second would have pushed it on to _2.
  EXPECT_TRUE(QFileInfo::exists(crashFile(QStringLiteral("_1"))));
  EXPECT_FALSE(QFileInfo::exists(crashFile(QStringLiteral("_2"))));
  QStringList lines;
  for (const QString& path : {crashFile(QStringLiteral("_1")), crashFile()}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // The resize filled the file with zero bytes, which stand in front of the first record. They
    // are cut off here, since they would otherwise join that record's line and spoil the match.
    bytes.remove(0, qsizetype(std::find_if(bytes.cbegin(), bytes.cend(), [](char c) { return c != 0; }) - bytes.cbegin()));
    lines += QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);  // the zero-filled start skipped
  }
  // 8 threads times 250 lines makes 2000. This catches lost and extra lines; the set further down
  // catches a record written twice in place of another.
  ASSERT_EQ(lines.size(), kThreads * kLines);
  // Anchored at both ends, so two records run together or one cut in half cannot match. Both
  // logger names are allowed because the threads alternate between Qt's handler and the direct
  // call.
  static const QRegularExpression shape(
      QStringLiteral(R"(^\[WARNING\] 2024-03-05T14:07:09\.045 \| (default|KeltrinLogger) \| (thread \d+ line \d+)$)"));
  QSet<QString> seen;
  for (const QString& text : lines) {
    const auto match = shape.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    seen.insert(match.captured(2));
  }
  EXPECT_EQ(seen.size(), kThreads * kLines);
}

TEST_F(FileLoggerTest, VerboseEntriesAndExceptions) {
  // There is no init() here: with the switch on, the first log() call starts the logger itself.
  // That start creates both files, which is why the crash log can be compared with an empty string
  // at the end.
  setVerbose(true);
  logger().log(QStringLiteral("LIST UPDATE ERROR"));
  // The carriage return of the first line break must not end up in the file, and a plain line feed
  // must split the text just as well.
  logger().verboseException(QStringLiteral("FormatException: bad date"), QStringLiteral("#0 parse\r\n#1 apply\n#2 run"));
  logger().verboseException(QStringLiteral("Cannot copy"));
  logger().log(QStringLiteral("GET /sync?token=t0k3n&table=users"));

  EXPECT_EQ(contents(verboseFile()),
            "[Verbose] " + kPlainTime + " | LIST UPDATE ERROR\n" + kSeparator + "\n\n" +
                "Verbose Exception at " + kPlainTime + "\nFormatException: bad date\n\tat #0 parse\n\tat #1 apply\n"
                "\tat #2 run\n" + kSeparator + "\n\n" +
                "Verbose Exception at " + kPlainTime + "\nCannot copy\n" + kSeparator + "\n\n" +
                "[Verbose] " + kPlainTime + " | GET /sync?token=<redacted>&table=users\n" + kSeparator + "\n\n");
  EXPECT_EQ(contents(crashFile()), "");  // verbose entries are not records
}

TEST_F(FileLoggerTest, VerboseSwitchOffWritesNothingAndMakesNoFolder) {
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const std::vector<Case> cases{
      {"log", [] { logger().log(QStringLiteral("entry")); }},
      {"verboseException", [] { logger().verboseException(QStringLiteral("error"), QStringLiteral("#0 a")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useDocuments(path(QStringLiteral("off-%1").arg(QString::fromUtf8(c.name))));

    // Missing preference, then switched off explicitly: no start, no folder.
    ASSERT_TRUE(run(prefs().remove(kVerboseLogKey)));
    c.write();
    setVerbose(false);
    c.write();
    EXPECT_FALSE(logger().isInitialized());
    EXPECT_FALSE(QFileInfo::exists(documents_));

    // Once started by someone else, still nothing is written while off.
    logger().init();
    c.write();
    EXPECT_EQ(contents(verboseFile()), "");

    // Switching on takes effect at the next call.
    setVerbose(true);
    c.write();
    EXPECT_NE(contents(verboseFile()), "");
  }
}

TEST_F(FileLoggerTest, RotationAtTheSizeLimit) {
  struct Case {
    const char* name;
    bool verbose;
    qint64 currentSize;
    std::vector<int> numbered;  // the numbered files present before
    bool rotates;
  };
  // A file rotates only when its size is already above the limit before a write. At exactly the
  // limit the record is still appended, so the file may end up larger by that record.
  constexpr qint64 kLimit = FileLogger::kRotationSize;
  const std::vector<Case> cases{
      {"crash log one byte over", false, kLimit + 1, {1, 2, 3, 4, 5}, true},
      {"verbose log one byte over", true, kLimit + 1, {1, 2, 3, 4, 5}, true},
      {"crash log exactly at the limit", false, kLimit, {1, 2, 3, 4, 5}, false},
      {"gaps in the numbers", false, kLimit + 1, {1, 3}, true},
      {"no numbered files yet", true, kLimit + 100, {}, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useDocuments(path(QStringLiteral("rotation%1").arg(++index)));
    setVerbose(c.verbose);
    logger().init();
    // Number 0 stands for the current file, which has no suffix; the others map to _1, _2 and so
    // on, in whichever of the two logs the case is about.
    const auto file = [&](int number) {
      const QString suffix = number == 0 ? QString() : QStringLiteral("_%1").arg(number);
      return c.verbose ? verboseFile(suffix) : crashFile(suffix);
    };
    for (int number : c.numbered) writeFile(file(number), QByteArray("old ") + QByteArray::number(number));
    // Sets the size without writing that much data; the rotation looks at the size, not at the
    // content.
    ASSERT_TRUE(QFile::resize(file(0), c.currentSize));

    std::string record;
    if (c.verbose) {
      logger().log(QStringLiteral("next"));
      record = "[Verbose] " + kPlainTime + " | next\n" + kSeparator + "\n\n";
    } else {
      logger().warning(QStringLiteral("next"));
      record = line("WARNING", "KeltrinLogger", "next");
    }

    // Without a rotation the record is added at the end and the numbered files keep their places
    // and contents.
    if (!c.rotates) {
      EXPECT_EQ(QFileInfo(file(0)).size(), c.currentSize + qint64(record.size()));
      for (int number : c.numbered) EXPECT_EQ(contents(file(number)), "old " + std::to_string(number));
      continue;
    }
    // The new record goes into the new current file, so the file that was over the limit moves to
    // _1 with its size unchanged.
    EXPECT_EQ(contents(file(0)), record);
    EXPECT_EQ(logModeOf(file(0)), 0600);
    EXPECT_EQ(QFileInfo(file(1)).size(), c.currentSize);
    // Each numbered file moved up by one; the fifth is gone; no other number appeared.
    std::vector<int> expectedPresent{1};
    // Gaps are moved along, not closed: with 1 and 3 present, the old current file becomes 1, 1
    // becomes 2 and 3 becomes 4, so the expected set is 1, 2, 4.
    for (int number : c.numbered) {
      if (number < FileLogger::kRotatedFiles) {
        EXPECT_EQ(contents(file(number + 1)), "old " + std::to_string(number)) << number;
        expectedPresent.push_back(number + 1);
      }
    }
    // Goes one past the highest number kept, to catch a file that was moved up when it had to be
    // dropped.
    for (int number = 1; number <= FileLogger::kRotatedFiles + 1; ++number) {
      const bool present = std::find(expectedPresent.begin(), expectedPresent.end(), number) != expectedPresent.end();
      EXPECT_EQ(QFileInfo::exists(file(number)), present) << number;
    }
  }
}

TEST_F(FileLoggerTest, FailedRotationKeepsWritingTheCurrentFile) {
  logger().init();
  ASSERT_TRUE(QDir().mkpath(crashFile(QStringLiteral("_5"))));  // cannot be deleted as a file
  writeFile(crashFile(QStringLiteral("_4")), "old 4");
  ASSERT_TRUE(QFile::resize(crashFile(), FileLogger::kRotationSize + 1));

  // The oldest file has to go before the others can move up. As that first step fails, nothing has
  // been shifted: _4 keeps its text, no _1 appears, and the record is appended to the file that is
  // already over the limit.
  logger().warning(QStringLiteral("next"));

  EXPECT_TRUE(console_.contains("[crash_report Rotation] Error: "));
  EXPECT_EQ(QFileInfo(crashFile()).size(),
            FileLogger::kRotationSize + 1 + qint64(line("WARNING", "KeltrinLogger", "next").size()));
  EXPECT_EQ(contents(crashFile(QStringLiteral("_4"))), "old 4");
  EXPECT_FALSE(QFileInfo::exists(crashFile(QStringLiteral("_1"))));
}

TEST_F(FileLoggerTest, CurrentFileRemovedWhileRunningIsCreatedAgain) {
  struct Case {
    const char* name;
    std::function<bool()> remove;
  };
  const std::vector<Case> cases{
      {"the file", [this] { return QFile::remove(crashFile()); }},
      {"its whole folder", [this] { return QDir(documents_ + QStringLiteral("/Keltrin")).removeRecursively(); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useDocuments(path(QStringLiteral("removed%1").arg(++index)));
    logger().init();
    logger().warning(QStringLiteral("before"));
    ASSERT_TRUE(c.remove());

    // The write must notice that the path is gone and make the folders and the file again with the
    // same private mode. The earlier record went with the removed file, so only the new one is
    // expected.
    logger().warning(QStringLiteral("after"));
    EXPECT_EQ(contents(crashFile()), line("WARNING", "KeltrinLogger", "after"));
    EXPECT_EQ(logModeOf(crashFile()), 0600);
  }
}

TEST_F(FileLoggerTest, WriteFailureGoesToTheFallbackFile) {
  struct Case {
    const char* name;
    bool verbose;
  };
  for (const Case& c : {Case{"crash log", false}, Case{"verbose log", true}}) {
    SCOPED_TRACE(c.name);
    useDocuments(path(QStringLiteral("fallback-%1").arg(int(c.verbose))));
    setVerbose(c.verbose);
    // A folder where the log file belongs: no file can be opened there, whoever runs the test.
    const QString blocked = c.verbose ? verboseFile() : crashFile();
    const QString fallback = c.verbose ? verboseFolder() + QStringLiteral("/verbose_log-fallback.txt")
                                       : crashFolder() + QStringLiteral("/crash_report-fallback.txt");
    // Made before init(), while the path is still free, so that the logger finds a folder there
    // when it tries to create its file.
    ASSERT_TRUE(QDir().mkpath(blocked));
    logger().init();

    // Two messages show that the fallback file is added to, not replaced, and that the reason is
    // written again for each record.
    for (const char* message : {"first", "second"}) {
      if (c.verbose) {
        logger().log(QString::fromUtf8(message));
      } else {
        logger().warning(QString::fromUtf8(message));
      }
    }
    // Each failed record follows its reason: "[Cannot open <file>: <the system's words>]".
    const std::string text = contents(fallback);
    const std::string opening = "[Cannot open " + blocked.toStdString() + ": ";
    ASSERT_EQ(text.substr(0, opening.size()), opening) << text;
    // The system's wording differs between platforms, so it is taken from the file itself, up to
    // the first "]" with a line feed after it, and reused in the expected text.
    const std::string reason = text.substr(0, text.find("]\n") + 2);
    // The opening plus the closing "]" and line feed would be the length with no explanation at
    // all, so a longer reason proves that the system's words are there.
    ASSERT_GT(reason.size(), opening.size() + 2);
    if (c.verbose) {
      EXPECT_EQ(text, reason + "[Verbose] " + kPlainTime + " | first\n" + kSeparator + "\n\n\n" + reason + "[Verbose] " +
                          kPlainTime + " | second\n" + kSeparator + "\n\n\n");
    } else {
      EXPECT_EQ(text, reason + line("WARNING", "KeltrinLogger", "first") + "\n" + reason +
                          line("WARNING", "KeltrinLogger", "second") + "\n");
    }
    EXPECT_EQ(logModeOf(fallback), 0600);
    EXPECT_TRUE(console_.contains("Error writing log: Cannot open " + blocked.toStdString()));
  }
}

TEST_F(FileLoggerTest, StartRemovesEmptyLogFiles) {
  writeFile(verboseFile(QStringLiteral("_3")), "");
  writeFile(verboseFile(), "");
  writeFile(verboseFile(QStringLiteral("_1")), "kept");
  // Empty as well, but not a .txt file, so the start must leave it alone.
  writeFile(verboseFolder() + QStringLiteral("/notes.log"), "");
  writeFile(crashFolder() + QStringLiteral("/crash_report-fallback.txt"), "");
  writeFile(crashFile(), "[INFO] earlier\n");

  logger().init();

  EXPECT_FALSE(QFileInfo::exists(verboseFile(QStringLiteral("_3"))));
  EXPECT_FALSE(QFileInfo::exists(crashFolder() + QStringLiteral("/crash_report-fallback.txt")));
  EXPECT_EQ(contents(verboseFile()), "");  // deleted, then created again
  EXPECT_EQ(contents(verboseFile(QStringLiteral("_1"))), "kept");
  EXPECT_TRUE(QFileInfo::exists(verboseFolder() + QStringLiteral("/notes.log")));
  EXPECT_EQ(contents(crashFile()), "[INFO] earlier\n");
  EXPECT_TRUE(console_.contains("[VerboseLog] Deleted empty log file: " + verboseFile(QStringLiteral("_3")).toStdString()));
  EXPECT_TRUE(console_.contains("[CrashLog] Deleted empty log file: " + crashFolder().toStdString() +
                                "/crash_report-fallback.txt"));

  // The same on demand; a missing folder is no error.
  writeFile(verboseFile(QStringLiteral("_2")), "");
  logger().cleanup(verboseFolder(), QStringLiteral("VerboseLog"));
  EXPECT_FALSE(QFileInfo::exists(verboseFile(QStringLiteral("_2"))));
  logger().cleanup(path(QStringLiteral("nowhere")), QStringLiteral("VerboseLog"));
}

TEST_F(FileLoggerTest, ListsTheTextFilesDirectlyInEachFolder) {
  // Listing starts the logger.
  EXPECT_EQ(logger().listCrashLogFiles(), QStringList{crashFile()});
  EXPECT_TRUE(logger().isInitialized());

  writeFile(crashFile(QStringLiteral("_1")), "one");
  writeFile(crashFolder() + QStringLiteral("/crash_report-fallback.txt"), "fallback");
  writeFile(crashFolder() + QStringLiteral("/notes.log"), "not a log");
  writeFile(crashFolder() + QStringLiteral("/old/crash_report_9.txt"), "in a subfolder");
  ASSERT_TRUE(QDir().mkpath(crashFolder() + QStringLiteral("/folder.txt")));

  // The names differ first in the character after "crash_report", and '-' comes before '.', which
  // comes before '_'. The .log file, the file in the subfolder and the folder named like a text
  // file are all left out.
  EXPECT_EQ(logger().listCrashLogFiles(),
            (QStringList{crashFolder() + QStringLiteral("/crash_report-fallback.txt"), crashFile(),
                         crashFile(QStringLiteral("_1"))}));
  EXPECT_EQ(logger().listVerboseLogFiles(), QStringList{verboseFile()});
}

TEST_F(FileLoggerTest, SharingCopiesTheFileIntoTheChosenFolder) {
  // Switched on so that the failed copy at the end can leave its exception in the verbose log.
  setVerbose(true);
  logger().init();
  logger().warning(QStringLiteral("worth sharing"));
  const std::string crashText = contents(crashFile());
  writeFile(path(QStringLiteral("blocker")), "a file, so no folder can be made here");

  struct Case {
    const char* name;
    QString file;
    QString folder;
    std::vector<std::pair<QString, std::string>> before;  // files already in the folder
    bool shared;
    std::string console;
    std::vector<std::pair<QString, std::string>> after;  // every file in the folder afterwards
  };
  const QString exportA = path(QStringLiteral("export-a"));
  const QString exportB = path(QStringLiteral("export-b"));
  // The order counts: the last case writes to the verbose log, so the case that needs that file to
  // be empty has to run before it.
  const std::vector<Case> cases{
      {"a log with records", crashFile(), exportA, {}, true, "CrashLog log file shared",
       {{QStringLiteral("crash_report.txt"), crashText}}},
      {"the name is taken", crashFile(), exportB, {{QStringLiteral("crash_report.txt"), "earlier export"}}, true,
       "CrashLog log file shared",
       {{QStringLiteral("crash_report (2).txt"), crashText}, {QStringLiteral("crash_report.txt"), "earlier export"}}},
      {"a missing file", crashFile(QStringLiteral("_4")), path(QStringLiteral("export-c")), {}, false,
       "No CrashLog log file available to share: file does not exist.", {}},
      {"an empty file", verboseFile(), path(QStringLiteral("export-d")), {}, false,
       "No VerboseLog log file available to share: file is empty.", {}},
      {"a folder that cannot be made", crashFile(), path(QStringLiteral("blocker/export")), {}, false,
       "Error sharing log: Cannot create the folder", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.before) writeFile(QDir(c.folder).filePath(name), QByteArray::fromStdString(text));
    const QString label = c.file.contains(QStringLiteral("verbose")) ? QStringLiteral("VerboseLog") : QStringLiteral("CrashLog");

    const std::optional<QString> copy = logger().shareTo(label, c.file, c.folder);
    EXPECT_EQ(copy.has_value(), c.shared);

    EXPECT_TRUE(console_.contains(c.console)) << console_.all();
    // A folder that was never made lists as empty, which is what the failing cases expect. Sorted
    // by name, "crash_report (2).txt" comes before "crash_report.txt" because a blank sorts before
    // a dot.
    const QStringList names = QDir(c.folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), qsizetype(c.after.size())) << names.join(u',').toStdString();
    for (qsizetype i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], c.after[size_t(i)].first);
      EXPECT_EQ(contents(QDir(c.folder).filePath(names[i])), c.after[size_t(i)].second);
    }
    if (c.shared) {
      // Thanks to that order the first expected entry is the new copy in both successful cases,
      // even where an older export lies beside it.
      EXPECT_EQ(logModeOf(QDir(c.folder).filePath(c.after.front().first)), 0600);
      // The copy is the one file the folder did not hold before.
      EXPECT_EQ(copy.value_or(QString()), QDir(c.folder).filePath(c.after.front().first));
    }
  }
  // The failed copy is also in the verbose log.
  const std::string verbose = contents(verboseFile());
  EXPECT_NE(verbose.find("Verbose Exception at " + kPlainTime + "\nCannot create the folder "), std::string::npos)
      << verbose;
}

TEST_F(FileLoggerTest, SharedCopyHoldsNoSecret) {
  logger().init();
  // A file from before the logger redacted everything, holding a password and a token.
  writeFile(crashFile(QStringLiteral("_1")),
            "login password=hunter22 ok\nGET /x?token=abcdef123456 HTTP/1.1\nplain line\n");
  const QString folder = path(QStringLiteral("export-secret"));
  ASSERT_TRUE(logger().shareTo(QStringLiteral("CrashLog"), crashFile(QStringLiteral("_1")), folder).has_value());
  const std::string copy = contents(QDir(folder).filePath(QFileInfo(crashFile(QStringLiteral("_1"))).fileName()));
  EXPECT_EQ(copy.find("hunter22"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("abcdef123456"), std::string::npos) << copy;
  // Text without a secret must come through unchanged, which rules out a copy that is simply
  // empty.
  EXPECT_NE(copy.find("plain line\n"), std::string::npos) << copy;
}

}  // namespace
}  // namespace ktr
