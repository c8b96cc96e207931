#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "keltrin2/ui_kit/qml_ui_services.h"
#include "ktr_server_sync/server/cert_pinning.h"

namespace ktr {

class SyncDialogHost;
class SyncProgressDialogState;

// The root screen's state (KeltrinApp.qml binds to it as the singleton KeltrinAppState).
//
// Each build of the application shell decides the first page anew: at start and after every
// change of language, which also empties the page stack. While the decision runs the root shows
// its spinner; then the decided route's page becomes the only page. A decision overtaken by a
// newer build is dropped, so a burst of language changes shows one page, the last decision's.
//
// The root also owns the window's overlay for the server link's dialogs (the certificate
// confirmation, "Checking for Server", the synchronisation's progress dialog and its
// "Connecting..." loader) and the seam of the toast host. UI thread only.
class KeltrinAppState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool deciding READ deciding NOTIFY changed)
  Q_PROPERTY(bool startupFailed READ startupFailed NOTIFY changed)
  // Another copy of the reader runs on this data folder: the root says so and offers to close.
  Q_PROPERTY(bool alreadyRunning READ alreadyRunning NOTIFY changed)
  // The route the last decision opened; empty while deciding.
  Q_PROPERTY(QString decidedRoute READ decidedRoute NOTIFY changed)
  // The dialogs, toasts and snack bars of the state classes, which the root's UiServicesHost
  // shows; none before the start-up installs them.
  Q_PROPERTY(ktr::QmlUiServices* uiServices READ uiServices NOTIFY uiServicesChanged)

 public:
  static KeltrinAppState& instance();

  bool deciding() const { return deciding_; }
  bool startupFailed() const { return startupFailed_; }
  bool alreadyRunning() const { return alreadyRunning_; }
  QString decidedRoute() const { return decidedRoute_; }

  // Follows LanguageProvider from now on and builds the shell the first time.
  void start();
  // A build of the shell: the first-route decision runs again and the page stack starts anew.
  void build();
  // The start-up ended with an error: the root shows the localized notice instead of pages.
  void showStartupFailure();
  // The start-up found another copy of the reader running: the root says so in `languageCode`
  // (the operator's language; empty: the one in use) instead of pages, with a button that ends
  // the program.
  void showAlreadyRunning(const QString& languageCode);
  // Ends the program, with the exit status the start-up decided (vane::exitStatus), else 0.
  Q_INVOKABLE void quit();

  // A short notice by localization key, through the toast host. Until the UI kit provides one,
  // the text goes to the console.
  void showToast(const QString& key);
  using ToastHost = std::function<void(const QString& text)>;
  void setToastHost(ToastHost host);
  QmlUiServices* uiServices() const { return uiServices_; }
  void setUiServices(QmlUiServices* services);

  // The root's view of the window's overlay registers itself here: the server link's dialogs
  // count as shown while it lives, not while their signals have listeners (once QML has listened
  // to a signal, the signal counts as connected for good, even after the root has gone).
  Q_INVOKABLE void showDialogsIn(QObject* view);

  // The certificate confirmation in the window's overlay; true when the operator trusts it.
  // False at once while no root shows dialogs (the start-up failed or has not shown it yet), and
  // false when the root goes while the operator is asked.
  QCoro::Task<bool> confirmCertificate(CertConfirmationTexts texts);
  // The dialog's answer, for every confirmation waiting.
  Q_INVOKABLE void answerCertificate(bool accepted);
  // The modal "Checking for Server" dialog; its state lives until the dialog has closed, or
  // until the root goes. Without a root, nothing is shown.
  void checkServerWithDialog();
  // The view closed the dialog over `dialogState`: the state goes.
  Q_INVOKABLE void releaseDialogState(QObject* dialogState);

  // Shows a synchronisation's dialogs in the window's overlay for `screen`: the screen counts as
  // shown while it lives. Without a screen, for the window itself, shown while the root is.
  // Without a root to show them, a progress dialog's run goes on unseen and reports directly.
  std::shared_ptr<SyncDialogHost> syncDialogHost(QObject* screen = nullptr);
  // The view of the loader `id` has closed, by whatever means.
  Q_INVOKABLE void loaderClosed(int id);

  // The first-route decision the shell runs: RouteManager's unless another is set (tests of the
  // shell give one they control).
  using Decision = std::function<QCoro::Task<QString>()>;
  void setDecision(Decision decision);

  // As in a new process, for tests: no build, no failure, no host, no UI services, no language
  // following, RouteManager's decision.
  void reset();

 Q_SIGNALS:
  void changed();
  void certificateConfirmationRequested(const QString& title, const QString& body, const QString& cancelLabel,
                                        const QString& acceptLabel);
  // The view opens a CheckServerDialog over `dialogState` and deletes it once closed.
  void checkServerDialogRequested(QObject* dialogState);
  // The view given to showDialogsIn opens a SyncProgressDialog over `dialogState` (a
  // SyncProgressDialogState, which the synchronisation owns); it starts the state once open and
  // closes when the state asks.
  void syncProgressDialogRequested(QObject* dialogState);
  // The view opens the loader `id` showing `text`, closes it on loaderCloseRequested(id) and
  // calls loaderClosed(id) once it has closed.
  void loaderDialogRequested(int id, const QString& text);
  void loaderCloseRequested(int id);
  void uiServicesChanged();

 private:
  friend class WindowSyncDialogHost;

  KeltrinAppState() = default;
  bool showsDialogs() const;
  // The root's view went: a confirmation still asked is declined, the check dialogs' states go.
  void dialogsViewGone();
  void openSyncProgressDialog(SyncProgressDialogState* state);
  std::function<void()> openLoaderDialog(const QString& text, std::function<void()> onClosed);

  QCoro::Task<void> decide(quint64 generation);
  void showFirstRoute(const QString& decided);
  void followLanguage();

  quint64 generation_ = 0;
  bool deciding_ = false;
  bool startupFailed_ = false;
  bool alreadyRunning_ = false;
  bool following_ = false;
  QString decidedRoute_;
  ToastHost toastHost_;
  QPointer<QmlUiServices> uiServices_;
  Decision decision_;
  QMetaObject::Connection languageConnection_;
  QPointer<QObject> dialogsView_;
  QMetaObject::Connection dialogsViewGone_;
  // The certificate confirmations waiting for the operator's answer.
  QList<std::shared_ptr<QPromise<bool>>> certificateAnswers_;
  int nextLoaderId_ = 1;
  // What to call when each open loader has closed.
  QHash<int, std::function<void()>> openLoaders_;
};

}  // namespace ktr
