#include "keltrin2/startup/keltrin_app_state.h"

#include <QCoreApplication>
#include <QFuture>
#include <QLocale>
#include <QLoggingCategory>
#include <QPromise>
#include <QQmlEngine>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/language_fonts.h"
#include "keltrin2/localization/language_provider.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/services/ble_data_service.h"
#include "ktr_server_sync/server/check_server_dialog_state.h"
#include "ktr_server_sync/sync/sync_progress_dialog_state.h"
#include "ktr_server_sync/sync/sync_tables.h"
#include "vane/engine.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace {

// The language's table for every text, its locale for the toolkit's own elements (dialogs in
// the window's overlay mirror by it) and for dates and numbers, and its faces for the plain texts
// the pages make (the window's controls follow Tr.faces).
void applyLanguage(const QString& languageCode) {
  AppLocalizations& localizations = AppLocalizations::instance();
  if (!localizations.load(languageCode)) {
    qCWarning(lcStartup).noquote() << "Staying with the language" << localizations.languageCode();
  }
  QLocale::setDefault(QLocale(localizations.languageCode()));
  useLanguageFonts(localizations.languageCode());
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

  bool isMounted() const override { return root_.showsDialogs() && (!forScreen_ || screen_); }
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

void KeltrinAppState::showAlreadyRunning(const QString& languageCode) {
  alreadyRunning_ = true;
  applyLanguage(languageCode.isEmpty() ? LanguageProvider::instance().locale() : languageCode);
  ++generation_;
  deciding_ = false;
  startupFailed_ = true;
  decidedRoute_.clear();
  Navigator::instance().clear();
  Q_EMIT changed();
}

void KeltrinAppState::quit() { QCoreApplication::exit(vane::exitStatus().value_or(0)); }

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

void KeltrinAppState::showDialogsIn(QObject* view) {
  if (dialogsView_ == view) return;
  disconnect(dialogsViewGone_);
  dialogsView_ = view;
  if (view) dialogsViewGone_ = connect(view, &QObject::destroyed, this, &KeltrinAppState::dialogsViewGone);
}

bool KeltrinAppState::showsDialogs() const { return !dialogsView_.isNull(); }

void KeltrinAppState::dialogsViewGone() {
  if (!certificateAnswers_.isEmpty()) {
    qCWarning(lcStartup).noquote() << "The window went while asking whether to trust the certificate; it is not trusted";
    answerCertificate(false);
  }
  for (CheckServerDialogState* state : findChildren<CheckServerDialogState*>(Qt::FindDirectChildrenOnly)) {
    state->deleteLater();
  }
}

QCoro::Task<bool> KeltrinAppState::confirmCertificate(CertConfirmationTexts texts) {
  if (!showsDialogs()) {
    qCWarning(lcStartup).noquote() << "No screen to ask whether to trust the certificate; it is not trusted";
    co_return false;
  }
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> answer = promise->future();
  certificateAnswers_.append(std::move(promise));
  Q_EMIT certificateConfirmationRequested(texts.title, texts.body, texts.cancelLabel, texts.acceptLabel);
  const bool accepted = co_await answer;
  co_return accepted;
}

void KeltrinAppState::answerCertificate(bool accepted) {
  // One answer for every confirmation waiting; a second answer finds none left.
  const QList<std::shared_ptr<QPromise<bool>>> waiting = std::exchange(certificateAnswers_, {});
  for (const auto& promise : waiting) {
    promise->addResult(accepted);
    promise->finish();
  }
}

void KeltrinAppState::checkServerWithDialog() {
  // The check only serves its dialog: without a window there is nothing to run it for.
  if (!showsDialogs()) {
    qCWarning(lcStartup).noquote() << "No screen to show the server check on";
    return;
  }
  auto* dialogState = new CheckServerDialogState(LocaleHelper::checkServerDialogTexts(), this);
  dialogState->start();
  Q_EMIT checkServerDialogRequested(dialogState);
}

void KeltrinAppState::releaseDialogState(QObject* dialogState) {
  if (dialogState && dialogState->parent() == this) dialogState->deleteLater();
}

std::shared_ptr<SyncDialogHost> KeltrinAppState::syncDialogHost(QObject* screen) {
  return std::make_shared<WindowSyncDialogHost>(*this, screen);
}

void KeltrinAppState::openSyncProgressDialog(SyncProgressDialogState* state) {
  if (!showsDialogs()) {
    qCWarning(lcStartup).noquote() << "No window to show the synchronisation's progress on; it runs unseen";
    state->start();
    return;
  }
  // The synchronisation deletes the state once the dialog has closed; the view must not.
  QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
  Q_EMIT syncProgressDialogRequested(state);
}

std::function<void()> KeltrinAppState::openLoaderDialog(const QString& text, std::function<void()> onClosed) {
  if (!showsDialogs()) {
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
  alreadyRunning_ = false;
  decidedRoute_.clear();
  toastHost_ = {};
  setUiServices(nullptr);
  decision_ = {};
  if (following_) disconnect(languageConnection_);
  following_ = false;
  showDialogsIn(nullptr);
  answerCertificate(false);
  openLoaders_.clear();
}

}  // namespace ktr
