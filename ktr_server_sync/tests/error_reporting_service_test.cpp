#include "ktr_server_sync/logging/error_reporting_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using namespace Qt::Literals::StringLiterals;
using Entry = ErrorReportingService::FileLogEntry;

const QString kReportingCategory = u"keltrin.error_reporting"_s;
const QString kInsertRow =
    u"INSERT INTO error_log (timestamp, severity, context, message, error_type, stack_trace, tags_json, synced) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, 0)"_s;

ErrorReportingService& service() { return ErrorReportingService::instance(); }

QString iso(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

// The service's console lines while it lives, with their message types.
class ConsoleCapture {
 public:
  ConsoleCapture() : previous_(qInstallMessageHandler(&ConsoleCapture::handle)) { current_ = this; }
  ~ConsoleCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  QStringList lines;
  QList<QtMsgType> types;

  void clear() {
    lines.clear();
    types.clear();
  }
  QStringList startingWith(const QString& prefix) const {
    QStringList found;
    for (const QString& line : lines) {
      if (line.startsWith(prefix)) found << line;
    }
    return found;
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!current_ || !context.category || QString::fromUtf8(context.category) != kReportingCategory) return;
    current_->lines << message;
    current_->types << type;
  }

  static inline ConsoleCapture* current_ = nullptr;
  QtMessageHandler previous_;
};

// The service over a real database file with the whole schema, a recording file log and crash
// sink, and a clock that stands still until a test moves it.
class ErrorReportingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    db_ = std::make_unique<DatabaseFfi>(folder_.filePath(u"errors.db3"_s), u"password"_s, false, store_);
    db_->openForTesting(CipherScheme::ChaCha20, 19, &TableHelper::createTables);
    wire();
  }

  void TearDown() override { service().reset(); }

  // The service as start-up leaves it: collaborators set, the database attached (which prunes).
  void wire() {
    service().reset();
    service().setCollaborators({
        [this](const Entry& entry) { fileLog_.append(entry); },
        [this](const ErrorReport& report) { crashReports_.append(report); },
        [this] { return now_; },
        [] { return u"4.2.0+118"_s; },
        [] { return u"7.1"_s; },
    });
    service().initDatabase([this] { return db_.get(); });
  }

  void insertRow(const QDateTime& time, ErrorSeverity severity, const QString& context, const QString& message) {
    db_->rawInsert(kInsertRow, {iso(time), static_cast<qint64>(severityIndex(severity)), context, message, QString(),
                                QString(), QString()});
  }

  qint64 rowCount() { return DatabaseInterface::firstIntValue(db_->rawQuery(u"SELECT COUNT(*) FROM error_log"_s)).value_or(-1); }

  QStringList messagesInTable() {
    QStringList messages;
    for (const DbRow& row : db_->rawQuery(u"SELECT message FROM error_log ORDER BY id"_s)) {
      messages << row.value(u"message"_s).toString();
    }
    return messages;
  }

  DbRow lastRow() {
    const DbRows rows = db_->rawQuery(u"SELECT * FROM error_log ORDER BY id DESC LIMIT 1"_s);
    return rows.isEmpty() ? DbRow() : rows.first();
  }

  QTemporaryDir folder_;
  vane::MemorySecureStore store_;
  std::unique_ptr<DatabaseFfi> db_;
  QDateTime now_{QDate(2024, 3, 14), QTime(10, 0)};
  QList<Entry> fileLog_;
  QList<ErrorReport> crashReports_;
  ConsoleCapture console_;
};

// ---- routing ------------------------------------------------------------------------------------

TEST_F(ErrorReportingServiceTest, RoutesEachSeverityToItsDestinations) {
  struct Case {
    ErrorSeverity severity;
    QString label;
    QtMsgType consoleType;
    bool fileLog;  // an info/warning line, or a severe entry with error and stack trace
    bool severe;
    bool crash;
  };
  const QList<Case> cases{
      {ErrorSeverity::debug, u"DEBUG"_s, QtInfoMsg, false, false, false},
      {ErrorSeverity::info, u"INFO"_s, QtInfoMsg, true, false, false},
      {ErrorSeverity::warning, u"WARNING"_s, QtWarningMsg, true, false, false},
      {ErrorSeverity::error, u"ERROR"_s, QtCriticalMsg, true, true, true},
      {ErrorSeverity::critical, u"CRITICAL"_s, QtCriticalMsg, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    console_.clear();
    fileLog_.clear();
    crashReports_.clear();
    const qint64 rowsBefore = rowCount();

    service().report(ReportedError(u"socket closed"_s, u"SocketException"_s), u"#0 connect()"_s, u"network"_s,
                     u"Reader stream lost"_s, c.severity);

    EXPECT_EQ(console_.lines, QStringList{c.label + u" [network] Reader stream lost"_s});
    EXPECT_EQ(console_.types, QList<QtMsgType>{c.consoleType});

    ASSERT_EQ(fileLog_.size(), c.fileLog ? 1 : 0);
    if (c.fileLog) {
      EXPECT_EQ(fileLog_[0].severity, c.severity);
      EXPECT_EQ(fileLog_[0].line, u"[network] Reader stream lost"_s);
      EXPECT_EQ(fileLog_[0].errorText, c.severe ? u"socket closed"_s : QString());
      EXPECT_EQ(fileLog_[0].stackTrace, c.severe ? std::optional(u"#0 connect()"_s) : std::nullopt);
    }

    EXPECT_EQ(rowCount(), rowsBefore + 1);  // the table, always
    const DbRow row = lastRow();
    EXPECT_EQ(row.value(u"timestamp"_s).toString(), u"2024-03-14T10:00:00.000"_s);
    EXPECT_EQ(row.value(u"severity"_s).toLongLong(), severityIndex(c.severity));
    EXPECT_EQ(row.value(u"context"_s).toString(), u"network"_s);
    EXPECT_EQ(row.value(u"message"_s).toString(), u"Reader stream lost"_s);
    EXPECT_EQ(row.value(u"error_type"_s).toString(), u"SocketException"_s);
    EXPECT_EQ(row.value(u"stack_trace"_s).toString(), u"#0 connect()"_s);
    EXPECT_EQ(row.value(u"synced"_s).toLongLong(), 0);

    ASSERT_EQ(crashReports_.size(), c.crash ? 1 : 0);
    if (c.crash) {
      EXPECT_EQ(crashReports_[0].message, u"Reader stream lost"_s);
    }
  }
}

TEST_F(ErrorReportingServiceTest, MessageAndTypeComeFromTheCaughtExceptionWhenNotGiven) {
  try {
    throw DatabaseException(1, u"no such table: users"_s);
  } catch (const std::exception& caught) {
    service().warning(caught, std::nullopt, u"database"_s, std::nullopt);
  }
  service().error(std::make_exception_ptr(std::runtime_error("disk full")), std::nullopt);

  const QList<ErrorReport> recent = service().recentReports();
  ASSERT_EQ(recent.size(), 2);
  EXPECT_EQ(recent[0].message, u"no such table: users"_s);
  EXPECT_EQ(recent[0].errorType, u"ktr::DatabaseException"_s);
  EXPECT_EQ(recent[0].stackTrace, std::nullopt);
  EXPECT_EQ(recent[1].context, QString());
  EXPECT_EQ(recent[1].message, u"disk full"_s);
  EXPECT_EQ(recent[1].errorType, u"std::runtime_error"_s);
  EXPECT_EQ(lastRow().value(u"stack_trace"_s).toString(), QString());  // none is stored as empty text
}

TEST_F(ErrorReportingServiceTest, StoredTagsAreTheBuiltInOnesOverriddenByTheCallers) {
  service().report(ReportedError(u"x"_s), std::nullopt, u"ui"_s, u"tagged"_s, ErrorSeverity::warning,
                   {{u"app_version"_s, u"custom"_s}, {u"door"_s, u"12"_s}});
  service().warning(ReportedError(u"x"_s), std::nullopt, u"ui"_s, u"plain"_s);

  const DbRows rows = db_->rawQuery(u"SELECT tags_json FROM error_log ORDER BY id"_s);
  ASSERT_EQ(rows.size(), 2);
  const auto tagsOf = [&](int i) {
    return QJsonDocument::fromJson(rows[i].value(u"tags_json"_s).toString().toUtf8()).object().toVariantMap();
  };
  EXPECT_EQ(tagsOf(0), (QVariantMap{{u"app_version"_s, u"custom"_s}, {u"server_version"_s, u"7.1"_s}, {u"door"_s, u"12"_s}}));
  EXPECT_EQ(tagsOf(1), (QVariantMap{{u"app_version"_s, u"4.2.0+118"_s}, {u"server_version"_s, u"7.1"_s}}));
  // The record in memory keeps only the caller's facts.
  EXPECT_EQ(service().recentReports().first().tags,
            (QMap<QString, QString>{{u"app_version"_s, u"custom"_s}, {u"door"_s, u"12"_s}}));
}

TEST_F(ErrorReportingServiceTest, UnreadableVersionsAreStoredAsEmptyText) {
  service().setCollaborators({{}, {}, [this] { return now_; }, []() -> QString { throw std::runtime_error("no package info"); },
                              []() -> QString { throw std::logic_error("preferences not initialised"); }});
  service().warning(ReportedError(u"x"_s), std::nullopt, u"ui"_s, u"m"_s);
  EXPECT_EQ(lastRow().value(u"tags_json"_s).toString(), uR"({"app_version":"","server_version":""})"_s);
}

TEST_F(ErrorReportingServiceTest, StackTraceIsCutAfter2000Characters) {
  struct Case {
    const char* name;
    std::optional<QString> stackTrace;
    QString stored;
  };
  const QString exact = QString(1999, u'a') + u'b';
  const QString oneOver = exact + u'c';
  const QList<Case> cases{
      {"exactly 2000 stay whole", exact, exact},
      {"2001 keep 2000 and a mark", oneOver, exact + u"... [truncated]"_s},
      {"none is empty text", std::nullopt, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().error(ReportedError(u"e"_s), c.stackTrace, u"ui"_s, u"m"_s);
    EXPECT_EQ(lastRow().value(u"stack_trace"_s).toString(), c.stored);
  }
}

TEST_F(ErrorReportingServiceTest, KeepsTheNewest100ReportsOldestFirst) {
  for (int i = 1; i <= 101; ++i) {
    service().report(ReportedError(u"e"_s), std::nullopt, u"ui"_s, QString::number(i), ErrorSeverity::debug);
  }
  const QList<ErrorReport> recent = service().recentReports();
  ASSERT_EQ(recent.size(), 100);
  EXPECT_EQ(recent.first().message, u"2"_s);
  EXPECT_EQ(recent.last().message, u"101"_s);
}

TEST_F(ErrorReportingServiceTest, DisabledReportingStillPrintsAndLogsButStoresNothing) {
  service().applySettings({false, 2000, 10});
  service().warning(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"not stored"_s);

  EXPECT_EQ(console_.lines, QStringList{u"WARNING [ui] not stored"_s});
  EXPECT_EQ(fileLog_.size(), 1);
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(service().recentReports().size(), 1);
}

TEST_F(ErrorReportingServiceTest, AReportThatCannotBeStoredIsPrintedAndDroppedNeverReported) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString failurePrefix;  // empty: silently not stored
  };
  const QList<Case> cases{
      {"no database attached", [] { service().initDatabase({}); }, {}},
      {"the source has no handle yet", [] { service().initDatabase([] { return nullptr; }); }, {}},
      {"the source fails",
       [] {
         service().initDatabase([]() -> DatabaseInterface* { throw std::runtime_error("Database has not been initialized."); });
       },
       u"ErrorReportingService: DB insert failed: Database has not been initialized."_s},
      {"the table is missing", [this] { db_->execute(u"DROP TABLE error_log"_s); },
       u"ErrorReportingService: DB insert failed: no such table: error_log"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire();
    crashReports_.clear();
    c.arrange();
    console_.clear();

    EXPECT_NO_THROW(service().error(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"lost"_s));

    QStringList expected{u"ERROR [ui] lost"_s};
    if (!c.failurePrefix.isEmpty()) expected << c.failurePrefix;
    ASSERT_EQ(console_.lines.size(), expected.size()) << console_.lines.join(u'\n').toStdString();
    EXPECT_EQ(console_.lines[0], expected[0]);
    if (expected.size() > 1) {
      EXPECT_TRUE(console_.lines[1].startsWith(expected[1])) << console_.lines[1].toStdString();
    }
    // The report itself still reached the other destinations, and nothing reported the failure.
    EXPECT_EQ(service().recentReports().size(), 1);
    EXPECT_EQ(crashReports_.size(), 1);
  }
}

TEST_F(ErrorReportingServiceTest, DesktopCrashReportingPlaceholderNotesOnceThatItIsDisabled) {
  service().setCollaborators({[this](const Entry& entry) { fileLog_.append(entry); }, {}, [this] { return now_; }, {}, {}});
  service().error(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"first"_s);
  service().critical(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"second"_s);

  EXPECT_EQ(console_.startingWith(u"ErrorReportingService: Crash reporting is disabled"_s).size(), 1);
  QStringList infoLines;
  for (const Entry& entry : fileLog_) {
    if (entry.severity == ErrorSeverity::info) infoLines << entry.line;
  }
  ASSERT_EQ(infoLines.size(), 1);
  EXPECT_TRUE(infoLines[0].startsWith(u"Crash reporting is disabled"_s));
}

TEST_F(ErrorReportingServiceTest, FailingCollaboratorsNeverReachTheCaller) {
  service().setCollaborators({[](const Entry&) { throw std::runtime_error("disk full"); },
                              [](const ErrorReport&) { throw 42; }, [this] { return now_; }, {}, {}});
  EXPECT_NO_THROW(service().critical(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"m"_s));
  EXPECT_EQ(console_.startingWith(u"ErrorReportingService: file log failed: disk full"_s).size(), 1);
  EXPECT_EQ(console_.startingWith(u"ErrorReportingService: Crashlytics reporting failed: unknown exception"_s).size(), 1);
  EXPECT_EQ(rowCount(), 1);
}

// ---- redaction --------------------------------------------------------------------------------

TEST_F(ErrorReportingServiceTest, SecretsNeverReachConsoleFileLogOrTable) {
  struct Case {
    const char* name;
    QString text;
    QString secret;
  };
  const QList<Case> cases{
      {"credential in a URL", u"GET https://10.0.0.5:30000/api/lists?guid=ab12&credential=c2VjcmV0Q3JlZA== failed"_s,
       u"c2VjcmV0Q3JlZA=="_s},
      {"Credential-2 header",
       u"request headers:\nAccept: */*\nCredential-2: n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=\n"_s,
       u"n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg="_s},
      {"token in a JSON reply", uR"(reply 200: {"status":"approved","token":"eyJhbGciOi.J9payload.sig"})"_s,
       u"eyJhbGciOi.J9payload.sig"_s},
      {"password field", u"reader_setup body: guid=ab12&password=Hunter2-Gate&port=30000"_s, u"Hunter2-Gate"_s},
      {"a name opening a JSON text", uR"(reply 400: {"message":"reader_credential Cr3d-77 refused"})"_s, u"Cr3d-77"_s},
      {"an array of credentials", uR"(reply 200: {"credentials":["Cr3d-1","Cr3d-88"]})"_s, u"Cr3d-88"_s},
      {"a URL's user information", u"GET https://admin:Gate-Pw9@10.0.0.5:30000/api failed"_s, u"Gate-Pw9"_s},
      {"a debug print of a map", uR"(profile QMap(("wifi_password", QVariant(QString, "Wifi-Pw7"))))"_s, u"Wifi-Pw7"_s},
      {"a digest authorization", u"request headers:\nAuthorization: Digest username=\"ann\", response=\"6629fae4939\"\n"_s,
       u"6629fae4939"_s},
      {"a name, a word, the value", u"server password is Hunter3-Gate"_s, u"Hunter3-Gate"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.clear();
    fileLog_.clear();
    crashReports_.clear();

    // The secret arrives by every road a report has: the error's text, the message, the stack
    // trace and a tag.
    service().report(ReportedError(c.text, u"HttpException"_s), u"#0 send "_s + c.text, u"network"_s, c.text,
                     ErrorSeverity::critical, {{u"request"_s, c.text}});

    QStringList seen = console_.lines;
    for (const Entry& entry : fileLog_) seen << entry.line << entry.errorText << entry.stackTrace.value_or(QString());
    const DbRow row = lastRow();
    for (const QVariant& value : row.values()) seen << value.toString();
    for (const ErrorReport& report : service().recentReports() + crashReports_) {
      seen << report.message << report.stackTrace.value_or(QString()) << report.tags.values();
    }
    ASSERT_EQ(fileLog_.size(), 1);
    ASSERT_EQ(crashReports_.size(), 1);
    for (const QString& text : seen) EXPECT_FALSE(text.contains(c.secret)) << text.toStdString();
    // Redacted, not dropped: the rest of the text is still there to read.
    EXPECT_TRUE(lastRow().value(u"message"_s).toString().contains(u"<redacted>"_s));
    EXPECT_TRUE(fileLog_[0].errorText.contains(u"<redacted>"_s));
  }
}

TEST_F(ErrorReportingServiceTest, ASecretUnderATellingTagKeyIsRedacted) {
  service().warning(ReportedError(u"e"_s), std::nullopt, u"setup"_s, u"m"_s,
                    {{u"password"_s, u"Hunter2-Gate"_s}, {u"door"_s, u"12"_s}});
  const QString stored = lastRow().value(u"tags_json"_s).toString();
  EXPECT_FALSE(stored.contains(u"Hunter2-Gate"_s)) << stored.toStdString();
  EXPECT_TRUE(stored.contains(uR"("door":"12")"_s));
  EXPECT_FALSE(service().recentReports().last().tags.value(u"password"_s).contains(u"Hunter2"_s));
}

// ---- trimming and pruning ---------------------------------------------------------------------

TEST_F(ErrorReportingServiceTest, The100thInsertTrimsTheOldestRowsToTheCap) {
  // 2400 older rows, one a minute; with the 100 reports the table holds 2500 against a cap of 2000.
  db_->transaction([&](TransactionInterface& transaction) {
    for (int i = 0; i < 2400; ++i) {
      transaction.rawUpdate(kInsertRow, {iso(now_.addSecs(-60 * (2400 - i))), qint64{2}, u"network"_s,
                                         u"old %1"_s.arg(i), QString(), QString(), QString()});
    }
  });
  for (int i = 0; i < 99; ++i) service().report(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"new"_s, ErrorSeverity::debug);
  EXPECT_EQ(rowCount(), 2499);
  EXPECT_TRUE(console_.startingWith(u"ErrorReportingService: auto-trimmed"_s).isEmpty());

  service().report(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"new"_s, ErrorSeverity::debug);

  EXPECT_EQ(rowCount(), 2000);
  EXPECT_EQ(console_.startingWith(u"ErrorReportingService: auto-trimmed"_s),
            QStringList{u"ErrorReportingService: auto-trimmed 500 rows (was 2500, cap 2000)"_s});
  const QStringList left = messagesInTable();
  EXPECT_EQ(left.first(), u"old 500"_s);  // the 500 oldest went, by time stamp
  EXPECT_EQ(left.count(u"new"_s), 100);
}

TEST_F(ErrorReportingServiceTest, TrimUsesTheCapOfTheAppliedSettingsAndCountsOnlyStoredReports) {
  service().initDatabase([]() -> DatabaseInterface* { throw std::runtime_error("not yet"); });
  for (int i = 0; i < 60; ++i) service().warning(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"failed"_s);
  service().initDatabase([this] { return db_.get(); });
  service().applySettings({true, 30, 10});  // prunes to 30 of 0 rows: nothing

  for (int i = 0; i < 99; ++i) service().warning(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"m"_s);
  EXPECT_EQ(rowCount(), 99);  // the 60 failed inserts did not count towards the trim
  service().warning(ReportedError(u"e"_s), std::nullopt, u"ui"_s, u"m"_s);
  EXPECT_EQ(rowCount(), 30);
}

TEST_F(ErrorReportingServiceTest, PruneDeletesByAgeThenTheOldestBeyondTheRowLimit) {
  struct Case {
    const char* name;
    int days;
    int maxRows;
    int deleted;
    QStringList left;
  };
  const QList<Case> cases{
      {"older than 10 days; the row of exactly 10 days stays", 10, 100, 1,
       {u"10d"_s, u"10d-1s"_s, u"5d"_s, u"1d"_s, u"now"_s}},
      {"then the oldest beyond 3 rows", 10, 3, 3, {u"5d"_s, u"1d"_s, u"now"_s}},
      {"nothing old enough, 4 beyond 2 rows", 30, 2, 4, {u"1d"_s, u"now"_s}},
      {"0 days: everything before now", 0, 100, 5, {u"now"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->rawDelete(u"DELETE FROM error_log"_s);
    // Inserted out of time order, so the order of ids cannot stand in for the time stamps.
    insertRow(now_.addDays(-5), ErrorSeverity::error, u"ui"_s, u"5d"_s);
    insertRow(now_.addDays(-11), ErrorSeverity::error, u"ui"_s, u"11d"_s);
    insertRow(now_, ErrorSeverity::error, u"ui"_s, u"now"_s);
    insertRow(now_.addSecs(-10 * 86400), ErrorSeverity::error, u"ui"_s, u"10d"_s);
    insertRow(now_.addSecs(-10 * 86400 + 1), ErrorSeverity::error, u"ui"_s, u"10d-1s"_s);
    insertRow(now_.addDays(-1), ErrorSeverity::error, u"ui"_s, u"1d"_s);

    EXPECT_EQ(service().pruneOldErrors(c.days, c.maxRows), c.deleted);
    QStringList left;
    for (const ErrorReport& report : service().queryErrors({}, std::nullopt, 100)) left.prepend(report.message);
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(ErrorReportingServiceTest, PruneWithoutADatabaseOrOnFailureDeletesNothingMore) {
  service().initDatabase({});
  EXPECT_EQ(service().pruneOldErrors(10, 2000), 0);

  service().initDatabase([this] { return db_.get(); });
  insertRow(now_.addDays(-20), ErrorSeverity::error, u"ui"_s, u"old"_s);
  db_->execute(u"CREATE TRIGGER no_count BEFORE DELETE ON error_log WHEN old.message = 'blocked' "
               "BEGIN SELECT RAISE(ABORT, 'row is protected'); END"_s);
  insertRow(now_, ErrorSeverity::error, u"ui"_s, u"blocked"_s);
  insertRow(now_, ErrorSeverity::error, u"ui"_s, u"blocked"_s);
  console_.clear();
  // The age statement deletes the old row; the row statement then hits the protected rows.
  EXPECT_EQ(service().pruneOldErrors(10, 1), 1);
  ASSERT_EQ(console_.lines.size(), 1);
  EXPECT_TRUE(console_.lines[0].startsWith(u"ErrorReportingService: failed to prune error_log: row is protected"_s))
      << console_.lines[0].toStdString();
}

TEST_F(ErrorReportingServiceTest, AttachingTheDatabasePrunesAtOnceUnlessDisabled) {
  insertRow(now_.addDays(-11), ErrorSeverity::error, u"ui"_s, u"old"_s);
  service().applySettings({false, 2000, 10});
  service().initDatabase([this] { return db_.get(); });
  EXPECT_EQ(rowCount(), 1);

  service().reset();
  service().setCollaborators({{}, {}, [this] { return now_; }, {}, {}});
  service().initDatabase([this] { return db_.get(); });
  EXPECT_EQ(rowCount(), 0);
}

TEST_F(ErrorReportingServiceTest, SettingsPruneWhenTheyChangeOrADayHasPassed) {
  // SetUp attached the database, which pruned at 10:00.
  struct Step {
    const char* name;
    qint64 secsAfterAttach;
    ErrorReportingSettings settings;
    bool prunes;
  };
  const QList<Step> steps{
      {"the same settings as before", 60, {true, 2000, 10}, false},
      {"changed settings", 120, {true, 2000, 5}, true},
      {"the same again within 24 hours", 120 + 86399, {true, 2000, 5}, false},
      {"the same again 24 hours after the last prune", 120 + 86400, {true, 2000, 5}, true},
      {"changed but disabled", 200 + 86400, {false, 2000, 5}, false},
      {"enabled again: changed", 300 + 86400, {true, 2000, 5}, true},
  };
  const QDateTime attached = now_;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    now_ = attached.addSecs(step.secsAfterAttach);
    db_->rawDelete(u"DELETE FROM error_log"_s);
    insertRow(now_.addDays(-30), ErrorSeverity::error, u"ui"_s, u"old"_s);

    service().applySettings(step.settings);

    EXPECT_EQ(rowCount(), step.prunes ? 0 : 1);
    EXPECT_EQ(service().settings(), step.settings);
    EXPECT_EQ(service().isEnabled(), step.settings.enabled);
  }
}

TEST_F(ErrorReportingServiceTest, SettingsFromTheProfileText) {
  struct Case {
    const char* name;
    QString json;
    ErrorReportingSettings expected;
    bool reportsError;
  };
  const ErrorReportingSettings defaults{true, 2000, 10};
  const QList<Case> cases{
      {"empty text", QString(), defaults, false},
      {"empty object", u"{}"_s, defaults, false},
      {"only max_log_days", uR"({"max_log_days": 3})"_s, {true, 2000, 3}, false},
      {"all three", uR"({"enabled": false, "max_log_size": 500, "max_log_days": 2})"_s, {false, 500, 2}, false},
      {"numbers are truncated", uR"({"max_log_size": 1500.9, "max_log_days": 7.5})"_s, {true, 1500, 7}, false},
      {"null members take their defaults", uR"({"enabled": null, "max_log_size": null})"_s, defaults, false},
      {"not JSON", u"enabled=false"_s, defaults, true},
      {"a JSON list", u"[1, 2]"_s, defaults, true},
      {"enabled as text", uR"({"enabled": "false", "max_log_days": 3})"_s, defaults, true},
      {"size as text", uR"({"max_log_size": "500"})"_s, defaults, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype before = service().recentReports().size();
    EXPECT_EQ(ErrorReportingSettings::fromJson(c.json), c.expected);
    const QList<ErrorReport> made = service().recentReports().mid(before);
    ASSERT_EQ(made.size(), c.reportsError ? 1 : 0);
    if (c.reportsError) {
      EXPECT_EQ(made[0].severity, ErrorSeverity::error);
      EXPECT_EQ(made[0].context, QString());
      EXPECT_FALSE(made[0].message.isEmpty());
    }
  }
}

// ---- the table side ---------------------------------------------------------------------------

class ErrorReportingQueryTest : public ErrorReportingServiceTest {
 protected:
  void SetUp() override {
    ErrorReportingServiceTest::SetUp();
    // m5 and m6 share a time stamp: the later row counts as the newer.
    insertRow(now_.addSecs(1), ErrorSeverity::warning, u"network"_s, u"m1"_s);
    insertRow(now_.addSecs(2), ErrorSeverity::error, u"database"_s, u"m2"_s);
    insertRow(now_.addSecs(3), ErrorSeverity::error, u"network"_s, u"m3"_s);
    insertRow(now_.addSecs(4), ErrorSeverity::debug, u"ui"_s, u"m4"_s);
    insertRow(now_.addSecs(5), ErrorSeverity::error, u"network"_s, u"m5"_s);
    insertRow(now_.addSecs(5), ErrorSeverity::warning, u"database"_s, u"m6"_s);
  }
};

TEST_F(ErrorReportingQueryTest, FiltersAndPagesNewestFirst) {
  struct Case {
    const char* name;
    QString context;
    std::optional<ErrorSeverity> severity;
    int limit;
    int offset;
    QStringList expected;
  };
  const QList<Case> cases{
      {"everything", {}, std::nullopt, 50, 0, {u"m6"_s, u"m5"_s, u"m4"_s, u"m3"_s, u"m2"_s, u"m1"_s}},
      {"first page of 2", {}, std::nullopt, 2, 0, {u"m6"_s, u"m5"_s}},
      {"second page of 2", {}, std::nullopt, 2, 2, {u"m4"_s, u"m3"_s}},
      {"past the end", {}, std::nullopt, 2, 6, {}},
      {"one context", u"network"_s, std::nullopt, 50, 0, {u"m5"_s, u"m3"_s, u"m1"_s}},
      {"one severity", {}, ErrorSeverity::error, 50, 0, {u"m5"_s, u"m3"_s, u"m2"_s}},
      {"both, paged", u"network"_s, ErrorSeverity::error, 1, 1, {u"m3"_s}},
      {"severity without rows", {}, ErrorSeverity::critical, 50, 0, {}},
      {"unknown context", u"kiosk"_s, std::nullopt, 50, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList messages;
    for (const ErrorReport& report : service().queryErrors(c.context, c.severity, c.limit, c.offset)) {
      messages << report.message;
    }
    EXPECT_EQ(messages, c.expected);
  }
}

TEST_F(ErrorReportingQueryTest, AReportReadsBackAsItWasMade) {
  now_ = now_.addDays(1).addMSecs(250);
  service().report(std::make_exception_ptr(std::out_of_range("index 7")), u"#0 at()\n#1 main()"_s, u"ui"_s,
                   u"Bad index"_s, ErrorSeverity::critical, {{u"screen"_s, u"muster"_s}});

  const QList<ErrorReport> read = service().queryErrors({}, std::nullopt, 1);
  ASSERT_EQ(read.size(), 1);
  ErrorReport expected = service().recentReports().last();
  expected.tags.insert(u"app_version"_s, u"4.2.0+118"_s);
  expected.tags.insert(u"server_version"_s, u"7.1"_s);
  EXPECT_EQ(read[0], expected);
  EXPECT_EQ(read[0].timestamp, now_);
  EXPECT_EQ(read[0].errorType, u"std::out_of_range"_s);
}

TEST_F(ErrorReportingQueryTest, DistinctContextsAreSortedWithoutEmptyOnes) {
  insertRow(now_, ErrorSeverity::error, QString(), u"no context"_s);
  EXPECT_EQ(service().getDistinctContexts(), (QStringList{u"database"_s, u"network"_s, u"ui"_s}));
}

TEST_F(ErrorReportingQueryTest, DeleteAllEmptiesTheTableAndCountsTheRows) {
  EXPECT_EQ(service().deleteAllErrorLogs(), 6);
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(service().deleteAllErrorLogs(), 0);
}

TEST_F(ErrorReportingQueryTest, WithoutADatabaseOrOnFailureTheResultsAreNeutral) {
  struct Case {
    const char* name;
    std::function<bool()> neutral;  // runs the operation, tells whether its result is the neutral one
    QString failurePrefix;
  };
  const QList<Case> cases{
      {"queryErrors", [] { return service().queryErrors({}, std::nullopt, 50).isEmpty(); },
       u"ErrorReportingService: failed to query error_log: "_s},
      {"getDistinctContexts", [] { return service().getDistinctContexts().isEmpty(); },
       u"ErrorReportingService: failed to get contexts: "_s},
      {"deleteAllErrorLogs", [] { return service().deleteAllErrorLogs() == 0; },
       u"ErrorReportingService: deleteAllErrors failed: "_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& source : {ErrorReportingService::DatabaseSource(), ErrorReportingService::DatabaseSource([] { return nullptr; })}) {
      service().initDatabase(source);
      console_.clear();
      EXPECT_TRUE(c.neutral());
      EXPECT_TRUE(console_.lines.isEmpty());  // no database is not a failure
    }
    // A handle that is closed fails every statement.
    DatabaseFfi closed(folder_.filePath(u"closed.db3"_s), u"password"_s, false, store_);
    service().initDatabase([&closed] { return &closed; });
    console_.clear();
    EXPECT_TRUE(c.neutral());
    ASSERT_EQ(console_.lines.size(), 1);
    EXPECT_TRUE(console_.lines[0].startsWith(c.failurePrefix + u"The database is not open."_s)) << console_.lines[0].toStdString();
    service().initDatabase({});
  }
}

TEST(ErrorReportFromRow, ReadsWhateverARowHolds) {
  struct Case {
    const char* name;
    DbRow row;
    ErrorSeverity severity;
    QMap<QString, QString> tags;
  };
  const QList<Case> cases{
      {"severity outside 0 to 4", {{u"severity"_s, qint64{7}}}, ErrorSeverity::error, {}},
      {"severity just past critical", {{u"severity"_s, qint64{5}}}, ErrorSeverity::error, {}},
      {"negative severity", {{u"severity"_s, qint64{-1}}}, ErrorSeverity::error, {}},
      {"no severity", {{u"context"_s, u"ui"_s}}, ErrorSeverity::error, {}},
      {"null severity", {{u"severity"_s, QVariant()}}, ErrorSeverity::error, {}},
      {"severity 0", {{u"severity"_s, qint64{0}}}, ErrorSeverity::debug, {}},
      {"severity 4", {{u"severity"_s, qint64{4}}}, ErrorSeverity::critical, {}},
      {"tags as a JSON list", {{u"severity"_s, qint64{1}}, {u"tags_json"_s, u"[\"a\"]"_s}}, ErrorSeverity::info, {}},
      {"tags not JSON", {{u"severity"_s, qint64{2}}, {u"tags_json"_s, u"{oops"_s}}, ErrorSeverity::warning, {}},
      {"tags empty", {{u"severity"_s, qint64{2}}, {u"tags_json"_s, u""_s}}, ErrorSeverity::warning, {}},
      {"tags of every kind",
       {{u"severity"_s, qint64{3}}, {u"tags_json"_s, uR"({"door":12,"rate":0.5,"ok":true,"none":null,"who":"gate","list":[1,"a"]})"_s}},
       ErrorSeverity::error,
       {{u"door"_s, u"12"_s}, {u"rate"_s, u"0.5"_s}, {u"ok"_s, u"true"_s}, {u"none"_s, u"null"_s}, {u"who"_s, u"gate"_s},
        {u"list"_s, uR"([1,"a"])"_s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrorReport report = ErrorReport::fromMap(c.row);
    EXPECT_EQ(report.severity, c.severity);
    EXPECT_EQ(report.tags, c.tags);
  }
}

TEST(ErrorReportFromRow, TextColumnsAndTimeStamp) {
  const ErrorReport full = ErrorReport::fromMap({{u"id"_s, qint64{9}},
                                                 {u"timestamp"_s, u"2024-03-14T10:00:00.123"_s},
                                                 {u"severity"_s, qint64{2}},
                                                 {u"context"_s, u"database"_s},
                                                 {u"message"_s, u"disk full"_s},
                                                 {u"error_type"_s, u""_s},
                                                 {u"stack_trace"_s, u"#0 write()"_s},
                                                 {u"synced"_s, qint64{0}}});
  EXPECT_EQ(full.timestamp, QDateTime(QDate(2024, 3, 14), QTime(10, 0, 0, 123)));
  EXPECT_EQ(full.errorType, QString());  // empty text is present, not absent
  EXPECT_EQ(full.stackTrace, u"#0 write()"_s);
  EXPECT_EQ(full.toString(), u"[WARNING] database: disk full"_s);

  const QDateTime before = QDateTime::currentDateTime();
  const ErrorReport sparse = ErrorReport::fromMap({{u"timestamp"_s, u"yesterday"_s},
                                                   {u"context"_s, QVariant()},
                                                   {u"message"_s, QVariant()},
                                                   {u"error_type"_s, QVariant()}});
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_GE(sparse.timestamp, before);  // unreadable: the time of reading
  EXPECT_LE(sparse.timestamp, after);
  EXPECT_EQ(sparse.context, QString());
  EXPECT_EQ(sparse.message, QString());
  EXPECT_EQ(sparse.errorType, std::nullopt);
  EXPECT_EQ(sparse.stackTrace, std::nullopt);
  EXPECT_EQ(sparse.toString(), u"[ERROR] : "_s);
}

}  // namespace
}  // namespace ktr
