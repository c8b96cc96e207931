/*
 * Runs the enrolment form from opening to a stored user. Starting it registers the form for flows
 * outside the page, subscribes to queue and table changes, and loads the lists with the choices
 * and badge number of the last enrolment. Badge and licence reads then fill the fields. A
 * submission checks them, writes the local rows, queues the activity for the server, saves the
 * choices and empties the form with the badge number counted up. The page can close during a wait,
 * so the coroutines that use the form afterwards hold a QPointer and test it first.
 */
#include "keltrin2/mode/enrollment/enrollment_page_state.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/server_status.h"

namespace ktr {

namespace {

// These texts are the keys of stored preferences: after renaming one, the value saved under the
// old name is no longer found.
const QString kLastCompanyId = QStringLiteral("last_company_id");
const QString kLastRoleId = QStringLiteral("last_role_id");
const QString kLastAccessGroupId = QStringLiteral("last_access_group_id");
const QString kLastBadgeNumber = QStringLiteral("last_badge_number");
// Must stay the same pattern that addEnrollUserToDatabase() parses the expiry with, or the user's
// row loses its end date.
const QString kDateFormat = QStringLiteral("MM/dd/yyyy");

// A choice's id names a row only as a whole number of 0 or more.
bool isChosen(const QString& id) {
  bool number = false;
  const qint64 value = id.toLongLong(&number);
  // "-1", the id of the "select" entries, parses but is below 0, and an empty id does not parse at
  // all; both count as not chosen.
  return number && value >= 0;
}

// A cheap test on the first character that is not white space. It decides whether the document
// parser is asked; a text that yields no document is still used as an ordinary badge read.
bool isDriverLicenseRead(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.startsWith(u'@') || trimmed.startsWith(u'%');
}

// The form's fields from a parsed licence, as the form takes them.
QMap<QString, QString> licenceFields(const IdentityDocument& document) {
  QMap<QString, QString> fields;
  for (const char* key :
       {"firstName", "lastName", "licenseNumber", "expirationDate", "address1", "address2", "city", "state", "zip"}) {
    // A key the document lacks is inserted with an empty value, so putBadgeData() finds it and
    // empties that field instead of leaving the previous person's text there.
    fields.insert(s(key), document.fields.value(s(key)));
  }
  return fields;
}

}  // namespace

EnrollmentPageState::EnrollmentPageState(QObject* parent) : PersonFormState(Mode::enrollment, parent) {
  // No company until the operator picks one, whatever the list shows first.
  company_ = {QStringLiteral("-1"), {}};
}

EnrollmentPageState::~EnrollmentPageState() { OpenForms::enrollmentPageKey().detach(this); }

void EnrollmentPageState::start() {
  // Reached through componentComplete() and open to direct callers. A second run on a mounted form
  // would subscribe again and load the last choices over what the operator entered.
  if (isMounted()) return;
  initState();
  Model::instance().currentMode = Mode::enrollment;
  OpenForms::enrollmentPageKey().attach(this, this);
  // A queued activity may be an enrolment: the list reads again once the enqueue has also
  // written its history row, which it does right after announcing the queue.
  serverStatus_ = std::make_shared<vane::EventStream<ServerStatus>::Subscription>(
      ServerStatusStream::instance().serverStatusStream().listen([this](const ServerStatus& status) {
        if (status != ServerStatus::UPDATE_QUEUE_COUNTER) return;
        // The zero timer runs once control is back in the event loop, after the code that
        // announced the queue has gone on to its history row. With `this` as context it is dropped
        // if the form is destroyed first.
        QTimer::singleShot(0, this, [this] {
          if (isMounted()) reloadRecentlyEnrolledUsers();
        });
      }));
  // Opened before the first synchronisation, the lists are empty and nobody could be enrolled:
  // they follow their tables, as the door and zone pickers do.
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    if (TablesUpdatedStream::includes(results, QLatin1String("companies")) ||
        TablesUpdatedStream::includes(results, QLatin1String("roles")) ||
        TablesUpdatedStream::includes(results, QLatin1String("groups"))) {
      // One reload serves the whole batch, even when it names several of the three tables.
      reloadLists();
    }
  });
  loadLastEnrollmentData();
  reloadRecentlyEnrolledUsers();
}

QString EnrollmentPageState::title() const { return AppLocalizations::translate("enroll_mode"); }

QVariantList EnrollmentPageState::recentUsers() const {
  const bool firstNameFirst = readerProfile().firstNameFirst();
  QVariantList rows;
  for (const UserInfo& user : recent_) {
    rows << QVariantMap{{s("name"), firstNameFirst ? user.sFullNameFL : user.sFullNameLF},
                        {s("badge"), QString(AppLocalizations::translate("badge_#") + user.badgeNo)},
                        {s("time"), user.timestampFormatted},
                        {s("picture"), user.userImage},
                        {s("gender"), user.gender}};
  }
  return rows;
}

// --- Start --------------------------------------------------------------------------------------

void EnrollmentPageState::loadLastEnrollmentData() {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  const QString companyId = preferences.getString(kLastCompanyId);
  const QString roleId = preferences.getString(kLastRoleId);
  const QString accessGroupId = preferences.getString(kLastAccessGroupId);
  const QString badge = preferences.getString(kLastBadgeNumber);
  if (!badge.isEmpty()) {
    // The saved number is the one last enrolled, so the form opens on the next: "000123" gives
    // "000124". A saved number that is not all digits gives an empty field.
    badgeNo_ = badge;
    incrementBadgeNumber();
  }
  // The lists must be loaded before the saved ids are looked up in them. Without a saved id, the
  // choice this call leaves in place stands.
  loadDataFromDatabase();
  if (!companyId.isEmpty()) company_ = itemWithId(companies_, companyId);
  if (!roleId.isEmpty()) role_ = itemWithId(roles_, roleId);
  if (!accessGroupId.isEmpty()) accessGroup_ = itemWithId(accessGroups_, accessGroupId);
  Q_EMIT formChanged();
}

void EnrollmentPageState::loadDataFromDatabase() {
  companies_ = database_helper::getCompanies();
  roles_ = database_helper::getRoles();
  accessGroups_ = database_helper::getAccessGroups();
  // The "select" entries also guarantee that roles_ and accessGroups_ are not empty, which the
  // calls of first() below rely on.
  roles_.prepend({s("-1"), AppLocalizations::translate("select_roles")});
  accessGroups_.prepend({s("-1"), AppLocalizations::translate("select_access_group")});
  // Role and group start on their "select" entry; the company keeps its "-1" until the
  // operator picks one, whatever its list shows first.
  if (role_.id.isEmpty()) role_ = roles_.first();
  if (accessGroup_.id.isEmpty()) accessGroup_ = accessGroups_.first();
  Q_EMIT listsChanged();
  Q_EMIT formChanged();
}

void EnrollmentPageState::reloadLists() {
  const QString companyId = company_.id;
  loadDataFromDatabase();
  // A choice the new lists still hold stays, under the name they give it now; one they lost is
  // no choice, as on a form opened now.
  role_ = itemWithId(roles_, role_.id);
  accessGroup_ = itemWithId(accessGroups_, accessGroup_.id);
  // companies_ gets no "-1" entry, so the id is searched for before the lookup. If company "7" was
  // chosen and its row is gone, the choice becomes "-1" with no name.
  const bool companyKept = std::any_of(companies_.cbegin(), companies_.cend(),
                                       [&companyId](const BaseModel& company) { return company.id == companyId; });
  company_ = companyKept ? itemWithId(companies_, companyId) : BaseModel{s("-1"), {}};
  Q_EMIT formChanged();
}

void EnrollmentPageState::reloadRecentlyEnrolledUsers() {
  recent_ = database_helper::getRecentlyEnrolledUsers();
  Q_EMIT recentChanged();
}

// --- Reads into the form ------------------------------------------------------------------------

void EnrollmentPageState::setBadgeData(const BadgeScanData& read, bool takeRawData) {
  // putBadgeData() takes the read by value, so the detached coroutine keeps its own copy after the
  // caller's reference has ended.
  detach(putBadgeData(read, takeRawData));
}

QCoro::Task<void> EnrollmentPageState::putBadgeData(BadgeScanData read, bool takeRawData) {
  const QPointer<EnrollmentPageState> self(this);
  // This number is the fallback: it stands unless the parser below returns a document, whose own
  // badge number then replaces it. Fields that came with the read skip the parser.
  QString badge = enrollment_utils::getBadgeNumberFromBadgeData(read, takeRawData);
  std::optional<QMap<QString, QString>> fields = read.extraData;
  // Licence text without its fields: the document parser, where this build has one, reads it.
  const auto& parse = PageHooks::instance().parseIdentityDocument;
  if (!fields && isDriverLicenseRead(read.badgeData) && parse) {
    QCoro::Task<IdentityDocumentParse> parsing = parse(read.badgeData);
    const IdentityDocumentParse parsed = co_await std::move(parsing);
    if (parsed.document) {
      fields = licenceFields(*parsed.document);
      badge = parsed.document->badgeNumber;
    }
  }
  // The parser may have been waited for, and the page closed meanwhile. `self` is tested first
  // because isMounted() may not be called on a destroyed form.
  if (!self || !isMounted()) co_return;
  badgeNo_ = badge;
  if (fields) {
    // Overwrites a field when its key is present, even with empty text; a missing key leaves what
    // was typed. The badge number above is replaced in either case.
    const auto take = [&fields](const char* key, QString& field) {
      if (fields->contains(s(key))) field = fields->value(s(key));
    };
    take("firstName", firstName_);
    take("lastName", lastName_);
    if (extendedFields()) {
      take("address1", address1_);
      take("address2", address2_);
      take("city", city_);
      take("state", state_);
      take("zip", zip_);
      if (fields->contains(s("expirationDate"))) tryParseExpirationDate(fields->value(s("expirationDate")));
    }
  }
  Q_EMIT formChanged();
}

void EnrollmentPageState::choose(const QString& list, const QString& id) {
  if (list != QLatin1String("role")) return PersonFormState::choose(list, id);
  role_ = itemWithId(roles_, id);
  Q_EMIT formChanged();
}

void EnrollmentPageState::scanText() {
  // The form is passed as a parameter, not captured: parameters are copied into the coroutine's
  // frame, while captures live in the lambda object, which is gone once this statement ends.
  detach([](QPointer<EnrollmentPageState> self) -> QCoro::Task<void> {
    QCoro::Task<bool> checking = base_utils::checkIsCameraAvailable();
    if (!co_await std::move(checking)) co_return;
    QCoro::Task<QString> recognising = navigation::navigateToOCRScanPage(Mode::enrollment);
    const QString text = co_await std::move(recognising);
    // Empty text, as from a recognition without a result, leaves the badge field as it was.
    if (self && self->isMounted() && !text.isEmpty()) self->setBadgeNo(text);
  }(this));
}

void EnrollmentPageState::scanBarcode() { detach(base_utils::doBarcodeScan(Mode::enrollment)); }

// --- Pictures -----------------------------------------------------------------------------------

void EnrollmentPageState::takePicture(bool userPhoto) { detach(pickImage(userPhoto)); }
void EnrollmentPageState::cropPicture(bool userPhoto) { detach(recrop(userPhoto)); }

void EnrollmentPageState::clearPicture(bool userPhoto) { PersonFormState::clearPicture(picture(userPhoto)); }

QCoro::Task<void> EnrollmentPageState::pickImage(bool userPhoto) {
  return pickPicture(picture(userPhoto), pictureTitle(userPhoto));
}

QCoro::Task<void> EnrollmentPageState::recrop(bool userPhoto) {
  return recropPicture(picture(userPhoto), pictureTitle(userPhoto));
}

QString EnrollmentPageState::pictureTitle(bool userPhoto) {
  return userPhoto ? AppLocalizations::translate("crop_user_image") : AppLocalizations::translate("crop_id_card_image");
}

// --- Submission ---------------------------------------------------------------------------------

void EnrollmentPageState::submitEnrollment() { detach(submit()); }

void EnrollmentPageState::showErrorMessage(const QString& message) {
  ToastHelper::showToast(message);
  Q_EMIT scrollRequested(false);
}

// Checks, stores, queues, then saves the choices. There is no co_await before the preferences are
// saved, so the values checked are the values stored.
QCoro::Task<void> EnrollmentPageState::submit() {
  // Demo mode has no "enroll": its made-up site takes no new people.
  if (submitting() || !isMounted() || DemoModeState::current().isEnabled()) co_return;
  const QPointer<EnrollmentPageState> self(this);
  setSubmitting(true);
  // Unlocks the form on each way out below, including the early returns of failed checks. It holds
  // the QPointer because the form may be destroyed while the preferences are saved.
  const auto unlock = qScopeGuard([self] {
    if (self) self->setSubmitting(false);
  });
  Q_EMIT focusReleased();

  qint64 userId = 0;
  // Declared outside the try block because the server activity is built from it after the rows are
  // stored.
  EnrollModel model;
  try {
    // In this order; the fields as typed.
    if (firstName_.isEmpty()) co_return showErrorMessage(AppLocalizations::translate("please_enter_first_name"));
    if (lastName_.isEmpty()) co_return showErrorMessage(AppLocalizations::translate("please_enter_last_name"));
    if (!isChosen(role_.id)) co_return showErrorMessage(AppLocalizations::translate("select_roles"));
    if (!isChosen(accessGroup_.id)) co_return showErrorMessage(AppLocalizations::translate("select_access_group"));
    if (readerProfile().requireBadgeOnEnroll() && badgeNo_.isEmpty()) {
      co_return showErrorMessage(AppLocalizations::translate("please_enter_badge_number"));
    }
    // An empty badge (allowed here) gets no badge row, so it can never be a duplicate.
    if (!badgeNo_.isEmpty() && database_helper::checkBadgeExits(badgeNo_)) {
      co_return showErrorMessage(AppLocalizations::translate("badge_already_exists"));
    }

    model.firstName = firstName_;
    model.lastName = lastName_;
    model.badgeNo = badgeNo_;
    // The company is not checked above, unlike role and group: without a choice, "-1" is stored
    // and sent.
    model.companyId = company_.id;
    model.roleId = role_.id;
    model.groupId = accessGroup_.id;
    if (extendedFields()) {
      // An expiry of 9 March 2027 becomes "03/09/2027" here and "2027-03-09 00:00:00" in the
      // user's row.
      if (expirationDate_) model.expiration = expirationDate_->toString(kDateFormat);
      model.address1 = address1_;
      model.address2 = address2_;
      model.state = state_;
      model.city = city_;
      model.zip = zip_;
    }
    // The bytes read here go to the server, while the local database gets the photo's file path
    // below. An unreadable file leaves the image unset and does not stop the enrolment.
    if (photo_.file()) model.image = enrollment_utils::getImageBytes(*photo_.file());
    if (idCard_.file()) model.idImage = enrollment_utils::getImageBytes(*idCard_.file());
    userId = enrollment_utils::addEnrollUserToDatabase(model, photo_.file());
  } catch (...) {
    // Nothing was stored; the form keeps what was typed for another try.
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("The enrolment could not be stored"));
    co_return;
  }
  // An id of 0 or less means the user's insert gave no row; the fields stay filled for another
  // try.
  if (userId <= 0) co_return showErrorMessage(AppLocalizations::translate("error_enrolling_user"));

  ToastHelper::showToast(AppLocalizations::translate("successfully_enrolled_user"));
  // Queued before the wait below, so closing the page during that wait cannot keep the user from
  // being sent.
  enrollment_utils::sentEnrolledUserToServer(userId, model);
  // Must come before clearFields(), which counts the badge number up. After enrolling "000123",
  // that number is saved and a reopened form shows "000124"; saved after clearing, it would show
  // "000125" and skip one.
  QCoro::Task<void> saving = saveLastEnrollmentData();
  co_await std::move(saving);
  if (!self || !isMounted()) co_return;
  Q_EMIT scrollRequested(true);
  clearFields();
}

QCoro::Task<void> EnrollmentPageState::saveLastEnrollmentData() {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  // Taken before the first wait: the form may change meanwhile.
  QCoro::Task<bool> company = preferences.setString(kLastCompanyId, company_.id);
  QCoro::Task<bool> role = preferences.setString(kLastRoleId, role_.id);
  QCoro::Task<bool> group = preferences.setString(kLastAccessGroupId, accessGroup_.id);
  QCoro::Task<bool> badge = preferences.setString(kLastBadgeNumber, badgeNo_);
  // From here on only local tasks are used and no member, so the form may be destroyed during
  // these waits.
  co_await std::move(company);
  co_await std::move(role);
  co_await std::move(group);
  co_await std::move(badge);
}

void EnrollmentPageState::clearFields() {
  firstName_.clear();
  // This already emits formChanged() while the last name is still set; the signal at the end
  // announces the fully emptied form.
  incrementBadgeNumber();
  lastName_.clear();
  photo_.clear();
  idCard_.clear();
  // Without the extended fields the address and expiry are neither filled by reads nor submitted,
  // so they are left alone.
  if (extendedFields()) {
    address1_.clear();
    address2_.clear();
    city_.clear();
    zip_.clear();
    expirationDate_.reset();
  }
  Q_EMIT formChanged();
  Q_EMIT picturesChanged();
}

void EnrollmentPageState::incrementBadgeNumber() {
  badgeNo_ = enrollment_utils::incrementBadgeNumber(badgeNo_);
  Q_EMIT formChanged();
}

}  // namespace ktr
