/*
 * Carries questions and messages from the application to the window's host and brings the answers
 * back. A question stores a promise, and for entries also its request, under a new id, emits a
 * signal and awaits the future; the invokables called from QML check the entry and finish the
 * promise. Toasts and snack bars need no promise, and only the latest snack bar's id and action
 * are remembered. Without a host each call goes to the services that none() returns. Ids come from
 * one counter starting at 1, which leaves 0 to mean no snack bar.
 */
#include "keltrin2/ui_kit/qml_ui_services.h"

#include <QFuture>

#include <utility>

#include <qcoro/qcorofuture.h>

namespace ktr {

namespace {

// T is deduced from both arguments and must agree, so callers pass std::optional<QString>() where
// a bare std::nullopt would not compile.
template <class T>
void settle(QPromise<T>& promise, T value) {
  if (promise.future().isFinished()) return;
  promise.addResult(value);
  promise.finish();
}

}  // namespace

QmlUiServices::QmlUiServices(QObject* parent) : QObject(parent) {}

QmlUiServices::~QmlUiServices() { dismissAll(); }

void QmlUiServices::showIn(QObject* host) {
  if (host_ == host) return;
  disconnect(hostGone_);
  host_ = host;
  if (host) hostGone_ = connect(host, &QObject::destroyed, this, &QmlUiServices::dismissAll);
}

void QmlUiServices::dismissAll() {
  // Whoever still waits hears that the window went.
  const auto dialogs = std::exchange(dialogs_, {});
  const auto passwords = std::exchange(passwords_, {});
  const auto texts = std::exchange(texts_, {});
  for (const auto& dialog : dialogs) settle(*dialog, DialogChoice::dismissed);
  for (const auto& password : passwords) settle(*password.answer, false);
  for (const auto& text : texts) settle(*text.answer, std::optional<QString>());
  // With the id at 0, a late close or button press for the old snack bar is ignored, and clearing
  // the action releases what it captured.
  snackBarId_ = 0;
  snackBarAction_ = {};
}

QCoro::Task<DialogChoice> QmlUiServices::showDialog(AlertDialogContent content, bool dismissible) {
  if (!isShown()) {
    QCoro::Task<DialogChoice> unseen = none().showDialog(std::move(content), dismissible);
    co_return co_await std::move(unseen);
  }
  const int id = nextId_++;
  auto promise = std::make_shared<QPromise<DialogChoice>>();
  promise->start();
  QFuture<DialogChoice> answer = promise->future();
  // Stored before the signal, since the host may answer during the emit.
  dialogs_.insert(id, promise);
  Q_EMIT dialogRequested(id, content.title, content.message, content.textPositive, content.textNegative, dismissible);
  co_return co_await answer;
}

void QmlUiServices::answerDialog(int id, int choice) {
  const auto promise = dialogs_.take(id);
  if (!promise) return;
  // 0 and 1 are the two buttons; any other number counts as dismissed.
  settle(*promise, choice == 0 ? DialogChoice::positive : choice == 1 ? DialogChoice::negative : DialogChoice::dismissed);
}

QCoro::Task<bool> QmlUiServices::askPassword(PasswordRequest request) {
  if (!isShown()) {
    QCoro::Task<bool> unseen = none().askPassword(std::move(request));
    co_return co_await std::move(unseen);
  }
  const int id = nextId_++;
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> answer = promise->future();
  // Copied out first, because the request is moved into the table before the signal needs these
  // texts.
  const QString title = request.title;
  const QString message = request.message;
  passwords_.insert(id, {std::move(request), promise});
  Q_EMIT passwordRequested(id, title, message);
  co_return co_await answer;
}

bool QmlUiServices::submitPassword(int id, const QString& entry) {
  const auto pending = passwords_.constFind(id);
  // An id no longer waiting reports true, so a dialog left over in QML closes instead of asking
  // again.
  if (pending == passwords_.constEnd()) return true;
  // A request without an accept function refuses every entry here, whereas submitText() takes any.
  if (pending->request.accept && pending->request.accept(entry)) {
    // The promise is copied out before remove(), which destroys the entry that the iterator points
    // to.
    const auto answer = pending->answer;
    passwords_.remove(id);
    settle(*answer, true);
    return true;
  }
  // The question stays in the table after a refusal, so the same id can be tried again.
  if (!pending->request.refusedToast.isEmpty()) showToast(pending->request.refusedToast);
  return false;
}

void QmlUiServices::cancelPassword(int id) {
  const auto pending = passwords_.take(id);
  if (pending.answer) settle(*pending.answer, false);
}

QCoro::Task<std::optional<QString>> QmlUiServices::askText(TextRequest request) {
  if (!isShown()) {
    QCoro::Task<std::optional<QString>> unseen = none().askText(std::move(request));
    co_return co_await std::move(unseen);
  }
  const int id = nextId_++;
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  QFuture<std::optional<QString>> answer = promise->future();
  const TextRequest shown = request;
  texts_.insert(id, {std::move(request), promise});
  Q_EMIT textRequested(id, shown.title, shown.label, shown.initialText, shown.maxLength, shown.digits);
  co_return co_await answer;
}

bool QmlUiServices::submitText(int id, const QString& entry) {
  const auto pending = texts_.constFind(id);
  if (pending == texts_.constEnd()) return true;
  // Without an accept function any entry is the answer, even an empty one; only a cancel or a
  // dismissal gives no value.
  if (!pending->request.accept || pending->request.accept(entry)) {
    const auto answer = pending->answer;
    texts_.remove(id);
    settle(*answer, std::optional<QString>(entry));
    return true;
  }
  if (!pending->request.refusedToast.isEmpty()) showToast(pending->request.refusedToast);
  return false;
}

void QmlUiServices::cancelText(int id) {
  const auto pending = texts_.take(id);
  if (pending.answer) settle(*pending.answer, std::optional<QString>());
}

void QmlUiServices::showToast(const QString& text) {
  if (!isShown()) return none().showToast(text);
  Q_EMIT toastRequested(text);
}

void QmlUiServices::showLongToast(const QString& text) {
  if (!isShown()) return none().showLongToast(text);
  Q_EMIT longToastRequested(text);
}

void QmlUiServices::showSnackBar(const QString& text) { openSnackBar({.text = text}); }

int QmlUiServices::openSnackBar(SnackBarRequest request) {
  if (!isShown()) return none().openSnackBar(std::move(request));
  // Overwriting the id and action retires the previous snack bar: its id no longer matches, so its
  // button can't run the new action.
  snackBarId_ = nextId_++;
  snackBarAction_ = std::move(request.onAction);
  // No colour reaches QML as transparent, which the host reads as "the usual one": an invalid
  // QColor arrives there as opaque black.
  const auto given = [](const QColor& colour) { return colour.isValid() ? colour : QColor(Qt::transparent); };
  // A negative duration becomes 0, which the host takes as the usual time.
  Q_EMIT snackBarRequested(snackBarId_, request.text, given(request.backgroundColor), request.actionLabel,
                           given(request.actionColor), qMax(0, request.durationMs));
  return snackBarId_;
}

void QmlUiServices::closeSnackBar(int id) {
  if (id == 0 || id != snackBarId_) return;
  // Dropping the action first means a press that arrives while the bar is closing runs nothing.
  snackBarAction_ = {};
  Q_EMIT snackBarCloseRequested(id);
}

void QmlUiServices::triggerSnackBarAction(int id) {
  if (id == 0 || id != snackBarId_) return;
  // The action may open the next snack bar: it runs once, from a copy.
  const std::function<void()> action = std::exchange(snackBarAction_, {});
  // The old bar is asked to close before the action runs, so this request precedes any snack bar
  // the action opens.
  Q_EMIT snackBarCloseRequested(id);
  if (action) action();
}

}  // namespace ktr
