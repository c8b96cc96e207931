// The settings screen's frame, general rows and reader rows, on the application's own world: the
// back arrow in every way of opening, which rows show, the lock box behind its password, the
// log files, and the reader's information lines.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include "keltrin2/settings/tests/settings_test_support.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/server_details.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using namespace settings_testing;

// Drives the settings page through its state object: a test writes preferences, calls open(), acts
// on the state it returns, then reads the rows, the preferences, the navigator's routes or the
// toasts, dialogs and password requests recorded in ui_. Preferences, navigator and current mode
// are shared by the whole process, so tests that open one page per case set every value they
// depend on again and reset state_ before the next case. Answers to dialogs and passwords are
// queued before the action that asks for them. Coroutines go through run() when they can finish
// alone, and through detach() when the test must answer while they wait.
class SettingsPageTest : public SettingsWorldTest {};

TEST_F(SettingsPageTest, BackArrowDecidesByReauthAndByHowTheScreenWasOpened) {
  struct Case {
    const char* name;
    bool fromOndrelMode;
    bool reauth;
    QStringList routesAfter;
    bool modeRestored;
  };
  // Entering the credential again outranks the way of opening: with reauth set, both ways end on
  // /credential_validation. Without it, a page opened from the board mode goes back to
  // /mode/ondrel, and one opened from a drawer to the mode it came from.
  const QList<Case> cases = {
      {"from a mode's drawer", false, false, {s("/mode/entry_exit")}, true},
      {"from the board mode", true, false, {s("/mode/ondrel")}, false},
      {"from a drawer, credential to enter again", false, true, {s("/credential_validation")}, false},
      {"from the board mode, credential to enter again", true, true, {s("/credential_validation")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode has to be set before open(), because opening from a drawer replaces it with
    // Mode::settings. In the first case it goes from entry to settings, and back to entry with the
    // arrow.
    Model::instance().currentMode = c.fromOndrelMode ? Mode::ondrelStandalone : Mode::entry;
    run(ServerDetails::instance().setCredentialReAuth(c.reauth));
    SettingsPageState& state = open(c.fromOndrelMode);
    EXPECT_EQ(state.fromOndrelMode(), c.fromOndrelMode);
    if (!c.fromOndrelMode) {
      EXPECT_EQ(Model::instance().currentMode, Mode::settings);
    }
    state.onBackPressed();
    EXPECT_EQ(Navigator::instance().routeStack(), c.routesAfter);
    // A false modeRestored only means that the mode is not looked at, not that it has to differ
    // from entry.
    if (c.modeRestored) {
      EXPECT_EQ(Model::instance().currentMode, Mode::entry);
    }
    state_.reset();
  }
}

TEST_F(SettingsPageTest, FromTheBoardModeTheConnectionSectionStaysAndTheModeIsKept) {
  Model::instance().currentMode = Mode::ondrelStandalone;
  SettingsPageState& state = open(true, s("/mode/ondrel"));
  // The request for the general section has to be ignored without an error: the next line still
  // finds the connection section.
  state.setSection(int(SettingsPageState::Section::general));
  EXPECT_EQ(state.section(), int(SettingsPageState::Section::connection));
  EXPECT_EQ(Model::instance().currentMode, Mode::ondrelStandalone);
  // The mode is checked again after the page is gone, since closing the page is a second moment at
  // which it could be overwritten.
  state_.reset();
  EXPECT_EQ(Model::instance().currentMode, Mode::ondrelStandalone);
}

TEST_F(SettingsPageTest, SectionBarHidesInStandaloneBoardMode) {
  SettingsPageState& state = open();
  EXPECT_TRUE(state.sectionBarShown());
  // The preference changes while the page is open, so the bar and the rows have to follow its
  // present value. A value read once on opening would still show the bar.
  run(prefs().setBool(s("ondrel_standalone_enabled"), true));
  EXPECT_FALSE(state.sectionBarShown());
  // And the connection section shows the board's rows.
  EXPECT_TRUE(rowIds().contains(s("ondrel_ip")));
  EXPECT_FALSE(rowIds().contains(s("ip_address")));
}

TEST_F(SettingsPageTest, GeneralRowsFollowVerboseLoggingErrorReportingAndTheProfile) {
  struct Case {
    const char* name;
    bool verbose;
    bool reporting;
    bool quitting;
    bool grabba;
    QStringList rows;
  };
  // These four rows lead the list in each case. The comparison below is on whole lists, so a row
  // too many, a missing one or a changed order fails as well.
  const QStringList always = {s("update_app_version"), s("choose_language"), s("lock_screen"), s("enable_verbose_logging")};
  // Traced for the second case: the four common rows, two for the verbose log, two for the crash
  // log, the reader tool, restart and close make eleven. The error log row is gone because
  // reporting is off, and close_keltrin appears only with quitting on. The plain case has nine.
  const QList<Case> cases = {
      {"plain", false, true, false, false,
       always + QStringList{s("export_crash_log"), s("clear_crash_log"), s("view_error_log"), s("ble_reader_tool"), s("restart_application")}},
      {"verbose on, reporting off, quitting on", true, false, true, false,
       always + QStringList{s("export_verbose_log"), s("clear_verbose_log"), s("export_crash_log"), s("clear_crash_log"),
                            s("ble_reader_tool"), s("restart_application"), s("close_keltrin")}},
      // The scanner sled never runs on the desktop, whatever the profile says.
      {"sled asked for", false, true, false, true,
       always + QStringList{s("export_crash_log"), s("clear_crash_log"), s("view_error_log"), s("ble_reader_tool"), s("restart_application")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // False is written as firmly as true: preferences outlive a case, so the verbose rows of the
    // second case would otherwise turn up in the third.
    run(prefs().setBool(s("enable_verbose_log_output"), c.verbose));
    run(prefs().setBool(s("enable_quitting"), c.quitting));
    run(prefs().setBool(s("enable_grabba"), c.grabba));
    // The present settings are taken and only the enabled flag is altered, so the other reporting
    // settings go back as they were.
    ErrorReportingSettings reporting = ErrorReportingService::instance().settings();
    reporting.enabled = c.reporting;
    ErrorReportingService::instance().applySettings(reporting);
    SettingsPageState& state = open();
    state.setSection(int(SettingsPageState::Section::general));
    EXPECT_EQ(rowIds(), c.rows);
    state_.reset();
  }
}

TEST_F(SettingsPageTest, ClearingVerboseLoggingHidesItsRowsAtOnceAndStoresIt) {
  run(prefs().setBool(s("enable_verbose_log_output"), true));
  SettingsPageState& state = open();
  state.setSection(int(SettingsPageState::Section::general));
  // Without this check the two below would also pass on a page that had never shown the verbose
  // rows.
  ASSERT_TRUE(rowIds().contains(s("export_verbose_log")));
  // The rows are read straight after this call, with no waiting, so the list has to change before
  // setChecked returns.
  state.setChecked(s("enable_verbose_logging"), false);
  EXPECT_FALSE(rowIds().contains(s("export_verbose_log")));
  EXPECT_FALSE(rowIds().contains(s("clear_verbose_log")));
  EXPECT_FALSE(FileLogger::instance().isVerboseLogEnabled());
  // Switching verbose logging off must not ask for a password.
  EXPECT_TRUE(ui_->passwordRequests.isEmpty());
}

TEST_F(SettingsPageTest, LockBoxAsksItsPasswordAndOnlyTheRightOneLocks) {
  // Two preferences work together here: the first turns the question on, the second holds the
  // answer that is expected.
  run(prefs().setBool(s("need_pass_lockscreen"), true));
  run(prefs().setString(s("pass_lockscreen"), s("4321")));
  SettingsPageState& state = open();

  ui_->passwordEntries = {s("1111")};  // wrong, then cancelled
  run(state.changeLockScreen(true));
  EXPECT_FALSE(state.lockScreen());
  // The box and the stored preference are checked separately, because a refused password must
  // leave both of them off.
  EXPECT_FALSE(prefs().getBool(s("lock_screen")));
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/settings"));

  // A wrong password does not end the attempt: within one call 1111 is turned down, the question
  // comes again and 4321 is accepted.
  ui_->passwordEntries = {s("1111"), s("4321")};
  run(state.changeLockScreen(true));
  EXPECT_TRUE(state.lockScreen());
  EXPECT_TRUE(prefs().getBool(s("lock_screen")));
  // The lock screen takes the whole stack once the handler has returned.
  EXPECT_TRUE(spinUntil([] { return Navigator::instance().routeStack() == QStringList{s("/lock_screen")}; }, 3000))
      << Navigator::instance().routeStack().join(u',').toStdString();
}

TEST_F(SettingsPageTest, RowsThatOpenOtherScreensPushTheirRoutes) {
  struct Case {
    const char* row;
    int section;
    const char* route;
  };
  // Sections are given as numbers because setSection takes an int. The two rows under 2 belong to
  // the general list tested above.
  const QList<Case> cases = {
      {"choose_language", 2, "/choose_language"},
      {"view_error_log", 2, "/error_log"},
      {"update_credentials", 1, "/credential_validation"},
      {"door_settings", 1, "/door"},
      {"verification_zone_settings", 1, "/zone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    SettingsPageState& state = open();
    state.setSection(c.section);
    state.tapRow(s(c.row));
    // The row's action may still be under way when tapRow returns, so the route is waited for
    // instead of being read at once.
    EXPECT_TRUE(spinUntil([&] { return Navigator::instance().currentRoute() == s(c.route); }, 3000))
        << Navigator::instance().currentRoute().toStdString();
    // Only the credential screen has its argument checked, which has to be true. The names are
    // wrapped in QLatin1String because == on two const char pointers would compare addresses and
    // not text.
    if (QLatin1String(c.row) == QLatin1String("update_credentials")) {
      EXPECT_EQ(Navigator::instance().currentArgument(), QVariant(true));
    }
    state_.reset();
  }
}

TEST_F(SettingsPageTest, ZoneRowAsksTheZonePasswordOnce) {
  run(prefs().setBool(s("need_pass_set_zone"), true));
  run(prefs().setString(s("pass_set_zone"), s("77")));
  SettingsPageState& state = open();
  // One entry is queued for one question. The count of requests at the end shows that reaching
  // /zone did not ask for the password a second time.
  ui_->passwordEntries = {s("77")};
  state.tapRow(s("verification_zone_settings"));
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/zone"); }, 3000));
  EXPECT_EQ(ui_->passwordRequests.size(), 1);
}

// Takes the place of the platform's restart: it counts the calls and reports success, so the test
// program itself keeps running.
class CountingRestart : public vane::AppRestart {
 public:
  bool restart() override {
    ++count;
    return true;
  }
  int count = 0;
};

TEST_F(SettingsPageTest, RestartGoesThroughThePlatformOnlyWhenConfirmed) {
  auto restart = std::make_shared<CountingRestart>();
  // The collaborator is a function that hands out the restarter. Its copy of the shared pointer
  // keeps the counter alive, and the test reads the same object through its own pointer.
  SettingsPageState::setCollaborators({.appRestart = [restart] { return restart; }});
  SettingsPageState& state = open();
  // The answers are used up in order, one for each call below: the refusal leaves the count at 0,
  // the consent brings it to 1.
  ui_->queuedChoices = {DialogChoice::negative, DialogChoice::positive};
  run(state.restartApplication());
  EXPECT_EQ(restart->count, 0);
  run(state.restartApplication());
  EXPECT_EQ(restart->count, 1);
  EXPECT_EQ(ui_->dialogs.back().content.title, AppLocalizations::translate("confirm_restart"));
}

TEST_F(SettingsPageTest, SizeLabels) {
  // Units change at powers of 1024, and one decimal is shown from KB upwards: 1536 / 1024 gives
  // 1.5. The unit is chosen before rounding, so 1048575 bytes, just under 1024 KB, read "1024.0
  // KB" and become "1.0 MB" only one byte later.
  const QList<QPair<qint64, QString>> cases = {{0, s("0 B")},          {1023, s("1023 B")},
                                               {1024, s("1.0 KB")},    {1536, s("1.5 KB")},
                                               {1048575, s("1024.0 KB")}, {1048576, s("1.0 MB")},
                                               {5 * 1048576 + 104858, s("5.1 MB")}};
  for (const auto& [bytes, label] : cases) EXPECT_EQ(SettingsPageState::sizeLabel(bytes), label) << bytes;
  // A file that cannot be read gives no label, and says so.
  EXPECT_EQ(SettingsPageState::getFileSizeLabel(folder_.filePath(s("missing.txt"))), QString());
  // The empty label alone would not tell anyone what went wrong, so the newest error report is
  // checked too.
  EXPECT_EQ(ErrorReportingService::instance().recentReports().back().message, s("Failed to get file size label"));
}

TEST_F(SettingsPageTest, InformationLinesStackAValueLongerThanFourteenCharacters) {
  SettingsPageState& state = open();
  state.setSection(int(SettingsPageState::Section::reader));
  // The id points at a reader that was never inserted. The look-up therefore ends with an empty
  // name, which differs from the "N/A" shown before it.
  run(prefs().setString(s("server_device_id"), s("1")));
  // The reader name reads "N/A" until its look-up has run; no reader row gives an empty name.
  ASSERT_TRUE(spinUntil([&] { return state.readerName() != s("N/A"); }, 3000));
  EXPECT_EQ(state.readerName(), QString());
  const QVariantMap guid = rowOf(s("device_guid_"));
  // The flag is compared with the length rule and not with a fixed value, so the check holds
  // whatever length the guid has here.
  EXPECT_EQ(guid.value(s("stacked")).toBool(), guid.value(s("value")).toString().size() > 14);
  // 14 characters stay on the label's line, 15 go under it.
  EXPECT_FALSE(SettingsPageState::informationLine(s("x"), s("x"), s("12345678901234")).value(s("stacked")).toBool());
  EXPECT_TRUE(SettingsPageState::informationLine(s("x"), s("x"), s("123456789012345")).value(s("stacked")).toBool());
}

// The build number line shows the build the program is: the one its package says it is, and the
// one the version row ends with.
TEST_F(SettingsPageTest, TheReaderBuildNumberIsTheProgramsOwn) {
  // The package facts are fixed before the page opens, so that both rows can be compared with a
  // known version and build.
  DeviceHelper::instance().setCollaborators(
      {.systemFacts = {}, .packageFacts = [] { return PackageFacts{s("3.4.0"), s("4711"), s("keltrin")}; }});
  SettingsPageState& state = open();
  state.setSection(int(SettingsPageState::Section::reader));
  const QVariantMap line = rowOf(s("reader_build_number_"));
  EXPECT_EQ(line.value(s("value")).toString(), s("4711"));
  // Four characters are well within the limit of 14, so the number stays beside its label.
  EXPECT_FALSE(line.value(s("stacked")).toBool());
  // The version row joins both facts with a dot: 3.4.0 and 4711 give 3.4.0.4711.
  EXPECT_EQ(rowOf(s("version_code")).value(s("subtitle")).toString(), s("3.4.0.4711"));
}

TEST_F(SettingsPageTest, TheReaderNameAndTheModelFollowTheirLabelsHoweverLong) {
  // At 36 characters this is far over the limit of 14, so the name can stay on the label's line
  // only if that limit is not applied to it.
  const QString guidLong = s("3f2c9a4e-1b7d-4e0a-9c5f-8d2e6b1a7c30");
  // The row's id matches the device id stored on the next line; the look-up finds the name through
  // that pair.
  insert(s("readers"), {{s("id"), 1}, {s("name"), guidLong}});
  run(prefs().setString(s("server_device_id"), s("1")));
  SettingsPageState& state = open();
  state.setSection(int(SettingsPageState::Section::reader));
  ASSERT_TRUE(spinUntil([&] { return state.readerName() == guidLong; }, 3000));
  for (const char* id : {"reader_name_", "device_model_"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(rowOf(s(id)).value(s("stacked")).toBool());
  }
  EXPECT_EQ(rowOf(s("reader_name_")).value(s("value")).toString(), guidLong);
}

TEST_F(SettingsPageTest, LogExportOffersNonEmptyFilesAndDeleteTakesThemAll) {
  FileLogger& logger = FileLogger::instance();
  run(prefs().setBool(s("enable_verbose_log_output"), true));
  logger.init();
  // Only an empty verbose file: nothing to export, but there is a file to delete.
  QFile(logger.verboseLogFile()).resize(0);
  SettingsPageState& state = open();
  // run() is enough here: with nothing to offer, no question is asked and the coroutine ends by
  // itself.
  run(state.shareLogs(SettingsPageState::LogKind::verbose));
  // value(0) gives an empty string when no toast was shown, so the check fails cleanly where an
  // index would run past the end.
  EXPECT_EQ(ui_->toasts.value(0), AppLocalizations::translate("no_verbose_log_files_found"));
  ASSERT_FALSE(logger.listVerboseLogFiles().isEmpty());

  // A crash log with a record: offered with its size, copied into the folder picked, which is
  // asked for under a title of its own, starting from the operator's documents (or home, where
  // there are none); the copy's place is told.
  logger.warning(s("something to share"));
  const QString crash = logger.crashLogFile();
  // A home folder inside the test's own folder keeps the user's real documents out of play and
  // lets the cases decide whether a documents folder exists.
  const QString home = folder_.filePath(s("home"));
  ASSERT_TRUE(QDir().mkpath(home));
  const QByteArray previousHome = qgetenv("HOME");
  const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
  // The guard also runs when an ASSERT leaves the test early. A null value means the variable was
  // not set before, so it is removed again instead of being set to an empty text.
  const auto restore = qScopeGuard([&] {
    qputenv("HOME", previousHome);
    previousConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", previousConfig);
  });
  qputenv("HOME", home.toUtf8());
  // On Linux, Qt looks under this folder for the user's own choice of documents folder, which
  // would otherwise override the one below the new home.
  qputenv("XDG_CONFIG_HOME", QDir(home).filePath(s(".config")).toUtf8());
  struct Case {
    const char* name;
    bool documents;        // the operator has a documents folder
    QString startFolder;   // where the folder question starts
    QString exportFolder;  // the folder picked
    QString copy;          // the copy made there; none when the copy fails
  };
  // A plain file stands where a parent folder would be needed, so blocker/export cannot be created
  // and the copy has to fail.
  ASSERT_TRUE(QFile(folder_.filePath(s("blocker"))).open(QIODevice::WriteOnly));
  // The order matters. The first case leaves its copy in the exported folder, so the second finds
  // the name taken and gets " (2)" before the extension; and the case without a documents folder
  // must come before those that create one.
  const Case cases[] = {
      {"no documents folder", false, home, folder_.filePath(s("exported")),
       folder_.filePath(s("exported/")) + QFileInfo(crash).fileName()},
      {"a documents folder, the name taken", true, QDir(home).filePath(s("Documents")), folder_.filePath(s("exported")),
       folder_.filePath(s("exported/")) + QFileInfo(crash).completeBaseName() + s(" (2).txt")},
      {"a folder that cannot be made", true, QDir(home).filePath(s("Documents")), folder_.filePath(s("blocker/export")),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.documents) {
      ASSERT_TRUE(QDir().mkpath(QDir(home).filePath(s("Documents"))));
    }
    ui_->toasts.clear();
    ui_->snackBars.clear();
    // Two questions come up during the export and the test answers both, so the coroutine is left
    // running; run() would wait for answers that nobody gives.
    detach(state.shareLogs(SettingsPageState::LogKind::crash));
    ASSERT_TRUE(spinUntil([&] { return !state.request().isEmpty(); }, 3000));
    EXPECT_EQ(state.request().value(s("title")).toString(), AppLocalizations::translate("select_crash_log"));
    const QVariantList choices = state.request().value(s("choices")).toList();
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0].toMap().value(s("text")).toString(),
              QFileInfo(crash).fileName() + s(" (") + SettingsPageState::getFileSizeLabel(crash) + s(")"));
    state.answerRequest(choices[0].toMap().value(s("path")));
    // The file question may still be showing at this point, so the wait is for the type "folder"
    // and not just for any request.
    ASSERT_TRUE(spinUntil([&] { return state.request().value(s("type")) == s("folder"); }, 3000));
    EXPECT_EQ(state.request().value(s("title")).toString(), AppLocalizations::translate("choose_folder_for_log_copy"));
    EXPECT_EQ(state.request().value(s("startFolder")).toUrl(), QUrl::fromLocalFile(c.startFolder));
    state.answerRequest(QUrl::fromLocalFile(c.exportFolder));
    // Success ends in a snack bar and failure in a toast. Waiting for either lets a wrong outcome
    // fail in the checks below instead of running into the time limit.
    ASSERT_TRUE(spinUntil([&] { return !ui_->snackBars.isEmpty() || !ui_->toasts.isEmpty(); }, 3000));
    if (c.copy.isEmpty()) {
      EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("error_sharing_crash_file")});
      EXPECT_TRUE(ui_->snackBars.isEmpty());
      continue;
    }
    EXPECT_TRUE(QFileInfo::exists(c.copy)) << c.copy.toStdString();
    EXPECT_EQ(ui_->snackBars, QStringList{AppLocalizations::translate("log_copied_to").arg(c.copy)});
    EXPECT_TRUE(ui_->toasts.isEmpty());
  }

  // Delete: confirmation with "CLEAR", then every listed file goes.
  ui_->queuedChoices = {DialogChoice::positive};
  run(state.clearLogs(SettingsPageState::LogKind::verbose));
  EXPECT_EQ(ui_->dialogs.back().content.textPositive, AppLocalizations::translate("clear").toUpper());
  EXPECT_EQ(ui_->toasts.back(), AppLocalizations::translate("all_verbose_log_files_deleted_successfully"));
  // The folder itself is read, so the toast and the logger's own list are not taken as proof that
  // the files are gone.
  EXPECT_TRUE(QDir(logger.verboseLogDirectory()).entryList({s("*.txt")}, QDir::Files).isEmpty());
}

TEST_F(SettingsPageTest, ResetAsksFirstAndThenLeavesOnlyReaderSetup) {
  int resets = 0;
  // Counting replaces the real reset, so no data is touched. The hook refers to the local counter
  // and is good only while this test runs.
  PageHooks::instance().resetDataCore = [&resets]() -> QCoro::Task<void> {
    ++resets;
    co_return;
  };
  SettingsPageState& state = open();
  // A dialog closed without pressing a button counts as a refusal, so the reset must not start.
  ui_->queuedChoices = {DialogChoice::dismissed};
  run(state.resetData());
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(ui_->dialogs.back().content.title, AppLocalizations::translate("confirm_reset"));
  ui_->queuedChoices = {DialogChoice::positive};
  run(state.resetData());
  EXPECT_EQ(resets, 1);
  // The whole stack is compared: after a reset no earlier screen may be left beneath /setup to go
  // back to.
  EXPECT_TRUE(spinUntil([] { return Navigator::instance().routeStack() == QStringList{s("/setup")}; }, 3000))
      << Navigator::instance().routeStack().join(u',').toStdString();
}

}  // namespace
}  // namespace ktr
