#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "keltrin2/base/page_state.h"
#include "ktr_server_sync/logging/error_report.h"

namespace ktr {

// The error log viewer's state (route "/error_log"): the reports of the error_log table under a
// severity and a context filter, loaded 50 at a time, newest first. A load started later makes
// the result of an earlier one be dropped, so a page of the old filter never joins the new list.
// Each row of `reports` is a map: "severity" (a number), "severityName", "time" ("MM/dd HH:mm:ss"),
// "context", "message". UI thread only.
class ErrorLogPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QVariantList reports READ reportRows NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  // -1: every severity.
  Q_PROPERTY(int severityFilter READ severityFilter WRITE setSeverityFilter NOTIFY changed)
  // Empty: every context.
  Q_PROPERTY(QString contextFilter READ contextFilter WRITE setContextFilter NOTIFY changed)
  Q_PROPERTY(QStringList contexts READ contexts NOTIFY changed)

 public:
  static constexpr int kPageSize = 50;
  static constexpr int kExportLimit = 1000;

  // Where the reports come from; the error-reporting service's queries unless a test sets another.
  using Query = std::function<QCoro::Task<QList<ErrorReport>>(QString context, std::optional<ErrorSeverity> severity,
                                                               int limit, int offset)>;
  static void setQuery(Query query);

  explicit ErrorLogPageState(QObject* parent = nullptr);

  Mode getRecordMode() const override { return Mode::settings; }
  void componentComplete() override;
  // initState's own steps: the first page, the contexts.
  void start();

  QVariantList reportRows() const;
  const QList<ErrorReport>& reports() const { return reports_; }
  bool loading() const { return loading_; }
  bool hasMore() const { return hasMore_; }
  int pageIndex() const { return pageIndex_; }
  int severityFilter() const { return severity_ ? int(*severity_) : -1; }
  void setSeverityFilter(int severity);
  QString contextFilter() const { return context_; }
  void setContextFilter(const QString& context);
  QStringList contexts() const { return contexts_; }

  QCoro::Task<void> loadErrors(bool reset = true);
  // The list was scrolled: `pixelsToEnd` left below the view.
  Q_INVOKABLE void onScroll(double pixelsToEnd);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void deleteAll();
  Q_INVOKABLE void exportErrors();
  QCoro::Task<void> deleteAllErrorLogs();
  QCoro::Task<void> exportToClipboard();

  // The detail dialog of report `index`: "title", "severity", "rows" (maps of "label" and
  // "value"), "stackTrace".
  Q_INVOKABLE QVariantMap detail(int index) const;
  Q_INVOKABLE void copyDetail(int index);

  // What the copy of one report puts on the clipboard. It and the export leave the device, so
  // both pass through the redaction once more: a report stored by an older build may hold a
  // secret in a form the redaction of its day missed.
  static QString copyText(const ErrorReport& report);
  // The export of `reports` under the filters, made at `now`.
  static QString exportText(const QList<ErrorReport>& reports, std::optional<ErrorSeverity> severity,
                            const QString& context, const QDateTime& now);

 private:
  QCoro::Task<void> runLoad(bool reset);

  QList<ErrorReport> reports_;
  bool loading_ = true;
  std::optional<ErrorSeverity> severity_;
  QString context_;
  QStringList contexts_;
  int pageIndex_ = 0;
  bool hasMore_ = true;
  int generation_ = 0;
  bool started_ = false;
};

}  // namespace ktr
