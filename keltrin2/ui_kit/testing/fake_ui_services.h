#pragma once

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <qcoro/qcorofuture.h>

#include <deque>
#include <vector>
#include <memory>

#include "keltrin2/ui_kit/ui_services.h"

namespace ktr::ui_testing {

// UiServices for tests of state classes: records what was shown and lets the test answer.
// A dialog waits until the test answers it, unless an answer was queued beforehand.
class FakeUiServices : public UiServices {
 public:
  struct ShownDialog {
    AlertDialogContent content;
    bool dismissible = true;
    std::shared_ptr<QPromise<DialogChoice>> answer;
  };

  QCoro::Task<DialogChoice> showDialog(AlertDialogContent content, bool dismissible) override {
    auto promise = std::make_shared<QPromise<DialogChoice>>();
    promise->start();
    QFuture<DialogChoice> future = promise->future();
    dialogs.push_back({std::move(content), dismissible, promise});
    if (!queuedChoices.empty()) {
      answer(dialogs.size() - 1, queuedChoices.front());
      queuedChoices.pop_front();
    }
    co_return co_await future;
  }

  QCoro::Task<bool> askPassword(PasswordRequest request) override {
    passwordRequests << request.message;
    for (const QString& entry : passwordEntries) {
      if (request.accept && request.accept(entry)) co_return true;
      toasts << request.refusedToast;
    }
    co_return false;
  }

  QCoro::Task<std::optional<QString>> askText(TextRequest request) override {
    textRequests.push_back(request);
    for (const QString& entry : textEntries) {
      if (request.accept && request.accept(entry)) co_return entry;
      toasts << request.refusedToast;
    }
    co_return std::nullopt;
  }

  void showToast(const QString& text) override { toasts << text; }
  void showLongToast(const QString& text) override { longToasts << text; }
  void showSnackBar(const QString& text) override { snackBars << text; }
  int openSnackBar(SnackBarRequest request) override {
    snackBars << request.text;
    snackBarRequests.push_back(std::move(request));
    return int(snackBarRequests.size());
  }
  void closeSnackBar(int id) override { closedSnackBars << id; }

  // Closes dialog `index` the given way (once).
  void answer(std::size_t index, DialogChoice choice) {
    auto& promise = *dialogs.at(index).answer;
    if (promise.future().isFinished()) return;
    promise.addResult(choice);
    promise.finish();
  }

  std::vector<ShownDialog> dialogs;
  std::deque<DialogChoice> queuedChoices;
  // What the operator types into password dialogs, one try after the other, then cancels.
  QStringList passwordEntries;
  QStringList passwordRequests;
  // The same for text questions: each entry in turn, then a cancel.
  QStringList textEntries;
  std::vector<TextRequest> textRequests;
  QStringList toasts;
  QStringList longToasts;
  QStringList snackBars;
  // The snack bars opened with their look and action; the id of each is its position + 1.
  std::vector<SnackBarRequest> snackBarRequests;
  QList<int> closedSnackBars;
};

}  // namespace ktr::ui_testing
