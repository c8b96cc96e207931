/*
 * Checks that a file-backed secret store keeps its values exact, private to the account and intact
 * when something fails, that the desktop picks between this store and the keychain by what it
 * finds on D-Bus and in the folder, and that an in-memory store fails on request. Store calls are
 * coroutines, so the tests go through small helpers that block until a task is done and let its
 * error out as an exception. A further helper turns that exception into text and checks that the
 * secret is not in it. Tests of the file store work in temporary folders and compare the file's
 * bytes, mode and neighbours as well as what the store reports. Tests of the choice start a bus
 * daemon of their own and take or release the Secret Service name on it.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/linux/file_secure_store.h"
#include "host/linux/native_plugins.h"
#include "host/tests/plugin_engine.h"
#include "host/linux/secure_store_selection.h"
#include "tools/testing/coro_wait.h"
#include "vane/engine.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Blocks until the read is done. An empty optional means there is no such entry; a store that
// cannot be read is expected to throw out of this call instead, which is what storeErrorOf
// catches.
std::optional<QString> readFrom(vane::SecureStore& store, const QString& key) {
  return keltrin::testing::waitFor(store.read(key));
}

// Takes the task by value and moves it on, so a caller can pass the temporary that write or remove
// returns.
void finish(QCoro::Task<void> task) { keltrin::testing::waitFor(std::move(task)); }

void writeTo(vane::SecureStore& store, const QString& key, const QString& value) { finish(store.write(key, value)); }
void removeFrom(vane::SecureStore& store, const QString& key) { finish(store.remove(key)); }

// The store's error for `action`, checked to be a SecureStoreError that does not give away
// `secret`; empty when nothing was thrown.
std::string storeErrorOf(const std::function<void()>& action, const QString& secret) {
  // Only SecureStoreError counts as the store's answer. Another type of exception passes through
  // and fails the test, so a store that leaks a lower layer's exception is noticed.
  try {
    action();
  } catch (const vane::SecureStoreError& error) {
    const std::string text = error.what();
    EXPECT_FALSE(text.empty());
    // The secret must not be empty here: an empty text is found at position 0 of every string, and
    // the check would fail for each error.
    EXPECT_EQ(text.find(secret.toStdString()), std::string::npos) << "the error shows the value: " << text;
    return text;
  }
  return {};
}

// Gives the permission bits alone: a regular file's st_mode of 0100600 becomes 0600 once the mask
// takes the file type off, so callers can compare with plain octal modes.
unsigned modeOf(const QString& path) {
  // Zeroed first, so a failed stat yields mode 0 and a failed comparison rather than a leftover
  // value that might happen to match.
  struct stat status {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
  return status.st_mode & 07777;
}

QByteArray contentOf(const QString& path) {
  QFile file(path);
  // An EXPECT, since the ASSERT macros return without a value and do not compile in a function
  // that returns one. A file that does not open is reported and read as empty.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// A failed ASSERT leaves only this helper, not the test that called it. The content reaches the
// disk when the QFile is destroyed at the end, so callers may read the file or change its mode
// right afterwards.
void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(content), content.size());
}

// Hidden and system entries are listed too, so a forgotten temporary file with a leading dot shows
// up. Sorting by name makes the list comparable as a whole.
QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test a temporary root of its own, removed with the fixture. The store's folder lies
// two levels below it and does not exist at the start, so tests that need it beforehand must make
// it or write through a store first.
class FileSecureStoreTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.isValid()); }
  // Not there yet: the store makes it.
  QString folder() const { return root_.filePath(QStringLiteral("state/secure")); }
  QString file() const { return QDir(folder()).filePath(QStringLiteral("secure_store.json")); }

  QTemporaryDir root_;
};

TEST_F(FileSecureStoreTest, KeepsValuesExactlyAcrossStoresOnTheSameFolder) {
  // Each value is one that a careless encoding would alter: quotes and backslashes need escaping
  // in JSON, line ends must not be normalised, and a NUL must not end the text early. The empty
  // value separates an entry that holds nothing from an entry that is missing.
  const std::pair<QString, QString> entries[] = {
      {QStringLiteral("plain"), QStringLiteral("s3cret")},
      {QStringLiteral("quotes"), QStringLiteral(R"(say "hi" \ 'there' {"x":1})")},
      {QStringLiteral("lines"), QStringLiteral("first\nsecond\r\nthird\t")},
      {QStringLiteral("non-ascii"), QStringLiteral("Zürich – 東京 🔑")},
      {QStringLiteral("empty"), QString()},
      {QStringLiteral("nul"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
      {QStringLiteral("key with \"quotes\" and ü"), QStringLiteral("v")},
  };
  FileSecureStore first(folder());
  for (const auto& [key, value] : entries) writeTo(first, key, value);

  // Another process's store on the same folder.
  FileSecureStore second(folder());
  for (const auto& [key, value] : entries) {
    const auto read = readFrom(second, key);
    // Checked before the comparison because reading an empty optional is undefined, and because
    // the empty value must come back as present, not as nothing.
    ASSERT_TRUE(read.has_value()) << key.toStdString();
    EXPECT_EQ(*read, value) << key.toStdString();
  }

  // Changes through either store are seen by the other, and none is lost to a stale copy.
  writeTo(second, QStringLiteral("plain"), QStringLiteral("changed"));
  removeFrom(second, QStringLiteral("lines"));
  // The first store last wrote before the second made its changes. If it wrote out a remembered
  // copy here, "plain" would return to "s3cret" and "lines" would reappear; it has to start from
  // the file as it is now.
  writeTo(first, QStringLiteral("added"), QStringLiteral("later"));
  for (auto* store : {&first, &second}) {
    EXPECT_EQ(readFrom(*store, QStringLiteral("plain")), QStringLiteral("changed"));
    EXPECT_EQ(readFrom(*store, QStringLiteral("lines")), std::nullopt);
    EXPECT_EQ(readFrom(*store, QStringLiteral("added")), QStringLiteral("later"));
    EXPECT_EQ(readFrom(*store, QStringLiteral("non-ascii")), QStringLiteral("Zürich – 東京 🔑"));
  }
  // No temporary or lock file is left behind.
  EXPECT_EQ(entriesOf(folder()), QStringList{QStringLiteral("secure_store.json")});
}

TEST_F(FileSecureStoreTest, MissingEntriesReadAsNothingAndRemoveQuietly) {
  FileSecureStore store(folder());
  EXPECT_EQ(readFrom(store, QStringLiteral("db")), std::nullopt);
  // Must neither throw nor leave a trace: at this point the folder does not exist, and the next
  // check wants it to stay that way.
  removeFrom(store, QStringLiteral("db"));
  EXPECT_FALSE(QFileInfo::exists(folder())) << "removing nothing made the folder";

  writeTo(store, QStringLiteral("db"), QStringLiteral("value"));
  EXPECT_EQ(readFrom(store, QStringLiteral("other")), std::nullopt);
  removeFrom(store, QStringLiteral("other"));
  EXPECT_EQ(readFrom(store, QStringLiteral("db")), QStringLiteral("value"));
}

TEST_F(FileSecureStoreTest, FolderAndFileAreReadableByTheAccountOnly) {
  struct Case {
    const char* name;
    int folderMode;  // -1: no folder yet
    int fileMode;    // -1: no file yet
  };
  const Case cases[] = {
      {"new folder", -1, -1},
      {"folder made open to all", 0755, -1},
      {"folder writable by all", 0777, -1},
      {"file copied in readable by all", 0755, 0644},
  };
  // With no umask to narrow them, only the store's own choices keep others out.
  const mode_t savedUmask = ::umask(0);
  for (const auto& c : cases) {
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("secure"));
    const QString path = QDir(dir).filePath(QStringLiteral("secure_store.json"));
    // The mode is set by chmod after the folder is made, since mkpath takes no mode and the umask
    // is 0 here. A mode of -1 leaves the making to the store.
    if (c.folderMode >= 0) {
      ASSERT_TRUE(QDir().mkpath(dir));
      ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode_t(c.folderMode)), 0);
    }
    // A row with a file mode needs a folder mode as well, as the file is put into the folder made
    // just above. The entry in it shows later whether the old content survived.
    if (c.fileMode >= 0) {
      writeFile(path, R"({"old":"entry"})");
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.fileMode)), 0);
    }
    FileSecureStore store(dir);
    writeTo(store, QStringLiteral("db"), QStringLiteral("value"));
    // One write has to leave exactly these modes from every starting point: 0777 on the folder
    // becomes 0700, and 0644 on the file becomes 0600. The check is for equality, so a mode that
    // is too narrow for the owner fails too.
    EXPECT_EQ(modeOf(dir), 0700u) << c.name;
    EXPECT_EQ(modeOf(path), 0600u) << c.name;
    // Narrowing the access must not cost data: the entry that was in the file before the store
    // first wrote is still readable next to the new one.
    if (c.fileMode >= 0) {
      EXPECT_EQ(readFrom(store, QStringLiteral("old")), QStringLiteral("entry")) << c.name;
    }
  }
  ::umask(savedUmask);
}

TEST_F(FileSecureStoreTest, ADamagedFileIsNeitherReadAsEmptyNorReplaced) {
  const QString secret = QStringLiteral("Zq9-distinctive-secret");
  // The contents that hold the secret let storeErrorOf notice an error that quotes the file. The
  // cut-off row still shows a complete "db" entry, and the last row has one good entry beside a
  // bad one; neither may be used in part.
  const std::pair<const char*, QByteArray> cases[] = {
      {"cut off", R"({"db": "Zq9-distinctive-secret", "x)"},
      {"empty", ""},
      {"not JSON", "Zq9-distinctive-secret"},
      {"an array", R"(["Zq9-distinctive-secret"])"},
      {"a text", R"("Zq9-distinctive-secret")"},
      {"a value that is no text", R"({"db": 42, "other": "Zq9-distinctive-secret"})"},
  };
  for (const auto& [name, content] : cases) {
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("secure"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = QDir(dir).filePath(QStringLiteral("secure_store.json"));
    writeFile(path, content);
    FileSecureStore store(dir);

    EXPECT_NE(storeErrorOf([&] { readFrom(store, QStringLiteral("db")); }, secret), "") << name;
    // In the last row "other" is a proper text and only "db" is a number, yet reading "other" must
    // fail as well: one bad value makes the whole file unreadable.
    EXPECT_NE(storeErrorOf([&] { readFrom(store, QStringLiteral("other")); }, secret), "") << name;
    EXPECT_NE(storeErrorOf([&] { writeTo(store, QStringLiteral("new"), QStringLiteral("v")); }, secret), "") << name;
    EXPECT_NE(storeErrorOf([&] { removeFrom(store, QStringLiteral("db")); }, secret), "") << name;
    // Compared after both a write and a remove were tried, byte for byte, so whatever could still
    // be rescued from the file by hand remains there.
    EXPECT_EQ(contentOf(path), content) << name << ": the damaged file was changed";
  }
}

TEST_F(FileSecureStoreTest, AFailedWriteKeepsTheOldStoreWhole) {
  FileSecureStore store(folder());
  writeTo(store, QStringLiteral("db"), QStringLiteral("old"));
  const QByteArray before = contentOf(file());

  // A full disk, as far as this process is concerned (root is held to it too): files may not
  // grow past 4 KiB. The new values are larger; one fits Qt's write buffer, one goes past it.
  for (const int size : {8000, 40000}) {
    // Only the marker is searched for in the error. The whole value is 8022 or 40022 characters
    // long, and an error quoting just its beginning would escape a search for all of it.
    const QString marker = QStringLiteral("Zq9-distinctive-secret");
    const QString secret = marker + QString(size, u'x');
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, because a process without
    // privileges may raise its soft limit again only up to the hard one.
    rlimit small = saved;
    small.rlim_cur = 4096;
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error the store can report, so it has to be ignored before the
    // limit drops and restored after the limit is back.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The error is only kept here and compared once the limit is lifted, since the limit holds for
    // everything this process writes to files, including test output sent to one.
    const std::string error = storeErrorOf([&] { writeTo(store, QStringLiteral("db"), secret); }, marker);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_NE(error, "") << size;
    EXPECT_EQ(contentOf(file()), before) << size;
    EXPECT_EQ(readFrom(store, QStringLiteral("db")), QStringLiteral("old")) << size;
    // An unfinished temporary file would show here, as would a lock that was not released after
    // the failure.
    EXPECT_EQ(entriesOf(folder()), QStringList{QStringLiteral("secure_store.json")}) << size;
  }
}

TEST_F(FileSecureStoreTest, AReadOnlyFolderFailsTheWriteAndKeepsTheOldStore) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  FileSecureStore store(folder());
  writeTo(store, QStringLiteral("db"), QStringLiteral("Zq9-old"));
  const QByteArray before = contentOf(file());
  // Mode 0500 lets the owner list and enter the folder but not create, rename or delete in it. The
  // file's own mode is untouched, so the failure comes from the folder alone.
  ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0500), 0);

  EXPECT_NE(storeErrorOf([&] { writeTo(store, QStringLiteral("db"), QStringLiteral("Zq9-new")); }, QStringLiteral("Zq9-new")), "");
  // The secret looked for differs from the line above: a remove has no new value, but its error
  // could show the stored one.
  EXPECT_NE(storeErrorOf([&] { removeFrom(store, QStringLiteral("db")); }, QStringLiteral("Zq9-old")), "");

  ::chmod(QFile::encodeName(folder()).constData(), 0700);
  EXPECT_EQ(contentOf(file()), before);
}

TEST_F(FileSecureStoreTest, AFolderInPlaceOfTheFileIsAnError) {
  // Makes a folder with the file's name, along with its parents. Something exists at the path, so
  // this must not pass for a store without entries, and the write must not put a file in its
  // place.
  ASSERT_TRUE(QDir().mkpath(file()));
  FileSecureStore store(folder());
  EXPECT_NE(storeErrorOf([&] { readFrom(store, QStringLiteral("db")); }, QStringLiteral("Zq9-value")), "");
  EXPECT_NE(storeErrorOf([&] { writeTo(store, QStringLiteral("db"), QStringLiteral("Zq9-value")); }, QStringLiteral("Zq9-value")), "");
  EXPECT_TRUE(QFileInfo(file()).isDir());
}

TEST_F(FileSecureStoreTest, AWriteWaitsForAnotherWriterAndThenGivesUp) {
  // The second argument bounds the wait for the lock, here to 100 ms, so the expected failure
  // below comes quickly.
  FileSecureStore store(folder(), 100ms);
  writeTo(store, QStringLiteral("db"), QStringLiteral("old"));
  const QByteArray before = contentOf(file());

  // The name has to be the one the store locks, its file's name plus ".lock"; with another name
  // the two would not meet and the write would succeed. QLockFile works through the file's
  // existence, so a second lock object in the same process is held off like one in another
  // process.
  QLockFile otherWriter(file() + QStringLiteral(".lock"));
  ASSERT_TRUE(otherWriter.tryLock(0));
  EXPECT_NE(storeErrorOf([&] { writeTo(store, QStringLiteral("db"), QStringLiteral("Zq9-new")); }, QStringLiteral("Zq9-new")), "");
  EXPECT_EQ(contentOf(file()), before);
  // Readers never wait: the file is only ever replaced whole.
  EXPECT_EQ(readFrom(store, QStringLiteral("db")), QStringLiteral("old"));

  otherWriter.unlock();
  // The same store object is used again after its timeout, so a failed wait must leave nothing
  // behind that blocks later writes.
  writeTo(store, QStringLiteral("db"), QStringLiteral("new"));
  EXPECT_EQ(readFrom(store, QStringLiteral("db")), QStringLiteral("new"));
}

// --- which store ----------------------------------------------------------------------------

// A session bus of the test's own, with no services but those the test registers and, when asked,
// a Secret Service the bus would start on the first call to it (never made here).
class PrivateSessionBus {
 public:
  // Returns early when the daemon is not installed or does not start. The address then stays
  // empty, running() is false, and the tests skip instead of failing.
  explicit PrivateSessionBus(bool secretServiceActivatable = false) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !folder_.isValid()) return;
    const QString services = folder_.filePath(QStringLiteral("services"));
    QDir().mkpath(services);
    if (secretServiceActivatable) {
      // A service file makes the name activatable without anybody owning it. Its program ends at
      // once with an error, so a call that did try to start the service would fail.
      writeFile(services + QStringLiteral("/org.freedesktop.secrets.service"),
                "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
    }
    const QString config = folder_.filePath(QStringLiteral("session.conf"));
    // The first placeholder becomes the socket's path and the second the services folder. That is
    // the only servicedir, so services installed on the machine cannot be started from this bus
    // and do not sway the choice.
    writeFile(config, QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <servicedir>%2</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                          .arg(folder_.filePath(QStringLiteral("bus")), services)
                          .toUtf8());
    // With --nofork the daemon stays this process's child, so the destructor can end it. With
    // --print-address=1 it writes its address to standard output, which is read below.
    daemon_.start(daemon, {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--config-file=") + config});
    if (!daemon_.waitForStarted(5000)) return;
    // Output may arrive in pieces, so this waits for a whole line. It stops when 5 seconds pass
    // without new output or when the daemon ends.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateSessionBus() {
    // Qt keeps connections by name for the whole process, beyond the handles given out, so they
    // are dropped here by name while the daemon still runs.
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool running() const { return !address_.isEmpty(); }
  // The name must be new in this process: for a name in use Qt returns the existing connection,
  // whatever address is given.
  QDBusConnection connect(const QString& name) {
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  // Declared before the daemon and so destroyed after it: the socket and the configuration go only
  // when nothing uses them.
  QTemporaryDir folder_;
  QProcess daemon_;
  QString address_;
  QStringList connections_;
};

TEST(SecureStoreSelectionTest, TheFileStoreWhenThereIsNoSessionBus) {
  QTemporaryDir root;
  const QString dir = root.filePath(QStringLiteral("secure"));
  const QString name = QStringLiteral("keltrin-test-no-bus");
  {
    // The inner scope ends the store and this handle before the connection is dropped by name
    // below.
    const QDBusConnection noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    ASSERT_FALSE(noBus.isConnected());
    const auto store = makeDesktopSecureStore(dir, noBus);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->name(), QStringLiteral("file"));
    // The file store given is the one in the folder asked for.
    writeTo(*store, QStringLiteral("db"), QStringLiteral("v"));
    EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("secure_store.json"))));
  }
  QDBusConnection::disconnectFromBus(name);
}

TEST(SecureStoreSelectionTest, TheKeychainWhenASecretServiceRunsOrTheBusStartsOne) {
  const struct {
    const char* name;
    bool activatable;
    bool running;
    const char* store;
  } cases[] = {
      {"no Secret Service", false, false, "file"},
      {"a Secret Service running", false, true, "keychain"},
      {"a Secret Service started on demand", true, false, "keychain"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSessionBus bus(c.activatable);
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not installed";
    // Counting up gives each round its own names, such as "keltrin-test-reader-1" and
    // "keltrin-test-secrets-1", so no round can be handed the connection of an earlier bus.
    const QDBusConnection reader = bus.connect(QStringLiteral("keltrin-test-reader-%1").arg(++n));
    ASSERT_TRUE(reader.isConnected());
    // Only the name is taken: the keychain store talks to the service on its first use, which
    // this test never makes.
    QDBusConnection secrets = bus.connect(QStringLiteral("keltrin-test-secrets-%1").arg(n));
    if (c.running) {
      ASSERT_TRUE(secrets.registerService(QStringLiteral("org.freedesktop.secrets")));
    }
    QTemporaryDir root;
    // The root is new and empty, so nothing from an earlier choice weighs in and the bus alone
    // decides. In the on-demand row nobody owns the name yet; a look at running services only
    // would give "file".
    EXPECT_EQ(makeDesktopSecureStore(root.path(), reader)->name(), QString::fromLatin1(c.store));
  }
}

// The next start must look where this installation's password is, whatever runs on the bus then.
TEST(SecureStoreSelectionTest, TheStoreThatHoldsTheSecretsStaysTheStore) {
  PrivateSessionBus bus;
  if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not installed";
  const QDBusConnection reader = bus.connect(QStringLiteral("keltrin-test-reader"));
  QDBusConnection secrets = bus.connect(QStringLiteral("keltrin-test-secrets"));
  ASSERT_TRUE(reader.isConnected());
  QTemporaryDir root;
  const QString keychainFolder = root.filePath(QStringLiteral("keychain-installation"));
  const QString fileFolder = root.filePath(QStringLiteral("file-installation"));

  // Installed while no Secret Service ran: the password went into the file.
  const auto first = makeDesktopSecureStore(fileFolder, reader);
  ASSERT_EQ(first->name(), QStringLiteral("file"));
  writeTo(*first, QStringLiteral("db_password"), QStringLiteral("p"));
  // Installed while one ran.
  ASSERT_TRUE(secrets.registerService(QStringLiteral("org.freedesktop.secrets")));
  // No secret is written through this store, yet it must still be chosen for this folder once the
  // service is gone: the choice itself has to last.
  ASSERT_EQ(makeDesktopSecureStore(keychainFolder, reader)->name(), QStringLiteral("keychain"));

  // The bus now offers a Secret Service, as it did for the other folder, but this folder already
  // holds a password in its file. Moving to the keychain would make that password seem lost.
  EXPECT_EQ(makeDesktopSecureStore(fileFolder, reader)->name(), QStringLiteral("file"));
  ASSERT_TRUE(secrets.unregisterService(QStringLiteral("org.freedesktop.secrets")));
  EXPECT_EQ(makeDesktopSecureStore(keychainFolder, reader)->name(), QStringLiteral("keychain"));
  // Read through a newly made store, as after a restart, so the value comes from the file and not
  // from the memory of the first one.
  EXPECT_EQ(readFrom(*makeDesktopSecureStore(fileFolder, reader), QStringLiteral("db_password")), QStringLiteral("p"));
}

TEST(NativePluginsTest, SecureStoragePublishesTheStoreWithItsFileInTheStateFolder) {
  QTemporaryDir data;
  auto engine = test_support::engineWithNativePlugins(data);
  ASSERT_NE(engine, nullptr);

  const auto store = engine->plugin<vane::SecureStore>();
  ASSERT_NE(store, nullptr);
  // The engine's plugins look at the real session bus here, not a private one, so the test stops
  // before its first write if that led to the keychain.
  if (store->name() != QStringLiteral("file")) GTEST_SKIP() << "a Secret Service runs here; its keychain is left alone";
  writeTo(*store, QStringLiteral("db"), QStringLiteral("v"));
  EXPECT_TRUE(QFileInfo::exists(data.filePath(QStringLiteral("state/secure/secure_store.json"))));
}

// --- the store for tests --------------------------------------------------------------------

TEST(MemorySecureStoreTest, FailsWhatItIsToldToFail) {
  struct Case {
    const char* name;
    // Puts a fresh store into the failing state of the row; the four flags after it say which of
    // the calls below must then throw.
    std::function<void(vane::MemorySecureStore&)> setUp;
    bool readFails, writeOfAFails, writeOfBFails, removeFails;
  };
  // Failing all writes makes removing fail too, while failing the writes of "a" leaves "b"
  // writable and removable. The removal is tried on "b" only, so the last row says nothing about
  // removing "a".
  const Case cases[] = {
      {"nothing", [](vane::MemorySecureStore&) {}, false, false, false, false},
      {"reads", [](vane::MemorySecureStore& s) { s.setFailReads(true); }, true, false, false, false},
      {"writes", [](vane::MemorySecureStore& s) { s.setFailWrites(true); }, false, true, true, true},
      {"writes of a", [](vane::MemorySecureStore& s) { s.setFailWritesOf(QStringLiteral("a")); }, false, true, false, false},
  };
  for (const auto& c : cases) {
    vane::MemorySecureStore store;
    // Goes straight into the entries, not through write, so the starting value is there whatever
    // failures the row sets.
    store.entries().insert(QStringLiteral("a"), QStringLiteral("1"));
    c.setUp(store);
    const auto fails = [](const std::function<void()>& action) {
      try {
        action();
      } catch (const vane::SecureStoreError&) {
        return true;
      }
      return false;
    };
    // The inner comparison runs only if the read returns; when the read throws, the outer one
    // alone judges the row.
    EXPECT_EQ(fails([&] { EXPECT_EQ(readFrom(store, QStringLiteral("a")), QStringLiteral("1")); }), c.readFails) << c.name;
    EXPECT_EQ(fails([&] { writeTo(store, QStringLiteral("a"), QStringLiteral("2")); }), c.writeOfAFails) << c.name;
    EXPECT_EQ(fails([&] { writeTo(store, QStringLiteral("b"), QStringLiteral("3")); }), c.writeOfBFails) << c.name;
    EXPECT_EQ(fails([&] { removeFrom(store, QStringLiteral("b")); }), c.removeFails) << c.name;
    // A failed write changes nothing.
    EXPECT_EQ(store.entries().value(QStringLiteral("a")), c.writeOfAFails ? QStringLiteral("1") : QStringLiteral("2")) << c.name;
  }
}

}  // namespace
}  // namespace host
