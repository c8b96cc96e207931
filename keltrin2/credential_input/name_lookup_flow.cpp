/*
 * Finds registered users for the name read from a document and leads the operator on.
 * handleNameBasedLookup runs the query and branches on the number of matches: one goes straight to
 * validation, none brings up a dialog, several open the chooser. The chooser's callback ends in
 * the same navigateToValidationWithNameLookupUser as a single match. Both queries go through
 * replaceable functions that fall back to NameLookupService when unset.
 */
#include "keltrin2/credential_input/name_lookup_flow.h"

#include <QLoggingCategory>

#include <exception>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/credential_input/identity_document_service.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcNameLookup, "keltrin.app.name_lookup")

namespace name_lookup {

namespace {

// The static inside the function is created on first use and starts out empty, which means that
// the service is asked.
Finder& finder() {
  static Finder query;
  return query;
}

Searcher& searcher() {
  static Searcher query;
  return query;
}

// Choosing "search all" opens the chooser with the scanned name and no candidates; the search of
// all users is then started from there.
QCoro::Task<void> showNameNotFoundDialog(QString firstName, QString lastName, Mode mode) {
  const QString name = QString(firstName + u' ' + lastName).trimmed();
  AlertDialogContent content;
  content.title = AppLocalizations::translate("name_lookup_not_registered");
  content.message = AppLocalizations::translate("name_lookup_no_matches") + s("\n\n\"") + name + s("\"");
  // "search all" comes first: the dialog lays its negative button out before its positive one.
  content.textNegative = AppLocalizations::translate("name_lookup_search_all");
  content.textPositive = AppLocalizations::translate("name_lookup_scan_again");
  QCoro::Task<DialogChoice> asking = UiServices::current().showDialog(content, true);
  const DialogChoice choice = co_await std::move(asking);
  // "scan again" (or a dismissal) leaves the screen ready for the next read.
  if (choice == DialogChoice::negative) openChooser(firstName, lastName, {}, mode);
}

}  // namespace

// Both queries are replaced together; passing empty functions brings the service back.
void setQueriesForTests(Finder find, Searcher search) {
  finder() = std::move(find);
  searcher() = std::move(search);
}

// An exception from the query is kept in the task and surfaces at the caller's co_await, which is
// why handleNameBasedLookup awaits inside its try block.
QCoro::Task<QList<NameLookupUser>> findUsersByName(QString firstName, QString lastName) {
  if (const Finder& find = finder()) {
    QCoro::Task<QList<NameLookupUser>> finding = find(std::move(firstName), std::move(lastName));
    co_return co_await std::move(finding);
  }
  // Nothing is awaited on this path: the service's result is already there when the call returns.
  co_return NameLookupService::instance().findUsersByName(firstName, lastName);
}

QCoro::Task<QList<NameLookupUser>> searchByNameOrEmail(QString text) {
  if (const Searcher& search = searcher()) {
    QCoro::Task<QList<NameLookupUser>> searching = search(std::move(text));
    co_return co_await std::move(searching);
  }
  co_return NameLookupService::instance().searchByNameOrEmail(text);
}

// Whatever page is on top gets replaced by validation, so a caller must make sure that the right
// one is there.
void navigateToValidationWithNameLookupUser(const NameLookupUser& candidate, Mode mode) {
  UserInfo user;
  user.id = candidate.userId;
  user.firstName = candidate.firstName;
  user.lastName = candidate.lastName;
  user.badgeNo = candidate.badgeNo;
  user.employeeNo = candidate.employeeNo;
  user.companyId = candidate.companyId;
  user.setFullNames();
  // A candidate brings no picture with it, so the image is left empty and the flag asks for one to
  // be looked up.
  user.userImage = QByteArray();
  user.bNeedPictureLookup = true;
  navigation::navigateToValidation(std::nullopt, user, mode, {.autoSubmitForUserInfo = true, .replace = true});
}

std::shared_ptr<PageResult> openChooser(const QString& firstName, const QString& lastName,
                                        const QList<NameLookupUser>& candidates, Mode mode) {
  // The callback keeps its own copy of `mode`, since it runs long after this function has
  // returned. The arguments travel inside a QVariant, from which the chooser's start takes them by
  // type.
  NameDisambiguationArguments arguments{firstName, lastName, candidates,
                                        [mode](const NameLookupUser& user) {
                                          navigateToValidationWithNameLookupUser(user, mode);
                                        }};
  return Navigator::instance().push(ScreenRequest{s("NameDisambiguationPage"), {}, QVariant::fromValue(arguments)});
}

QCoro::Task<void> handleNameBasedLookup(QString firstName, QString lastName, Mode mode) {
  // One of the two names is enough for a look-up; only when both are missing is there nothing to
  // search for.
  if (firstName.isEmpty() && lastName.isEmpty()) {
    ToastHelper::showToast(AppLocalizations::translate("name_lookup_no_name"));
    co_return;
  }
  // The names belong to a person: their length only.
  qCInfo(lcNameLookup).noquote() << s("Name-based lookup: firstName=") +
                                        IdentityDocumentService::traceOf(s("name"), firstName) + s(", lastName=") +
                                        IdentityDocumentService::traceOf(s("name"), lastName);
  // Taken before the first wait, since afterwards the top page may be a different one. A key of 0
  // means that no page was known at the start, and the check then lets the answer through.
  const quint64 callingPage = Navigator::instance().currentPageKey();
  const auto stillShown = [callingPage] {
    return callingPage == 0 || Navigator::instance().containsPage(callingPage);
  };
  QList<NameLookupUser> candidates;
  try {
    // The names are copied rather than moved because the dialog and the chooser need them after
    // the query.
    QCoro::Task<QList<NameLookupUser>> finding = findUsersByName(firstName, lastName);
    candidates = co_await std::move(finding);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("badge_scan"),
                                            s("The look-up of a document holder by name failed"));
    ToastHelper::showToast(AppLocalizations::translate("name_lookup_failed"));
    // A failed query must end here: with its empty list it would otherwise look like a person who
    // is not registered.
    co_return;
  }
  // Validation replaces the page on top, so even a single match waits for the page that read the
  // document: once the operator has left it, the answer opens nothing.
  if (!stillShown()) co_return;
  if (candidates.size() == 1) {
    navigateToValidationWithNameLookupUser(candidates.first(), mode);
    co_return;
  }
  if (candidates.isEmpty()) {
    QCoro::Task<void> asking = showNameNotFoundDialog(firstName, lastName, mode);
    co_await std::move(asking);
    co_return;
  }
  // Two or more matches need the operator's decision. The returned page result is not used, as the
  // choice comes back through the callback.
  openChooser(firstName, lastName, candidates, mode);
}

}  // namespace name_lookup
}  // namespace ktr
