// A badge is looked up on every read at the door: the look-up by number must use an index in
// a new database file and in a file upgraded from every older schema version.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "keltrin2/database/database_helper.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/database_upgrade_helper.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/tests/older_schema_fixture.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using ktr::s;

// The badge look-ups of the application: the plain one of checkBadgeExits, and the holder
// look-ups by number and by number and facility code, which compare without regard to case.
const char* const kLookups[] = {
    "SELECT id FROM badges WHERE badge_no=?",
    "SELECT badges.id, users.first_name FROM badges LEFT JOIN users ON users.id = badges.user_id "
    "WHERE badges.badge_no = ? COLLATE NOCASE",
    "SELECT badges.id FROM badges LEFT JOIN badge_types ON badge_types.id = badges.badge_type_id "
    "LEFT JOIN users ON users.id = badges.user_id "
    "WHERE badges.badge_no = ? COLLATE NOCASE AND badges.facility_code = ? COLLATE NOCASE",
};

class BadgeIndexTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

  // A file of `version` opened as the application opens it: created new (version 0) or
  // upgraded through the application's upgrade hook.
  std::unique_ptr<DatabaseFfi> openFile(int version) {
    const QString path = folder_.filePath(s("keltrin_db.db3"));
    if (version > 0) {
      DatabaseFfi old(path, s("index-test"), false, store_);
      old.openForTesting(CipherScheme::ChaCha20, version, [version](DatabaseInterface& database, int) {
        // Without any index: the worst an older release can have left.
        for (const auto& table : schema_fixture::declaredSchemaAt(version)) {
          database.execute(schema_fixture::createStatement(table));
        }
      });
    }
    auto database = std::make_unique<DatabaseFfi>(path, s("index-test"), false, store_);
    database->openForTesting(CipherScheme::ChaCha20, DatabaseUpgradeHelper::kCurrentVersion, &TableHelper::createTables,
                             &database_helper::onUpgradeDb);
    return database;
  }

  QTemporaryDir folder_;
  vane::MemorySecureStore store_;
};

TEST_P(BadgeIndexTest, BadgeLookUpsUseAnIndex) {
  const int version = GetParam();
  auto database = openFile(version);
  for (int i = 0; i < 200; ++i) {
    database->insert(s("badges"), {{s("id"), i + 1}, {s("user_id"), i + 1}, {s("badge_no"), s("B%1").arg(i)}});
  }
  for (const char* lookup : kLookups) {
    DbArgs values;
    for (qsizetype i = 0; i < s(lookup).count(QLatin1Char('?')); ++i) values << s("b17");
    QStringList plan;
    for (const DbRow& row : database->rawQuery(s("EXPLAIN QUERY PLAN ") + s(lookup), values)) {
      plan << row.value(s("detail")).toString();
    }
    const QString badgesStep = plan.filter(QRegularExpression(s("^(SEARCH|SCAN) badges\\b"))).value(0);
    EXPECT_TRUE(badgesStep.startsWith(s("SEARCH badges USING ")) && badgesStep.contains(s("INDEX")))
        << "from version " << version << ": " << plan.join(s(" | ")).toStdString();
  }
  // And the index finds what a scan would.
  EXPECT_EQ(database->rawQuery(s(kLookups[1]), {s("b17")}).size(), 1);
}

// 0 is a new file; 1 to 18 are the older versions.
INSTANTIATE_TEST_SUITE_P(Versions, BadgeIndexTest, ::testing::Range(0, DatabaseUpgradeHelper::kCurrentVersion),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == 0 ? std::string("NewFile") : "FromVersion" + std::to_string(param.param);
                         });

}  // namespace
}  // namespace ktr
