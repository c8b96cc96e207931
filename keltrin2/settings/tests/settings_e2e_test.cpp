// The settings screen and the error log from the program's own start-up and QML: a reader of the
// server simulator's site, synchronised, opens the settings from its drawer, walks its sections
// and opens the error log, which lists the reports made since the start.

#include <QClipboard>
#include <QGuiApplication>

#include <string_view>

#include "keltrin2/menus/tests/menus_e2e_fixture.h"
#include "tools/testing/key_input.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/settings/error_log/error_log_page_state.h"
#include "keltrin2/settings/settings_page_state.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "vane/system_volume.h"

namespace ktr {
namespace {

using namespace menus_testing;

class SettingsProgramTest : public MenusProgramTest {
 protected:
  void openSettingsFromTheDrawer() {
    ASSERT_TRUE(openDrawer());
    ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_settings"); }));
    ASSERT_TRUE(tap("drawerEntry_settings"));
    ASSERT_TRUE(waitUntil([this] { return showing("settingsPage"); }, 10000)) << "no settings screen";
  }
};

TEST_F(SettingsProgramTest, DrawerOpensTheSettingsAndTheErrorLogListsTheReportsSinceTheStart) {
  startSynchronised();
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  openSettingsFromTheDrawer();
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/settings"));
  // The connection section first, with the stored server.
  EXPECT_EQ(text("sectionTitle"), AppLocalizations::translate("connection").toUpper());
  EXPECT_TRUE(waitUntil([this] { return showing("row_ip_address"); }));
  EXPECT_TRUE(showing("sectionBar"));
  // The server check of the stored server opens the program's own check dialog.
  ASSERT_TRUE(tap("row_check_server"));
  ASSERT_TRUE(waitUntil([this] { return showing("checkServerPanel"); }, 10000)) << "no server check dialog";
  ASSERT_TRUE(waitUntil([this] { return showing("checkServerButton"); }, 20000));
  ASSERT_TRUE(tap("checkServerButton"));
  ASSERT_TRUE(waitUntil([this] { return !showing("checkServerPanel"); }, 10000));

  // The reader section shows the reader's name from the synchronised site.
  ASSERT_TRUE(tap("section_reader"));
  ASSERT_TRUE(waitUntil([this] { return showing("row_reader_name_"); }));
  auto* shown = qobject_cast<SettingsPageState*>(item("settingsPage")->property("pageState").value<QObject*>());
  ASSERT_NE(shown, nullptr);
  const QString readerName = database_helper::findReaderByID(live_site::kReader);
  EXPECT_FALSE(readerName.isEmpty());
  EXPECT_TRUE(waitUntil([&] { return shown->readerName() == readerName; }));

  // What was reported since the start is in the error log, beside a report an older build stored
  // with a secret in a form its redaction missed.
  ErrorReportingService::instance().warning(ReportedError(s("probe")), std::nullopt, s("ui"), s("Reported after the start"));
  DatabaseUtils::instance().server().rawInsert(
      s("INSERT INTO error_log (timestamp, severity, context, message, synced) VALUES (?, 2, 'ui', ?, 0)"),
      {QDateTime::currentDateTime().addSecs(-60).toString(Qt::ISODateWithMs), s("Refused: reader_credential Zq81k at the door")});
  const QList<ErrorReport> stored = ErrorReportingService::instance().queryErrors(QString(), std::nullopt, 50);
  ASSERT_FALSE(stored.isEmpty());
  ASSERT_TRUE(tap("section_general"));
  ASSERT_TRUE(waitUntil([this] { return showing("row_view_error_log"); }));
  ASSERT_TRUE(tap("row_view_error_log"));
  ASSERT_TRUE(waitUntil([this] { return showing("errorLogPage"); }, 10000)) << "no error log";
  ASSERT_TRUE(waitUntil([this] { return showing("errorTile_0"); }, 10000));
  const auto* page = qobject_cast<ErrorLogPageState*>(item("errorLogPage")->property("pageState").value<QObject*>());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->reports().size(), stored.size());
  EXPECT_EQ(page->reports().front().message, stored.front().message);

  // The export leaves the device redacted.
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(tap("exportButton"));
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text().contains(s("Refused: reader_credential")); }));
  EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(s("Zq81k")));

  // The detail of the newest report.
  ASSERT_TRUE(tap("errorTile_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("errorDetailTitle"); }));
  ASSERT_TRUE(tap("closeDetail"));

  // Back: the settings, then the mode page with its mode again.
  ASSERT_TRUE(waitUntil([this] { return !showing("errorDetailTitle"); }));
  Navigator::instance().pop();
  ASSERT_TRUE(waitUntil([this] { return showing("settingsPage"); }));
  // The back arrow of the screen.
  ASSERT_TRUE(tap("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));
  EXPECT_NE(Model::instance().currentMode, Mode::settings);
}

TEST_F(SettingsProgramTest, ValueDialogGivesTheTextOrNothing) {
  startSynchronised();
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  app_testing::run(prefs().setString(s("http_port"), QString::number(sim_.port())));
  app_testing::run(prefs().setString(s("ip_address"), s("127.0.0.1")));
  Navigator::instance().pushNamed(s("/settings"));
  ASSERT_TRUE(waitUntil([this] { return showing("row_http_port"); }, 10000));
  auto* settings = qobject_cast<SettingsPageState*>(item("settingsPage")->property("pageState").value<QObject*>());
  ASSERT_NE(settings, nullptr);
  int saves = 0;
  QObject::connect(settings, &SettingsPageState::savingChanged, settings, [&saves, settings] {
    if (settings->saving()) ++saves;
  });

  // "ok" without typing: the same text comes back and nothing is saved.
  ASSERT_TRUE(tap("row_http_port"));
  ASSERT_TRUE(waitUntil([this] { return showing("valueField"); }));
  EXPECT_EQ(text("valueField"), QString::number(sim_.port()));
  EXPECT_EQ(text("valueDialogTitle"), AppLocalizations::translate("http_port"));
  ASSERT_TRUE(tap("valueOk"));
  ASSERT_TRUE(waitUntil([&] { return settings->request().isEmpty() && !showing("valueField"); }));
  EXPECT_EQ(saves, 0);

  // "cancel": no answer.
  ASSERT_TRUE(tap("row_http_port"));
  ASSERT_TRUE(waitUntil([this] { return showing("valueField"); }));
  ASSERT_TRUE(tap("valueCancel"));
  ASSERT_TRUE(waitUntil([&] { return settings->request().isEmpty() && !showing("valueField"); }));
  EXPECT_EQ(saves, 0);

  // The field keeps only digits; cleared and confirmed from the keyboard, the empty text is the
  // answer, which a save tries (and the unreachable question follows, answered "cancel").
  ASSERT_TRUE(tap("row_http_port"));
  ASSERT_TRUE(waitUntil([this] { return showing("valueField"); }));
  QQuickItem* field = item("valueField");
  field->setProperty("text", QString());
  field->forceActiveFocus();
  // As a person types: keys as quick as a badge reader's would be a badge, which no dialog takes.
  keltrin::testing::typeByHand(*view_, s("ab12"));
  EXPECT_TRUE(waitUntil([this] { return text("valueField") == s("12"); }, 5000)) << text("valueField").toStdString();
  keltrin::testing::spinFor(150);
  keltrin::testing::pressKey(*view_, Qt::Key_Return, s("\r"));
  ASSERT_TRUE(waitUntil([&] { return saves == 1; }, 10000));
  EXPECT_EQ(settings->boxValue(SettingsPageState::Box::httpPort), s("12"));
  ASSERT_TRUE(waitUntil([this] { return showing("negativeButton"); }, 20000));
  ASSERT_TRUE(tap("negativeButton"));
  ASSERT_TRUE(waitUntil([&] { return !settings->saving(); }, 10000));
  EXPECT_EQ(settings->boxValue(SettingsPageState::Box::httpPort), QString::number(sim_.port()));
}

// The lock-screen box asks its password: refused, the box shows the value that is still stored,
// and the next press asks again rather than go back without a word; the right password ticks it
// and locks the screen.
// A badge presented while the settings ask for the server's address is refused for the dialog,
// as over a reading screen: the operator closes it first, rather than being sent back to a reading
// screen from under it. The badge stays out of the address field, and its Enter answers nothing.
TEST_F(SettingsProgramTest, ABadgeOverTheServerAddressDialogIsRefusedForTheDialog) {
  startSynchronised();
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  openSettingsFromTheDrawer();
  ASSERT_TRUE(waitUntil([this] { return showing("row_ip_address"); }));
  ASSERT_TRUE(tap("row_ip_address"));
  ASSERT_TRUE(waitUntil([this] { return showing("valueField"); }));
  keltrin::testing::spinFor(300);
  const QString before = text("valueField");
  quint64 stamp = 1'000'000'000;
  keltrin::testing::typeStamped(*view_, s("1001\n"), stamp, 15);
  EXPECT_TRUE(waitUntil([this] { return text("toastText") == AppLocalizations::translate("read_refused_dialog_open"); },
                        5000))
      << text("toastText").toStdString();
  keltrin::testing::spinFor(300);
  EXPECT_EQ(text("valueField"), before) << "the badge went into the address field";
  EXPECT_TRUE(showing("valueField")) << "the badge's Enter answered the dialog";
  ASSERT_TRUE(tap("valueCancel"));
  ASSERT_TRUE(waitUntil([this] { return !showing("valueField"); }));
}

TEST_F(SettingsProgramTest, TheLockScreenBoxShowsTheStoredValueAfterARefusedPassword) {
  setUpReader(s("ENTRY"));
  app_testing::run(prefs().setBool(s("need_pass_lockscreen"), true));
  app_testing::run(prefs().setString(s("pass_lockscreen"), s("4321")));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  openSettingsFromTheDrawer();
  ASSERT_TRUE(tap("section_general"));
  ASSERT_TRUE(waitUntil([this] { return showing("check_lock_screen"); }, 10000));
  const auto boxTicked = [this] { return item("check_lock_screen")->property("checked").toBool(); };
  // A press on the box as the operator gives it (the keyboard's space on the focused box).
  const auto pressTheBox = [this] {
    QQuickItem* box = item("check_lock_screen");
    box->forceActiveFocus(Qt::TabFocusReason);
    keltrin::testing::pressKey(*view_, Qt::Key_Space, s(" "));
  };
  ASSERT_FALSE(boxTicked());

  for (const char* refusal : {"cancel", "wrong, then cancel"}) {
    SCOPED_TRACE(refusal);
    pressTheBox();
    ASSERT_TRUE(waitUntil([this] { return showing("passwordField"); }, 10000)) << "no password asked";
    if (std::string_view(refusal) != "cancel") {
      item("passwordField")->setProperty("text", s("1111"));
      ASSERT_TRUE(tap("okButton"));
      ASSERT_TRUE(showing("passwordField")) << "a wrong password was taken";
    }
    ASSERT_TRUE(tap("cancelButton"));
    ASSERT_TRUE(waitUntil([this] { return !showing("passwordField"); }, 10000));
    keltrin::testing::spinFor(200);
    EXPECT_FALSE(boxTicked()) << "the box shows a value that is not stored";
    EXPECT_FALSE(prefs().getBool(s("lock_screen")));
  }

  pressTheBox();
  ASSERT_TRUE(waitUntil([this] { return showing("passwordField"); }, 10000)) << "the next press did not ask";
  item("passwordField")->setProperty("text", s("4321"));
  ASSERT_TRUE(tap("okButton"));
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().routeStack() == QStringList{s("/lock_screen")}; }, 10000))
      << Navigator::instance().routeStack().join(u',').toStdString();
  EXPECT_TRUE(prefs().getBool(s("lock_screen")));
}

// The other boxes follow the same rule: the standalone board box, whose clearing is confirmed
// first, shows itself ticked again when the confirmation is cancelled; a box that asks nothing
// (the board's debug output) changes at once.
TEST_F(SettingsProgramTest, TheBoardBoxesShowTheStoredValueAfterACancelledConfirmation) {
  setUpReader(s("ENTRY"));
  app_testing::run(prefs().setBool(s("ondrel_standalone_enabled"), true));
  app_testing::run(prefs().setString(s("ondrel_ip"), s("127.0.0.1")));
  app_testing::run(prefs().setString(s("ondrel_port"), s("9")));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().currentRoute() == s("/mode/ondrel"); }, 20000))
      << "no board screen: " << Navigator::instance().routeStack().join(u',').toStdString();
  // The board's settings, as the set-up screen's standalone board button opens them.
  navigation::navigateToSettings(true);
  ASSERT_TRUE(waitUntil(
      [this] { return showing("check_tessel_ondrel_standalone") && showing("check_ondrel_debug"); }, 10000));
  const auto ticked = [this](const char* box) { return item(box)->property("checked").toBool(); };
  const auto press = [this](const char* box) {
    item(box)->forceActiveFocus(Qt::TabFocusReason);
    keltrin::testing::pressKey(*view_, Qt::Key_Space, s(" "));
  };
  ASSERT_TRUE(ticked("check_tessel_ondrel_standalone"));

  press("check_tessel_ondrel_standalone");
  ASSERT_TRUE(waitUntil([this] { return showing("negativeButton"); }, 10000)) << "no confirmation asked";
  ASSERT_TRUE(tap("negativeButton"));
  ASSERT_TRUE(waitUntil([this] { return !showing("negativeButton"); }, 10000));
  keltrin::testing::spinFor(200);
  EXPECT_TRUE(ticked("check_tessel_ondrel_standalone")) << "the box shows a value that is not stored";
  EXPECT_TRUE(prefs().getBool(s("ondrel_standalone_enabled")));

  ASSERT_FALSE(ticked("check_ondrel_debug"));
  press("check_ondrel_debug");
  ASSERT_TRUE(waitUntil([&] { return ticked("check_ondrel_debug"); }, 5000)) << "the debug box did not tick";
  EXPECT_TRUE(prefs().getBool(s("ondrel_debug")));
  press("check_ondrel_debug");
  ASSERT_TRUE(waitUntil([&] { return !ticked("check_ondrel_debug"); }, 5000)) << "the debug box did not clear";
  EXPECT_FALSE(prefs().getBool(s("ondrel_debug")));
}

// The volume slider shows the system's volume, not a change the system did not take, and opened
// again it shows the volume the system has by then.
TEST_F(SettingsProgramTest, TheVolumeSliderShowsWhatTheSystemsVolumeReallyIs) {
  auto system = std::make_shared<vane::MemorySystemVolume>(0.8);
  PlatformPlugins::replace<vane::SystemVolume>(system);
  startSynchronised();
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  Navigator::instance().pushNamed(s("/settings"));
  ASSERT_TRUE(waitUntil([this] { return showing("settingsPage"); }, 10000));
  ASSERT_TRUE(tap("section_reader"));
  const auto sliderAt = [this](double value) {
    return waitUntil([this, value] {
      QQuickItem* slider = item("volumeSlider");
      return slider && slider->property("value").toDouble() == value;
    });
  };
  // The operator drags the slider: its value, then its movement signal.
  const auto drag = [this](double value) {
    QQuickItem* slider = item("volumeSlider");
    return slider && slider->setProperty("value", value) && QMetaObject::invokeMethod(slider, "moved");
  };
  const auto openVolume = [this] {
    return waitUntil([this] { return showing("row_adjust_volume"); }) && tap("row_adjust_volume") &&
           waitUntil([this] { return showing("volumeSlider"); });
  };
  const auto closeVolume = [this] {
    return tap("valueOk") && waitUntil([this] { return !showing("volumeSlider"); });
  };

  ASSERT_TRUE(openVolume());
  EXPECT_TRUE(sliderAt(0.8));
  ASSERT_TRUE(drag(0.3));
  EXPECT_TRUE(waitUntil([&] { return system->current() == 0.3; }));
  ASSERT_TRUE(closeVolume());
  // The desktop's own control turns it up meanwhile.
  app_testing::run(system->setVolume(0.6));
  ASSERT_TRUE(openVolume());
  EXPECT_TRUE(sliderAt(0.6)) << "the dialog shows the volume of its last opening";
  ASSERT_TRUE(closeVolume());

  // The sound server goes: the system's volume is not known, and a move changes nothing.
  auto gone = std::make_shared<vane::MemorySystemVolume>(0.6, /*available=*/false);
  PlatformPlugins::replace<vane::SystemVolume>(gone);
  Navigator::instance().pop();
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));
  Navigator::instance().pushNamed(s("/settings"));
  ASSERT_TRUE(waitUntil([this] { return showing("settingsPage"); }, 10000));
  ASSERT_TRUE(tap("section_reader"));
  ASSERT_TRUE(openVolume());
  EXPECT_TRUE(sliderAt(0.5));
  ASSERT_TRUE(drag(0.9));
  EXPECT_TRUE(sliderAt(0.5)) << "the slider keeps a change that did not happen";
  ASSERT_TRUE(closeVolume());
  ASSERT_TRUE(openVolume());
  EXPECT_TRUE(sliderAt(0.5));
}

}  // namespace
}  // namespace ktr
