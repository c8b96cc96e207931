#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <memory>

#include "keltrin2/ui_kit/ui_services.h"

namespace ktr {

// UiServices for the application's window: each request becomes a signal that the window's
// UiServicesHost.qml answers with a dialog, toast or snack bar of the kit, and the answer comes
// back through the invokables. Every dialog gets its own id and its own copy of the content.
//
// The services outlive windows (they are installed for the process), so whether anything is
// shown is decided by the host that registered itself with showIn(), not by who listens to the
// signals (QML leaves a signal marked connected after its listener has gone). Without a host a
// dialog is dismissed at once and a message only reaches the console; when the host goes, every
// dialog still open is answered as dismissed.
class QmlUiServices : public QObject, public UiServices {
  Q_OBJECT

 public:
  explicit QmlUiServices(QObject* parent = nullptr);
  ~QmlUiServices() override;

  QCoro::Task<DialogChoice> showDialog(AlertDialogContent content, bool dismissible) override;
  QCoro::Task<bool> askPassword(PasswordRequest request) override;
  QCoro::Task<std::optional<QString>> askText(TextRequest request) override;
  Q_INVOKABLE void showToast(const QString& text) override;
  Q_INVOKABLE void showLongToast(const QString& text) override;
  Q_INVOKABLE void showSnackBar(const QString& text) override;
  int openSnackBar(SnackBarRequest request) override;
  void closeSnackBar(int id) override;

  // From QML: the window's UiServicesHost shows the requests from now on, while it lives.
  Q_INVOKABLE void showIn(QObject* host);
  bool isShown() const { return !host_.isNull(); }

  // From QML: the dialog `id` was closed; choice 0 positive, 1 negative, 2 dismissed.
  Q_INVOKABLE void answerDialog(int id, int choice);
  // From QML: an entry of the password dialog `id`. True when it was accepted (the dialog then
  // closes); false keeps the dialog open after the refusal's toast.
  Q_INVOKABLE bool submitPassword(int id, const QString& entry);
  Q_INVOKABLE void cancelPassword(int id);
  // From QML: an entry of the text question `id`, as submitPassword; and its cancel.
  Q_INVOKABLE bool submitText(int id, const QString& entry);
  Q_INVOKABLE void cancelText(int id);
  // From QML: the action button of the snack bar `id` was pressed.
  Q_INVOKABLE void triggerSnackBarAction(int id);

 Q_SIGNALS:
  void dialogRequested(int id, const QString& title, const QString& message, const QString& textPositive,
                       const QString& textNegative, bool dismissible);
  void passwordRequested(int id, const QString& title, const QString& message);
  void textRequested(int id, const QString& title, const QString& label, const QString& initialText, int maxLength,
                     bool digits);
  void toastRequested(const QString& text);
  void longToastRequested(const QString& text);
  // A snack bar replaces the one showing; `backgroundColor` invalid: the usual colour; an empty
  // `actionLabel`: no action; `durationMs` 0: the usual time.
  void snackBarRequested(int id, const QString& text, const QColor& backgroundColor, const QString& actionLabel,
                         const QColor& actionColor, int durationMs);
  void snackBarCloseRequested(int id);

 private:
  struct PendingPassword {
    PasswordRequest request;
    std::shared_ptr<QPromise<bool>> answer;
  };
  struct PendingText {
    TextRequest request;
    std::shared_ptr<QPromise<std::optional<QString>>> answer;
  };
  // Answers every dialog still open as dismissed.
  void dismissAll();

  QPointer<QObject> host_;
  QMetaObject::Connection hostGone_;
  int nextId_ = 1;
  QHash<int, std::shared_ptr<QPromise<DialogChoice>>> dialogs_;
  QHash<int, PendingPassword> passwords_;
  QHash<int, PendingText> texts_;
  // The snack bar showing (one at a time) and its action.
  int snackBarId_ = 0;
  std::function<void()> snackBarAction_;
};

}  // namespace ktr
