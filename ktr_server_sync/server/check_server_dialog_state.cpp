#include "ktr_server_sync/server/check_server_dialog_state.h"

#include <QPointer>

#include <utility>

#include <qcoro/qcorotask.h>

namespace ktr {

CheckServerDialogState::CheckServerDialogState(QObject* parent) : CheckServerDialogState(Texts{}, parent) {}

CheckServerDialogState::CheckServerDialogState(Texts texts, QObject* parent)
    : QObject(parent), texts_(std::move(texts)) {}

QString CheckServerDialogState::buttonLabel() const { return busy_ ? texts_.cancel : texts_.ok; }

void CheckServerDialogState::start(int timeoutMs) {
  if (started_ || !open_) return;
  started_ = true;

  // The task outlives a dialog closed early: it only reports back while the state still exists.
  [](QPointer<CheckServerDialogState> self, int timeout) -> QCoro::Task<void> {
    bool available = false;
    try {
      available = co_await ServerChecker::instance().checkServerConnection(timeout);
    } catch (...) {
      // Any failure of the check means the server is not available.
      available = false;
    }
    if (self) self->showResult(available);
  }(QPointer<CheckServerDialogState>(this), timeoutMs);
}

void CheckServerDialogState::showResult(bool available) {
  if (!open_) return;
  busy_ = false;
  message_ = available ? texts_.available : texts_.notAvailable;
  Q_EMIT changed();
  Q_EMIT finished(available);
}

void CheckServerDialogState::close() {
  if (!open_) return;
  open_ = false;
  Q_EMIT changed();
  Q_EMIT closeRequested();
}

}  // namespace ktr
