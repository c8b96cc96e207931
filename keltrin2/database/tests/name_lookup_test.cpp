// The look-up of a document holder by first and last name: the scores, and the candidates a
// seeded database gives, best first.

#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

#include "keltrin2/database/name_lookup_service.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using ktr::s;

NameLookupUser user(const char* first, const char* last) {
  NameLookupUser candidate;
  candidate.firstName = s(first);
  candidate.lastName = s(last);
  return candidate;
}

TEST(NameLookupScoreTest, ScoresFollowHowMuchOfTheNamesMatch) {
  struct Case {
    const char* userFirst;
    const char* userLast;
    const char* first;
    const char* last;
    int score;
  };
  const Case cases[] = {
      // exact, in any letter case and with or without the marks that do not count
      {"John", "Smith", "John", "Smith", 100},
      {"John", "Smith", "JOHN", " smith ", 100},
      {"Mary-Ann", "O'Neil", "mary ann", "O\u2019Neil", 100},
      // swapped
      {"John", "Smith", "Smith", "John", 95},
      // partial: a misspelt first name, an initial
      {"John", "Smith", "Jon", "Smith", 40},
      {"John", "Smith", "J", "Smith", 70},
      // one name empty
      {"John", "Smith", "", "Smith", 95},
      {"John", "Smith", "John", "", 95},
      {"John", "Smith", "", "Smi", 70},
      // accents count as letters of their own; letter case does not
      {"José", "García", "JOSÉ", "GARCÍA", 100},
      {"José", "García", "Jose", "García", 40},
      {"José", "García", "Jose", "Garcia", 0},
      // a dropped apostrophe is another name
      {"Liam", "O'Neil", "Liam", "ONeil", 40},
      // nothing in common
      {"John", "Smith", "Bob", "Jones", 0},
      {"John", "Smith", "", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameLookupService::scoreUserMatch(user(c.userFirst, c.userLast), s(c.first), s(c.last)), c.score)
        << c.userFirst << " " << c.userLast << " for '" << c.first << "' '" << c.last << "'";
  }
}

TEST(NameLookupScoreTest, NormalisingIgnoresCaseQuotesHyphensDotsAndSpacing) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  for (const Case& c : {Case{"Mary-Ann", "mary ann"}, Case{"  O'Neil ", "o neil"}, Case{"O\u2018Neil", "o neil"},
                        Case{"d`Arcy", "d arcy"}, Case{"J.  R.\tR.", "j r r"}, Case{"ONeil", "oneil"},
                        Case{"ÉLODIE", "élodie"}, Case{"'-.", ""}}) {
    EXPECT_EQ(NameLookupService::normalizeName(s(c.text)), s(c.normalised)) << c.text;
  }
}

class NameLookupTest : public app_testing::AppDatabaseTest {
 protected:
  static void addUser(qint64 id, const char* first, const char* last, qint64 partition = -1) {
    insert(s("users"), {{s("id"), id},
                        {s("first_name"), s(first)},
                        {s("last_name"), s(last)},
                        {s("partition_id"), partition},
                        {s("employee_no"), s("E-%1").arg(id)},
                        {s("company_id"), 40 + id}});
  }
  static void addBadge(qint64 userId, const char* number) {
    insert(s("badges"), {{s("user_id"), userId}, {s("badge_no"), s(number)}});
  }
  static QList<qint64> idsFound(const char* first, const char* last) {
    QList<qint64> ids;
    for (const NameLookupUser& found : NameLookupService::instance().findUsersByName(s(first), s(last))) {
      ids << found.userId;
    }
    return ids;
  }
};

TEST_F(NameLookupTest, CandidatesComeBestFirstEachOnceWithItsFirstBadge) {
  addUser(1, "John", "Smith");
  addUser(2, "Smith", "John");
  addUser(3, "Jon", "Smithers");
  addUser(4, "Johnny", "Smith");
  addUser(5, "Jane", "Doe");
  addBadge(1, "B-100");
  addBadge(1, "B-200");

  const QList<NameLookupUser> found = NameLookupService::instance().findUsersByName(s(" john "), s("SMITH"));
  ASSERT_EQ(found.size(), 4);
  EXPECT_EQ(found[0], (NameLookupUser{1, s("John"), s("Smith"), s("E-1"), s("B-100"), 41}));
  EXPECT_EQ(found[1].userId, 2);  // swapped, 95
  EXPECT_EQ(found[2].userId, 4);  // Johnny Smith: both names start alike, 30 + 30 + 10
  EXPECT_EQ(found[3].userId, 3);  // Jon Smithers: the last name starts alike, 30
  EXPECT_EQ(found[3].badgeNo, QString());
  EXPECT_EQ(found[0].fullName(), s("John Smith"));
}

TEST_F(NameLookupTest, EqualScoresAreOrderedByLastThenFirstNameWhateverTheirCase) {
  addUser(1, "Bob", "Lee");
  addUser(2, "alice", "Lee");
  addUser(3, "Carl", "adams");
  addUser(4, "Dora", "Lee-Adams");
  // All three whose last name starts with Lee score 95: Lee before Lee-Adams, and alice before
  // Bob although the database's own order puts upper case first.
  EXPECT_EQ(idsFound("", "Lee"), (QList<qint64>{2, 1, 4}));
}

TEST_F(NameLookupTest, AnEmptyNameDoesNotMakeEveryoneACandidate) {
  // More users sorting before the one sought than the look-up scores.
  db().execute(s("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320) "
                 "INSERT INTO users (id, first_name, last_name) SELECT 1000 + i, 'Aaron', printf('Aaronson%03d', i) "
                 "FROM n"));
  addUser(7, "Zed", "Zimmer");
  EXPECT_EQ(idsFound("", "Zimmer"), QList<qint64>{7});
  EXPECT_EQ(idsFound("Zed", ""), QList<qint64>{7});
  EXPECT_EQ(idsFound("  ", "zimm"), QList<qint64>{7});
}

TEST_F(NameLookupTest, ANameWithAnApostropheIsNotCrowdedOutByEveryNameOfItsFirstLetter) {
  // More users whose names start with an O, sorting before the ones sought, than the look-up takes.
  db().execute(s("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320) "
                 "INSERT INTO users (id, first_name, last_name) SELECT 1000 + i, 'Oscar', printf('O Brien%03d', i) "
                 "FROM n"));
  addUser(7, "Liam", "O'Neil");
  addUser(8, "O'Neil", "Walsh");
  EXPECT_EQ(idsFound("Liam", "O'Neil"), QList<qint64>{7});
  EXPECT_EQ(idsFound("", "O'Neil"), (QList<qint64>{7, 8}));
  EXPECT_EQ(idsFound("O'Neil", "Walsh"), (QList<qint64>{8}));
}

TEST_F(NameLookupTest, AReaderRestrictedToAPartitionFindsOnlyItsUsers) {
  addUser(1, "John", "Smith", 1);
  addUser(2, "John", "Smith", 2);
  addUser(3, "Johnny", "Smith", 2);
  addUser(4, "John", "Smith");
  const QList<qint64> everywhere = idsFound("John", "Smith");
  EXPECT_EQ(QSet<qint64>(everywhere.begin(), everywhere.end()), (QSet<qint64>{1, 2, 3, 4}));
  EXPECT_EQ(everywhere.last(), 3);
  setPartition(2);
  EXPECT_EQ(idsFound("John", "Smith"), (QList<qint64>{2, 3}));
  EXPECT_EQ(idsFound("", "Smith"), (QList<qint64>{2, 3}));
}

TEST_F(NameLookupTest, AccentedNamesAreFoundInTheirOwnSpelling) {
  addUser(1, "José", "García");
  addUser(2, "Jose", "Garcia");
  EXPECT_EQ(idsFound("josé", "garcía"), QList<qint64>{1});
  EXPECT_EQ(idsFound("Jose", "Garcia"), QList<qint64>{2});
}

class NameLookupWithoutDatabaseTest : public app_testing::AppDatabaseTest {
 protected:
  NameLookupWithoutDatabaseTest() { loadDatabaseOnSetUp_ = false; }
};

TEST_F(NameLookupWithoutDatabaseTest, BlankNamesGiveNothingWithoutAQueryAndAFailingQueryReachesTheCaller) {
  EXPECT_TRUE(NameLookupService::instance().findUsersByName(s(" "), s("\t")).isEmpty());
  expectQueryFailures();
  EXPECT_THROW(NameLookupService::instance().findUsersByName(s("John"), {}), std::exception);
}

}  // namespace
}  // namespace ktr
