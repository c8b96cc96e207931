// The encrypted engine as built here: the pinned release, the build options the database code
// relies on, and encryption that actually reaches the disk.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "ktr_server_sync/database/sqlite_engine.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "badge-reader key 7f3a";
constexpr std::string_view kMarker = "KTR-PLAINTEXT-MARKER-4711";
constexpr std::string_view kSqliteHeader = "SQLite format 3";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// Opens `name` (a path, or a file: URI), selects `cipher` when given and applies `key` when not
// empty. Returns null after recording a failure.
Db openDb(const std::string& name, const char* cipher, std::string_view key) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    ADD_FAILURE() << "open " << name << ": " << (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return nullptr;
  }
  if (cipher != nullptr) {
    const int index = sqlite3mc_cipher_index(cipher);
    if (index <= 0 || sqlite3mc_config(db.get(), "cipher", index) != index) {
      ADD_FAILURE() << "cannot select cipher " << cipher;
      return nullptr;
    }
  }
  if (!key.empty() &&
      sqlite3_key_v2(db.get(), "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
    ADD_FAILURE() << "sqlite3_key_v2: " << sqlite3_errmsg(db.get());
    return nullptr;
  }
  return db;
}

::testing::AssertionResult exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::unique_ptr<char, decltype(&sqlite3_free)> owned(error, &sqlite3_free);
  if (rc == SQLITE_OK) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << sql << ": " << (error ? error : sqlite3_errstr(rc));
}

struct QueryResult {
  int rc = SQLITE_ERROR;
  std::string text;  // the first column of the first row, or the error message
};

QueryResult queryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  QueryResult result;
  result.rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
  if (result.rc == SQLITE_OK) {
    result.rc = sqlite3_step(stmt.get());
    if (result.rc == SQLITE_ROW) {
      result.rc = SQLITE_OK;
      result.text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
      return result;
    }
  }
  result.rc = sqlite3_extended_errcode(db);
  result.text = sqlite3_errmsg(db);
  return result;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string markerRowSql() {
  return "INSERT INTO marker(text) VALUES ('" + std::string(kMarker) + "')";
}

TEST(Sqlite3mcBuildTest, IsThePinnedEngineAndNoOther) {
  EXPECT_STREQ(sqlite3_libversion(), "3.53.4");
  // The header compiled against is the one of the library linked, not Debian's older one.
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
  EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
  EXPECT_STREQ(sqlite3mc_version(), "SQLite3 Multiple Ciphers 2.4.0");
  EXPECT_STREQ(SQLITE3MC_VERSION_STRING, "SQLite3 Multiple Ciphers 2.4.0");
  EXPECT_EQ(ktr::sqliteEngineVersion(), "SQLite 3.53.4, SQLite3 Multiple Ciphers 2.4.0");

  // A system libsqlite3 in the process would be an unencrypted engine one symbol clash away
  // (ours is libsqlite3mc.so where the libraries are shared).
  const std::string maps = readFile("/proc/self/maps");
  EXPECT_EQ(maps.find("/libsqlite3.so"), std::string::npos);
}

TEST(Sqlite3mcBuildTest, CompileOptionsAreInEffect) {
  const struct {
    const char* option;
    bool used;
  } cases[] = {
      {"THREADSAFE=1", true},
      {"TEMP_STORE=3", true},
      {"SECURE_DELETE", true},
      {"OMIT_LOAD_EXTENSION", true},
      {"DEFAULT_WAL_SYNCHRONOUS=1", true},
      {"DQS=0", true},
      {"USE_URI", true},
      {"OMIT_DEPRECATED", true},
      {"OMIT_WAL", false},
      {"DEFAULT_FOREIGN_KEYS", false},
      {"DEBUG", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlite3_compileoption_used(c.option) == 1, c.used) << c.option;
  }
  EXPECT_EQ(sqlite3_threadsafe(), 1);

  // New files are ChaCha20; the SQLCipher scheme is there for the files that migrate.
  const int chacha20 = sqlite3mc_cipher_index("chacha20");
  ASSERT_GT(chacha20, 0);
  EXPECT_EQ(sqlite3mc_config(nullptr, "default:cipher", -1), chacha20);
  EXPECT_GT(sqlite3mc_cipher_index("sqlcipher"), 0);
}

class Sqlite3mcFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ktr-sqlite3mc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "access.db";
  }

  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // access.db keyed with kKey under ChaCha20, in WAL mode as the app runs it, holding kMarker.
  void createMarkerDatabase() {
    Db db = openDb(file_.string(), "chacha20", kKey);
    ASSERT_TRUE(db);
    ASSERT_TRUE(exec(db.get(), "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(exec(db.get(), "CREATE TABLE marker(text TEXT NOT NULL)"));
    ASSERT_TRUE(exec(db.get(), markerRowSql()));
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(Sqlite3mcFileTest, OnlyTheRightKeyAndCipherReadIt) {
  ASSERT_NO_FATAL_FAILURE(createMarkerDatabase());

  // The right key comes last: the failed attempts must leave the file intact.
  const struct {
    const char* name;
    const char* cipher;
    std::string_view key;
    int rc;
  } cases[] = {
      {"wrong key", "chacha20", "badge-reader key 7f3b", SQLITE_NOTADB},
      {"right key, SQLCipher scheme", "sqlcipher", kKey, SQLITE_NOTADB},
      {"no key", nullptr, "", SQLITE_NOTADB},
      {"right key", "chacha20", kKey, SQLITE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = openDb(file_.string(), c.cipher, c.key);
    ASSERT_TRUE(db);
    const QueryResult first = queryText(db.get(), "SELECT text FROM marker");
    EXPECT_EQ(first.rc, c.rc) << first.text;
    if (c.rc == SQLITE_OK) {
      EXPECT_EQ(first.text, kMarker);
    } else {
      EXPECT_EQ(first.text, "file is not a database");
    }
  }
}

TEST_F(Sqlite3mcFileTest, NoPlaintextReachesTheDisk) {
  // The plain database shows that the marker does reach these files when nothing encrypts it.
  const struct {
    const char* name;
    const char* cipher;
    std::string_view key;
  } cases[] = {
      {"chacha20", "chacha20", kKey},
      {"plain control", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool encrypted = !c.key.empty();
    const fs::path file = dir_ / (std::string(c.name) + ".db");
    Db db = openDb(file.string(), c.cipher, c.key);
    ASSERT_TRUE(db);
    ASSERT_TRUE(exec(db.get(), "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(exec(db.get(), "CREATE TABLE marker(text TEXT NOT NULL)"));
    ASSERT_TRUE(exec(db.get(), markerRowSql()));

    // Committed but not yet checkpointed: the row is in the write-ahead log only.
    const std::string wal = readFile(fs::path(file.string() + "-wal"));
    EXPECT_EQ(wal.find(kMarker) != std::string::npos, !encrypted);

    db.reset();  // the last close checkpoints the row into the database file
    const std::string main = readFile(file);
    ASSERT_GT(main.size(), kSqliteHeader.size());
    EXPECT_EQ(main.find(kMarker) != std::string::npos, !encrypted);
    EXPECT_EQ(main.starts_with(kSqliteHeader), !encrypted);
  }
}

TEST_F(Sqlite3mcFileTest, WorkerThreadConnectionSharesTheFile) {
  ASSERT_NO_FATAL_FAILURE(createMarkerDatabase());
  Db mainDb = openDb(file_.string(), "chacha20", kKey);
  ASSERT_TRUE(mainDb);
  ASSERT_EQ(queryText(mainDb.get(), "SELECT text FROM marker").text, kMarker);

  QueryResult workerRead;
  bool workerWrote = false;
  std::thread worker([&] {
    Db db = openDb(file_.string(), "chacha20", kKey);
    if (!db) return;
    workerRead = queryText(db.get(), "SELECT text FROM marker");
    workerWrote = exec(db.get(), "INSERT INTO marker(text) VALUES ('from worker')");
  });
  worker.join();

  EXPECT_EQ(workerRead.rc, SQLITE_OK) << workerRead.text;
  EXPECT_EQ(workerRead.text, kMarker);
  EXPECT_TRUE(workerWrote);
  EXPECT_EQ(queryText(mainDb.get(), "SELECT group_concat(text, '|') FROM marker").text,
            std::string(kMarker) + "|from worker");
}

TEST_F(Sqlite3mcFileTest, SqlCipher4FileOpensThroughUriParameters) {
  // How the files written by the earlier SQLCipher-based build are opened for migration.
  const std::string uri = "file:" + file_.string() + "?cipher=sqlcipher&legacy=4";
  {
    Db db = openDb(uri, nullptr, kKey);
    ASSERT_TRUE(db);
    ASSERT_TRUE(exec(db.get(), "CREATE TABLE marker(text TEXT NOT NULL)"));
    ASSERT_TRUE(exec(db.get(), markerRowSql()));
  }
  ASSERT_TRUE(fs::exists(file_)) << "the URI was taken as a file name";

  Db legacy = openDb(uri, nullptr, kKey);
  ASSERT_TRUE(legacy);
  const QueryResult read = queryText(legacy.get(), "SELECT text FROM marker");
  EXPECT_EQ(read.rc, SQLITE_OK) << read.text;
  EXPECT_EQ(read.text, kMarker);

  // Same key, default scheme: only the URI made it SQLCipher.
  Db asDefault = openDb(file_.string(), nullptr, kKey);
  ASSERT_TRUE(asDefault);
  EXPECT_EQ(queryText(asDefault.get(), "SELECT text FROM marker").rc, SQLITE_NOTADB);
}

}  // namespace
