/*
 * Takes a visitor from form fields to a stored record, a decided first passage and the result
 * screen. start() fills the form from the route's data and the local lists, and reads keep
 * changing the same fields through applyDocument() or setBadgeNo(). submit() locks the form,
 * checks it and may ask about an expired document; performSubmission() then copies the form,
 * stores it, validates the badge and queues the activity. The coroutines can outlive the page, so
 * the work after an await looks at a QPointer before it touches the form or navigates.
 */
#include "keltrin2/mode/visitor/visitor_enroll_page_state.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <exception>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/enrollment/enrollment_utils.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcVisitor)

namespace {

QVariantMap fieldsToVariantMap(const QMap<QString, QString>& fields) {
  QVariantMap map;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) map.insert(it.key(), it.value());
  return map;
}

}  // namespace

VisitorEnrollPageState::VisitorEnrollPageState(QObject* parent) : PersonFormState(Mode::entry, parent) {}

// Takes the form off the visitor key, which would otherwise still point at a destroyed page.
VisitorEnrollPageState::~VisitorEnrollPageState() { OpenForms::visitorEnrollPageKey().detach(this); }

BadgeScanHandlingMode VisitorEnrollPageState::badgeScanHandlingMode() const {
  qCDebug(lcVisitor).noquote() << "VisitorEnrollPage: Getting badgeScanHandlingMode -> handleInChild";
  return BadgeScanHandlingMode::handleInChild;
}

void VisitorEnrollPageState::start() {
  // A second call, say an explicit one after componentComplete(), would add a second listener and
  // overwrite the operator's input with initialData_.
  if (isMounted()) return;
  initState();
  // The route argument is the direction the visitor passes in; entry without one.
  const QVariant argument = Navigator::instance().currentArgument();
  // Only an argument that holds exactly a Mode counts; a missing one or one of another type, such
  // as a string, falls back to entry without a conversion being tried.
  setMode(argument.metaType() == QMetaType::fromType<Mode>() ? argument.value<Mode>() : Mode::entry);
  Model::instance().currentMode = Mode::visitor;
  OpenForms::visitorEnrollPageKey().attach(this, this);
  if (!initialData_.isEmpty()) {
    applyDocument(initialData_);
    // Once the page is up: the badge is what the operator adds to a document's fields.
    QTimer::singleShot(0, this, [this] { Q_EMIT focusBadgeRequested(); });
  }
  // Opened before the first synchronisation, the lists are empty and nobody could be registered:
  // they follow their tables, and a choice the new lists still hold stays.
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    if (!TablesUpdatedStream::includes(results, QLatin1String("companies")) &&
        !TablesUpdatedStream::includes(results, QLatin1String("groups"))) {
      return;
    }
    // The ids are kept first because loadDataFromDatabase() sets both choices to the first
    // entries; a second company chosen before the update would otherwise jump back to the first.
    const QString companyId = company_.id;
    const QString accessGroupId = accessGroup_.id;
    loadDataFromDatabase();
    company_ = itemWithId(companies_, companyId);
    accessGroup_ = itemWithId(accessGroups_, accessGroupId);
    Q_EMIT formChanged();
  });
  loadDataFromDatabase();
}

QString VisitorEnrollPageState::title() const { return AppLocalizations::translate("entry_exit_mode"); }

void VisitorEnrollPageState::loadDataFromDatabase() {
  companies_ = database_helper::getCompanies();
  accessGroups_ = database_helper::getAccessGroups();
  // A filled list preselects its first entry; an empty one leaves the choice as it was, which the
  // update listener then settles through itemWithId().
  if (!companies_.isEmpty()) company_ = companies_.first();
  if (!accessGroups_.isEmpty()) accessGroup_ = accessGroups_.first();
  Q_EMIT listsChanged();
  Q_EMIT formChanged();
}

// Overwrites the name, licence and address fields together: a key the document lacks clears its
// field, so nothing of an earlier document mixes with the new one. Company, group and photo stay.
// The badge changes only when the document yields one: state "TX" with number "123" gives "TX123",
// and valid badgeData, trimmed, then takes precedence over it.
void VisitorEnrollPageState::applyDocument(const QVariantMap& fields) {
  const auto text = [&fields](const char* key) { return fields.value(s(key)).toString(); };
  firstName_ = text("firstName");
  lastName_ = text("lastName");
  licenseNumber_ = text("licenseNumber");
  address1_ = text("address1");
  address2_ = text("address2");
  city_ = text("city");
  state_ = text("state");
  zip_ = text("zip");
  // The badge a document stands for: its issuing state and its number.
  if (!state_.isEmpty() && !licenseNumber_.isEmpty()) badgeNo_ = state_ + licenseNumber_;
  // A camera read that opened the form brings its badge.
  if (const QString read = text("badgeData"); StringExtension::hasValidBadgeData(read)) badgeNo_ = read.trimmed();
  // Unlike the texts above, an expiry missing from the document keeps the date already in the
  // form.
  if (fields.contains(s("expirationDate"))) tryParseExpirationDate(text("expirationDate"));
  Q_EMIT formChanged();
}

// --- Reads --------------------------------------------------------------------------------------

void VisitorEnrollPageState::onBadgeScan(const BadgeScanData& read) { detach(takeBadgeScan(read)); }

// Takes the read by value, so the coroutine keeps its own copy while it waits for the parser.
// Fields that came with the read win over parsing, and parsing wins over the plain badge.
QCoro::Task<void> VisitorEnrollPageState::takeBadgeScan(BadgeScanData read) {
  const QPointer<VisitorEnrollPageState> self(this);
  // A credential, or a document's number: its kind and length only.
  qCInfo(lcVisitor).noquote() << s("VisitorEnrollPage: onBadgeScan called with %1 data of %2 characters")
                                     .arg(read.badgeType)
                                     .arg(read.badgeData.size());
  if (read.extraData && (read.extraData->contains(s("licenseNumber")) || read.extraData->contains(s("firstName")))) {
    applyDocument(fieldsToVariantMap(*read.extraData));
    Q_EMIT focusBadgeRequested();
    co_return;
  }
  const QString trimmed = read.badgeData.trimmed();
  const auto& parse = PageHooks::instance().parseIdentityDocument;
  if ((trimmed.startsWith(u'@') || trimmed.startsWith(u'%')) && parse) {
    QCoro::Task<IdentityDocumentParse> parsing = parse(trimmed);
    const IdentityDocumentParse parsed = co_await std::move(parsing);
    if (!self || !isMounted()) co_return;
    if (parsed.document) {
      applyDocument(fieldsToVariantMap(parsed.document->fields));
      // The parser's own badge number replaces the one applyDocument() put together from state and
      // licence, hence the second formChanged().
      badgeNo_ = parsed.document->badgeNumber;
      Q_EMIT formChanged();
      Q_EMIT focusBadgeRequested();
      co_return;
    }
  }
  // A plain read, or licence text no parser takes: only the badge changes.
  setBadgeNo(enrollment_utils::getBadgeNumberFromBadgeData(read, false));
  Q_EMIT focusBadgeRequested();
}

// --- Photo --------------------------------------------------------------------------------------

void VisitorEnrollPageState::takePicture() { detach(pickImage()); }
void VisitorEnrollPageState::cropPicture() { detach(recrop()); }

QCoro::Task<void> VisitorEnrollPageState::pickImage() {
  return pickPicture(photo_, AppLocalizations::translate("crop_user_image"));
}

QCoro::Task<void> VisitorEnrollPageState::recrop() {
  return recropPicture(photo_, AppLocalizations::translate("crop_user_image"));
}

// --- Submission ---------------------------------------------------------------------------------

void VisitorEnrollPageState::submitVisitor() { detach(submit()); }

QCoro::Task<void> VisitorEnrollPageState::submit() {
  // Comes before the guard below is set up: a second tap that ended after it would unlock the form
  // of the submission still running.
  if (submitting() || !isMounted()) co_return;
  const QPointer<VisitorEnrollPageState> self(this);
  setSubmitting(true);
  // Unlocks on every way out, the early co_return ones and exceptions included, and through the
  // QPointer because the page can be gone by then.
  const auto unlock = qScopeGuard([self] {
    if (self) self->setSubmitting(false);
  });
  Q_EMIT focusReleased();

  // In this order; the names as typed, the badge without the blanks around it.
  if (firstName_.isEmpty()) co_return ToastHelper::showToast(AppLocalizations::translate("please_enter_first_name"));
  if (lastName_.isEmpty()) co_return ToastHelper::showToast(AppLocalizations::translate("please_enter_last_name"));
  // Trimmed before both tests: blanks alone count as empty, and the lookup compares the same text
  // that performSubmission() stores, so " 12 " is looked up as "12".
  const QString badge = badgeNo_.trimmed();
  if (badge.isEmpty()) co_return ToastHelper::showToast(AppLocalizations::translate("please_enter_badge_number"));
  try {
    if (database_helper::checkBadgeExits(badge))
      co_return ToastHelper::showToast(AppLocalizations::translate("badge_already_exists"));
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("The visitor's badge could not be checked"));
    co_return;
  }

  // Strictly earlier than today: a document that expires today passes without a question, one that
  // expired yesterday asks. Without a date there is no question.
  if (expirationDate_ && *expirationDate_ < Clock::now().date()) {
    const QString message = AppLocalizations::translate("license_expired_for") + firstName_ + u' ' + lastName_ + u'\n' +
                            AppLocalizations::translate("expired_on") + expirationDateText() + s("\n\n") +
                            AppLocalizations::translate("proceed_with_enrollment");
    QCoro::Task<DialogChoice> asking =
        UiServices::current().showDialog({AppLocalizations::translate("warning"), message,
                                          AppLocalizations::translate("yes"), AppLocalizations::translate("no")},
                                         true);
    const DialogChoice choice = co_await std::move(asking);
    // Any answer but yes, and a page closed while the dialog was open, end here with nothing
    // stored.
    if (!self || !isMounted() || choice != DialogChoice::positive) co_return;
  }
  QCoro::Task<void> submitting = performSubmission();
  co_await std::move(submitting);
}

// Fills a passage by hand in the place of the validation's result, with both statuses set to
// denied so that the text and the status name sent to the server agree.
UserActivityObject VisitorEnrollPageState::undecidedPassage(const VisitorModel& model, Mode direction,
                                                            qint64 userId) const {
  UserActivityObject passage;
  passage.mode = direction;
  passage.userId = userId;
  passage.firstName = model.firstName;
  passage.lastName = model.lastName;
  passage.badgeNo = model.badgeNo;
  passage.rawBadgeData = model.badgeNo;
  passage.bSearched = true;
  passage.bAccessAllowed = false;
  passage.accessStatus = AccessStatus::accessDenied;
  passage.validationStatus = ValidationStatus::ACCESS_DENIED;
  passage.userName = validation_utils::getUserName(&passage, readerProfile());
  return passage;
}

// Copies the form into the model before the first await, so input or a closed page during
// validation changes nothing of what is stored and sent. The order matters: the visitor is stored
// first, since the validation gets the new user's id, and sent after it, since the activity
// carries the outcome.
QCoro::Task<void> VisitorEnrollPageState::performSubmission() {
  const QPointer<VisitorEnrollPageState> self(this);
  VisitorModel model;
  model.firstName = firstName_.trimmed();
  model.lastName = lastName_.trimmed();
  model.badgeNo = badgeNo_.trimmed();
  model.companyName = newCompany_.trimmed();
  model.companyId = company_.id;
  model.licenceNumber = licenseNumber_.trimmed();
  model.licenceIssuedBy = state_.trimmed();
  model.groupId = accessGroup_.id;
  model.expirationDate = visitor_utils::getFormattedDate(expirationDate_);
  // Taken whether they are shown or not: a document may have filled them.
  model.address1 = address1_.trimmed();
  model.address2 = address2_.trimmed();
  model.state = state_.trimmed();
  model.city = city_.trimmed();
  model.zip = zip_.trimmed();
  if (photo_.file()) model.image = enrollment_utils::getImageBytes(*photo_.file());
  const Mode direction = mode();

  qint64 userId = 0;
  try {
    userId = visitor_utils::addVisitorUserToDatabase(model, photo_.file());
  } catch (...) {
    // Nothing was stored; the form keeps what was typed for another try.
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("The visitor could not be stored"));
    co_return;
  }
  // An insert can also fail without an exception, by giving an id below 1; then no validation runs
  // and nothing is sent.
  if (userId < 1) {
    ToastHelper::showToast(AppLocalizations::translate("error_in_adding_visitor"));
    co_return;
  }

  // The passage is decided like any other, but recorded once: by the visitor's activity.
  std::optional<UserActivityObject> result;
  bool decided = true;
  try {
    EntryExitValidation validation(direction, /*shouldEnqueueServerRequest=*/false);
    QCoro::Task<std::optional<UserActivityObject>> validating = validation.validateBadge(
        model.badgeNo, userId,
        {.bSearched = true,
         .idExpirationDate =
             model.expirationDate.isEmpty() ? std::nullopt : std::optional<QString>(model.expirationDate)});
    // A missing result is kept as it is: visitorStatusText() then words it as a grant, and the
    // status name goes out empty.
    result = co_await std::move(validating);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("validation"),
                                            s("The visitor's first passage could not be decided"));
    // The visitor is stored all the same: the server hears of them too, with a passage that was
    // not let through, and the operator learns why.
    decided = false;
    result = undecidedPassage(model, direction, userId);
  }
  // The visitor is stored: the server hears of them even when the page went.
  visitor_utils::sentEnrolledVisitorToServer(model, direction, userId, result);
  if (!decided) UiServices::current().showLongToast(AppLocalizations::translate("visitor_passage_not_decided"));
  // Only showing the result depends on the page; once it has closed, replace() would act on some
  // other screen.
  if (!self || !isMounted()) co_return;
  ValidationScreenArguments arguments;
  arguments.mode = direction;
  arguments.userActivityObject = result;
  Navigator::instance().replace(ScreenRequest{s("UserValidationPage"), {}, QVariant::fromValue(arguments)});
}

}  // namespace ktr
