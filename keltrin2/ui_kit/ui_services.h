#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ktr {

// Which way the operator left a dialog.
enum class DialogChoice { positive, negative, dismissed };

// What a dialog shows: an empty title or message is left out, an empty button text leaves its
// button out.
struct AlertDialogContent {
  QString title;
  QString message;
  QString textPositive;
  QString textNegative;
  friend bool operator==(const AlertDialogContent&, const AlertDialogContent&) = default;
};

// A password question. `accept` judges each entry as the operator submits it: an accepted entry
// closes the dialog, a refused one shows the toast `refusedToast` and keeps it open for another
// try. The entry goes nowhere else: it is never logged, stored or shown.
struct PasswordRequest {
  QString title;
  QString message;
  std::function<bool(const QString& entry)> accept;
  QString refusedToast;
};

// A question answered with a short text, in a dialog that a tap outside does not close: the
// title, the label above a field that starts with `initialText` (at most `maxLength` characters
// when above 0; digits only when `digits`), "cancel" and "ok". `accept` judges each entry
// as the operator submits it: an accepted entry closes the dialog and is the answer, a refused one
// shows the toast `refusedToast` and keeps it open.
struct TextRequest {
  QString title;
  QString label;
  QString initialText;
  int maxLength = 0;
  bool digits = false;
  std::function<bool(const QString& entry)> accept;
  QString refusedToast;
};

// A snack bar with its look and action: the background colour (invalid: the usual one) and an
// optional action button of `actionLabel` in `actionColor`, which runs `onAction` and closes it.
// It closes by itself after `durationMs` (0 or less: the usual four seconds).
struct SnackBarRequest {
  QString text{};
  QColor backgroundColor{};
  QString actionLabel{};
  QColor actionColor{};
  std::function<void()> onAction{};
  int durationMs = 0;
};

// How state classes talk to the operator without a screen of their own: they await a dialog's
// answer and raise toasts and snack bars. The application's window implements it in QML
// (QmlUiServices); tests install a fake. UI thread only.
class UiServices {
 public:
  virtual ~UiServices() = default;

  // A modal dialog with `content`; a dismissible one also closes by a tap outside or Escape.
  virtual QCoro::Task<DialogChoice> showDialog(AlertDialogContent content, bool dismissible) = 0;
  // True once an entry was accepted; false when the operator cancelled.
  virtual QCoro::Task<bool> askPassword(PasswordRequest request) = 0;
  // The accepted entry as it was typed; nothing when the operator cancelled.
  virtual QCoro::Task<std::optional<QString>> askText(TextRequest request) = 0;
  // A short message in the middle of the window.
  virtual void showToast(const QString& text) = 0;
  // A longer message at the bottom of the window, in smaller text, for 5 seconds (a long reply
  // text to read, such as a door-controller board's). Where there is no such place: a toast.
  virtual void showLongToast(const QString& text) { showToast(text); }
  // A message at the bottom for 4 seconds; a new one replaces the one showing.
  virtual void showSnackBar(const QString& text) = 0;
  // A snack bar with its look and action, shown as showSnackBar shows one (it closes after 4
  // seconds, with an action too). Gives an id for closeSnackBar, 0 when it cannot be closed.
  virtual int openSnackBar(SnackBarRequest request) {
    showSnackBar(request.text);
    return 0;
  }
  // Closes the snack bar `id` when it is still showing.
  virtual void closeSnackBar(int id) { Q_UNUSED(id); }

  // The installed services; without any, dialogs answer "dismissed" (or false) at once and
  // messages only reach the console.
  static UiServices& current();
  // The installed services themselves (null when none is), for a test that wraps them.
  static std::shared_ptr<UiServices> shared();
  // What answers while no window shows anything: those dismissed dialogs and console lines.
  static UiServices& none();
  static void install(std::shared_ptr<UiServices> services);
};

// The application's alert dialog as the screens build it: content and actions first, then shown.
// Showing takes a snapshot of what was built, so building the next dialog while this one is
// open never changes what it shows or what its buttons run.
class CustomAlertDialog {
 public:
  static CustomAlertDialog& instance();

  CustomAlertDialog& buildDialog(const QString& title, const QString& message, const QString& textPositive,
                                 std::function<void()> onPositiveButtonClick, const QString& textNegative = {},
                                 std::function<void()> onNegativeButtonClick = {});
  // Shows what was built last and, when a button closed it, runs that button's action.
  QCoro::Task<DialogChoice> showAlertDialog(bool dismissible = true);
  // Two buttons: `textPositive` (or "ok") runs `onConfirm`; "cancel" and a tap outside only close.
  QCoro::Task<DialogChoice> showConfirmationDialog(const QString& title, const QString& message,
                                                   std::function<void()> onConfirm, const QString& textPositive = {});

  const AlertDialogContent& content() const { return content_; }

 private:
  CustomAlertDialog() = default;
  AlertDialogContent content_;
  std::function<void()> onPositive_;
  std::function<void()> onNegative_;
};

}  // namespace ktr
