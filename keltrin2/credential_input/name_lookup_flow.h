#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "keltrin2/database/name_lookup_service.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// What the name chooser opens with: the scanned names, the candidates (none when opened to
// search all users) and what to do with the user chosen.
struct NameDisambiguationArguments {
  QString firstName;
  QString lastName;
  QList<NameLookupUser> candidates;
  std::function<void(const NameLookupUser&)> onSelected;
};

// An identity document's holder found by name rather than by document number: one match goes
// straight to validation, several to the chooser, none to the not-registered dialog. UI thread
// only.
namespace name_lookup {

QCoro::Task<void> handleNameBasedLookup(QString firstName, QString lastName, Mode mode);
// The validation screen, in place of the current one, validating `user` at once.
void navigateToValidationWithNameLookupUser(const NameLookupUser& user, Mode mode);
// Pushes the chooser; a user chosen there is validated in `mode`.
std::shared_ptr<PageResult> openChooser(const QString& firstName, const QString& lastName,
                                        const QList<NameLookupUser>& candidates, Mode mode);

// The queries, as the flow and the chooser await them; a test may slow them down.
using Finder = std::function<QCoro::Task<QList<NameLookupUser>>(QString firstName, QString lastName)>;
using Searcher = std::function<QCoro::Task<QList<NameLookupUser>>(QString text)>;
QCoro::Task<QList<NameLookupUser>> findUsersByName(QString firstName, QString lastName);
QCoro::Task<QList<NameLookupUser>> searchByNameOrEmail(QString text);
// Empty: the name look-up service's.
void setQueriesForTests(Finder finder, Searcher searcher);

}  // namespace name_lookup
}  // namespace ktr

Q_DECLARE_METATYPE(ktr::NameDisambiguationArguments)
