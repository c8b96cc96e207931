#include "keltrin2/database/name_lookup_service.h"

#include <QRegularExpression>
#include <QSet>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/row_values.h"

namespace ktr {
namespace {

QString s(const char* text) { return QString::fromLatin1(text); }

qint64 integerOf(const DbRow& row, const QString& column) {
  bool ok = false;
  const qint64 value = rows::textOf(row, column).toLongLong(&ok);
  return ok ? value : -1;
}

}  // namespace

QString NameLookupUser::fullName() const { return QString(firstName + QLatin1Char(' ') + lastName).trimmed(); }

NameLookupService& NameLookupService::instance() {
  static NameLookupService service;
  return service;
}

QString NameLookupService::normalizeName(const QString& text) {
  static const QRegularExpression marks(QStringLiteral("[\u2018\u2019'`\\-\\.]"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return text.toLower().trimmed().replace(marks, QStringLiteral(" ")).replace(blanks, QStringLiteral(" ")).trimmed();
}

QStringList NameLookupService::tokens(const QString& text) {
  return normalizeName(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

NameLookupUser NameLookupService::mapRow(const DbRow& row) {
  return {integerOf(row, s("user_id")),        rows::textOf(row, s("first_name")), rows::textOf(row, s("last_name")),
          rows::textOf(row, s("employee_no")), rows::textOf(row, s("badge_no")),   integerOf(row, s("company_id"))};
}

QList<NameLookupUser> NameLookupService::searchByNameOrEmail(const QString& text) const {
  const QStringList words = tokens(text);
  if (words.isEmpty()) return {};
  QStringList conditions;
  DbArgs arguments;
  for (const QString& word : words) {
    conditions << s("(users.first_name LIKE ? COLLATE NOCASE OR users.last_name LIKE ? COLLATE NOCASE OR "
                    "users.employee_no LIKE ? COLLATE NOCASE OR (users.first_name || ' ' || users.last_name) LIKE ? "
                    "COLLATE NOCASE)");
    const QString pattern = QLatin1Char('%') + word + QLatin1Char('%');
    arguments << pattern << pattern << pattern << pattern;
  }
  const DbRows rows = database_helper::performRawQuery(
      s("SELECT users.id AS user_id, first_name, last_name, COALESCE(employee_no, '') AS employee_no, "
        "COALESCE((SELECT b.badge_no FROM badges b WHERE b.user_id = users.id LIMIT 1), '') AS badge_no, "
        "COALESCE(company_id, -1) AS company_id FROM users WHERE ") +
          conditions.join(s(" OR ")) + s(" ORDER BY users.last_name, users.first_name LIMIT 120"),
      arguments);
  QList<NameLookupUser> users;
  QSet<qint64> seen;
  for (const DbRow& row : rows) {
    const NameLookupUser user = mapRow(row);
    if (seen.contains(user.userId)) continue;
    seen.insert(user.userId);
    users.append(user);
  }
  return users;
}

}  // namespace ktr
