/*
 * Finds users by typed or supplied names, in two ways. The free-text search matches each word
 * against names and employee numbers and returns the rows in name order. The look-up by first and
 * last name casts a wide net in SQL, then scores each candidate in memory, drops the weak ones and
 * sorts the rest by score. Both share one column list, one row mapping and a last step that leaves
 * one entry per user. Scoring compares normalised names, while the look-up's SQL uses the names as
 * given, merely trimmed.
 */
#include "keltrin2/database/name_lookup_service.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <utility>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

// The columns of a candidate, for both look-ups.
const char* const kCandidateSelect =
    "SELECT users.id AS user_id, first_name, last_name, COALESCE(employee_no, '') AS employee_no, "
    "COALESCE((SELECT b.badge_no FROM badges b WHERE b.user_id = users.id LIMIT 1), '') AS badge_no, "
    "COALESCE(company_id, -1) AS company_id FROM users WHERE ";

// The first row of each user, in the order given.
QList<NameLookupUser> firstOfEachUser(const QList<NameLookupUser>& candidates) {
  QList<NameLookupUser> users;
  QSet<qint64> seen;
  for (const NameLookupUser& user : candidates) {
    // The first entry wins, so the caller's order decides which one stays. Rows without a readable
    // id all carry -1 and so count as one user.
    if (seen.contains(user.userId)) continue;
    seen.insert(user.userId);
    users.append(user);
  }
  return users;
}

// Gives -1 for text that isn't a whole number, the same value the query puts in for a NULL
// company_id.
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

// Marks become blanks before runs of blanks are collapsed, so " O'Neil--Smith " gives "o neil
// smith". The last trim removes the blank a mark at either end leaves: "Jr." becomes "jr " and
// then "jr".
QString NameLookupService::normalizeName(const QString& text) {
  static const QRegularExpression marks(QStringLiteral("[\u2018\u2019'`\\-\\.]"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return text.toLower().trimmed().replace(marks, QStringLiteral(" ")).replace(blanks, QStringLiteral(" ")).trimmed();
}

// Skipping empty parts makes blank text give no words at all, which searchByNameOrEmail relies on
// to return early.
QStringList NameLookupService::tokens(const QString& text) {
  return normalizeName(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Adds up points for prefixes, contained text and shared words. For the given "Ann", "Lee" and the
// user "Anna", "Lee", the two prefixes give 30 + 30 and the shared word "lee" gives 10, so 70.
int NameLookupService::scoreUserMatch(const NameLookupUser& user, const QString& firstName, const QString& lastName) {
  const QString givenFirst = normalizeName(firstName);
  const QString givenLast = normalizeName(lastName);
  const QString given = QString(givenFirst + QLatin1Char(' ') + givenLast).trimmed();
  const QString userFirst = normalizeName(user.firstName);
  const QString userLast = normalizeName(user.lastName);
  const QString whole = QString(userFirst + QLatin1Char(' ') + userLast).trimmed();

  // Without this check a lone first name would count as a full match for a user who has no last
  // name, since two empty names are equal.
  const bool bothGiven = !givenFirst.isEmpty() && !givenLast.isEmpty();
  if (bothGiven && givenFirst == userFirst && givenLast == userLast) return 100;
  if (bothGiven && givenFirst == userLast && givenLast == userFirst) return 95;

  int score = 0;
  // Each test needs its isEmpty guard: every string starts with the empty one, so a name not given
  // would earn points from every user.
  if (!givenFirst.isEmpty() && userFirst.startsWith(givenFirst)) score += 30;
  if (!givenLast.isEmpty() && userLast.startsWith(givenLast)) score += 30;
  if (!givenFirst.isEmpty() && userLast.startsWith(givenFirst)) score += 22;
  if (!givenLast.isEmpty() && userFirst.startsWith(givenLast)) score += 22;
  if (!given.isEmpty() && whole.contains(given)) score += 20;

  const QStringList givenWords = tokens(firstName + QLatin1Char(' ') + lastName);
  const QStringList userWordList = tokens(user.firstName + QLatin1Char(' ') + user.lastName);
  // As sets, a word repeated in a name counts once.
  const QSet<QString> givenSet(givenWords.begin(), givenWords.end());
  const QSet<QString> userWords(userWordList.begin(), userWordList.end());
  if (!givenSet.isEmpty() && !userWords.isEmpty()) {
    qsizetype held = 0;
    for (const QString& word : givenSet) held += userWords.contains(word) ? 1 : 0;
    score += int(held) * 10;
    if (held == givenSet.size()) score += 15;
  }

  // Makes up for the points a single name can't earn. "Lee" given as first name against "Bruce",
  // "Lee" gets 22 for the prefix, 20 for the contained text, 10 + 15 for the words and 20 here:
  // 87.
  if (givenLast.isEmpty() && !givenFirst.isEmpty() &&
      (userFirst.startsWith(givenFirst) || userLast.startsWith(givenFirst))) {
    score += 20;
  }
  if (givenFirst.isEmpty() && !givenLast.isEmpty() &&
      (userLast.startsWith(givenLast) || userFirst.startsWith(givenLast))) {
    score += 20;
  }
  // Weak evidence becomes 0, which findUsersByName drops: one shared word alone (10) or one
  // crossed prefix alone (22) isn't enough.
  return score < 25 ? 0 : score;
}

// The values are positional, so their order is tied to the declaration of NameLookupUser.
NameLookupUser NameLookupService::mapRow(const DbRow& row) {
  return {integerOf(row, s("user_id")),        rows::textOf(row, s("first_name")), rows::textOf(row, s("last_name")),
          rows::textOf(row, s("employee_no")), rows::textOf(row, s("badge_no")),   integerOf(row, s("company_id"))};
}

// One word found in one column is enough, as the conditions are joined by OR. "Ann Lee" gives two
// conditions and eight arguments.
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
      s(kCandidateSelect) + conditions.join(s(" OR ")) + s(" ORDER BY users.last_name, users.first_name LIMIT 120"),
      arguments);
  QList<NameLookupUser> users;
  for (const DbRow& row : rows) users.append(mapRow(row));
  return firstOfEachUser(users);
}

QList<NameLookupUser> NameLookupService::findUsersByName(const QString& firstName, const QString& lastName) const {
  const QString first = firstName.trimmed();
  const QString last = lastName.trimmed();
  if (first.isEmpty() && last.isEmpty()) return {};

  // A name left empty would give the pattern "%", which every user matches: the 300 candidates
  // would then be the first users in name order, not the ones matching the other name.
  QStringList conditions;
  DbArgs arguments;
  if (!first.isEmpty() && !last.isEmpty()) {
    // The pair as given and the pair swapped; the arguments below follow that order.
    conditions << s("(TRIM(users.first_name) = TRIM(?) COLLATE NOCASE AND TRIM(users.last_name) = TRIM(?) COLLATE NOCASE)")
               << s("(TRIM(users.first_name) = TRIM(?) COLLATE NOCASE AND TRIM(users.last_name) = TRIM(?) COLLATE NOCASE)");
    arguments << first << last << last << first;
  }
  // Adds two conditions and two arguments per call; both lists must grow in step, because the
  // placeholders are bound by position.
  const auto startsWith = [&](const char* column, const QString& name) {
    // The name's own first word: the normalised one would cut "O'Neil" down to "o" and make
    // every name starting with an O a candidate, crowding the sought one out of the limit.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // `name` is already trimmed, so its first section isn't empty; an empty one would bring back
    // the pattern "%". "Mary Ann" gives "Mary Ann%" and "Mary%".
    const QString word = name.section(blanks, 0, 0);
    conditions << s(column) + s(" LIKE ? COLLATE NOCASE") << s(column) + s(" LIKE ? COLLATE NOCASE");
    arguments << QString(name + QLatin1Char('%')) << QString(word + QLatin1Char('%'));
  };
  if (!first.isEmpty()) startsWith("users.first_name", first);
  if (!last.isEmpty()) startsWith("users.last_name", last);
  conditions << s("(users.first_name || ' ' || users.last_name) LIKE ? COLLATE NOCASE");
  // The inner trim drops the joining blank when just one name is given, so "Lee" alone searches
  // for "%Lee%".
  arguments << QString(QLatin1Char('%') + QString(first + QLatin1Char(' ') + last).trimmed() + QLatin1Char('%'));

  // The brackets keep the partition filter over the whole list: AND binds tighter than OR, so
  // without them it would restrict the last condition alone.
  const DbRows rows = database_helper::performRawQuery(s(kCandidateSelect) + QLatin1Char('(') +
                                                           conditions.join(s(" OR ")) + QLatin1Char(')') +
                                                           database_helper::getPartitionFilter(s("users")) +
                                                           s(" ORDER BY users.last_name, users.first_name LIMIT 300"),
                                                       arguments);
  struct ScoredUser {
    NameLookupUser user;
    int score = 0;
  };
  QList<ScoredUser> scored;
  for (const DbRow& row : rows) {
    NameLookupUser user = mapRow(row);
    const int score = scoreUserMatch(user, first, last);
    if (score > 0) scored.append({std::move(user), score});
  }
  // Highest score first, then last and first name regardless of case; full ties keep the order of
  // the query.
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredUser& a, const ScoredUser& b) {
    if (a.score != b.score) return a.score > b.score;
    const QString aLast = a.user.lastName.toLower();
    const QString bLast = b.user.lastName.toLower();
    if (aLast != bLast) return aLast < bLast;
    return a.user.firstName.toLower() < b.user.firstName.toLower();
  });
  QList<NameLookupUser> users;
  for (const ScoredUser& candidate : scored) users.append(candidate.user);
  // Done after sorting, so that a user with several rows keeps the best-scored one.
  return firstOfEachUser(users);
}

}  // namespace ktr
