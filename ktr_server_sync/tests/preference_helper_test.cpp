/*
 * Drives the one shared PreferenceHelper through its public calls and checks three places: the
 * values its getters return, the JSON file, and an in-memory secure store. The fixture resets the
 * helper, gives it a path and a store, and leaves init() to the test, because every use before
 * init() has to throw. Setters change the value in memory at the call and return a task for the
 * write, which finish() runs on a local event loop. Calling reset, connect and init again over the
 * same path and store shows what was really persisted. Small tools for delays, log capture, file
 * modes and file replacements make order, secrecy and failures observable.
 */
#include "ktr_server_sync/reader_profile/preference_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using namespace std::chrono_literals;

// Also the result expected from getInt() when a stored number is too large: 1e20 reads as this
// value instead of wrapping round.
constexpr qint64 kLargestInt = std::numeric_limits<qint64>::max();
constexpr qint64 kSmallestInt = std::numeric_limits<qint64>::min();
// NaN differs from itself under ==, so doubles that may hold it are compared with sameDouble() or
// as text by fingerprint().
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One instance serves the whole process, so whatever a test leaves in it is seen by the next one
// unless reset() comes between.
PreferenceHelper& helper() { return PreferenceHelper::instance(); }

// Runs a task to its end on a local event loop (QCoro's own waitFor would also match unqualified).
template <class T>
T finish(QCoro::Task<T> task) {
  // The task is taken over and moved on, so a caller with a named task has to std::move it and
  // must not await it again.
  return keltrin::testing::waitFor(std::move(task));
}

// A file that cannot be opened and an empty file both give empty bytes. A check that some text is
// absent therefore only means something when the file is known to exist.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper but not the test that called it. Opening creates or truncates the file but not
// its folder, and the bytes are flushed when `file` goes out of scope.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// The permission bits of `path`, as the kernel has them.
int modeOf(const QString& path) {
  // The mask drops the file type bits, so a regular file's 0100600 becomes 0600. The -1 for a
  // failed stat equals no real mode, so a missing file fails the comparison too.
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Stricter than == for zeros and looser for NaN: 0.0 and -0.0 compare equal but differ in their
// sign bit and are rejected, while two NaNs are accepted.
bool sameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// The secure store in memory, whose reads and writes can be made to take a while. Each queued
// write delay is used by one write, so a later write can overtake an earlier one.
class DelayingStore : public vane::MemorySecureStore {
 public:
  // The key is taken by value so that it lives in the coroutine's own frame across the sleep,
  // whatever the caller does with its string meanwhile.
  QCoro::Task<std::optional<QString>> read(QString key) override {
    // Counted before the delay, so a read that is still waiting is already included.
    ++reads;
    if (readDelay > 0ms) co_await QCoro::sleepFor(readDelay);
    co_return co_await MemorySecureStore::read(std::move(key));
  }
  QCoro::Task<void> write(QString key, QString value) override {
    // The delay is taken off the list before the coroutine suspends, so delays are handed out in
    // the order the writes start. With the list empty the write goes straight through.
    if (!writeDelays.isEmpty()) co_await QCoro::sleepFor(writeDelays.takeFirst());
    co_await MemorySecureStore::write(std::move(key), std::move(value));
  }

  // Lets a test tell one load of the secrets from two, see InitCallsThatOverlapLoadOnce.
  int reads = 0;
  std::chrono::milliseconds readDelay = 0ms;
  QList<std::chrono::milliseconds> writeDelays;
};

// Every log line issued while it lives.
class PreferenceLogCapture {
 public:
  // The list outlives each capture, so it is emptied before the handler goes in; otherwise lines
  // of an earlier capture would satisfy or spoil this one's checks.
  PreferenceLogCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler(&PreferenceLogCapture::handle);
  }
  // Puts back the handler that was active before, so captures have to end in the reverse order of
  // their creation, as scoped objects do.
  ~PreferenceLogCapture() { qInstallMessageHandler(previous_); }
  PreferenceLogCapture(const PreferenceLogCapture&) = delete;
  PreferenceLogCapture& operator=(const PreferenceLogCapture&) = delete;

  // Static because Qt takes a plain function pointer as handler, which cannot carry an object. Two
  // captures alive at once would share this list.
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }
  bool anyContains(const QString& text) const {
    return std::any_of(lines().cbegin(), lines().cend(), [&](const QString& line) { return line.contains(text); });
  }

 private:
  // Keeps only the text and does not pass the message on, so captured lines do not reach the
  // previous handler.
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
  QtMessageHandler previous_ = nullptr;
};

// Counts the replacements of one file in a folder: each commit of the file ends in exactly one
// rename onto (or link at) its name, and the kernel queues every such event.
class FileCommits {
 public:
  // The folder must exist already, since inotify watches an existing path. That is why the burst
  // test makes one write before it creates this object. Non-blocking mode is what lets take() stop
  // when the queue is empty.
  FileCommits(const QString& folder, QString fileName) : fileName_(std::move(fileName)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE);
  }
  ~FileCommits() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCommits(const FileCommits&) = delete;
  FileCommits& operator=(const FileCommits&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The commits since the last call.
  int take() {
    // Reads until the queue is drained, so the next call starts from zero. On an empty
    // non-blocking queue read() returns -1, which ends the loop.
    int count = 0;
    // One read can return several records, and they are accessed in place through an inotify_event
    // pointer, hence the alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Events without a name have len 0 and no name bytes to look at, so the length is tested
        // first. Names other than the watched one are passed over.
        if (event->len > 0 && QFile::decodeName(event->name) == fileName_) ++count;
        // Records vary in length, and len includes the padding after the name. For
        // "preferences.json" the 17 bytes with the terminator are padded to 32, so with the 16
        // byte header the next record starts 48 bytes further on.
        offset += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  QString fileName_;
  int fd_ = -1;
};

// The helper over a file in a folder of the test's own (not yet created) and a fresh secure store.
class PreferenceHelperTest : public ::testing::Test {
 protected:
  // Stops short of init(), so that a test can first check the uninitialised state, prepare a file
  // or store entries, or make the store fail.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    helper().reset();
    connect();
  }
  // Runs while dir_ and store_ still exist, since the fixture's members are destroyed only after
  // TearDown().
  void TearDown() override { helper().reset(); }

  // An empty path means the fixture's own file. Belongs after reset() and before init(), which
  // loads from what is set here.
  void connect(const QString& path = {}) { helper().setCollaborators({path.isEmpty() ? filePath() : path, store_}); }
  void init() { finish(helper().init()); }
  // A new process over the same file and secure store.
  void reload(const QString& path = {}) {
    // The order matters: reset drops the values in memory, connect names the file and store, and
    // init loads from them. What a test reads afterwards can then only have come from one of those
    // two.
    helper().reset();
    connect(path);
    init();
  }

  // Left uncreated so that the first write has to make the folder, whose mode is checked in
  // TheFileIsPrivateAndItsNewFolderToo. Tests that place a file here before any write create the
  // folder themselves.
  QString folder() const { return dir_.filePath(QStringLiteral("prefs")); }
  QString filePath() const { return folder() + QStringLiteral("/preferences.json"); }

  QTemporaryDir dir_;
  // Kept across reset() and shared with the helper, so the test can still set delays or failures,
  // inspect entries and reload over the same secrets.
  std::shared_ptr<DelayingStore> store_ = std::make_shared<DelayingStore>();
};

using Setter = std::function<QCoro::Task<bool>(const QString& key)>;

// Holds its own copy of the value and calls the helper only when given a key. Tables of setters
// can therefore be built before init(), when a direct call would throw.
Setter text(QString value) {
  return [value](const QString& key) { return helper().setString(key, value); };
}
Setter integer(qint64 value) {
  return [value](const QString& key) { return helper().setInt(key, value); };
}
// Separate from integer() because the kind is stored with the number: real(1.0) reads back as the
// text "1.0", while integer(2) reads back as "2".
Setter real(double value) {
  return [value](const QString& key) { return helper().setDouble(key, value); };
}
Setter boolean(bool value) {
  return [value](const QString& key) { return helper().setBool(key, value); };
}
Setter list(QStringList value) {
  return [value](const QString& key) { return helper().setStringList(key, value); };
}

TEST_F(PreferenceHelperTest, EveryUseBeforeInitFails) {
  const QString key = QStringLiteral("server_address");
  // Each call is wrapped so that it runs inside EXPECT_THROW and not while the table is built. The
  // writing calls go through finish(), so the exception is seen whether the call throws it or the
  // task carries it.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"contains", [&] { helper().contains(key); }},
      {"getString", [&] { helper().getString(key); }},
      {"getStringWithDefault", [&] { helper().getStringWithDefault(key, {}); }},
      {"getBool", [&] { helper().getBool(key); }},
      {"getBoolWithDefault", [&] { helper().getBoolWithDefault(key, true); }},
      {"getInt", [&] { helper().getInt(key); }},
      {"getDouble", [&] { helper().getDouble(key); }},
      {"getStringList", [&] { helper().getStringList(key); }},
      {"setString", [&] { finish(helper().setString(key, QStringLiteral("a"))); }},
      {"setBool", [&] { finish(helper().setBool(key, true)); }},
      {"setInt", [&] { finish(helper().setInt(key, 1)); }},
      {"setDouble", [&] { finish(helper().setDouble(key, 1.5)); }},
      {"setStringList", [&] { finish(helper().setStringList(key, {})); }},
      {"remove", [&] { finish(helper().remove(key)); }},
      {"clear", [&] { finish(helper().clear()); }},
      {"flush", [&] { finish(helper().flush()); }},
  };
  EXPECT_FALSE(helper().isInitialized());
  for (const auto& [name, call] : calls) {
    EXPECT_THROW(call(), PreferencesNotInitialized) << name;
  }
  // The refused setters must not have created the file either.
  EXPECT_FALSE(QFile::exists(filePath()));

  init();
  EXPECT_TRUE(helper().isInitialized());
  EXPECT_NO_THROW(init());  // a repeated init returns the loaded store
  EXPECT_EQ(helper().getString(key), QString());
}

// Each row stores one value and reads it through all five typed getters, so a change to any
// conversion shows up beside the kind and value that caused it.
TEST_F(PreferenceHelperTest, GettersConvertEveryStoredKindByTheFixedRules) {
  struct Row {
    const char* name;
    Setter store;  // empty: the key is absent
    // Text is true only for words such as yes, y, on, true and 1, with case and outer spaces
    // ignored, so the text "2" is false. Numbers are true unless zero, so the integer 2 and even a
    // stored NaN are true. A list is false.
    bool asBool;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Finite values too large are
    // clamped, so 1e20 gives the largest integer. Absent keys, lists, text that is no number, NaN
    // and infinities give -1, which a caller cannot tell from a stored -1. Hexadecimal text is
    // accepted here, so "0x1F" gives 31.
    qint64 asInt;
    // Absent keys, lists and text that is no decimal number give 0.0. Hexadecimal text counts as
    // such, so "0x1F" is 31 as an integer but 0.0 here. Text beyond the double range, such as
    // "1e400", becomes infinity.
    double asDouble;
    // Text comes back untouched, spaces included. Doubles keep a fraction mark, so 1.0 gives
    // "1.0". 1e20 is written out in full while 1e21 takes an exponent; at the small end 0.000001
    // is plain and 1.5e-7 is not. A list has no text form and gives an empty string.
    QString asString;
    // Defaults to empty, because a value of another kind is not turned into a list of one.
    QStringList asList = {};
  };
  // The largest integer has no exact double, so the literal expected in the "int max" row is
  // itself rounded to 9223372036854775808, the nearest one.
  const Row rows[] = {
      {"absent", {}, false, -1, 0.0, QString()},
      {"text ' Yes '", text(QStringLiteral(" Yes ")), true, -1, 0.0, QStringLiteral(" Yes ")},
      {"text TRUE", text(QStringLiteral("TRUE")), true, -1, 0.0, QStringLiteral("TRUE")},
      {"text y", text(QStringLiteral("y")), true, -1, 0.0, QStringLiteral("y")},
      {"text on", text(QStringLiteral("on")), true, -1, 0.0, QStringLiteral("on")},
      {"text 1", text(QStringLiteral("1")), true, 1, 1.0, QStringLiteral("1")},
      {"text off", text(QStringLiteral("off")), false, -1, 0.0, QStringLiteral("off")},
      {"text 2", text(QStringLiteral("2")), false, 2, 2.0, QStringLiteral("2")},
      {"text enabled", text(QStringLiteral("enabled")), false, -1, 0.0, QStringLiteral("enabled")},
      {"text no", text(QStringLiteral("no")), false, -1, 0.0, QStringLiteral("no")},
      {"text empty", text(QString()), false, -1, 0.0, QString()},
      {"text 12", text(QStringLiteral("12")), false, 12, 12.0, QStringLiteral("12")},
      {"text ' 12 '", text(QStringLiteral(" 12 ")), false, 12, 12.0, QStringLiteral(" 12 ")},
      {"text 12.6", text(QStringLiteral("12.6")), false, 13, 12.6, QStringLiteral("12.6")},
      {"text -2.5", text(QStringLiteral("-2.5")), false, -3, -2.5, QStringLiteral("-2.5")},
      {"text 1e3", text(QStringLiteral("1e3")), false, 1000, 1000.0, QStringLiteral("1e3")},
      {"text .5", text(QStringLiteral(".5")), false, 1, 0.5, QStringLiteral(".5")},
      {"text 0x1F", text(QStringLiteral("0x1F")), false, 31, 0.0, QStringLiteral("0x1F")},
      {"text -0x10", text(QStringLiteral("-0x10")), false, -16, 0.0, QStringLiteral("-0x10")},
      {"text abc", text(QStringLiteral("abc")), false, -1, 0.0, QStringLiteral("abc")},
      {"text 12abc", text(QStringLiteral("12abc")), false, -1, 0.0, QStringLiteral("12abc")},
      {"text NaN", text(QStringLiteral("NaN")), false, -1, kNaN, QStringLiteral("NaN")},
      {"text beyond 64 bits", text(QStringLiteral("99999999999999999999")), false, kLargestInt, 1e20,
       QStringLiteral("99999999999999999999")},
      {"text 1e400", text(QStringLiteral("1e400")), false, -1, kInfinity, QStringLiteral("1e400")},
      {"int 2", integer(2), true, 2, 2.0, QStringLiteral("2")},
      {"int 0", integer(0), false, 0, 0.0, QStringLiteral("0")},
      {"int 3", integer(3), true, 3, 3.0, QStringLiteral("3")},
      {"int 30001", integer(30001), true, 30001, 30001.0, QStringLiteral("30001")},
      {"int max", integer(kLargestInt), true, kLargestInt, 9223372036854775807.0, QStringLiteral("9223372036854775807")},
      {"int min", integer(kSmallestInt), true, kSmallestInt, -9223372036854775808.0, QStringLiteral("-9223372036854775808")},
      {"bool true", boolean(true), true, 1, 1.0, QStringLiteral("true")},
      {"bool false", boolean(false), false, 0, 0.0, QStringLiteral("false")},
      {"double 1.0", real(1.0), true, 1, 1.0, QStringLiteral("1.0")},
      {"double 2.5", real(2.5), true, 3, 2.5, QStringLiteral("2.5")},
      {"double -2.5", real(-2.5), true, -3, -2.5, QStringLiteral("-2.5")},
      {"double 0.1", real(0.1), true, 0, 0.1, QStringLiteral("0.1")},
      {"double 0.0", real(0.0), false, 0, 0.0, QStringLiteral("0.0")},
      {"double 2500.5", real(2500.5), true, 2501, 2500.5, QStringLiteral("2500.5")},
      {"double 1e20", real(1e20), true, kLargestInt, 1e20, QStringLiteral("100000000000000000000.0")},
      {"double 1e21", real(1e21), true, kLargestInt, 1e21, QStringLiteral("1e+21")},
      {"double 1.5e-7", real(1.5e-7), true, 0, 1.5e-7, QStringLiteral("1.5e-7")},
      {"double 0.000001", real(0.000001), true, 0, 0.000001, QStringLiteral("0.000001")},
      {"double NaN", real(kNaN), true, -1, kNaN, QStringLiteral("NaN")},
      {"double -infinity", real(-kInfinity), true, -1, -kInfinity, QStringLiteral("-Infinity")},
      {"list", list({QStringLiteral("a")}), false, -1, 0.0, QString(), {QStringLiteral("a")}},
  };
  init();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // A key of its own for each row keeps values from overwriting each other and leaves the first
    // row's key truly absent.
    const QString key = QStringLiteral("key_%1").arg(i);
    if (row.store) {
      ASSERT_TRUE(finish(row.store(key))) << row.name;
    }
    EXPECT_EQ(helper().getBool(key), row.asBool) << row.name;
    EXPECT_EQ(helper().getInt(key), row.asInt) << row.name;
    // The plain comparison would fail for the NaN rows and would let a wrong sign of zero pass.
    EXPECT_PRED2(sameDouble, helper().getDouble(key), row.asDouble) << row.name;
    EXPECT_EQ(helper().getString(key), row.asString) << row.name;
    EXPECT_EQ(helper().getStringList(key), row.asList) << row.name;
    // Checked after the getters, so it also shows that reading an absent key does not create it.
    EXPECT_EQ(helper().contains(key), bool(row.store)) << row.name;
  }
}

TEST_F(PreferenceHelperTest, DefaultsApplyOnlyToAbsentKeys) {
  init();
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("answer"), QStringLiteral("no"))));
  ASSERT_TRUE(finish(helper().setInt(QStringLiteral("port"), 8080)));
  // An empty text counts as a stored value, so the default must not replace it below.
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("empty"), QString())));
  ASSERT_TRUE(finish(helper().setDouble(QStringLiteral("ratio"), 1.0)));

  EXPECT_TRUE(helper().getBoolWithDefault(QStringLiteral("absent"), true));
  EXPECT_FALSE(helper().getBoolWithDefault(QStringLiteral("absent"), false));
  // A stored value that converts to false is still an answer. The text "no" and the empty text
  // both give false although the default is true.
  EXPECT_FALSE(helper().getBoolWithDefault(QStringLiteral("answer"), true));
  EXPECT_FALSE(helper().getBoolWithDefault(QStringLiteral("empty"), true));
  EXPECT_TRUE(helper().getBoolWithDefault(QStringLiteral("port"), false));

  EXPECT_EQ(helper().getStringWithDefault(QStringLiteral("absent"), QStringLiteral("80")), QStringLiteral("80"));
  // The default is a text but the stored value is an integer; the getter converts the stored one
  // and ignores the default.
  EXPECT_EQ(helper().getStringWithDefault(QStringLiteral("port"), QStringLiteral("80")), QStringLiteral("8080"));
  EXPECT_EQ(helper().getStringWithDefault(QStringLiteral("empty"), QStringLiteral("x")), QString());
  EXPECT_EQ(helper().getStringWithDefault(QStringLiteral("ratio"), QStringLiteral("x")), QStringLiteral("1.0"));
}

// Everything the getters can tell about a key, with doubles to the last bit.
QString fingerprint(const QString& key) {
  // Read once, since both its digits and its sign go into the result.
  const double real = helper().getDouble(key);
  // Seventeen significant digits are enough to tell any two finite doubles apart, so 0.1 + 0.2
  // shows as 0.30000000000000004. The sign mark separates 0.0 from -0.0 whatever the number format
  // does. The list size is added because an empty list and a list holding one empty text join to
  // the same string.
  return QStringList{helper().contains(key) ? QStringLiteral("present") : QStringLiteral("absent"),
                     helper().getString(key),
                     QString::number(helper().getInt(key)),
                     QString::number(real, 'g', 17) + (std::signbit(real) ? QStringLiteral("-") : QStringLiteral("+")),
                     helper().getBool(key) ? QStringLiteral("true") : QStringLiteral("false"),
                     helper().getStringList(key).join(u'|') + QString::number(helper().getStringList(key).size())}
      .join(u'/');
}

TEST_F(PreferenceHelperTest, KindsAndExactValuesSurviveAReload) {
  // Chosen so that a lossy file format would show: the same five as integer, text and double,
  // integers at the ends of the range, doubles that need all their digits, values JSON numbers
  // cannot express, and text that needs escaping.
  const std::pair<QString, Setter> values[] = {
      {QStringLiteral("int_five"), integer(5)},
      {QStringLiteral("text_five"), text(QStringLiteral("5"))},
      {QStringLiteral("double_five"), real(5.0)},
      {QStringLiteral("flag"), boolean(true)},
      {QStringLiteral("text_true"), text(QStringLiteral("true"))},
      {QStringLiteral("letters"), list({QStringLiteral("a")})},
      {QStringLiteral("no_letters"), list({})},
      {QStringLiteral("int_max"), integer(kLargestInt)},
      {QStringLiteral("int_min"), integer(kSmallestInt)},
      {QStringLiteral("near_max"), integer(kLargestInt - 1)},
      {QStringLiteral("sum"), real(0.1 + 0.2)},
      {QStringLiteral("largest"), real(std::numeric_limits<double>::max())},
      {QStringLiteral("tiniest"), real(std::numeric_limits<double>::denorm_min())},
      {QStringLiteral("negative_zero"), real(-0.0)},
      {QStringLiteral("not_a_number"), real(kNaN)},
      {QStringLiteral("infinite"), real(kInfinity)},
      {QStringLiteral("quoted"), text(QStringLiteral("Zürich \"Gate\" ✓\n\t"))},
  };
  init();
  QStringList before;
  for (const auto& [key, store] : values) {
    ASSERT_TRUE(finish(store(key))) << key.toStdString();
    // Taken before the reload, from the value in memory, and compared afterwards with what was
    // read back from the file.
    before << fingerprint(key);
  }

  reload();

  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(fingerprint(values[i].first), before[qsizetype(i)]) << values[i].first.toStdString();
  }
  // The three fives stay apart, and so do the boolean and the text "true".
  EXPECT_TRUE(helper().getBool(QStringLiteral("int_five")));
  // The text "5" is not one of the true words, while the integer 5 is nonzero and hence true. A
  // file that lost the kind could not give both answers.
  EXPECT_FALSE(helper().getBool(QStringLiteral("text_five")));
  EXPECT_EQ(helper().getString(QStringLiteral("double_five")), QStringLiteral("5.0"));
  EXPECT_EQ(helper().getInt(QStringLiteral("flag")), 1);
  // The text "true" is no number and gives -1, whereas the stored boolean gives 1.
  EXPECT_EQ(helper().getInt(QStringLiteral("text_true")), -1);
  EXPECT_EQ(helper().getStringList(QStringLiteral("letters")), QStringList{QStringLiteral("a")});
  // Passing through a double would round this value up to 9223372036854775808, so it survives only
  // if the file keeps its exact digits.
  EXPECT_EQ(helper().getInt(QStringLiteral("near_max")), kLargestInt - 1);
  EXPECT_EQ(helper().getDouble(QStringLiteral("sum")), 0.1 + 0.2);
}

TEST_F(PreferenceHelperTest, AValueIsReadableBeforeItsSetterIsAwaited) {
  init();
  // The three tasks are held without running the event loop, so the getters below see only what
  // each setter did during the call itself. Plain values, secrets and lists must all behave alike.
  auto setText = helper().setString(QStringLiteral("server_address"), QStringLiteral("10.1.2.3"));
  auto setSecret = helper().setString(QStringLiteral("pass_admin"), QStringLiteral("pw-before-await"));
  auto setList = helper().setStringList(QStringLiteral("certificate_pins"), {QStringLiteral("sha256/abc")});

  EXPECT_EQ(helper().getString(QStringLiteral("server_address")), QStringLiteral("10.1.2.3"));
  EXPECT_EQ(helper().getString(QStringLiteral("pass_admin")), QStringLiteral("pw-before-await"));
  EXPECT_EQ(helper().getStringList(QStringLiteral("certificate_pins")), QStringList{QStringLiteral("sha256/abc")});
  // The write itself waits for the event loop.
  EXPECT_FALSE(QFile::exists(filePath()));

  // Made while the write of the same key is still outstanding. The later call has to win both in
  // memory and, as checked at the end, in the file.
  auto removal = helper().remove(QStringLiteral("server_address"));
  EXPECT_FALSE(helper().contains(QStringLiteral("server_address")));

  // The setter still completes with true although its key has been removed since: the result tells
  // whether the write succeeded, not whether the value is still there.
  EXPECT_TRUE(finish(std::move(setText)));
  EXPECT_TRUE(finish(std::move(setSecret)));
  EXPECT_TRUE(finish(std::move(setList)));
  EXPECT_TRUE(finish(std::move(removal)));
  EXPECT_TRUE(readBytes(filePath()).contains("sha256/abc"));
  EXPECT_FALSE(readBytes(filePath()).contains("10.1.2.3"));
}

TEST_F(PreferenceHelperTest, ABurstOfSettersCostsOneWrite) {
  init();
  ASSERT_TRUE(finish(helper().setInt(QStringLiteral("warm_up"), 1)));  // the folder and the file exist
  FileCommits commits(folder(), QStringLiteral("preferences.json"));
  ASSERT_TRUE(commits.valid());

  // The tasks are collected without letting the event loop run in between, which is what makes the
  // hundred calls one burst.
  std::vector<QCoro::Task<bool>> tasks;
  for (int i = 0; i < 100; ++i) {
    const QString key = QStringLiteral("key_%1").arg(i);
    // Even numbers are stored as text and odd ones as integers, so the single write has to carry
    // both kinds.
    tasks.push_back(i % 2 ? helper().setInt(key, i) : helper().setString(key, QString::number(i)));
  }
  for (auto& task : tasks) EXPECT_TRUE(finish(std::move(task)));
  // Must follow the loop above, because the write takes place only while the tasks are being
  // finished.
  EXPECT_EQ(commits.take(), 1);

  // A setter of a later turn is a write of its own, and the count sees it.
  EXPECT_TRUE(finish(helper().setInt(QStringLiteral("key_1"), 1000)));
  // One again and not two, since take() already consumed the event of the burst.
  EXPECT_EQ(commits.take(), 1);

  reload();
  // The last keys of the burst show that the one write carried the whole set and not just the
  // values known when it was first requested. key_1 shows that the later write replaced the
  // burst's value of 1.
  EXPECT_EQ(helper().getString(QStringLiteral("key_98")), QStringLiteral("98"));
  EXPECT_EQ(helper().getInt(QStringLiteral("key_99")), 99);
  EXPECT_EQ(helper().getInt(QStringLiteral("key_1")), 1000);
}

// The file is replaced beside the event loop, one write at a time in the order they were made:
// setters of successive turns, each a write of its own and none awaited before the next, leave
// the file with the last value.
TEST_F(PreferenceHelperTest, WritesOfSuccessiveTurnsLandInTheirOrder) {
  init();
  std::vector<QCoro::Task<bool>> tasks;
  for (int i = 0; i < 30; ++i) {
    tasks.push_back(helper().setInt(QStringLiteral("counter"), i));
    // Gives each setter a turn of its own, so its write can begin before the next value is set.
    // Without this the thirty calls would merge into one write, as in the burst test, and no order
    // would be tested.
    QCoreApplication::processEvents();
  }
  for (auto& task : tasks) EXPECT_TRUE(finish(std::move(task)));
  // Looks the value up by path before the reload, and gets the stored integer as text.
  EXPECT_EQ(PreferenceHelper::peekString(filePath(), QStringLiteral("counter")), QStringLiteral("29"));
  reload();
  EXPECT_EQ(helper().getInt(QStringLiteral("counter")), 29);
}

TEST_F(PreferenceHelperTest, TheFileIsPrivateAndItsNewFolderToo) {
  init();
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("server_address"), QStringLiteral("a"))));
  EXPECT_EQ(modeOf(filePath()), 0600);
  EXPECT_EQ(modeOf(folder()), 0700);

  // A file left readable by others is private again after the next write.
  const QString shared = dir_.filePath(QStringLiteral("shared/preferences.json"));
  // The folder is made by the test this time, so only the mode of the file is of interest below.
  ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("shared"))));
  writeBytes(shared, R"({"version":1,"values":{"door":{"t":"int","v":"4"}}})");
  // Set explicitly because the mode of a newly created file depends on the umask of the process
  // running the test.
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0644), 0);
  reload(shared);
  EXPECT_EQ(helper().getInt(QStringLiteral("door")), 4);
  ASSERT_TRUE(finish(helper().setInt(QStringLiteral("door"), 5)));
  EXPECT_EQ(modeOf(shared), 0600);
}

// The answer decides whether a value goes to the secure store or into the readable JSON file, so a
// key that falls out of this table's rule would expose its value.
TEST_F(PreferenceHelperTest, SecretKeysAreThePasswordsCredentialsAndKeys) {
  // The false rows mark the edges. "passcode" and "password" lack the underscore of the "pass_"
  // prefix, "Pass_admin" differs in case, and "my_pass_admin" has the prefix in the wrong place.
  // "setup_password_hint" shows that setup_password has to match as a whole.
  const std::pair<const char*, bool> keys[] = {
      {"pass_admin", true},          {"pass_", true},
      {"setup_password", true},      {"server_device_credentials", true},
      {"reader_credential", true},   {"mifare_key_a", true},
      {"mifare_key_b", true},        {"ondrel_key", true},
      {"mdm_approval_token", true},  {"approval_token", true},
      {"PENDING_APPROVAL_CTX", true}, {"PENDING_APPROVED_CONNECT", false},
      {"passcode", false},           {"password", false},
      {"Pass_admin", false},         {"my_pass_admin", false},
      {"setup_password_hint", false}, {"server_address", false},
  };
  for (const auto& [key, secret] : keys) {
    EXPECT_EQ(PreferenceHelper::isSecretKey(QString::fromLatin1(key)), secret) << key;
  }
}

TEST_F(PreferenceHelperTest, SecretValuesLiveOnlyInTheSecureStoreAndSurviveAReload) {
  init();
  const QString password = QStringLiteral("correct-horse-battery");
  const QString cardKey = QStringLiteral("A0A1A2A3A4A5");
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("setup_password"), password)));
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("mifare_key_a"), cardKey)));
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("pass_admin"), QString())));  // present, but empty
  // An integer under a secret key, to show that the secure store keeps the kind as well: as text,
  // 902817 would read as false through getBool().
  ASSERT_TRUE(finish(helper().setInt(QStringLiteral("pass_pin"), 902817)));
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("server_address"), QStringLiteral("10.0.0.9"))));

  const QByteArray file = readBytes(filePath());
  // Proves that the file exists and was written, without which the absence checks that follow
  // would pass on empty bytes.
  ASSERT_TRUE(file.contains("10.0.0.9"));
  for (const QString& secret : {password, cardKey, QStringLiteral("902817")}) {
    EXPECT_FALSE(file.contains(secret.toUtf8())) << secret.toStdString();
  }
  EXPECT_TRUE(store_->entries().contains(QStringLiteral("preference.setup_password")));
  // The empty password has an entry too; without one, a key set to nothing would look like an
  // absent key after the reload.
  EXPECT_TRUE(store_->entries().contains(QStringLiteral("preference.pass_admin")));

  // The "pass_" keys come back only because the file names them.
  reload();
  EXPECT_EQ(helper().getString(QStringLiteral("setup_password")), password);
  EXPECT_EQ(helper().getString(QStringLiteral("mifare_key_a")), cardKey);
  EXPECT_TRUE(helper().contains(QStringLiteral("pass_admin")));
  // An empty result rather than the default shows that the key came back as present.
  EXPECT_EQ(helper().getStringWithDefault(QStringLiteral("pass_admin"), QStringLiteral("default")), QString());
  EXPECT_EQ(helper().getInt(QStringLiteral("pass_pin")), 902817);
  EXPECT_TRUE(helper().getBool(QStringLiteral("pass_pin")));  // still an integer, not a text

  // Writes after the reload keep them out of the file as well.
  ASSERT_TRUE(finish(helper().setBool(QStringLiteral("demo_mode"), false)));
  EXPECT_FALSE(readBytes(filePath()).contains(password.toUtf8()));
}

TEST_F(PreferenceHelperTest, RemoveAndClearTakeTheSecureEntriesAndEveryKey) {
  // A board key left in the secure store by an earlier run, unknown to the file.
  store_->entries().insert(QStringLiteral("preference.ondrel_key"), QStringLiteral(R"({"t":"text","v":"board"})"));
  // Runs after the entry was inserted, because secrets are loaded here. The key is found without
  // the file naming it, unlike the "pass_" keys, whose full names cannot be known in advance.
  init();
  EXPECT_EQ(helper().getString(QStringLiteral("ondrel_key")), QStringLiteral("board"));
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("pass_admin"), QStringLiteral("p1"))));
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("reader_credential"), QStringLiteral("c1"))));
  ASSERT_TRUE(finish(helper().setString(QStringLiteral("server_address"), QStringLiteral("a"))));
  ASSERT_TRUE(finish(helper().setStringList(QStringLiteral("certificate_pins"), {QStringLiteral("pin")})));
  ASSERT_TRUE(finish(helper().setInt(QStringLiteral("current_door_id"), 7)));

  EXPECT_TRUE(finish(helper().remove(QStringLiteral("pass_admin"))));
  EXPECT_FALSE(helper().contains(QStringLiteral("pass_admin")));
  EXPECT_FALSE(store_->entries().contains(QStringLiteral("preference.pass_admin")));
  // Removing one secret must leave the entries of the others alone.
  EXPECT_TRUE(store_->entries().contains(QStringLiteral("preference.reader_credential")));

  EXPECT_TRUE(finish(helper().clear()));
  for (const QString& key : {QStringLiteral("ondrel_key"), QStringLiteral("reader_credential"),
                             QStringLiteral("server_address"), QStringLiteral("certificate_pins"),
                             QStringLiteral("current_door_id")}) {
    EXPECT_FALSE(helper().contains(key)) << key.toStdString();
  }
  // Stricter than checking the keys one by one: it also covers the record of secret key names that
  // is kept in the store beside the values.
  EXPECT_TRUE(store_->entries().isEmpty()) << store_->entries().keys().join(u' ').toStdString();

  reload();
  EXPECT_FALSE(helper().contains(QStringLiteral("server_address")));
  EXPECT_FALSE(helper().contains(QStringLiteral("reader_credential")));
  const QJsonObject file = QJsonDocument::fromJson(readBytes(filePath())).object();
  // Both parts have to be empty. A name left in secretKeys would still reveal that a password
  // entry had existed.
  EXPECT_TRUE(file.value(QStringLiteral("values")).toObject().isEmpty());
  EXPECT_TRUE(file.value(QStringLiteral("secretKeys")).toArray().isEmpty());
}

// The file is the usual record of which password entries exist; when it has to be set aside,
// clear() must still find them.
TEST_F(PreferenceHelperTest, ClearRemovesTheSecretsOfAFileThatWasSetAside) {
  const struct {
    const char* name;
    bool earlierBuild;  // whose file alone named its secret keys
  } cases[] = {{"written by this build", false}, {"written by an earlier build", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and one file, so both are emptied, and the reload then drops the
    // values the previous case left in memory.
    store_->entries().clear();
    QFile::remove(filePath());
    reload();
    ASSERT_TRUE(finish(helper().setString(QStringLiteral("pass_admin"), QStringLiteral("p1"))));
    ASSERT_TRUE(finish(helper().setString(QStringLiteral("pass_enroll"), QStringLiteral("p2"))));
    ASSERT_TRUE(finish(helper().setString(QStringLiteral("reader_credential"), QStringLiteral("c1"))));
    if (c.earlierBuild) {
      // Takes away the secure store's own list of names, so that the file is the only record of
      // them. The reload learns the names from the file, and the flush is awaited so that they are
      // on record elsewhere before the file is damaged.
      store_->entries().remove(QStringLiteral("preferences.secret_keys"));
      reload();
      ASSERT_TRUE(finish(helper().flush()));
    }

    writeBytes(filePath(), "{\"version\":1,\"values\":{\"door\"");  // cut short
    reload();
    // The file can no longer name this key, so finding it shows that its name came from the secure
    // store.
    EXPECT_EQ(helper().getString(QStringLiteral("pass_admin")), QStringLiteral("p1"));
    EXPECT_TRUE(finish(helper().clear()));
    // Covers pass_enroll as well, which this test never read after the damage, and the list of
    // names itself.
    EXPECT_TRUE(store_->entries().isEmpty()) << store_->entries().keys().join(u' ').toStdString();
    reload();
    EXPECT_FALSE(helper().contains(QStringLiteral("pass_enroll")));
  }
}

TEST_F(PreferenceHelperTest, AFailingSecureStoreFailsTheSetterAndTheValueStays) {
  init();
  const PreferenceLogCapture logs;
  const QString credential = QStringLiteral("cred-value-371");
  store_->setFailWrites(true);
  // False reports that the value is not persisted, yet the next line still reads it: a refused
  // write does not undo the change in memory.
  EXPECT_FALSE(finish(helper().setString(QStringLiteral("reader_credential"), credential)));
  EXPECT_EQ(helper().getString(QStringLiteral("reader_credential")), credential);
  // An ordinary key succeeds while the secret is still unsaved, so a setter answers for its own
  // value and not for everything outstanding.
  EXPECT_TRUE(finish(helper().setString(QStringLiteral("server_address"), QStringLiteral("a"))));
  // flush() answers for all that is outstanding, so it fails as long as the refused secret has not
  // been stored.
  EXPECT_FALSE(finish(helper().flush()));

  store_->setFailWrites(false);
  EXPECT_TRUE(finish(helper().flush()));  // the entry the store refused is written now
  // The failure has to name the key so that it can be traced, but must not put the value in the
  // log.
  EXPECT_TRUE(logs.anyContains(QStringLiteral("reader_credential")));
  EXPECT_FALSE(logs.anyContains(credential));

  reload();
  EXPECT_EQ(helper().getString(QStringLiteral("reader_credential")), credential);
}

TEST_F(PreferenceHelperTest, InitFailsWhenTheSecureStoreCannotBeRead) {
  store_->setFailReads(true);
  // The error is passed on instead of loading without the secrets, which would make stored
  // passwords look absent.
  EXPECT_THROW(init(), vane::SecureStoreError);
  EXPECT_FALSE(helper().isInitialized());
  EXPECT_THROW(helper().getString(QStringLiteral("setup_password")), PreferencesNotInitialized);

  store_->setFailReads(false);
  // Tried again without a reset, so a failed init() must leave the helper able to load once the
  // store answers.
  init();
  EXPECT_TRUE(helper().isInitialized());
}

TEST_F(PreferenceHelperTest, SecureWritesLandInCallOrderWhenTheStoreAnswersOutOfOrder) {
  init();
  // If the three writes ran side by side, "three" would land first and "one" last, after 60 ms,
  // and the reload would return "one". The helper therefore must not let a later write of a key
  // pass an earlier one.
  store_->writeDelays = {60ms, 30ms, 0ms};
  auto first = helper().setString(QStringLiteral("pass_admin"), QStringLiteral("one"));
  auto second = helper().setString(QStringLiteral("pass_admin"), QStringLiteral("two"));
  auto third = helper().setString(QStringLiteral("pass_admin"), QStringLiteral("three"));
  EXPECT_TRUE(finish(std::move(first)));
  EXPECT_TRUE(finish(std::move(second)));
  EXPECT_TRUE(finish(std::move(third)));

  reload();
  EXPECT_EQ(helper().getString(QStringLiteral("pass_admin")), QStringLiteral("three"));
}

TEST_F(PreferenceHelperTest, InitCallsThatOverlapLoadOnce) {
  // Makes the first init() suspend inside its load, so that the second call arrives while it is
  // still running.
  store_->readDelay = 5ms;
  auto first = helper().init();
  auto second = helper().init();
  EXPECT_FALSE(helper().isInitialized());
  // Finished in reverse order on purpose: the second caller must be able to wait for the shared
  // load without the first being awaited.
  finish(std::move(second));
  finish(std::move(first));
  EXPECT_TRUE(helper().isInitialized());
  // Nine secret keys have fixed names and one more read fetches the list, which gives 10; a second
  // load would make it 20. The store is fresh, so no "pass_" key adds a read.
  EXPECT_EQ(store_->reads, 10);  // each explicit secret key once, and the list of the others
}

TEST_F(PreferenceHelperTest, AFailedWriteCompletesFalseKeepsTheValuesAndTheNextWriteCarriesThem) {
  const QString blocker = dir_.filePath(QStringLiteral("blocker"));
  // Each row gives a path and a way to obstruct it, so both an unusable folder and an unusable
  // file name go through the same steps.
  struct Row {
    const char* name;
    QString path;
    std::function<void()> block;
    std::function<void()> unblock;
  };
  const Row rows[] = {
      {"folder is a file", blocker + QStringLiteral("/preferences.json"),
       [&] { writeBytes(blocker, "x"); }, [&] { QFile::remove(blocker); }},
      {"file is a folder", blocker, [&] { QDir().mkpath(blocker + QStringLiteral("/inside")); },
       [&] { QDir(blocker).removeRecursively(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    helper().reset();
    connect(row.path);
    // Comes before the obstacle is put up, so that loading succeeds and only the writes fail.
    init();
    row.block();
    // A new capture for each row starts with an empty list, so the second row cannot pass on the
    // first row's messages.
    const PreferenceLogCapture logs;
    EXPECT_FALSE(finish(helper().setString(QStringLiteral("server_address"), QStringLiteral("addr-value-55"))));
    EXPECT_EQ(helper().getString(QStringLiteral("server_address")), QStringLiteral("addr-value-55"));
    // The failed value stays outstanding, and flush() tries again and reports the same failure
    // while the obstacle is there.
    EXPECT_FALSE(finish(helper().flush()));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("addr-value-55")));
    EXPECT_TRUE(logs.anyContains(row.path));

    row.unblock();
    // Sets a different key. The address comes back after the reload only because this write
    // carries the whole set, including the value whose own write failed.
    EXPECT_TRUE(finish(helper().setInt(QStringLiteral("current_door_id"), 3)));
    reload(row.path);
    EXPECT_EQ(helper().getString(QStringLiteral("server_address")), QStringLiteral("addr-value-55"));
    EXPECT_EQ(helper().getInt(QStringLiteral("current_door_id")), 3);
    QFile::remove(row.path);
    // Both rows use the same name, once as a folder and once as a file. Whatever the first row
    // left there has to go before the second one starts.
    QDir(blocker).removeRecursively();
  }
}

TEST_F(PreferenceHelperTest, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
  // The cases move inwards: no JSON, no bytes, JSON that is not an object, another format version,
  // an integer that does not parse, an unknown kind, and a key list that is not an array. A single
  // bad value condemns the whole file and is not merely skipped.
  const QByteArray contents[] = {
      "{not json",
      "",
      "[1, 2]",
      R"({"version":2,"values":{"door":{"t":"int","v":"4"}}})",
      R"({"version":1,"values":{"door":{"t":"int","v":"four"}}})",
      R"({"version":1,"values":{"door":{"t":"colour","v":"red"}}})",
      R"({"version":1,"values":{},"secretKeys":"pass_admin"})",
  };
  int round = 0;
  for (const QByteArray& content : contents) {
    SCOPED_TRACE(content.toStdString());
    // A folder for each case, so that the search for set-aside copies below finds only the one
    // made by this case.
    const QString subfolder = dir_.filePath(QStringLiteral("case%1").arg(++round));
    ASSERT_TRUE(QDir().mkpath(subfolder));
    const QString path = subfolder + QStringLiteral("/preferences.json");
    writeBytes(path, content);

    const PreferenceLogCapture logs;
    reload(path);
    EXPECT_TRUE(helper().isInitialized());
    EXPECT_FALSE(helper().contains(QStringLiteral("door")));
    // The damaged file is moved away and not copied, so the next write cannot overwrite the only
    // evidence of its contents.
    EXPECT_FALSE(QFile::exists(path));
    // The suffix differs from copy to copy, so it is matched by a pattern.
    const QStringList aside = QDir(subfolder).entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // Compared byte for byte, because the copy is the last trace of the settings that could not be
    // loaded.
    EXPECT_EQ(readBytes(QDir(subfolder).filePath(aside.first())), content);
    EXPECT_TRUE(logs.anyContains(path));

    // The store works on, and the set-aside copy stays as it was.
    EXPECT_TRUE(finish(helper().setInt(QStringLiteral("door"), 9)));
    reload(path);
    EXPECT_EQ(helper().getInt(QStringLiteral("door")), 9);
    EXPECT_EQ(readBytes(QDir(subfolder).filePath(aside.first())), content);
  }
}

TEST_F(PreferenceHelperTest, ASecretFoundInTheFileIsNeitherLoadedNorKept) {
  // Needed since the file is placed before the helper has written anything and so before the
  // folder exists.
  ASSERT_TRUE(QDir().mkpath(folder()));
  writeBytes(filePath(),
             R"({"version":1,"values":{"setup_password":{"t":"text","v":"leaked-42"},"door":{"t":"int","v":"4"}}})");
  init();
  // The value in the file is ignored, not moved to the secure store as happens for a pending
  // approval, while the ordinary value beside it still loads.
  EXPECT_FALSE(helper().contains(QStringLiteral("setup_password")));
  EXPECT_EQ(helper().getInt(QStringLiteral("door")), 4);
  // No setter has run since the load, so the flush itself has to rewrite the file for the leaked
  // text to disappear.
  EXPECT_TRUE(finish(helper().flush()));
  EXPECT_FALSE(readBytes(filePath()).contains("leaked-42"));
  EXPECT_TRUE(readBytes(filePath()).contains("door"));
}

// The enrolment waiting for approval holds its registration token: it lives in the secure store,
// and the copy an earlier build left in the file moves there (the file then loses it) unless the
// secure store already has a newer one.
TEST_F(PreferenceHelperTest, APendingApprovalLivesInTheSecureStoreAndAnEarlierFilesCopyMovesThere) {
  const QString key = QStringLiteral("PENDING_APPROVAL_CTX");
  const QString entry = QStringLiteral("preference.PENDING_APPROVAL_CTX");
  const QString context = QStringLiteral(R"({"server_url":"https://srv:9443","registration_token":"rt-secret-1"})");
  init();
  ASSERT_TRUE(finish(helper().setString(key, context)));
  EXPECT_FALSE(readBytes(filePath()).contains("rt-secret-1"));
  // The entry wraps the context, itself JSON, as an escaped text. The token has no characters that
  // need escaping, so it can be searched for as it stands.
  EXPECT_TRUE(store_->entries().value(entry).contains(QStringLiteral("rt-secret-1")));
  reload();
  EXPECT_EQ(helper().getString(key), context);

  // A file of an earlier build, the context in the clear beside an ordinary value.
  helper().reset();
  // With the store emptied, the copy in the file is the only source left, so the value read below
  // must have come from there.
  store_->entries().clear();
  const QByteArray earlier = QJsonDocument(QJsonObject{
      {QStringLiteral("version"), 1},
      {QStringLiteral("values"),
       QJsonObject{{key, QJsonObject{{QStringLiteral("t"), QStringLiteral("text")}, {QStringLiteral("v"), context}}},
                   {QStringLiteral("door"), QJsonObject{{QStringLiteral("t"), QStringLiteral("int")},
                                                        {QStringLiteral("v"), QStringLiteral("4")}}}}}}).toJson();
  writeBytes(filePath(), earlier);
  connect();
  init();
  EXPECT_EQ(helper().getString(key), context);
  // Checked before the flush, so the secure entry has to exist by the end of init(), before the
  // file gives up its copy.
  EXPECT_TRUE(store_->entries().value(entry).contains(QStringLiteral("rt-secret-1")));
  EXPECT_TRUE(finish(helper().flush()));
  EXPECT_FALSE(readBytes(filePath()).contains("rt-secret-1"));
  EXPECT_TRUE(readBytes(filePath()).contains("door"));
  reload();
  // The file no longer holds the context, so this read can only be served by the secure store.
  EXPECT_EQ(helper().getString(key), context);
  EXPECT_EQ(helper().getInt(QStringLiteral("door")), 4);

  // The secure store's own entry wins over an older copy in the file.
  helper().reset();
  // Works on a copy, as replace() changes the array in place. The result differs from the stored
  // context only in its token, which is how the checks below tell the two sources apart.
  writeBytes(filePath(), QByteArray(earlier).replace("rt-secret-1", "rt-stale-0"));
  connect();
  init();
  EXPECT_EQ(helper().getString(key), context);
  EXPECT_TRUE(finish(helper().flush()));
  EXPECT_FALSE(readBytes(filePath()).contains("rt-stale-0"));
  // The stale copy must be dropped from the file without being written over the newer entry on the
  // way.
  EXPECT_FALSE(store_->entries().value(entry).contains(QStringLiteral("rt-stale-0")));
}

}  // namespace
}  // namespace ktr
