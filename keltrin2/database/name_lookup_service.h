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

  // The users whose first name, last name, employee number or whole name contains any word of
  // `text` (letter case, quotes, hyphens and dots do not count), by last then first name, each
  // once, at most 120. A text without words gives the empty list without a query. Failures
  // reach the caller.
  QList<NameLookupUser> searchByNameOrEmail(const QString& text) const;

  // Lower case, trimmed, the marks ‘ ’ ' ` - . made blanks, runs of blanks made one.
  static QString normalizeName(const QString& text);
  // The words of the normalised text.
  static QStringList tokens(const QString& text);
  // A row of the look-up: the ids in text form read as integers (-1 when they are not), the
  // texts in text form.
  static NameLookupUser mapRow(const DbRow& row);

 private:
  NameLookupService() = default;
};

}  // namespace ktr
