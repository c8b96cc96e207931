/*
 * Exercises the process-wide database owner through its whole life: creating, opening, upgrading,
 * clearing and resetting an encrypted database, plus the table helpers that work on it. The
 * fixture points ProgramData at a temporary folder and hands the owner an in-memory secure store
 * and a five-table schema as collaborators; load() then drives the asynchronous open to its end.
 * After a load, writes go to the main handle and reads to a second, read-only handle when that one
 * could be opened. The owner is a single shared instance, so a new process start is imitated by
 * resetting it and handing over collaborators again before the next load. Store and folder outlive
 * such a reset, which lets a second load meet the password and file of the first.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/tests/database_test_support.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using testing::readBytes;
using testing::writeBytes;

const DbParams kParams{QStringLiteral("keltrin_db.db3"), 19, QStringLiteral("db_password")};

// A store that can be told to stop answering from some moment on.
class SwitchableStore : public vane::MemorySecureStore {
 public:
  // Not a coroutine itself, so the error is thrown at the call and not when the task is awaited;
  // code that awaits the call in the same expression sees no difference.
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (failFromNow) throw vane::SecureStoreError("The secure store cannot be read.");
    return MemorySecureStore::read(std::move(key));
  }
  bool failFromNow = false;
};

// The owner over a program-data folder of the test's own and a small stand-in schema.
class DatabaseUtilsTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the earlier value is kept for TearDown(). The
  // variable has to be set before a load, because the owner finds its data folder through it.
  void SetUp() override {
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", programData_.path().toUtf8());
    restartOwner();
  }

  // The owner as a new process finds it: nothing open, this test's store and schema.
  void restartOwner() {
    owner().reset();
    // The third collaborator, which postpones the read-only open, is left out, so the read-only
    // handle is already in place when load() returns.
    owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});
  }

  void TearDown() override {
    // The handles are closed here, before the destruction of programData_ deletes the folder under
    // them.
    owner().reset();
    qputenv("ProgramData", previousProgramData_);
  }

  // Called by the owner in the middle of a load, once the main file is being created. The version
  // is recorded before anything can fail, so createdWith_ counts attempts and not only successes.
  void createSchema(DatabaseInterface& db, int version) {
    createdWith_.append(version);
    if (failSchema_) throw DatabaseException(1, QStringLiteral("no such table: nowhere"));
    if (onCreate_) onCreate_();
    auto batch = db.batch();
    // UNIQUE on name allows one row per table name, so a second setTableVersion() for the same
    // name has to replace the first.
    batch->execute(QStringLiteral("CREATE TABLE versions (id INTEGER PRIMARY KEY, name TEXT UNIQUE, version TEXT)"));
    batch->execute(QStringLiteral("CREATE TABLE activity_queue (id INTEGER PRIMARY KEY, data TEXT)"));
    batch->execute(QStringLiteral("CREATE TABLE item_pictures (id INTEGER PRIMARY KEY, item_id INTEGER, picture BLOB)"));
    batch->execute(QStringLiteral("CREATE TABLE maps_pictures (id INTEGER PRIMARY KEY, ba_image BLOB)"));
    // The capital in Id and the deleted_at column are there for getHashMapForCSV(), which is
    // expected to give a lower-case id and to leave deleted_at out.
    batch->execute(QStringLiteral("CREATE TABLE badges (Id INTEGER PRIMARY KEY, name TEXT, deleted_at TEXT)"));
    batch->commit();
  }

  static DatabaseUtils& owner() { return DatabaseUtils::instance(); }
  QString databasePath() const { return QDir(programData_.path()).filePath(QStringLiteral("Keltrin/keltrin_db.db3")); }
  // Blocks until the load has ended. An exception of the load comes out of this call, which the
  // EXPECT_THROW checks around it depend on.
  void load(UpgradeHook upgrade = {}) { keltrin::testing::waitFor(owner().load(kParams, std::move(upgrade))); }

  QTemporaryDir programData_;
  QByteArray previousProgramData_;
  // Shared with the owner, so the entries survive owner().reset() and a test can change them
  // between two loads.
  std::shared_ptr<SwitchableStore> store_ = std::make_shared<SwitchableStore>();
  QList<int> createdWith_;
  bool failSchema_ = false;
  // Runs while the main file is being created, the one point where a test can change something
  // between the main open and the read-only one.
  std::function<void()> onCreate_;
};

TEST_F(DatabaseUtilsTest, BeforeLoadEveryOperationFailsOrGivesItsNeutralValue) {
  EXPECT_FALSE(owner().isDatabaseInitialized());
  const std::pair<const char*, std::function<void()>> failing[] = {
      {"server", [] { owner().server(); }},
      {"readServer", [] { owner().readServer(); }},
      {"create", [] { owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), 1}}); }},
      {"setTableVersion", [] { owner().setTableVersion(QStringLiteral("users"), QStringLiteral("1")); }},
      {"clearDatabase", [] { keltrin::testing::waitFor(owner().clearDatabase(kParams)); }},
  };
  // Only DatabaseNotInitialized is caught; an exception of another type leaves the loop and fails
  // the test.
  for (const auto& [name, call] : failing) {
    try {
      call();
      ADD_FAILURE() << name << " did not fail";
    } catch (const DatabaseNotInitialized& error) {
      EXPECT_STREQ(error.what(), "Database has not been initialized.") << name;
    }
  }
  // The reading helpers answer with an empty value, 0 or false instead of throwing, so a caller
  // that must tell "no rows" from "not loaded" has to ask isDatabaseInitialized().
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QString());
  EXPECT_EQ(owner().getAllTableVersions(), QString());
  EXPECT_TRUE(owner().getAllTableVersionsMap().isEmpty());
  EXPECT_TRUE(owner().getHashMapForCSV(QStringLiteral("badges")).isEmpty());
  EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 0);
  EXPECT_FALSE(owner().hasRows(QStringLiteral("activity_queue")));
  EXPECT_FALSE(owner().doesTableExist(QStringLiteral("activity_queue")));
}

TEST_F(DatabaseUtilsTest, FirstStartCreatesTheFolderPasswordFileAndBothHandles) {
  load();
  EXPECT_TRUE(owner().isDatabaseInitialized());
  EXPECT_EQ(createdWith_, QList<int>{19});
  const QFileInfo folder(QFileInfo(databasePath()).path());
  // The mask covers reading by group and others and entering by others; the test after this one
  // compares the complete mode.
  EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
            QFileDevice::Permissions());
  EXPECT_TRUE(QFileInfo::exists(databasePath()));
  EXPECT_EQ(keltrin::testing::waitFor(retrievePassword(*store_, QStringLiteral("db_password"), true)).size(), 64);
  // A newly made file gets its migration marker during the load itself.
  EXPECT_TRUE(keltrin::testing::waitFor(isCipherMigrated(*store_, databasePath())));

  // Reads go to their own connection and see what the main handle committed.
  EXPECT_NE(&owner().readServer(), &owner().server());
  owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("scan")}});
  EXPECT_EQ(owner().readServer().rawQuery(QStringLiteral("SELECT data FROM activity_queue")).size(), 1);
  EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 1);
}

TEST_F(DatabaseUtilsTest, AFolderAndFileThatOthersCouldReadAreNarrowedToThisAccount) {
  constexpr QFileDevice::Permissions kOwner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther;
  // As an installer or an earlier build left them.
  const QString folder = QFileInfo(databasePath()).path();
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, kOwner | kOthers));
  load();
  owner().reset();
  // The file exists only since the first load, so its mode can be widened only now, with the owner
  // reset. The folder is widened again because that load has already narrowed it.
  ASSERT_TRUE(QFile::setPermissions(databasePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
  ASSERT_TRUE(QFile::setPermissions(folder, kOwner | kOthers));

  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});
  load();
  // Without the "user" bits, which only repeat the owner's for the owner.
  constexpr QFileDevice::Permissions kModeBits =
      kOwner | kOthers | QFileDevice::WriteGroup | QFileDevice::WriteOther;
  // In octal, the folder goes from 0755 to 0700 and the file from 0644 to 0600.
  EXPECT_EQ(QFileInfo(folder).permissions() & kModeBits, kOwner);
  EXPECT_EQ(QFileInfo(databasePath()).permissions() & kModeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// lstat() reports on a link itself and not on its target. On failure the result has bits set
// beyond 07777, so it cannot equal an expected mode.
mode_t modeBits(const QString& path) {
  struct stat status {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

// Only taking away: what others could do goes, nothing is added, and what is not the reader's own
// file or folder keeps its mode.
TEST_F(DatabaseUtilsTest, ModesAreOnlyNarrowedAndOnlyOnTheReadersOwnFileAndFolder) {
  const QString folder = QFileInfo(databasePath()).path();
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Case {
    const char* name;
    mode_t folderMode;
    std::function<void()> prepare;  // lays out the database's path
    QString examined;               // whose mode is checked after the open
    mode_t expected;
    mode_t expectedFolder;
  };
  const QString elsewhere = programData_.filePath(QStringLiteral("elsewhere.db3"));
  // ASSERT_EQ needs a function returning void, which this lambda is; a failure leaves the lambda
  // but not the test.
  const auto mode = [](const QString& path, mode_t bits) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), bits), 0); };
  // Narrowing clears the group and other bits and nothing else: 0550 becomes 0500 and 0444 becomes
  // 0400, without the owner's write bit coming back. The directory and the link's target keep 0755
  // and 0644, although the data folder around them still has to end at 0700.
  const Case cases[] = {
      {"a read-only data folder stays read-only", 0550, [] {}, folder, 0500, 0500},
      {"a folder named like the database", 0700,
       [&] {
         ASSERT_TRUE(QDir().mkpath(databasePath()));
         mode(databasePath(), 0755);
       },
       databasePath(), 0755, 0700},
      {"a read-only database stays read-only", 0700,
       [&] {
         // A real database is needed here, closed again before its mode changes, so that the load
         // under test is the one that meets 0444.
         load();
         restartOwner();
         mode(databasePath(), 0444);
       },
       databasePath(), 0400, 0700},
      {"a link to a file elsewhere", 0700,
       [&] {
         writeBytes(elsewhere, QByteArray());
         mode(elsewhere, 0644);
         // The examined path is the target, because a change of mode through the link would show
         // there and not on the link.
         ASSERT_TRUE(QFile::link(elsewhere, databasePath()));
       },
       elsewhere, 0644, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes what the case before left open, before its files are deleted.
    restartOwner();
    // Without this, the password and marker of an earlier case would meet a folder that has no
    // database.
    store_->entries().clear();
    // An earlier case can leave the folder at 0500, and entries cannot be removed from a folder
    // its owner may not write to.
    mode(folder, 0700);
    QDir(folder).removeRecursively();
    QFile::remove(elsewhere);
    ASSERT_TRUE(QDir().mkpath(folder));
    c.prepare();
    // Set only after prepare(), which has to create entries in the folder.
    mode(folder, c.folderMode);
    try {
      load();
    } catch (const std::exception&) {
      // Refusing the path is the open's right; changing it is not.
    }
    EXPECT_EQ(modeBits(c.examined), c.expected);
    EXPECT_EQ(modeBits(folder), c.expectedFolder);
  }
  // Gives the write bit back so that the temporary folder can be deleted.
  mode(folder, 0700);
}

// The table synchronisation writes through a connection of its own on a worker thread while the
// reader writes through the main handle, both as the program opens them: a write that meets the
// other's transaction waits for its end instead of failing with "database is locked".
TEST_F(DatabaseUtilsTest, AWriteWaitsForTheOtherConnectionsTransactionInsteadOfFailing) {
  load();
  // Taken on the main thread, so the worker threads below need only the spec and do not touch the
  // owner.
  const DatabaseFfi::SiblingSpec spec = owner().workerConnectionSpec();
  const auto queued = [] {
    return DatabaseInterface::firstIntValue(owner().server().rawQuery(QStringLiteral("SELECT count(*) FROM activity_queue")))
        .value_or(-1);
  };
  // Has to stay shorter than the time a handle waits for a lock, or the waiting write would give
  // up.
  constexpr auto kHeld = std::chrono::milliseconds(300);

  {
    SCOPED_TRACE("the main handle waits for the synchronisation's connection");
    std::promise<void> holding;
    std::thread sync([&] {
      // Tells whether the promise is already fulfilled. Setting an exception on it after that
      // would throw out of the catch block and end the process.
      bool held = false;
      try {
        auto connection = DatabaseFfi::openSibling(spec);
        // IMMEDIATE takes the write lock at once and not at the first write, so no other
        // connection can start writing in between.
        connection->execute(QStringLiteral("BEGIN IMMEDIATE"));
        connection->rawInsert(QStringLiteral("INSERT INTO activity_queue (data) VALUES ('sync')"), {});
        holding.set_value();
        held = true;
        std::this_thread::sleep_for(kHeld);
        connection->execute(QStringLiteral("COMMIT"));
      } catch (...) {
        if (!held) holding.set_exception(std::current_exception());
      }
    });
    std::future<void> held = holding.get_future();
    // Returns once the other connection holds its transaction, so the create() below is sure to
    // meet it. EXPECT and not ASSERT, because returning early would destroy a thread that is not
    // joined, which ends the process.
    EXPECT_NO_THROW(held.get());
    EXPECT_NO_THROW(owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("scan")}}));
    sync.join();
    // One row from each connection; the join before it makes sure that the thread's COMMIT is
    // done.
    EXPECT_EQ(queued(), 2);
  }
  {
    SCOPED_TRACE("the synchronisation's connection waits for the main handle");
    owner().server().execute(QStringLiteral("BEGIN IMMEDIATE"));
    owner().server().rawInsert(QStringLiteral("INSERT INTO activity_queue (data) VALUES ('scan')"), {});
    std::promise<void> written;
    std::thread sync([&] {
      try {
        auto connection = DatabaseFfi::openSibling(spec);
        connection->rawInsert(QStringLiteral("INSERT INTO activity_queue (data) VALUES ('sync')"), {});
        written.set_value();
      } catch (...) {
        written.set_exception(std::current_exception());
      }
    });
    // Gives the thread time to open its connection and run into the lock before the COMMIT
    // releases it.
    std::this_thread::sleep_for(kHeld);
    owner().server().execute(QStringLiteral("COMMIT"));
    sync.join();
    EXPECT_NO_THROW(written.get_future().get());
    // Two rows from the first block and two from this one.
    EXPECT_EQ(queued(), 4);
  }
}

// A store that takes one entry's write without keeping it, as a store another process writes at
// the same moment can.
class ForgetfulStore : public vane::MemorySecureStore {
 public:
  // A forgotten write ends like a successful one, so a caller can notice the loss only by reading
  // the entry back.
  QCoro::Task<void> write(QString key, QString value) override {
    if (key == forget) co_return;
    co_await MemorySecureStore::write(std::move(key), std::move(value));
  }
  QString forget;
};

// A new password reaches the secure store whole, or no database is made with it: a start cut
// short between its writes, or a write lost on the way, leaves no file whose key the store lacks,
// and the next start makes the installation afresh.
TEST_F(DatabaseUtilsTest, NoDatabaseIsMadeWithAPasswordTheStoreDoesNotHoldWhole) {
  const auto forgetful = std::make_shared<ForgetfulStore>();
  const struct {
    const char* name;
    std::function<void()> breakStore;
  } cases[] = {
      {"the last entry's write fails", [&] { forgetful->setFailWritesOf(QStringLiteral("db_password_iv")); }},
      {"the wrapped password's write is lost", [&] { forgetful->forget = QStringLiteral("db_password"); }},
      {"the wrapping key's write is lost", [&] { forgetful->forget = QStringLiteral("encryption_key"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handles of the case before are closed before their folder is removed.
    owner().reset();
    QDir(QFileInfo(databasePath()).path()).removeRecursively();
    forgetful->entries().clear();
    forgetful->setFailWritesOf({});
    forgetful->forget.clear();
    // What an earlier start cut short may have left.
    forgetful->entries().insert(QStringLiteral("encryption_key"), QStringLiteral("AAAAAAAAAAAAAAAA"));
    // Comes after the clean-up above, which would otherwise switch the fault off again.
    c.breakStore();
    owner().setCollaborators({forgetful, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});
    // In the two lost-write cases no write reports an error, so the load can fail only by checking
    // what the store really holds.
    EXPECT_THROW(load(), vane::SecureStoreError);
    EXPECT_FALSE(QFileInfo::exists(databasePath()));

    // The store works again: the next start makes the installation, and the one after opens it.
    forgetful->setFailWritesOf({});
    forgetful->forget.clear();
    owner().reset();
    owner().setCollaborators({forgetful, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});
    ASSERT_NO_THROW(load());
    owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("kept")}});
    owner().reset();
    owner().setCollaborators({forgetful, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});
    // Opening the file again and finding its row shows that the stored password is the one the
    // file was made with.
    ASSERT_NO_THROW(load());
    EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 1);
  }
}

TEST_F(DatabaseUtilsTest, WithoutASchemaOfItsOwnTheOwnerCreatesTheFullSchema) {
  // An empty schema function makes the owner fall back to its built-in schema.
  owner().setCollaborators({store_, {}});
  load();
  // SQLite makes sqlite_sequence itself for AUTOINCREMENT tables, so it is not counted. The number
  // has to change whenever the full schema gains or loses a table.
  EXPECT_EQ(DatabaseInterface::firstIntValue(owner().server().rawQuery(
                QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'"))),
            85);
  EXPECT_EQ(DatabaseInterface::firstIntValue(owner().readServer().rawQuery(QStringLiteral("PRAGMA user_version"))), 19);
  EXPECT_EQ(owner().getHashMapForCSV(QStringLiteral("versions")).size(), 3);
}

TEST_F(DatabaseUtilsTest, AnExistingFileIsOpenedWithItsPasswordAndUpgraded) {
  // Makes the file at version 14, so that the load with kParams finds it five versions behind.
  keltrin::testing::waitFor(owner().load(DbParams{kParams.fileName, 14, kParams.passwordKey}, {}));
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("12"));
  restartOwner();

  QList<QPair<int, int>> upgrades;
  load([&](DatabaseInterface& db, int from, int to) {
    upgrades.append({from, to});
    db.execute(QStringLiteral("CREATE TABLE added_in_19 (id INTEGER)"));
  });
  // The hook runs once for the whole span from 14 to 19, not once for each version.
  EXPECT_EQ(upgrades, (QList<QPair<int, int>>{{14, 19}}));
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QStringLiteral("12"));
  EXPECT_TRUE(owner().doesTableExist(QStringLiteral("added_in_19")));
  // Only the first load created a schema; the upgrade works on the tables that are there.
  EXPECT_EQ(createdWith_, QList<int>{14});
}

TEST_F(DatabaseUtilsTest, MissingPasswordOfAnExistingFileFailsTheLoadAndKeepsTheFile) {
  load();
  owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("kept")}});
  owner().reset();
  store_->entries().remove(QStringLiteral("db_password"));
  // Read after the reset, so that whatever closing the handles writes is already in the file.
  const QByteArray before = readBytes(databasePath());
  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});

  EXPECT_THROW(load(), PasswordError);
  EXPECT_FALSE(owner().isDatabaseInitialized());
  // A new password could not open the existing file, so the load must not put one in place of the
  // missing entry.
  EXPECT_FALSE(store_->entries().contains(QStringLiteral("db_password")));
  EXPECT_EQ(readBytes(databasePath()), before);
}

TEST_F(DatabaseUtilsTest, DamagedFileFailsTheLoadAndIsNotReplaced) {
  load();
  owner().reset();
  // The log and shared-memory files belong to the old content; without them the load has only the
  // damaged bytes to judge by.
  QFile::remove(databasePath() + QStringLiteral("-wal"));
  QFile::remove(databasePath() + QStringLiteral("-shm"));
  // 12,288 equal bytes. The right password is still in the store, so only the file can make the
  // load fail.
  const QByteArray damaged(4096 * 3, 'z');
  writeBytes(databasePath(), damaged);
  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});

  EXPECT_THROW(load(), DatabaseException);
  EXPECT_FALSE(owner().isDatabaseInitialized());
  EXPECT_EQ(readBytes(databasePath()), damaged);
}

TEST_F(DatabaseUtilsTest, TheMainHandleCopiesItsLogIntoTheFileOnAWorkerThread) {
  const auto fillLog = [] {
    // One page each: past the 1,000 pages after which the log is copied.
    for (int i = 0; i < 1100; ++i) {
      owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QString(3000, QLatin1Char('q'))}});
    }
    // The checkpoint counters belong to DatabaseFfi and not to the interface that server()
    // returns.
    auto* main = dynamic_cast<DatabaseFfi*>(&owner().server());
    EXPECT_NE(main, nullptr);
    // EXPECT with a plain return, because ASSERT cannot be used in a lambda that returns a value.
    if (!main) return quint64(0);
    // The copying runs on another thread, so the count is read only after that work has ended.
    main->waitForWorkerCheckpoints();
    return main->workerCheckpoints();
  };
  load();
  EXPECT_GT(fillLog(), 0u);
  // A cleared database is a new handle, set up the same way.
  keltrin::testing::waitFor(owner().clearDatabase(kParams));
  EXPECT_GT(fillLog(), 0u);
  // 1,100 and not 2,200, because the clear dropped the rows of the first round.
  EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 1100);
}

// The error thrown inside createSchema() comes out of load(), and the handle opened for it does
// not become the owner's.
TEST_F(DatabaseUtilsTest, FailingSchemaLeavesTheOwnerUnloaded) {
  failSchema_ = true;
  EXPECT_THROW(load(), DatabaseException);
  EXPECT_FALSE(owner().isDatabaseInitialized());
}

TEST_F(DatabaseUtilsTest, ReadOnlyHandleThatCannotOpenSendsReadsToTheMainHandle) {
  // The store stops answering once the main file is being created: only the second open fails.
  onCreate_ = [this] { store_->failFromNow = true; };
  // onCreate_ runs when the main handle is already open, so only the read-only open meets the
  // failing store. Its failure must not fail the load: equal addresses below mean that reads fall
  // back to the main handle.
  load();
  EXPECT_EQ(&owner().readServer(), &owner().server());
  EXPECT_TRUE(owner().doesTableExist(QStringLiteral("versions")));
}

// The start-up lets the window draw before the read-only handle's key is derived.
TEST_F(DatabaseUtilsTest, AReadOnlyHandleOpenedLaterTakesTheReadsOnlyOnceOpen) {
  std::function<void()> openLater;
  // The owner passes its postponed open to the third collaborator, which here only keeps it until
  // the test calls it.
  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); },
                            [&openLater](std::function<void()> open) { openLater = std::move(open); }});
  load();
  ASSERT_TRUE(openLater);
  // Meanwhile the main handle answers the reads, and sees its own writes.
  EXPECT_EQ(&owner().readServer(), &owner().server());
  owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("scan")}});
  EXPECT_EQ(owner().readServer().rawQuery(QStringLiteral("SELECT data FROM activity_queue")).size(), 1);

  openLater();
  // Calling openLater() only starts the open, so the event loop has to run until the owner
  // switches its reads to the new handle.
  ASSERT_TRUE(keltrin::testing::spinUntil([] { return &owner().readServer() != &owner().server(); }));
  EXPECT_EQ(owner().readServer().rawQuery(QStringLiteral("SELECT data FROM activity_queue")).size(), 1);
}

// An open asked for before a clear or a reset must not put a handle of the old file (or of no
// loaded database) in place of what the owner holds now.
TEST_F(DatabaseUtilsTest, ALateReadOnlyOpenOfAnEarlierDatabaseIsDropped) {
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "cleared" : "reset");
    std::function<void()> openLater;
    const DatabaseUtils::Collaborators deferring{
        store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); },
        [&openLater](std::function<void()> open) { openLater = std::move(open); }};
    owner().setCollaborators(deferring);
    load();
    ASSERT_TRUE(openLater);
    if (clear) {
      keltrin::testing::waitFor(owner().clearDatabase(kParams));
      // The clear opens its own read-only handle without postponing it, so the two handles differ
      // already and openLater still holds the open asked for by the load.
      DatabaseInterface* const reads = &owner().readServer();
      ASSERT_NE(reads, &owner().server());
      openLater();
      // The late open needs the event loop to finish; checking right after the call would pass
      // even if the handle were replaced a moment later.
      keltrin::testing::spinFor(50);
      EXPECT_EQ(&owner().readServer(), reads);
    } else {
      owner().reset();
      owner().setCollaborators(deferring);
      // No load has followed the reset, so a handle put in place now would belong to no loaded
      // database.
      openLater();
      keltrin::testing::spinFor(50);
      EXPECT_FALSE(owner().isDatabaseInitialized());
    }
    owner().reset();
  }
}

// The main handle's open waits for its key derivation on a worker. A reset meanwhile, or a second
// load that ends first, is the newer state: the earlier load ends without replacing it.
TEST_F(DatabaseUtilsTest, ALoadOvertakenWhileItsFileOpensLeavesTheNewerState) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "second load");
    // The task starts running at the call and is left pending, so that something else can overtake
    // it.
    QCoro::Task<void> earlier = owner().load(kParams, {});
    // Without an open still under way there would be nothing to overtake, and the checks below
    // would prove nothing.
    ASSERT_GT(DatabaseFfi::opensUnderWay(), 0);  // still on its worker
    DatabaseInterface* newer = nullptr;
    if (reset) {
      restartOwner();
    } else {
      load();
      newer = &owner().server();
    }
    // The overtaken load has to end without an exception, since waitFor() would pass one on and
    // fail the test.
    keltrin::testing::waitFor(std::move(earlier));
    EXPECT_EQ(DatabaseFfi::opensUnderWay(), 0);
    if (reset) {
      EXPECT_FALSE(owner().isDatabaseInitialized());
    } else {
      EXPECT_EQ(&owner().server(), newer);
      // The same address is not enough: the query shows that the earlier load did not close the
      // newer handle either.
      EXPECT_NO_THROW(owner().server().rawQuery(QStringLiteral("SELECT count(*) FROM badges")));
    }
    restartOwner();
  }
}

TEST_F(DatabaseUtilsTest, TableVersionsAreKeptOnePerName) {
  load();
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("11"));
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("12"));
  owner().setTableVersion(QStringLiteral("users_offset"), QStringLiteral("500"));
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QStringLiteral("12"));
  // An unknown name gives an empty string and not an error.
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("doors")), QString());
  // Each pair brings its own leading ampersand, the first one included. The 11 is gone because the
  // second call replaced it.
  EXPECT_EQ(owner().getAllTableVersions(), QStringLiteral("&users=12&users_offset=500"));
  const QMap<QString, QString> expected{{QStringLiteral("users"), QStringLiteral("12")},
                                        {QStringLiteral("users_offset"), QStringLiteral("500")}};
  EXPECT_EQ(owner().getAllTableVersionsMap(), expected);
}

TEST_F(DatabaseUtilsTest, ColumnMapOfATableFromAServerFile) {
  load();
  EXPECT_EQ(owner().getHashMapForCSV(QStringLiteral("badges")),
            (ColumnMap{{QStringLiteral("id"), QStringLiteral("INTEGER")}, {QStringLiteral("name"), QStringLiteral("TEXT")}}));
  // SQLite cannot bind a table name as a parameter, so the helpers have to cope with a name that
  // is missing, empty or itself contains SQL.
  for (const char* name : {"missing", "badges) ; DROP TABLE versions; --", "badges\"", ""}) {
    EXPECT_TRUE(owner().getHashMapForCSV(QString::fromLatin1(name)).isEmpty()) << name;
    EXPECT_EQ(owner().getCount(QString::fromLatin1(name)), 0) << name;
    EXPECT_FALSE(owner().hasRows(QString::fromLatin1(name))) << name;
  }
  // The table is still there, so the DROP TABLE inside the second name was not carried out.
  EXPECT_TRUE(owner().doesTableExist(QStringLiteral("versions")));
}

TEST_F(DatabaseUtilsTest, RecordRowTakesTheKnownHeaderColumnsInHeaderOrder) {
  const ColumnMap columns{{QStringLiteral("id"), QStringLiteral("INTEGER")}, {QStringLiteral("name"), QStringLiteral("TEXT")},
                          {QStringLiteral("zone"), QStringLiteral("INTEGER")}};
  const HeaderMap header{{2, QStringLiteral("name")}, {0, QStringLiteral("id")}, {1, QStringLiteral("unknown")},
                         {3, QStringLiteral("name")}, {7, QStringLiteral("zone")}};
  // Header keys are cell positions. Cell 2 gives name "Ann" and cell 0 gives id "5"; cell 1 has an
  // unknown column, cell 3 repeats name and loses to the first, and cell 7 lies beyond the four
  // cells, so zone is left out. selectCsvColumns() sees no row and therefore keeps zone with
  // position 7.
  const DbRow row = DatabaseUtils::insertOrUpdateGenericRecordForBatch(
      columns, header, {QStringLiteral("5"), QStringLiteral("x"), QStringLiteral("Ann"), QStringLiteral("Bob")});
  EXPECT_EQ(row, (DbRow{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("id"), QStringLiteral("5")}}));
  // What a bulk insert of the same file is made with: the same columns, each with its cell.
  EXPECT_EQ(DatabaseUtils::selectCsvColumns(columns, header),
            (CsvColumns{{QStringLiteral("name"), QStringLiteral("id"), QStringLiteral("zone")}, {2, 0, 7}}));
  EXPECT_EQ(DatabaseUtils::selectCsvColumns(columns, {}), CsvColumns());
}

TEST_F(DatabaseUtilsTest, HasRowsTellsAnEmptyTableFromOneWithRows) {
  load();
  EXPECT_FALSE(owner().hasRows(QStringLiteral("activity_queue")));
  const qint64 id = owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("scan")}});
  EXPECT_TRUE(owner().hasRows(QStringLiteral("activity_queue")));
  // Deletes by the value create() returned, so the check below also shows that this value is the
  // new row's id.
  owner().server().remove(QStringLiteral("activity_queue"), QStringLiteral("id = ?"), {id});
  EXPECT_FALSE(owner().hasRows(QStringLiteral("activity_queue")));
  // A table of the schema that this file lacks.
  EXPECT_FALSE(owner().hasRows(QStringLiteral("users")));
}

TEST_F(DatabaseUtilsTest, PictureWithAnIdThatIsNotANumberIsSkippedAndTheOthersKept) {
  load();
  auto batch = owner().server().batch();
  // All ids go into one batch, so an unusable one must be skipped when it is added and must not
  // spoil the commit for the others.
  for (const char* id : {"1", "abc", "", "3"}) {
    DatabaseUtils::insertOrUpdatePictureToBatch(*batch, QString::fromLatin1(id), QByteArray("img-") + id,
                                                QStringLiteral("item_pictures"));
  }
  // The table name decides the columns: maps_pictures takes ba_image and has no item_id.
  DatabaseUtils::insertOrUpdatePictureToBatch(*batch, QStringLiteral("9"), QByteArray("map"), QStringLiteral("maps_pictures"));
  batch->commit();

  const DbRows items = owner().server().rawQuery(QStringLiteral("SELECT id, item_id, picture FROM item_pictures ORDER BY id"));
  ASSERT_EQ(items.size(), 2);
  // For item_pictures the given id fills both id and item_id, so 1 appears twice.
  EXPECT_EQ(items[0], (DbRow{{QStringLiteral("id"), qint64(1)}, {QStringLiteral("item_id"), qint64(1)},
                             {QStringLiteral("picture"), QByteArray("img-1")}}));
  EXPECT_EQ(items[1].value(QStringLiteral("id")).toLongLong(), 3);
  EXPECT_EQ(owner().server().rawQuery(QStringLiteral("SELECT ba_image FROM maps_pictures")).first().value(QStringLiteral("ba_image")),
            QVariant(QByteArray("map")));
}

TEST_F(DatabaseUtilsTest, ClearDatabaseRecreatesAnEmptyFileWithTheSamePassword) {
  load();
  owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("old")}});
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("12"));
  // Copied while the migration marker is still there, since the comparison at the end expects the
  // marker back.
  const auto entries = store_->entries();
  // What a migration cut short leaves: a whole backup, and no marker yet.
  const QString password = keltrin::testing::waitFor(retrievePassword(*store_, QStringLiteral("db_password"), true));
  testing::makeFixture(databasePath() + QStringLiteral(".cipher_backup"), CipherScheme::SqlCipher4, password);
  store_->entries().remove(cipherMigratedKey(databasePath()));

  keltrin::testing::waitFor(owner().clearDatabase(kParams));
  // The backup has to go along with the file it was made from, or the new database would be left
  // beside an unfinished migration.
  EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral(".cipher_backup")));
  EXPECT_TRUE(owner().isDatabaseInitialized());
  // One schema from the load and one from the clear.
  EXPECT_EQ(createdWith_, (QList<int>{19, 19}));
  EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 0);
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QString());
  // The whole store is compared: the password is unchanged and the marker removed above has been
  // written again.
  EXPECT_EQ(store_->entries(), entries);
  EXPECT_NE(&owner().readServer(), &owner().server());
  // An unencrypted SQLite file begins with this text, so its absence shows that the new file is
  // encrypted as well.
  EXPECT_FALSE(readBytes(databasePath()).startsWith("SQLite format 3"));
}

}  // namespace
}  // namespace ktr
