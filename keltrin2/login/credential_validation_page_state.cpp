#include "keltrin2/login/credential_validation_page_state.h"

#include <QLoggingCategory>

#include <exception>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/password_validator.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/reader_enrollment.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcLogin)

namespace {

// The reader's identity towards its server: its GUID, its stored reader id (-1 when none) and its
// name in the local readers table (empty when the reader is not there).
struct SignedInReader {
  QString guid;
  QString name;
};

SignedInReader lookUpReader() {
  DeviceHelper& device = DeviceHelper::instance();
  if (!device.isLoaded()) {
    try {
      device.load();
    } catch (...) {
      ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("platform"),
                                              s("The device identity could not be read"));
    }
  }
  const bool hasReaderId = PreferenceHelper::instance().contains(QString(server_keys::kDeviceId));
  const qint64 readerId = hasReaderId ? ServerDetails::instance().getReaderId() : -1;
  return {device.guid(), database_helper::findReaderByID(readerId)};
}

}  // namespace

CredentialValidationPageState::CredentialValidationPageState(QObject* parent) : PageState(Mode::settings, parent) {}

CredentialValidationPageState::~CredentialValidationPageState() = default;

void CredentialValidationPageState::componentComplete() {
  initState();
  Model::instance().currentMode = Mode::settings;
}

void CredentialValidationPageState::togglePasswordHidden() {
  passwordHidden_ = !passwordHidden_;
  Q_EMIT passwordHiddenChanged();
}

QString CredentialValidationPageState::submitKey() const { return validating_ ? s("validating") : s("submit"); }

void CredentialValidationPageState::submit(const QString& login, const QString& password) {
  if (validating_) return;
  if (login.isEmpty()) {
    ToastHelper::showToast(AppLocalizations::translate("login_is_empty_please_fill"));
    return;
  }
  if (password.isEmpty()) {
    ToastHelper::showToast(AppLocalizations::translate("password_is_empty_please_fill"));
    return;
  }
  // From here on a second press is ignored, the look-ups included.
  setValidating(true);
  detach(connectDevice(QPointer<CredentialValidationPageState>(this), login, password));
}

QCoro::Task<void> CredentialValidationPageState::connectDevice(QPointer<CredentialValidationPageState> self,
                                                               QString login, QString password) {
  const SignedInReader reader = lookUpReader();
  DeviceCredentials credentials = DeviceCredentials::basic(reader.guid, login, password, reader.name);
  credentials.isMdmDevice = false;
  password.clear();
  DeviceSetup& setup = DeviceSetup::instance();
  setup.buildPostData(credentials, false);
  // A reader that starts on this screen has linked to nothing yet, so the certificate its operator
  // trusted for the server is not in force: over HTTPS the enrolment would fail as if the server
  // could not be reached.
  CertPinningHelper::applyOverrideForBaseUrl(ServerDetails::instance().getServerUrl());
  SetupProgressDialog progress;
  progress.show = [self](const QString& text) {
    // The enrolment's one loader text, in the operator's language as the setup screen's loader.
    if (!self) return;
    const bool connecting = text == QLatin1String(DeviceSetup::kConnecting);
    self->setProgressText(connecting ? AppLocalizations::translate("connecting") : text);
  };
  progress.close = [self] {
    if (self) self->setProgressText(QString());
  };
  QCoro::Task<DeviceSetupResult> connecting = setup.connectDevice(progress, true);
  const DeviceSetupResult result = co_await std::move(connecting);
  if (self) self->setProgressText(QString());

  if (result.success) {
    qCInfo(lcLogin).noquote() << "The server accepted the reader's enrolment again";
    QCoro::Task<bool> clearing = ServerDetails::instance().setCredentialReAuth(false);
    co_await std::move(clearing);
    QCoro::Task<void> loading = navigation::updateReaderProfileAndLoadPage();
    co_await std::move(loading);
    // The refusal stopped the stream as well as the checks (and a reader started on this screen
    // never began either): the whole link starts as after setup, the stream with the program's
    // listener and then the checks. A stream that runs by now stays the only one.
    detach(navigation::startServerLink());
    co_return;
  }
  ToastHelper::showToast(LocaleHelper::localizedSyncMessage(result.message));
  if (!self) co_return;
  Q_EMIT self->refused();
  if (self->isMounted()) self->setValidating(false);
}

void CredentialValidationPageState::back() { detach(backToSettings()); }

QCoro::Task<void> CredentialValidationPageState::backToSettings() {
  const QPointer<CredentialValidationPageState> self(this);
  if (!ServerDetails::instance().isCredentialReAuth()) {
    // The arrow's own handler runs now: the page goes once it has returned.
    navigateWhenReturned([] { Navigator::instance().pop(); });
    co_return;
  }
  QCoro::Task<bool> asking = PasswordValidator::validatePassword(PasswordValidationType::SETTINGS);
  const bool given = co_await std::move(asking);
  if (!given || !self || !self->isMounted()) co_return;
  // Without a password to ask the answer comes at once, still inside the arrow's handler.
  self->navigateWhenReturned([] { Navigator::instance().resetTo(routes::kSettings); });
}

void CredentialValidationPageState::setValidating(bool validating) {
  if (validating == validating_) return;
  validating_ = validating;
  Q_EMIT validatingChanged();
}

void CredentialValidationPageState::setProgressText(const QString& text) {
  if (text == progressText_) return;
  progressText_ = text;
  Q_EMIT progressTextChanged();
}

}  // namespace ktr
