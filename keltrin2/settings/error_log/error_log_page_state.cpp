/*
 * Feeds the error log screen: it pages reports out of a query, turns them into maps for the view,
 * and offers deletion, clipboard export and a detail view. Completion of the component starts the
 * first load, and the filter setters, refresh and scrolling start later ones, which all meet in
 * runLoad. Loads may overlap, so a generation counter decides whose result is kept. Text bound for
 * the clipboard is built by copyText or exportText, which both end in redactSecrets.
 */
#include "keltrin2/settings/error_log/error_log_page_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/redaction.h"

namespace ktr {

namespace {

// A function-local static, so one query is shared by every instance of the page and stays set
// until setQuery replaces it.
ErrorLogPageState::Query& query() {
  static ErrorLogPageState::Query current;
  return current;
}

// An empty query means the reporting service answers. The context is taken by value because a
// coroutine keeps its parameters in its frame, where a reference could dangle once the caller has
// moved on.
QCoro::Task<QList<ErrorReport>> runQuery(QString context, std::optional<ErrorSeverity> severity, int limit,
                                         int offset) {
  if (query()) co_return co_await query()(std::move(context), severity, limit, offset);
  co_return ErrorReportingService::instance().queryErrors(context, severity, limit, offset);
}

void toClipboard(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace

void ErrorLogPageState::setQuery(Query replacement) { query() = std::move(replacement); }

ErrorLogPageState::ErrorLogPageState(QObject* parent) : PageState(Mode::settings, parent) {}

void ErrorLogPageState::componentComplete() {
  initState();
  start();
}

// A second call does nothing, so the first page and the contexts are loaded once per page object.
// Filter changes do not reload the contexts.
void ErrorLogPageState::start() {
  if (started_) return;
  started_ = true;
  detach(loadErrors(true));
  contexts_ = ErrorReportingService::instance().getDistinctContexts();
  Q_EMIT changed();
}

QVariantList ErrorLogPageState::reportRows() const {
  QVariantList rows;
  rows.reserve(reports_.size());
  for (const ErrorReport& report : reports_) {
    rows << QVariantMap{{s("severity"), int(report.severity)},
                        {s("severityName"), severityLabel(report.severity)},
                        {s("time"), report.timestamp.toString(s("MM/dd HH:mm:ss"))},
                        {s("context"), report.context},
                        {s("message"), report.message}};
  }
  return rows;
}

// A number outside the severities, such as the -1 that severityFilter() reports, clears the
// filter. The range is checked before the cast, so no invalid enum value reaches the query.
void ErrorLogPageState::setSeverityFilter(int severity) {
  const std::optional<ErrorSeverity> chosen =
      severity >= 0 && severity < kErrorSeverityCount ? std::optional(ErrorSeverity(severity)) : std::nullopt;
  severity_ = chosen;
  detach(loadErrors(true));
}

void ErrorLogPageState::setContextFilter(const QString& context) {
  context_ = context;
  detach(loadErrors(true));
}

QCoro::Task<void> ErrorLogPageState::loadErrors(bool reset) { return runLoad(reset); }

// A reset starts again at offset 0 and replaces the list; otherwise the page at pageIndex_ is
// appended, so the caller must have advanced pageIndex_ first. With 50 a page, index 2 asks for
// offset 100.
QCoro::Task<void> ErrorLogPageState::runLoad(bool reset) {
  QPointer<ErrorLogPageState> self(this);
  if (reset) {
    pageIndex_ = 0;
    hasMore_ = true;
  }
  // Taken before the wait and compared after it. If a filter changes while a load is waiting, the
  // newer load raises generation_ and the older one leaves without touching the list or loading_,
  // which by then belong to the newer load.
  const int generation = ++generation_;
  loading_ = true;
  Q_EMIT changed();
  const QList<ErrorReport> page = co_await runQuery(context_, severity_, kPageSize, pageIndex_ * kPageSize);
  // A load started since has the say; this result is dropped.
  if (!self || generation != generation_) co_return;
  if (reset) {
    reports_ = page;
  } else {
    reports_ += page;
  }
  // A full page is taken to mean there may be more. 120 reports arrive as 50, 50 and 20, and the
  // 20 ends the paging; with exactly 100, a third and empty page ends it.
  hasMore_ = page.size() == kPageSize;
  loading_ = false;
  Q_EMIT changed();
}

// Loads the next page within 200 pixels of the end. The loading_ test matters because scrolling
// reports many positions: without it each one would advance pageIndex_ and skip pages.
void ErrorLogPageState::onScroll(double pixelsToEnd) {
  if (pixelsToEnd > 200 || loading_ || !hasMore_) return;
  ++pageIndex_;
  detach(loadErrors(false));
}

void ErrorLogPageState::refresh() { detach(loadErrors(true)); }

void ErrorLogPageState::deleteAll() { detach(deleteAllErrorLogs()); }

void ErrorLogPageState::exportErrors() { detach(exportToClipboard()); }

QCoro::Task<void> ErrorLogPageState::deleteAllErrorLogs() {
  QPointer<ErrorLogPageState> self(this);
  bool confirmed = false;
  const QString title = AppLocalizations::translate("delete_error_logs");
  const QString message = AppLocalizations::translate("msg_delete_all_error_logs");
  // The callback sets a local that lives in the coroutine frame, so it stays valid during the
  // wait. Closing the dialog any other way leaves it false and nothing is deleted.
  co_await CustomAlertDialog::instance().showConfirmationDialog(title, message, [&confirmed] { confirmed = true; });
  if (!confirmed || !self) co_return;
  const int deleted = ErrorReportingService::instance().deleteAllErrorLogs();
  UiServices::current().showSnackBar(AppLocalizations::translate("deleted") + u' ' + QString::number(deleted) + u' ' +
                                     AppLocalizations::translate("error_entries"));
  co_await loadErrors(true);
}

QCoro::Task<void> ErrorLogPageState::exportToClipboard() {
  QPointer<ErrorLogPageState> self(this);
  // The filters are copied before the wait, so the header of the export names the filters the
  // query ran with even if the operator changes them meanwhile.
  const std::optional<ErrorSeverity> severity = severity_;
  const QString context = context_;
  const QList<ErrorReport> all = co_await runQuery(context, severity, kExportLimit, 0);
  // Done before the page is checked: leaving the screen during the query still fills the
  // clipboard, and only the message is dropped.
  toClipboard(exportText(all, severity, context, QDateTime::currentDateTime()));
  if (!self) co_return;
  UiServices::current().showSnackBar(QString::number(all.size()) + u' ' +
                                     AppLocalizations::translate("error_entries_copied_to_clipboard"));
}

QVariantMap ErrorLogPageState::detail(int index) const {
  // An index outside the loaded list gives an empty map; a reload may have shortened the list
  // since the view drew it.
  if (index < 0 || index >= reports_.size()) return {};
  const ErrorReport& report = reports_.at(index);
  QVariantList rows;
  const auto add = [&rows](const char* key, const QString& value) {
    rows << QVariantMap{{s("label"), QString(AppLocalizations::translate(key) + u':')}, {s("value"), value}};
  };
  add("time", report.timestamp.toString(s("yyyy-MM-dd HH:mm:ss")));
  if (!report.tags.value(s("app_version")).isEmpty()) add("app_version", report.tags.value(s("app_version")));
  if (!report.tags.value(s("server_version")).isEmpty()) add("server_version", report.tags.value(s("server_version")));
  add("context", report.context);
  add("message", report.message);
  if (report.errorType && !report.errorType->isEmpty()) add("type", *report.errorType);
  QStringList others;
  bool anyValue = false;
  for (auto it = report.tags.cbegin(); it != report.tags.cend(); ++it) {
    if (it.key() == QLatin1String("app_version") || it.key() == QLatin1String("server_version")) continue;
    others << it.key() + u'=' + it.value();
    // The tags row appears if at least one remaining tag has a value, and then lists the empty
    // ones too: a="" and b="1" read "a=, b=1".
    anyValue = anyValue || !it.value().isEmpty();
  }
  if (anyValue) add("tags", others.join(s(", ")));
  return {{s("title"), severityLabel(report.severity)},
          {s("severity"), int(report.severity)},
          {s("rows"), rows},
          {s("stackTrace"), report.stackTrace.value_or(QString())}};
}

QString ErrorLogPageState::copyText(const ErrorReport& report) {
  return redactSecrets(severityLabel(report.severity) + s(" [") + report.context + s("] ") + report.message + u'\n' +
                       report.stackTrace.value_or(QString()));
}

void ErrorLogPageState::copyDetail(int index) {
  if (index < 0 || index >= reports_.size()) return;
  toClipboard(copyText(reports_.at(index)));
  UiServices::current().showSnackBar(AppLocalizations::translate("copied_to_clipboard"));
}

QString ErrorLogPageState::exportText(const QList<ErrorReport>& reports, std::optional<ErrorSeverity> severity,
                                      const QString& context, const QDateTime& now) {
  const QString timeFormat = s("yyyy-MM-dd HH:mm:ss");
  QString text;
  text += s("Keltrin Error Log Export\n");
  text += s("Exported: ") + now.toString(timeFormat) + u'\n';
  text += s("Filter: severity=") + (severity ? severityLabel(*severity) : s("ALL")) + s(", context=") +
          (context.isEmpty() ? s("ALL") : context) + u'\n';
  text += QString(80, u'=') + u'\n';
  text += u'\n';
  for (const ErrorReport& report : reports) {
    text += report.timestamp.toString(timeFormat) + s(" [") + severityLabel(report.severity) + s("] ") +
            report.context + s(": ") + report.message + u'\n';
    if (report.errorType && !report.errorType->isEmpty()) text += s("  Type: ") + *report.errorType + u'\n';
    if (!report.tags.isEmpty()) {
      QStringList entries;
      for (auto it = report.tags.cbegin(); it != report.tags.cend(); ++it) entries << it.key() + s(": ") + it.value();
      text += s("  Tags: {") + entries.join(s(", ")) + s("}\n");
    }
    if (report.stackTrace && !report.stackTrace->isEmpty()) {
      // Only the first five lines of the stack go into the export. The nine spaces in the joint
      // put the later lines under the first, after the label "  Stack: ".
      const QStringList lines = report.stackTrace->split(u'\n');
      text += s("  Stack: ") + lines.mid(0, 5).join(s("\n         ")) + u'\n';
    }
    text += u'\n';
  }
  // Redaction runs over the finished text, so it covers messages, tags and stack lines alike.
  return redactSecrets(text);
}

}  // namespace ktr
