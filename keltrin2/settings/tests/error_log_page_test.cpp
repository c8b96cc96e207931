// The error log viewer on the real error_log table: pages of 50 under its filters, a late page of
// an older filter dropped, the detail and its copy, delete all, and the export's exact text.

#include <QClipboard>
#include <QGuiApplication>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/settings/error_log/error_log_page_state.h"
#include "keltrin2/settings/tests/settings_test_support.h"
#include "ktr_server_sync/database/database_utils.h"

namespace ktr {
namespace {

using namespace settings_testing;

// Runs the error log viewer against reports written through the real reporting service, then reads
// the list, the clipboard and the messages it leaves. A test first writes its reports, then opens
// the page, which loads the first page and the contexts, and waits for `loading` to drop before it
// looks at anything. The service is one shared instance, so SetUp gives it a clock and versions
// with known values. The page's query is static as well and can be replaced by a test, so TearDown
// puts it back before the page and the base fixture go.
class ErrorLogPageTest : public SettingsWorldTest {
 protected:
  void SetUp() override {
    SettingsWorldTest::SetUp();
    ErrorReportingService& service = ErrorReportingService::instance();
    ErrorReportingService::Collaborators collaborators;
    // Each reading is one second later than the last, starting at base_, so reports have distinct
    // times and "newest first" is the reverse of the order in which they were written.
    collaborators.clock = [this] { return base_.addSecs(ticks_++); };
    collaborators.appVersion = [] { return s("3.1.4"); };
    collaborators.serverVersion = [] { return s("4.2"); };
    service.setCollaborators(std::move(collaborators));
    service.initDatabase([] { return &DatabaseUtils::instance().server(); });
  }
  void TearDown() override {
    // A replaced query may refer to locals of the test that set it, so it must not outlive that
    // test.
    ErrorLogPageState::setQuery({});
    page_.reset();
    SettingsWorldTest::TearDown();
  }
  void report(int count, ErrorSeverity severity, const QString& context) {
    for (int i = 0; i < count; ++i) {
      ErrorReportingService::instance().report(ReportedError(s("failure ") + QString::number(i)), std::nullopt, context,
                                               std::nullopt, severity);
    }
  }
  // Write the reports before calling this: the first page is loaded here, and later reports would
  // not be in it.
  ErrorLogPageState& openPage() {
    page_ = std::make_unique<ErrorLogPageState>();
    page_->start();
    EXPECT_TRUE(spinUntil([this] { return !page_->loading(); }, 5000));
    return *page_;
  }
  void scrollToEnd() {
    // The argument is the distance left to the end of the list, not the position in it: 100 is
    // near enough to ask for the next page, 201 is not.
    page_->onScroll(100);
    EXPECT_TRUE(spinUntil([this] { return !page_->loading(); }, 5000));
  }

  QDateTime base_{QDate(2026, 3, 4), QTime(5, 6, 7)};
  int ticks_ = 0;
  std::unique_ptr<ErrorLogPageState> page_;
};

TEST_F(ErrorLogPageTest, PagesOfFiftyUntilTheLastShortPage) {
  // 120 makes pages of 50, 50 and 20. The third is shorter than 50, which ends the list without a
  // further query.
  report(120, ErrorSeverity::error, s("network"));
  ErrorLogPageState& page = openPage();
  EXPECT_EQ(page.reports().size(), 50);
  EXPECT_TRUE(page.hasMore());
  scrollToEnd();
  EXPECT_EQ(page.reports().size(), 100);
  scrollToEnd();
  EXPECT_EQ(page.reports().size(), 120);
  EXPECT_FALSE(page.hasMore());
  // Nothing more is asked for.
  page.onScroll(0);
  EXPECT_FALSE(page.loading());
  // The index counts from zero, so 2 is the third page; the scroll above did not move it on.
  EXPECT_EQ(page.pageIndex(), 2);
  // Newest first.
  EXPECT_GT(page.reports().front().timestamp, page.reports().back().timestamp);
  // Far from the end: nothing loads.
  page.refresh();
  // The refresh starts the list over. Without it the check below would pass merely because the end
  // had been reached.
  ASSERT_TRUE(spinUntil([&] { return !page.loading(); }, 5000));
  page.onScroll(201);
  EXPECT_FALSE(page.loading());
}

TEST_F(ErrorLogPageTest, ExactlyOneHundredEndsWithAnEmptyThirdPage) {
  report(100, ErrorSeverity::warning, s("ui"));
  ErrorLogPageState& page = openPage();
  scrollToEnd();
  // The second page was full, so the page cannot yet know that nothing follows; only the empty
  // third one tells it.
  EXPECT_TRUE(page.hasMore());
  scrollToEnd();
  EXPECT_EQ(page.reports().size(), 100);
  EXPECT_FALSE(page.hasMore());
}

TEST_F(ErrorLogPageTest, FiltersCombineAndAllRemovesOnlyItsOwn) {
  report(3, ErrorSeverity::error, s("network"));
  report(2, ErrorSeverity::warning, s("network"));
  report(4, ErrorSeverity::error, s("database"));
  ErrorLogPageState& page = openPage();
  // Sorted and without repeats: "network" was reported first and five times, yet comes second and
  // once.
  EXPECT_EQ(page.contexts(), (QStringList{s("database"), s("network")}));
  page.setSeverityFilter(int(ErrorSeverity::error));
  // Set without waiting for the severity's own page. Three reports match both filters; the
  // severity alone would give 7 and the context alone 5.
  page.setContextFilter(s("network"));
  ASSERT_TRUE(spinUntil([&] { return !page.loading(); }, 5000));
  EXPECT_EQ(page.reports().size(), 3);
  // -1 stands for no severity filter. The context stays in force, so 3 errors and 2 warnings
  // remain.
  page.setSeverityFilter(-1);
  ASSERT_TRUE(spinUntil([&] { return !page.loading(); }, 5000));
  EXPECT_EQ(page.reports().size(), 5);
  // An empty context lifts the last filter, which gives 3 + 2 + 4 = 9.
  page.setContextFilter(QString());
  ASSERT_TRUE(spinUntil([&] { return !page.loading(); }, 5000));
  EXPECT_EQ(page.reports().size(), 9);
}

TEST_F(ErrorLogPageTest, LatePageOfAnOlderFilterIsDropped) {
  report(60, ErrorSeverity::error, s("network"));
  report(5, ErrorSeverity::critical, s("database"));
  ErrorLogPageState& page = openPage();
  ASSERT_EQ(page.reports().size(), 50);
  // The next page is held back until the test lets it go.
  auto held = std::make_shared<QPromise<void>>();
  // A promise has to be started before its future can be waited on as a running one; finish()
  // below lets the waiting query go on.
  held->start();
  int queries = 0;
  // The rows are fetched before the wait, so the held result really belongs to the old filter. Of
  // 65 reports the first page took the 5 critical ones and 45 errors, leaving 15 errors here; if
  // they were added late, the list would have 20 rows instead of 5.
  ErrorLogPageState::setQuery([held, &queries](QString context, std::optional<ErrorSeverity> severity, int limit,
                                               int offset) -> QCoro::Task<QList<ErrorReport>> {
    const bool first = queries++ == 0;
    QList<ErrorReport> result = ErrorReportingService::instance().queryErrors(context, severity, limit, offset);
    if (first) co_await held->future();
    co_return result;
  });
  page.onScroll(0);
  // The first query is now suspended, so the filter changes while a page is still on its way.
  ASSERT_TRUE(page.loading());
  page.setSeverityFilter(int(ErrorSeverity::critical));
  // `queries == 2` makes sure that the new filter's query has run; only then is the old page
  // released, so that it arrives last.
  ASSERT_TRUE(spinUntil([&] { return queries == 2 && !page.loading(); }, 5000));
  held->finish();
  // The condition is never true: this just runs the event loop for 50 ms, to give the late page
  // its chance to do harm.
  keltrin::testing::spinUntil([] { return false; }, 50);
  EXPECT_EQ(page.reports().size(), 5);
  for (const ErrorReport& shown : page.reports()) EXPECT_EQ(shown.severity, ErrorSeverity::critical);
  EXPECT_FALSE(page.loading());
}

TEST_F(ErrorLogPageTest, DetailRowsAndCopy) {
  ErrorReportingService::instance().report(ReportedError(s("boom"), s("StateError")), s("line 1\nline 2"), s("sync"),
                                           s("Sync failed"), ErrorSeverity::error, {{s("door"), s("7")}});
  ErrorReportingService::instance().report(ReportedError(s("x")), std::nullopt, QString(), s("No context"),
                                           ErrorSeverity::info, {{s("empty"), QString()}});
  // The list is newest first, so index 0 is the report without a context and index 1 the one with
  // a stack trace.
  ErrorLogPageState& page = openPage();
  ASSERT_EQ(page.reports().size(), 2);

  const QVariantMap plain = page.detail(0);
  QStringList labels;
  for (const QVariant& row : plain.value(s("rows")).toList()) labels << row.toMap().value(s("label")).toString();
  // A tag with an empty value alone makes no "tags" row.
  EXPECT_FALSE(labels.contains(AppLocalizations::translate("tags") + s(":")));
  EXPECT_EQ(plain.value(s("stackTrace")).toString(), QString());
  page.copyDetail(0);
  // The copy is severity, context in brackets and message, then the stack trace on the next line.
  // An empty context keeps its brackets, and an empty trace leaves the line break at the end.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), s("INFO [] No context\n"));

  const QVariantMap full = page.detail(1);
  QStringList values;
  for (const QVariant& row : full.value(s("rows")).toList()) values << row.toMap().value(s("value")).toString();
  // The order of the rows is part of the check. The message shown is the one passed to report,
  // "Sync failed", not the error's own text "boom".
  EXPECT_EQ(values, (QStringList{page.reports()[1].timestamp.toString(s("yyyy-MM-dd HH:mm:ss")), s("3.1.4"), s("4.2"), s("sync"), s("Sync failed"),
                                 s("StateError"), s("door=7")}));
  page.copyDetail(1);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), s("ERROR [sync] Sync failed\nline 1\nline 2"));
  EXPECT_EQ(ui_->snackBars.back(), AppLocalizations::translate("copied_to_clipboard"));
}

TEST_F(ErrorLogPageTest, DeleteAllEmptiesTheListButKeepsTheContexts) {
  report(3, ErrorSeverity::error, s("network"));
  ErrorLogPageState& page = openPage();
  // The choice is queued beforehand because the deletion asks for confirmation and would find no
  // answer otherwise.
  ui_->queuedChoices = {DialogChoice::positive};
  run(page.deleteAllErrorLogs());
  EXPECT_TRUE(page.reports().isEmpty());
  // The filter's choices are not read again, so "network" remains although no report has it any
  // more.
  EXPECT_EQ(page.contexts(), QStringList{s("network")});
  EXPECT_EQ(ui_->snackBars.back(), AppLocalizations::translate("deleted") + s(" 3 ") +
                                       AppLocalizations::translate("error_entries"));
}

TEST_F(ErrorLogPageTest, ExportTextIsExact) {
  ErrorReport first;
  first.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
  first.severity = ErrorSeverity::warning;
  first.context = s("sync");
  first.message = s("Slow");
  first.errorType = s("TimeoutException");
  first.tags = {{s("app_version"), s("3.1")}, {s("door"), s("7")}};
  // Eight lines, of which the export keeps the first five; the second to fifth are indented to
  // stand under the first.
  first.stackTrace = s("#1\n#2\n#3\n#4\n#5\n#6\n#7\n#8");
  ErrorReport second;
  second.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 0));
  // Critical under a WARNING filter: exportText only prints the filter in its header and does not
  // pick reports by it. This report has no type, tags or stack, so those lines are left out
  // altogether.
  second.severity = ErrorSeverity::critical;
  second.context = s("db");
  second.message = s("Gone");
  const QDateTime now(QDate(2026, 1, 3), QTime(10, 0, 0));
  // An empty context is written as ALL, while a severity appears by its upper-case name.
  const QString expected = s(
      "Keltrin Error Log Export\n"
      "Exported: 2026-01-03 10:00:00\n"
      "Filter: severity=WARNING, context=ALL\n"
      "================================================================================\n"
      "\n"
      "2026-01-02 03:04:05 [WARNING] sync: Slow\n"
      "  Type: TimeoutException\n"
      "  Tags: {app_version: 3.1, door: 7}\n"
      "  Stack: #1\n"
      "         #2\n"
      "         #3\n"
      "         #4\n"
      "         #5\n"
      "\n"
      "2026-01-02 03:04:00 [CRITICAL] db: Gone\n"
      "\n");
  EXPECT_EQ(ErrorLogPageState::exportText({first, second}, ErrorSeverity::warning, QString(), now), expected);
  // Nothing matching: the five header lines only.
  EXPECT_EQ(ErrorLogPageState::exportText({}, std::nullopt, s("ui"), now).count(u'\n'), 5);
}

TEST_F(ErrorLogPageTest, ExportPutsTheFilteredReportsOnTheClipboard) {
  report(2, ErrorSeverity::error, s("network"));
  report(1, ErrorSeverity::error, s("ui"));
  ErrorLogPageState& page = openPage();
  page.setContextFilter(s("network"));
  // The filter's page must be in before the export starts, so that the two do not overlap.
  ASSERT_TRUE(spinUntil([&] { return !page.loading(); }, 5000));
  run(page.exportToClipboard());
  const QString text = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(text.contains(s("Filter: severity=ALL, context=network\n")));
  EXPECT_EQ(text.count(s("[ERROR] network: ")), 2);
  EXPECT_EQ(ui_->snackBars.back(), s("2 ") + AppLocalizations::translate("error_entries_copied_to_clipboard"));
}

// A report stored by an older build, whose redaction did not know these forms of a secret,
// leaves the device through the export and the copy only redacted.
TEST_F(ErrorLogPageTest, ExportAndCopyRedactAReportStoredWithItsSecrets) {
  // Inserted straight into the table, because going through report could redact the text on its
  // way in and leave the output side untested. The message, the stack trace and the tags each
  // carry a secret in a different form: after a plain name, between XML tags, percent-encoded
  // within a URL, and as a name=value pair.
  DatabaseUtils::instance().server().rawInsert(
      s("INSERT INTO error_log (timestamp, severity, context, message, error_type, stack_trace, tags_json, synced) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 0)"),
      {s("2026-03-04T05:06:07.000"), qint64{3}, s("live"), s("Live read refused: reader_credential Zq81k for door 4"),
       s("HttpError"), s("#0 post <credential>Xk22</credential>\n#1 GET /r?next=%2Fa%3Fcredential%3DWv33%26d%3D1"),
       s(R"({"note":"setupKey=00aa11bb","door":"4"})")});
  ErrorLogPageState& page = openPage();
  ASSERT_EQ(page.reports().size(), 1);

  run(page.exportToClipboard());
  // Read before copyDetail runs, which puts its own text in the same clipboard.
  const QString exported = QGuiApplication::clipboard()->text();
  page.copyDetail(0);
  const QString copied = QGuiApplication::clipboard()->text();
  for (const QString& text : {exported, copied}) {
    for (const char* secret : {"Zq81k", "Xk22", "Wv33"}) EXPECT_FALSE(text.contains(s(secret))) << text.toStdString();
    // Only the value is replaced: its name before it and the door number after it must survive, or
    // the report would lose its use.
    EXPECT_TRUE(text.contains(s("Live read refused: reader_credential <redacted> for door 4"))) << text.toStdString();
  }
  // Checked in the export alone, since the copied text has no tags.
  EXPECT_FALSE(exported.contains(s("00aa11bb"))) << exported.toStdString();
  // Tags are written in key order, so "door" comes before "note" although the stored JSON has them
  // the other way round.
  EXPECT_TRUE(exported.contains(s("  Tags: {door: 4, note: setupKey=<redacted>}\n"))) << exported.toStdString();
}

}  // namespace
}  // namespace ktr
