// The standalone board's settings on real preferences and secure store: the defaults, the
// seventeen keys of the first change, the secrets kept out of the preference file, the Wiegand
// file, and turning the mode off.

#include <QFile>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/settings/tests/settings_test_support.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"
#include "ktr_server_sync/build_secrets.h"
#include "tools/sim_board/sim_board.h"

namespace ktr {
namespace {

using namespace settings_testing;

// Drives the settings screen with standalone mode already switched on and checks what each action
// leaves in the rows, the preferences and the messages to the operator. A test opens the page,
// starts an operation, answers the question it raises and then spins the event loop until the
// result shows. An operation that asks through `request` is detached, because it stays suspended
// until answerRequest is called from the same thread. The loaded Wiegand formats are read from the
// static WiegandFormatFactory rather than from the page, so the tests check them apart from the
// stored file.
const QStringList kSavedKeys = {
    s("ondrel_ip"), s("ondrel_port"), s("ondrel_key"), s("ondrel_relay_sense"), s("ondrel_success_value"),
    s("ondrel_connect_timeout"), s("ondrel_timeout"), s("ondrel_debug"), s("ondrel_hide_badge_number"),
    s("ondrel_default_facility_code"), s("ondrel_default_wiegand_format"), s("ondrel_biometric_match_quality"),
    s("ondrel_enable_fingerprint"), s("setup_password"), s("need_pass_settings"), s("need_pass_exit_app"),
    s("need_pass_lock_mode")};

// Two enabled definitions and a disabled one.
const char kTwoFormats[] =
    "[Custom30]\nenabled=true\nreverse byte order=true\nnumber bits=30\n"
    "field 1=Employee No, 0, 30, LEFT_TO_RIGHT\n\n"
    "[Off26]\nenabled=false\nreverse byte order=true\nnumber bits=26\n"
    "field 1=Employee No, 1, 16, LEFT_TO_RIGHT\n\n"
    "[Custom40]\nenabled=true\nreverse byte order=true\nnumber bits=40\n"
    "field 1=Employee No, 0, 40, LEFT_TO_RIGHT\n";
// Not empty, yet yields nothing enabled, so it separates the "no enabled formats" outcome from the
// "file empty" one.
const char kOnlyDisabled[] =
    "[Off26]\nenabled=false\nreverse byte order=true\nnumber bits=26\nfield 1=Employee No, 1, 16, LEFT_TO_RIGHT\n";

class BoardSettingsTest : public SettingsWorldTest {
 protected:
  void SetUp() override {
    SettingsWorldTest::SetUp();
    // Switched on before a test calls open, so that the page comes up with the board's rows in
    // place of the connection's.
    run(prefs().setBool(s("ondrel_standalone_enabled"), true));
  }
  QString subtitle(const char* id) const { return rowOf(s(id)).value(s("subtitle")).toString(); }
  // Each call truncates a file of the same name. The QFile is closed when it goes out of scope, so
  // the bytes are written out by the time the caller uses the path.
  QString writeFile(const char* name, const QByteArray& bytes) {
    const QString path = folder_.filePath(s(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
};

TEST_F(BoardSettingsTest, FreshModeShowsTheDefaultsAndFirstChangeWritesAllSeventeenKeys) {
  open(true, s("/mode/ondrel"));
  EXPECT_EQ(subtitle("ondrel_ip"), BuildSecrets::current().defaultBoardAddress);
  EXPECT_EQ(subtitle("ondrel_port"), s("80"));
  EXPECT_EQ(subtitle("ondrel_connect_timeout"), s("5000"));
  EXPECT_EQ(subtitle("ondrel_timeout"), s("8000"));
  // Some row ids differ from the preference key behind them: this row is "default_facility_code",
  // its key "ondrel_default_facility_code".
  EXPECT_EQ(subtitle("default_facility_code"), s("1"));
  EXPECT_EQ(subtitle("default_wiegand_format"), s("Wiegand26"));
  EXPECT_EQ(subtitle("biometric_match_quality"), s("5"));
  EXPECT_EQ(subtitle("ondrel_key"), AppLocalizations::translate("default_key"));
  EXPECT_TRUE(rowOf(s("enable_fingerprint")).value(s("checked")).toBool());
  EXPECT_FALSE(rowOf(s("ondrel_debug")).value(s("checked")).toBool());
  // The password row appears only once "require_password" is checked.
  EXPECT_FALSE(rowIds().contains(s("standalone_password")));
  // Showing the defaults must not store them; the values above come from the page while the
  // preferences are still without these keys.
  for (const QString& key : kSavedKeys) EXPECT_FALSE(prefs().contains(key)) << key.toStdString();

  state_->setChecked(s("ondrel_debug"), true);
  for (const QString& key : kSavedKeys) EXPECT_TRUE(prefs().contains(key)) << key.toStdString();
  // Relay sense and success value were not touched by the test: one changed flag saves the whole
  // set, with defaults for the rest.
  EXPECT_TRUE(prefs().getBool(s("ondrel_relay_sense")));
  EXPECT_EQ(prefs().getString(s("ondrel_success_value")), s("2"));
  EXPECT_TRUE(prefs().getBool(s("ondrel_debug")));
}

TEST_F(BoardSettingsTest, KeyAndPasswordStayInTheSecureStoreShownAsBullets) {
  SettingsPageState& state = open(true, s("/mode/ondrel"));
  // The operation runs up to its question before detach returns, so the request can be read on the
  // next line without spinning.
  detach(state.editBoardValue(s("ondrel_key")));
  ASSERT_EQ(state.request().value(s("title")).toString(), s("ondrel_encryption_key"));
  EXPECT_EQ(state.request().value(s("kind")).toInt(), int(DialogType::password));
  state.answerRequest(s("BoardKey-123456!"));
  // The saving goes on after the answer, so the row is polled. The bullets stand for any key that
  // is set; an unset one reads "default_key".
  ASSERT_TRUE(spinUntil([&] { return subtitle("ondrel_key") == s("••••••••"); }, 3000));

  state.setChecked(s("require_password"), true);
  EXPECT_EQ(subtitle("standalone_password"), AppLocalizations::translate("not_set"));
  detach(state.editBoardValue(s("standalone_password")));
  state.answerRequest(s("Stand-Alone-Pw9"));
  ASSERT_TRUE(spinUntil([&] { return subtitle("standalone_password") == s("••••••••"); }, 3000));
  // There is one box on the screen but three flags in the preferences, and all of them must be on.
  EXPECT_TRUE(prefs().getBool(s("need_pass_settings")));
  EXPECT_TRUE(prefs().getBool(s("need_pass_exit_app")));
  EXPECT_TRUE(prefs().getBool(s("need_pass_lock_mode")));

  // Without the flush the file might not hold the latest changes yet, and the two checks for
  // absent text would prove nothing.
  ASSERT_TRUE(run(prefs().flush()));
  QFile file(folder_.filePath(s("prefs.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  EXPECT_FALSE(stored.contains("BoardKey-123456!"));
  EXPECT_FALSE(stored.contains("Stand-Alone-Pw9"));
  // Callers still read the plain value through the ordinary preference call, although the file
  // does not hold it.
  EXPECT_EQ(prefs().getString(s("ondrel_key")), s("BoardKey-123456!"));
  // The secure store's entry is named "preference." plus the key. Looking for the text inside the
  // entry leaves its exact form open.
  EXPECT_TRUE(run(secureStore_->read(s("preference.ondrel_key"))).value_or(QString()).contains(s("BoardKey-123456!")));
  EXPECT_EQ(prefs().getString(s("setup_password")), s("Stand-Alone-Pw9"));
}

TEST_F(BoardSettingsTest, WiegandFormatTapOnlyTellsThatWiegand26IsSupported) {
  SettingsPageState& state = open(true, s("/mode/ondrel"));
  state.tapRow(s("default_wiegand_format"));
  EXPECT_EQ(ui_->snackBars.back(), AppLocalizations::translate("only_wiegand26_is_supported_for_now"));
  // No question is raised, so there is nothing the operator would have to close.
  EXPECT_TRUE(state.request().isEmpty());
  EXPECT_EQ(subtitle("default_wiegand_format"), s("Wiegand26"));
}

TEST_F(BoardSettingsTest, WiegandFileLoadsAndCountsTheEnabledFormats) {
  SettingsPageState& state = open(true, s("/mode/ondrel"));
  struct Case {
    const char* name;
    QByteArray bytes;
    QString snackBar;
    qsizetype formats;
    bool stored;
  };
  // The order matters: the checks after the loop rely on the two enabled formats loaded last. A
  // file without enabled definitions is still stored, an empty one is not.
  const QList<Case> cases = {
      {"empty", QByteArray(), AppLocalizations::translate("wiegand_file_empty"), 0, false},
      {"no enabled definition", QByteArray(kOnlyDisabled),
       AppLocalizations::translate("wiegand_no_enabled_formats"), 0, true},
      {"two enabled", QByteArray(kTwoFormats),
       AppLocalizations::translate("wiegand_formats_loaded") + s("2") +
           AppLocalizations::translate("wiegand_formats_loaded_suffix"),
       2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before stored, so that `stored` speaks of this file alone.
    run(prefs().remove(s("wiegand_file_b64")));
    const QString path = writeFile("formats.ini", c.bytes);
    // The count is taken before the operation starts; a larger one later means that this case's
    // message has arrived, not an earlier one.
    const qsizetype shown = ui_->snackBars.size();
    detach(state.pickAndLoadWiegandFormats());
    answerWhenAsked(QUrl::fromLocalFile(path));
    ASSERT_TRUE(spinUntil([&] { return ui_->snackBars.size() > shown; }, 3000));
    EXPECT_EQ(ui_->snackBars.back(), c.snackBar);
    EXPECT_EQ(prefs().contains(s("wiegand_file_b64")), c.stored);
    EXPECT_EQ(qsizetype(WiegandFormatFactory::wiegandFormatsEnabled()->size()), c.formats);
  }
  // The row counts them, and the names are the new definitions' at once.
  EXPECT_EQ(subtitle("load_wiegand_formats"), s("2") + AppLocalizations::translate("wiegand_formats_count_suffix"));
  // Custom30 comes first in the file; Off26, which follows it, is left out of the count of 2.
  EXPECT_EQ(WiegandFormatFactory::wiegandFormatsEnabled()->at(0).name, s("Custom30"));
  // A 30-bit read decodes through the new definition without a restart.
  EXPECT_EQ(WiegandInputParser::create(s("0x1E00012345")).sBadgeNo(), s("74565"));
}

TEST_F(BoardSettingsTest, DisablingAsksFirstAndThenForgetsEverything) {
  SettingsPageState& state = open(true, s("/mode/ondrel"));
  state.setChecked(s("ondrel_debug"), true);
  // The file's preference and the loaded formats are set up separately, so that turning the mode
  // off has both to clear.
  run(prefs().setString(s("wiegand_file_b64"), QString::fromLatin1(QByteArray(kTwoFormats).toBase64())));
  ASSERT_TRUE(WiegandFormatFactory::loadFromText(s(kTwoFormats)));

  // Refusing the dialog must leave the mode, its flag and the saved settings as they were.
  ui_->queuedChoices = {DialogChoice::negative};
  run(state.changeStandalone(false));
  EXPECT_TRUE(state.standalone());
  EXPECT_TRUE(prefs().getBool(s("ondrel_standalone_enabled")));
  EXPECT_TRUE(prefs().contains(s("ondrel_debug")));
  EXPECT_EQ(ui_->dialogs.back().content.textPositive, AppLocalizations::translate("confirm").toUpper());

  ui_->queuedChoices = {DialogChoice::positive};
  run(state.changeStandalone(false));
  EXPECT_FALSE(prefs().getBool(s("ondrel_standalone_enabled")));
  // The seventeen keys and the Wiegand file, eighteen in all, have to go.
  for (const QString& key : kSavedKeys + QStringList{s("wiegand_file_b64")}) {
    EXPECT_FALSE(prefs().contains(key)) << key.toStdString();
  }
  EXPECT_TRUE(WiegandFormatFactory::wiegandFormatsEnabled()->empty());
  // The stack holds "/setup" alone, so going back cannot lead to the settings of the mode just
  // left.
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/setup")});
}

TEST_F(BoardSettingsTest, BoardStatusIsToldInToastsForEachConfiguration) {
  keltrin::sim::SimBoard board;
  ASSERT_TRUE(board.start({}));
  SettingsPageState& state = open(true, s("/mode/ondrel"));
  const QString prefix = AppLocalizations::translate("ondrel_board_");
  struct Case {
    const char* name;
    QString address;
    QString port;
    QStringList toasts;
  };
  const QList<Case> cases = {
      {"online", s("127.0.0.1"), QString::number(board.port()),
       {prefix + AppLocalizations::translate("board_checking_connection"),
        prefix + AppLocalizations::translate("board_connected_and_online")}},
      {"no address", QString(), QString::number(board.port()),
       {prefix + AppLocalizations::translate("no_ip_address_configured")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [id, value] : {std::pair{"ondrel_ip", c.address}, std::pair{"ondrel_port", c.port}}) {
      detach(state.editBoardValue(s(id)));
      state.answerRequest(value);
      ASSERT_TRUE(spinUntil([&] { return prefs().getString(s(id == QLatin1String("ondrel_ip") ? "ondrel_ip" : "ondrel_port")) == value; }, 3000));
    }
    // Drops whatever the edits above may have shown, since the list is compared whole.
    ui_->toasts.clear();
    run(state.checkOndrelBoardStatus());
    // Without an address there is one toast and no "checking" before it: the operation ends before
    // it announces a connection attempt.
    EXPECT_EQ(ui_->toasts, c.toasts);
  }
}

}  // namespace
}  // namespace ktr
