/*
 * Checks how ReaderProfileModel reads a reader's settings out of the PreferenceHelper store: the
 * table of fields, the defaults, the conversion between stored and declared kinds, and the
 * warnings for failed reads. The fixture points the shared PreferenceHelper instance at a
 * temporary folder and an in-memory secure store, but leaves loading to each test, since two tests
 * need the store unloaded. The usual path is init(), then put() to write a value, then a newly
 * built model, whose values are read by typed accessor or through the field table. A model copies
 * its fields when it is built, so writes must come before construction. The static getters read
 * the store at the time of the call and see later writes.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using Kind = ReaderProfileModel::Kind;

// The kind as the settings tables spell it.
QString kindWord(Kind kind) {
  switch (kind) {
    case Kind::Bool:
      return QStringLiteral("boolean");
    case Kind::Int:
      return QStringLiteral("integer");
    case Kind::Double:
      return QStringLiteral("double");
    case Kind::Text:
      return QStringLiteral("text");
  }
  // Reached only by a value outside the four enumerators. The question mark then shows up as a
  // mismatch against the golden row.
  return QStringLiteral("?");
}

// The type word of the read-failure line.
QString failureWord(Kind kind) {
  // These words differ from those of kindWord for three kinds: bool against boolean, int against
  // integer, string against text. The two functions therefore can't share one table.
  switch (kind) {
    case Kind::Bool:
      return QStringLiteral("bool");
    case Kind::Int:
      return QStringLiteral("int");
    case Kind::Double:
      return QStringLiteral("double");
    case Kind::Text:
      return QStringLiteral("string");
  }
  return QStringLiteral("?");
}

// Searches the table from the start and returns the first match. An unknown key throws, so a
// mistyped key in a test ends that test with an error and can't pass by comparing against an empty
// value.
const ReaderProfileModel::FieldInfo& fieldOfKey(const QString& key) {
  for (const auto& field : ReaderProfileModel::fields()) {
    if (field.key == key) return field;
  }
  throw std::invalid_argument("no field has the key " + key.toStdString());
}

// Reads a field through the table's own read function, so data-driven cases can name a setting by
// key without knowing its accessor.
QVariant valueOf(const ReaderProfileModel& model, const QString& key) { return fieldOfKey(key).read(model); }

// The type name is part of the text because the stored kind matters here: the integer 8080 and the
// text 8080 would otherwise look the same in a failure message.
QString describeValue(const QVariant& value) {
  return QString::fromUtf8(value.typeName()) + QStringLiteral(" ") + value.toString();
}

// Every warning printed while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    // The target list is set before the handler is installed, so the handler has somewhere to
    // write from its first call.
    lines_ = &captured_;
    previous_ = qInstallMessageHandler(&WarningCapture::handle);
  }
  ~WarningCapture() {
    // Puts back the handler found at construction, then drops the pointer to the list that is
    // about to be destroyed. Captures must not be nested: the inner one would clear the shared
    // pointer, and the outer one would collect nothing more.
    qInstallMessageHandler(previous_);
    lines_ = nullptr;
  }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // The reference is valid only while the capture lives; copy the list to use it afterwards.
  const QStringList& lines() const { return captured_; }

 private:
  static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Messages of other severities are dropped and not passed to the previous handler, so they
    // stay silent during a capture.
    if (lines_ != nullptr && type == QtWarningMsg) lines_->append(message);
  }

  // Static because Qt takes a plain function pointer as message handler, which can't carry an
  // object. This is how the handler finds the current capture.
  static inline QStringList* lines_ = nullptr;
  QStringList captured_;
  QtMessageHandler previous_ = nullptr;
};

// Gives each test its own folder and secure store around the one shared PreferenceHelper instance.
// SetUp stops short of init(), so a test that needs stored values must call init() before its
// first put().
class ReaderProfileModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    secureStore_ = std::make_shared<vane::MemorySecureStore>();
    // The instance outlives a single test, so state left by an earlier one is cleared before the
    // new paths are set.
    prefs().reset();
    prefs().setCollaborators({dir_.filePath(QStringLiteral("prefs/preferences.json")), secureStore_});
  }

  void TearDown() override {
    // Pending writes land before the folder goes away.
    if (prefs().isInitialized()) keltrin::testing::waitFor(prefs().flush());
    prefs().reset();
  }

  static PreferenceHelper& prefs() { return PreferenceHelper::instance(); }

  // Blocks until loading has finished, so the next line of a test can rely on a loaded store.
  static void init() { keltrin::testing::waitFor(prefs().init()); }

  // Stores `value` with the setter of its own kind, or removes the key for an invalid QVariant.
  static void put(const QString& key, const QVariant& value) {
    bool stored = false;
    // The setter follows the type held by the variant, not the kind of the field. That lets a test
    // store text under an integer key on purpose.
    switch (value.typeId()) {
      case QMetaType::UnknownType:
        stored = keltrin::testing::waitFor(prefs().remove(key));
        break;
      case QMetaType::Bool:
        stored = keltrin::testing::waitFor(prefs().setBool(key, value.toBool()));
        break;
      case QMetaType::Int:
      case QMetaType::LongLong:
        stored = keltrin::testing::waitFor(prefs().setInt(key, value.toLongLong()));
        break;
      case QMetaType::Double:
        stored = keltrin::testing::waitFor(prefs().setDouble(key, value.toDouble()));
        break;
      case QMetaType::QString:
        stored = keltrin::testing::waitFor(prefs().setString(key, value.toString()));
        break;
      default:
        FAIL() << "no setter for " << value.typeName();
    }
    // A fatal failure returns from put() only. The calling test is marked as failed but carries on
    // with its next line.
    ASSERT_TRUE(stored) << key.toStdString();
  }

  // Removes the folder when the fixture is destroyed, which is after TearDown has flushed the
  // pending writes.
  QTemporaryDir dir_;
  std::shared_ptr<vane::MemorySecureStore> secureStore_;
};

// --- the table of settings ---------------------------------------------------------------------

TEST_F(ReaderProfileModelTest, FieldsMatchTheGoldenKeyList) {
  // An absolute path from the build: __FILE__ may be relative to the build folder, and the test
  // runs in another.
  const QString goldenPath = QStringLiteral(KTR_PROFILE_KEYS_GOLDEN);
  QFile golden(goldenPath);
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly | QIODevice::Text)) << goldenPath.toStdString();
  QStringList expected;
  // Each row has the form name, key, kind, separated by single spaces. Skipping empty parts allows
  // a final newline, and trimming removes stray blanks at the line ends.
  for (const QString& line : QString::fromUtf8(golden.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    expected.append(line.trimmed());
  }

  QStringList actual;
  for (const auto& field : ReaderProfileModel::fields()) {
    actual.append(field.name + QLatin1Char(' ') + field.key + QLatin1Char(' ') + kindWord(field.kind));
  }

  // A new setting needs a row in the golden list, this count raised, and the count in the
  // unloaded-store test raised as well.
  ASSERT_EQ(expected.size(), 201);
  // Must be fatal, because the loop below indexes both lists by the same row.
  ASSERT_EQ(actual.size(), expected.size());
  for (qsizetype i = 0; i < expected.size(); ++i) {
    // Rows are compared by position, so reordering the table fails too. The printed row counts
    // from 1, like the lines of an editor.
    EXPECT_EQ(actual[i].toStdString(), expected[i].toStdString()) << "row " << i + 1;
  }
}

// --- values from the store ---------------------------------------------------------------------

TEST_F(ReaderProfileModelTest, EmptyStoreGivesTheAbsentKeyDefaults) {
  init();
  WarningCapture warnings;
  const ReaderProfileModel model = ReaderProfileModel::initialData();

  for (const auto& field : ReaderProfileModel::fields()) {
    const QVariant value = field.read(model);
    SCOPED_TRACE(field.key.toStdString());
    switch (field.kind) {
      case Kind::Bool:
        EXPECT_EQ(value, QVariant(false));
        break;
      case Kind::Int:
        // An absent integer reads as -1 when the store is loaded. With an unloaded store the same
        // field gives 0, so the two cases can be told apart.
        EXPECT_EQ(value, QVariant::fromValue(qint64{-1}));
        break;
      case Kind::Double:
        EXPECT_EQ(value, QVariant(0.0));
        break;
      case Kind::Text:
        EXPECT_EQ(value, QVariant(QString()));
        break;
    }
  }
  EXPECT_EQ(model.dataUpdateFrequency(), 0.0);
  EXPECT_EQ(model.resultDisplayTime(), -1);
  EXPECT_EQ(ReaderProfileModel::reAuthenticationTime(), -1);
  // With neither a port nor a server type stored, the getter falls back to the general default
  // port.
  EXPECT_EQ(ReaderProfileModel::webSocketPort(), 30001);
  EXPECT_FALSE(ReaderProfileModel::useTextSize());
  EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ReaderProfileModelTest, EveryFieldReadsItsOwnKeyWithItsOwnKind) {
  init();
  const auto& fields = ReaderProfileModel::fields();
  // A value per field that no other field holds and that no fallback could produce.
  auto distinct = [](const ReaderProfileModel::FieldInfo& field, qsizetype row) -> QVariant {
    switch (field.kind) {
      case Kind::Bool:
        // Flags all get true, the one value that differs from their absent default of false.
        return true;
      case Kind::Int:
        // Row 4 stores 1004, for example, far from the fallbacks 0 and -1. The table position
        // makes each integer unique.
        return QVariant::fromValue(qint64{1000} + row);
      case Kind::Double:
        return 0.25 + static_cast<double>(row);
      case Kind::Text:
        return QString(QStringLiteral("value of ") + field.key);
    }
    return {};
  };
  // The whole table is stored before the model is built. If two fields had their keys swapped,
  // each would show the other's number or text in the loop below.
  for (qsizetype row = 0; row < fields.size(); ++row) put(fields[row].key, distinct(fields[row], row));

  const ReaderProfileModel model;
  for (qsizetype row = 0; row < fields.size(); ++row) {
    EXPECT_EQ(fields[row].read(model), distinct(fields[row], row)) << fields[row].key.toStdString();
  }
  // Passwords and the board key come back from the secure store like every other setting.
  EXPECT_EQ(model.setupPassword(), QStringLiteral("value of setup_password"));
  EXPECT_EQ(model.passSettings(), QStringLiteral("value of pass_settings"));
  EXPECT_EQ(model.ondrelKey(), QStringLiteral("value of ondrel_key"));
  EXPECT_EQ(model.enableSearch(), true);
  EXPECT_EQ(model.useCustomColorsForServerConnectionStatus(), true);
  // The integer depends on the row of the key, so the expected value is looked up through the
  // table and not written out.
  EXPECT_EQ(model.musterSiteID(), valueOf(model, QStringLiteral("mustering_group_id")).toLongLong());
}

TEST_F(ReaderProfileModelTest, LooselyStoredValuesAreConvertedToTheFieldsKind) {
  init();
  struct Case {
    const char* key;
    QVariant stored;
    QVariant expected;
  };
  // Texts for flags are trimmed and matched without regard to case, so " Yes " is true, while "2"
  // is false. Fractions round to the nearest integer with halves going away from zero: 2500.5
  // gives 2501 and -2.5 gives -3. Numeric text takes the same route, so "12.6" gives 13. Text that
  // is no number gives the absent-key default, -1 for an integer and 0.0 for the double.
  const Case cases[] = {
      // flags
      {"show_search_users", QStringLiteral("1"), true},
      {"show_search_users", QStringLiteral("2"), false},
      {"show_search_users", QStringLiteral("true"), true},
      {"show_search_users", QStringLiteral(" Yes "), true},
      {"show_search_users", QStringLiteral("off"), false},
      {"show_search_users", QVariant::fromValue(qint64{1}), true},
      {"show_search_users", QVariant::fromValue(qint64{0}), false},
      {"show_search_users", true, true},
      {"first_name_first", 1.0, true},
      // integers
      {"result_display_time", QStringLiteral("5000"), QVariant::fromValue(qint64{5000})},
      {"result_display_time", 2500.5, QVariant::fromValue(qint64{2501})},
      {"result_display_time", QStringLiteral("12"), QVariant::fromValue(qint64{12})},
      {"result_display_time", 12.6, QVariant::fromValue(qint64{13})},
      {"result_display_time", QStringLiteral("12.6"), QVariant::fromValue(qint64{13})},
      {"result_display_time", QStringLiteral("abc"), QVariant::fromValue(qint64{-1})},
      {"result_display_time", true, QVariant::fromValue(qint64{1})},
      {"mustering_group_id", QStringLiteral("-2.5"), QVariant::fromValue(qint64{-3})},
      // the one double
      {"data_update_freq", QVariant::fromValue(qint64{3}), 3.0},
      {"data_update_freq", QStringLiteral("1.5"), 1.5},
      {"data_update_freq", QStringLiteral("abc"), 0.0},
      // texts
      {"ondrel_port", QVariant::fromValue(qint64{8080}), QStringLiteral("8080")},
      {"startup_mode", true, QStringLiteral("true")},
  };
  for (const Case& c : cases) {
    const QString key = QString::fromUtf8(c.key);
    // Cases share one store, and each write replaces the previous value of its key. The model is
    // then built anew, since an existing one would keep the old value.
    put(key, c.stored);
    const ReaderProfileModel model;
    EXPECT_EQ(valueOf(model, key), c.expected)
        << c.key << " stored as " << describeValue(c.stored).toStdString() << " gave "
        << describeValue(valueOf(model, key)).toStdString();
  }

  // The typed accessors read the same members.
  put(QStringLiteral("show_search_users"), QStringLiteral("1"));
  put(QStringLiteral("result_display_time"), 2500.5);
  const ReaderProfileModel model;
  EXPECT_TRUE(model.enableSearch());
  EXPECT_EQ(model.resultDisplayTime(), 2501);
}

TEST_F(ReaderProfileModelTest, StructuredTextsAreKeptVerbatimWhetherOrNotTheyParse) {
  init();
  // The JSON settings come in pairs, one text that parses and one that is cut short or malformed.
  // The last two rows use a key=value form. In each case the stored text must come back unchanged,
  // so the model may not reformat or reject it.
  const struct {
    const char* key;
    QString stored;
  } cases[] = {
      {"error_reporting_settings", QStringLiteral(R"({"enabled": true, "max_log_size": 5, "max_log_days": 7})")},
      {"error_reporting_settings", QStringLiteral(R"({"enabled": true, "max_log_size": )")},
      {"battery_level_update_settings", QStringLiteral(R"({"enable_periodic_update":true,"battery_update_interval":15})")},
      {"battery_level_update_settings", QStringLiteral("not json")},
      {"panic_alert_settings", QStringLiteral(R"({"on_screen_button": true, "panic_trigger_interval": 60})")},
      {"panic_alert_settings", QStringLiteral("[1, 2")},
      {"user_access_count_validation_settings", QStringLiteral(R"({"enabled":true,"access_type":"2"})")},
      {"user_access_count_validation_settings", QStringLiteral("{enabled: true}")},
      {"custom_colors", QStringLiteral("entry_color=4283215696&exit_color=4294198070")},
      {"custom_badge_layouts", QStringLiteral("unknown=&granted=-1&denied=7")},
  };
  for (const auto& c : cases) {
    const QString key = QString::fromUtf8(c.key);
    put(key, c.stored);
    const ReaderProfileModel model;
    EXPECT_EQ(valueOf(model, key).toString(), c.stored) << c.key;
  }
}

// --- before the store is loaded ----------------------------------------------------------------

TEST_F(ReaderProfileModelTest, BeforeTheStoreIsLoadedEveryFieldFallsBackAndEachKeyIsReported) {
  // init() is left out on purpose. The text of this exception is the tail of each expected
  // warning.
  const QString error = QString::fromUtf8(PreferencesNotInitialized().what());
  // Optional so that construction can happen inside the capture's scope while the model remains
  // usable after it.
  std::optional<ReaderProfileModel> model;
  QStringList lines;
  {
    WarningCapture warnings;
    model.emplace();
    // Copied because the captured list is destroyed with the capture at the end of this block.
    lines = warnings.lines();
  }

  QStringList expectedLines;
  for (const auto& field : ReaderProfileModel::fields()) {
    expectedLines.append(QStringLiteral("Error reading %1 for key '%2': %3").arg(failureWord(field.kind), field.key, error));
    const QVariant value = field.read(*model);
    SCOPED_TRACE(field.key.toStdString());
    switch (field.kind) {
      case Kind::Bool:
        EXPECT_EQ(value, QVariant(false));
        break;
      case Kind::Int:
        // Here the read itself failed, which gives 0 and not the -1 of an absent key.
        EXPECT_EQ(value, QVariant::fromValue(qint64{0}));
        break;
      case Kind::Double:
        EXPECT_EQ(value, QVariant(0.0));
        break;
      case Kind::Text:
        EXPECT_EQ(value, QVariant(QString()));
        break;
    }
  }
  // Any order would do; one line per key is what counts.
  lines.sort();
  expectedLines.sort();
  ASSERT_EQ(lines.size(), 201);
  EXPECT_EQ(lines, expectedLines);
  // The expected lines above are built from helpers and the exception's own text. This literal
  // pins the full wording, so a change in the exception message is noticed.
  EXPECT_TRUE(lines.contains(
      QStringLiteral("Error reading bool for key 'show_search_users': The preference store has not been initialized.")));
}

TEST_F(ReaderProfileModelTest, OnDemandGettersBeforeTheStoreIsLoadedFallBackAndReport) {
  const QString error = QString::fromUtf8(PreferencesNotInitialized().what());
  WarningCapture warnings;

  EXPECT_EQ(ReaderProfileModel::reAuthenticationTime(), 0);
  EXPECT_FALSE(ReaderProfileModel::useTextSize());
  EXPECT_EQ(ReaderProfileModel::webSocketPort(), 30001);

  // The list is compared in call order. The port getter adds two lines: its port read fails and
  // yields no positive number, so it goes on to read the server type, which fails as well. The
  // outer parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(warnings.lines(), (QStringList{
                                  QStringLiteral("Error reading int for key 'reauthentication_time': ") + error,
                                  QStringLiteral("Error reading bool for key 'use_text_size': ") + error,
                                  QStringLiteral("Error reading int for key 'websocket_port': ") + error,
                                  QStringLiteral("Error reading string for key 'server_type': ") + error,
                              }));
}

// --- snapshot and on-demand reads -------------------------------------------------------------

TEST_F(ReaderProfileModelTest, AModelIsASnapshotAndItsSettersNeverReachTheStore) {
  init();
  put(QStringLiteral("startup_mode"), QStringLiteral("entry"));
  put(QStringLiteral("door_id"), QVariant::fromValue(qint64{4}));
  ReaderProfileModel model;

  put(QStringLiteral("startup_mode"), QStringLiteral("muster"));
  // An invalid variant makes put() remove the key. The existing model must still report door 4,
  // while a rebuilt one gives -1.
  put(QStringLiteral("door_id"), QVariant());
  EXPECT_EQ(model.startupMode(), QStringLiteral("entry"));
  EXPECT_EQ(model.defaultDoorID(), 4);

  const ReaderProfileModel rebuilt;
  EXPECT_EQ(rebuilt.startupMode(), QStringLiteral("muster"));
  EXPECT_EQ(rebuilt.defaultDoorID(), -1);

  model.setStartupMode(QStringLiteral("events"));
  model.setDefaultDoorID(9);
  model.setEnableSearch(true);
  EXPECT_EQ(model.startupMode(), QStringLiteral("events"));
  EXPECT_EQ(model.defaultDoorID(), 9);
  EXPECT_TRUE(model.enableSearch());
  // The setters above changed the model's members only: the store still has "muster", door_id is
  // still removed, and the search flag was never written.
  EXPECT_EQ(prefs().getString(QStringLiteral("startup_mode")), QStringLiteral("muster"));
  EXPECT_FALSE(prefs().contains(QStringLiteral("door_id")));
  EXPECT_FALSE(prefs().contains(QStringLiteral("show_search_users")));
}

TEST_F(ReaderProfileModelTest, OnDemandGettersSeeEveryChangeWithoutARebuild) {
  init();
  // Built before any of the writes below and never rebuilt, so the changing results can only come
  // from reads of the store at each call.
  const ReaderProfileModel model;

  put(QStringLiteral("reauthentication_time"), QVariant::fromValue(qint64{15}));
  EXPECT_EQ(model.reAuthenticationTime(), 15);
  // The same loose conversion applies to on-demand reads: text "30" gives 30, and further down the
  // text "false" and the integer 1 work as flags.
  put(QStringLiteral("reauthentication_time"), QStringLiteral("30"));
  EXPECT_EQ(model.reAuthenticationTime(), 30);

  put(QStringLiteral("use_text_size"), true);
  EXPECT_TRUE(model.useTextSize());
  put(QStringLiteral("use_text_size"), QStringLiteral("false"));
  EXPECT_FALSE(model.useTextSize());
  put(QStringLiteral("use_text_size"), QVariant::fromValue(qint64{1}));
  EXPECT_TRUE(model.useTextSize());

  put(QStringLiteral("websocket_port"), QVariant::fromValue(qint64{443}));
  EXPECT_EQ(model.webSocketPort(), 443);
  put(QStringLiteral("websocket_port"), QVariant());
  EXPECT_EQ(model.webSocketPort(), 30001);
}

TEST_F(ReaderProfileModelTest, WebSocketPortIsTheProfilesWhenPositiveElseTheServerEditionsDefault) {
  init();
  const QVariant absent;
  const QVariant meridox = QStringLiteral("MERIDOX");
  // A port above zero wins whatever the server type is, so 1 and the text "8443" are used as they
  // are. Zero, negative, unreadable or absent ports fall through to the server type: -5 with
  // "MERIDOX" gives 6001. That match is exact, so lower case or a trailing space gives 30001.
  const struct {
    QVariant port;
    QVariant serverType;
    qint64 expected;
  } cases[] = {
      {absent, absent, 30001},
      {absent, meridox, 6001},
      {QVariant::fromValue(qint64{0}), absent, 30001},
      {QVariant::fromValue(qint64{0}), meridox, 6001},
      {QVariant::fromValue(qint64{-5}), meridox, 6001},
      {QVariant::fromValue(qint64{1}), absent, 1},
      {QVariant::fromValue(qint64{443}), absent, 443},
      {QVariant::fromValue(qint64{443}), meridox, 443},
      {QStringLiteral("8443"), meridox, 8443},
      {QStringLiteral("abc"), meridox, 6001},
      {absent, QStringLiteral("meridox"), 30001},
      {absent, QStringLiteral("MERIDOX "), 30001},
      {absent, QStringLiteral("STANDARD"), 30001},
  };
  for (const auto& c : cases) {
    // Both keys are written for each row. An absent entry removes its key, which keeps the
    // previous row's value from leaking into this one.
    put(QStringLiteral("websocket_port"), c.port);
    put(QStringLiteral("server_type"), c.serverType);
    EXPECT_EQ(ReaderProfileModel::webSocketPort(), c.expected)
        << "port " << describeValue(c.port).toStdString() << ", server type " << describeValue(c.serverType).toStdString();
  }
}

}  // namespace
}  // namespace ktr
