#include "ktr_server_sync/sync/sync_progress_dialog_state.h"

#include <utility>

namespace ktr {

SyncProgressDialogState::SyncProgressDialogState(SyncProgressDialogOptions options,
                                                 std::shared_ptr<ScreenAwake> screenAwake, QObject* parent)
    : QObject(parent), options_(std::move(options)), screenAwake_(std::move(screenAwake)) {}

SyncProgressDialogState::~SyncProgressDialogState() { finish(); }

QString SyncProgressDialogState::title() const { return options_.stringResources.value(QStringLiteral("title")); }

QString SyncProgressDialogState::cancelLabel() const { return options_.stringResources.value(QStringLiteral("cancel")); }

QString SyncProgressDialogState::shown(const QString& text) const {
  const QMap<QString, QString>& resources = options_.stringResources;
  if (const auto exact = resources.constFind(text); exact != resources.cend()) return *exact;
  // A text with a part of its own (a table's name, a count): a pattern's words around it.
  for (auto entry = resources.cbegin(); entry != resources.cend(); ++entry) {
    const qsizetype at = entry.key().indexOf(QLatin1String("%1"));
    if (at < 0) continue;
    const QStringView before = QStringView(entry.key()).left(at);
    const QStringView after = QStringView(entry.key()).mid(at + 2);
    if (text.size() > before.size() + after.size() && text.startsWith(before) && text.endsWith(after)) {
      return entry.value().arg(text.mid(before.size(), text.size() - before.size() - after.size()));
    }
  }
  return text;
}

QString SyncProgressDialogState::heading() const {
  return shown(viewModel_ ? viewModel_->progressText() : QStringLiteral("Please wait..."));
}

QString SyncProgressDialogState::figure() const { return viewModel_ ? viewModel_->progress() : QString(); }

QString SyncProgressDialogState::details() const {
  if (!viewModel_) return {};
  QStringList lines = viewModel_->progressPrint().trimmed().split(QLatin1Char('\n'));
  for (QString& line : lines) line = shown(line.trimmed());
  return lines.join(QLatin1Char('\n'));
}

void SyncProgressDialogState::start() {
  if (started_ || !open_) return;
  started_ = true;
  if (screenAwake_) {
    screenAwake_->hold();
    holdingScreen_ = true;
  }
  viewModel_ = new SyncViewModel(this);
  connect(viewModel_, &SyncViewModel::changed, this, &SyncProgressDialogState::changed);
  Q_EMIT changed();
  // Completes at once when it joins a run; otherwise when the run it started has ended, which
  // the callbacks report. Nothing waits for it here.
  auto request = viewModel_->syncTables(options_.callbacks);
  Q_UNUSED(request);
}

void SyncProgressDialogState::cancel() {
  if (!open_ || cancelling_) return;
  cancelling_ = true;
  // Without background running the run stops here and delivers "Cancelled" at once; the dialog
  // is closing, so that result is not its to deliver.
  if (viewModel_) viewModel_->cancel(!options_.allowBackground);
  if (options_.onCancel) options_.onCancel();
  close(std::nullopt);
}

void SyncProgressDialogState::viewClosed() { close(std::nullopt); }

void SyncProgressDialogState::close(std::optional<SyncDialogResult> result) {
  if (!open_) return;
  finish();
  Q_EMIT closeRequested();
  Q_EMIT changed();
  if (auto closed = std::exchange(onClosed, {})) closed(std::move(result));
}

void SyncProgressDialogState::dismiss() {
  onClosed = {};
  close(std::nullopt);
}

void SyncProgressDialogState::finish() {
  open_ = false;
  if (holdingScreen_) {
    holdingScreen_ = false;
    screenAwake_->release();
  }
  if (viewModel_) {
    viewModel_->dispose();
    viewModel_->deleteLater();
    viewModel_ = nullptr;
  }
}

}  // namespace ktr
