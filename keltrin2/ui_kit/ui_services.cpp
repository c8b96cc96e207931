/*
 * Passes dialogs and messages to the installed services, or to a fallback that answers without an
 * operator. The shared alert dialog sits on top: building stores content and actions, showing
 * awaits the services' answer and then runs the matching action. The installed pointer and the
 * dialog are process-wide and unlocked.
 */
#include "keltrin2/ui_kit/ui_services.h"

#include <QLoggingCategory>

#include "keltrin2/localization/app_localizations.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcUiServices, "keltrin.app.ui")

namespace {

// Before the window is up (or in a tool without one): nobody can answer.
class NoUiServices : public UiServices {
 public:
  QCoro::Task<DialogChoice> showDialog(AlertDialogContent content, bool) override {
    qCInfo(lcUiServices).noquote() << "No window for the dialog" << content.title;
    co_return DialogChoice::dismissed;
  }
  // Callers see the same answer as for a cancelled question.
  QCoro::Task<bool> askPassword(PasswordRequest) override { co_return false; }
  QCoro::Task<std::optional<QString>> askText(TextRequest) override { co_return std::nullopt; }
  void showToast(const QString& text) override { qCInfo(lcUiServices).noquote() << "Toast:" << text; }
  void showSnackBar(const QString& text) override { qCInfo(lcUiServices).noquote() << "Snack bar:" << text; }
};

// A function-local static exists from its first use, so installing works even during static
// initialisation.
std::shared_ptr<UiServices>& installedServices() {
  static std::shared_ptr<UiServices> services;
  return services;
}

}  // namespace

UiServices& UiServices::none() {
  static NoUiServices none;
  return none;
}

// The reference does not own the services: a later install may destroy them, whereas a copy from
// shared() keeps them alive.
UiServices& UiServices::current() { return installedServices() ? *installedServices() : none(); }

std::shared_ptr<UiServices> UiServices::shared() { return installedServices(); }

// Installing null brings back the fallback.
void UiServices::install(std::shared_ptr<UiServices> services) { installedServices() = std::move(services); }

CustomAlertDialog& CustomAlertDialog::instance() {
  static CustomAlertDialog dialog;
  return dialog;
}

// Both actions are replaced each time, so leaving out the negative one clears that of the previous
// dialog.
CustomAlertDialog& CustomAlertDialog::buildDialog(const QString& title, const QString& message,
                                                  const QString& textPositive, std::function<void()> onPositiveButtonClick,
                                                  const QString& textNegative,
                                                  std::function<void()> onNegativeButtonClick) {
  content_ = {title, message, textPositive, textNegative};
  onPositive_ = std::move(onPositiveButtonClick);
  onNegative_ = std::move(onNegativeButtonClick);
  return *this;
}

QCoro::Task<DialogChoice> CustomAlertDialog::showAlertDialog(bool dismissible) {
  // Everything the dialog needs is copied before it shows: the instance may be rebuilt while
  // the operator reads it.
  const std::function<void()> onPositive = onPositive_;
  const std::function<void()> onNegative = onNegative_;
  QCoro::Task<DialogChoice> shown = UiServices::current().showDialog(content_, dismissible);
  const DialogChoice choice = co_await std::move(shown);
  // Calling an empty std::function throws, hence the test for buttons without an action. A
  // dismissed dialog runs neither, and an action finishes before the awaiting caller gets the
  // choice.
  if (choice == DialogChoice::positive && onPositive) onPositive();
  if (choice == DialogChoice::negative && onNegative) onNegative();
  co_return choice;
}

// QCoro tasks start running at the call, so the strings taken by reference are copied by
// buildDialog before anything suspends. "Cancel" yields negative and a tap outside dismissed, but
// no action is stored for either.
QCoro::Task<DialogChoice> CustomAlertDialog::showConfirmationDialog(const QString& title, const QString& message,
                                                                    std::function<void()> onConfirm,
                                                                    const QString& textPositive) {
  buildDialog(title, message, textPositive.isEmpty() ? AppLocalizations::translate("ok") : textPositive,
              std::move(onConfirm), AppLocalizations::translate("cancel"));
  QCoro::Task<DialogChoice> shown = showAlertDialog(true);
  co_return co_await std::move(shown);
}

}  // namespace ktr
