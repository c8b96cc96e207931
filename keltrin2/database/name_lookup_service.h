#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// A candidate of the look-up by name.
struct NameLookupUser {
  qint64 userId = -1;
  QString firstName;
  QString lastName;
  QString employeeNo;
  QString badgeNo;
  qint64 companyId = -1;

  // The first name, a blank and the last name, trimmed.
  QString fullName() const;

  friend bool operator==(const NameLookupUser&, const NameLookupUser&) = default;
};

// Finds users by the names or employee number typed or read from a document.
// Stateless; UI thread only.
class NameLookupService {
 public:
  static NameLookupService& instance();

  // The users whose names match a document holder's first and last name, best match first
  // (scoreUserMatch; equal scores by last, then first name, ignoring letter case), each once.
  // A candidate has exactly these names, or the two swapped, or a name that starts with either
  // given name or its first word, or a whole name containing both; only the first 300 in name
  // order are scored, and those scoring 0 are dropped. A name left empty adds no candidates of
  // its own, so a single name is matched among the users it fits rather than among everyone.
  // A reader restricted to a partition finds only that partition's users. Both names blank give
  // the empty list without a query. Failures reach the caller.
  QList<NameLookupUser> findUsersByName(const QString& firstName, const QString& lastName) const;

  // The users whose first name, last name, employee number or whole name contains any word of
  // `text` (letter case, quotes, hyphens and dots do not count), by last then first name, each
  // once, at most 120. A text without words gives the empty list without a query. Failures
  // reach the caller.
  QList<NameLookupUser> searchByNameOrEmail(const QString& text) const;

  // Lower case, trimmed, the marks ‘ ’ ' ` - . made blanks, runs of blanks made one.
  static QString normalizeName(const QString& text);
  // The words of the normalised text.
  static QStringList tokens(const QString& text);
  // How well `user` matches the given names, 0 (no match) or 25 and above: 100 for the same
  // names, 95 for the two swapped, else points for names that start alike, a whole name that
  // contains the given one and the words both share.
  static int scoreUserMatch(const NameLookupUser& user, const QString& firstName, const QString& lastName);
  // A row of the look-up: the ids in text form read as integers (-1 when they are not), the
  // texts in text form.
  static NameLookupUser mapRow(const DbRow& row);

 private:
  NameLookupService() = default;
};

}  // namespace ktr
