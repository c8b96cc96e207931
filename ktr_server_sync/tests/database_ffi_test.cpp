// The engine adapter against real, enciphered files: values, statements, batches, transactions,
// the open's version hooks, keys, a second connection on another thread, and a crash mid-commit.

#include <sqlite3.h>

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/tests/child_process.h"
#include "vane/secure_store.h"

// GoogleTest finds this by argument-dependent lookup, which is why it sits in the global namespace
// beside QString. The text goes out as UTF-8 between quotes, so an empty string still shows in a
// failure message.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// Puts the type name in front of the value, because several tests tell qint64(1) from int 1 and a
// bare "1" would make both sides of a failed comparison look alike. An invalid variant, which is
// how an SQL NULL arrives, prints as NULL.
void PrintTo(const QVariant& value, std::ostream* os) {
  if (!value.isValid()) {
    *os << "NULL";
  } else {
    *os << value.typeName() << '(' << value.toString().toStdString() << ')';
  }
}

namespace ktr {
// Lives in ktr because lookup for a DbRow searches that namespace. Columns and values are parallel
// lists, so one index serves both, and each value goes through the global QVariant printer to keep
// its type visible.
void PrintTo(const DbRow& row, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < row.size(); ++i) {
    *os << (i ? ", " : "") << row.columns().at(i).toStdString() << ": ";
    ::PrintTo(row.values().at(i), os);
  }
  *os << '}';
}
}  // namespace ktr

namespace {

using namespace ktr;
using ::testing::HasSubstr;

// A single quote and characters outside ASCII: the key must reach the engine as bytes.
const QString kPassword = QStringLiteral("it's Zoë's 🔑 ключ");

using ktr::s;

// Runs `action`, which must throw DatabaseException; returns it.
template <typename Action>
std::optional<DatabaseException> catchDatabaseException(Action&& action) {
  // Only DatabaseException is caught. Anything else passes through to the test, where GoogleTest
  // reports it as a failure, so an error of the wrong type cannot be mistaken for the expected
  // one.
  try {
    action();
  } catch (const DatabaseException& error) {
    // Returned by value: the copy must outlive the handler, since callers read the code and the
    // message later.
    return error;
  }
  // An empty result means the action finished without throwing.
  // OnlyTheRightSchemeAndKeyOpenTheFile relies on this for its successful case.
  return std::nullopt;
}

// Compares the full code(), extended bits included, so SQLITE_CONSTRAINT alone would not match a
// primary key failure. The statement runs in a lambda capturing by reference and can use the
// test's locals. Commas in it must stand inside parentheses, as in rawQuery(sql, {1, 2}), or the
// preprocessor splits the argument. A mismatch is not fatal: the test goes on.
#define EXPECT_DB_ERROR(statement, expectedCode)                                      \
  do {                                                                                \
    const auto thrown_ = catchDatabaseException([&] { statement; });                  \
    if (thrown_) {                                                                    \
      EXPECT_EQ(thrown_->code(), (expectedCode)) << thrown_->message().toStdString(); \
    } else {                                                                          \
      ADD_FAILURE() << #statement " did not throw a DatabaseException";               \
    }                                                                                 \
  } while (false)

// The table name is quoted, so this also works for a table called we"ird. If the query gives no
// integer the result is -1, which no expected count equals, so the comparison fails instead of
// passing as an empty table.
qint64 count(DatabaseInterface& db, const QString& table) {
  return DatabaseInterface::firstIntValue(db.rawQuery(s("SELECT count(*) FROM ") + quoteIdentifier(table)))
      .value_or(-1);
}

// Reads only the items table and sorts by id, that is by insertion order where the engine hands
// out the ids. Tests can therefore compare the whole list exactly, which checks missing, extra and
// reordered rows at once.
QStringList names(DatabaseInterface& db) {
  QStringList result;
  for (const DbRow& row : db.rawQuery(s("SELECT name FROM items ORDER BY id")))
    result.append(row.value(s("name")).toString());
  return result;
}

// Lists what the schema really holds, so tests can show that a rolled back CREATE TABLE left
// nothing behind. Indexes are filtered out by the type condition.
QStringList tables(DatabaseInterface& db) {
  QStringList result;
  for (const DbRow& row : db.rawQuery(s("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))) {
    result.append(row.value(s("name")).toString());
  }
  return result;
}

// user_version is the integer SQLite keeps in the file header and is 0 in a new file. The open's
// hooks are chosen by comparing it with the requested version, so tests read it to see whether the
// open stamped the file.
qint64 userVersion(DatabaseInterface& db) {
  return DatabaseInterface::firstIntValue(db.rawQuery(s("PRAGMA user_version"))).value_or(-1);
}

// The default create hook. Three details carry the tests: id is an alias of the rowid, so ids
// start at 1 in an empty table; NOT NULL on name gives an easy way to make a statement fail; value
// has no declared type, so it keeps whatever type was bound.
void createItems(DatabaseInterface& db, int /*version*/) {
  db.execute(s("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, value)"));
}

// ---------------------------------------------------------------------------------------------

TEST(DatabaseInterfaceTest, FirstIntValue) {
  // Only the first cell of the first row counts. Integers and reals convert, while text, blobs,
  // NULL and NaN give no value, even text that looks like a number. The real cases matter because
  // casting 1e300 or NaN straight to an integer is undefined in C++: the large value has to be
  // clamped to the int64 maximum and NaN turned away first.
  const struct {
    const char* name;
    DbRows rows;
    std::optional<qint64> expected;
  } cases[] = {
      {"no rows", {}, std::nullopt},
      {"row without columns", {DbRow{}}, std::nullopt},
      {"zero", {DbRow{{s("c"), qint64(0)}}}, 0},
      {"int64 max", {DbRow{{s("c"), std::numeric_limits<qint64>::max()}}}, std::numeric_limits<qint64>::max()},
      {"int64 min", {DbRow{{s("c"), std::numeric_limits<qint64>::min()}}}, std::numeric_limits<qint64>::min()},
      {"int", {DbRow{{s("c"), 7}}}, 7},
      {"real truncated", {DbRow{{s("c"), 2.9}}}, 2},
      {"negative real truncated toward zero", {DbRow{{s("c"), -2.9}}}, -2},
      {"real beyond int64 saturates", {DbRow{{s("c"), 1e300}}}, std::numeric_limits<qint64>::max()},
      {"NaN", {DbRow{{s("c"), std::nan("")}}}, std::nullopt},
      {"numeric text", {DbRow{{s("c"), s("5")}}}, std::nullopt},
      {"NULL", {DbRow{{s("c"), QVariant()}}}, std::nullopt},
      {"blob", {DbRow{{s("c"), QByteArray("5")}}}, std::nullopt},
      {"first column of the first row only", {DbRow{{s("a"), 3}, {s("b"), 4}}, DbRow{{s("a"), 5}}}, 3},
      {"text first, integer second", {DbRow{{s("a"), s("x")}, {s("b"), 4}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DatabaseInterface::firstIntValue(c.rows), c.expected);
  }
}

// Quoting wraps the name in double quotes and doubles each one inside. The name we"ird becomes
// "we""ird", and a name of two quotes becomes six characters: four for the doubled pair and two
// around it. An empty name still yields a quoted, empty identifier.
TEST(DatabaseInterfaceTest, QuotesIdentifiersAndNamesTheConflictAlgorithm) {
  const struct {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"items", "\"items\""},   {"order", "\"order\""}, {"we\"ird", "\"we\"\"ird\""},
      {"\"\"", "\"\"\"\"\"\""}, {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteIdentifier(s(c.name)), s(c.quoted)) << c.name;
  EXPECT_EQ(toString(DbConflictAlgorithm::replace), s("DbConflictAlgorithm.replace"));
}

TEST(DatabaseInterfaceTest, RowKeepsColumnOrderAndReplacesInPlace) {
  // The second b overwrites the first one's value but keeps its place: the columns are b, a and
  // the values 3, 2. Results with repeated column names depend on the same rule.
  DbRow row{{s("b"), 1}, {s("a"), 2}, {s("b"), 3}};
  EXPECT_EQ(row.columns(), QStringList({s("b"), s("a")}));
  EXPECT_EQ(row.values(), QVariantList({3, 2}));
  row.insert(s("c"), QVariant());
  EXPECT_EQ(row.size(), 3);
  EXPECT_TRUE(row.contains(s("c")));
  // A stored NULL and an absent column both give an invalid variant, so value() cannot tell them
  // apart. Only contains() can.
  EXPECT_FALSE(row.value(s("c")).isValid());
  EXPECT_FALSE(row.value(s("missing")).isValid());
  EXPECT_NE(row, (DbRow{{s("a"), 2}, {s("b"), 3}, {s("c"), QVariant()}}));  // order matters
}

// ---------------------------------------------------------------------------------------------

class DatabaseFfiTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs with an
  // unusable path. Only the path is formed here; the file appears when a handle opens it.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(s("access.db"));
  }

  // Returns a handle that is not yet open, for tests that choose the scheme, the version or the
  // hooks themselves. All handles share path_, so two of them are two connections to one file.
  std::unique_ptr<DatabaseFfi> handle(const QString& password = kPassword, bool readOnly = false) {
    return std::make_unique<DatabaseFfi>(path_, password, readOnly, store_);
  }

  // A handle opened with ChaCha20; the file gets the items table on creation.
  std::unique_ptr<DatabaseFfi> open(int version = 1, CreateHook onCreate = createItems, UpgradeHook onUpgrade = {}) {
    // Each call gives a new connection to the same file. The create hook runs on a file still at
    // version 0; a second open() at the same version finds the file stamped and skips it,
    // otherwise the default CREATE TABLE would fail because items exists.
    auto db = handle();
    db->openForTesting(CipherScheme::ChaCha20, version, std::move(onCreate), std::move(onUpgrade));
    return db;
  }

  // The raw bytes of the main file, without any journal or log beside it. Tests look for the
  // "SQLite format 3" header that a plain database starts with. Content still waiting in a
  // write-ahead log would not be seen here, so connections are closed before this is called.
  QByteArray fileBytes() const {
    QFile file(path_);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  // Handles belong in the test body as locals: they are then gone before the fixture, whose
  // temporary directory deletes the database files when it is destroyed.
  QTemporaryDir dir_;
  QString path_;
  vane::MemorySecureStore store_;
};

// Each value takes two routes: stored in a column and read back, and echoed as a bound parameter
// without touching a table. Column v has no declared type, so SQLite applies no conversion and
// typeof() shows the storage class the binding picked.
TEST_F(DatabaseFfiTest, ValuesRoundTrip) {
  auto db = open(1, [](DatabaseInterface& d, int) { d.execute(s("CREATE TABLE vals(id INTEGER PRIMARY KEY, v)")); });

  // Includes a character outside the basic plane, which UTF-16 holds as two units and UTF-8 as
  // four bytes. The NUL case below checks that text is passed with its length: as a C string, it
  // would end before its first character.
  const QString unicode = s("Zoë 🔑 ключ ∑ 漢字");
  const struct {
    const char* name;
    DbValue input;
    DbValue expected;  // its type included
    const char* storage;
  } cases[] = {
      {"null", QVariant(), QVariant(), "null"},
      {"nullptr", QVariant::fromValue(nullptr), QVariant(), "null"},
      {"true", true, qint64(1), "integer"},
      {"false", false, qint64(0), "integer"},
      {"int", -7, qint64(-7), "integer"},
      {"uint", 4000000000u, qint64(4000000000), "integer"},
      {"qulonglong", qulonglong(42), qint64(42), "integer"},
      {"int64 max", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), "integer"},
      {"int64 min", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min(), "integer"},
      {"double", 2.5, 2.5, "real"},
      {"float", 1.5f, 1.5, "real"},
      {"tiny double", 4.9e-324, 4.9e-324, "real"},
      {"unicode text", unicode, unicode, "text"},
      {"empty text", s(""), s(""), "text"},
      {"null QString is empty text", QString(), s(""), "text"},
      {"text with NUL", QString(QString(QChar(0)) + s("x")), QString(QString(QChar(0)) + s("x")), "text"},
      {"blob", QByteArray("\x00\x01\xff", 3), QByteArray("\x00\x01\xff", 3), "blob"},
      {"empty blob", QByteArray("", 0), QByteArray("", 0), "blob"},
      {"null QByteArray is an empty blob", QByteArray(), QByteArray("", 0), "blob"},
      {"other types as text", QDate(2024, 3, 1), s("2024-03-01"), "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The returned row id is the only link back to the row, so this also checks that insert()
    // reports the right id for every type of value.
    const qint64 id = db->insert(s("vals"), {{s("v"), c.input}});
    const DbRows stored = db->rawQuery(s("SELECT v, typeof(v) AS t FROM vals WHERE id = ?"), {id});
    ASSERT_EQ(stored.size(), 1);
    const DbRows echoed = db->rawQuery(s("SELECT ? AS v"), {c.input});
    ASSERT_EQ(echoed.size(), 1);
    for (const DbValue& value : {stored.first().value(s("v")), echoed.first().value(s("v"))}) {
      // The type is compared separately because QVariant equality converts between numeric types:
      // an int 1 equals a qint64 1. Without this line a bool stored as an integer but returned as
      // an int would go unnoticed.
      EXPECT_EQ(value.typeId(), c.expected.typeId()) << value.typeName();
      EXPECT_EQ(value, c.expected);
      // A null QByteArray compares equal to an empty one, so the comparison above cannot tell them
      // apart. Callers may rely on a blob of no bytes being non-null, in contrast to NULL.
      if (c.expected.typeId() == QMetaType::QByteArray) {
        EXPECT_FALSE(value.toByteArray().isNull());
      }
    }
    EXPECT_EQ(stored.first().value(s("t")).toString(), s(c.storage));
  }
}

// After the first statement only blanks, comments and semicolons may follow. Anything more is
// refused with SQLITE_MISUSE, even when the rest is not valid SQL, and it is refused before the
// first statement has run. The count at the end proves the order: the INSERT in front of the
// DELETE must not leave a row.
TEST_F(DatabaseFfiTest, RunsOneStatementPerCall) {
  auto db = open();
  const struct {
    const char* sql;
    bool accepted;
  } cases[] = {
      {"SELECT 1", true},
      {"SELECT 1;", true},
      {"SELECT 1;  \n ;", true},
      {"SELECT 1; -- a note", true},
      {"SELECT 1; SELECT 2", false},
      {"INSERT INTO items(name) VALUES ('first'); DELETE FROM items", false},
      {"SELECT 1; not sql", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.accepted) {
      EXPECT_EQ(db->rawQuery(s(c.sql)).size(), 1);
    } else {
      EXPECT_DB_ERROR(db->rawQuery(s(c.sql)), SQLITE_MISUSE);
    }
  }
  EXPECT_EQ(count(*db, s("items")), 0) << "a rejected call ran its first statement";
  // Text holding only a comment compiles to no statement at all. That gives an empty result, not
  // an error.
  EXPECT_TRUE(db->rawQuery(s("  -- nothing to run")).isEmpty());
}

TEST_F(DatabaseFfiTest, ArgumentsMustMatchTheParameters) {
  auto db = open();
  // SQLite itself treats an unbound parameter as NULL and runs on. The adapter therefore has to
  // compare the counts, or a forgotten argument would quietly become NULL. Too many arguments are
  // refused with the same code as too few.
  EXPECT_DB_ERROR(db->rawQuery(s("SELECT ?")), SQLITE_RANGE);
  EXPECT_DB_ERROR(db->rawQuery(s("SELECT ?"), {1, 2}), SQLITE_RANGE);
  EXPECT_DB_ERROR(db->rawQuery(s("SELECT 1"), {1}), SQLITE_RANGE);
  // A numbered parameter used twice is one parameter.
  EXPECT_EQ(db->rawQuery(s("SELECT ?1 + ?1 AS v"), {2}).first().value(s("v")), QVariant(qint64(4)));
}

// One table collects the awkward names: a quote in the table, a quote in a column, and a column
// called by a keyword. Each of insert, query, update and remove has to quote them. Caller-written
// pieces such as the where text are passed through as SQL, which is why the tests quote "order"
// there themselves.
TEST_F(DatabaseFfiTest, CrudQuotesEveryIdentifier) {
  const QString table = s("we\"ird");
  const QString name = s("na\"me");
  const QString order = s("order");
  auto db = open(1, [](DatabaseInterface& d, int) {
    d.execute(s("CREATE TABLE \"we\"\"ird\"(id INTEGER PRIMARY KEY, \"order\" INTEGER, \"na\"\"me\" TEXT, note TEXT)"));
  });

  // Row ids are checked as 1, 2 and 3, which the later conditions on id depend on. The null note
  // has to be stored as NULL, not as empty text.
  EXPECT_EQ(db->insert(table, {{order, 1}, {name, s("first")}, {s("note"), QVariant()}}), 1);
  EXPECT_EQ(db->insert(table, {{order, 2}, {name, s("second")}, {s("note"), s("kept")}}), 2);
  EXPECT_EQ(db->insert(table, {}), 3);  // DEFAULT VALUES

  // Columns come back in the order asked for, name before order, although the table declares them
  // the other way round.
  EXPECT_EQ(db->query(table, {name, order}, s("\"order\" = ?"), {2}),
            DbRows({DbRow{{name, s("second")}, {order, qint64(2)}}}));
  // Without a column list every column is returned, in the table's own order.
  const DbRows all = db->query(table);
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all.at(0).columns(), QStringList({s("id"), order, name, s("note")}));
  EXPECT_FALSE(all.at(0).value(s("note")).isValid());
  EXPECT_EQ(all.at(2), (DbRow{{s("id"), qint64(3)}, {order, QVariant()}, {name, QVariant()}, {s("note"), QVariant()}}));

  // The condition's parameter stands after the SET part in the SQL, so its argument 2 must be
  // bound after the new values. In the wrong order the update would hit another row or none.
  EXPECT_EQ(db->update(table, {{s("note"), QVariant()}, {name, s("renamed")}}, s("id = ?"), {2}), 1);
  EXPECT_EQ(db->query(table, {name, s("note")}, s("id = 2")),
            DbRows({DbRow{{name, s("renamed")}, {s("note"), QVariant()}}}));
  // Without a condition the statement reaches all three rows. The next line shows the other end: a
  // condition that matches nothing gives 0 and is no error.
  EXPECT_EQ(db->update(table, {{order, 9}}), 3);
  EXPECT_EQ(db->update(table, {{order, 1}}, s("id = ?"), {99}), 0);

  EXPECT_EQ(db->remove(table, s("id = ?"), {1}), 1);
  EXPECT_EQ(db->remove(table, s("id = ?"), {1}), 0);
  EXPECT_EQ(db->remove(table), 2);
  EXPECT_EQ(count(*db, table), 0);

  // Without AUTOINCREMENT the ids of an emptied table start again.
  EXPECT_EQ(db->rawInsert(s("INSERT INTO \"we\"\"ird\"(\"order\") VALUES (?)"), {5}), 1);
  EXPECT_EQ(db->rawUpdate(s("UPDATE \"we\"\"ird\" SET note = ?"), {s("x")}), 1);
  EXPECT_EQ(db->rawDelete(s("DELETE FROM \"we\"\"ird\"")), 1);
}

TEST_F(DatabaseFfiTest, EngineErrorsReachTheCallerWithoutBoundValues) {
  auto db = open();
  db->insert(s("items"), {{s("id"), 1}, {s("name"), s("one")}});
  // Bound in the cases that take a text argument. Names, keys and the like travel as arguments,
  // and error messages tend to end up in logs, so the message may name tables and columns but must
  // not repeat this value.
  const QString secret = s("badge-secret-4711");

  const struct {
    const char* name;
    std::function<void()> action;
    int code;
    const char* text;
  } cases[] = {
      {"duplicate key",
       [&] {
         db->insert(s("items"), {{s("id"), 1}, {s("name"), secret}});
       },
       SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed: items.id"},
      {"NOT NULL", [&] { db->rawInsert(s("INSERT INTO items(name, value) VALUES (NULL, ?)"), {secret}); },
       SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: items.name"},
      {"no such table", [&] { db->query(s("missing"), {}, s("name = ?"), {secret}); }, SQLITE_ERROR,
       "no such table: missing"},
      {"syntax", [&] { db->execute(s("CREATE TABEL x(a)")); }, SQLITE_ERROR, "syntax error"},
      {"unsigned beyond int64", [&] { db->rawQuery(s("SELECT ?"), {std::numeric_limits<qulonglong>::max()}); },
       SQLITE_MISMATCH, "unsigned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = catchDatabaseException(c.action);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    // The low byte of an extended code is the primary one. SQLITE_CONSTRAINT_PRIMARYKEY is 1555,
    // and 1555 & 255 is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(error->primaryCode(), c.code & 0xff);
    EXPECT_THAT(error->message().toStdString(), HasSubstr(c.text));
    EXPECT_THAT(error->message().toStdString(), ::testing::Not(HasSubstr(secret.toStdString())));
  }
  // The cached statements that failed are usable again.
  EXPECT_EQ(db->insert(s("items"), {{s("id"), 2}, {s("name"), secret}}), 2);
  // The replacement turns the literal NULL into 'n', which satisfies the constraint. The id is 3
  // because the failed inserts used none up.
  EXPECT_EQ(db->rawInsert(s("INSERT INTO items(name, value) VALUES (NULL, ?)").replace(s("NULL"), s("'n'")), {1}), 3);
  EXPECT_EQ(names(*db), QStringList({s("one"), secret, s("n")}));
}

TEST_F(DatabaseFfiTest, CachedStatementsFollowArgumentsAndSchemaChanges) {
  auto db = open();
  db->insert(s("items"), {{s("name"), s("a")}, {s("value"), 1}});
  db->insert(s("items"), {{s("name"), s("b")}, {s("value"), 2}});
  // One SQL text runs three times with the arguments 1, 2, 1. A statement that kept its old
  // binding, or had not been reset after its last run, would return the wrong name or nothing.
  for (const auto& [value, expected] : {std::pair{1, "a"}, std::pair{2, "b"}, std::pair{1, "a"}}) {
    EXPECT_EQ(db->query(s("items"), {s("name")}, s("value = ?"), {value}), DbRows({DbRow{{s("name"), s(expected)}}}));
  }
  // Puts the statement for all columns to use before the table changes. After the ALTER the same
  // SQL must yield four columns, so column names and their number cannot be remembered from the
  // first run.
  EXPECT_EQ(db->query(s("items")).first().size(), 3);
  db->execute(s("ALTER TABLE items ADD COLUMN extra TEXT DEFAULT 'x'"));
  const DbRows after = db->query(s("items"));
  EXPECT_EQ(after.first().columns(), QStringList({s("id"), s("name"), s("value"), s("extra")}));
  EXPECT_EQ(after.first().value(s("extra")), QVariant(s("x")));

  // More statements than the cache keeps, then the first ones again.
  for (int round = 0; round < 2; ++round) {
    // Three hundred different SQL texts, since the number is part of the text and only the round
    // is bound. In round 1 with i = 7 the statement adds the bound 1 to 7 and must give 8. A
    // statement dropped from the cache has to be prepared anew without its caller noticing.
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(DatabaseInterface::firstIntValue(db->rawQuery(s("SELECT ? + %1").arg(i), {round})), i + round);
    }
  }
}

TEST_F(DatabaseFfiTest, ResultColumnsOfTheSameNameMakeOneColumnHoldingTheLastValue) {
  auto db = open();
  db->insert(s("items"), {{s("name"), s("a")}, {s("value"), 1}});
  db->insert(s("items"), {{s("name"), s("b")}, {s("value"), 2}});
  // As a row map built column by column holds them: the first place, the last value.
  const DbRows rows = db->rawQuery(s("SELECT name AS x, value, id AS x, name FROM items ORDER BY id"));
  // Row one is read as x = 'a', value = 1, x = 1, name = 'a', and ends as x = 1, value = 1, name =
  // 'a'. The expected rows are built with the same repetition and collapse the same way, so the
  // column list is checked on its own below.
  EXPECT_EQ(rows, DbRows({DbRow{{s("x"), s("a")}, {s("value"), qint64(1)}, {s("x"), qint64(1)}, {s("name"), s("a")}},
                          DbRow{{s("x"), s("b")}, {s("value"), qint64(2)}, {s("x"), qint64(2)}, {s("name"), s("b")}}}));
  EXPECT_EQ(rows.first().columns(), QStringList({s("x"), s("value"), s("name")}));
}

// ---------------------------------------------------------------------------------------------
// Batches

TEST_F(DatabaseFfiTest, BatchReplacesRowsAndReportsEachResult) {
  auto db = open();
  // The value 9 is there to be lost: REPLACE deletes the old row and inserts a new one, so a
  // column the new row leaves out becomes NULL.
  db->insert(s("items"), {{s("id"), 1}, {s("name"), s("old")}, {s("value"), 9}});

  auto batch = db->batch();
  batch->insert(s("items"), {{s("id"), 1}, {s("name"), s("new")}}, DbConflictAlgorithm::replace);
  batch->insert(s("items"), {{s("name"), s("other")}, {s("value"), QVariant()}}, DbConflictAlgorithm::replace);
  // Calls on a batch only queue work. At commit this one finds row 2 alone, since id 1 fails the
  // condition and the third row is inserted later; its result is therefore 1.
  batch->execute(s("UPDATE items SET value = ? WHERE id >= ?"), {5, 2});
  batch->execute(s("SELECT name FROM items WHERE id = ?"), {1});
  batch->execute(s("SELECT name FROM items WHERE id = 99"));
  batch->execute(s("CREATE INDEX items_name ON items(name)"));
  batch->execute(s("INSERT INTO items(name) VALUES ('third')"));
  // One result per queued call, in order, its type set by the kind of statement: a row id for an
  // insert, even one given as raw SQL, a row count for an update, the rows for a select.
  const QVariantList results = batch->commit();

  ASSERT_EQ(results.size(), 7);
  EXPECT_EQ(results.at(0), QVariant(qint64(1)));  // row id of the replacing insert
  EXPECT_EQ(results.at(1), QVariant(qint64(2)));
  EXPECT_EQ(results.at(2), QVariant(1));  // rows changed
  EXPECT_EQ(results.at(3).value<DbRows>(), DbRows({DbRow{{s("name"), s("new")}}}));
  // A select that finds nothing still gives a list of rows, just an empty one, so a caller can
  // convert the result without a special case.
  EXPECT_TRUE(results.at(4).canConvert<DbRows>());
  EXPECT_TRUE(results.at(4).value<DbRows>().isEmpty());
  EXPECT_EQ(results.at(5), QVariant(0)) << "DDL changes no rows";
  EXPECT_EQ(results.at(6), QVariant(qint64(3)));

  // Replaced, not merged: the old row's value is gone with it.
  EXPECT_EQ(db->query(s("items"), {}, s("id = 1")),
            DbRows({DbRow{{s("id"), qint64(1)}, {s("name"), s("new")}, {s("value"), QVariant()}}}));
  EXPECT_EQ(db->query(s("items"), {s("value")}, s("id = 2")), DbRows({DbRow{{s("value"), qint64(5)}}}));

  auto quiet = db->batch();
  quiet->insert(s("items"), {{s("name"), s("fourth")}}, DbConflictAlgorithm::replace);
  // The second argument suppresses the results, not the work: the list is empty, yet the row is
  // stored and the count rises to four.
  EXPECT_TRUE(quiet->commit(false, true).isEmpty());
  EXPECT_EQ(count(*db, s("items")), 4);
}

TEST_F(DatabaseFfiTest, BatchCommitsOnlyOnce) {
  auto db = open();
  auto batch = db->batch();
  batch->insert(s("items"), {{s("name"), s("a")}}, DbConflictAlgorithm::replace);
  batch->commit();
  // A batch is spent after its commit. Running it again would insert a second row, so the repeat
  // is refused and the count stays at one.
  EXPECT_DB_ERROR(batch->commit(), SQLITE_MISUSE);
  EXPECT_EQ(count(*db, s("items")), 1);
}

TEST_F(DatabaseFfiTest, FailingBatchLeavesNothingAndReleasesTheFile) {
  // Both ways of starting the transaction must clean up alike. The two passes share one file, so
  // the DELETE removes the row the first pass left through the other connection.
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "deferred");
    auto db = open();
    db->execute(s("DELETE FROM items"));
    auto batch = db->batch();
    batch->insert(s("items"), {{s("id"), 1}, {s("name"), s("a")}}, DbConflictAlgorithm::replace);
    batch->execute(s("INSERT INTO items(name) VALUES (?)"), {s("b")});
    batch->execute(s("INSERT INTO items(id, name) VALUES (1, 'duplicate')"));
    batch->execute(s("INSERT INTO items(name) VALUES ('never')"));
    // The third statement collides with id 1 from the first. The fourth is not reached, and the
    // two rows already inserted are rolled back.
    EXPECT_DB_ERROR(batch->commit(exclusive), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(count(*db, s("items")), 0);

    // No transaction was left open: another connection writes at once.
    auto other = open();
    // Getting id 1 shows that the rolled back rows left no trace, and the insert could not succeed
    // while the first connection still held the write lock.
    EXPECT_EQ(other->insert(s("items"), {{s("name"), s("from other")}}), 1);
    EXPECT_EQ(names(*db), QStringList({s("from other")}));
  }
}

TEST_F(DatabaseFfiTest, BatchInsideTransactionIsAllOrNoneAndSparesTheTransaction) {
  auto db = open();
  // The batches are made from db, not from txn, yet they share its connection and so run inside
  // the transaction. Each becomes a nested unit that can be undone alone.
  db->transaction([&](TransactionInterface& txn) {
    txn.rawUpdate(s("INSERT INTO items(name) VALUES (?)"), {s("a")});
    auto good = db->batch();
    good->insert(s("items"), {{s("name"), s("b")}}, DbConflictAlgorithm::replace);
    good->insert(s("items"), {{s("name"), s("c")}}, DbConflictAlgorithm::replace);
    good->commit(true);  // exclusive cannot apply inside; it nests instead

    auto bad = db->batch();
    bad->insert(s("items"), {{s("name"), s("d")}}, DbConflictAlgorithm::replace);
    bad->execute(s("INSERT INTO items(id, name) VALUES (1, 'duplicate')"));
    EXPECT_DB_ERROR(bad->commit(), SQLITE_CONSTRAINT_PRIMARYKEY);

    txn.rawUpdate(s("INSERT INTO items(name) VALUES (?)"), {s("e")});
    // The count of 4 is a, b, c and e. Row d was inserted before the duplicate failed and went
    // with its batch, while a, written earlier in the transaction, stayed.
    EXPECT_EQ(txn.rawQuery(s("SELECT count(*) AS n FROM items")), DbRows({DbRow{{s("n"), qint64(4)}}}));
  });
  auto other = open();
  EXPECT_EQ(names(*other), QStringList({s("a"), s("b"), s("c"), s("e")}));
}

// ---------------------------------------------------------------------------------------------
// Bulk inserts

// A table of the server's kind: an integer key, a NOT NULL text, a column of no type, a column
// named by an SQL keyword, and a CHECK that lets a test make one row of a slice fail.
void createPeople(DatabaseInterface& db, int) {
  db.execute(s("CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT NOT NULL CHECK (name <> 'refused'), "
               "note, \"order\" INTEGER)"));
}

// `rows` rows of people from `firstId` on, as a CSV parser hands them over.
QList<QByteArray> peopleCells(int firstId, int rows, const QByteArray& prefix = "p") {
  // Cells are laid out row after row in one flat list, four per row, in the order of
  // kPeopleColumns. For id 9 they are "9", "p9", an empty cell and "2", since 9 % 7 is 2.
  // Everything is text; the declared column types turn the numbers into integers.
  QList<QByteArray> cells;
  for (int id = firstId; id < firstId + rows; ++id) {
    cells << QByteArray::number(id) << prefix + QByteArray::number(id) << "" << QByteArray::number(id % 7);
  }
  return cells;
}

// Must keep the order of the cells in peopleCells: the writer matches cells to columns by position
// alone.
const QStringList kPeopleColumns{s("id"), s("name"), s("note"), s("order")};

TEST_F(DatabaseFfiTest, BulkInsertWritesSlicesOfAnySizeAndReplacesStoredRows) {
  auto db = open(1, createPeople);
  // Id 5 falls into the first slice, which has to replace this row. The total after that slice is
  // therefore 1000, not 1001.
  db->insert(s("people"), {{s("id"), 5}, {s("name"), s("stored")}, {s("note"), s("gone after the replace")}});
  const auto writer = db->bulkInsert(s("people"), kPeopleColumns, DbConflictAlgorithm::replace);
  EXPECT_EQ(writer->columns(), kPeopleColumns);

  // Four columns: 249 rows a statement. Slices of full statements, with remainders of several
  // sizes, one row, and none.
  int next = 1;
  // With 249 rows a statement, 1000 is four full statements and 4 rows, 498 is exactly two, and
  // 250 is one and a single row. The 0 must be accepted and change nothing. Together they make
  // 2749 rows, the last id checked below.
  for (const int rows : {1000, 498, 1, 0, 250, 1000}) {
    SCOPED_TRACE(rows);
    writer->insertRows(peopleCells(next, rows));
    next += rows;
    EXPECT_EQ(count(*db, s("people")), next - 1);
  }
  EXPECT_EQ(db->query(s("people"), {}, s("id = 5")),
            DbRows({DbRow{{s("id"), qint64(5)}, {s("name"), s("p5")}, {s("note"), s("")}, {s("order"), qint64(5)}}}))
      << "the stored row is replaced; an empty cell is empty text, not NULL; text takes the column's affinity";
  EXPECT_EQ(db->query(s("people"), {s("name")}, s("id = ?"), {next - 1}), DbRows({DbRow{{s("name"), s("p2749")}}}));

  // Replacing across slices, with bytes that are not ASCII and a comma inside a cell.
  writer->insertRows({"5", "Zoë, \xF0\x9F\x94\x91", "x", "1", "2748", "last", "y", "2"});
  EXPECT_EQ(db->query(s("people"), {s("name"), s("note")}, s("id IN (5, 2748)")),
            DbRows({DbRow{{s("name"), s("Zoë, 🔑")}, {s("note"), s("x")}}, DbRow{{s("name"), s("last")}, {s("note"), s("y")}}}));
  EXPECT_EQ(count(*db, s("people")), 2749);
}

TEST_F(DatabaseFfiTest, BulkInsertOfRowsWiderThanAStatementsValues) {
  // More columns than one statement's 999 values: each row goes on its own.
  for (const int columns : {500, 1200}) {
    // With 500 columns two rows would need 1000 values, one too many, and with 1200 even a single
    // row exceeds the figure, so the limit must not lead to zero rows per statement.
    SCOPED_TRACE(columns);
    QStringList names;
    QStringList definitions;
    for (int c = 0; c < columns; ++c) {
      names << s("c%1").arg(c);
      definitions << names.last() + s(" INTEGER");
    }
    auto db = open(columns, [&](DatabaseInterface& d, int) {
      d.execute(s("CREATE TABLE wide%1 (%2)").arg(columns).arg(definitions.join(s(", "))));
    });
    QList<QByteArray> cells;
    for (int row = 0; row < 3; ++row) {
      // Each cell encodes its position, so a cell landing in a wrong row or column changes the
      // sum. For 500 columns the last column holds 499, 10499 and 20499, which add up to 31497,
      // the same as 3 * 499 + 30000.
      for (int c = 0; c < columns; ++c) cells << QByteArray::number(row * 10000 + c);
    }
    db->bulkInsert(s("wide%1").arg(columns), names, DbConflictAlgorithm::replace)->insertRows(cells);
    EXPECT_EQ(DatabaseInterface::firstIntValue(db->rawQuery(s("SELECT sum(c%1) FROM wide%2").arg(columns - 1).arg(columns))),
              3 * (columns - 1) + 30000);
    // The next pass needs a fresh file so that its create hook runs. The handle is closed first,
    // because removing a file under an open connection would leave that connection on a file
    // without a name, or fail on some platforms.
    db->close();
    QFile::remove(path_);
  }
}

TEST_F(DatabaseFfiTest, FailingBulkSliceWritesNothingOfItselfAndSparesWhatCameBefore) {
  auto db = open(1, createPeople);
  const auto writer = db->bulkInsert(s("people"), kPeopleColumns, DbConflictAlgorithm::replace);
  writer->insertRows(peopleCells(1, 10));

  // Row 600 of the slice, in its third statement, is refused: the two statements before it are
  // undone with it.
  QList<QByteArray> refused = peopleCells(11, 700);
  // Row 600 has index 599, and its name is the second of four cells, so the index is 599 * 4 + 1 =
  // 2397. The text is the one the table's CHECK rejects.
  refused[599 * 4 + 1] = "refused";
  EXPECT_DB_ERROR(writer->insertRows(refused), SQLITE_CONSTRAINT_CHECK);
  EXPECT_EQ(count(*db, s("people")), 10);

  // Cells that are not whole rows: refused before anything is written.
  QList<QByteArray> ragged = peopleCells(11, 5);
  // Twenty cells become nineteen, which four does not divide. Without this check the rows could
  // not be told apart from a complete slice missing a value somewhere in the middle.
  ragged.removeLast();
  EXPECT_DB_ERROR(writer->insertRows(ragged), SQLITE_RANGE);
  EXPECT_EQ(count(*db, s("people")), 10);

  // Inside a transaction the slice nests: its failure leaves the transaction's other work, which
  // commits.
  db->transaction([&](TransactionInterface& transaction) {
    transaction.rawUpdate(s("UPDATE people SET note = 'kept' WHERE id = 1"));
    EXPECT_DB_ERROR(writer->insertRows(refused), SQLITE_CONSTRAINT_CHECK);
    writer->insertRows(peopleCells(11, 5));
  });
  // Ten rows from the start and five from inside the transaction. The refused slice contributed
  // none, although ids 11 to 609 had already been written when it failed.
  EXPECT_EQ(count(*db, s("people")), 15);
  EXPECT_EQ(db->query(s("people"), {s("note")}, s("id = 1")), DbRows({DbRow{{s("note"), s("kept")}}}));

  // The writer still works after its failures.
  writer->insertRows(peopleCells(16, 300));
  EXPECT_EQ(count(*db, s("people")), 315);
}

TEST_F(DatabaseFfiTest, BulkInsertIsRefusedWhereItCannotBePrepared) {
  auto db = open(1, createPeople);
  // The SQL is prepared when the writer is made, so a missing table or column shows up here and
  // not with the first rows. An empty column list is caught as misuse, since there would be
  // nothing to insert.
  EXPECT_DB_ERROR(db->bulkInsert(s("nowhere"), {s("id")}, DbConflictAlgorithm::replace), SQLITE_ERROR);
  EXPECT_DB_ERROR(db->bulkInsert(s("people"), {s("id"), s("missing")}, DbConflictAlgorithm::replace), SQLITE_ERROR);
  EXPECT_DB_ERROR(db->bulkInsert(s("people"), {}, DbConflictAlgorithm::replace), SQLITE_MISUSE);
  // A name from outside stays a name.
  EXPECT_DB_ERROR(db->bulkInsert(s("people\" (id) VALUES (1); DROP TABLE people; --"), {s("id")},
                                 DbConflictAlgorithm::replace),
                  SQLITE_ERROR);
  // The hostile-looking table name was looked up as one long identifier and not found, so the DROP
  // inside it never became a statement.
  EXPECT_EQ(tables(*db), QStringList{s("people")});

  // A writer whose handle was closed refuses its rows.
  const auto writer = db->bulkInsert(s("people"), kPeopleColumns, DbConflictAlgorithm::replace);
  db->close();
  // A writer may outlive the close of its handle. It must then answer with an error, not reach for
  // statements of a connection that is gone.
  EXPECT_DB_ERROR(writer->insertRows(peopleCells(1, 3)), SQLITE_MISUSE);
  EXPECT_DB_ERROR(db->bulkInsert(s("people"), kPeopleColumns, DbConflictAlgorithm::replace), SQLITE_MISUSE);
}

TEST_F(DatabaseFfiTest, BulkInsertOnAWorkersOwnConnectionWhileTheMainOneReads) {
  auto db = open(1, createPeople);
  // In WAL mode a reader keeps its own snapshot while another connection writes, so the counts
  // below need not wait for the worker. The timeout covers short holds of a lock.
  db->execute(s("PRAGMA journal_mode = WAL"));
  db->execute(s("PRAGMA busy_timeout = 5000"));
  std::promise<void> written;
  std::thread worker([&] {
    try {
      // The worker opens its own connection and does not share the main one. path_ and store_ are
      // captured by reference, so the thread has to be joined before the fixture goes away.
      DatabaseFfi own(path_, kPassword, false, store_);
      own.openForTesting(CipherScheme::ChaCha20);
      own.execute(s("PRAGMA busy_timeout = 5000"));
      const auto writer = own.bulkInsert(s("people"), kPeopleColumns, DbConflictAlgorithm::replace);
      for (int slice = 0; slice < 5; ++slice) writer->insertRows(peopleCells(1 + slice * 1000, 1000));
      written.set_value();
    } catch (...) {
      // An exception leaving a thread function would end the process. The promise carries it to
      // the main thread, where done.get() throws it again.
      written.set_exception(std::current_exception());
    }
  });
  // Reads meanwhile see whole slices only.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(count(*db, s("people")) % 1000, 0);
  auto done = written.get_future();
  worker.join();
  EXPECT_NO_THROW(done.get());
  EXPECT_EQ(count(*db, s("people")), 5000);
}

// A write that finds another connection's transaction tries again until the lock is free, each
// try counted where a long writer looks for waiting ones; past its limit it fails as "busy".
TEST_F(DatabaseFfiTest, AWriteWaitsForTheLockUpToItsLimitAndIsCounted) {
  using Mode = SqliteConnection::Mode;
  {
    // Works on SqliteConnection directly, without encryption, because only locking matters here.
    // The block closes the setup connection; WAL mode is recorded in the file and holds for the
    // two opened next.
    auto setup = SqliteConnection::open(path_, Mode::ReadWriteCreate, CipherScheme::Plain, QString());
    setup->exec(s("PRAGMA journal_mode = WAL; CREATE TABLE items(name TEXT)"));
  }
  auto holder = SqliteConnection::open(path_, Mode::ReadWrite, CipherScheme::Plain, QString());
  auto writer = SqliteConnection::open(path_, Mode::ReadWrite, CipherScheme::Plain, QString());
  const auto itemCount = [&] { return DatabaseInterface::firstIntValue(writer->query(s("SELECT count(*) FROM items"))); };

  SCOPED_TRACE("the lock is released while the write waits");
  // Far longer than the 50 ms the lock is held, so a slow machine does not turn this half of the
  // test into a timeout.
  writer->waitForLocks(std::chrono::seconds(20));
  holder->exec(s("BEGIN IMMEDIATE; INSERT INTO items VALUES ('held')"));
  // The counter belongs to the class, not to one connection, and may already have grown. Only its
  // increase during this write says anything.
  const quint64 before = SqliteConnection::lockWaits();
  // From here until the join, holder is used by this thread alone. The main thread is meanwhile
  // inside writer's insert, waiting for the COMMIT.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder->exec(s("COMMIT"));
  });
  EXPECT_NO_THROW(writer->query(s("INSERT INTO items VALUES ('waited')")));
  release.join();
  EXPECT_GT(SqliteConnection::lockWaits(), before);
  EXPECT_EQ(itemCount(), 2);

  SCOPED_TRACE("the lock is held past the limit");
  writer->waitForLocks(std::chrono::milliseconds(50));
  holder->exec(s("BEGIN IMMEDIATE"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_DB_ERROR(writer->query(s("INSERT INTO items VALUES ('refused')")), SQLITE_BUSY);
  // Checks that the write really used up its limit. SQLITE_BUSY returned at once would satisfy the
  // line above but not this one.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  holder->exec(s("COMMIT"));
  // Still the rows 'held' and 'waited': the second transaction inserted nothing, and the refused
  // write was not carried out later.
  EXPECT_EQ(itemCount(), 2);
}

TEST_F(DatabaseFfiTest, BatchInsideTheCreateHookNestsInTheOpensTransaction) {
  bool nestedFailed = false;
  // The open runs its hook inside a transaction of its own. A batch that tried to begin another
  // would fail, so it has to nest, even when asked to be exclusive.
  auto db = open(1, [&](DatabaseInterface& d, int) {
    auto schema = d.batch();
    schema->execute(s("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, value)"));
    schema->insert(s("items"), {{s("name"), s("seed")}}, DbConflictAlgorithm::replace);
    schema->commit(true);

    auto failing = d.batch();
    failing->execute(s("CREATE TABLE extra(a)"));
    failing->insert(s("items"), {{s("name"), s("lost")}}, DbConflictAlgorithm::replace);
    // Fails on NOT NULL after the table extra and the row 'lost' were already made. SQLite's
    // schema changes are transactional, so both disappear with the batch.
    failing->execute(s("INSERT INTO items(name) VALUES (NULL)"));
    // Caught inside the hook on purpose: let out, it would abort the whole open and undo the
    // schema batch as well.
    nestedFailed = catchDatabaseException([&] { failing->commit(); }).has_value();
  });
  EXPECT_TRUE(nestedFailed);
  EXPECT_EQ(tables(*db), QStringList({s("items")}));
  EXPECT_EQ(names(*db), QStringList({s("seed")}));
  EXPECT_EQ(userVersion(*db), 1);
}

// ---------------------------------------------------------------------------------------------
// The open's version hooks

TEST_F(DatabaseFfiTest, FailingCreateHookLeavesAnEmptyFileAndAClosedHandle) {
  const struct {
    const char* name;
    std::function<void(DatabaseInterface&)> fail;
  } cases[] = {
      {"exception of the hook", [](DatabaseInterface&) { throw std::runtime_error("hook failed"); }},
      {"engine error", [](DatabaseInterface& d) { d.execute(s("INSERT INTO missing VALUES (1)")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both passes use the same file. The second works only because the first failure left the file
    // at version 0, so the create hook runs again and the table can be created.
    auto db = handle();
    bool thrown = false;
    try {
      db->openForTesting(CipherScheme::ChaCha20, 3, [&](DatabaseInterface& d, int version) {
        EXPECT_EQ(version, 3);
        createItems(d, version);
        auto batch = d.batch();
        batch->insert(s("items"), {{s("name"), s("a")}}, DbConflictAlgorithm::replace);
        // The batch commits, but only into the open's transaction. When the hook fails afterwards,
        // this row and the table go too.
        batch->commit();
        c.fail(d);
      });
    } catch (const std::exception& error) {
      thrown = true;
      // The hook's own exception must arrive with its type and text unchanged, not wrapped in a
      // DatabaseException.
      if (std::string(c.name) == "exception of the hook") {
        EXPECT_STREQ(error.what(), "hook failed");
      }
    }
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(db->isOpen());
    EXPECT_DB_ERROR(db->rawQuery(s("SELECT 1")), SQLITE_MISUSE);

    auto check = handle();
    // Version 0 with no hooks looks at the file without stamping it, so what is read is what the
    // failed open left.
    check->openForTesting(CipherScheme::ChaCha20, 0);
    EXPECT_EQ(userVersion(*check), 0);
    EXPECT_TRUE(tables(*check).isEmpty());
  }
}

TEST_F(DatabaseFfiTest, NewerFileOpensUnchangedAndTakesTheRequestedVersion) {
  // The handle is a temporary and closes at the end of the statement, leaving a file at version 5
  // with one row.
  open(5)->insert(s("items"), {{s("name"), s("kept")}});
  bool hookRan = false;
  // One flag serves both hooks, since neither may run when going from 5 down to 3. The version
  // number still changes, so a later open at 5 would see an upgrade.
  auto db = open(
      3, [&](DatabaseInterface&, int) { hookRan = true; }, [&](DatabaseInterface&, int, int) { hookRan = true; });
  EXPECT_FALSE(hookRan);
  EXPECT_EQ(names(*db), QStringList({s("kept")}));
  EXPECT_EQ(userVersion(*db), 3);
}

TEST_F(DatabaseFfiTest, UpgradeHookGetsBothVersionsAndIsAllOrNone) {
  open(1)->insert(s("items"), {{s("name"), s("v1")}});

  auto failing = handle();
  // The column is added and then the hook throws. The version stamp and the ALTER are one unit, so
  // a file can never have the new column and the old version.
  EXPECT_THROW(failing->openForTesting(CipherScheme::ChaCha20, 2, {},
                                       [](DatabaseInterface& d, int, int) {
                                         d.execute(s("ALTER TABLE items ADD COLUMN extra"));
                                         throw std::runtime_error("upgrade failed");
                                       }),
               std::runtime_error);

  std::vector<std::pair<int, int>> calls;
  const UpgradeHook upgrade = [&](DatabaseInterface& d, int oldVersion, int newVersion) {
    calls.emplace_back(oldVersion, newVersion);
    d.execute(s("ALTER TABLE items ADD COLUMN extra"));
  };
  {
    auto check = open(1);  // the failed upgrade left version 1 and no column
    EXPECT_EQ(check->query(s("items")).first().columns(), QStringList({s("id"), s("name"), s("value")}));
  }
  auto db = open(3, {}, upgrade);
  // One call with (1, 3): the hook gets the whole distance at once and has to deal with the
  // versions in between itself.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(userVersion(*db), 3);
  EXPECT_TRUE(db->query(s("items")).first().contains(s("extra")));
  db->close();
  open(3, {}, upgrade);
  EXPECT_EQ(calls.size(), 1u) << "an up-to-date file is not upgraded again";
}

TEST_F(DatabaseFfiTest, ReadOnlyHandleReadsWithoutStampingOrWriting) {
  open(1)->insert(s("items"), {{s("name"), s("kept")}});
  bool hookRan = false;
  auto db = handle(kPassword, true);
  // Version 2 is requested from a file at 1, which would normally call for the upgrade hook. A
  // read-only handle can do neither the upgrade nor the stamp, so it leaves the file at 1 and
  // still opens.
  db->openForTesting(CipherScheme::ChaCha20, 2, {}, [&](DatabaseInterface&, int, int) { hookRan = true; });
  EXPECT_FALSE(hookRan);
  EXPECT_EQ(userVersion(*db), 1);
  EXPECT_EQ(names(*db), QStringList({s("kept")}));
  EXPECT_DB_ERROR(db->insert(s("items"), {{s("name"), s("x")}}), SQLITE_READONLY);

  auto missing = std::make_unique<DatabaseFfi>(dir_.filePath(s("missing.db")), kPassword, true, store_);
  EXPECT_DB_ERROR(missing->openForTesting(CipherScheme::ChaCha20), SQLITE_CANTOPEN);
  // Opening for reading must not create the file as a side effect, or a mistyped path would turn
  // into an empty database.
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath(s("missing.db"))));
}

// ---------------------------------------------------------------------------------------------
// Transactions and the handle's life

TEST_F(DatabaseFfiTest, TransactionCommitsOrRollsBack) {
  auto db = open();
  db->transaction([](TransactionInterface& txn) {
    EXPECT_EQ(txn.rawUpdate(s("INSERT INTO items(name) VALUES (?)"), {s("a")}), 1);
    EXPECT_EQ(txn.rawQuery(s("SELECT name FROM items")).size(), 1);
  });
  // A second connection sees only committed work, so this tells a real commit from rows visible
  // just to the connection that wrote them.
  EXPECT_EQ(names(*open()), QStringList({s("a")})) << "committed for other connections too";

  // Any exception rolls back, not just those of the engine, and it reaches the caller with its own
  // type. The next case shows the same for a statement that fails midway.
  EXPECT_THROW(db->transaction([](TransactionInterface& txn) {
    txn.rawUpdate(s("INSERT INTO items(name) VALUES (?)"), {s("b")});
    throw std::logic_error("changed my mind");
  }),
               std::logic_error);
  EXPECT_DB_ERROR(db->transaction([](TransactionInterface& txn) {
    txn.rawUpdate(s("INSERT INTO items(name) VALUES (?)"), {s("c")});
    txn.rawUpdate(s("INSERT INTO items(name) VALUES (NULL)"));
  }),
                  SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_EQ(names(*db), QStringList({s("a")}));
  // Id 2 shows that the rolled back rows b and c took no ids. A transaction left open would also
  // have kept this other connection from writing.
  EXPECT_EQ(open()->insert(s("items"), {{s("name"), s("other")}}), 2) << "the file stays writable";

  // Nested: the inner one is a savepoint.
  db->transaction([&](TransactionInterface& txn) {
    txn.rawUpdate(s("INSERT INTO items(name) VALUES ('outer')"));
    // The nested call goes through db itself while the outer transaction is running. EXPECT_THROW
    // catches the exception inside the outer callback, so the outer one is not disturbed and
    // commits 'outer'.
    EXPECT_THROW(db->transaction([](TransactionInterface& inner) {
      inner.rawUpdate(s("INSERT INTO items(name) VALUES ('inner')"));
      throw std::runtime_error("inner failed");
    }),
                 std::runtime_error);
  });
  EXPECT_EQ(names(*db), QStringList({s("a"), s("other"), s("outer")}));
}

TEST_F(DatabaseFfiTest, ClosedOrNeverOpenedHandleRefusesEveryOperation) {
  // The list is meant to hold each operation that needs a connection. A new one belongs here too,
  // so that it is tested against both a closed handle and one never opened.
  const struct {
    const char* name;
    std::function<void(DatabaseFfi&)> action;
  } operations[] = {
      {"rawQuery", [](DatabaseFfi& d) { d.rawQuery(s("SELECT 1")); }},
      {"rawInsert", [](DatabaseFfi& d) { d.rawInsert(s("INSERT INTO items(name) VALUES ('a')"), {}); }},
      {"rawUpdate", [](DatabaseFfi& d) { d.rawUpdate(s("UPDATE items SET name = 'a'"), {}); }},
      {"rawDelete", [](DatabaseFfi& d) { d.rawDelete(s("DELETE FROM items")); }},
      {"query", [](DatabaseFfi& d) { d.query(s("items")); }},
      {"insert",
       [](DatabaseFfi& d) {
         d.insert(s("items"), {{s("name"), s("a")}});
       }},
      {"update",
       [](DatabaseFfi& d) {
         d.update(s("items"), {{s("name"), s("a")}});
       }},
      {"remove", [](DatabaseFfi& d) { d.remove(s("items")); }},
      {"execute", [](DatabaseFfi& d) { d.execute(s("SELECT 1")); }},
      {"batch", [](DatabaseFfi& d) { d.batch(); }},
      {"bulkInsert", [](DatabaseFfi& d) { d.bulkInsert(s("items"), {s("name")}, DbConflictAlgorithm::replace); }},
      {"transaction", [](DatabaseFfi& d) { d.transaction([](TransactionInterface&) {}); }},
  };
  auto neverOpened = handle();
  auto closed = open();
  // Made while the handle was open and committed after the close. It must be refused as well, and
  // the final count shows that its queued row was not written.
  auto pendingBatch = closed->batch();
  pendingBatch->insert(s("items"), {{s("name"), s("a")}}, DbConflictAlgorithm::replace);
  EXPECT_TRUE(closed->isOpen());
  closed->close();
  // Closing twice is allowed, as is closing a handle that was never opened, further down. Cleanup
  // code need not ask first.
  closed->close();
  EXPECT_FALSE(closed->isOpen());
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    for (DatabaseFfi* db : {neverOpened.get(), closed.get()}) {
      const auto error = catchDatabaseException([&] { op.action(*db); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), SQLITE_MISUSE);
      EXPECT_EQ(error->message(), s("The database is not open."));
    }
  }
  EXPECT_DB_ERROR(pendingBatch->commit(), SQLITE_MISUSE);
  neverOpened->close();
  EXPECT_EQ(count(*open(), s("items")), 0);
}

TEST_F(DatabaseFfiTest, DatabaseExistsOnlyForFiles) {
  auto db = handle();
  // Making the handle creates no file; opening it does. A directory, a missing path and a null
  // path all count as no database.
  EXPECT_FALSE(db->databaseExists(path_));
  db->openForTesting(CipherScheme::ChaCha20);
  EXPECT_TRUE(db->databaseExists(path_));
  EXPECT_FALSE(db->databaseExists(dir_.path()));
  EXPECT_FALSE(db->databaseExists(dir_.filePath(s("missing.db"))));
  EXPECT_FALSE(db->databaseExists(QString()));
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST_F(DatabaseFfiTest, OnlyTheRightSchemeAndKeyOpenTheFile) {
  const QString marker = s("KTR-PLAINTEXT-MARKER-4711");
  {
    // The block closes the connection before the raw bytes are read, so the row has been written
    // out to the main file.
    auto db = open();
    db->insert(s("items"), {{s("name"), marker}});
  }
  const QByteArray bytes = fileBytes();
  // An encrypted file must show neither SQLite's header nor the stored text. The marker is plain
  // ASCII, so its bytes would be found if any page were written in the clear.
  EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
  EXPECT_FALSE(bytes.contains(marker.toUtf8()));

  // The right key comes last: the failed attempts must leave the file intact.
  const struct {
    const char* name;
    CipherScheme scheme;
    QString password;
    int primaryCode;
  } cases[] = {
      {"wrong key", CipherScheme::ChaCha20, s("it's Zoe's key"), SQLITE_NOTADB},
      {"right key, SQLCipher scheme", CipherScheme::SqlCipher4, kPassword, SQLITE_NOTADB},
      {"plain", CipherScheme::Plain, kPassword, SQLITE_NOTADB},
      {"no key", CipherScheme::ChaCha20, QString(), SQLITE_NOTADB},
      {"right key", CipherScheme::ChaCha20, kPassword, SQLITE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseFfi db(path_, c.password, false, store_);
    const auto error = catchDatabaseException([&] { db.openForTesting(c.scheme); });
    // SQLITE_OK in the table marks the case that should open. Reading the marker back there also
    // shows that the four failed attempts changed nothing.
    if (c.primaryCode == SQLITE_OK) {
      ASSERT_FALSE(error) << error->message().toStdString();
      EXPECT_EQ(names(db), QStringList({marker}));
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->primaryCode(), c.primaryCode) << error->message().toStdString();
      EXPECT_FALSE(db.isOpen());
      // A failed open must not leave a half-open connection behind: the handle answers like one
      // that was never opened.
      EXPECT_DB_ERROR(db.rawQuery(s("SELECT 1")), SQLITE_MISUSE);
    }
  }
}

TEST_F(DatabaseFfiTest, SqlCipher4FilesOpenWithTheirScheme) {
  {
    auto db = handle();
    db->openForTesting(CipherScheme::SqlCipher4, 1, createItems);
    db->insert(s("items"), {{s("name"), s("legacy")}});
  }
  EXPECT_FALSE(fileBytes().startsWith("SQLite format 3"));
  auto asChaCha = handle();
  // A file made with one scheme cannot be read with the other, even with the same password. No
  // scheme is tried in turn here; the caller has to name the right one.
  EXPECT_THROW(asChaCha->openForTesting(CipherScheme::ChaCha20), DatabaseException);
  auto db = handle();
  db->openForTesting(CipherScheme::SqlCipher4);
  EXPECT_EQ(names(*db), QStringList({s("legacy")}));
}

TEST_F(DatabaseFfiTest, RekeyChangesTheSchemeAndKeepsTheData) {
  using Mode = SqliteConnection::Mode;
  // Opens a new connection each time, so the scheme and key are tried against the file itself and
  // not against pages a connection has already decrypted.
  const auto read = [&](CipherScheme scheme, const QString& password) {
    auto connection = SqliteConnection::open(path_, Mode::ReadWrite, scheme, password);
    return connection->query(s("SELECT name FROM items"));
  };
  const DbRows expected{DbRow{{s("name"), s("kept")}}};
  {
    auto connection = SqliteConnection::open(path_, Mode::ReadWriteCreate, CipherScheme::SqlCipher4, kPassword);
    // exec() takes several statements in one call, in contrast to the handle's rawQuery(), which
    // refuses them.
    connection->exec(s("CREATE TABLE items(name TEXT); INSERT INTO items VALUES ('kept')"));
    connection->rekey(CipherScheme::ChaCha20, kPassword);
  }
  EXPECT_EQ(read(CipherScheme::ChaCha20, kPassword), expected);
  // The password is the same, so only the scheme can be the reason for the failure: the pages were
  // really rewritten.
  EXPECT_DB_ERROR(read(CipherScheme::SqlCipher4, kPassword), SQLITE_NOTADB);
  // A wrong current key fails before anything is rewritten.
  EXPECT_DB_ERROR(SqliteConnection::open(path_, Mode::ReadWrite, CipherScheme::ChaCha20, s("wrong"))
                      ->rekey(CipherScheme::Plain, QString()),
                  SQLITE_NOTADB);
  EXPECT_EQ(read(CipherScheme::ChaCha20, kPassword), expected);

  // Going to Plain removes the encryption. The password given here has no effect, since the file
  // opens afterwards without one.
  SqliteConnection::open(path_, Mode::ReadWrite, CipherScheme::ChaCha20, kPassword)
      ->rekey(CipherScheme::Plain, kPassword);
  EXPECT_TRUE(fileBytes().startsWith("SQLite format 3"));
  EXPECT_EQ(read(CipherScheme::Plain, QString()), expected);

  // Quotes and a character outside ASCII again, this time for rekey(), which passes the key on a
  // path of its own.
  const QString newPassword = s("n€w 'key'");
  SqliteConnection::open(path_, Mode::ReadWrite, CipherScheme::Plain, QString())
      ->rekey(CipherScheme::ChaCha20, newPassword);
  EXPECT_FALSE(fileBytes().startsWith("SQLite format 3"));
  EXPECT_EQ(read(CipherScheme::ChaCha20, newPassword), expected);
  EXPECT_DB_ERROR(read(CipherScheme::ChaCha20, kPassword), SQLITE_NOTADB);
  EXPECT_DB_ERROR(read(CipherScheme::Plain, QString()), SQLITE_NOTADB);
}

TEST_F(DatabaseFfiTest, RekeyInWalMode) {
  using Mode = SqliteConnection::Mode;
  const DbRows expected{DbRow{{s("name"), s("kept")}}};
  const auto read = [&](CipherScheme scheme, const QString& password) {
    auto connection = SqliteConnection::open(path_, Mode::ReadWrite, scheme, password);
    // WAL mode is stored in the file, so every reopening after a change of key must still find it.
    // This catches a rekey that works only by quietly switching the journal mode.
    EXPECT_EQ(connection->query(s("PRAGMA journal_mode")), DbRows({DbRow{{s("journal_mode"), s("wal")}}}));
    return connection->query(s("SELECT name FROM items"));
  };
  {
    auto connection = SqliteConnection::open(path_, Mode::ReadWriteCreate, CipherScheme::ChaCha20, kPassword);
    connection->exec(s("PRAGMA journal_mode = WAL; CREATE TABLE items(name TEXT); INSERT INTO items VALUES ('kept')"));
    // An enciphered file changes its key in WAL mode...
    connection->rekey(CipherScheme::ChaCha20, s("second"));
  }
  EXPECT_EQ(read(CipherScheme::ChaCha20, s("second")), expected);
  EXPECT_DB_ERROR(read(CipherScheme::ChaCha20, kPassword), SQLITE_NOTADB);

  // ...and drops it...
  SqliteConnection::open(path_, Mode::ReadWrite, CipherScheme::ChaCha20, s("second"))
      ->rekey(CipherScheme::Plain, QString());
  EXPECT_TRUE(fileBytes().startsWith("SQLite format 3"));
  EXPECT_EQ(read(CipherScheme::Plain, QString()), expected);

  // ...but the engine refuses to encipher a plain one, also on a connection that has not read
  // the file yet: the journal has to leave WAL mode first.
  auto plain = SqliteConnection::open(path_, Mode::ReadWrite, CipherScheme::Plain, QString());
  const auto refused = catchDatabaseException([&] { plain->rekey(CipherScheme::ChaCha20, kPassword); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), SQLITE_ERROR);
  EXPECT_THAT(refused->message().toStdString(), HasSubstr("not supported in WAL journal mode"));
  // The refused attempt leaves the connection usable and the file still plain.
  EXPECT_EQ(plain->query(s("SELECT name FROM items")), expected);
  // The order counts: leave WAL, encrypt, return to WAL. Without the first step the engine refuses
  // as above, and without the last the read below would report another journal mode.
  plain->exec(s("PRAGMA journal_mode = DELETE"));
  plain->rekey(CipherScheme::ChaCha20, kPassword);
  plain->exec(s("PRAGMA journal_mode = WAL"));
  // Closing the last connection merges the log into the main file, so the header and data read
  // next come from the file in its final state.
  plain.reset();
  EXPECT_FALSE(fileBytes().startsWith("SQLite format 3"));
  EXPECT_EQ(read(CipherScheme::ChaCha20, kPassword), expected);
}

TEST_F(DatabaseFfiTest, ConnectionOpenFailsWithTheEnginesCode) {
  using Mode = SqliteConnection::Mode;
  const QString missing = dir_.filePath(s("missing.db"));
  // Neither ReadOnly nor ReadWrite may create a file; only ReadWriteCreate does. The same missing
  // path is used for both to show that the first attempt left nothing.
  EXPECT_DB_ERROR(SqliteConnection::open(missing, Mode::ReadOnly, CipherScheme::Plain, QString()), SQLITE_CANTOPEN);
  EXPECT_DB_ERROR(SqliteConnection::open(missing, Mode::ReadWrite, CipherScheme::ChaCha20, kPassword), SQLITE_CANTOPEN);
  EXPECT_FALSE(QFileInfo::exists(missing));
  // A path is a path, even one that reads like a URI with cipher settings.
  const QString odd = dir_.filePath(s("a?cipher=sqlcipher&legacy=4.db"));
  // If the name were parsed as a URI, everything after the question mark would be taken as
  // settings and the file would be called "a". Finding it under its full name rules that out.
  SqliteConnection::open(odd, Mode::ReadWriteCreate, CipherScheme::ChaCha20, kPassword)->exec(s("CREATE TABLE t(a)"));
  EXPECT_TRUE(QFileInfo::exists(odd));
}

// ---------------------------------------------------------------------------------------------
// A second connection on another thread

TEST_F(DatabaseFfiTest, SecondHandleOnAnotherThreadReadsCommittedRowsWhileTheFirstWrites) {
  auto writer = open();
  writer->execute(s("PRAGMA journal_mode = WAL"));
  for (int i = 0; i < 10; ++i) writer->insert(s("items"), {{s("name"), s("row %1").arg(i)}});

  // Four promises fix the order between the threads: the writer has rows pending, the reader
  // counts, the writer commits, the reader counts again. Without them the first count could fall
  // before the inserts or after the commit and prove nothing.
  std::promise<void> readNow;
  std::promise<qint64> duringWrite;
  std::promise<void> readAgain;
  std::promise<qint64> afterCommit;
  // The futures are taken before the thread starts and moved into the lambda, which is mutable
  // because of that. The promises are captured by reference and must stay alive until the join.
  std::thread reader([&, readNowDone = readNow.get_future(), readAgainDone = readAgain.get_future()]() mutable {
    try {
      vane::MemorySecureStore store;
      DatabaseFfi db(path_, kPassword, false, store);
      db.openForTesting(CipherScheme::ChaCha20);
      db.execute(s("PRAGMA busy_timeout = 5000"));
      readNowDone.wait();
      duringWrite.set_value(count(db, s("items")));
      readAgainDone.wait();
      afterCommit.set_value(count(db, s("items")));
    } catch (...) {
      try {
        duringWrite.set_exception(std::current_exception());
      } catch (const std::future_error&) {
        afterCommit.set_exception(std::current_exception());
      }
    }
  });

  writer->transaction([&](TransactionInterface& txn) {
    for (int i = 0; i < 5; ++i) txn.rawUpdate(s("INSERT INTO items(name) VALUES ('pending')"));
    // Five rows are written but not committed when the reader is let go. The transaction stays
    // open until the reader's count has arrived.
    readNow.set_value();
    auto seen = duringWrite.get_future();
    // The limit turns a reader blocked by the writer into a failure instead of an endless wait.
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the reader was blocked";
    EXPECT_EQ(seen.get(), 10) << "the reader saw uncommitted rows";
  });
  readAgain.set_value();
  auto seen = afterCommit.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The same connection now sees the ten old rows and the five committed ones, so its earlier
  // snapshot did not stick.
  EXPECT_EQ(seen.get(), 15);
  reader.join();
}

// ---------------------------------------------------------------------------------------------
// Checkpoints on a worker thread

class WorkerCheckpointsTest : public DatabaseFfiTest {
 protected:
  // Both limits are in pages of log. From the first on the worker copies; from the second on the
  // committing thread does so itself. They are small so that a few hundred commits pass both, and
  // far enough apart for a test to stay between them.
  static constexpr CheckpointLimits kLimits{.workerPages = 64, .ownPages = 640};

  // A handle set up as the program opens its main database (WAL, synchronous NORMAL, waiting
  // for another connection's short hold of the write lock, as the worker's start of a new log
  // takes it); the tests give it small limits.
  std::unique_ptr<DatabaseFfi> openWal() {
    // The first handle only creates the file and its table and hands out the description of how to
    // open it again. It closes at the end of this line, before the sibling opens.
    const DatabaseFfi::SiblingSpec file = open()->siblingSpec();
    return DatabaseFfi::openSibling(file);
  }

  // `commits` transactions of one row each, of about a page.
  static void commitRows(DatabaseInterface& db, int commits, int first = 0) {
    // Each insert runs outside a transaction and so commits alone, giving the checkpoint logic one
    // chance per row. `first` lets a later call continue the numbering.
    for (int i = first; i < first + commits; ++i) {
      db.rawInsert(s("INSERT INTO items(name, value) VALUES (?, ?)"),
                   {QString::number(i), QString(3000, QChar(u'a' + i % 26))});
    }
  }

  // A missing log counts as 0 bytes.
  qint64 walBytes() const { return QFileInfo(path_ + s("-wal")).size(); }
  // A log of `pages` pages of the file's page size, with its header.
  static qint64 logBytes(DatabaseInterface& db, int pages) {
    const qint64 pageSize = DatabaseInterface::firstIntValue(db.rawQuery(s("PRAGMA page_size"))).value_or(4096);
    // A WAL file has a 32-byte header and, for each page, a 24-byte frame header in front of the
    // page. With pages of 4096 bytes, 300 pages make 32 + 300 * 4120 = 1,236,032 bytes.
    return 32 + qint64(pages) * (24 + pageSize);
  }
};

TEST_F(WorkerCheckpointsTest, TheLogStaysBoundedAndTheWorkerCopiesIt) {
  auto db = openWal();
  db->checkpointOnWorker(kLimits);
  // About 3,000 pages: ten times what the committing thread would ever let the log hold.
  commitRows(*db, 1500);
  // The worker runs on its own time. Waiting first makes the counter and the log's size stable
  // before they are read.
  db->waitForWorkerCheckpoints();
  EXPECT_GT(db->workerCheckpoints(), 0u);
  // From kLimits.ownPages on, the committing thread copies the log itself: it never holds more
  // than that and one more transaction.
  EXPECT_LT(walBytes(), logBytes(*db, kLimits.ownPages + 16));
  EXPECT_EQ(count(*db, s("items")), 1500);
}

TEST_F(WorkerCheckpointsTest, WhilePausedNothingIsCopied) {
  auto db = openWal();
  db->checkpointOnWorker(kLimits);
  // Two pauses and one resume leave one pause in force. If a single resume lifted them all, the
  // 150 commits would start the worker.
  db->pauseCheckpoints();
  db->pauseCheckpoints();
  db->resumeCheckpoints();
  // Past the worker's limit, short of the committing thread's own.
  commitRows(*db, 150);
  db->waitForWorkerCheckpoints();
  EXPECT_EQ(db->workerCheckpoints(), 0u) << "a pause nests";
  // Every page is still in the log.
  EXPECT_GT(walBytes(), logBytes(*db, 300));

  db->resumeCheckpoints();
  db->resumeCheckpoints();  // one more than taken: nothing
  // The log is already far past the worker's limit, so one more commit is enough to start it, and
  // the count is exactly 1. Resuming alone is not relied on to start a copy.
  commitRows(*db, 1, 150);
  db->waitForWorkerCheckpoints();
  EXPECT_EQ(db->workerCheckpoints(), 1u);
  // If the surplus resume had taken the pause count to -1, this pause would only bring it back to
  // 0, and the next commit would be copied.
  db->pauseCheckpoints();
  commitRows(*db, 1, 151);
  db->waitForWorkerCheckpoints();
  EXPECT_EQ(db->workerCheckpoints(), 1u) << "one resume too many must not cancel the next pause";
}

TEST_F(WorkerCheckpointsTest, APauseTakenBeforeTheWorkerStartsHoldsUntilResumed) {
  auto db = openWal();
  // The pauses come before there is a worker. They must be counted all the same and still hold
  // when checkpointOnWorker() starts it.
  db->pauseCheckpoints();
  db->pauseCheckpoints();
  db->checkpointOnWorker(kLimits);
  commitRows(*db, 150);
  db->waitForWorkerCheckpoints();
  EXPECT_EQ(db->workerCheckpoints(), 0u);
  db->resumeCheckpoints();
  db->resumeCheckpoints();
  commitRows(*db, 1, 150);
  db->waitForWorkerCheckpoints();
  EXPECT_EQ(db->workerCheckpoints(), 1u) << "resumed as often as paused: copies again";
}

TEST_F(WorkerCheckpointsTest, TheFilesOnDiskHoldEveryCommit) {
  {
    auto db = openWal();
    db->checkpointOnWorker(kLimits);
    commitRows(*db, 800);
    // Also keeps the worker from writing to the main file while the two files are copied one after
    // the other, which would give a pair that never existed on disk together.
    db->waitForWorkerCheckpoints();
    ASSERT_GT(db->workerCheckpoints(), 0u);
    // The files as a crash would leave them: the handle is still open, its log not yet merged.
    for (const char* suffix : {"", "-wal"}) {
      // The log keeps its suffix because SQLite looks for it under the database's name with "-wal"
      // added. Under any other name it would be ignored and the commits in it would be missing.
      ASSERT_TRUE(QFile::copy(path_ + s(suffix), dir_.filePath(s("crash.db")) + s(suffix)));
    }
  }
  // Points the fixture at the copy, so open() below recovers from it as it would after a crash.
  path_ = dir_.filePath(s("crash.db"));
  auto copy = open();
  EXPECT_EQ(copy->rawQuery(s("PRAGMA integrity_check")), DbRows({DbRow{{s("integrity_check"), s("ok")}}}));
  EXPECT_EQ(count(*copy, s("items")), 800);
  // Names run from 0, so the last of 800 rows is "799". The newest commit is the one most likely
  // to exist only in the log.
  EXPECT_EQ(copy->rawQuery(s("SELECT name FROM items WHERE id = (SELECT max(id) FROM items)")),
            DbRows({DbRow{{s("name"), s("799")}}}));
}

TEST_F(WorkerCheckpointsTest, ClosingWaitsForTheWorkerAndReopens) {
  auto db = openWal();
  db->checkpointOnWorker(kLimits);
  commitRows(*db, 300);
  // A copy may be under way: closing ends it first, and the file is whole afterwards.
  db->close();
  auto again = open();
  EXPECT_EQ(count(*again, s("items")), 300);
}

// ---------------------------------------------------------------------------------------------
// A crash mid-commit

using ktr::testing::ChildProcess;
using ktr::testing::FileState;
using ktr::testing::fileState;
using ktr::testing::pollUntil;

// The parameter is the journal mode given to the helper process, so the same crash test runs once
// for each mode.
class DatabaseCrashTest : public DatabaseFfiTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DatabaseCrashTest, KillDuringBatchCommitsLeavesWholeBatches) {
  constexpr int kRowsPerBatch = 2000;
  const std::string journalMode = GetParam();
  // "wal-worker": in WAL mode with the log's checkpoints on a worker thread, often.
  const bool wal = journalMode.rfind("wal", 0) == 0;
  // The file SQLite keeps beside the database: the write-ahead log, or the rollback journal that
  // exists while a transaction is writing.
  const QString journal = path_ + (wal ? s("-wal") : s("-journal"));

  // When each run is killed. A batch's rows stay in the page cache until its COMMIT writes them
  // (to the journal and then the file, or to the WAL); the run that waits for that kills in the
  // middle of a commit. The others kill at a point of the commit cycle, timed after the last
  // commit reported.
  enum class KillAt { Timed, TransactionStarted, CommitWriting };
  const struct {
    KillAt at;
    double fractionOfCycle;
  } runs[] = {
      {KillAt::Timed, 0.2}, {KillAt::CommitWriting, 0}, {KillAt::TransactionStarted, 0},
      {KillAt::Timed, 0.6}, {KillAt::CommitWriting, 0}, {KillAt::Timed, 0.9},
  };

  // Collected over all runs, since each run goes on with the file the last crash left. Batches
  // from early runs must survive the later kills too.
  QSet<qint64> reported;
  int killedMidTransaction = 0;  // a hot rollback journal was left (rollback-journal mode only)
  int run = 0;
  for (const auto& r : runs) {
    SCOPED_TRACE("run " + std::to_string(run++));
    // The helper is a separate program because a hard kill must take the whole process with it,
    // leaving no destructor to roll back or close anything.
    ChildProcess child({KTR_DB_CRASH_HELPER_PATH, path_.toStdString(), kPassword.toStdString(), journalMode,
                        std::to_string(kRowsPerBatch)});
    auto previous = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration cycle{};
    // Three commits are awaited and each gap overwrites the last, so `cycle` ends as the time
    // between the second and third. The first gap also contains the start of the process and would
    // be too long.
    for (int line = 0; line < 3; ++line) {
      const auto text = child.readLine(std::chrono::seconds(60));
      ASSERT_TRUE(text) << "the helper stopped committing";
      ASSERT_EQ(text->rfind("committed ", 0), 0u) << *text;
      // "committed " has ten characters, so the batch number starts at index 10.
      reported.insert(std::stoll(text->substr(10)));
      const auto now = std::chrono::steady_clock::now();
      cycle = now - previous;
      previous = now;
    }
    // The commit just reported is over: the next write belongs to the next batch.
    const QString written = wal ? journal : path_;
    // A commit writes to the log in WAL mode and to the main file otherwise. Its state is taken
    // right after a reported commit, so a later change means that the next batch is being written.
    const FileState before = fileState(written);
    switch (r.at) {
      case KillAt::Timed:
        // With a cycle of 100 ms and a fraction of 0.6 the kill comes about 60 ms after the last
        // report.
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(cycle * r.fractionOfCycle));
        break;
      case KillAt::TransactionStarted:
        ASSERT_TRUE(pollUntil([&] { return wal ? fileState(journal) != before : fileState(journal).exists; },
                              std::chrono::seconds(30)));
        break;
      case KillAt::CommitWriting:
        ASSERT_TRUE(pollUntil([&] { return fileState(written) != before; }, std::chrono::seconds(30)));
        break;
    }
    ASSERT_TRUE(child.killHard());
    // Has to be read before open(): opening the database plays a leftover journal back and then
    // removes it.
    if (!wal && fileState(journal).exists) ++killedMidTransaction;

    // The recovery happens here. Opening after the kill rolls back an unfinished transaction or
    // takes the committed part of the log.
    auto db = open();
    EXPECT_EQ(db->rawQuery(s("PRAGMA integrity_check")), DbRows({DbRow{{s("integrity_check"), s("ok")}}}));
    QSet<qint64> present;
    for (const DbRow& row : db->rawQuery(s("SELECT batch, count(*) AS n FROM entries GROUP BY batch"))) {
      const qint64 batch = row.value(s("batch")).toLongLong();
      present.insert(batch);
      // Atomicity: a batch that appears at all must have all its 2000 rows.
      EXPECT_EQ(row.value(s("n")).toLongLong(), kRowsPerBatch) << "batch " << batch << " was applied in part";
    }
    // Durability, checked in one direction only. A batch may be present without having been
    // reported, if the kill fell between its commit and the reading of its line.
    for (const qint64 batch : std::as_const(reported)) {
      EXPECT_TRUE(present.contains(batch)) << "batch " << batch << " was reported committed but is missing";
    }
  }
  if (!wal) {
    // Otherwise every kill fell between two transactions and recovery was never exercised.
    EXPECT_GT(killedMidTransaction, 0);
  }
  // Stored with the test's result, so a report shows how many kills left a journal. In the WAL
  // modes it stays 0.
  RecordProperty("killed_mid_transaction", killedMidTransaction);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, DatabaseCrashTest, ::testing::Values("delete", "wal", "wal-worker"));

}  // namespace
