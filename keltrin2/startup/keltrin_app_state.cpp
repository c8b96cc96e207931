#include "keltrin2/startup/keltrin_app_state.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <utility>

#include "keltrin2/base/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/language_provider.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/services/ble_data_service.h"
#include "ktr_server_sync/server/check_server_dialog_state.h"
#include "ktr_server_sync/sync/sync_progress_dialog_state.h"
#include "ktr_server_sync/sync/sync_tables.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace {

// The language's table for every text, and its locale for the toolkit's own elements (dialogs
// in the window's overlay mirror by it) and for dates and numbers.
void applyLanguage(const QString& languageCode) {
  AppLocalizations& localizations = AppLocalizations::instance();
  if (!localizations.load(languageCode)) {
    qCWarning(lcStartup).noquote() << "Staying with the language" << localizations.languageCode();
  }
  QLocale::setDefault(QLocale(localizations.languageCode()));
}

// The synchronisation names its loader's text in English; the operator reads it in the
// window's language.
QString loaderText(const QString& text) {
  return text == QLatin1String("Connecting...") ? AppLocalizations::translate("connecting") : text;
}

}  // namespace

// The window's overlay as the synchronisation sees it, for one screen or for the window.
class WindowSyncDialogHost final : public SyncDialogHost {
 public:
  WindowSyncDialogHost(KeltrinAppState& root, QObject* screen)
      : root_(root), screen_(screen), forScreen_(screen != nullptr) {}

  bool isMounted() const override { return root_.showsSyncDialogs() && (!forScreen_ || screen_); }
  void openProgressDialog(SyncProgressDialogState* state) override { root_.openSyncProgressDialog(state); }
  std::function<void()> openLoaderDialog(const QString& text, std::function<void()> onClosed) override {
    return root_.openLoaderDialog(text, std::move(onClosed));
  }

 private:
  KeltrinAppState& root_;
  QPointer<QObject> screen_;
  bool forScreen_;
};

KeltrinAppState& KeltrinAppState::instance() {
  static KeltrinAppState* state = new KeltrinAppState();  // lives as long as the process
  return *state;
}

void KeltrinAppState::start() {
  followLanguage();
  applyLanguage(LanguageProvider::instance().locale());
  build();
}

void KeltrinAppState::followLanguage() {
  if (following_) return;
  following_ = true;
  languageConnection_ = connect(&LanguageProvider::instance(), &LanguageProvider::localeChanged, this, [this] {
    applyLanguage(LanguageProvider::instance().locale());
    build();
  });
}

void KeltrinAppState::build() {
  // After the shell's next frame, as the badge-reader link would start.
  QTimer::singleShot(0, this, [] { BleDataService::initialize(); });
  const quint64 generation = ++generation_;
  deciding_ = true;
  decidedRoute_.clear();
  Navigator::instance().clear();
  Q_EMIT changed();
  detach(decide(generation));
}

QCoro::Task<void> KeltrinAppState::decide(quint64 generation) {
  QCoro::Task<QString> decision = decision_ ? decision_() : RouteManager::determineInitialRouteName();
  QString route;
  try {
    route = co_await std::move(decision);
  } catch (...) {
    // The decision ended with an error: reported as escaping, and the shell opens no route.
    reportUncaughtError(std::current_exception());
    route = QStringLiteral("/");
  }
  // A newer build decides for itself.
  if (generation != generation_) co_return;
  showFirstRoute(route);
}

void KeltrinAppState::showFirstRoute(const QString& decided) {
  const QString route = RouteManager::routeForDecidedName(decided);
  if (route != decided) {
    qCInfo(lcStartup).noquote() << "The decided route" << decided << "has no page; opening" << route;
  }
  deciding_ = false;
  decidedRoute_ = route;
  Navigator::instance().resetTo(route);
  Q_EMIT changed();
}

void KeltrinAppState::showStartupFailure() {
  // The operator reads the notice in the language chosen last, when the preferences got that far.
  applyLanguage(LanguageProvider::instance().locale());
  ++generation_;
  deciding_ = false;
  startupFailed_ = true;
  decidedRoute_.clear();
  Navigator::instance().clear();
  Q_EMIT changed();
}

void KeltrinAppState::showToast(const QString& key) {
  const QString text = AppLocalizations::translate(key);
  if (toastHost_) {
    toastHost_(text);
  } else {
    qCInfo(lcStartup).noquote() << "Toast:" << text;
  }
}

void KeltrinAppState::setToastHost(ToastHost host) { toastHost_ = std::move(host); }

void KeltrinAppState::setUiServices(QmlUiServices* services) {
  if (uiServices_ == services) return;
  uiServices_ = services;
  Q_EMIT uiServicesChanged();
}

QCoro::Task<bool> KeltrinAppState::confirmCertificate(CertConfirmationTexts texts) {
  if (!isSignalConnected(QMetaMethod::fromSignal(&KeltrinAppState::certificateConfirmationRequested))) {
    qCWarning(lcStartup).noquote() << "No screen to ask whether to trust the certificate; it is not trusted";
    co_return false;
  }
  Q_EMIT certificateConfirmationRequested(texts.title, texts.body, texts.cancelLabel, texts.acceptLabel);
  const bool accepted = co_await qCoro(this, &KeltrinAppState::certificateAnswered);
  co_return accepted;
}

void KeltrinAppState::answerCertificate(bool accepted) { Q_EMIT certificateAnswered(accepted); }

void KeltrinAppState::checkServerWithDialog() {
  auto* dialogState = new CheckServerDialogState(this);
  dialogState->start();
  if (!isSignalConnected(QMetaMethod::fromSignal(&KeltrinAppState::checkServerDialogRequested))) {
    qCWarning(lcStartup).noquote() << "No screen to show the server check on";
    dialogState->deleteLater();
    return;
  }
  Q_EMIT checkServerDialogRequested(dialogState);
}

void KeltrinAppState::releaseDialogState(QObject* dialogState) {
  if (dialogState && dialogState->parent() == this) dialogState->deleteLater();
}

std::shared_ptr<SyncDialogHost> KeltrinAppState::syncDialogHost(QObject* screen) {
  return std::make_shared<WindowSyncDialogHost>(*this, screen);
}

void KeltrinAppState::showSyncDialogsIn(QObject* view) { syncDialogsView_ = view; }

// Asked of the view itself rather than of the signal's connections: once QML has listened to a
// signal, the signal counts as connected for good, even after the root has gone.
bool KeltrinAppState::showsSyncDialogs() const { return !syncDialogsView_.isNull(); }

void KeltrinAppState::openSyncProgressDialog(SyncProgressDialogState* state) {
  if (!showsSyncDialogs()) {
    qCWarning(lcStartup).noquote() << "No window to show the synchronisation's progress on; it runs unseen";
    state->start();
    return;
  }
  // The synchronisation deletes the state once the dialog has closed; the view must not.
  QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
  Q_EMIT syncProgressDialogRequested(state);
}

std::function<void()> KeltrinAppState::openLoaderDialog(const QString& text, std::function<void()> onClosed) {
  if (!showsSyncDialogs()) {
    qCInfo(lcStartup).noquote() << "No window to show the loader on";
    return onClosed;
  }
  const int id = nextLoaderId_++;
  openLoaders_.insert(id, std::move(onClosed));
  Q_EMIT loaderDialogRequested(id, loaderText(text));
  return [this, id] {
    if (openLoaders_.contains(id)) Q_EMIT loaderCloseRequested(id);
  };
}

void KeltrinAppState::loaderClosed(int id) {
  const std::function<void()> closed = openLoaders_.take(id);
  if (closed) closed();
}

void KeltrinAppState::setDecision(Decision decision) { decision_ = std::move(decision); }

void KeltrinAppState::reset() {
  ++generation_;
  deciding_ = false;
  startupFailed_ = false;
  decidedRoute_.clear();
  toastHost_ = {};
  setUiServices(nullptr);
  decision_ = {};
  if (following_) disconnect(languageConnection_);
  following_ = false;
  syncDialogsView_ = nullptr;
  openLoaders_.clear();
}

}  // namespace ktr
